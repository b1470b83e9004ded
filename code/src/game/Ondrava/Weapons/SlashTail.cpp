// SlashTail: sampling the followed bones, the spline between far samples, the marks of
// finished slashes and the strip built from them.
#include "game/Ondrava/Weapons/SlashTail.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::ai {

namespace {

// Draws a ribbon behind a moving blade by recording the positions of two bones, one for each edge,
// in a ring of samples. AttachToWeapon chooses the entity and bones, Start opens a slash, Update
// writes samples while it is active and Stop closes it. m_currOffs is the live slot, rewritten
// each frame, and m_prevOffs is the last fixed sample just behind it. A mark holds the ring index
// where a slash begins, and UpdateVisibility has BuildStrip walk back from the live slot, mark by
// mark, to make one triangle strip. Code that advances the ring must also trim the marks it runs
// over.
constexpr const char* SLASH_TAIL_TEXTURES[2] = {"textures/tailMap1.dds", "textures/tailMap2.dds"};
constexpr u32 SLASH_TAIL_DIFFUSE2_SAMPLER = rend::COMMON_DIFFUSE_SAMPLER + 1;

zelUnk* CreateSlashTailObject()
{
    return SlashTail::Create();
}

#define ZEL_TAIL_SAVED(field, type) ZEL_MEMBER_FIELD(SlashTail, field, type, MEMBER_SAVED, #field)

const MemberInfo SLASH_TAIL_MEMBERS[] = {
    ZEL_TAIL_SAVED(m_active, MEMBER_BOOL),         ZEL_TAIL_SAVED(m_activeStopTime, MEMBER_FLOAT),
    ZEL_TAIL_SAVED(m_lengthTime, MEMBER_FLOAT),    ZEL_TAIL_SAVED(m_falloffTime, MEMBER_FLOAT),
    ZEL_TAIL_SAVED(m_currOffs, MEMBER_INT),        ZEL_TAIL_SAVED(m_prevOffs, MEMBER_INT),
    ZEL_TAIL_SAVED(m_prevStabOffs, MEMBER_INT),    ZEL_TAIL_SAVED(m_entity, MEMBER_ENTITY_HANDLE),
    ZEL_TAIL_SAVED(m_entityBone1, MEMBER_INT),     ZEL_TAIL_SAVED(m_entityBone2, MEMBER_INT),
};

#undef ZEL_TAIL_SAVED

i32 TailWrap(i32 i)
{
    const i32 n = i32(SLASH_TAIL_RING);
    // The remainder of a negative number is negative in C++, so the ring size is added and the
    // remainder taken again: -1 becomes the last slot.
    return ((i % n) + n) % n;
}

// Whether the ring index lies in (from, to]; from > to wraps, from == to is empty.
bool TailInRange(i32 index, i32 from, i32 to)
{
    if (from < to)
        return index > from && index <= to;
    // The wrapped case: from 5 to 2 holds 6 and 1, but neither 5 nor 3.
    if (from > to)
        return index > from || index <= to;
    return false;
}

Vec3 TailCatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float u)
{
    // A Catmull-Rom curve, which runs through p1 at u = 0 and p2 at u = 1; p0 and p3 only bend it.
    // At u = 0.5 the four weights are -0.0625, 0.5625, 0.5625 and -0.0625.
    const float u2 = u * u;
    const float u3 = u2 * u;
    return (p0 * (-u3 + 2.0f * u2 - u) + p1 * (3.0f * u3 - 5.0f * u2 + 2.0f) + p2 * (-3.0f * u3 + 4.0f * u2 + u) +
            p3 * (u3 - u2)) *
           0.5f;
}

bool TailFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

bool TailWriteVec(const Vec3& v, FileHandle& out)
{
    return SaveGame::WriteFloat(v.x, out) && SaveGame::WriteFloat(v.y, out) && SaveGame::WriteFloat(v.z, out);
}

bool TailReadVec(FileHandle& in, Vec3& v)
{
    return SaveGame::ReadFloat(in, v.x) && SaveGame::ReadFloat(in, v.y) && SaveGame::ReadFloat(in, v.z);
}

} // namespace

