// The decals system: types from "GameData/decals.lua", the request queues, the entity
// decal rings and the frame's Render (the static batches live in DecalBatches.cpp).
#include "engine/DecalsSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/DecalClip.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/Pins.h"
#include "rendersystem/VertexWriter.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel {

// At 0, RenderTimed returns at once: the queues are not drained, the frame counter stands still,
// and QueueEntityDecal drops requests once its queue is full.
CVar g_drawDecals("g_drawDecals", CVAR_INT, "1", CVAR_NOSAVE);

namespace {

DecalsSystem* s_decals = nullptr;

// A null name sorts before every name; otherwise bytes compare unsigned.
int DecalNameCompare(const char* a, const char* b)
{
    // FindTypeRect may search for a null name, which strcmp cannot take.
    if (!a || !b)
        return a ? 1 : (b ? -1 : 0);
    return std::strcmp(a, b);
}

} // namespace

void DecalProjector::SetName(const char* text)
{
    // The flag tells a missing name from an empty one, as both store an empty string. The cut to
    // DECAL_TYPE_NAME_SIZE matches the one in LoadTypes, so an overlong name still finds its type.
    hasName = text != nullptr;
    if (text)
        name.AssignN(text, u32(std::min<size_t>(std::strlen(text), DECAL_TYPE_NAME_SIZE)));
    else
        name.Assign("");
}

// Turns a request into a box of six planes {n, d}, where a point x lies inside if n.Dot(x) >= d.
// The normal and tangent are used as given, so they have to be perpendicular unit vectors for the
// extents below to hold.
void DecalProjector::FromRequest(const DecalRequest& r, DecalProjector& out)
{
    const float s = r.size;
    const Vec3& p = r.position;
    const Vec3& a = r.normal;
    const Vec3& t = r.tangent;
    const Vec3 c = a.Cross(t);
    out.SetName(r.name);
    out.position = p;
    out.size = s;
    out.axis = a;
    out.tangent = t;
    out.vScale = 1.0f;
    out.vOffset = 0.0f;
    out.alphaEnd = 1.0f;
    out.alphaStart = 1.0f;
    // The box is uneven along the normal: 4 sizes behind the position and 2 in front. With
    // a.Dot(p) = 10 and s = 2, the near plane gets d = 2 and the far one d = -14, so a.Dot(x) runs
    // from 2 to 14. The four side planes lie one size from the position.
    out.planes[DECAL_PLANE_NEAR] = {a, a.Dot(p) - 4.0f * s};
    out.planes[DECAL_PLANE_FAR] = {-a, -a.Dot(p) - 2.0f * s};
    out.planes[DECAL_PLANE_TANGENT_POS] = {t, t.Dot(p) - s};
    out.planes[DECAL_PLANE_TANGENT_NEG] = {-t, -t.Dot(p) - s};
    out.planes[DECAL_PLANE_BITANGENT_NEG] = {-c, -c.Dot(p) - s};
    out.planes[DECAL_PLANE_BITANGENT_POS] = {c, c.Dot(p) - s};
    out.diffuseTexture = r.diffuseTexture;
    out.normalTexture = r.normalTexture;
    out.diffuse2Texture = r.diffuse2Texture;
    out.lightmapTexture = r.lightmapTexture;
    out.surfaceType = r.surfaceType;
    out.mesh = r.mesh;
}

DecalsSystem* DecalsSystem::Create()
{
    MemoryTagScope tag("Scene/Decals");
    DecalsSystem* d = new (std::nothrow) DecalsSystem();
    s_decals = d;
    return d;
}

DecalsSystem* DecalsSystem::Get()
{
    return s_decals;
}

// The pointer is cleared first, so Get returns null during the teardown. The destructor calls
// Shutdown a second time, which then finds null pointers and empty lists.
void DecalsSystem::Destroy()
{
    DecalsSystem* d = s_decals;
    s_decals = nullptr;
    if (d) {
        d->Shutdown();
        delete d;
    }
}

