// The generated models: the default model that stands in for models that do not load,
// and the recipe models (skeleton, rigid meshes, skins, collision).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "engine/DecalsSystem.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkMeshes.h"
#include "rendersystem/VertexFormat.h"
#include "tools/ContentGenerator.h"
#include "tools/contentgen/ContentMeshes.h"

namespace zel::contentgen {

namespace {

Vec3 ToVec(const float v[3])
{
    return Vec3(v[0], v[1], v[2]);
}

void BoxFaces(MeshBuilder& b, const Vec3& lo, const Vec3& hi)
{
    const Vec3 c[8] = {{lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, {lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z},
                       {lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}};
    b.Face({c[0], c[2], c[6], c[4]}, Vec3(-1, 0, 0));
    b.Face({c[1], c[5], c[7], c[3]}, Vec3(1, 0, 0));
    b.Face({c[0], c[4], c[5], c[1]}, Vec3(0, -1, 0));
    b.Face({c[2], c[3], c[7], c[6]}, Vec3(0, 1, 0));
    b.Face({c[0], c[1], c[3], c[2]}, Vec3(0, 0, -1));
    b.Face({c[4], c[6], c[7], c[5]}, Vec3(0, 0, 1));
}

// A box whose top falls to its bottom at the -z end: a slope rising towards +z.
void WedgeFaces(MeshBuilder& b, const Vec3& lo, const Vec3& hi)
{
    const Vec3 f0(lo.x, lo.y, lo.z), f1(hi.x, lo.y, lo.z);                           // front bottom edge
    const Vec3 r0(lo.x, lo.y, hi.z), r1(hi.x, lo.y, hi.z), t0(lo.x, hi.y, hi.z), t1(hi.x, hi.y, hi.z);
    b.Face({f0, r0, r1, f1}, Vec3(0, -1, 0));
    b.Face({r0, t0, t1, r1}, Vec3(0, 0, 1));
    b.Face({f0, r0, t0}, Vec3(-1, 0, 0));
    b.Face({f1, t1, r1}, Vec3(1, 0, 0));
    const Vec3 slope = (t1 - f0).Cross(f1 - f0).GetNormalized();
    b.Face({f0, f1, t1, t0}, slope.y > 0.0f ? slope : -slope);
}

// A 16-sided cylinder with its axle along x; the sides smooth, the caps flat.
void CylinderFaces(MeshBuilder& b, const Vec3& centre, float radius, float width)
{
    const float half = width * 0.5f;
    Vec3 ring[CYLINDER_SIDES];
    for (u32 i = 0; i < CYLINDER_SIDES; ++i) {
        const float a = 2.0f * 3.14159265358979f * static_cast<float>(i) / CYLINDER_SIDES;
        ring[i] = Vec3(0.0f, std::cos(a), std::sin(a));
    }
    for (u32 i = 0; i <= CYLINDER_SIDES; ++i) {
        const Vec3& n = ring[i % CYLINDER_SIDES];
        const float u = static_cast<float>(i) / CYLINDER_SIDES;
        const Vec3 p = centre + n * radius;
        const u16 a = b.Add({p + Vec3(-half, 0, 0), n, u, 0.0f});
        b.Add({p + Vec3(half, 0, 0), n, u, 1.0f});
        if (i > 0) {
            // The angle grows from y towards z, so (edge round) x (edge along x) is outward.
            const u16 pa = static_cast<u16>(a - 2), pb = static_cast<u16>(a - 1), nb = static_cast<u16>(a + 1);
            b.Triangle(pa, a, pb);
            b.Triangle(pb, a, nb);
        }
    }
    for (float side : {-1.0f, 1.0f}) {
        const Vec3 n(side, 0.0f, 0.0f);
        const Vec3 c = centre + Vec3(side * half, 0, 0);
        const u16 mid = b.Add({c, n, 0.5f, 0.5f});
        for (u32 i = 0; i < CYLINDER_SIDES; ++i) {
            const Vec3& r0 = ring[i];
            const Vec3& r1 = ring[(i + 1) % CYLINDER_SIDES];
            const u16 v0 = b.Add({c + r0 * radius, n, 0.5f + 0.5f * r0.z, 0.5f - 0.5f * r0.y});
            const u16 v1 = b.Add({c + r1 * radius, n, 0.5f + 0.5f * r1.z, 0.5f - 0.5f * r1.y});
            if ((r0 * radius).Cross(r1 * radius).Dot(n) >= 0.0f)
                b.Triangle(mid, v0, v1);
            else
                b.Triangle(mid, v1, v0);
        }
    }
}

} // namespace

void PartFaces(MeshBuilder& b, const ModelPartRecipe& part)
{
    switch (part.kind) {
    case ModelPartRecipe::Box: BoxFaces(b, ToVec(part.min), ToVec(part.max)); break;
    case ModelPartRecipe::Wedge: WedgeFaces(b, ToVec(part.min), ToVec(part.max)); break;
    case ModelPartRecipe::Cylinder: CylinderFaces(b, ToVec(part.centre), part.radius, part.width); break;
    }
}

models::MeshDesc PartMesh(const ModelPartRecipe& part)
{
    MeshBuilder b;
    PartFaces(b, part);
    return b.Make(part.name, static_cast<i32>(part.bone), part.material);
}

namespace {

constexpr float DENT_CELL = 0.35f;  // longest edge a dented part's triangles keep
constexpr u32 DENT_MAX_SPLITS = 4;  // each split cuts every triangle into four

Vertex DentReadVertex(const u8* in)
{
    Vertex v;
    float f[3];
    std::memcpy(f, in, 12);
    v.p = Vec3(f[0], f[1], f[2]);
    i16 n[3];
    std::memcpy(n, in + 12, 6);
    v.n = Vec3(float(n[0]) / 32767.0f, float(n[1]) / 32767.0f, float(n[2]) / 32767.0f);
    std::memcpy(&v.u, in + 20, 4);
    std::memcpy(&v.v, in + 24, 4);
    return v;
}

} // namespace

models::MeshDesc DentedPartMesh(const ModelPartRecipe& part)
{
    models::MeshDesc plain = PartMesh(part);
    if (!(part.dent > 0.0f))
        return plain;
    std::vector<Vertex> vertices(plain.vertexCount);
    for (u32 i = 0; i < plain.vertexCount; ++i)
        vertices[i] = DentReadVertex(plain.streams[0].bytes.data() + size_t(i) * XNT1_SIZE);
    std::vector<u16> indices = plain.indices;
    // Cut every triangle into four at its edges' middles until the edges are short
    // enough for a dent to bend the faces, not only move the corners.
    float longest = 0.0f;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            longest = std::max(longest, vertices[indices[t + k]].p.Distance(vertices[indices[t + (k + 1) % 3]].p));
    u32 splits = 0;
    for (float edge = longest; edge > DENT_CELL && splits < DENT_MAX_SPLITS; edge *= 0.5f)
        ++splits;
    for (u32 level = 0; level < splits; ++level) {
        std::map<std::pair<u16, u16>, u16> middles;
        auto middle = [&](u16 a, u16 b) {
            const std::pair<u16, u16> key(std::min(a, b), std::max(a, b));
            auto it = middles.find(key);
            if (it != middles.end())
                return it->second;
            Vertex m;
            m.p = (vertices[a].p + vertices[b].p) * 0.5f;
            m.n = vertices[a].n;
            m.u = (vertices[a].u + vertices[b].u) * 0.5f;
            m.v = (vertices[a].v + vertices[b].v) * 0.5f;
            vertices.push_back(m);
            const u16 index = u16(vertices.size() - 1);
            middles.emplace(key, index);
            return index;
        };
        std::vector<u16> next;
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const u16 a = indices[t], b = indices[t + 1], c = indices[t + 2];
            const u16 ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        indices.swap(next);
    }
    MeshBuilder b;
    for (const Vertex& v : vertices)
        b.Add(v);
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        b.Triangle(indices[t], indices[t + 1], indices[t + 2]);
    models::MeshDesc m = b.Make(part.name, static_cast<i32>(part.bone), part.material);
    // The dent offset: inwards along the mean of the normals that meet at the position,
    // so that the faces of an edge or corner move together and open no crack.
    std::map<std::tuple<float, float, float>, Vec3> sums;
    for (const Vertex& v : vertices)
        sums[{v.p.x, v.p.y, v.p.z}] = sums[{v.p.x, v.p.y, v.p.z}] + v.n;
    models::MeshStreamDesc offsets;
    offsets.stride = 12;
    for (const Vertex& v : vertices) {
        const Vec3 sum = sums[{v.p.x, v.p.y, v.p.z}];
        const float length = sum.Length();
        const Vec3 d = length > 1e-6f ? sum * (-part.dent / length) : Vec3();
        const float f[3] = {d.x, d.y, d.z};
        const u8* bytes = reinterpret_cast<const u8*>(f);
        offsets.bytes.insert(offsets.bytes.end(), bytes, bytes + 12);
    }
    m.streams.push_back(std::move(offsets));
    return m;
}

namespace {

// Bones at their model-space positions, turned by their pitch then their yaw: bind the
// turns then the translation (row vectors), inverse bind its inverse, each bone's mask
// holding every bone below it.
models::SkeletonDesc Skeleton(const ModelRecipe& r)
{
    models::SkeletonDesc s;
    for (const ModelBoneRecipe& bone : r.bones) {
        ModelBone b = models::MakeBone(bone.name.c_str(), bone.parent);
        const float yaw = bone.yaw * (PI / 180.0f), pitch = bone.pitch * (PI / 180.0f);
        b.bind = Matrix4::RotationX(pitch) * Matrix4::RotationY(yaw) * Matrix4::Translation(ToVec(bone.position));
        b.inverseBind = Matrix4::Translation(-ToVec(bone.position)) * Matrix4::RotationY(-yaw) *
                        Matrix4::RotationX(-pitch);
        s.bones.push_back(b);
    }
    for (size_t i = 0; i < s.bones.size(); ++i)
        for (i32 up = s.bones[i].parent; up >= 0; up = s.bones[size_t(up)].parent)
            s.bones[size_t(up)].descendants[i >> 5] |= 1u << (i & 31);
    return s;
}

bool CookHull(const ModelRecipe& r, const ModelPartRecipe& part, const Vec3& origin, std::vector<u8>& out)
{
    if (CookPartHull(part, origin, out))
        return true;
    ZEL_LOG_ERROR("%s(%d)contentgen: model '%s': part '%s' makes no convex hull", r.source.file.c_str(),
                  r.source.line, r.name.c_str(), part.name.c_str());
    return false;
}

bool Collision(const ModelRecipe& r, std::vector<u8>& out)
{
    PhysicsBlob blob;
    for (const ModelBodyRecipe& body : r.bodies) {
        const Vec3 origin = ToVec(r.bones[body.bone].position);
        PhysicsBlobBody b;
        b.pose.t = ToPhysics(origin);
        b.boneName = r.bones[body.bone].name;
        StoreBodyParams(b.params, body.mass);
        if (body.kinematic)
            b.params.flags |= PHYSICS_BODY_KINEMATIC;
        b.firstShape = static_cast<u32>(blob.shapes.size());
        b.shapeCount = static_cast<u32>(body.shapes.size());
        for (const ModelShapeRecipe& shape : body.shapes) {
            PhysicsBlobShape s;
            s.name = shape.name;
            s.material = shape.material;
            if (shape.kind == ModelShapeRecipe::Box) {
                const Vec3 lo = ToVec(shape.min), hi = ToVec(shape.max);
                s.type = sdk::SHAPE_BOX;
                s.pose.t = ToPhysics((lo + hi) * 0.5f - origin);
                // Sizes are half extents and never mirrored.
                for (u32 i = 0; i < 3; ++i)
                    s.dimensions[i] = (hi[i] - lo[i]) * 0.5f;
            } else if (shape.kind == ModelShapeRecipe::Wheel) {
                s.type = sdk::SHAPE_WHEEL;
                s.pose.t = ToPhysics(ToVec(r.bones[shape.bone].position) - origin);
                s.dimensions[0] = shape.radius;
            } else if (shape.kind == ModelShapeRecipe::Hull) {
                s.type = sdk::SHAPE_CONVEX;
                if (!CookHull(r, r.parts[shape.part], origin, s.cooked))
                    return false;
            } else {
                s.type = sdk::SHAPE_MESH;
                if (!CookPartTriangles(r.parts[shape.part], origin, s.cooked)) {
                    ZEL_LOG_ERROR("%s(%d)contentgen: model '%s': part '%s' makes no triangle mesh",
                                  r.source.file.c_str(), r.source.line, r.name.c_str(), r.parts[shape.part].name.c_str());
                    return false;
                }
            }
            blob.shapes.push_back(std::move(s));
        }
        blob.bodies.push_back(std::move(b));
    }
    for (const ModelJointRecipe& j : r.joints) {
        PhysicsModelJoint mj;
        const Vec3 parent = ToVec(r.bones[r.bodies[j.bodies[0]].bone].position);
        const Vec3 child = ToVec(r.bones[r.bodies[j.bodies[1]].bone].position);
        mj.bodies[0] = i32(j.bodies[0]);
        mj.bodies[1] = i32(j.bodies[1]);
        // The joint sits at the child's bone, its x axis along x in both bodies.
        mj.localAnchor[0] = ToPhysics(child - parent);
        mj.localAnchor[1] = sdk::Vec3(0.0f, 0.0f, 0.0f);
        for (u32 k = 0; k < 2; ++k) {
            mj.localAxis[k] = sdk::Vec3(1.0f, 0.0f, 0.0f);
            mj.localNormal[k] = sdk::Vec3(0.0f, 1.0f, 0.0f);
        }
        constexpr float RADIANS = 3.14159265f / 180.0f;
        constexpr u32 LIMITED = 1;
        if (j.revolute) {
            mj.motions = LIMITED << 6; // twist about x only
            mj.twistLow = j.limits[0] * RADIANS;
            mj.twistHigh = j.limits[1] * RADIANS;
        } else {
            mj.motions = (LIMITED << 6) | (LIMITED << 8) | (LIMITED << 10);
            mj.swing1Limit = mj.swing2Limit = j.limits[0] * RADIANS;
            mj.twistLow = -j.limits[1] * RADIANS;
            mj.twistHigh = j.limits[1] * RADIANS;
        }
        mj.breakForce = j.breakForce;
        mj.breakTorque = j.breakTorque;
        blob.joints.push_back(mj);
        blob.jointNames.push_back(j.name);
    }
    out = WritePhysicsBlob(blob);
    return true;
}

// A sequence's bone track of one rotation key per frame about an axis: a sine of the
// amplitude over the length, starting at the phase.
models::AnimationTrackDesc SwingTrack(const ModelAnimRecipe& a, const std::vector<ModelAnimSwingRecipe>& swings,
                                      u32 bone)
{
    models::AnimationTrackDesc t;
    t.bone = bone;
    t.kind = 2;
    const u32 frames = std::max(2u, u32(std::ceil(a.length * a.rate)) + 1);
    for (u32 f = 0; f < frames; ++f) {
        const float fraction = float(f) / float(frames - 1);
        Quaternion q;
        for (const ModelAnimSwingRecipe& w : swings) {
            if (w.bone != bone)
                continue;
            const float degrees = w.even ? w.amplitude + (w.to - w.amplitude) * fraction
                                         : w.amplitude * std::sin(6.2831853f * (fraction + w.phase));
            const float angle = degrees * 3.14159265f / 180.0f;
            const float h = angle * 0.5f;
            const Quaternion r(w.axis == 0 ? std::sin(h) : 0.0f, w.axis == 1 ? std::sin(h) : 0.0f,
                               w.axis == 2 ? std::sin(h) : 0.0f, std::cos(h));
            q = q * r;
        }
        t.keys.push_back({fraction, Vec3(), q});
    }
    return t;
}

// The ".anim" of one anim: the mover's motion and turn spread evenly over the length,
// the swings and bobs as keys at the anim's rate. Keys are offsets from the bind pose;
// their times are fractions of the length (0 to 1), as the sequences sample them.
std::vector<u8> AnimFile(const ModelRecipe& r, const ModelAnimRecipe& a)
{
    models::AnimationDesc d;
    d.length = a.length;
    const u32 frames = std::max(2u, u32(std::ceil(a.length * a.rate)) + 1);
    const bool moves = ToVec(a.move).LengthSquared() > 0.0f || a.turn != 0.0f || a.arc != 0.0f;
    if (r.moverBone >= 0 && moves) {
        models::AnimationTrackDesc t;
        t.bone = u32(r.moverBone);
        t.kind = 0;
        // The motion runs along the mover's heading as it turns: a turn with a motion is an
        // arc, the motion's length long (the integral of the turning motion).
        const Vec3 m = ToVec(a.move);
        const float turn = -a.turn * 3.14159265f / 180.0f;
        for (u32 f = 0; f < frames; ++f) {
            const float k = float(f) / float(frames - 1);
            const float h = turn * k * 0.5f;
            const bool arc = std::fabs(turn) > 1e-6f;
            const float s = arc ? std::sin(turn * k) / turn : k;
            const float c = arc ? (1.0f - std::cos(turn * k)) / turn : 0.0f;
            const Vec3 p(m.x * s + m.z * c, m.y * k + 4.0f * a.arc * k * (1.0f - k), -m.x * c + m.z * s);
            t.keys.push_back({k, p, Quaternion(0.0f, std::sin(h), 0.0f, std::cos(h))});
        }
        d.tracks.push_back(std::move(t));
    }
    std::vector<u32> swung;
    for (const ModelAnimSwingRecipe& w : a.swings)
        if (std::find(swung.begin(), swung.end(), w.bone) == swung.end() && i32(w.bone) != r.moverBone) {
            swung.push_back(w.bone);
            d.tracks.push_back(SwingTrack(a, a.swings, w.bone));
        }
    for (const ModelAnimSlideRecipe& sl : a.slides) {
        if (i32(sl.bone) == r.moverBone)
            continue;
        models::AnimationTrackDesc t;
        t.bone = sl.bone;
        t.kind = 1;
        const Vec3 from = ToVec(sl.from), to = ToVec(sl.to);
        for (u32 f = 0; f < frames; ++f) {
            const float fraction = float(f) / float(frames - 1);
            t.keys.push_back({fraction, from + (to - from) * fraction, Quaternion()});
        }
        d.tracks.push_back(std::move(t));
    }
    for (const ModelAnimBobRecipe& b : a.bobs) {
        if (i32(b.bone) == r.moverBone)
            continue;
        models::AnimationTrackDesc t;
        t.bone = b.bone;
        t.kind = 1;
        for (u32 f = 0; f < frames; ++f) {
            const float fraction = float(f) / float(frames - 1);
            t.keys.push_back({fraction, Vec3(0.0f, b.height * std::sin(6.2831853f * b.cycles * fraction), 0.0f),
                              Quaternion()});
        }
        d.tracks.push_back(std::move(t));
    }
    // An anim of no motion at all still holds the root still for its length.
    if (d.tracks.empty())
        d.tracks.push_back({0, 1, {{0.0f, Vec3(), Quaternion()}, {a.length, Vec3(), Quaternion()}}});
    return models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(d)}});
}

