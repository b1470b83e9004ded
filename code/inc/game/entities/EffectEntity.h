// EffectEntity: the entity that shows one particle effect in the world. It owns one
// effect instance, places it at its world matrix (times an optional local transform),
// updates it while the effect lives and submits it in the visibility pass. Level
// designers place it; game code spawns it and drives it:
//
//     EffectEntity* fx = SpawnEffectEntity("EffectEntity");
//     fx->CreateEffect("particles/fx/sparks.fx");
//     fx->Start(true);   // plays once, then removes its entity
//
// While its effect has ended the entity is out of the update table and costs nothing per
// frame. Objects come from a pool of 32 KB blocks; only the class's create and destroy
// functions make and end them (the container calls them), so the constructor is private.
// Main thread only.
#pragma once

#include "engine/ParticleEffectInstance.h"
#include "game/entities/BaseEntity.h"

namespace zel::ai {

// The last operation applied, replayed by the network.
enum EffectNetState : i32 {
    EFFECT_NET_NONE = 0,
    EFFECT_NET_STARTED = 1,
    EFFECT_NET_RESTARTED = 2,
    EFFECT_NET_STOPPED = 3,
    EFFECT_NET_STOPPED_IMMEDIATELY = 4,
    EFFECT_NET_PAUSED = 5,
};

class EffectEntity final : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    // The class's create function: an object from the pool, null when the heap refuses a
    // block.
    static EffectEntity* Create();
    // The class's destroy function: runs the destructor and returns the memory to the pool.
    static void Destroy(zelUnk* object);
    // The pool's first block, when it has none (the container's start).
    static void CreatePoolBlock();
    // Frees every block (the container's end). Refused with an ERROR while objects live.
    static void ReleasePool();
    static u32 GetPoolBlockCount();
    static u32 GetLiveCount();

    ~EffectEntity() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    bool PostSpawn() override;
    // The save record: the base record (its members carry m_hasLocalTransform), the effect
    // instance, then the local transform when there is one.
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
    void DebugDraw() override;
    void UpdateRenderEntity(bool alwaysVisible) override;
    bool SetProperty(const char* name, const char* value) override;
    bool GetProperty(const char* name, Variant& out) override;
    void SetWorldMatrix(const Matrix4& m) override;
    void MoveWorldMatrix(const Matrix4& m) override;
    // Position, rotation and the network state (3 bits); the reader replays a changed
    // state when its blend is above 0 and ignores the values 6 and 7.
    void WriteSnapshot(NetDeltaContext& ctx) override;
    void ReadSnapshot(NetDeltaContext& ctx, float blend) override;

    // Binds the named effect (an unloaded name gives the storage's default effect): time
    // 0, playing, updating, in the visibility pass. A name over 260 characters is refused
    // with an ERROR and the bound effect stays.
    void CreateEffect(const char* name);
    void Start(bool killAfterPlay);
    void Restart(bool killAfterPlay);
    // No new particles; the entity leaves the update table when the live ones are gone.
    void Stop();
    // Every particle dropped at once; the entity leaves the update table at its next update.
    void StopImmediately();
    // Emission stops, the effect time stays.
    void Pause();
    // The entity removes itself once the effect has ended.
    void KillAfterPlay();
    // Playing or suspended by the camera's distance.
    bool IsPlayed() const { return m_effect.playing || m_effect.distanceSuspended; }
    // Clamped to 0..1; NaN gives 0.
    void SetRate(float rate);
    // The bound effect's name, "" without one.
    const char* GetEffectName() const;
    u32 GetParticleCount() const { return m_effect.GetParticleCount(); }

    void ActionStart(ActionCall* call);
    void ActionStartKillAfterPlay(ActionCall* call);
    void ActionStop(ActionCall* call);
    void ActionStopImmediately(ActionCall* call);
    void ActionPause(ActionCall* call);
    void ActionToggle(ActionCall* call);

    // Fields after BaseEntity's.
    ParticleEffectInstance m_effect;
    bool m_startupPlay = true;
    bool m_hasLocalTransform = false;
    // Applied before the entity's world matrix (row vectors).
    Matrix4 m_localTransform;
    Vec3 m_boundScale = Vec3(1.0f, 1.0f, 1.0f);
    Vec3 m_boundOffset = Vec3(0.0f, 0.0f, 0.0f);
    i32 m_netState = EFFECT_NET_NONE;

private:
    EffectEntity();
    void StartUpdating();
    void StopUpdating();
    // The local bounds from the bound scale and offset; the scene item follows.
    void RebuildBounds();
    Matrix4 EffectTransform(const Matrix4& world) const;
    // Loads (precaches) then binds; the property, spawn and level paths.
    void LoadAndCreateEffect(const char* name);
};

// An entity of the definition when it is an effect entity; anything else that definition
// makes is removed again and null is returned.
EffectEntity* SpawnEffectEntity(const char* defName);
// An effect entity of the definition showing the effect, started; null when none was made.
EffectEntity* SpawnStartedEffectEntity(const char* defName, const char* effect, bool killAfterPlay);
// The particles of every effect entity in the container.
u32 CountEffectEntityParticles();

// The asset preview's effect entity, shown by "-p effect" and driven by the commands
// "particles_stop", "particles_start" and "particles_restart".
constexpr const char* PARTICLE_PREVIEW_NAME = "particleCom";
enum class ParticlePreviewCommand { Stop, Start, Restart };
// Spawns the preview entity showing the effect (loaded first) at the origin, unrotated;
// null with an ERROR when it cannot be made.
EffectEntity* SpawnParticlePreview(const char* effect);
// The preview entity; null when there is none or that name is no effect entity.
EffectEntity* FindParticlePreview();
// Stop lets the live particles die out; Start emits again; Restart drops them and emits.
// Nothing without a preview entity.
void RunParticlePreviewCommand(ParticlePreviewCommand command);
// The frame's tint of the preview: the colour with its alpha byte cleared.
void TintParticlePreview(u32 colour);

} // namespace zel::ai