DecalsSystem::DecalsSystem()
{
    // Shutdown resets these elements in place and keeps the size set here.
    m_links.resize(DECAL_MAX_LINKS);
}

DecalsSystem::~DecalsSystem()
{
    Shutdown();
    if (s_decals == this)
        s_decals = nullptr;
}

// Only the script decides the result. Without the "DynDecals" pattern Init can still succeed, but
// EnsureEntityInstances then creates nothing and DrawEntities has no material to queue with.
bool DecalsSystem::Init()
{
    MemoryTagScope tag("Scene/Decals");
    m_scratch.assign(size_t(DECAL_SCRATCH_VERTICES) * DECAL_ENTITY_VERTEX_SIZE, 0);
    if (rend::MaterialManager* materials = rend::MaterialManager::Get()) {
        if (rend::MaterialPattern* pattern = materials->FindPattern("DynDecals")) {
            m_entityMaterial = pattern->CreateMaterial();
            if (m_entityMaterial)
                m_entityMaterial->AddRef();
        }
    }
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState() || !scripts->RunDataFile(DECALS_SCRIPT)) {
        ZEL_LOG_ERROR("Failed loading decals: %s", scripts ? scripts->GetLastError() : "no script server");
        return false;
    }
    return LoadTypes();
}

// Drops the former types before reading the table, so a failed load leaves none and FindTypeRect
// answers with its default rectangle.
bool DecalsSystem::LoadTypes()
{
    MemoryTagScope tag("Scene/Decals");
    m_types.clear();
    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict globals, table;
    if (scripts && scripts->GetState())
        scripts->GetGlobals(globals);
    if (!globals.IsValid() || globals.GetType(DECALS_TABLE) != ScriptValueType::Table ||
        !globals.GetDict(DECALS_TABLE, table)) {
        ZEL_LOG_ERROR("Decals system: could not find global script table 'Decals'");
        return false;
    }
    ScriptDictIter it(table);
    if (it.First()) {
        do {
            ScriptDict row;
            // In a do-while loop, continue jumps to the it.Next() condition, so a skipped row
            // still moves the iterator on.
            if (!it.GetValueDict(row))
                continue;
            const char* key = nullptr;
            float number = 0.0f;
            const char* text = nullptr;
            // Types are looked up by text, so a numeric key is turned into it: 3 becomes "3" and
            // 2.5 becomes "2.5".
            if (it.GetKeyString(key))
                text = key;
            else if (it.GetKeyFloat(number))
                text = Format("%g", double(number));
            if (!text)
                continue;
            DecalType type;
            type.name.AssignN(text, u32(std::min<size_t>(std::strlen(text), DECAL_TYPE_NAME_SIZE)));
            row.GetFloat("u0", type.u0);
            row.GetFloat("v0", type.v0);
            row.GetFloat("u1", type.u1);
            row.GetFloat("v1", type.v1);
            m_types.push_back(type);
        } while (it.Next());
        it.Finish();
    }
    // FindTypeRect's binary search needs this order. Names can repeat, as with the keys 3 and "3"
    // or long names cut to the same text; the stable sort keeps them in table order, and the
    // search then takes the first.
    std::stable_sort(m_types.begin(), m_types.end(), [](const DecalType& a, const DecalType& b) {
        return std::strcmp(a.name.CStr(), b.name.CStr()) < 0;
    });
    return true;
}