// An anim's frame commands as a block, its braces indented by indent.
std::string FrameCommandBlock(const ModelAnimRecipe& a, const std::string& indent)
{
    std::string text = indent + "{\n";
    char line[256];
    for (const ModelAnimEventRecipe& e : a.events) {
        SPrintf(line, sizeof(line), "%s    time %.4f %s%s%s\n", indent.c_str(), double(e.time), e.command.c_str(),
                e.text.empty() ? "" : " ", e.text.c_str());
        text += line;
    }
    return text + indent + "}\n";
}

// The model's description: its files, the mover, one sequence per anim with its frame
// commands, and the hit boxes (centre and half extents in the bone's frame).
std::string DescriptionText(const ModelRecipe& r)
{
    const std::string base = r.name.substr(r.name.rfind('/') + 1);
    std::string text = "mesh " + base + "\n";
    if (!r.bodies.empty())
        text += "physics " + base + "\n";
    for (size_t i = 0; i < r.skins.size(); ++i)
        text += "skin " + r.skins[i].name + " " + (i == 0 ? base : base + "_" + r.skins[i].name) + "\n";
    if (r.moverBone >= 0)
        text += "moverBone " + r.bones[size_t(r.moverBone)].name + "\n";
    char line[256];
    for (const ModelAnimRecipe& a : r.anims) {
        if (!a.transitionFrom.empty()) {
            // The block form names the activities a transition leads between.
            text += "anim " + a.name + "\n{\n    file " + base + "_" + a.name + "\n    activity " + a.activity +
                    "\n    transition " + a.transitionFrom + " " + a.transitionTo + "\n}\n";
            continue;
        }
        if (!a.blends.empty()) {
            // The block form lists the poses and the parameters that blend them.
            text += "anim " + a.name + "\n{\n    files {";
            for (u32 i = 0; i < a.PoseCount(); ++i)
                text += " " + a.PoseFile(base, i);
            text += " }\n    activity " + a.activity + "\n";
            for (size_t i = 0; i < a.blends.size(); ++i) {
                SPrintf(line, sizeof(line), "    %s %s %.4f %.4f\n", i == 0 ? "poseParameterX" : "poseParameterY",
                        a.blends[i].parameter.c_str(), -std::fabs(double(a.blends[i].degrees)),
                        std::fabs(double(a.blends[i].degrees)));
                text += line;
            }
            if (!a.events.empty())
                text += "    fc\n" + FrameCommandBlock(a, "    ");
            text += "}\n";
            continue;
        }
        // The one-line form: its frame commands follow in a block of their own.
        text += "anim " + a.name + " " + base + "_" + a.name + " " + a.activity + "\n";
        if (!a.events.empty())
            text += FrameCommandBlock(a, "");
    }
    if (!r.hitBoxes.empty()) {
        text += "hitBoxes\n{\n";
        for (const ModelHitBoxRecipe& h : r.hitBoxes) {
            const Vec3 lo = ToVec(h.min), hi = ToVec(h.max);
            const Vec3 c = (lo + hi) * 0.5f - ToVec(r.bones[h.bone].position);
            const Vec3 e = (hi - lo) * 0.5f;
            SPrintf(line, sizeof(line), "    0 %s (%.4f %.4f %.4f) (%.4f %.4f %.4f)\n", r.bones[h.bone].name.c_str(),
                    double(c.x), double(c.y), double(c.z), double(e.x), double(e.y), double(e.z));
            text += line;
        }
        text += "}\n";
    }
    return text;
}

