// The drawing state of one model instance: model and skin, one material instance per
// mesh, skinning rows, the lights that touch it, pin overrides, transparency, user
// floats and the optional mesh warp. Game entities own one each:
//
//     RenderEntity re;
//     re.SetModel(model, 0);
//     re.AddLight(sceneLight);
//     re.Draw(boneWorldMatrices, boneCount, sortValue);   // each visible frame
//
// Main thread only.
#pragma once

#include <vector>

#include "kernel/MathMatrix.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class RenderModel;
struct ModelSkeleton;

namespace rend {
class Geometry;
class MaterialInst;
class Texture;
} // namespace rend

constexpr u32 RENDER_ENTITY_SAVE_SIZE = 165;
constexpr u32 RENDER_ENTITY_MAX_LIGHTS = 4;
constexpr u32 RENDER_ENTITY_MAX_WARPS = 3;
constexpr u32 RENDER_ENTITY_MAX_PROJECTED = 3;
// Ambient boxes an entity can lie in at once; a further box is not recorded.
constexpr u32 RENDER_ENTITY_MAX_AMBIENT_BOXES = 10;
constexpr float RENDER_ENTITY_FADE_TIME = 0.3f;
constexpr float RENDER_ENTITY_FADE_DONE = 3.4028235e38f;

// A scene light as the entity reads it; the scene's light table fills these.
struct EntityLight {
    Vec3 position;
    float innerRadius = 0.0f;
    float outerRadius = 1.0f;
    u32 colors[2] = {}; // ARGB
    float intensity = 1.0f;
    bool isStatic = false;
};

// Where light indices resolve: the scene's light table registers itself here.
struct EntityLightTable {
    const EntityLight* lights = nullptr;
    u32 count = 0;
    static EntityLightTable& Get();
};

// Pending deformations and the warp copies of the warpable meshes. A warpable mesh has
// a second vertex stream of one float3 a vertex: the offset a fully dented vertex moves
// by. Its warp copy ("warp for " the mesh) draws the mesh's indices and first two streams
// with a third stream of its own, 4 bytes a vertex whose first byte is the dent weight
// (0 to 255); the Morph variant of the model's shader adds weight x offset to the
// position. Weights count the warpable meshes' vertices in mesh order.
struct ModelWarp {
    struct Request {
        Vec3 point;
        float radius = 0.0f;
        float strength = 0.0f;
        u32 bone = 0;
    };
    static constexpr u32 NO_MESH = 0xFFFFFFFFu;
    std::vector<u8> weights;
    std::vector<u8> working;
    u32 vertexCount = 0;
    Request requests[RENDER_ENTITY_MAX_WARPS];
    u32 requestCount = 0;
    bool created = false;
    // Per mesh: its first weight entry, NO_MESH for a mesh that does not warp.
    std::vector<u32> meshFirst;

    // Makes the warp copies of the model's warpable meshes into overrides (one slot a
    // mesh; a failed copy leaves its slot empty and its mesh drawn undented) and zeroed
    // weights for their vertices.
    void Create(const RenderModel& model, std::vector<rend::Geometry*>& overrides);
    // The weights into each warp copy's own stream.
    void Upload(const std::vector<rend::Geometry*>& overrides) const;
    // True for a mesh geometry the warp can copy: one basic stream 0, and a second range
    // of 12 bytes a vertex (the dent offsets).
    static bool IsWarpableGeometry(const rend::Geometry* g);
};

class RenderEntity {
public:
    // Where meshes go: the mesh renderer's queue; tests record instead.
    using QueueFn = void (*)(rend::MaterialInst* inst, rend::Geometry* geometry, u16 first, u16 count, float sort);
    static void SetQueueFunction(QueueFn fn);

    RenderEntity();
    ~RenderEntity();
    RenderEntity(const RenderEntity&) = delete;
    RenderEntity& operator=(const RenderEntity&) = delete;

    // Takes a reference on the model (the old one is released); skin -1 keeps the
    // requested skin, an index past the model's skins is refused with an ERROR.
    void SetModel(RenderModel* model, i32 skin);
    void ReleaseModelData();
    void SetSkin(i32 skin);
    // ARGB colours; a change fades over 0.3 s unless the colours are set at once.
    void SetColors(u32 ambient, u32 diffuse, u32 specular, const Vec3& direction, bool globalLightOff);
    // The colours SetColors asked for last (ambient, diffuse, specular as ARGB floats,
    // then the light direction), the end of any fade running.
    const float* GetTargetColors() const { return m_target; }
    bool IsGlobalLightOff() const { return m_globalLightOff; }
    // The ambient boxes (entity handles) the entity lies in, in the order it entered
    // them; the last one lights it. Add is false for an eleventh box, Remove drops the
    // first occurrence and is false when the box is not listed.
    bool AddAmbientBox(u32 handle);
    bool RemoveAmbientBox(u32 handle);
    u32 GetAmbientBoxCount() const { return m_ambientBoxCount; }
    u32 GetAmbientBox(u32 i) const { return i < m_ambientBoxCount ? m_ambientBoxes[i] : 0xFFFFFFFFu; }
    void AddLight(u16 light);
    void RemoveLight(u16 light);
    void CollectLights(u32 set[4]) const;
    // A light it lists changed colour or intensity: its constants are rebuilt.
    void MarkLightsChanged() { m_lightsDirty = true; }
    void SetProjectedLights(u32 count, rend::Texture* const* textures, const float* matrixRows);
    void SetTransparency(float value);
    // Asks for the lines that SetTransparency and the start of Draw read, ahead of them
    // (a pass over many entities); reads nothing.
    void PrefetchForDraw() const
    {
#if defined(__GNUC__)
        __builtin_prefetch(&m_model);
        __builtin_prefetch(&m_appliedSkin);
        __builtin_prefetch(&m_transparencyRequested);
#endif
    }
    void SetPin(u32 field, u8 value);
    void InvalidatePins() { m_pinsDirty = true; }
    void SetUserFloat(u32 k, float value);
    // The value last asked for custom value k (0 past the four).
    float GetUserFloat(u32 k) const { return k < 4 ? m_userRequested[k] : 0.0f; }
    // A decal of the named type (decals.lua) on the model's decal geometry, in world
    // space (RenderEntityDecals.cpp): it rides with the bone. Nothing for a model without
    // decal geometry or without a decal system.
    void AddDecal(i32 bone, const Vec3& point, const Vec3& normal, const Vec3& tangent, float size,
                  const char* name = nullptr);
    i32 GetDecalList() const { return m_decalList; }
    // The warp weights (4 bytes a warpable vertex, the first one used), or null.
    const u8* GetWarpWeights() const { return m_warp && !m_warp->weights.empty() ? m_warp->weights.data() : nullptr; }
    u32 GetWarpVertexCount() const { return m_warp ? m_warp->vertexCount : 0; }
    void Warp(const Vec3& point, float radius, float strength, u32 bone);