ClassDesc SlashTail::s_classDesc = {"SlashTail", sizeof(SlashTail), &CreateSlashTailObject, &zelUnk::Destroy,
                                    &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList SlashTail::s_members = {SLASH_TAIL_MEMBERS, sizeof(SLASH_TAIL_MEMBERS) / sizeof(SLASH_TAIL_MEMBERS[0]),
                                         "SlashTail", &BaseEntity::s_members};

BaseEntity* SlashTail::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) SlashTail;
}

SlashTail::SlashTail()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
    CreateDrawResources();
}

SlashTail::~SlashTail()
{
    ReleaseDrawResources();
}

const MemberList* SlashTail::GetMembers() const
{
    return &s_members;
}

void SlashTail::CreateDrawResources()
{
    // Without a graphics device all the pointers stay null; sampling still works, and
    // UpdateVisibility stops before drawing.
    if (!rend::GetGfxDevice())
        return;
    MemoryTagScope tag("AI/SlashTail");
    m_geometry = rend::Geometry::CreateDynamic(SLASH_TAIL_VERTICES, 0, rend::PRIM_TRIANGLE_STRIP,
                                               rend::VertexFormat::FromName("XCT1"));
    if (m_geometry)
        m_geometry->AddRef();
    rend::MaterialManager* materials = rend::MaterialManager::Get();
    rend::MaterialPattern* pattern = materials ? materials->FindPattern("SlashTail") : nullptr;
    m_material = pattern ? pattern->CreateMaterial() : nullptr;
    // Returning early leaves m_materialInst null, which UpdateVisibility checks, and
    // ReleaseDrawResources accepts whatever part was made.
    if (!m_material)
        return;
    m_material->AddRef();
    m_materialInst = rend::MaterialInst::Create(m_material);
    if (!m_materialInst)
        return;
    m_materialInst->AddRef();
    for (u32 i = 0; i < 2; ++i) {
        rend::Texture* t = rend::TextureManager::LoadTexture(SLASH_TAIL_TEXTURES[i], 0);
        // A missing texture leaves its sampler unset, and the other one is still tried.
        if (!t)
            continue;
        t->AddRef();
        // Samples older than the tail's length take the last texel column.
        t->SetSamplerState(rend::SamplerSetting(4), 3);
        m_textures[i] = t;
        m_materialInst->SetTexture(i == 0 ? rend::COMMON_DIFFUSE_SAMPLER : SLASH_TAIL_DIFFUSE2_SAMPLER, t);
    }
}

void SlashTail::ReleaseDrawResources()
{
    if (m_materialInst)
        m_materialInst->Release();
    // Each pointer is cleared after its release, so a second call does not release it twice.
    m_materialInst = nullptr;
    if (m_material)
        m_material->Release();
    m_material = nullptr;
    for (rend::Texture*& t : m_textures) {
        if (t)
            t->Release();
        t = nullptr;
    }
    if (m_geometry)
        m_geometry->Release();
    m_geometry = nullptr;
}

Vec3 SlashTail::FollowedBonePosition(BaseEntity* e, i32 bone)
{
    // The sign is tested before the cast to unsigned. A bone out of range falls back to the
    // entity's own position.
    if (bone >= 0 && u32(bone) < e->m_boneCount)
        return e->GetBoneMatrix(bone).GetTranslation();
    return e->GetPosition();
}

void SlashTail::AttachToWeapon(BaseEntity* entity, i32 bone)
{
    // Only the id is kept, so Start and Update look the entity up again and notice when it has
    // gone.
    m_entity = entity ? entity->GetId() : EntityId();
    m_entityBone1 = 0;
    m_entityBone2 = bone;
    m_active = false;
    m_currOffs = m_prevOffs = m_prevStabOffs = 0;
    m_marks[0] = SlashTailMark{};
    // With an entity, one mark stands ready for the first slash. Without one there is no mark, and
    // UpdateVisibility draws nothing.
    m_markCount = entity ? 1 : 0;
}