// Releases the references before clearing the containers, since they hold plain pointers. Whatever
// is released is also nulled or dropped, which lets this run more than once.
void DecalsSystem::Shutdown()
{
    if (m_entityMaterial)
        m_entityMaterial->Release();
    m_entityMaterial = nullptr;
    for (EntityDecalList& l : m_entityLists) {
        if (l.geometry)
            l.geometry->Release();
        if (l.material)
            l.material->Release();
        if (l.fadeMaterial)
            l.fadeMaterial->Release();
        l = EntityDecalList();
    }
    for (DecalBatch& b : m_batches) {
        for (DecalBatchSegment& s : b.segments) {
            if (s.geometry)
                s.geometry->Release();
            if (s.instance)
                s.instance->Release();
            s.geometry = nullptr;
            s.instance = nullptr;
        }
        if (b.material)
            b.material->Release();
        b.material = nullptr;
    }
    m_entityLists.clear();
    m_freeEntityLists.clear();
    m_zoneLists.clear();
    m_freeZoneLists.clear();
    m_batches.clear();
    m_freeLinks.clear();
    for (ZoneBatchLink& l : m_links)
        l = ZoneBatchLink();
    m_linksUsed = 0;
    m_nodes = DecalLinkPool();
    m_scratch.clear();
    // clear alone would keep the memory. Clip allocates the buffer again if it finds it empty.
    m_scratch.shrink_to_fit();
    m_types.clear();
    m_zoneQueueCount = m_entityQueueCount = 0;
}

// --- Types ------------------------------------------------------------------------

void DecalsSystem::FindTypeRect(const char* name, float& u0, float& v0, float& u1, float& v1) const
{
    // For a null name the predicate is false for each type, so the search ends at the first one;
    // the test of name below then keeps the null out of strcmp.
    auto it = std::lower_bound(m_types.begin(), m_types.end(), name, [](const DecalType& t, const char* n) {
        return DecalNameCompare(t.name.CStr(), n) < 0;
    });
    if (name && it != m_types.end() && std::strcmp(it->name.CStr(), name) == 0) {
        u0 = it->u0;
        v0 = it->v0;
        u1 = it->u1;
        v1 = it->v1;
        return;
    }
    // An unknown or null name gets the whole 0 to 1 range in both directions.
    u0 = v0 = 0.0f;
    u1 = v1 = 1.0f;
}

// --- Entity lists ----------------------------------------------------------------

i32 DecalsSystem::AllocEntityList()
{
    MemoryTagScope tag("Scene/Decals");
    // A reused slot keeps its geometry and both material instances together with the references
    // held on them, so no AddRef is due. Its ring state and parameters go back to their defaults.
    if (!m_freeEntityLists.empty()) {
        const i32 i = m_freeEntityLists.back();
        m_freeEntityLists.pop_back();
        EntityDecalList& l = m_entityLists[size_t(i)];
        EntityDecalList cleared;
        cleared.geometry = l.geometry;
        cleared.material = l.material;
        cleared.fadeMaterial = l.fadeMaterial;
        l = cleared;
        return i;
    }
    m_entityLists.emplace_back();
    return i32(m_entityLists.size() - 1);
}

// Returns a slot for reuse but keeps its geometry and instances, which AllocEntityList hands to
// the next owner. A negative index is ignored quietly; one out of range or already free is logged,
// as a slot listed free twice would be given to two owners.
void DecalsSystem::FreeEntityList(i32 index)
{
    if (index < 0)
        return;
    if (size_t(index) >= m_entityLists.size() ||
        std::find(m_freeEntityLists.begin(), m_freeEntityLists.end(), index) != m_freeEntityLists.end()) {
        ZEL_LOG_WARNING("DecalsSystem::FreeEntityList: list %d is not in use", index);
        return;
    }
    m_entityLists[size_t(index)].drawnFrame = -1;
    m_entityLists[size_t(index)].paramsSet = false;
    m_freeEntityLists.push_back(index);
    // Closes the gaps in the queue, keeping its order, so that decals waiting for this list cannot
    // land on the slot's next owner. Freeing list 4 turns entries for 4, 7, 4, 9 into 7, 9.
    u32 kept = 0;
    for (u32 q = 0; q < m_entityQueueCount; ++q)
        if (m_entityQueue[q].list != index) {
            if (kept != q)
                m_entityQueue[kept] = m_entityQueue[q];
            ++kept;
        }
    m_entityQueueCount = kept;
}

