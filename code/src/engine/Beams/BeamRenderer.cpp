// The beam renderer: reservation of beam records, their scene items, the one-frame beams
// and the frame's batches (three constant rows a beam, 70 beams a draw).
#include "engine/BeamRenderer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/Pins.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel {

namespace {

// At 0, AddTemporaryBeam refuses new beams and Render queues nothing, though Render still frees
// the one-frame beams and advances the frame number.
CVar g_drawBeams("g_drawBeams", CVAR_INT, "1", CVAR_NONE);

// Indexed by beam type, so the order must follow the type values. The two flat types share a
// pattern and differ by the pin that BatchInstance sets.
constexpr const char* BEAM_PATTERNS[BEAM_TYPE_COUNT] = {"LaserBeam", "FlatBeam", "FlatBeam"};
constexpr u32 BEAM_TUBE_SEGMENTS = 6;
constexpr u32 BEAM_TUBE_STEPS = 7; // the last repeats the first
// Sixty degrees in radians; six such steps make the full turn.
constexpr float BEAM_TUBE_ANGLE = 1.0472f;
constexpr float BEAM_TUBE_RADIUS = 0.5f;
constexpr float BEAM_DEFAULT_WIDTH = 3.5f;
constexpr u32 BEAM_DEFAULT_COLOUR = 0xFF252519u; // alpha 255, red 37, green 37, blue 25
constexpr float BEAM_COLOUR_SCALE = 1.0f / 255.0f;

// The name is looked up on the first call and the result kept for later frames.
u32 BeamInstanceDataCommon()
{
    static const u32 common = rend::ShaderConstant::FindCommonName("InstanceData");
    return common;
}

} // namespace

// Set by Create after Init has run, and cleared by Shutdown before the object is deleted.
BeamRenderer* BeamRenderer::s_renderer = nullptr;

BeamRenderer* BeamRenderer::Get()
{
    return s_renderer;
}

// A second call returns the existing renderer. Null means that the allocation failed; missing
// materials or a missing tube do not stop creation.
BeamRenderer* BeamRenderer::Create()
{
    if (s_renderer)
        return s_renderer;
    MemoryTagScope tag("Beams");
    BeamRenderer* r = new (std::nothrow) BeamRenderer();
    if (!r)
        return nullptr;
    r->Init();
    s_renderer = r;
    return r;
}

// Succeeds even when materials or the device are missing. What could not be made stays null, and
// Render skips the batches that need it.
bool BeamRenderer::Init()
{
    rend::MaterialManager* materials = rend::MaterialManager::Get();
    if (materials && materials->IsLoaded()) {
        for (u32 t = 0; t < BEAM_TYPE_COUNT; ++t) {
            rend::MaterialPattern* pattern = materials->FindPattern(BEAM_PATTERNS[t]);
            m_materials[t] = pattern ? pattern->CreateMaterial() : nullptr;
            // The reference is held until the destructor.
            if (m_materials[t])
                m_materials[t]->AddRef();
        }
    }
    if (rend::GetGfxDevice())
        BuildTube();
    return true;
}