// The part's distinct corners relative to origin in physics space; remap takes each mesh
// vertex to its point.
std::vector<sdk::Vec3> PartPoints(const models::MeshDesc& mesh, const Vec3& origin, std::vector<u32>& remap)
{
    std::vector<sdk::Vec3> points;
    remap.resize(mesh.vertexCount);
    for (u32 i = 0; i < mesh.vertexCount; ++i) {
        float f[3];
        std::memcpy(f, mesh.streams[0].bytes.data() + size_t(i) * mesh.vertexSize, sizeof(f));
        const sdk::Vec3 p = ToPhysics(Vec3(f[0], f[1], f[2]) - origin);
        const auto found = std::find_if(points.begin(), points.end(), [&p](const sdk::Vec3& q) {
            return q.x == p.x && q.y == p.y && q.z == p.z;
        });
        remap[i] = u32(found - points.begin());
        if (found == points.end())
            points.push_back(p);
    }
    return points;
}

} // namespace

bool CookPartHull(const ModelPartRecipe& part, const Vec3& origin, std::vector<u8>& out)
{
    std::vector<u32> remap;
    const std::vector<sdk::Vec3> points = PartPoints(PartMesh(part), origin, remap);
    return sdk::CookConvexMesh(points.data(), static_cast<u32>(points.size()), out);
}