void SlashTail::TrimMarks(i32 from, i32 to)
{
    // Called when the slots in (from, to] are about to be reused. Marks are ordered oldest first;
    // those inside are moved to the far end, and only the newest of them stays as the oldest mark.
    // With from 4, to 7 and marks at 5, 6 and 20, the result is 7 and 20.
    u32 i = 0;
    while (i < m_markCount && TailInRange(m_marks[i].index, from, to)) {
        m_marks[i].index = to;
        if (i == 0) {
            ++i;
            continue;
        }
        std::copy(m_marks + 1, m_marks + m_markCount, m_marks);
        --m_markCount;
    }
}

void SlashTail::AppendMark(float time, i32 index)
{
    // A full list loses its oldest mark, so the new one always fits.
    if (m_markCount == SLASH_TAIL_MAX_MARKS) {
        std::copy(m_marks + 1, m_marks + m_markCount, m_marks);
        --m_markCount;
    }
    m_marks[m_markCount++] = SlashTailMark{time, index};
}

void SlashTail::Start()
{
    BaseEntity* e = m_entity.GetEntity();
    if (!e)
        return;
    // Two slots are filled with the present pose, so the first spline has two earlier samples to
    // work from. From c = 10, slots 10 and 11 are filled and 12 becomes the live slot. Slot c
    // itself carries the mark left by Stop or AttachToWeapon.
    const i32 c = TailWrap(m_currOffs);
    m_prevOffs = m_prevStabOffs = TailWrap(c + 1);
    m_currOffs = TailWrap(c + 2);
    const Vec3 a = FollowedBonePosition(e, m_entityBone1);
    const Vec3 b = FollowedBonePosition(e, m_entityBone2);
    const float now = EntityContainer::s_time;
    for (i32 i : {m_prevOffs, c}) {
        m_edgeA[i] = a;
        m_edgeB[i] = b;
        m_times[i] = now;
    }
    // The range leaves out c, so the mark where this slash begins survives, while older marks in
    // the slots ahead are pushed on.
    TrimMarks(c, TailWrap(m_currOffs + 1));
    m_active = true;
    // A time limit, so that Update ends the slash even if Stop is never called.
    m_activeStopTime = now + SLASH_TAIL_MAX_SLASH;
}

void SlashTail::Stop()
{
    if (!m_active)
        return;
    // The live slot becomes the last sample of this slash and the next slot the start of a later
    // one: from live slot 20, the mark goes to 21.
    m_prevOffs = TailWrap(m_currOffs);
    m_currOffs = TailWrap(m_currOffs + 1);
    m_active = false;
    // Must run before the append, because the new mark lies inside this range and would be moved
    // along with the old ones.
    TrimMarks(m_prevOffs, TailWrap(m_currOffs + 1));
    AppendMark(EntityContainer::s_time, m_currOffs);
}

