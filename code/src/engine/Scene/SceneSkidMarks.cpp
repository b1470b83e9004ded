// Skid marks: the scene's tracks of skidding wheels. A track keeps the last emitted point
// with its edges and the latest reported contact; when the path bends enough (or on a
// flush) the piece between them becomes a static decal segment whose side faces pass
// through the previous edge points, so the mark bends without gaps. The piece not yet
// emitted is drawn every frame as a tail quad (33 tails to one instanced draw).
//
// Also the scene's static decal request on the world geometry (Scene::AddDecal).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/DecalsSystem.h"
#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Device.h"
#include "rendersystem/HelperDraw.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"

namespace zel {

namespace {

// Shared by every Scene: while it is set, EmitSkidSegment hands finished pieces to this function
// instead of queueing them on the world's leaves. Null restores the queueing.
Scene::SkidSegmentFn s_skidSegment = nullptr;
constexpr float SKID_EPSILON = 1e-05f;

// Points to the right-edge side of a track. Reversing the direction reverses the result, which is
// why EmitSkidSegment swaps the two edges whenever it turns a track's direction round.
Vec3 SkidSide(const Vec3& direction, const Vec3& normal)
{
    return direction.Cross(normal).GetNormalized();
}

// Taking the floor keeps the result from 0 up to 1 for negative input too: -0.25 gives 0.75, where
// a plain truncation would leave -0.25.
float SkidFrac(float x)
{
    return x - std::floor(x);
}

// Where the line p + t v meets the plane m·x = e (t 0 on the plane, −1 when parallel).
Vec3 SkidLinePlane(const Vec3& p, const Vec3& v, const Vec3& m, float e)
{
    const float num = e - m.Dot(p);
    const float den = m.Dot(v);
    float t;
    // The numerator is tested first, so a point already on the plane stays where it is even if the
    // line runs parallel to it. Neither shortcut reaches the division, which therefore has a
    // denominator of at least SKID_EPSILON in size.
    if (std::fabs(num) < SKID_EPSILON)
        t = 0.0f;
    else if (std::fabs(den) < SKID_EPSILON)
        t = -1.0f;
    else
        t = num / den;
    return p + v * t;
}

bool SkidFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The leaves whose outer box meets the box, over all zones, each handed to fn.
template <typename Fn> void SkidForLeaves(Scene& scene, const Aabb& box, std::vector<u32>& queue, Fn&& fn)
{
    std::vector<QuadTreeNode*> leaves;
    for (u32 slot = 0; slot < scene.GetZoneCount(); ++slot) {
        SceneZone* zone = scene.GetZone(slot);
        // The work queue is shared by all zones and only ever grows, so one allocation sized for
        // the largest zone met so far serves the smaller ones after it.
        if (queue.size() < size_t(zone->GetNodeCount()) + 1)
            queue.resize(size_t(zone->GetNodeCount()) + 1, 0);
        leaves.clear();
        zone->CollectLeavesInOuterBox(box, queue.data(), leaves, nullptr);
        for (QuadTreeNode* leaf : leaves)
            fn(*leaf);
    }
}

} // namespace

void Scene::SetSkidSegmentFunction(SkidSegmentFn fn)
{
    s_skidSegment = fn;
}

void Scene::AddDecal(const Vec3& point, const Vec3& normal, const Vec3& tangent, float radius,
                     const DecalRequest* data)
{
    // Written as a negated comparison so that zero and negative radii both fail. The finite test
    // stops an infinite radius or a broken point from producing a box that cannot be searched
    // sensibly.
    if (!DecalsSystem::Get() || !std::isfinite(radius) || !(radius > 0.0f) || !SkidFinite(point))
        return;
    DecalRequest request;
    // The caller's request supplies the remaining settings and must be copied first: the explicit
    // arguments below then override its position, normal, tangent and size.
    if (data)
        request = *data;
    request.position = point;
    request.normal = normal;
    request.tangent = tangent;
    request.size = radius;
    const Vec3 r(radius, radius, radius);
    std::vector<u32> queue;
    SkidForLeaves(*this, Aabb(point - r, point + r), queue,
                  [&](QuadTreeNode& leaf) { SceneZone::QueueStaticDecal(leaf, request); });
}

// --- Resources ------------------------------------------------------------------

void Scene::InitSkidMarks()
{
    // Done before the device test, so tracks can be kept and their segments emitted even when
    // there is no graphics device and nothing below is created.
    m_freeSkids.reserve(SKID_MAX_TRACKS);
    if (!rend::GetGfxDevice())
        return;
    MemoryTagScope tag("Scene/SkidMarks");
    for (auto [slot, name] : {std::pair{&m_skidTexture, "textures/skidmarks"},
                              std::pair{&m_skidBump, "textures/skidmarks_bump"}}) {
        rend::Texture* t = rend::TextureManager::LoadTexture(name, 2);
        if (!t)
            continue;
        // This reference is given back in ShutdownSkidMarks. A texture that fails to load leaves
        // its slot as it was and does not stop the other one.
        t->AddRef();
        t->SetSamplerState(rend::SamplerSetting(4), 3);
        t->SetSamplerState(rend::SamplerSetting(0), 3);
        t->SetSamplerState(rend::SamplerSetting(9), 16);
        *slot = t;
    }
    rend::MaterialManager* materials = rend::MaterialManager::Get();
    rend::MaterialPattern* pattern = materials ? materials->FindPattern("SkidMarks") : nullptr;
    m_skidMaterial = pattern ? pattern->CreateMaterial() : nullptr;
    if (!m_skidMaterial)
        return;
    m_skidMaterial->AddRef();
    for (rend::MaterialInst*& inst : m_skidInstances) {
        inst = rend::MaterialInst::Create(m_skidMaterial);
        if (!inst)
            continue;
        inst->AddRef();
        // The instances serve the tails, which get the diffuse texture alone here. The bump
        // texture reaches the screen through the emitted segments, which carry both.
        if (m_skidTexture)
            inst->SetTexture(rend::COMMON_DIFFUSE_SAMPLER, m_skidTexture);
    }
}

void Scene::ShutdownSkidMarks()
{
    // The instances were created from the material, so they are released before it. Each pointer
    // is cleared, which makes a second call harmless to the reference counts.
    for (rend::MaterialInst*& inst : m_skidInstances) {
        if (inst)
            inst->Release();
        inst = nullptr;
    }
    if (m_skidMaterial)
        m_skidMaterial->Release();
    m_skidMaterial = nullptr;
    for (rend::Texture** t : {&m_skidTexture, &m_skidBump}) {
        if (*t)
            (*t)->Release();
        *t = nullptr;
    }
    m_skidCount = 0;
    m_freeSkids.clear();
}

// --- Tracks ---------------------------------------------------------------------

SkidMarkTrack* Scene::CheckSkid(i32 track, const char* method)
{
    // The sign is tested before the cast to unsigned, and the slot is read only once the index is
    // known to be below m_skidCount. An ended track fails as well, since its slot stays in the
    // array with inUse false.
    if (track < 0 || u32(track) >= m_skidCount || !m_skids[track].inUse) {
        ZEL_LOG_WARNING("Scene::%s: %d is no skid mark in use", method, track);
        return nullptr;
    }
    return &m_skids[track];
}

const SkidMarkTrack* Scene::GetSkidMark(i32 track) const
{
    return track >= 0 && u32(track) < m_skidCount && m_skids[track].inUse ? &m_skids[track] : nullptr;
}

i32 Scene::BeginSkidMark(const Vec3& point, const Vec3& normal, const Vec3& direction, float width, const char* name)
{
    const char* text = name ? name : "";
    // A name of SKID_NAME_SIZE - 1 characters is the longest accepted, leaving room for the
    // terminator that the memcpy below copies along with the text.
    if (std::strlen(text) >= SKID_NAME_SIZE) {
        ZEL_LOG_WARNING("Scene::BeginSkidMark: skid mark name '%.35s...' is longer than %u characters", text,
                        SKID_NAME_SIZE - 1);
        return -1;
    }
    i32 index;
    // Ended slots are reused first, the latest one first. m_skidCount is a high-water mark that
    // EndSkidMark does not lower, so loops over the tracks must skip slots that are not in use.
    if (!m_freeSkids.empty()) {
        index = m_freeSkids.back();
        m_freeSkids.pop_back();
    } else if (m_skidCount < SKID_MAX_TRACKS) {
        index = i32(m_skidCount++);
    } else {
        return -1;
    }
    SkidMarkTrack& t = m_skids[index];
    // Resetting the whole slot drops the phase, fade state and edges of the track that used it
    // before.
    t = SkidMarkTrack();
    t.inUse = true;
    // The emitted and pending points start out equal, so the new track has a tail of zero length
    // until a point is added.
    t.point = t.pendingPoint = point;
    t.normal = t.pendingNormal = normal;
    t.direction = t.pendingDirection = direction;
    t.halfWidth = width * 0.5f;
    t.active = 1;
    t.fadingIn = 1;
    std::memcpy(t.name, text, std::strlen(text) + 1);
    const Vec3 side = SkidSide(direction, normal);
    t.leftEdge = point - side * t.halfWidth;
    t.rightEdge = point + side * t.halfWidth;
    return index;
}

void Scene::AddSkidMarkPoint(i32 track, const Vec3& q, const Vec3& n, const Vec3& dirIn, bool force)
{
    SkidMarkTrack* tp = CheckSkid(track, "AddSkidMarkPoint");
    if (!tp)
        return;
    SkidMarkTrack& t = *tp;
    Vec3 dir = dirIn;
    // A track that has faded out restarts at the new point. Both ends move together, so no segment
    // bridges the distance travelled while it was inactive.
    if (!t.active) {
        t.point = t.pendingPoint = q;
        t.normal = t.pendingNormal = n;
        t.direction = t.pendingDirection = dir;
        const Vec3 side = SkidSide(dir, n);
        t.leftEdge = q - side * t.halfWidth;
        t.rightEdge = q + side * t.halfWidth;
        return;
    }
    const Vec3 chord = q - t.point;
    const float l2 = chord.LengthSquared();
    // With unit directions the first factor is 1 minus the cosine of the turn, weighted by the
    // squared distance. A 60 degree turn over a chord of length 2 gives (1 - 0.5) * 4 = 2. Small
    // bends thus need a longer piece before they cut a segment, and a straight path just lengthens
    // the tail.
    if (force || (1.0f - dir.Dot(t.direction)) * l2 > SKID_BEND_LIMIT) {
        // A zero chord has no direction and would divide by zero in EmitSkidSegment. The pending
        // contact is still updated below.
        if (l2 > 0.0f && SkidFinite(q))
            EmitSkidSegment(t, q, n, dir);
        // EmitSkidSegment flips only its own copy of the direction. Repeating the flip here keeps
        // pendingDirection equal to the direction it stored, so the fresh tail does not twist.
        if (dir.Dot(chord) < 0.0f)
            dir = -dir;
    }
    t.pendingPoint = q;
    t.pendingNormal = n;
    t.pendingDirection = dir;
}

// Turns the piece from the track's last point to q into a decal volume, then moves the track on to
// q. The caller must ensure that q differs from t.point. The old point, normal and edges are read
// throughout, so they are replaced only when the code no longer needs them.
void Scene::EmitSkidSegment(SkidMarkTrack& t, const Vec3& q, const Vec3& n, Vec3 dir)
{
    const Vec3 chord = q - t.point;
    const float len = chord.Length();
    const float h = t.halfWidth;
    if (dir.Dot(chord) < 0.0f)
        dir = -dir;
    if (t.direction.Dot(dir) < 0.0f) {
        t.direction = -t.direction;
        std::swap(t.leftEdge, t.rightEdge);
    }
    // The end face leans halfway between the chord and the direction at q, so a bend is shared
    // between the piece's own line and its end.
    const Vec3 w = ((dir + chord / len) * 0.5f).GetNormalized();
    const Vec3 s = chord.Cross(t.normal).GetNormalized();

    DecalProjector p;
    // A point is inside a plane when normal dot point is at least d. With a half width of 0.1 the
    // volume therefore reaches from 0.5 below q to 0.1 above it, measured along the old normal.
    p.planes[DECAL_PLANE_NEAR] = {t.normal, t.normal.Dot(q) - 5.0f * h};
    p.planes[DECAL_PLANE_FAR] = {-t.normal, -t.normal.Dot(q) - h};
    p.planes[DECAL_PLANE_BITANGENT_NEG] = {-w, -w.Dot(q)};
    p.planes[DECAL_PLANE_BITANGENT_POS] = {t.direction, t.direction.Dot(t.point)};
    p.planes[DECAL_PLANE_TANGENT_POS] = {s, s.Dot(q) - h};
    p.planes[DECAL_PLANE_TANGENT_NEG] = {-s, -s.Dot(q) - h};
    const DecalPlane& endFace = p.planes[DECAL_PLANE_BITANGENT_NEG];
    Vec3 linePoint[2], lineDir[2];
    bool lineOk[2] = {};
    // The plane facing along s bounds the volume on the opposite side, where the left edge lies,
    // so the order here must match the order of edges below.
    const u32 sides[2] = {DECAL_PLANE_TANGENT_POS, DECAL_PLANE_TANGENT_NEG};
    const Vec3 edges[2] = {t.leftEdge, t.rightEdge};
    for (u32 k = 0; k < 2; ++k) {
        DecalPlane& side = p.planes[sides[k]];
        // Each side starts parallel to the chord at one half width. The line where it cuts the end
        // face is kept, and the side is rebuilt through that line and the previous edge point. If
        // there is no such line, the parallel side and the old edge point stay.
        lineOk[k] = DecalPlane::IntersectLine(endFace, side, linePoint[k], lineDir[k]);
        if (!lineOk[k])
            continue;
        const Vec3 normal = lineDir[k].Cross(linePoint[k] - edges[k]).GetNormalized();
        side = {normal, normal.Dot(edges[k])};
    }
    p.position = (t.point + q) * 0.5f;
    p.axis = n;
    p.tangent = s;
    const Vec3 corners[4] = {t.point + s * h, t.point - s * h, q + s * h, q - s * h};
    Vec3 lo = corners[0], hi = corners[0];
    for (const Vec3& c : corners) {
        lo = Vec3(std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z));
        hi = Vec3(std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z));
    }
    p.size = (hi - lo).Length() * 0.5f;
    const float ratio = h > 0.0f ? len / h : 0.0f;
    p.vScale = ratio;
    // Stores the texture phase at the far end of the piece, the same value kept in vPhase for the
    // next one. With length 0.5, half width 0.2 and phase 0.75, the ratio is 2.5 and the new phase
    // is the fraction of 3.25, which is 0.25.
    p.vOffset = SkidFrac(ratio + t.vPhase);
    p.diffuseTexture = m_skidTexture;
    p.normalTexture = m_skidBump;
    p.SetName(t.name);

    // New edge points: where the side lines meet the plane through q.
    const float e = t.normal.Dot(q);
    if (lineOk[0])
        t.leftEdge = SkidLinePlane(linePoint[0], lineDir[0], t.normal, e);
    if (lineOk[1])
        t.rightEdge = SkidLinePlane(linePoint[1], lineDir[1], t.normal, e);

    // Fades run by distance travelled, not by time. The intensity before the change belongs to the
    // old point and goes to alphaEnd; the one after it belongs to q and goes to alphaStart.
    const float before = t.intensity;
    if (t.fadingIn) {
        t.intensity += SKID_FADE_RATE * len;
        if (t.intensity > 1.0f)
            t.fadingIn = 0;
    }
    if (t.fadingOut) {
        t.intensity -= SKID_FADE_RATE * len;
        if (t.intensity <= 0.0f) {
            // Once faded out the track stays in use but inactive, so the next AddSkidMarkPoint
            // restarts it rather than continuing the mark.
            t.active = 0;
            t.fadingOut = 0;
        }
    }
    p.alphaEnd = before;
    p.alphaStart = t.intensity;

    if (s_skidSegment) {
        s_skidSegment(p);
    } else if (DecalsSystem::Get()) {
        // The corners are flat on the path, so the box is widened by the volume's deepest reach,
        // five half widths, to find the leaves above and below it.
        Aabb box(lo - Vec3(5.0f * h, 5.0f * h, 5.0f * h), hi + Vec3(5.0f * h, 5.0f * h, 5.0f * h));
        std::vector<u32> queue;
        SkidForLeaves(*this, box, queue, [&](QuadTreeNode& leaf) { SceneZone::QueueSkidDecal(leaf, p); });
    }

    t.point = q;
    t.normal = n;
    t.direction = dir;
    t.vPhase = SkidFrac(ratio + t.vPhase);
}

