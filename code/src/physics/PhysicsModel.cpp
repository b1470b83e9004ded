// The collision blob of a model: checked whole before anything is made, then read field
// by field into the model's records; cooked meshes go to the physics layer.
#include "physics/PhysicsModel.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "kernel/ByteOrder.h"
#include "kernel/Log.h"
#include "platform/physics/SdkMeshes.h"

namespace zel {

// Reads a model's collision blob into records and writes such blobs. A blob holds a header,
// fixed-size body, shape and joint records up to E, texts and body parameters in [E, T), and
// cooked meshes from T on. Load checks the records before it allocates this block, then fills it.
// The model's pointers, each body's shapes and the name strings all point into these vectors, so
// none may be resized once filled. Release frees the meshes and then the block, and
// WritePhysicsBlob produces the layout that Load expects.
struct PhysicsModelBlock {
    std::vector<PhysicsModelBody> bodies;
    std::vector<PhysicsModelShape> shapes;
    std::vector<PhysicsModelJoint> joints;
    std::vector<char> names; // the blob's [E, T)
};

namespace {

float F32At(const u8* p)
{
    // The bits are assembled byte by byte and copied into the float, so p needs no alignment and
    // the host's byte order does not matter.
    const u32 bits = ReadU32LE(p);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

sdk::Vec3 V3At(const u8* p)
{
    return sdk::Vec3(F32At(p), F32At(p + 4), F32At(p + 8));
}

// 3 × 3 rotation row by row, then the translation.
sdk::Mat34 PoseAt(const u8* p)
{
    sdk::Mat34 m;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.M.m[r][c] = F32At(p + 4 * (r * 3 + c));
    m.t = V3At(p + 36);
    return m;
}

// A text at an offset from E: inside [E, T) with its NUL before T.
bool TextAt(u64 e, u64 t, u32 offset, const u8* blob)
{
    // Added in 64 bits, so an offset near the top of u32 cannot wrap round to a place before t.
    const u64 at = e + offset;
    if (at >= t)
        return false;
    return std::memchr(blob + at, 0, size_t(t - at)) != nullptr;
}

// A pose of finite numbers whose translation lies within the blob's extent.
bool PoseSane(const u8* p)
{
    for (int k = 0; k < 12; ++k)
        if (!std::isfinite(F32At(p + 4 * k)))
            return false;
    // Numbers 9 to 11, bytes 36 to 47, are the translation; the nine before them are the rotation.
    for (int k = 9; k < 12; ++k)
        if (std::fabs(F32At(p + 4 * k)) > PHYSICS_BLOB_MAX_EXTENT)
            return false;
    return true;
}

// A pose's 3 x 3 part is a rotation: its rows of unit length and at right angles (within
// PHYSICS_BLOB_ROTATION_TOLERANCE), turning right-handed (not a mirror). The entries are
// finite already.
bool RotationSane(const u8* p)
{
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i][j] = F32At(p + 4 * (i * 3 + j));
    // Starting j at i gives six products: the three squared row lengths, which must be 1, and the
    // three pairs of rows, which must be 0. A row scaled by 2 gives 4 and fails.
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j) {
            const double dot = r[i][0] * r[j][0] + r[i][1] * r[j][1] + r[i][2] * r[j][2];
            if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > PHYSICS_BLOB_ROTATION_TOLERANCE)
                return false;
        }
    // A mirror such as the diagonal 1, 1, -1 passes all six products; only its determinant of -1
    // gives it away.
    const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                       r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                       r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
    return det > 0.0;
}