// Null for an index out of range; the callers here turn that into doing nothing.
EntityDecalList* DecalsSystem::GetEntityList(i32 i)
{
    return i >= 0 && size_t(i) < m_entityLists.size() ? &m_entityLists[size_t(i)] : nullptr;
}

ZoneDecalList* DecalsSystem::GetZoneList(i32 i)
{
    return i >= 0 && size_t(i) < m_zoneLists.size() ? &m_zoneLists[size_t(i)] : nullptr;
}

// The request becomes a projector now, but its mesh is not clipped until ProcessEntityQueue runs,
// so the mesh has to stay valid until then. When the queue is full the new request is dropped and
// the older ones stay.
void DecalsSystem::QueueEntityDecal(i32 list, const DecalRequest& request)
{
    if (m_entityQueueCount >= DECAL_QUEUE_SIZE || !GetEntityList(list))
        return;
    QueueEntry& e = m_entityQueue[m_entityQueueCount++];
    e.list = list;
    DecalProjector::FromRequest(request, e.projector);
}

// The mark holds for one rendered frame: DrawEntities compares it with the counter, which
// RenderTimed advances at its end. An entity therefore has to be marked again before each Render.
void DecalsSystem::MarkEntityDrawn(i32 list)
{
    if (EntityDecalList* l = GetEntityList(list))
        l->drawnFrame = m_frameCounter;
}

void DecalsSystem::SetEntityParams(i32 index, const DecalEntityParams& params)
{
    EntityDecalList* l = GetEntityList(index);
    if (!l)
        return;
    l->bones = params.bones;
    l->boneRows = params.boneRows;
    l->world = params.world;
    l->lightsPos = params.lightsPos;
    l->lightsColors = params.lightsColors;
    l->influenceBones = params.influenceBones;
    l->paramsSet = true;
    // The instances must exist before the parameters can be applied; a first call for a new list
    // creates them here.
    EnsureEntityInstances(*l);
    ApplyEntityParams(*l);
}

void DecalsSystem::EnsureEntityInstances(EntityDecalList& l)
{
    if (!m_entityMaterial)
        return;
    // Two instances are needed because DrawEntities sets the transparency of the fading segment,
    // which must not touch the live ones drawn in the same frame. Slots already filled are kept,
    // so repeated calls create nothing new.
    for (rend::MaterialInst** slot : {&l.material, &l.fadeMaterial}) {
        if (*slot)
            continue;
        *slot = rend::MaterialInst::Create(m_entityMaterial);
        if (*slot)
            (*slot)->AddRef();
    }
}

void DecalsSystem::ApplyEntityParams(EntityDecalList& l)
{
    // Both instances get the same values, so a segment does not shift or change its lighting when
    // it starts to fade.
    for (rend::MaterialInst* inst : {l.material, l.fadeMaterial}) {
        if (!inst)
            continue;
        // A null array is skipped, which leaves the instance's earlier value in place; the
        // influence bones are set in any case.
        if (l.bones && l.boneRows)
            inst->SetFloat4Array(rend::COMMON_BONES_TRANSFORM, l.bones, l.boneRows);
        if (l.world)
            inst->SetFloat4Array(rend::COMMON_WORLD_POSITION, l.world, 1);
        // The count is fixed, so a non-null lightsPos must point to 5 rows, and lightsColors below
        // to 11.
        if (l.lightsPos)
            inst->SetFloat4Array(rend::COMMON_LIGHTS_POS, l.lightsPos, 5);
        if (l.lightsColors)
            inst->SetFloat4Array(rend::COMMON_LIGHTS_COLORS, l.lightsColors, 11);
        inst->SetPin(rend::PIN_INFLUENCE_BONES, l.influenceBones);
    }
}