    // Skinning rows of every skeleton bone: inverse bind × world (missing world matrices
    // are identity), translation relative to bone 0's, transposed into three float4 rows.
    static void ComputeSkinningRows(const ModelSkeleton& skeleton, const Matrix4* bones, u32 count, float* rows,
                                    float referencePosition[4]);

    // Bone world matrices (count of them; missing ones are identity) and the sort value;
    // the fade advances by the game frame time.
    void Draw(const Matrix4* bones, u32 count, float sort);
    void DrawTimed(const Matrix4* bones, u32 count, float sort, float frameTime);

    // The 165-byte record, little-endian, field by field.
    void Save(u8 out[RENDER_ENTITY_SAVE_SIZE]) const;
    void Load(const u8 in[RENDER_ENTITY_SAVE_SIZE]);

    RenderModel* GetModel() const { return m_model; }
    i32 GetAppliedSkin() const { return m_appliedSkin; }
    i32 GetRequestedSkin() const { return m_requestedSkin; }
    // The transparency the last draw applied.
    float GetTransparency() const { return m_transparency; }
    // The transparency the last SetTransparency asked for, which the next draw applies.
    float GetRequestedTransparency() const { return m_transparencyRequested; }
    u32 GetInstanceCount() const { return u32(m_instances.size()); }
    rend::MaterialInst* GetInstance(u32 i) const { return m_instances[i]; }
    const float* GetSkinningRows() const { return m_skinRows.data(); }
    const float* GetReferencePosition() const { return m_refPos; }
    const float* GetLightsColors() const { return m_lightsColors; }
    const float* GetLightsPos() const { return m_lightsPos; }
    const float* GetLightsSize() const { return m_lightsSize; }
    u32 GetLightCount() const { return m_lightCount; }
    u32 GetPinOverride() const { return m_pinValue; }
    u32 GetPinOverrideMask() const { return m_pinMask; }
    u32 GetPendingWarps() const { return m_warp ? m_warp->requestCount : 0; }
    bool IsWarpable() const { return m_warpable; }

private:
    void ApplySkin();
    void UpdateLightConstants();
    void SetPinOverride(u32 field, u8 value);
    void ApplyWarps();
    void DrawDecals();
    // A world point or direction in the bind space of a bone (its skinning rows inverted).
    Vec3 ToBoneSpace(i32 bone, const Vec3& v, bool point) const;
    void LightDirection(float out[4]) const;

    RenderModel* m_model = nullptr;
    std::vector<rend::MaterialInst*> m_instances;
    std::vector<float> m_skinRows; // 12 floats a bone
    float m_refPos[4] = {};
    i32 m_appliedSkin = -1;
    i32 m_requestedSkin = -1;
    float m_previous[16] = {}; // ambient, diffuse, specular, direction
    float m_target[16] = {};
    float m_fadeTime = 0.0f;
    float m_lightsColors[44] = {};
    float m_lightsPos[20] = {};
    float m_lightsSize[8] = {};
    u16 m_lights[RENDER_ENTITY_MAX_LIGHTS] = {};
    u16 m_lightCount = 0;
    bool m_lightsDirty = true;
    bool m_globalLightOff = false;
    bool m_setAtOnce = true;
    bool m_pinsDirty = true;
    bool m_decalsDirty = false;
    i32 m_decalList = -1;
    u32 m_pinValue = 0;
    u32 m_pinMask = 0;
    u32 m_framePinValue = 0;
    u32 m_framePinMask = 0;
    i64 m_pinFrame = -1;
    float m_transparency = 1.0f;
    float m_transparencyRequested = 1.0f;
    float m_user[4] = {};
    float m_userRequested[4] = {};
    bool m_userBound[4] = {};
    bool m_userDirty = false;
    bool m_warpable = false;
    ModelWarp* m_warp = nullptr;
    std::vector<rend::Geometry*> m_geometryOverrides;
    static QueueFn s_queue;
    const float* m_projRows = nullptr;
    u32 m_projCount = 0;
    u32 m_ambientBoxes[RENDER_ENTITY_MAX_AMBIENT_BOXES] = {};
    u32 m_ambientBoxCount = 0;
};

} // namespace zel