// The sizes a primitive shape uses (a sphere's or wheel's radius, a capsule's radius and
// height, a box's three sides): finite and none past the blob's extent; a positive size
// below PHYSICS_BLOB_MIN_EXTENT gives the solver a mass or inertia of about nothing to
// divide by. Sizes of 0 or less are left to the builder, which makes no such shape.
bool DimensionsSane(const u8* shape, u32 type)
{
    // Stays 0 for planes and meshes, so nothing is tested for them; a mesh shape keeps its mesh
    // offset in these bytes, not a size.
    int used = 0;
    if (type == sdk::SHAPE_SPHERE || type == sdk::SHAPE_WHEEL)
        used = 1;
    else if (type == sdk::SHAPE_CAPSULE)
        used = 2;
    else if (type == sdk::SHAPE_BOX)
        used = 3;
    for (int k = 0; k < used; ++k) {
        const float d = F32At(shape + 64 + 4 * k);
        if (!std::isfinite(d) || std::fabs(d) > PHYSICS_BLOB_MAX_EXTENT)
            return false;
        // A capsule's height may be tiny, because its radius alone still gives it volume.
        if (d > 0.0f && d < PHYSICS_BLOB_MIN_EXTENT && !(type == sdk::SHAPE_CAPSULE && k == 1))
            return false;
    }
    return true;
}

} // namespace

