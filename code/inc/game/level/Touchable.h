// Touch volumes: invisible boxes placed in a level that notice entities entering and
// leaving them. The physics layer reports the overlaps of the volume's trigger box
// (collision group 3) shape by shape; the volume keeps a list of who is inside (one
// entry per shape that entered and has not left) and turns enter and leave into
// OnStartTouch and OnEndTouch, which its subclasses fill in:
//
//   Touchable     the box, its activation and its touching list
//   TriggerBase   + an optional entity filter and the output events "OnEnter", "OnLeave"
//   Location      + announces EVENT_ENTER_LOCATION / EVENT_LEAVE_LOCATION to its subscribers
//   TriggerHurt   + damages the damageable entities inside it twice a second
//
// A level places them by class name and wires them through their reflected members:
//
//     <Entity Name="start_gate" Def="Location" Pos="0 1 -6" box_dimensions="16 4 2" filter="player_only">
//       <ActionList Name="m_enterEvent"><FireAction Target="lap_counter" Action="Add" Params="1"/></ActionList>
//     </Entity>
//
// Main thread only: reports arrive after the physics step.
#pragma once

#include <vector>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"

namespace zel::ai {

class BaseFilter;

// The collision group of every volume's box.
constexpr u16 TOUCHABLE_SHAPE_GROUP = 3;
// Debug colours of a volume's wire box.
constexpr u32 TOUCHABLE_COLOUR_INACTIVE = 0xFF777777u;
constexpr u32 TOUCHABLE_COLOUR_TOUCHED = 0xFF00FF00u;
constexpr u32 TOUCHABLE_COLOUR_EMPTY = 0xFFFFFFFFu;

class Touchable : public BaseEntity, public ITriggerListener {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    Touchable();
    ~Touchable() override;

    const MemberList* GetMembers() const override;
    bool PostSpawn() override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    bool GetProperty(const char* name, Variant& out) override;
    bool CreatePhysics() override;

    // Appended operations.
    virtual void ActionActivateTrigger(ActionCall* call);
    virtual void ActionDeactivateTrigger(ActionCall* call);
    virtual void OnStartTouch(BaseEntity* entity) {}
    virtual void OnEndTouch(BaseEntity* entity) {}
    virtual void RefreshContents() {}

    void ActionToggleTrigger(ActionCall* call);

    // The physics layer's report of one shape pair.
    void OnTrigger(sdk::Shape& triggerShape, sdk::Shape& otherShape, u32 status) override;

    // Sets the edge lengths and the bounding box to match.
    void SetSize(const Vec3& size);
    const Vec3& GetSize() const { return m_size; }
    bool IsActive() const { return m_active; }
    const std::vector<EntityId>& GetTouching() const { return m_touching; }

    // Takes the entity out of this volume (every entry of it, each reporting its leave)
    // and out of every volume; the count of leaves reported.
    int RemoveToucher(BaseEntity* entity);
    static int RemoveFromAllVolumes(BaseEntity* entity);

    bool m_startDisabled = false;
    bool m_active = false;
    Vec3 m_size;

protected:
    // Set by a load: the physics made after it keeps the saved active state instead of
    // the level's start state.
    bool m_loadedState = false;

    // The wire box in the colour of the volume's state.
    void DrawWireBox();
    // A textured box under the wire box.
    void DrawTexturedBox(u32 toolTexture, float tileSize, float transparency);

    std::vector<EntityId> m_touching;
};

class TriggerBase : public Touchable {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    TriggerBase();
    ~TriggerBase() override;

    const MemberList* GetMembers() const override;
    bool PostSpawn() override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;

    // Whether the entity counts for this volume: true without a live filter, else the
    // filter's answer (inverted when the filter negates).
    bool PassesFilter(BaseEntity* entity);
    BaseFilter* GetFilter() const;

    EntityId m_filter;
    FixedString<ENTITY_NAME_SIZE> m_filterName;
    ActionList m_enterEvent;
    ActionList m_leaveEvent;
};

class Location : public TriggerBase {
public:
    static ClassDesc s_classDesc;

    Location();
    void OnStartTouch(BaseEntity* entity) override;
    void OnEndTouch(BaseEntity* entity) override;
};

class TriggerHurt : public TriggerBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    // Seconds between two hurting steps.
    static constexpr float HURT_PERIOD = 0.5f;

    TriggerHurt();
    ~TriggerHurt() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void DebugDraw() override;
    void ActionActivateTrigger(ActionCall* call) override;
    void ActionDeactivateTrigger(ActionCall* call) override;

    // The damage type bits of "damage_type": one bit, DMG_GENERIC for a bit number outside
    // 0..31 (with a WARNING).
    u32 GetDamageTypeBits() const;

    float m_maxDamage = 10.0f;
    float m_minDamage = 10.0f;
    i32 m_damageType = 0;
    ActionList m_hurtPlayerEvent;

private:
    void Hurt(BaseEntity* entity, float amount);
};

} // namespace zel::ai
