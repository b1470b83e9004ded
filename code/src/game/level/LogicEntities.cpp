// Logic entities: counters, timers, map-load signals, relays, branches, HUD messages,
// console commands, script text, mission calls and relationship changes.
#include "game/level/LogicEntities.h"

#include <new>
#include <string>

#include "game/entities/EntityContainer.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/RelationshipTable.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptServer.h"

namespace zel::ai {

namespace {

template <class T>
zelUnk* CreateLogicObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) T();
}

const char* LogicName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

BaseEntity* Activator(const ActionCall* call)
{
    return call ? call->activator : nullptr;
}

float ParamFloat(const ActionCall* call)
{
    return call ? call->params.ToFloat() : 0.0f;
}

const char* ParamText(const ActionCall* call)
{
    const char* text = call ? call->params.ToString() : nullptr;
    return text ? text : "";
}

constexpr u32 LOGIC_FLAGS = ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;

const MemberInfo COUNTER_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicCounter, m_curValue, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "current_value"),
    ZEL_MEMBER_FIELD(LogicCounter, m_maxValue, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "max_value"),
    ZEL_MEMBER_FIELD(LogicCounter, m_minValue, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "min_value"),
    ZEL_MEMBER_FIELD(LogicCounter, m_reachedMax, MEMBER_BOOL, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(LogicCounter, m_reachedMin, MEMBER_BOOL, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_OUTPUT(LogicCounter, m_onChangedValue, "OnChangedValue"),
    ZEL_MEMBER_OUTPUT(LogicCounter, m_onReachedMaxValue, "OnReachedMaxValue"),
    ZEL_MEMBER_OUTPUT(LogicCounter, m_onReachedMinValue, "OnReachedMinValue"),
    ZEL_MEMBER_ACTION(LogicCounter, Add),
    ZEL_MEMBER_ACTION(LogicCounter, Substract),
    ZEL_MEMBER_ACTION(LogicCounter, Multiply),
    ZEL_MEMBER_ACTION(LogicCounter, Divide),
    ZEL_MEMBER_ACTION(LogicCounter, SetCurValue),
    ZEL_MEMBER_ACTION(LogicCounter, SetMaxValue),
    ZEL_MEMBER_ACTION(LogicCounter, SetMinValue),
};

// The timer's "ResetTimer" runs ActionReset.
void CallTimerReset(BaseEntity* self, ActionCall* call)
{
    static_cast<LogicTimer*>(self)->ActionReset(call);
}

const MemberInfo TIMER_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicTimer, m_disabled, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "disabled"),
    ZEL_MEMBER_FIELD(LogicTimer, m_timeout, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "timeout"),
    ZEL_MEMBER_OUTPUT(LogicTimer, m_onTimer, "OnTimer"),
    ZEL_MEMBER_ACTION(LogicTimer, Enable),
    ZEL_MEMBER_ACTION(LogicTimer, Disable),
    ZEL_MEMBER_ACTION(LogicTimer, Toggle),
    MemberInfo{&CallTimerReset, nullptr, 0, MEMBER_NONE, "ActionReset", 1, MEMBER_ACTION, "ResetTimer"},
    ZEL_MEMBER_ACTION(LogicTimer, ForceFire),
    ZEL_MEMBER_ACTION(LogicTimer, SetTimeout),
};

const MemberInfo MAP_LOAD_MEMBERS[] = {
    ZEL_MEMBER_OUTPUT(LogicMapLoad, m_onLoad, "OnLoad"),
};

const MemberInfo RELAY_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicRelay, m_disabled, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "disabled"),
    ZEL_MEMBER_FIELD(LogicRelay, m_removeOnFire, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "remove_on_fire"),
    ZEL_MEMBER_OUTPUT(LogicRelay, m_onTrigger, "OnTrigger"),
    ZEL_MEMBER_ACTION(LogicRelay, Enable),
    ZEL_MEMBER_ACTION(LogicRelay, Disable),
    ZEL_MEMBER_ACTION(LogicRelay, Toggle),
    ZEL_MEMBER_ACTION(LogicRelay, Trigger),
};