// Builds BEAM_BATCH copies of one tube in a single mesh, so a draw of n lasers uses the first n *
// BEAM_TUBE_INDICES indices. Each copy is a circle in x and z with y running from 0 to 1 along the
// beam.
bool BeamRenderer::BuildTube()
{
    constexpr u32 vertices = BEAM_BATCH * BEAM_TUBE_VERTICES;
    constexpr u32 indices = BEAM_BATCH * BEAM_TUBE_INDICES;
    m_tube = rend::Geometry::Create(vertices, indices, rend::PRIM_TRIANGLES, rend::VertexFormat::FromName("XNI"));
    if (!m_tube) {
        ZEL_LOG_ERROR("BeamRenderer::Create: the tube geometry cannot be made; lasers are not drawn");
        return false;
    }
    m_tube->AddRef();
    rend::VertexWriter* w = m_tube->Lock(vertices, 0, 0, indices, 0);
    if (!w)
        return false;
    for (u32 tube = 0; tube < BEAM_BATCH; ++tube) {
        const u32 tubeBase = tube * BEAM_TUBE_VERTICES;
        for (u32 j = 0; j < BEAM_TUBE_SEGMENTS; ++j) {
            // First vertex of this segment. Segments share no vertices: each has 2 rings of 7
            // steps, 14 in all, so BEAM_TUBE_VERTICES must be 6 * 14 = 84. A batch of 70 tubes
            // then has 5880 vertices, which the u16 indices can hold.
            const u32 b = tubeBase + j * BEAM_TUBE_STEPS * 2;
            for (u32 k = 0; k < BEAM_TUBE_STEPS; ++k) {
                // The remainder turns step 6 into angle 0, so the closing column matches the first
                // exactly instead of missing it by a rounding error.
                const float a = float(k % (BEAM_TUBE_STEPS - 1)) * BEAM_TUBE_ANGLE;
                const float s = std::sin(a);
                const float c = std::cos(a);
                for (u32 ring = 0; ring < 2; ++ring) {
                    const float v = float(j + ring) / float(BEAM_TUBE_SEGMENTS);
                    w->WriteElement(rend::SLOT_POSITION, BEAM_TUBE_RADIUS * s, v, BEAM_TUBE_RADIUS * c, 1.0f);
                    w->WriteElement(rend::SLOT_NORMAL, s, 0.0f, c, 1.0f);
                    // Gives each copy the first constant row of its beam: with three rows a beam,
                    // tube 2 reads from row 6.
                    w->WriteElement(rend::SLOT_BLENDINDICES, float(BEAM_ROWS * tube), 0.0f, 0.0f, 0.0f);
                }
            }
            // Even vertices lie on the near ring and odd ones on the far ring, so c moves by 2 for
            // each column. At c = 0 the quad 0, 1, 2, 3 becomes the triangles 1, 2, 0 and 1, 3, 2;
            // c ends at 10, which gives six quads.
            for (u32 c = 0; c + 2 < BEAM_TUBE_STEPS * 2; c += 2) {
                const u16 tri[6] = {u16(b + 1 + c), u16(b + 2 + c), u16(b + c),
                                    u16(b + 1 + c), u16(b + 3 + c), u16(b + 2 + c)};
                w->AppendIndices(tri, 6);
            }
        }
    }
    m_tube->Unlock();
    return true;
}

// Releases the instances before the materials they were made from. Scene items are not touched
// here; Shutdown removes them first.
BeamRenderer::~BeamRenderer()
{
    for (auto& list : m_instances)
        for (rend::MaterialInst*& inst : list) {
            if (inst)
                inst->Release();
            inst = nullptr;
        }
    for (rend::Material*& m : m_materials) {
        if (m)
            m->Release();
        m = nullptr;
    }
    if (m_tube)
        m_tube->Release();
    m_tube = nullptr;
}

void BeamRenderer::Shutdown()
{
    BeamRenderer* r = s_renderer;
    if (!r)
        return;
    // One-frame beams first, then every other beam's item.
    while (r->m_tempCount > 0)
        r->Free(i32(r->m_temp[--r->m_tempCount]));
    // The one-frame beams are already marked free, so their items are not removed a second time.
    // The other records need no Free, because the whole object goes away below.
    if (Scene* scene = Scene::Get())
        for (u32 i = 0; i < r->m_count; ++i)
            if (r->m_beams[i].sceneItem >= 0)
                scene->RemoveItem(r->m_beams[i].sceneItem);
    r->m_count = r->m_freeCount = 0;
    s_renderer = nullptr;
    delete r;
}

