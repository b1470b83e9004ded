// Flares: a glowing sprite at a point light (a lamp, a beacon, a headlight) that fades in
// and out with how much of a small occluder square at that point the camera sees,
// measured by an occlusion query of the renderer. FlareBase is the pooled record any
// entity can own; Flare is the map entity that owns one:
//
//     Flare = { class = "Flare", size = 2, occluder_size = 0.5, color = "255 200 80",
//               vis_angle = 90, z_axis = true, flicker = "az" }
//
// Each frame's render pass queues the occluder square (with a query) and the sprite; the
// query's answer is read three updates later at the earliest, never waiting for the
// device, and turned into a target visibility the shown visibility follows at
// `flares_inertness` per second of real time. A flare not drawn for 10 updates drops its
// query and fades out. A flicker pattern of letters a (dark) to z (full) plays at 30
// letters per second. Records that the frame being drawn may still read are released
// only at the next frame's render pass (FlareBasePool::ReleaseAll). Main thread only.
#pragma once

#include <string>

#include "game/entities/BaseEntity.h"
#include "kernel/FixedString.h"

namespace zel::rend {
class MaterialInst;
class Texture;
} // namespace zel::rend

namespace zel::ai {

constexpr u32 FLARE_POOL_BLOCK = 65536;
constexpr u32 FLARE_DEFERRED_RESERVE = 128;
constexpr u32 FLARE_PATTERN_MAX = 94;     // letters; the record keeps a copy of the first after them
constexpr u32 FLARE_TEXTURE_NAME_MAX = 260;
constexpr u32 FLARE_QUERY_READ_DELAY = 3; // updates between issuing a query and reading it
constexpr u32 FLARE_QUERY_DROP = 10;      // updates without a draw before the query is dropped
constexpr float FLARE_HIDDEN_VISIBILITY = 0.001f;
constexpr const char* FLARE_DEFAULT_TEXTURE = "textures/base_flare.dds";
constexpr const char* FLARE_SPRITE_PATTERN = "flares";
constexpr const char* FLARE_OCCLUDER_PATTERN = "flares_occluder";

// What a flare asks of the renderer's occlusion queries; tests put in their own.
struct FlareQueryHooks {
    int (*alloc)() = nullptr;                        // -1 when none is free
    void (*free)(int query) = nullptr;
    bool (*read)(int query, u32& samples) = nullptr; // false while the answer is not ready
};
// Null puts the renderer's back.
void SetFlareQueryHooks(const FlareQueryHooks* hooks);

class FlareBase {
public:
    FlareBase();
    ~FlareBase();
    FlareBase(const FlareBase&) = delete;
    FlareBase& operator=(const FlareBase&) = delete;

    // Frame time t (the flicker); the visibility fade takes the timer's real frame time.
    void Update(float frameTime);
    void UpdateWithRealTime(float frameTime, float realFrameTime);
    // Queues the occluder and the sprite for the frame being built (world matrix M).
    void Render(const Matrix4& world);
    void DebugDraw(const Matrix4& world);
    // Properties by name ("size", "occluder_size", "min_distance", "max_distance",
    // "vis_angle", "base_color", "glow", "texture"); with a prefix the name must begin with
    // it ("halo1_size"). False for names it does not take.
    bool SetProperty(const char* name, const char* prefix, const char* value);
    bool GetProperty(const char* name, const char* prefix, Variant& out) const;
    // The save record: every length is bounded, every number finite.
    bool SaveBinary(FileHandle& out) const;
    bool LoadBinary(FileHandle& in);
    // The flicker pattern: letters a to z (others count as the nearest end), cut with a
    // WARNING after 94; empty switches flickering off.
    void SetPattern(const char* letters);
    void SetTexture(const char* name);
    // Gives back the query, the materials and the texture (the pool's release).
    void ReleaseResources();

    float size = 1.0f;
    float occluderSize = 1.0f;
    u32 baseColor = 0xFFFFFFFFu;
    float minDistance = 10.0f;
    float maxDistance = 100.0f;
    float visAngle = 180.0f;
    FixedString<FLARE_TEXTURE_NAME_MAX + 1> textureName;
    bool glow = false;
    bool enabled = true;
    bool zAxis = false;
    bool minusZAxis = false;
    FixedString<FLARE_PATTERN_MAX + 2> pattern; // the letters and a copy of the first
    i32 flickerLength = 0;
    rend::MaterialInst* occluderMaterial = nullptr;
    rend::MaterialInst* spriteMaterial = nullptr;
    rend::Texture* texture = nullptr;
    i32 query = -1;
    u32 updatesSinceQuery = 0;
    float flickerPhase = 0.0f;
    float queryDepth = 1.0f;
    float flickerIntensity = 1.0f;
    float visibility = 0.0f;
    float targetVisibility = 0.0f;
    bool materialsDirty = true;

private:
    void BuildMaterials();
    void BindTexture();
};

class FlareBasePool {
public:
    // The first block, and room for 128 deferred releases.
    static void Init();
    // A constructed record; null when the heap refuses a block.
    static FlareBase* Alloc();
    // Queues the record for the next ReleaseAll (the draw may still read it).
    static void DeferRelease(FlareBase* record);
    // Releases every queued record's resources and returns it to the free list.
    static void ReleaseAll();
    // Frees every block (container destruction, exit); queued records are released first.
    static void FreeBlocks();
    static u32 GetBlockCount();
    static u32 GetPendingCount();
    static u32 GetLiveCount();
};

class Flare final : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    static Flare* Create();

    Flare();
    ~Flare() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    bool PostSpawn() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    bool GetProperty(const char* name, Variant& out) override;

    void ActionEnable(ActionCall* call);
    void ActionDisable(ActionCall* call);

    FlareBase* GetFlare() const { return m_flare; }

    FlareBase* m_flare = nullptr;
    bool m_startDisabled = false;

private:
    void StartUpdating();
    void RebuildBounds();
};

} // namespace zel::ai
