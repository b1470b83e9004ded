// Shake and fade entities.
#include "game/level/EnvShake.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/ScreenEffects.h"
#include "game/level/EnvironmentSettings.h"
#include "kernel/MathColor.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

// Factory that EnvShake::s_classDesc points to. The tag object lives until the return, so the
// allocation happens while the AI/Entities tag is in scope. The nothrow form gives null when
// memory runs out, so callers get a null object instead of an exception.
zelUnk* CreateEnvShakeObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvShake();
}
zelUnk* CreateEnvFadeObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvFade();
}

// The action's number within 0..hi (NaN gives 0).
float ShakeParam(const ActionCall* call, float hi)
{
    // A missing call counts as 0, the lowest value of the range.
    const float v = call ? call->params.ToFloat() : 0.0f;
    // Written as a negated test so that NaN, which fails every comparison, lands here together
    // with zero and negative numbers. With hi = 10, an input of -3 gives 0, 4 gives 4 and 25 gives
    // 10.
    if (!(v > 0.0f))
        return 0.0f;
    return std::min(v, hi);
}

// Shared by the field entries of both tables below, so changing it alters how the shake fields and
// the fade fields are handled alike.
constexpr u32 SHAKE_FLAGS = MEMBER_STATE | MEMBER_MAP_PROPERTY;

const MemberInfo ENV_SHAKE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EnvShake, m_amplitude, MEMBER_FLOAT, SHAKE_FLAGS, "amplitude"),
    ZEL_MEMBER_FIELD(EnvShake, m_frequency, MEMBER_FLOAT, SHAKE_FLAGS, "frequency"),
    ZEL_MEMBER_FIELD(EnvShake, m_radius, MEMBER_FLOAT, SHAKE_FLAGS, "radius"),
    ZEL_MEMBER_FIELD(EnvShake, m_duration, MEMBER_FLOAT, SHAKE_FLAGS, "duration"),
    ZEL_MEMBER_FIELD(EnvShake, m_playerOriented, MEMBER_BOOL, SHAKE_FLAGS, "player_oriented"),
    ZEL_MEMBER_ACTION(EnvShake, StartShake),
    ZEL_MEMBER_ACTION(EnvShake, SetAmplitude),
    ZEL_MEMBER_ACTION(EnvShake, SetFrequency),
    ZEL_MEMBER_ACTION(EnvShake, SetRadius),
    ZEL_MEMBER_ACTION(EnvShake, SetDuration),
};

// The action entries are written out because the public names differ from the method names:
// SetFadeColor calls ActionSetColor, StartFade calls ActionStart. Renaming a public string breaks
// maps and scripts that use it, while renaming a method does not.
const MemberInfo ENV_FADE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EnvFade, m_color, MEMBER_COLOR, SHAKE_FLAGS, "fade_color"),
    ZEL_MEMBER_FIELD(EnvFade, m_alpha, MEMBER_FLOAT, SHAKE_FLAGS, "fade_alpha"),
    ZEL_MEMBER_FIELD(EnvFade, m_fadeTime, MEMBER_FLOAT, SHAKE_FLAGS, "fade_time"),
    MemberInfo{&CallMemberAction<EnvFade, &EnvFade::ActionSetColor>, nullptr, 0, MEMBER_NONE, "ActionSetColor", 1,
               MEMBER_ACTION, "SetFadeColor"},
    MemberInfo{&CallMemberAction<EnvFade, &EnvFade::ActionSetAlpha>, nullptr, 0, MEMBER_NONE, "ActionSetAlpha", 1,
               MEMBER_ACTION, "SetFadeAlpha"},
    MemberInfo{&CallMemberAction<EnvFade, &EnvFade::ActionSetTime>, nullptr, 0, MEMBER_NONE, "ActionSetTime", 1,
               MEMBER_ACTION, "SetFadeTime"},
    MemberInfo{&CallMemberAction<EnvFade, &EnvFade::ActionStart>, nullptr, 0, MEMBER_NONE, "ActionStart", 1,
               MEMBER_ACTION, "StartFade"},
};

} // namespace