bool CookPartTriangles(const ModelPartRecipe& part, const Vec3& origin, std::vector<u8>& out)
{
    const models::MeshDesc mesh = PartMesh(part);
    std::vector<u32> remap;
    const std::vector<sdk::Vec3> points = PartPoints(mesh, origin, remap);
    // The mirror turns the winding: each triangle's order is reversed so that its normal
    // still points out.
    std::vector<u32> triangles;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3)
        for (int k = 2; k >= 0; --k)
            triangles.push_back(remap[mesh.indices[t + size_t(k)]]);
    return sdk::CookTriangleMesh(points.data(), u32(points.size()), triangles.data(), u32(triangles.size() / 3),
                                 nullptr, out);
}

std::string SkinText(const ModelSkinRecipe& skin, const char* pattern)
{
    std::string text = "materials {\n";
    for (size_t i = 0; i < skin.textures.size(); ++i) {
        std::string texture = skin.textures[i];
        std::replace(texture.begin(), texture.end(), '/', '\\');
        const bool own = i < skin.patterns.size() && !skin.patterns[i].empty();
        text += std::string("    material ") + (own ? skin.patterns[i].c_str() : pattern) +
                " { param DiffuseSampler { sampler { texture " + texture + " } } }\n";
    }
    return text + "}\n";
}