// Emits the pending piece if it is long enough, bypassing the bend test. The limit is a squared
// distance: 0.1 means about 0.32 units. The track must still be in use, because AddSkidMarkPoint
// looks it up again by index.
void Scene::FlushSkid(SkidMarkTrack& t, float minDistanceSq)
{
    if (t.pendingPoint.DistanceSquared(t.point) > minDistanceSq) {
        const Vec3 q = t.pendingPoint, n = t.pendingNormal, d = t.pendingDirection;
        AddSkidMarkPoint(i32(&t - m_skids), q, n, d, true);
    }
}

void Scene::FadeOutSkidMark(i32 track)
{
    SkidMarkTrack* t = CheckSkid(track, "FadeOutSkidMark");
    if (!t)
        return;
    t->active = 1;
    // Flushed before the flags change, so the piece already driven keeps the old fade and only the
    // path from here on fades out.
    FlushSkid(*t, 0.1f);
    t->fadingOut = 1;
    // A track caught while still fading in goes down from the intensity it has reached; otherwise
    // it starts from full.
    if (t->fadingIn)
        t->fadingIn = 0;
    else
        t->intensity = 1.0f;
}

void Scene::FadeInSkidMark(i32 track)
{
    SkidMarkTrack* t = CheckSkid(track, "FadeInSkidMark");
    if (!t)
        return;
    t->active = 1;
    // Without a fade-out to reverse, the fade starts from zero. A fade-out in progress is flushed
    // and then turned round at its current intensity, so the mark does not jump.
    if (!t->fadingOut) {
        t->fadingIn = 1;
        t->intensity = 0.0f;
        return;
    }
    FlushSkid(*t, 0.1f);
    t->fadingOut = 0;
    t->fadingIn = 1;
}