// Fills an empty model; one that already holds data is refused unchanged, since overwriting it
// would leak its block and meshes. The first pass only checks, and the second reads offsets and
// indices without testing them again, so a new field needs its check in the first. The model's
// fields are set at the very end, and a refused blob leaves the model empty.
bool PhysicsModel::Load(const u8* blob, u32 size, PhysicsModel& model, const char* modelName)
{
    if (model.block || model.bodies)
        return false;
    const char* name = modelName ? modelName : "";
    if (!blob || size < PHYSICS_BLOB_HEADER) {
        ZEL_LOG_ERROR("PhysicsModel::Load: collision data of '%s' is shorter than its header", name);
        return false;
    }
    // The word at byte 16 is not read; WritePhysicsBlob stores 0 there.
    const u32 version = ReadU32LE(blob), B = ReadU32LE(blob + 4), S = ReadU32LE(blob + 8), J = ReadU32LE(blob + 12);
    const u32 T = ReadU32LE(blob + 20);
    if (version != PHYSICS_BLOB_VERSION) {
        ZEL_LOG_ERROR("Invalid collision model version!");
        return false;
    }
    if (B == 0) {
        ZEL_LOG_ERROR("Number of rigid bodies is zero!");
        return false;
    }
    if (S == 0) {
        ZEL_LOG_ERROR("Number of physics shape is zero!");
        return false;
    }
    // Computed in 64 bits: a count of 0xFFFFFFFF times a record size would wrap in 32 bits and
    // could pass the test against T.
    const u64 bodiesAt = PHYSICS_BLOB_HEADER;
    const u64 shapesAt = bodiesAt + u64(PHYSICS_BLOB_BODY) * B;
    const u64 jointsAt = shapesAt + u64(PHYSICS_BLOB_SHAPE) * S;
    const u64 E = jointsAt + u64(PHYSICS_BLOB_JOINT) * J;
    // From here on all records lie before E, and [E, T) lies inside the blob.
    if (E > T || T > size) {
        ZEL_LOG_ERROR("PhysicsModel::Load: collision data of '%s': records end at %llu, names at %u, size %u", name,
                      static_cast<unsigned long long>(E), T, size);
        return false;
    }
    // Every offset and index, before anything is made.
    for (u32 i = 0; i < B; ++i) {
        const u8* b = blob + bodiesAt + u64(i) * PHYSICS_BLOB_BODY;
        const u32 params = ReadU32LE(b + 52), bone = ReadU32LE(b + 56);
        const u32 first = ReadU32LE(b + 60), count = ReadU32LE(b + 64);
        // The parameters must end by T, and the body's run of shapes must end by S. The sum is
        // widened so that first 0xFFFFFFFF with count 2 does not wrap to 1.
        if (E + params + PHYSICS_BLOB_PARAMS > T || !TextAt(E, T, bone, blob) || u64(first) + count > S) {
            ZEL_LOG_ERROR("PhysicsModel::Load: body %u of '%s' points outside the collision data", i, name);
            return false;
        }
        if (!PoseSane(b)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: body %u of '%s' has a pose that is not finite or lies past %g m", i,
                          name, double(PHYSICS_BLOB_MAX_EXTENT));
            return false;
        }
        if (!RotationSane(b)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: body %u of '%s' has a pose whose rotation is scaled, skewed or mirrored",
                          i, name);
            return false;
        }
    }
    for (u32 i = 0; i < S; ++i) {
        const u8* s = blob + shapesAt + u64(i) * PHYSICS_BLOB_SHAPE;
        const u32 type = ReadU32LE(s + 52);
        // Only these types keep a mesh offset at byte 64; the others have their first dimension
        // there.
        const bool meshed = type == sdk::SHAPE_CONVEX || type == sdk::SHAPE_MESH;
        if (type > sdk::SHAPE_MESH || !TextAt(E, T, ReadU32LE(s + 56), blob) ||
            !TextAt(E, T, ReadU32LE(s + 60), blob) || (meshed && u64(T) + ReadU32LE(s + 64) >= size)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: shape %u of '%s' (type %u) points outside the collision data", i,
                          name, type);
            return false;
        }
        if (!PoseSane(s) || !DimensionsSane(s, type)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: shape %u of '%s' (type %u) has a pose or size that is not finite or "
                          "lies past %g m",
                          i, name, type, double(PHYSICS_BLOB_MAX_EXTENT));
            return false;
        }
        if (!RotationSane(s)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: shape %u of '%s' (type %u) has a pose whose rotation is scaled, skewed "
                          "or mirrored",
                          i, name, type);
            return false;
        }
    }
    for (u32 i = 0; i < J; ++i) {
        const u8* j = blob + jointsAt + u64(i) * PHYSICS_BLOB_JOINT;
        const i32 b0 = i32(ReadU32LE(j + 124)), b1 = i32(ReadU32LE(j + 128));
        // -1, stored as 0xFFFFFFFF, means no body on that side; any other negative index is
        // refused.
        const auto bodyOk = [B](i32 b) { return b == -1 || (b >= 0 && u32(b) < B); };
        if (!TextAt(E, T, ReadU32LE(j + 120), blob) || !bodyOk(b0) || !bodyOk(b1)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: joint %u of '%s' points outside the collision data", i, name);
            return false;
        }
        // Each side's axis, normal and anchor: finite, the anchor within the blob's extent
        // (an anchor 1e27 m away gave non-finite poses within ten steps).
        bool frameOk = true;
        // Each side takes 48 bytes: axis at 0, normal at 12, anchor at 36, so the second side's
        // anchor starts at 84. Bytes 24 to 35 are not part of the frame; on the first side they
        // hold the break force and torque.
        for (int k = 0; k < 2; ++k)
            for (u32 at : {0u, 12u, 36u})
                for (int c = 0; c < 3; ++c) {
                    const float v = F32At(j + 48 * k + at + 4 * c);
                    frameOk = frameOk && std::isfinite(v) && (at != 36 || std::fabs(v) <= PHYSICS_BLOB_MAX_EXTENT);
                }
        if (!frameOk) {
            ZEL_LOG_ERROR("PhysicsModel::Load: joint %u of '%s' has a frame that is not finite or an anchor past %g m",
                          i, name, double(PHYSICS_BLOB_MAX_EXTENT));
            return false;
        }
    }

    // Owned by a bare pointer until it reaches model.block, so any new early return below has to
    // attach and release it as the mesh failure does.
    PhysicsModelBlock* block = new PhysicsModelBlock;
    block->names.assign(blob + E, blob + T);
    const char* names = block->names.data();
    const auto text = [names](u32 offset) { return names + offset; };
    // Sized once and before the bodies, which take pointers into it; growing it later would leave
    // body.shapes dangling.
    block->shapes.resize(S);
    for (u32 i = 0; i < S; ++i) {
        const u8* s = blob + shapesAt + u64(i) * PHYSICS_BLOB_SHAPE;
        PhysicsModelShape& shape = block->shapes[i];
        shape.localPose = PoseAt(s);
        shape.type = ReadU32LE(s + 52);
        shape.name = text(ReadU32LE(s + 56));
        shape.material = text(ReadU32LE(s + 60));
        for (int k = 0; k < 3; ++k)
            shape.dimensions[k] = F32At(s + 64 + 4 * k);
        // The blob stores no mesh length, so the reader gets all that remains. With T at 1000, an
        // offset of 64 and a size of 5000, it starts at 1064 with 3936 bytes.
        const u64 meshAt = u64(T) + ReadU32LE(s + 64);
        // A mesh the layer refuses stays null; the layer says why.
        if (shape.type == sdk::SHAPE_CONVEX)
            shape.convexMesh = sdk::ConvexMesh::Read(blob + meshAt, size_t(size - meshAt), nullptr);
        else if (shape.type == sdk::SHAPE_MESH)
            shape.triangleMesh = sdk::TriangleMesh::Read(blob + meshAt, size_t(size - meshAt), nullptr);
        // What was read as dimensions above was the mesh offset and the bytes after it, so it is
        // wiped.
        if (shape.type == sdk::SHAPE_CONVEX || shape.type == sdk::SHAPE_MESH)
            for (float& d : shape.dimensions)
                d = 0.0f;
        // A mesh shape without its mesh can build no body: the model is refused whole.
        if ((shape.type == sdk::SHAPE_CONVEX && !shape.convexMesh) ||
            (shape.type == sdk::SHAPE_MESH && !shape.triangleMesh)) {
            ZEL_LOG_ERROR("PhysicsModel::Load: the cooked mesh of shape %u of '%s' is refused", i, name);
            // Attached first, so that Release also frees the meshes already read for earlier
            // shapes and leaves the model empty.
            model.block = block;
            Release(model);
            return false;
        }
    }
    block->bodies.resize(B);
    for (u32 i = 0; i < B; ++i) {
        const u8* b = blob + bodiesAt + u64(i) * PHYSICS_BLOB_BODY;
        PhysicsModelBody& body = block->bodies[i];
        body.pose = PoseAt(b);
        body.boneName = text(ReadU32LE(b + 56));
        body.name = body.boneName;
        // For a body with no shapes the first index may equal S, which points one past the end and
        // must not be dereferenced.
        body.shapes = block->shapes.data() + ReadU32LE(b + 60);
        body.shapeCount = ReadU32LE(b + 64);
        // Parameter records sit among the texts, at an offset from E, and may start at any byte.
        const u8* p = blob + E + ReadU32LE(b + 52);
        PhysicsModelBodyParams& params = body.params;
        params.flags = ReadU32LE(p);
        params.rotDrag = F32At(p + 4);
        params.damping = F32At(p + 8);
        params.rotDamping = F32At(p + 12);
        params.mass = F32At(p + 16);
        // Bit k is set when the value of keys[k] is usable. With a damping that is NaN and the
        // rest good it ends as 1 + 4 + 8 = 13.
        params.stored = 0;
        const float* values[] = {&params.rotDrag, &params.damping, &params.rotDamping, &params.mass};
        const char* keys[] = {"rot_drag", "damping", "rot_damping", "mass"};
        for (u32 k = 0; k < 4; ++k) {
            const float v = *values[k];
            // Only the mass, k = 3, has a range; the other three merely have to be finite.
            const bool good = std::isfinite(v) && (k != 3 || (v >= PHYSICS_BLOB_MIN_MASS && v <= PHYSICS_BLOB_MAX_MASS));
            // A bad value stays in its field, so readers must test the bit before using it.
            if (good)
                params.stored |= 1u << k;
            else
                ZEL_LOG_WARNING("PhysicsModel::Load: body '%s' of '%s' stores %s %g; the builder's value is used",
                                body.boneName, name, keys[k], double(*values[k]));
        }
    }
    block->joints.resize(J);
    for (u32 i = 0; i < J; ++i) {
        const u8* j = blob + jointsAt + u64(i) * PHYSICS_BLOB_JOINT;
        PhysicsModelJoint& joint = block->joints[i];
        for (int k = 0; k < 2; ++k) {
            joint.localAxis[k] = V3At(j + 48 * k);
            joint.localNormal[k] = V3At(j + 48 * k + 12);
            joint.localAnchor[k] = V3At(j + 48 * k + 36);
        }
        joint.linearLimit = F32At(j + 96);
        joint.twistLow = F32At(j + 100);
        joint.twistHigh = F32At(j + 104);
        joint.swing1Limit = F32At(j + 108);
        joint.swing2Limit = F32At(j + 112);
        joint.name = text(ReadU32LE(j + 120));
        joint.bodies[0] = i32(ReadU32LE(j + 124));
        joint.bodies[1] = i32(ReadU32LE(j + 128));
        joint.motions = ReadU32LE(j + 132);
        // A limit that is not a positive number would break the joint at once or never
        // test it: such a joint does not break.
        for (auto [at, limit] : {std::pair<u32, float*>{24, &joint.breakForce}, {28, &joint.breakTorque}}) {
            // Infinity, NaN and -5 all become 0, while 250 is kept.
            const float v = F32At(j + at);
            *limit = std::isfinite(v) && v > 0.0f ? v : 0.0f;
        }
    }
    model.block = block;
    model.bodies = block->bodies.data();
    model.bodyCount = B;
    model.shapeCount = S;
    // Null, not an empty vector's data pointer, when the blob has no joints.
    model.joints = J ? block->joints.data() : nullptr;
    model.jointCount = J;
    return true;
}