void StoreBodyParams(PhysicsModelBodyParams& params, float mass)
{
    // The builders' own defaults, stored so that a definition without keys gets them.
    const ModelBodyParams defaults;
    params.flags = 0;
    params.rotDrag = defaults.rotDrag;
    params.damping = defaults.damping;
    params.rotDamping = defaults.rotDamping;
    params.mass = mass;
}

std::vector<u8> TextBytes(const std::string& s)
{
    return std::vector<u8>(s.begin(), s.end());
}

bool DefaultModel(const Recipes&, std::vector<GeneratedFile>& out)
{
    // Drawn with the helper-shape pattern in magenta: plainly not content.
    models::SkeletonDesc skeleton;
    skeleton.bones.push_back(models::MakeBone("root", -1));
    models::MeshDesc box = models::MakeBoxMesh("no_model", Vec3(-0.5f, 0.0f, -0.5f), Vec3(0.5f, 1.0f, 0.5f), 0);
    out.push_back({"models/misc/no_model.mdl",
                   models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)},
                                           {MODEL_CHUNK_MESH, models::WriteMeshChunk(box)}})});
    out.push_back({"models/misc/no_model.mdf",
                   TextBytes("materials {\n"
                        "    material misc\\common3d { param UserParam0_Float4 { default (1 0 1 1) } }\n"
                        "}\n")});
    return true;
}