// Hands out a cleared record, or -1 when BEAM_MAX are in use. With sharedItem the beam takes the
// scene's own item and Render draws it without a visibility test; otherwise it gets an item to
// itself.
i32 BeamRenderer::Reserve(u32 type, bool sharedItem)
{
    if (m_count - m_freeCount >= BEAM_MAX)
        return -1;
    // The slot freed last is used first; m_count grows only when the free list is empty. With 10
    // slots made and 4 and 7 on the list, 7 is taken and m_count stays 10.
    const u32 index = m_freeCount > 0 ? m_free[--m_freeCount] : m_count++;
    Beam& beam = m_beams[index];
    beam = Beam(); // a new slot is cleared whole
    beam.type = type;
    // Differs from BEAM_FREE: the beam counts as reserved and GetBeam returns it, but Render
    // passes it over until it has an item.
    beam.sceneItem = BEAM_NO_ITEM;
    if (Scene* scene = Scene::Get()) {
        // No owner: box queries report the entities an item belongs to, and a beam is none.
        const i32 item = sharedItem ? scene->GetOwnItem() : scene->AddItem(nullptr, nullptr, false);
        if (item >= 0)
            beam.sceneItem = item;
    }
    return i32(index);
}

// The index must be in use, which the callers see to. Freeing a slot twice would list it twice and
// give one record to two beams.
void BeamRenderer::Free(i32 index)
{
    Beam& beam = m_beams[index];
    if (beam.sceneItem >= 0)
        if (Scene* scene = Scene::Get())
            scene->RemoveItem(beam.sceneItem); // the scene ignores its own item
    // This mark is what GetBeam tests to tell a free slot from a reserved one.
    beam.sceneItem = BEAM_FREE;
    m_free[m_freeCount++] = u32(index);
}

i32 BeamRenderer::AddLaserBeam(bool sharedItem)
{
    return Reserve(BEAM_LASER, sharedItem);
}

// The second look is a type of its own, since batches are built per type and the pin is set on a
// batch's instance.
i32 BeamRenderer::AddFlatBeam(bool secondLook, bool sharedItem)
{
    return Reserve(secondLook ? BEAM_FLAT_USER0 : BEAM_FLAT, sharedItem);
}

// Null for an index out of range or a free slot. Slots are reused, so an index kept after
// RemoveBeam may later name someone else's beam.
Beam* BeamRenderer::GetBeam(i32 index)
{
    if (index < 0 || u32(index) >= m_count || m_beams[index].sceneItem == BEAM_FREE)
        return nullptr;
    return &m_beams[index];
}

void BeamRenderer::RemoveBeam(i32 index)
{
    // -1 is what a failed reservation returns, so it is accepted without a warning.
    if (index == -1)
        return;
    if (!GetBeam(index)) {
        ZEL_LOG_WARNING("BeamRenderer::RemoveBeam: beam %d is out of range or not in use", int(index));
        return;
    }
    Free(index);
}

// Stores the ends and the width, then moves the beam's box in the scene. An index that is not in
// use is ignored.
void BeamRenderer::SetBeam(i32 index, const Vec3& start, const Vec3& end, float width)
{
    Beam* beam = index == -1 ? nullptr : GetBeam(index);
    if (!beam)
        return;
    beam->start = start;
    beam->end = end;
    beam->width = width;
    Scene* scene = Scene::Get();
    // A beam on the scene's own item has no box of its own, and that shared item must not be
    // resized for a single beam.
    if (!scene || beam->sceneItem < 0 || beam->sceneItem == scene->GetOwnItem())
        return;
    // Grown by the width on each side, so that a beam along an axis still has a box with volume.
    // From (0, 0, 0) to (10, 0, 0) with width 2 the box is (-2, -2, -2) to (12, 2, 2).
    const Vec3 grow(width, width, width);
    const Aabb box(Vec3(std::min(start.x, end.x), std::min(start.y, end.y), std::min(start.z, end.z)) - grow,
                   Vec3(std::max(start.x, end.x), std::max(start.y, end.y), std::max(start.z, end.z)) + grow);
    scene->UpdateItem(beam->sceneItem, box);
}

// Adds a laser for the current frame only: the next Render draws it and frees it. False means that
// beams are switched off or that one of the two limits is reached.
bool BeamRenderer::AddTemporaryBeam(const Vec3& start, const Vec3& end, float width, u32 colour)
{
    if (g_drawBeams.GetInt() == 0 || m_tempCount >= BEAM_MAX_TEMPORARY)
        return false;
    const i32 index = Reserve(BEAM_LASER, true);
    if (index < 0)
        return false;
    Beam& beam = m_beams[index];
    beam.start = start;
    beam.end = end;
    beam.width = width;
    beam.colour = colour;
    // Render draws a record only when its frame equals m_frame, so without this stamp the beam
    // would be freed unseen.
    beam.frame = m_frame;
    m_temp[m_tempCount++] = u32(index);
    return true;
}