void PhysicsModel::Release(PhysicsModel& model)
{
    if (PhysicsModelBlock* block = model.block) {
        // The shapes hold plain mesh pointers that deleting the block would not release, so the
        // meshes go first.
        for (PhysicsModelShape& s : block->shapes) {
            if (s.convexMesh)
                s.convexMesh->Release();
            if (s.triangleMesh)
                s.triangleMesh->Release();
        }
        delete block;
    }
    // Resetting drops the pointers into the deleted block, so a second Release does nothing and
    // the model can be loaded again.
    model = PhysicsModel();
}

// ---------------------------------------------------------------------------------------
// The writer

namespace {

struct BlobOut {
    std::vector<u8>& bytes;
    void U32At(size_t at, u32 v)
    {
        // Grows the buffer with zeros when a write lies past its end; inside WritePhysicsBlob the
        // records are sized beforehand, so this does not happen.
        if (bytes.size() < at + 4)
            bytes.resize(at + 4);
        WriteU32LE(bytes.data() + at, v);
    }
    void F32At(size_t at, float f)
    {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        U32At(at, bits);
    }
    void V3At(size_t at, const sdk::Vec3& v)
    {
        F32At(at, v.x);
        F32At(at + 4, v.y);
        F32At(at + 8, v.z);
    }
    void PoseAt(size_t at, const sdk::Mat34& m)
    {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                F32At(at + 4 * size_t(r * 3 + c), m.M.m[r][c]);
        V3At(at + 36, m.t);
    }
};

} // namespace