namespace {

constexpr u32 GRASS_XNT1I_SIZE = 32; // position, normal (4 normalised shorts), uv, 4 index bytes

// The generator's own small random numbers, the same on every machine.
struct GrassRandom {
    u32 state;
    float Next()
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    }
};

// A tuft of crossed blades, each a quad from a wide base to a narrow tip leaning
// outwards, repeated GRASS_MODEL_COPIES times with the copy number in the first bone
// index. False, with an ERROR, when the vertex count is no multiple of the copies.
bool GrassMesh(const ModelRecipe& r, models::MeshDesc& m)
{
    const ModelGrassRecipe& g = r.grass;
    GrassRandom rnd{g.seed * 2654435761u + 1u};
    struct GrassCorner {
        Vec3 p, n;
        float u, v;
    };
    std::vector<GrassCorner> tuft;
    std::vector<u16> tuftIndices;
    for (u32 b = 0; b < g.blades; ++b) {
        const float angle = 6.2831853f * (float(b) + rnd.Next()) / float(g.blades);
        const Vec3 out(std::cos(angle), 0.0f, std::sin(angle));
        const Vec3 across(-out.z, 0.0f, out.x);
        const Vec3 base = out * (g.height * 0.12f * rnd.Next());
        const float h = g.height * (0.7f + 0.3f * rnd.Next());
        const Vec3 tip = base + out * (h * 0.35f * rnd.Next()) + Vec3(0.0f, h, 0.0f);
        // Lit mostly from above, so that both sides of a blade read alike.
        const Vec3 n = (Vec3(0.0f, 1.0f, 0.0f) + out * 0.4f).GetNormalized();
        const u16 first = u16(tuft.size());
        tuft.push_back({base - across * (g.width * 0.5f), n, 0.0f, 1.0f});
        tuft.push_back({base + across * (g.width * 0.5f), n, 1.0f, 1.0f});
        tuft.push_back({tip + across * (g.width * 0.15f), n, 0.65f, 0.0f});
        tuft.push_back({tip - across * (g.width * 0.15f), n, 0.35f, 0.0f});
        tuftIndices.insert(tuftIndices.end(), {first, u16(first + 1), u16(first + 2), first, u16(first + 2),
                                               u16(first + 3)});
    }
    const u32 vertices = u32(tuft.size());
    m = models::MeshDesc();
    m.name = "grass";
    m.material = 0;
    m.format = rend::VertexFormat::FromName("XNT1I");
    m.vertexSize = GRASS_XNT1I_SIZE;
    m.vertexCount = vertices * GRASS_MODEL_COPIES;
    m.firstBone = 0;
    m.boneCount = 1;
    m.min = m.max = tuft.front().p;
    models::MeshStreamDesc s;
    s.stride = GRASS_XNT1I_SIZE;
    auto f32 = [&s](float x) {
        u32 bits;
        std::memcpy(&bits, &x, 4);
        s.bytes.insert(s.bytes.end(), {u8(bits), u8(bits >> 8), u8(bits >> 16), u8(bits >> 24)});
    };
    auto s16 = [&s](float x) {
        const u16 bits = static_cast<u16>(static_cast<i16>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767.0f)));
        s.bytes.insert(s.bytes.end(), {u8(bits), u8(bits >> 8)});
    };
    for (u32 c = 0; c < GRASS_MODEL_COPIES; ++c)
        for (const GrassCorner& v : tuft) {
            for (u32 i = 0; i < 3; ++i) {
                m.min[i] = std::min(m.min[i], v.p[i]);
                m.max[i] = std::max(m.max[i], v.p[i]);
            }
            f32(v.p.x);
            f32(v.p.y);
            f32(v.p.z);
            s16(v.n.x);
            s16(v.n.y);
            s16(v.n.z);
            s16(0.0f);
            f32(v.u);
            f32(v.v);
            s.bytes.insert(s.bytes.end(), {u8(c), 0, 0, 0});
        }
    m.streams.push_back(std::move(s));
    for (u32 c = 0; c < GRASS_MODEL_COPIES; ++c)
        for (u16 i : tuftIndices)
            m.indices.push_back(u16(i + c * vertices));
    if (m.vertexCount % GRASS_MODEL_COPIES != 0 || m.vertexCount > 0xFFFF || m.indices.size() > 0xFFFF) {
        ZEL_LOG_ERROR("%s(%d)contentgen: grass model '%s': %u vertices are no multiple of %u copies in one draw",
                      r.source.file.c_str(), r.source.line, r.name.c_str(), m.vertexCount, GRASS_MODEL_COPIES);
        return false;
    }
    return true;
}

} // namespace