// Clips each queued decal and appends it to its list's vertex ring of three segments. When a
// segment is full the next one is taken and the oldest starts to fade, so it has time to vanish
// before its room is written again.
void DecalsSystem::ProcessEntityQueue()
{
    m_maxEntityQueue = std::max(m_maxEntityQueue, m_entityQueueCount);
    for (u32 q = 0; q < m_entityQueueCount; ++q) {
        const QueueEntry& e = m_entityQueue[q];
        // The vertices land in m_scratch, which the next Clip overwrites, so they are copied into
        // the geometry within this pass.
        u32 n = Clip(e.projector, DECAL_FORMAT_XNT1IW);
        if (n == 0)
            continue;
        EntityDecalList* l = GetEntityList(e.list);
        if (!l)
            continue;
        if (!l->geometry) {
            MemoryTagScope tag("Scene/Decals");
            l->geometry = rend::Geometry::Create(DECAL_ENTITY_VERTICES, 0, rend::PRIM_TRIANGLES, DECAL_FORMAT_XNT1IW);
            if (l->geometry)
                l->geometry->AddRef();
        }
        // A decal never exceeds one segment, so after a single step to the next segment it is sure
        // to fit.
        n = std::min(n, DECAL_ENTITY_SEGMENT);
        // An exact fit stays in the segment. With segments of 100, writePos 90 and n 20, segment 0
        // closes at 90 and segment 1 begins there, not at 100, which leaves no gap between the
        // two. Only the wrap to segment 0 resets writePos.
        if (l->writePos + n > (u32(l->currentSegment) + 1) * DECAL_ENTITY_SEGMENT) {
            l->segmentEnd[l->currentSegment] = u16(l->writePos);
            l->currentSegment = u8((l->currentSegment + 1) % 3);
            if (l->currentSegment == 0)
                l->writePos = 0;
            // With three segments, the one after the current is the oldest. The segment faded last
            // time is the one now being refilled and turns LIVE below, so at most one fades at a
            // time and a single fade value per list is enough.
            const u32 victim = (l->currentSegment + 1u) % 3u;
            if (l->state[victim] != DECAL_SEGMENT_EMPTY) {
                l->state[victim] = DECAL_SEGMENT_FADING;
                l->fade = 1.0f;
            }
        }
        if (l->geometry) {
            rend::VertexWriter* w = l->geometry->Lock(i32(n), l->writePos, 0, 0, 0);
            if (w && w->GetVertexBase())
                w->AppendVertices(m_scratch.data(), n);
            if (w)
                l->geometry->Unlock();
        }
        l->writePos += n;
        l->state[l->currentSegment] = DECAL_SEGMENT_LIVE;
    }
    m_entityQueueCount = 0;
}

void DecalsSystem::DrawEntities(float frameTime)
{
    const auto queue = Scene::GetQueueFunction();
    for (EntityDecalList& l : m_entityLists) {
        // Lists not marked for this frame are skipped whole, so their fade pauses as well.
        if (l.drawnFrame != m_frameCounter)
            continue;
        u32 start = 0;
        for (u32 s = 0; s < 3; ++s) {
            // The current segment is still open and ends at writePos; the others end where they
            // were closed.
            const u32 end = s == l.currentSegment ? l.writePos : l.segmentEnd[s];
            if (l.state[s] == DECAL_SEGMENT_LIVE) {
                // Neighbouring live segments share one draw call. With segment 0 closed at 90 and
                // writePos at 150 in segment 1, the single range is 0 to 150. The current segment
                // is not merged with the next, since old vertices may lie between its writePos and
                // its former end.
                if (s < 2 && l.state[s + 1] == DECAL_SEGMENT_LIVE && s != l.currentSegment)
                    continue; // merged with the next live segment: the start stays
                if (end > start && l.geometry && l.material) {
                    queue(l.material, l.geometry, u16(start), u16(end - start), 0.0f);
                    ++m_drawCalls;
                }
            } else if (l.state[s] == DECAL_SEGMENT_FADING) {
                // With a fade time of 2 and a frame time of 0.5, each drawn frame takes 0.25 off.
                // A fade time of 0 or less takes off the whole fade at once and avoids the
                // division.
                l.fade -= m_fadeTime > 0.0f ? frameTime / m_fadeTime : 1.0f;
                float shown = l.fade;
                // The value shown is held at 0, and the segment is still queued this last time;
                // from the next frame on it is EMPTY and skipped.
                if (l.fade < 0.0f) {
                    shown = 0.0f;
                    l.state[s] = DECAL_SEGMENT_EMPTY;
                }
                if (l.fadeMaterial)
                    l.fadeMaterial->SetFloat(rend::COMMON_TRANSPARENCY, shown);
                if (end > start && l.geometry && l.fadeMaterial) {
                    queue(l.fadeMaterial, l.geometry, u16(start), u16(end - start), 0.0f);
                    ++m_drawCalls;
                }
            }
            start = l.segmentEnd[s]; // the next segment starts where this one was closed
        }
    }
}