const MemberInfo BRANCH_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicBranch, m_value, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "value"),
    ZEL_MEMBER_OUTPUT(LogicBranch, m_onTrue, "OnTrue"),
    ZEL_MEMBER_OUTPUT(LogicBranch, m_onFalse, "OnFalse"),
    ZEL_MEMBER_ACTION(LogicBranch, SetValue),
    ZEL_MEMBER_ACTION(LogicBranch, SetValueTest),
    ZEL_MEMBER_ACTION(LogicBranch, Toggle),
    ZEL_MEMBER_ACTION(LogicBranch, ToggleTest),
    ZEL_MEMBER_ACTION(LogicBranch, Test),
};

const MemberInfo HUD_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicHudMessage, m_message, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "message"),
    ZEL_MEMBER_FIELD(LogicHudMessage, m_timeToShow, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "time_to_show"),
    ZEL_MEMBER_ACTION(LogicHudMessage, ShowMessage),
};

const MemberInfo CONSOLE_MEMBERS[] = {
    ZEL_MEMBER_ACTION(LogicConsoleCommand, ExecCommand),
};

const MemberInfo EVAL_MEMBERS[] = {
    ZEL_MEMBER_ACTION(LogicEvalScript, Eval),
};

// "RunScript" runs ActionScriptRun.
void CallScriptRun(BaseEntity* self, ActionCall* call)
{
    static_cast<LogicScriptRun*>(self)->ActionScriptRun(call);
}

const MemberInfo SCRIPT_RUN_MEMBERS[] = {
    MemberInfo{&CallScriptRun, nullptr, 0, MEMBER_NONE, "ActionScriptRun", 1, MEMBER_ACTION, "RunScript"},
};

// The script names of the relationship actions differ from their operations.
void CallSetFriendly(BaseEntity* self, ActionCall* call)
{
    static_cast<LogicChangeRelationship*>(self)->ActionSetFriendly(call);
}
void CallSetNeutral(BaseEntity* self, ActionCall* call)
{
    static_cast<LogicChangeRelationship*>(self)->ActionSetNeutral(call);
}
void CallSetHostile(BaseEntity* self, ActionCall* call)
{
    static_cast<LogicChangeRelationship*>(self)->ActionSetHostile(call);
}

const MemberInfo RELATIONSHIP_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicChangeRelationship, m_group1, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "group1"),
    ZEL_MEMBER_FIELD(LogicChangeRelationship, m_group2, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "group2"),
    MemberInfo{&CallSetFriendly, nullptr, 0, MEMBER_NONE, "ActionSetFriendly", 1, MEMBER_ACTION, "SetFriends"},
    MemberInfo{&CallSetNeutral, nullptr, 0, MEMBER_NONE, "ActionSetNeutral", 1, MEMBER_ACTION, "SetNeutral"},
    MemberInfo{&CallSetHostile, nullptr, 0, MEMBER_NONE, "ActionSetHostile", 1, MEMBER_ACTION, "SetEnemies"},
};

template <size_t N>
constexpr u32 Count(const MemberInfo (&)[N])
{
    return static_cast<u32>(N);
}

} // namespace

