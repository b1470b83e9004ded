// Beams: straight bright lines between two points, drawn in instanced batches of 70.
// Lasers are thin hexagonal tubes ("LaserBeam"), flat beams camera-facing strips
// ("FlatBeam", additive; its second look, pin User0 1, is alpha blended).
//
// Persistent beams belong to an owner (a level's beam entity), which reserves one,
// moves it and stamps it with the renderer's frame number every frame it is to be seen:
//
//     i32 b = BeamRenderer::Get()->AddLaserBeam(false);
//     BeamRenderer::Get()->SetBeam(b, start, end, 0.1f);
//     Beam* beam = BeamRenderer::Get()->GetBeam(b);
//     beam->colour = 0xFFFF0000;
//     beam->frame = BeamRenderer::Get()->GetFrame();     // each frame
//     ...
//     BeamRenderer::Get()->RemoveBeam(b);
//
// Weapons add one-frame beams (AddTemporaryBeam), freed by the next Render. Each beam is
// a scene item, so beams are culled with the scene; one-frame beams use the scene's own
// always-visible item. Main thread only.
#pragma once

#include "kernel/Math.h"
#include "kernel/Types.h"

namespace zel {

namespace rend {
class Geometry;
class Material;
class MaterialInst;
} // namespace rend

constexpr u32 BEAM_MAX = 1024;
constexpr u32 BEAM_MAX_TEMPORARY = 128;
constexpr u32 BEAM_BATCH = 70;
constexpr u32 BEAM_ROWS = 3; // float4 rows of one beam's constants
constexpr u32 BEAM_MAX_BATCHES = 16;
constexpr u32 BEAM_TUBE_VERTICES = 84;
constexpr u32 BEAM_TUBE_INDICES = 216;
// A reserved beam whose item went with its scene.
constexpr i32 BEAM_NO_ITEM = -2;
constexpr i32 BEAM_FREE = -1;

enum BeamType : u32 {
    BEAM_LASER = 0,
    BEAM_FLAT = 1,
    BEAM_FLAT_USER0 = 2,
    BEAM_TYPE_COUNT = 3,
};

struct Beam {
    u32 type = BEAM_LASER;
    Vec3 start;
    Vec3 end;
    float width = 0.0f;
    u32 colour = 0; // 0xAARRGGBB
    u32 frame = 0;  // drawn only while equal to the renderer's frame number
    i32 sceneItem = BEAM_FREE;
};

class BeamRenderer {
public:
    // Makes the singleton (materials, tube geometry); a second call keeps the first.
    static BeamRenderer* Create();
    // Frees every beam and the render data, then the singleton.
    static void Shutdown();
    static BeamRenderer* Get();

    // A laser beam (type 0) or a flat beam (type 1, or 2 with the second look): its index,
    // or -1 when all 1024 are in use. With sharedItem the beam rides on the scene's
    // always-visible item, otherwise it gets a scene item of its own.
    i32 AddLaserBeam(bool sharedItem);
    i32 AddFlatBeam(bool secondLook, bool sharedItem);
    // -1 is ignored; a free or bad index is ignored with a WARNING.
    void RemoveBeam(i32 index);
    // The ends and width; the item's box follows.
    void SetBeam(i32 index, const Vec3& start, const Vec3& end, float width);
    // A one-frame laser (g_drawBeams on, fewer than 128 listed); false when refused.
    bool AddTemporaryBeam(const Vec3& start, const Vec3& end, float width, u32 colour);
    // A one-frame beam of the second flat look, 3.5 wide, colour (37, 37, 25).
    bool AddTemporaryBeamDefault(const Vec3& start, const Vec3& end);
    // Queues the stamped, visible beams in batches, frees the one-frame beams and steps
    // the frame number.
    void Render();
    // The scene's items are gone: reserved beams keep their index but have no item.
    void ForgetSceneItems();

    Beam* GetBeam(i32 index);
    u32 GetFrame() const { return m_frame; }
    u32 GetBeamsInUse() const { return m_count - m_freeCount; }
    u32 GetTemporaryCount() const { return m_tempCount; }
    // What the last Render queued for a type: batches and the beams of each.
    u32 GetBatchCount(u32 type) const { return m_batches[type % BEAM_TYPE_COUNT]; }
    u32 GetBatchSize(u32 type, u32 batch) const;
    // The rows the last Render wrote for a type's batch (3 per beam).
    const float* GetBatchRows(u32 type, u32 batch) const;
    rend::MaterialInst* GetBatchInstance(u32 type, u32 batch) const;
    rend::Geometry* GetTube() const { return m_tube; }

private:
    BeamRenderer() = default;
    ~BeamRenderer();
    bool Init();
    bool BuildTube();
    i32 Reserve(u32 type, bool sharedItem);
    void Free(i32 index);
    rend::MaterialInst* BatchInstance(u32 type, u32 batch);

    static BeamRenderer* s_renderer;

    rend::Material* m_materials[BEAM_TYPE_COUNT] = {};
    rend::MaterialInst* m_instances[BEAM_TYPE_COUNT][BEAM_MAX_BATCHES] = {};
    rend::Geometry* m_tube = nullptr;
    u32 m_frame = 1;
    Beam m_beams[BEAM_MAX];
    u32 m_count = 0;
    u32 m_free[BEAM_MAX] = {};
    u32 m_freeCount = 0;
    u32 m_temp[BEAM_MAX_TEMPORARY] = {};
    u32 m_tempCount = 0;
    // The frame's batch constants: each type's batches one after another. Read by the
    // draw job of this frame; the next Render runs after it finished.
    float m_rows[BEAM_TYPE_COUNT][BEAM_MAX * BEAM_ROWS * 4] = {};
    u32 m_batches[BEAM_TYPE_COUNT] = {};
    u32 m_typeCounts[BEAM_TYPE_COUNT] = {};
    float m_distance[BEAM_TYPE_COUNT][BEAM_MAX_BATCHES] = {};
};

} // namespace zel