void SlashTail::Update()
{
    const float dt = EntityContainer::s_frameTime;
    // A frame without elapsed time adds no samples.
    if (dt == 0.0f || !m_active)
        return;
    const float now = EntityContainer::s_time;
    if (now > m_activeStopTime) {
        Stop();
        if (!m_active)
            return;
    }
    BaseEntity* e = m_entity.GetEntity();
    if (!e) {
        // The blade is gone: the slash ends where it was last seen.
        Stop();
        return;
    }
    const Vec3 pa = FollowedBonePosition(e, m_entityBone1);
    const Vec3 pb = FollowedBonePosition(e, m_entityBone2);
    // A non-finite bone position would enter the ring and spread through the spline, so the frame
    // is skipped and the old samples stay.
    if (!TailFinite(pa) || !TailFinite(pb))
        return;
    m_currOffs = TailWrap(m_currOffs);
    m_prevOffs = TailWrap(m_prevOffs);
    m_prevStabOffs = TailWrap(m_prevStabOffs);
    const i32 m = m_prevOffs;
    const float d2 = pb.DistanceSquared(m_edgeB[m]);
    // Only the second edge decides. Below this distance the live slot is just overwritten, so a
    // slow blade does not use up the ring.
    if (d2 > SLASH_TAIL_SAMPLE_SQ) {
        // The number grows with the square of the distance: twice as far gives about four times
        // the samples, up to the limit. A ratio of 3.6 gives 3.
        const u32 count = u32(std::clamp(std::floor(d2 / SLASH_TAIL_SAMPLE_SQ), 1.0f, float(SLASH_TAIL_MAX_INSERTS)));
        const i32 s = m_prevStabOffs;
        m_prevStabOffs = m;
        const i32 c0 = m_currOffs;
        const Vec3 blade = SafeNormalize(m_edgeA[s] - m_edgeB[s]);
        // How far each edge moves along the blade's own line, from -1 to 1, measured from the
        // second edge toward the first. Near 0 the blade swings sideways.
        const float ka = blade.Dot(SafeNormalize(pa - m_edgeA[s]));
        const float kb = blade.Dot(SafeNormalize(pb - m_edgeB[s]));
        // Control points: the sample before the last, the last, the live bones and a
        // point just past them along the move.
        const Vec3 a0 = m_edgeA[s], a1 = m_edgeA[m], a3 = pa + (pa - m_edgeA[m]) * 0.005f;
        const Vec3 b0 = m_edgeB[s], b1 = m_edgeB[m], b3 = pb + (pb - m_edgeB[m]) * 0.005f;
        for (u32 i = 1; i <= count; ++i) {
            const float f = float(i) / float(count);
            // Moving along the blade shifts the inserted points: ka = 1 shrinks the step to a
            // quarter, ka = 0 leaves it even. The second edge changes by at most 17 percent.
            const float ua = f - ka * f * 0.75f;
            const float ub = f - kb * f * 0.17f;
            m_edgeA[m_currOffs] = TailCatmullRom(a0, a1, pa, a3, ua);
            m_edgeB[m_currOffs] = TailCatmullRom(b0, b1, pb, b3, ub);
            // The times are spread over the frame so that the tail fades evenly: 4 inserts in a
            // frame of 0.02 seconds lie 0.015, 0.01, 0.005 and 0 seconds back.
            m_times[m_currOffs] = now - (1.0f - f) * dt;
            // Both indices move together, so m_prevOffs stays one slot behind the live one.
            m_currOffs = TailWrap(m_currOffs + 1);
            m_prevOffs = TailWrap(m_prevOffs + 1);
        }
        // Slot c0 needs no trimming, since the previous trim already reached one slot past the
        // live index.
        TrimMarks(c0, TailWrap(m_currOffs + 1));
    }
    // The live slot takes the exact bone positions, whatever the spline gave, so the ribbon ends
    // at the blade.
    m_edgeA[m_currOffs] = pa;
    m_edgeB[m_currOffs] = pb;
    m_times[m_currOffs] = now;
}

u32 SlashTail::BuildStrip(SlashTailVertex* out, u32 capacity) const
{
    u32 n = 0;
    // Returns false as soon as the buffer is full, also after a vertex that just fitted, and the
    // strip then ends there.
    const auto put = [&](const Vec3& p, float u, float v) {
        if (n < capacity)
            out[n++] = SlashTailVertex{p, u, v};
        return n < capacity;
    };
    const float now = EntityContainer::s_time;
    // A length near zero or not finite would spoil the division; the large factor makes even young
    // samples count as old.
    const float inv = m_lengthTime > 1e-4f && std::isfinite(m_lengthTime) ? 1.0f / m_lengthTime : 1e4f;
    i32 start = TailWrap(m_currOffs);
    for (u32 k = m_markCount; k-- > 0;) {
        const i32 end = TailWrap(m_marks[k].index);
        // The doubled vertices here and after the loop make triangles without area, which separate
        // the slashes inside one strip. Three samples give 2 + 6 + 2 = 10 vertices.
        if (!put(m_edgeA[start], 0.0f, 0.0f) || !put(m_edgeA[start], 0.0f, 0.0f))
            return n;
        i32 i = start;
        for (u32 steps = 0; steps < SLASH_TAIL_RING; ++steps) {
            // The age as a share of the tail's length: with 0.4 seconds, a sample 0.1 seconds old
            // gets 0.25.
            const float u = (now - m_times[i]) * inv;
            if (!put(m_edgeA[i], u, 0.0f) || !put(m_edgeB[i], u, 1.0f))
                return n;
            if (i == end)
                break;
            i = TailWrap(i - 1);
        }
        if (!put(m_edgeB[end], 0.0f, 0.0f) || !put(m_edgeB[end], 0.0f, 0.0f))
            return n;
        // The marked slot belongs to the newer slash, so the next older one starts one slot before
        // it.
        start = TailWrap(end - 1);
    }
    return n;
}

