// Grass: many small placed models (tufts, flowers, bushes) read from a level's
// "Grass.dat". Every instance belongs to the first scene leaf that holds it; each frame
// the instances of the leaves drawn that lie in front of the camera and within
// g_grassFarDist are sorted (by colormap type, then far to near) and drawn in batches of
// up to 150 copies of the model's grass mesh, bent by the wind and faded out between
// g_grassNearDist and g_grassFarDist:
//
//     Grass grass;
//     grass.Load("levels/track/Grass.dat", leaves, leafCount);   // false: no grass
//     grass.GetWind().Update(gameTime);
//     grass.Render(frame, cameraPos, cameraDir, nearDist);
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/Wind.h"
#include "kernel/MathAabb.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class RenderModel;
namespace rend {
class MaterialInst;
class Texture;
} // namespace rend

constexpr u32 GRASS_FILE_MARKER_V2 = 0xFFFF0002u;
constexpr u32 GRASS_MAX_VISIBLE = 20000;
constexpr u32 GRASS_BATCH_SIZE = 150;
constexpr u32 GRASS_MAX_LEAF_INSTANCES = 65535;
constexpr u32 GRASS_MAX_NAME = 512; // names and texture names are shorter
constexpr u32 GRASS_INSTANCE_SIZE = 28;
constexpr u8 GRASS_TYPE_NONE = 0xFF;

// One placed instance as the file holds it (28 bytes).
struct GrassInstance {
    u16 model = 0;
    u8 shaderIndex = 0;
    u8 type = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    float shaderValue1 = 0.0f;
    float shaderValue2 = 0.0f;
    u32 unused = 0;
};
static_assert(sizeof(GrassInstance) == GRASS_INSTANCE_SIZE);

// A scene leaf as the grass sees it: its box, the planes it lies on the inner side of
// (normal·p − d ≥ 0) and where the scene stamps the frame it was last drawn in.
struct GrassSceneLeaf {
    Aabb box;
    std::vector<Plane> planes;
    const u32* drawnFrame = nullptr;
};

struct GrassLeaf {
    const u32* drawnFrame = nullptr;
    std::vector<GrassInstance> instances;
};

struct GrassType {
    rend::Texture* colormap = nullptr; // one reference
    Vec3 origin;
    Vec3 size;
    float colormapParam = 0.0f;
};

struct GrassModel {
    std::string name;
    RenderModel* model = nullptr; // one reference
    // The copies of one tuft in the grass mesh and the indices (or vertices) one copy
    // draws; 0 when the model cannot be drawn as grass.
    u32 perCopy = 0;
    std::vector<rend::MaterialInst*> instances; // one per batch of a frame
};

struct GrassVisible {
    u16 leaf = 0;
    u16 index = 0;
    float distanceSquared = 0.0f;
    u16 type = 0;
};

// One draw of a frame: count entries of the instance data from first on.
struct GrassBatch {
    u16 model = 0;
    u16 type = 0;
    u32 first = 0;
    u32 count = 0;
    float distanceSquared = 0.0f; // the mean of its entries
};

class Grass {
public:
    Grass();
    ~Grass();
    Grass(const Grass&) = delete;
    Grass& operator=(const Grass&) = delete;

    // Loads the wind settings, then the grass file through the file server, and gives
    // each instance to the first leaf holding it. False when the file is missing or bad
    // (one ERROR); nothing is kept then.
    bool Load(const char* fileName, const GrassSceneLeaf* leaves, u32 leafCount);
    // The same from a file image (tools, fuzzing); the wind is left as it is.
    bool LoadImage(const char* fileName, const void* data, u32 size, const GrassSceneLeaf* leaves, u32 leafCount);
    void Clear();

    // Gathers, sorts, packs and queues the visible instances of the leaves drawn in the
    // frame (their stamp equals frame).
    void Render(u32 frame, const Vec3& cameraPos, const Vec3& cameraDir, float nearDist);
    // (far / (far − near), 1 / (far − near), 0, 0) into every grass material.
    void UpdateFadeParams();

    // The four floats of an instance's register.
    static void Pack(const GrassInstance& inst, float out[4]);

    Wind& GetWind() { return m_wind; }
    u32 GetLeafCount() const { return u32(m_leaves.size()); }
    const GrassLeaf& GetLeaf(u32 i) const { return m_leaves[i]; }
    u32 GetTypeCount() const { return u32(m_types.size()); }
    const GrassType& GetType(u32 i) const { return m_types[i]; }
    u32 GetModelCount() const { return u32(m_models.size()); }
    const GrassModel& GetModel(u32 i) const { return m_models[i]; }
    // The model index of a name; -1 when unknown.
    i32 FindModel(const char* name) const;
    const float* GetFadeParams() const { return m_fade; }

    // Statistics of the last frame.
    u32 GetVisibleTotal() const;
    u32 GetLoadedTotal() const;
    u32 GetDrawCalls() const { return m_drawCalls; }
    u32 GetVisibleCount() const { return m_visibleCount; }
    const GrassVisible* GetVisible() const { return m_visible.data(); }
    u32 GetBatchCount() const { return u32(m_batches.size()); }
    const GrassBatch& GetBatch(u32 i) const { return m_batches[i]; }
    const float* GetInstanceData() const { return m_instanceData.data(); }

    // The grass whose change callbacks and statistics are live (the newest).
    static Grass* GetActive() { return s_active; }

private:
    bool Parse(const char* fileName, const u8* data, u32 size, std::vector<GrassInstance>& instances);
    void AssignToLeaves(const std::vector<GrassInstance>& instances, const GrassSceneLeaf* leaves, u32 leafCount);
    void PrepareModels();
    void DrawBatch(const GrassBatch& batch);

    std::vector<GrassLeaf> m_leaves;
    std::vector<GrassType> m_types;
    std::vector<GrassModel> m_models;
    std::map<std::string, i32> m_names;
    std::vector<float> m_instanceData; // 4 floats per visible instance
    std::vector<GrassVisible> m_visible;
    std::vector<GrassBatch> m_batches;
    std::vector<u32> m_loadedPerModel;
    std::vector<u32> m_visiblePerModel;
    std::vector<u32> m_batchSlots; // per model: batches drawn in the frame
    u32 m_visibleCount = 0;
    u32 m_drawCalls = 0;
    float m_fade[4] = {};
    Wind m_wind;

    static Grass* s_active;
};

} // namespace zel