void Scene::EndSkidMark(i32 track)
{
    SkidMarkTrack* t = CheckSkid(track, "EndSkidMark");
    if (!t)
        return;
    // A finer limit than for the fades, about 0.03 units, since whatever is left now is never
    // emitted. It must come before inUse is cleared, or CheckSkid would reject the track.
    FlushSkid(*t, 0.001f);
    t->active = 0;
    t->inUse = false;
    m_freeSkids.push_back(u16(track));
}

// --- Tails ----------------------------------------------------------------------

void Scene::DrawSkidMarkTails()
{
    // Cleared first, so that every early return leaves no pointer to an earlier frame's memory.
    m_skidTails = nullptr;
    m_skidTailCount = 0;
    const u32 inUse = GetSkidMarkCount();
    if (inUse == 0)
        return;
    float* data = static_cast<float*>(AllocProjectorMemory(inUse * SKID_TAIL_FLOATS * u32(sizeof(float))));
    if (!data)
        return;
    m_skidTails = data;
    const DecalsSystem* decals = DecalsSystem::Get();
    ParticlesStorage* particles = ParticlesStorage::Get();
    rend::Geometry* quads = particles ? particles->GetSpriteQuads() : nullptr;
    const QueueFn queue = GetQueueFunction();
    u32 batchStart = 0, batch = 0;
    // Draws the tails gathered since batchStart. Each takes seven float4 values and six indices,
    // so a full batch of 33 needs 231 values and 198 indices. Successive batches rotate through
    // the instances, and batchStart advances even if nothing could be queued.
    auto flush = [&]() {
        const u32 k = m_skidTailCount - batchStart;
        if (k == 0)
            return;
        rend::MaterialInst* inst = m_skidInstances[batch % SKID_INSTANCES];
        if (inst && quads) {
            inst->SetFloat4Array(rend::ShaderConstant::FindCommonName("InstanceData"),
                                 data + size_t(batchStart) * SKID_TAIL_FLOATS, 7 * k);
            queue(inst, quads, 0, u16(6 * k), 0.0f);
        }
        batchStart = m_skidTailCount;
        ++batch;
    };
    // The buffer holds one row for each track in use, and the second condition keeps the writes
    // within it. Inactive tracks are skipped, so fewer rows may be filled.
    for (u32 i = 0; i < m_skidCount && m_skidTailCount < inUse; ++i) {
        const SkidMarkTrack& t = m_skids[i];
        if (!t.inUse || !t.active)
            continue;
        float u0 = 0.0f, v0 = 0.0f, u1 = 1.0f, v1 = 1.0f;
        if (decals)
            decals->FindTypeRect(t.name, u0, v0, u1, v1);
        const float du = u1 - u0, dv = v1 - v0;
        const float d = t.point.Distance(t.pendingPoint);
        // Predicts the intensity at the pending point with the same rate as EmitSkidSegment, so
        // the brightness does not jump when the tail becomes a segment.
        float pending = t.intensity;
        if (t.fadingIn)
            pending += SKID_FADE_RATE * d;
        else if (t.fadingOut)
            pending -= SKID_FADE_RATE * d;
        const float row[SKID_TAIL_FLOATS] = {
            t.pendingDirection.x, t.pendingDirection.y, t.pendingDirection.z, t.halfWidth,
            t.pendingNormal.x,    t.pendingNormal.y,    t.pendingNormal.z,    u0,
            t.pendingPoint.x,     t.pendingPoint.y,     t.pendingPoint.z,     v0 + dv * t.vPhase,
            t.direction.x,        t.direction.y,        t.direction.z,        t.leftEdge.Distance(t.rightEdge) * 0.5f,
            t.normal.x,           t.normal.y,           t.normal.z,           du,
            t.point.x,            t.point.y,            t.point.z,            dv * d,
            t.intensity,          pending,              0.0f,                 0.0f};
        std::memcpy(data + size_t(m_skidTailCount) * SKID_TAIL_FLOATS, row, sizeof(row));
        ++m_skidTailCount;
        if (m_skidTailCount - batchStart == SKID_TAILS_PER_DRAW)
            flush();
    }
    // Draws the last, partly filled batch; if the count was an exact multiple of the batch size
    // there is nothing left and the call returns at once.
    flush();
}

void Scene::DrawSkidMarksDebug() const
{
    if (!rend::HelperDraw::Get())
        return;
    for (u32 i = 0; i < m_skidCount; ++i) {
        const SkidMarkTrack& t = m_skids[i];
        if (!t.inUse)
            continue;
        // Red marks the width at the last emitted point. The second line is the piece still
        // pending, green while the track is active and grey otherwise.
        rend::HelperDraw::Line(t.leftEdge, t.rightEdge, 0xFFFF0000u);
        rend::HelperDraw::Line(t.point, t.pendingPoint, t.active ? 0xFF00FF00u : 0xFF808080u);
    }
}

} // namespace zel