// The decal geometry of a model's part meshes: one XNI record a mesh (position, normal,
// the part's bone), triangles in the clipper's winding, their centres, and render indices
// that count the dented meshes' vertices in mesh order (the warp weights' order).
static std::vector<u8> ModelDecalChunk(const ModelRecipe& r, const std::vector<models::MeshDesc>& meshes)
{
    models::DecalDesc d;
    u16 renderBase = 0;
    for (size_t m = 0; m < meshes.size(); ++m) {
        const models::MeshDesc& mesh = meshes[m];
        const std::vector<u8>& bytes = mesh.streams.front().bytes;
        const bool dented = mesh.streams.size() > 1;
        models::DecalRecordDesc rec;
        rec.format = DECAL_FORMAT_XNI;
        rec.stride = 24;
        rec.triangleCount = u32(mesh.indices.size() / 3);
        rec.firstIndex = u32(d.indices.size());
        rec.firstVertexByte = u32(d.vertices.size());
        rec.firstCentre = u32(d.centres.size() / 3);
        std::vector<Vec3> positions(mesh.vertexCount);
        for (u32 v = 0; v < mesh.vertexCount; ++v) {
            const u8* in = bytes.data() + size_t(v) * XNT1_SIZE;
            std::memcpy(&positions[v].x, in, 12);
            d.vertices.insert(d.vertices.end(), in, in + 20); // position and normal
            d.vertices.insert(d.vertices.end(), {u8(r.parts[m].bone), 0, 0, 0});
        }
        float reach = 0.0f;
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const u16 a = mesh.indices[t], b = mesh.indices[t + 2], c = mesh.indices[t + 1];
            const Vec3 centre = (positions[a] + positions[b] + positions[c]) * (1.0f / 3.0f);
            for (u16 k : {a, b, c}) {
                reach = std::max(reach, centre.DistanceSquared(positions[k]));
                d.indices.push_back(k);
                // Only dented parts have warp weights; other corners name none.
                d.second.push_back(dented ? u16(renderBase + k) : u16(0xFFFF));
            }
            d.centres.insert(d.centres.end(), {centre.x, centre.y, centre.z});
        }
        rec.reach = reach;
        d.records.push_back(rec);
        if (dented)
            renderBase = u16(renderBase + mesh.vertexCount);
    }
    return models::WriteDecalChunk(d);
}

