// Logic entities: bodiless level entities that designers wire between other entities
// with actions and output events. They act when an action arrives; only the timer and
// the map-load signal update:
//
//   LogicCounter             a value with limits: Add, Substract, Multiply, Divide, ...
//   LogicTimer               "OnTimer" every "timeout" seconds while enabled
//   LogicMapLoad             "OnLoad" once, at the first update after the level loaded
//   LogicRelay               passes "Trigger" on as "OnTrigger" unless disabled
//   LogicBranch              a boolean: "OnTrue" or "OnFalse" when tested
//   LogicHudMessage          UI:ShowInfoText(message, time_to_show)
//   LogicConsoleCommand      runs its parameter as console text of data origin
//   LogicEvalScript          runs its parameter as a script chunk under the data budget
//   LogicScriptRun           calls the mission's method of that name
//   LogicChangeRelationship  sets one entry of the relationship table
//   LogicPlayAnimations      plays a list of activities on a monster
#pragma once

#include <string>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"

namespace zel::ai {

// Debug drawing of the logic entities.
constexpr u32 LOGIC_DEBUG_COLOUR = 0xFFFF0000u;
constexpr float LOGIC_DEBUG_RADIUS = 0.3f;

class LogicBase : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    LogicBase();
    void DebugDraw() override;
};

class LogicCounter : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicCounter();
    ~LogicCounter() override;
    const MemberList* GetMembers() const override;

    void ActionAdd(ActionCall* call);
    void ActionSubstract(ActionCall* call);
    void ActionMultiply(ActionCall* call);
    void ActionDivide(ActionCall* call);
    void ActionSetCurValue(ActionCall* call);
    void ActionSetMaxValue(ActionCall* call);
    void ActionSetMinValue(ActionCall* call);

    // Every action ends here: the reached events on the unclamped value, the clamp, then
    // "OnChangedValue".
    void SetValue(float value, BaseEntity* activator);

    float m_curValue = 0.0f;
    float m_maxValue = 1.0f;
    float m_minValue = -1.0f;
    bool m_reachedMax = false;
    bool m_reachedMin = false;
    ActionList m_onChangedValue;
    ActionList m_onReachedMaxValue;
    ActionList m_onReachedMinValue;
};

class LogicTimer : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicTimer();
    ~LogicTimer() override;
    const MemberList* GetMembers() const override;
    void Update() override;

    void ActionEnable(ActionCall* call);
    void ActionDisable(ActionCall* call);
    void ActionToggle(ActionCall* call);
    void ActionReset(ActionCall* call);
    void ActionForceFire(ActionCall* call);
    void ActionSetTimeout(ActionCall* call);

    bool m_disabled = false;
    float m_timeout = 0.0f;
    ActionList m_onTimer;

private:
    void Join();
    void Leave();
};

class LogicMapLoad : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicMapLoad();
    ~LogicMapLoad() override;
    const MemberList* GetMembers() const override;
    void Update() override;

    ActionList m_onLoad;
};

class LogicRelay : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicRelay();
    ~LogicRelay() override;
    const MemberList* GetMembers() const override;

    void ActionEnable(ActionCall* call);
    void ActionDisable(ActionCall* call);
    void ActionToggle(ActionCall* call);
    void ActionTrigger(ActionCall* call);

    bool m_disabled = false;
    bool m_removeOnFire = false;
    ActionList m_onTrigger;
};

class LogicBranch : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicBranch();
    ~LogicBranch() override;
    const MemberList* GetMembers() const override;

    void ActionSetValue(ActionCall* call);
    void ActionSetValueTest(ActionCall* call);
    void ActionToggle(ActionCall* call);
    void ActionToggleTest(ActionCall* call);
    void ActionTest(ActionCall* call);

    bool m_value = false;
    ActionList m_onTrue;
    ActionList m_onFalse;
};

class LogicHudMessage : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicHudMessage();
    const MemberList* GetMembers() const override;

    void ActionShowMessage(ActionCall* call);

    std::string m_message;
    float m_timeToShow = 2.0f;
};

class LogicConsoleCommand : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicConsoleCommand();
    const MemberList* GetMembers() const override;

    // Runs the text's commands (';' or line ends between them) one by one as data text,
    // at once and without touching the command buffer.
    void ActionExecCommand(ActionCall* call);
};

class LogicEvalScript : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicEvalScript();
    const MemberList* GetMembers() const override;

    void ActionEval(ActionCall* call);
};

class LogicScriptRun : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicScriptRun();
    const MemberList* GetMembers() const override;

    void ActionScriptRun(ActionCall* call);
};

class LogicChangeRelationship : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    LogicChangeRelationship();
    const MemberList* GetMembers() const override;

    void ActionSetFriendly(ActionCall* call);
    void ActionSetNeutral(ActionCall* call);
    void ActionSetHostile(ActionCall* call);

    i32 m_group1 = -1;
    i32 m_group2 = -1;

private:
    void Apply(int relation);
};

// The animation list: at most 16 activities, names of at most 31 characters.
constexpr u32 PLAY_ANIMATIONS_MAX = 16;
constexpr u32 PLAY_ANIMATIONS_NAME_MAX = 31;

class LogicPlayAnimations : public LogicBase {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    struct Entry {
        FixedString<PLAY_ANIMATIONS_NAME_MAX> name;
        bool looped = false;
    };

    LogicPlayAnimations();
    ~LogicPlayAnimations() override;
    const MemberList* GetMembers() const override;
    void Update() override;
    bool SaveBinary(FileHandle& out) override;
    // Refuses (ERROR, list unchanged) a count above 16 or a name above 31 characters.
    bool LoadBinary(FileHandle& in) override;

    void ActionStart(ActionCall* call);
    void ActionStop(ActionCall* call);

    // The "activities" text into the list (WARNING lines for what it cannot use).
    void Parse();
    u32 GetCount() const { return m_count; }
    const Entry& GetEntry(u32 i) const { return m_entries[i]; }

    std::string m_actString;
    FixedString<ENTITY_NAME_SIZE> m_entityName;
    EntityId m_target;
    bool m_parsed = false;
    i32 m_currActivity = 0;
    bool m_ignoreEnemies = false;

private:
    BaseEntity* LiveTarget() const;
    void PlayCurrent();
    void StopUpdating();

    Entry m_entries[PLAY_ANIMATIONS_MAX];
    u32 m_count = 0;
};

} // namespace zel::ai