// Lays the records out in place while texts with parameters and cooked meshes collect in two side
// buffers. Their offsets count from E and T, so they can be written before the final sizes are
// known. Nothing is validated here: a blob with a bad pose or index is written as it stands, and
// Load refuses it.
std::vector<u8> WritePhysicsBlob(const PhysicsBlob& blob, u32* structureSize, u32* namesStart)
{
    const u32 B = u32(blob.bodies.size()), S = u32(blob.shapes.size()), J = u32(blob.joints.size());
    const u32 E = PHYSICS_BLOB_HEADER + PHYSICS_BLOB_BODY * B + PHYSICS_BLOB_SHAPE * S + PHYSICS_BLOB_JOINT * J;
    // Zero-filled, so the record bytes that no field covers, such as 48 to 51 of a body, come out
    // the same each time.
    std::vector<u8> bytes(E, 0);
    BlobOut o{bytes};
    std::vector<u8> names, cooked;
    const auto addText = [&names](const std::string& text) {
        // The size before the append is the offset from E. If "head" starts at 40, its NUL is at
        // 44 and the next entry starts at 45.
        const u32 at = u32(names.size());
        names.insert(names.end(), text.begin(), text.end());
        names.push_back(0);
        return at;
    };
    const auto addParams = [&names](const PhysicsModelBodyParams& p) {
        const u32 at = u32(names.size());
        names.resize(at + PHYSICS_BLOB_PARAMS, 0);
        // Valid only until names grows again, so it must be taken after the resize.
        u8* q = names.data() + at;
        // The stored bits are not written; Load works them out again from the values.
        WriteU32LE(q, p.flags);
        const float values[] = {p.rotDrag, p.damping, p.rotDamping, p.mass};
        for (int k = 0; k < 4; ++k) {
            u32 bits;
            std::memcpy(&bits, &values[k], 4);
            WriteU32LE(q + 4 + 4 * k, bits);
        }
        return at;
    };
    for (u32 i = 0; i < B; ++i) {
        const PhysicsBlobBody& b = blob.bodies[i];
        const size_t at = PHYSICS_BLOB_HEADER + size_t(PHYSICS_BLOB_BODY) * i;
        o.PoseAt(at, b.pose);
        o.U32At(at + 52, addParams(b.params));
        o.U32At(at + 56, addText(b.boneName));
        o.U32At(at + 60, b.firstShape);
        o.U32At(at + 64, b.shapeCount);
    }
    for (u32 i = 0; i < S; ++i) {
        const PhysicsBlobShape& s = blob.shapes[i];
        const size_t at = PHYSICS_BLOB_HEADER + size_t(PHYSICS_BLOB_BODY) * B + size_t(PHYSICS_BLOB_SHAPE) * i;
        o.PoseAt(at, s.pose);
        o.U32At(at + 52, s.type);
        o.U32At(at + 56, addText(s.name));
        o.U32At(at + 60, addText(s.material));
        if (s.type == sdk::SHAPE_CONVEX || s.type == sdk::SHAPE_MESH) {
            o.U32At(at + 64, u32(cooked.size()));
            cooked.insert(cooked.end(), s.cooked.begin(), s.cooked.end());
            // Padding keeps each mesh offset a multiple of 4 counted from T: a mesh of 10 bytes
            // takes 12, and the next one starts at 12.
            while (cooked.size() % 4)
                cooked.push_back(0);
        } else {
            for (int k = 0; k < 3; ++k)
                o.F32At(at + 64 + 4 * size_t(k), s.dimensions[k]);
        }
    }
    for (u32 i = 0; i < J; ++i) {
        const PhysicsModelJoint& j = blob.joints[i];
        // Counted back from E, where the joints end: the first lies J records before it and the
        // last one record before it.
        const size_t at = E - size_t(PHYSICS_BLOB_JOINT) * (J - i);
        for (int k = 0; k < 2; ++k) {
            o.V3At(at + 48 * size_t(k), j.localAxis[k]);
            o.V3At(at + 48 * size_t(k) + 12, j.localNormal[k]);
            o.V3At(at + 48 * size_t(k) + 36, j.localAnchor[k]);
        }
        o.F32At(at + 96, j.linearLimit);
        o.F32At(at + 100, j.twistLow);
        o.F32At(at + 104, j.twistHigh);
        o.F32At(at + 108, j.swing1Limit);
        o.F32At(at + 112, j.swing2Limit);
        // A joint without a name still gets an empty text with its NUL, which Load's text check
        // needs.
        o.U32At(at + 120, addText(i < blob.jointNames.size() ? blob.jointNames[i] : std::string()));
        o.U32At(at + 124, u32(j.bodies[0]));
        o.U32At(at + 128, u32(j.bodies[1]));
        o.U32At(at + 132, j.motions);
        // These fall in the gap between the first side's normal and anchor, so the frame written
        // above is not overwritten.
        o.F32At(at + 24, j.breakForce);
        o.F32At(at + 28, j.breakTorque);
    }
    // T is known only now that all texts and parameters are collected, which is why the header
    // comes last.
    const u32 T = E + u32(names.size());
    o.U32At(0, PHYSICS_BLOB_VERSION);
    o.U32At(4, B);
    o.U32At(8, S);
    o.U32At(12, J);
    o.U32At(16, 0);
    o.U32At(20, T);
    // The names must directly follow the records and the meshes the names, since offsets were
    // counted from E and T.
    bytes.insert(bytes.end(), names.begin(), names.end());
    bytes.insert(bytes.end(), cooked.begin(), cooked.end());
    if (structureSize)
        *structureSize = T;
    if (namesStart)
        *namesStart = E;
    return bytes;
}

} // namespace zel