bool RecipeModels(const Recipes& recipes, std::vector<GeneratedFile>& out)
{
    for (const ModelRecipe& r : recipes.models) {
        if (r.grass.blades != 0) {
            models::MeshDesc mesh;
            if (!GrassMesh(r, mesh))
                return false;
            const std::vector<std::string> names = r.Outputs();
            out.push_back({names[0], models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(Skeleton(r))},
                                                             {MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)}})});
            out.push_back({names[1], TextBytes(SkinText(r.skins[0], GRASS_PATTERN))});
            continue;
        }
        std::vector<std::pair<u32, std::vector<u8>>> chunks{{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(Skeleton(r))}};
        std::vector<models::MeshDesc> meshes;
        for (const ModelPartRecipe& part : r.parts) {
            meshes.push_back(DentedPartMesh(part));
            chunks.push_back({MODEL_CHUNK_MESH, models::WriteMeshChunk(meshes.back())});
        }
        if (!meshes.empty())
            chunks.push_back({MODEL_CHUNK_DECAL_GEOMETRY, ModelDecalChunk(r, meshes)});
        const std::vector<std::string> names = r.Outputs();
        out.push_back({names[0], models::WriteModelFile(chunks)});
        for (size_t i = 0; i < r.skins.size(); ++i)
            out.push_back({names[1 + i], TextBytes(r.twoSided ? SkinText(r.skins[i], TWO_SIDED_PATTERN)
                                                              : SkinText(r.skins[i]))});
        size_t next = 1 + r.skins.size();
        if (!r.bodies.empty()) {
            std::vector<u8> collision;
            if (!Collision(r, collision))
                return false;
            out.push_back({names[next++], models::WriteModelFile({{MODEL_CHUNK_COLLISION, collision}})});
        }
        if (r.HasDescription()) {
            if (!r.handWritten)
                out.push_back({names[next++], TextBytes(DescriptionText(r))});
            for (const ModelAnimRecipe& a : r.anims)
                for (u32 i = 0; i < a.PoseCount(); ++i)
                    out.push_back({names[next++], AnimFile(r, a.blends.empty() ? a : a.Pose(i))});
        }
    }
    return true;
}

} // namespace zel::contentgen