ClassDesc LogicBase::s_classDesc = {"LogicBase", sizeof(LogicBase), &CreateLogicObject<LogicBase>, &zelUnk::Destroy,
                                    &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicCounter::s_classDesc = {"LogicCounter", sizeof(LogicCounter), &CreateLogicObject<LogicCounter>,
                                       &zelUnk::Destroy, &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicTimer::s_classDesc = {"LogicTimer", sizeof(LogicTimer), &CreateLogicObject<LogicTimer>,
                                     &zelUnk::Destroy, &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicMapLoad::s_classDesc = {"LogicMapLoad", sizeof(LogicMapLoad), &CreateLogicObject<LogicMapLoad>,
                                       &zelUnk::Destroy, &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicRelay::s_classDesc = {"LogicRelay", sizeof(LogicRelay), &CreateLogicObject<LogicRelay>,
                                     &zelUnk::Destroy, &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicBranch::s_classDesc = {"LogicBranch", sizeof(LogicBranch), &CreateLogicObject<LogicBranch>,
                                      &zelUnk::Destroy, &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicHudMessage::s_classDesc = {"LogicHudMessage", sizeof(LogicHudMessage),
                                          &CreateLogicObject<LogicHudMessage>, &zelUnk::Destroy,
                                          &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicConsoleCommand::s_classDesc = {"LogicConsoleCommand", sizeof(LogicConsoleCommand),
                                              &CreateLogicObject<LogicConsoleCommand>, &zelUnk::Destroy,
                                              &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicEvalScript::s_classDesc = {"LogicEvalScript", sizeof(LogicEvalScript),
                                          &CreateLogicObject<LogicEvalScript>, &zelUnk::Destroy,
                                          &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicScriptRun::s_classDesc = {"LogicScriptRun", sizeof(LogicScriptRun), &CreateLogicObject<LogicScriptRun>,
                                         &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc LogicChangeRelationship::s_classDesc = {"LogicChangeRelationship", sizeof(LogicChangeRelationship),
                                                  &CreateLogicObject<LogicChangeRelationship>, &zelUnk::Destroy,
                                                  &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList LogicCounter::s_members = {COUNTER_MEMBERS, Count(COUNTER_MEMBERS), "LogicCounter",
                                            &BaseEntity::s_members};
const MemberList LogicTimer::s_members = {TIMER_MEMBERS, Count(TIMER_MEMBERS), "LogicTimer", &BaseEntity::s_members};
const MemberList LogicMapLoad::s_members = {MAP_LOAD_MEMBERS, Count(MAP_LOAD_MEMBERS), "LogicMapLoad",
                                            &BaseEntity::s_members};
const MemberList LogicRelay::s_members = {RELAY_MEMBERS, Count(RELAY_MEMBERS), "LogicRelay", &BaseEntity::s_members};
const MemberList LogicBranch::s_members = {BRANCH_MEMBERS, Count(BRANCH_MEMBERS), "LogicBranch",
                                           &BaseEntity::s_members};
const MemberList LogicHudMessage::s_members = {HUD_MEMBERS, Count(HUD_MEMBERS), "LogicHudMessage",
                                               &BaseEntity::s_members};
const MemberList LogicConsoleCommand::s_members = {CONSOLE_MEMBERS, Count(CONSOLE_MEMBERS), "LogicConsoleCommand",
                                                   &BaseEntity::s_members};
const MemberList LogicEvalScript::s_members = {EVAL_MEMBERS, Count(EVAL_MEMBERS), "LogicEvalScript",
                                               &BaseEntity::s_members};
const MemberList LogicScriptRun::s_members = {SCRIPT_RUN_MEMBERS, Count(SCRIPT_RUN_MEMBERS), "LogicScriptRun",
                                              &BaseEntity::s_members};
const MemberList LogicChangeRelationship::s_members = {RELATIONSHIP_MEMBERS, Count(RELATIONSHIP_MEMBERS),
                                                       "LogicChangeRelationship", &BaseEntity::s_members};

// ---- LogicBase ----

LogicBase::LogicBase()
{
    SetClassDesc(&s_classDesc);
    m_flags |= LOGIC_FLAGS;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

void LogicBase::DebugDraw()
{
    rend::HelperDraw::SolidSphere(GetPosition(), LOGIC_DEBUG_RADIUS, LOGIC_DEBUG_COLOUR);
}

// ---- LogicCounter ----

LogicCounter::LogicCounter()
{
    SetClassDesc(&s_classDesc);
}

LogicCounter::~LogicCounter()
{
    ActionList::Clear(m_onChangedValue);
    ActionList::Clear(m_onReachedMaxValue);
    ActionList::Clear(m_onReachedMinValue);
}

const MemberList* LogicCounter::GetMembers() const
{
    return &s_members;
}

void LogicCounter::SetValue(float v, BaseEntity* activator)
{
    if (v >= m_maxValue) {
        if (!m_reachedMax) {
            ActionList::FireForEntity(m_onReachedMaxValue, activator, this);
            m_reachedMax = true;
        }
    } else {
        m_reachedMax = false;
    }
    if (v <= m_minValue) {
        if (!m_reachedMin) {
            ActionList::FireForEntity(m_onReachedMinValue, activator, this);
            m_reachedMin = true;
        }
    } else {
        m_reachedMin = false;
    }
    if (v > m_maxValue)
        v = m_maxValue;
    else if (v < m_minValue)
        v = m_minValue;
    m_curValue = v;
    ActionList::FireForEntity(m_onChangedValue, activator, this);
}

void LogicCounter::ActionAdd(ActionCall* call)
{
    SetValue(m_curValue + ParamFloat(call), Activator(call));
}

void LogicCounter::ActionSubstract(ActionCall* call)
{
    SetValue(m_curValue - ParamFloat(call), Activator(call));
}

void LogicCounter::ActionMultiply(ActionCall* call)
{
    SetValue(m_curValue * ParamFloat(call), Activator(call));
}

void LogicCounter::ActionDivide(ActionCall* call)
{
    const float p = ParamFloat(call);
    if (p == 0.0f) {
        ZEL_LOG_ERROR("Design error: divide by zero in LogicCounter '%s'", LogicName(this));
        SetValue(m_curValue, Activator(call));
        return;
    }
    SetValue(m_curValue / p, Activator(call));
}

void LogicCounter::ActionSetCurValue(ActionCall* call)
{
    SetValue(ParamFloat(call), Activator(call));
}

void LogicCounter::ActionSetMaxValue(ActionCall* call)
{
    m_maxValue = ParamFloat(call);
    SetValue(m_curValue, Activator(call));
}

void LogicCounter::ActionSetMinValue(ActionCall* call)
{
    m_minValue = ParamFloat(call);
    SetValue(m_curValue, Activator(call));
}

// ---- LogicTimer ----

LogicTimer::LogicTimer()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

LogicTimer::~LogicTimer()
{
    ActionList::Clear(m_onTimer);
}

const MemberList* LogicTimer::GetMembers() const
{
    return &s_members;
}

void LogicTimer::Join()
{
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

void LogicTimer::Leave()
{
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

void LogicTimer::Update()
{
    if (m_disabled)
        return;
    ActionList::FireForEntity(m_onTimer, this, this);
    if (!m_disabled)
        m_thinkDelay = m_timeout;
}

void LogicTimer::ActionEnable(ActionCall*)
{
    Join();
    m_disabled = false;
    m_thinkDelay = m_timeout;
}

void LogicTimer::ActionDisable(ActionCall*)
{
    m_disabled = true;
    Leave();
}

void LogicTimer::ActionToggle(ActionCall*)
{
    m_disabled = !m_disabled;
    if (m_disabled) {
        Leave();
    } else {
        Join();
        m_thinkDelay = m_timeout;
    }
}

void LogicTimer::ActionReset(ActionCall*)
{
    if (!m_disabled)
        m_thinkDelay = m_timeout;
}

void LogicTimer::ActionForceFire(ActionCall*)
{
    if (m_disabled)
        return;
    ActionList::FireForEntity(m_onTimer, this, this);
    m_thinkDelay = m_timeout;
}

void LogicTimer::ActionSetTimeout(ActionCall* call)
{
    m_timeout = ParamFloat(call);
    if (!m_disabled) {
        Join();
        m_thinkDelay = m_timeout;
    }
}

// ---- LogicMapLoad ----

LogicMapLoad::LogicMapLoad()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

LogicMapLoad::~LogicMapLoad()
{
    ActionList::Clear(m_onLoad);
}

const MemberList* LogicMapLoad::GetMembers() const
{
    return &s_members;
}

void LogicMapLoad::Update()
{
    if (m_flags & ENTITY_REMOVED)
        return;
    ActionList::FireForEntity(m_onLoad, nullptr, this);
    Remove();
}

// ---- LogicRelay ----

LogicRelay::LogicRelay()
{
    SetClassDesc(&s_classDesc);
}

LogicRelay::~LogicRelay()
{
    ActionList::Clear(m_onTrigger);
}

const MemberList* LogicRelay::GetMembers() const
{
    return &s_members;
}

void LogicRelay::ActionEnable(ActionCall*)
{
    m_disabled = false;
}

void LogicRelay::ActionDisable(ActionCall*)
{
    m_disabled = true;
}

void LogicRelay::ActionToggle(ActionCall*)
{
    m_disabled = !m_disabled;
}

void LogicRelay::ActionTrigger(ActionCall* call)
{
    if (m_disabled || (m_flags & ENTITY_REMOVED))
        return;
    ActionList::FireForEntity(m_onTrigger, Activator(call), this);
    if (m_removeOnFire)
        Remove();
}

// ---- LogicBranch ----

LogicBranch::LogicBranch()
{
    SetClassDesc(&s_classDesc);
}

LogicBranch::~LogicBranch()
{
    ActionList::Clear(m_onTrue);
    ActionList::Clear(m_onFalse);
}

const MemberList* LogicBranch::GetMembers() const
{
    return &s_members;
}

void LogicBranch::ActionSetValue(ActionCall* call)
{
    m_value = call && call->params.ToInt() != 0;
}

void LogicBranch::ActionSetValueTest(ActionCall* call)
{
    ActionSetValue(call);
    ActionTest(call);
}

void LogicBranch::ActionToggle(ActionCall*)
{
    m_value = !m_value;
}

void LogicBranch::ActionToggleTest(ActionCall* call)
{
    m_value = !m_value;
    ActionTest(call);
}

void LogicBranch::ActionTest(ActionCall* call)
{
    ActionList::FireForEntity(m_value ? m_onTrue : m_onFalse, Activator(call), this);
}

// ---- LogicHudMessage ----

LogicHudMessage::LogicHudMessage()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* LogicHudMessage::GetMembers() const
{
    return &s_members;
}

void LogicHudMessage::ActionShowMessage(ActionCall*)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict globals, ui;
    scripts->GetGlobals(globals);
    if (globals.GetType("UI") != ScriptValueType::Table || !globals.GetDict("UI", ui) ||
        ui.GetType("ShowInfoText") != ScriptValueType::Function || !ui.BeginMethodCall("ShowInfoText"))
        return;
    ui.PushString(m_message.c_str());
    ui.PushFloat(m_timeToShow);
    ui.CallVoid();
}

// ---- LogicConsoleCommand ----

LogicConsoleCommand::LogicConsoleCommand()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* LogicConsoleCommand::GetMembers() const
{
    return &s_members;
}

void LogicConsoleCommand::ActionExecCommand(ActionCall* call)
{
    // One command at a time, split where the command buffer would split it: at ';' and
    // line ends outside double quotes. Nothing else waiting in the buffer runs.
    ConCmdSystem::ExecuteTextNow(
        ParamText(call), CONCMD_SOURCE_DATA,
        [](const char* line, void* self) {
            ZEL_LOG_INFO("LogicConsoleCommand '%s': %s", LogicName(static_cast<LogicConsoleCommand*>(self)), line);
        },
        this);
}

// ---- LogicEvalScript ----

LogicEvalScript::LogicEvalScript()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* LogicEvalScript::GetMembers() const
{
    return &s_members;
}

void LogicEvalScript::ActionEval(ActionCall* call)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptFrameBudget budget(*scripts, "eval_script");
    if (budget.Refused())
        return;
    const bool ok = scripts->RunString(ParamText(call), "eval_script");
    if (!ok || budget.Failed())
        ZEL_LOG_ERROR("LogicEvalScript (%s): %s", LogicName(this),
                      budget.Failed() ? budget.GetMessage() : scripts->GetLastError());
}

// ---- LogicScriptRun ----

LogicScriptRun::LogicScriptRun()
{
    SetClassDesc(&s_classDesc);
    m_flags |= LOGIC_FLAGS;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* LogicScriptRun::GetMembers() const
{
    return &s_members;
}

void LogicScriptRun::ActionScriptRun(ActionCall* call)
{
    const char* method = ParamText(call);
    if (StrIsEmpty(method))
        return;
    GetGameHooks().CallMission(method, nullptr, 0, nullptr);
}

// ---- LogicChangeRelationship ----

LogicChangeRelationship::LogicChangeRelationship()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* LogicChangeRelationship::GetMembers() const
{
    return &s_members;
}

void LogicChangeRelationship::Apply(int relation)
{
    if (m_group1 < 0 || m_group1 > 31 || m_group2 < 0 || m_group2 > 31) {
        ZEL_LOG_ERROR("LogicChangeRelationship: one of group is not specified. Group1: %d, group2: %d", m_group1,
                      m_group2);
        return;
    }
    if (RelationshipTable* table = RelationshipTable::Get())
        table->Set(m_group1, m_group2, relation);
}

void LogicChangeRelationship::ActionSetFriendly(ActionCall*)
{
    Apply(0);
}

void LogicChangeRelationship::ActionSetNeutral(ActionCall*)
{
    Apply(1);
}

void LogicChangeRelationship::ActionSetHostile(ActionCall*)
{
    Apply(2);
}

} // namespace zel::ai