// --- The frame ------------------------------------------------------------------

void DecalsSystem::Render()
{
    RenderTimed(Timer::GetGameFrameTime());
}

void DecalsSystem::RenderTimed(float frameTime)
{
    if (g_drawDecals.GetInt() == 0)
        return;
    // The queues go first so that decals added since the last frame show in this one.
    ProcessEntityQueue();
    ProcessZoneQueue();
    m_rangesDrawn = 0;
    m_drawCalls = 0;
    DrawStatic(frameTime);
    DrawEntities(frameTime);
    // Must come last: the marks set by MarkEntityDrawn carry the old value, and DrawEntities has
    // just compared against it.
    ++m_frameCounter;
}

// Fills m_scratch with the clipped vertices and returns their number, 0 when there is nothing to
// draw. The buffer is shared, so a caller has to use the result before the next call.
u32 DecalsSystem::Clip(const DecalProjector& projector, u32 outputFormat)
{
    if (m_scratch.empty())
        m_scratch.assign(size_t(DECAL_SCRATCH_VERTICES) * DECAL_ENTITY_VERTEX_SIZE, 0);
    if (!projector.mesh || !DecalClip::SourceStride(projector.mesh->format))
        return 0;
    // Written as !(size > 0), the test would also turn away NaN; isfinite adds infinity.
    if (!std::isfinite(projector.size) || !(projector.size > 0.0f))
        return 0;
    u16 selected[3 * DECAL_MAX_SELECTED_TRIANGLES];
    const u32 triangles = DecalClip::SelectTriangles(projector, selected);
    if (triangles == 0)
        return 0;
    float u0, v0, u1, v1;
    FindTypeRect(projector.GetName(), u0, v0, u1, v1);
    const u32 variant = DecalClip::SelectVariant(projector);
    // The clipper takes the rectangle as origin and extent, not as two corners: u0 = 0.25 and u1 =
    // 0.75 pass 0.25 and 0.5.
    return DecalClip::ClipTriangles(projector, selected, triangles, outputFormat, variant, u0, v0, u1 - u0, v1 - v0,
                                    m_scratch.data(), DECAL_SCRATCH_VERTICES);
}

// --- Statistics -----------------------------------------------------------------

u32 DecalsSystem::GetListCount() const
{
    // Freed slots stay in their vectors, so they are subtracted: 5 zone lists with 1 free and 3
    // entity lists with 1 free give 6.
    return u32(m_zoneLists.size() + m_entityLists.size() - m_freeZoneLists.size() - m_freeEntityLists.size());
}

// The draw counts are those of the last frame rendered, as RenderTimed resets them just before
// drawing. The entity queue maximum is a peak that ProcessEntityQueue only raises.
void DecalsSystem::GetStats(DecalStats& out) const
{
    out.storedRanges = GetStoredRangeCount();
    out.rangesDrawn = m_rangesDrawn;
    out.lists = GetListCount();
    out.drawCalls = m_drawCalls;
    out.segmentGeometries = GetSegmentGeometryCount();
    out.batches = u32(m_batches.size());
    out.maxZoneQueue = m_maxZoneQueue;
    out.maxEntityQueue = m_maxEntityQueue;
    out.meanStaticVertices = m_meanVertices;
    out.clippedStatic = m_clippedStatic;
}

} // namespace zel