ClassDesc EnvShake::s_classDesc = {"EnvShake", sizeof(EnvShake), &CreateEnvShakeObject, &zelUnk::Destroy,
                                   &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc EnvFade::s_classDesc = {"EnvFade", sizeof(EnvFade), &CreateEnvFadeObject, &zelUnk::Destroy,
                                  &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
// Chained to the BaseEntity list, so a member lookup can go on from these entries to the inherited
// ones.
const MemberList EnvShake::s_members = {ENV_SHAKE_MEMBERS, sizeof(ENV_SHAKE_MEMBERS) / sizeof(ENV_SHAKE_MEMBERS[0]),
                                        "EnvShake", &BaseEntity::s_members};
const MemberList EnvFade::s_members = {ENV_FADE_MEMBERS, sizeof(ENV_FADE_MEMBERS) / sizeof(ENV_FADE_MEMBERS[0]),
                                       "EnvFade", &BaseEntity::s_members};

// ---- EnvShake ----

EnvShake::EnvShake()
{
    SetClassDesc(&s_classDesc);
    // This entity draws nothing and does its work inside its actions, so it is marked not
    // renderable and taken off updating.
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    // The complement is computed as an int, and the cast brings the mask back to 16 bits before it
    // is applied.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* EnvShake::GetMembers() const
{
    return &s_members;
}

// The base part is read first, then each shake value with its own fallback, so a definition
// without any of these keys still gives a complete shake: amplitude 0.8, frequency 80, radius 30,
// duration 5, centred on the entity.
void EnvShake::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    m_amplitude = ScriptDict::GetFloatOr(def, "amplitude", 0.8f);
    m_frequency = ScriptDict::GetFloatOr(def, "frequency", 80.0f);
    m_radius = ScriptDict::GetFloatOr(def, "radius", 30.0f);
    m_duration = ScriptDict::GetFloatOr(def, "duration", 5.0f);
    m_playerOriented = ScriptDict::GetBoolOr(def, "player_oriented", false);
}

// Takes the values as they stand at this moment, so the Set actions must run before StartShake to
// affect that shake.
void EnvShake::ActionStartShake(ActionCall*)
{
    Vec3 origin = GetPosition();
    // With no player character the origin stays at the entity's own position, so the shake still
    // happens.
    if (m_playerOriented)
        if (BaseEntity* character = GetGameHooks().GetPlayerCharacter())
            origin = character->GetPosition();
    if (ScreenEffects* fx = ScreenEffects::Get())
        fx->AddShake(origin, m_duration, m_radius, m_amplitude, m_frequency);
}

void EnvShake::ActionSetAmplitude(ActionCall* call)
{
    m_amplitude = ShakeParam(call, ENV_SHAKE_MAX_AMPLITUDE);
}

void EnvShake::ActionSetFrequency(ActionCall* call)
{
    m_frequency = ShakeParam(call, ENV_SHAKE_MAX_FREQUENCY);
}

void EnvShake::ActionSetRadius(ActionCall* call)
{
    m_radius = ShakeParam(call, ENV_SHAKE_MAX_RADIUS);
}

void EnvShake::ActionSetDuration(ActionCall* call)
{
    m_duration = ShakeParam(call, ENV_SHAKE_MAX_DURATION);
}

// ---- EnvFade ----

EnvFade::EnvFade()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* EnvFade::GetMembers() const
{
    return &s_members;
}

// The colour may come as text or as a vector, and the two forms take different paths. Text that
// does not parse leaves m_color as it was.
void EnvFade::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    def.GetFloat("fade_alpha", m_alpha);
    m_fadeTime = ScriptDict::GetFloatOr(def, "fade_time", 2.0f);
    if (def.GetType("fade_color") == ScriptValueType::String) {
        const char* text = nullptr;
        u32 c = 0;
        if (def.GetString("fade_color", text) && text && ParseColor(text, c))
            m_color = c;
    } else {
        Vec3 v;
        if (def.GetVec3("fade_color", v)) {
            // The vector is wrapped in a local action call so that ActionColour does the
            // conversion, with the same clamping to 0..255 as a SetFadeColor action.
            ActionCall call;
            call.params.SetVec3(v);
            ActionColour(&call, m_color);
        }
    }
}

// Handles the colour text here and leaves other properties, as well as colour text that ParseColor
// rejects, to the base class. The parsed value goes through a local first, so a failed parse does
// not disturb m_color.
bool EnvFade::SetProperty(const char* name, const char* value)
{
    // A colour text of the map ("255 0 0" or "255 0 0 128").
    if (name && value && StrCmp(name, "fade_color") == 0) {
        u32 c = 0;
        if (ParseColor(value, c)) {
            m_color = c;
            return true;
        }
    }
    return BaseEntity::SetProperty(name, value);
}

// A value that ActionColour cannot read as a colour leaves the current one in place.
void EnvFade::ActionSetColor(ActionCall* call)
{
    ActionColour(call, m_color);
}

void EnvFade::ActionSetAlpha(ActionCall* call)
{
    m_alpha = call ? call->params.ToFloat() : 0.0f;
}

void EnvFade::ActionSetTime(ActionCall* call)
{
    m_fadeTime = call ? call->params.ToFloat() : 0.0f;
}

// Hands the stored colour, alpha and time to the screen effects, and does nothing when those do
// not exist.
void EnvFade::ActionStart(ActionCall*)
{
    ScreenEffects* fx = ScreenEffects::Get();
    if (!fx)
        return;
    FadeColor c;
    // Turns 8-bit channels into the 0..1 range: 255 becomes 1.0 and 51 becomes 0.2.
    c.r = float(ColorRed(m_color)) / 255.0f;
    c.g = float(ColorGreen(m_color)) / 255.0f;
    c.b = float(ColorBlue(m_color)) / 255.0f;
    // The opacity comes from m_alpha, so an alpha given inside the colour text has no effect on
    // the fade.
    c.a = m_alpha;
    fx->StartFade(c, m_fadeTime);
}

} // namespace zel::ai