bool BeamRenderer::AddTemporaryBeamDefault(const Vec3& start, const Vec3& end)
{
    if (!AddTemporaryBeam(start, end, BEAM_DEFAULT_WIDTH, BEAM_DEFAULT_COLOUR))
        return false;
    // A successful add has just put its index last in m_temp. The type can still change here
    // because it is not read again before Render.
    m_beams[m_temp[m_tempCount - 1]].type = BEAM_FLAT_USER0;
    return true;
}

// Drops the item numbers without calling RemoveItem, for use when the scene no longer knows them.
// Free slots have a negative mark and keep it; reserved beams stay reserved but are not drawn.
void BeamRenderer::ForgetSceneItems()
{
    for (u32 i = 0; i < m_count; ++i)
        if (m_beams[i].sceneItem >= 0)
            m_beams[i].sceneItem = BEAM_NO_ITEM;
}

// Made on first use and kept for later frames. Each batch has an instance of its own because each
// points its parameter at its own rows; with a shared one, the last batch's rows would replace the
// others. Null when the type has no material or creation fails, which is tried again next time.
rend::MaterialInst* BeamRenderer::BatchInstance(u32 type, u32 batch)
{
    rend::MaterialInst*& inst = m_instances[type][batch];
    if (!inst && m_materials[type]) {
        inst = rend::MaterialInst::Create(m_materials[type]);
        if (inst) {
            inst->AddRef();
            if (type == BEAM_FLAT_USER0)
                inst->SetPin(rend::PIN_USER0, 1);
        }
    }
    return inst;
}

// All batches but the last are full: 150 beams make three batches of 70, 70 and 10. A batch past
// the end has size 0.
u32 BeamRenderer::GetBatchSize(u32 type, u32 batch) const
{
    type %= BEAM_TYPE_COUNT;
    if (batch >= m_batches[type])
        return 0;
    return batch + 1 < m_batches[type] ? BEAM_BATCH : m_typeCounts[type] - batch * BEAM_BATCH;
}

const float* BeamRenderer::GetBatchRows(u32 type, u32 batch) const
{
    type %= BEAM_TYPE_COUNT;
    // Four floats a row: batch 1 begins 70 * 3 * 4 = 840 floats into the type's array. The next
    // Render overwrites what the pointer refers to.
    return batch < m_batches[type] ? &m_rows[type][batch * BEAM_BATCH * BEAM_ROWS * 4] : nullptr;
}

rend::MaterialInst* BeamRenderer::GetBatchInstance(u32 type, u32 batch) const
{
    // Tests the array's limit, not this frame's batch count, so an instance left from a busier
    // frame can be returned.
    return batch < BEAM_MAX_BATCHES ? m_instances[type % BEAM_TYPE_COUNT][batch] : nullptr;
}