void SlashTail::UpdateVisibility()
{
    m_drawnVertices = 0;
    if (HasFlags(ENTITY_HIDDEN) || m_markCount == 0)
        return;
    const u32 count = BuildStrip(m_strip, SLASH_TAIL_VERTICES);
    m_drawnVertices = count;
    if (count < 3 || !m_geometry || !m_materialInst)
        return;
    rend::VertexWriter* w = m_geometry->Lock(i32(count), 0, 0, 0, 0);
    if (!w)
        return;
    // Without a vertex base nothing is written, but the lock taken above still has to be released
    // below.
    if (w->GetVertexBase()) {
        for (u32 i = 0; i < count; ++i) {
            const SlashTailVertex& v = m_strip[i];
            w->WriteElement(rend::SLOT_POSITION, v.position.x, v.position.y, v.position.z, 1.0f);
            w->WriteElement(rend::SLOT_COLOR, 0.0f, 0.0f, 0.0f, 0.0f);
            w->WriteElement(rend::SLOT_TEXCOORD0, v.u, v.v);
        }
    }
    m_geometry->Unlock();
    rend::MeshRenderer::QueueMesh(m_materialInst, m_geometry, 0, u16(count), 0.0f);
}

bool SlashTail::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    // The sample times are not saved. LoadBinary must read both edges and then the marks in this
    // same order.
    for (const Vec3* edge : {m_edgeA, m_edgeB})
        for (u32 i = 0; i < SLASH_TAIL_RING; ++i)
            if (!TailWriteVec(edge[i], out))
                return false;
    if (!SaveGame::WriteU32(m_markCount, out))
        return false;
    for (u32 i = 0; i < m_markCount; ++i)
        if (!SaveGame::WriteFloat(m_marks[i].time, out) || !SaveGame::WriteU32(u32(m_marks[i].index), out))
            return false;
    return true;
}

bool SlashTail::LoadBinary(FileHandle& in)
{
    m_markCount = 0;
    if (!BaseEntity::LoadBinary(in))
        return false;
    const char* name = GetName() ? GetName() : "";
    for (i32* offs : {&m_currOffs, &m_prevOffs, &m_prevStabOffs}) {
        // The indices are used to address the arrays, so a value outside the ring resets all three
        // and ends the slash before the load fails.
        if (*offs < 0 || *offs >= i32(SLASH_TAIL_RING)) {
            ZEL_LOG_ERROR("SlashTail::LoadBinary: ring index %d of '%s' is not below %u", *offs, name,
                          SLASH_TAIL_RING);
            m_currOffs = m_prevOffs = m_prevStabOffs = 0;
            m_active = false;
            return false;
        }
    }
    for (Vec3* edge : {m_edgeA, m_edgeB})
        for (u32 i = 0; i < SLASH_TAIL_RING; ++i)
            if (!TailReadVec(in, edge[i]))
                return false;
    // With time 0, the age of a restored sample is the whole current game time.
    std::fill(std::begin(m_times), std::end(m_times), 0.0f);
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count))
        return false;
    if (count > SLASH_TAIL_MAX_MARKS) {
        ZEL_LOG_ERROR("SlashTail::LoadBinary: %u slash marks of '%s', at most %u", count, name, SLASH_TAIL_MAX_MARKS);
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        u32 index = 0;
        if (!SaveGame::ReadFloat(in, m_marks[i].time) || !SaveGame::ReadU32(in, index))
            return false;
        if (index >= SLASH_TAIL_RING) {
            ZEL_LOG_ERROR("SlashTail::LoadBinary: slash mark %u of '%s' at ring index %u, not below %u", i, name, index,
                          SLASH_TAIL_RING);
            return false;
        }
        m_marks[i].index = i32(index);
    }
    // Set last, so that a load failing midway leaves no marks and nothing is drawn.
    m_markCount = count;
    return true;
}

} // namespace zel::ai
