// Beams of a level, drawn by the beam renderer:
//
//   EnvBeam     a red laser tripwire between the entities "beam_start" and "beam_end"
//               (or from itself 20 units against its Z axis); while on it traces its line
//               every frame against dynamic shapes of groups 0 and 16 (crates and
//               characters, not vehicles) and fires "OnTouched" for whatever lies on it
//               and passes its "filter".
//   BeamEntity  a decorative flat light shaft of "size" along its own Z axis, with up to
//               two halos (flares) that fade with distance and view angle.
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "physics/TraceHelpers.h"

namespace zel::ai {

class EnvBeam;
class FlareBase;

constexpr float ENV_BEAM_DEFAULT_LENGTH = 20.0f;
constexpr float ENV_BEAM_WIDTH = 0.03f;
constexpr u32 ENV_BEAM_COLOUR = 0xFF500000u;
constexpr u32 ENV_BEAM_TRACE_GROUPS = 0x10001u;
constexpr u32 ENV_BEAM_TRACE_SHAPES = 2; // dynamic only
constexpr u32 ENV_BEAM_DEBUG_COLOUR = 0xFF00FFFFu;

// Skips the entities the beam's filter does not let through.
class EnvBeamTraceFilter : public TraceFilter {
public:
    bool Ignore(const IPhysicsOwner* entity) const override;
    EnvBeam* beam = nullptr;
};

class EnvBeam : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvBeam();
    ~EnvBeam() override;

    const MemberList* GetMembers() const override;
    bool PostSpawn() override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
    void DebugDraw() override;

    void ActionTurnOn(ActionCall* call);
    void ActionTurnOff(ActionCall* call);
    void ActionToggle(ActionCall* call);

    // The traced line's ends now.
    Vec3 GetStartPoint();
    Vec3 GetEndPoint();
    // The per-frame trace (the think callback).
    void Think();
    BaseEntity* GetFilterEntity() const;
    bool IsOn() const { return m_on; }
    i32 GetBeamIndex() const { return m_beam; }

    FixedString<ENTITY_NAME_SIZE> m_beamStartName;
    FixedString<ENTITY_NAME_SIZE> m_beamEndName;
    bool m_startDisabled = false;
    FixedString<ENTITY_NAME_SIZE> m_filterName;
    ActionList m_touchedEvent;

private:
    EntityId m_start;
    EntityId m_end;
    EntityId m_filter;
    bool m_on = true;
    i32 m_beam = -1;
    EnvBeamTraceFilter m_traceFilter;
};

class BeamEntity : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    BeamEntity();
    ~BeamEntity() override;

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
    void SetWorldMatrix(const Matrix4& world) override;
    void MoveWorldMatrix(const Matrix4& world) override;

    // Soft beam when asked for, colour, geometry and halo switches.
    void Rebuild();
    void UpdateGeometry();
    FlareBase* GetHalo(int i) const { return m_halos[i & 1]; }
    i32 GetBeamIndex() const { return m_beam; }

    u32 m_color = 0xFFFFFFFFu;
    float m_size = 3.0f;
    float m_width = 1.0f;
    bool m_soft = false;
    bool m_hasHalo1 = false;
    bool m_hasHalo2 = false;

private:
    void ApplyHalos();

    i32 m_beam = -1;
    bool m_beamSoft = false;
    FlareBase* m_halos[2] = {};
};

} // namespace zel::ai