// Runs once a frame, after the beams have been set: it sorts visible records into rows by type,
// queues a draw for each batch, frees the one-frame beams and moves to the next frame number.
void BeamRenderer::Render()
{
    // Cleared before the switch is tested, so the batch getters report nothing when no beams are
    // drawn.
    for (u32 t = 0; t < BEAM_TYPE_COUNT; ++t)
        m_batches[t] = m_typeCounts[t] = 0;
    Scene* scene = Scene::Get();
    if (g_drawBeams.GetInt() != 0 && GetBeamsInUse() > 0 && scene) {
        // Scene::IsItemVisible, read from the scene's dense stamps.
        const u32* stamps = scene->GetItemStamps();
        const u32 capacity = scene->GetItemCapacity();
        const u32 sceneFrame = scene->GetFrame();
        const i32 ownItem = scene->GetOwnItem();
        const Vec3 eye = scene->GetCamera().GetPosition();
        for (u32 i = 0; i < m_count; ++i) {
            const Beam& beam = m_beams[i];
            // Leaves out free slots, beams without an item and beams not stamped for this frame;
            // the latter stay reserved.
            if (beam.sceneItem < 0 || beam.frame != m_frame || beam.type >= BEAM_TYPE_COUNT)
                continue;
            // The scene's own item needs no stamp. Any other must lie within the stamp array,
            // tested before it is read, and carry this scene frame's number.
            if (beam.sceneItem != ownItem && (u32(beam.sceneItem) >= capacity || stamps[beam.sceneItem] != sceneFrame))
                continue;
            // The position among this type's beams fixes both places: beam 75 falls into batch 1
            // and starts at float 75 * 12 = 900.
            const u32 n = m_typeCounts[beam.type]++;
            const u32 batch = n / BEAM_BATCH;
            float* r = &m_rows[beam.type][n * BEAM_ROWS * 4];
            r[0] = beam.start.x;
            r[1] = beam.start.y;
            r[2] = beam.start.z;
            r[3] = beam.width;
            r[4] = beam.end.x;
            r[5] = beam.end.y;
            r[6] = beam.end.z;
            r[7] = 0.0f;
            // Colours are packed as alpha, red, green, blue from the top byte down and written as
            // red, green, blue, alpha from 0 to 1. 0xFF252519 gives about 0.145, 0.145, 0.098 and
            // 1.
            r[8] = float((beam.colour >> 16) & 0xFF) * BEAM_COLOUR_SCALE;
            r[9] = float((beam.colour >> 8) & 0xFF) * BEAM_COLOUR_SCALE;
            r[10] = float(beam.colour & 0xFF) * BEAM_COLOUR_SCALE;
            r[11] = float(beam.colour >> 24) * BEAM_COLOUR_SCALE;
            // The mean of the squared distances to the midpoints: summed here, divided below.
            const Vec3 toMid = (beam.start + beam.end) * 0.5f - eye;
            const float d = toMid.Dot(toMid);
            // The first beam of a batch starts the sum afresh, because the array still holds the
            // last frame's value.
            m_distance[beam.type][batch] = n % BEAM_BATCH == 0 ? d : m_distance[beam.type][batch] + d;
        }
        ParticlesStorage* particles = ParticlesStorage::Get();
        for (u32 t = 0; t < BEAM_TYPE_COUNT; ++t) {
            const u32 total = m_typeCounts[t];
            // Rounds up: 70 beams need one batch, 71 need two, and none need none.
            m_batches[t] = (total + BEAM_BATCH - 1) / BEAM_BATCH;
            // Flat beams borrow the particle system's quads, six indices each. A missing mesh
            // leaves the type undrawn.
            rend::Geometry* geometry = t == BEAM_LASER ? m_tube : (particles ? particles->GetSpriteQuads() : nullptr);
            const u32 perBeam = t == BEAM_LASER ? BEAM_TUBE_INDICES : 6;
            for (u32 b = 0; b < m_batches[t]; ++b) {
                rend::MaterialInst* inst = BatchInstance(t, b);
                const u32 count = GetBatchSize(t, b);
                // The count is at least 1 for every batch in this loop, so the division is
                // defined.
                m_distance[t][b] /= float(count);
                if (!inst || !geometry)
                    continue;
                if (rend::MaterialParam* data = inst->GetCommonParam(BeamInstanceDataCommon()))
                    data->SetExternalRows(GetBatchRows(t, b), count * BEAM_ROWS);
                // Through the scene's queue function: the mesh renderer's, or a test's.
                Scene::GetQueueFunction()(inst, geometry, 0, u16(count * perBeam), m_distance[t][b]);
            }
        }
    }
    // Outside the drawing block, so one-frame beams are given back even when nothing was drawn and
    // cannot fill the list.
    while (m_tempCount > 0)
        Free(i32(m_temp[--m_tempCount]));
    // Skips 0 when the counter wraps, so a record whose frame is 0 does not match the new frame.
    if (++m_frame == 0)
        ++m_frame;
}

} // namespace zel
