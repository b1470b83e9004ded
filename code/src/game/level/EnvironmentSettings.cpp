// Environment settings, fog entities and fog zones.
#include "game/level/EnvironmentSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/PostEffects.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/MathColor.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "physics/TraceHelpers.h"
#include "rendersystem/Camera.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel::ai {

// Length of the blend when the camera's fog zone changes, in the units of EntityContainer::s_time.
// EnvFog entities use their own lerp_time instead.
CVar g_fogBlendTime("g_fogBlendTime", CVAR_FLOAT, "0.2", CVAR_NOSAVE);

namespace {

constexpr float ENV_RAD_TO_DEG = 57.29578f;
constexpr float ENV_DEG_TO_RAD = 0.0174533f;
// One 255th, which turns an 8-bit channel into 0..1.
constexpr float ENV_BYTE = 0.003921569f;

// The first settings entity constructed and still alive, or null. Fog zones reach their settings
// through it.
EnvironmentSettings* g_envSettings = nullptr;

CVar* EnvVar(const char* name)
{
    return CVar::Find(name);
}

// The fallback covers a variable that is not registered. The setters below skip such a variable
// silently, so this code also runs where the renderer's variables do not exist.
u32 EnvColour(const char* name, u32 fallback)
{
    const CVar* v = EnvVar(name);
    return v ? v->GetUInt() : fallback;
}

float EnvFloat(const char* name, float fallback)
{
    const CVar* v = EnvVar(name);
    return v ? v->GetFloat() : fallback;
}

void EnvSetColour(const char* name, u32 value)
{
    if (CVar* v = EnvVar(name))
        v->SetUInt(value);
}

void EnvSetFloat(const char* name, float value)
{
    if (CVar* v = EnvVar(name))
        v->SetFloat(value);
}

const char* EnvName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

// Whether the entity or one of its ancestors lies in an ambient box (those light it).
bool EnvUnderAmbientBox(const BaseEntity* e)
{
    // The step limit ends the walk even if the parent links were to form a loop.
    u32 steps = 0;
    for (const BaseEntity* a = e; a && steps < ENTITY_MAX_OBJECTS; a = a->GetParent(), ++steps)
        if (a->m_renderEntity && a->m_renderEntity->GetAmbientBoxCount() > 0)
            return true;
    return false;
}

// Builds a name from the scene, in lower case: a scene called "Harbor" gives
// textures/postEffects/ColorRemap_harbor.dds. Without a scene name the title is "normal".
std::string EnvDefaultRemapName()
{
    std::string title = "normal";
    if (Scene* scene = Scene::Get())
        if (scene->GetName() && scene->GetName()[0])
            title = scene->GetName();
    for (char& c : title)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char text[300];
    std::snprintf(text, sizeof text, "textures/postEffects/ColorRemap_%s.dds", title.c_str());
    // A very long scene name is cut by the buffer or exceeds the length limit. A scene name may
    // also hold characters the check refuses. In these cases the fallback texture is used.
    return EnvironmentSettings::IsAcceptedRemapName(text) ? std::string(text) : std::string(ENV_REMAP_FALLBACK);
}

zelUnk* CreateEnvironmentSettingsObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvironmentSettings();
}
zelUnk* CreateEnvFogObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvFog();
}
zelUnk* CreateEnvFogscapeObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) EnvFogscape();
}

// Script entry for Apply. Argument 0 is the settings object, and a null result makes the call do
// nothing.
int Script_EnvApply(IScriptCall& call)
{
    if (auto* e = static_cast<EnvironmentSettings*>(call.GetObject(0, &EnvironmentSettings::s_classDesc)))
        e->ApplySettings();
    return 0;
}

const ScriptMethodRecord ENV_SETTINGS_METHODS[] = {
    {"Apply", &Script_EnvApply, "void", "", "apply current environment settings"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Marks a field as both saved and settable from the map.
constexpr u32 ENV_PROP = MEMBER_SAVED | MEMBER_MAP_PROPERTY;

const MemberInfo ENV_SETTINGS_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_fogColor, MEMBER_COLOR, ENV_PROP, "fog_color"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_fogPower, MEMBER_FLOAT, ENV_PROP, "fog_power"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_fogStart, MEMBER_FLOAT, ENV_PROP, "fog_start"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_fogEnd, MEMBER_FLOAT, ENV_PROP, "fog_end"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_ambientColor, MEMBER_COLOR, ENV_PROP, "ambient_color"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_diffuseColor, MEMBER_COLOR, ENV_PROP, "diffuse_color"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_specularColor, MEMBER_COLOR, ENV_PROP, "specular_color"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_lightDir, MEMBER_DIRECTION, ENV_PROP, "light_dir"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_remapTinBase, MEMBER_COLOR, ENV_PROP, "remapTinBase"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_remapTinDelta, MEMBER_COLOR, ENV_PROP, "remapTinDelta"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_remapBias, MEMBER_COLOR, ENV_PROP, "remapBias"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_remapBiasAlpha, MEMBER_FLOAT, ENV_PROP, "remapBiasAlpha"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_remapTinLerp, MEMBER_FLOAT, ENV_PROP, "remapTinLerp"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_bloomnessFactor, MEMBER_FLOAT, ENV_PROP, "bloomnessFactor"),
    ZEL_MEMBER_FIELD(EnvironmentSettings, m_remapTexture, MEMBER_STRING, ENV_PROP, "remapTexture"),
    ZEL_MEMBER_ACTION(EnvironmentSettings, SetFogColor),
    ZEL_MEMBER_ACTION(EnvironmentSettings, SetFogPower),
    ZEL_MEMBER_ACTION(EnvironmentSettings, SetFogStart),
    ZEL_MEMBER_ACTION(EnvironmentSettings, SetFogEnd),
};

const MemberInfo ENV_FOG_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EnvFog, m_fogColor, MEMBER_COLOR, ENV_PROP, "fog_color"),
    ZEL_MEMBER_FIELD(EnvFog, m_fogStart, MEMBER_FLOAT, ENV_PROP, "fog_start"),
    ZEL_MEMBER_FIELD(EnvFog, m_fogEnd, MEMBER_FLOAT, ENV_PROP, "fog_end"),
    ZEL_MEMBER_FIELD(EnvFog, m_fogPower, MEMBER_FLOAT, ENV_PROP, "fog_power"),
    ZEL_MEMBER_FIELD(EnvFog, m_fadeTime, MEMBER_FLOAT, ENV_PROP, "lerp_time"),
    ZEL_MEMBER_ACTION(EnvFog, ApplyFogSettings),
};

const MemberInfo ENV_FOGSCAPE_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EnvFogscape, m_fogColor, MEMBER_COLOR, MEMBER_STATE | MEMBER_MAP_PROPERTY, "fog_color"),
    ZEL_MEMBER_FIELD(EnvFogscape, m_fogStart, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "fog_start"),
    ZEL_MEMBER_FIELD(EnvFogscape, m_fogEnd, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "fog_end"),
    ZEL_MEMBER_FIELD(EnvFogscape, m_fogPower, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "fog_power"),
    ZEL_MEMBER_FIELD(EnvFogscape, m_fadeTime, MEMBER_FLOAT, MEMBER_STATE | MEMBER_MAP_PROPERTY, "lerp_time"),
    ZEL_MEMBER_FIELD(EnvFogscape, m_enabled, MEMBER_BOOL, MEMBER_STATE, nullptr),
    ZEL_MEMBER_ACTION(EnvFogscape, Enable),
    ZEL_MEMBER_ACTION(EnvFogscape, Disable),
};

} // namespace

ClassDesc EnvironmentSettings::s_classDesc = {"EnvironmentSettings", sizeof(EnvironmentSettings),
                                              &CreateEnvironmentSettingsObject, &zelUnk::Destroy,
                                              &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, ENV_SETTINGS_METHODS};
ClassDesc EnvFog::s_classDesc = {"EnvFog", sizeof(EnvFog), &CreateEnvFogObject, &zelUnk::Destroy,
                                 &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc EnvFogscape::s_classDesc = {"EnvFogscape", sizeof(EnvFogscape), &CreateEnvFogscapeObject, &zelUnk::Destroy,
                                      &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList EnvironmentSettings::s_members = {
    ENV_SETTINGS_MEMBERS, sizeof(ENV_SETTINGS_MEMBERS) / sizeof(ENV_SETTINGS_MEMBERS[0]), "EnvironmentSettings",
    &BaseEntity::s_members};
const MemberList EnvFog::s_members = {ENV_FOG_MEMBERS, sizeof(ENV_FOG_MEMBERS) / sizeof(ENV_FOG_MEMBERS[0]), "EnvFog",
                                      &BaseEntity::s_members};
const MemberList EnvFogscape::s_members = {ENV_FOGSCAPE_MEMBERS,
                                           sizeof(ENV_FOGSCAPE_MEMBERS) / sizeof(ENV_FOGSCAPE_MEMBERS[0]),
                                           "EnvFogscape", &BaseEntity::s_members};

// ---- Fog settings ----

FogSetting FogSetting::ReadLive()
{
    FogSetting f;
    f.color = EnvColour("g_fogColor", 0x10101010u);
    f.start = EnvFloat("g_fogNearDist", 0.0f);
    f.end = EnvFloat("g_fogFarDist", 1000.0f);
    f.power = EnvFloat("g_fogPower", 1.0f);
    return f;
}

// The counterpart of ReadLive. All the fog changes go to the same four variables, so the last
// writer in a frame wins.
void FogSetting::WriteLive() const
{
    EnvSetColour("g_fogColor", color);
    EnvSetFloat("g_fogNearDist", start);
    EnvSetFloat("g_fogFarDist", end);
    EnvSetFloat("g_fogPower", power);
}

// Blends each of the four packed 8-bit channels by itself, since blending the whole word would
// carry from one channel into the next. The distances and the power are plain linear blends, and t
// is not clamped for them.
FogSetting FogSetting::Lerp(const FogSetting& source, const FogSetting& target, float t)
{
    FogSetting out;
    u32 packed = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const float a = float((source.color >> shift) & 0xFF) * ENV_BYTE;
        const float b = float((target.color >> shift) & 0xFF) * ENV_BYTE;
        // For a channel going from 0 to 200 with t = 0.25 this gives about 50. The clamp keeps a t
        // outside 0..1 from spilling over into the neighbouring channel.
        const float v = std::clamp((a + (b - a) * t) * 255.0f, 0.0f, 255.0f);
        packed |= (static_cast<u32>(v) & 0xFF) << shift;
    }
    out.color = packed;
    out.start = source.start + (target.start - source.start) * t;
    out.end = source.end + (target.end - source.end) * t;
    out.power = source.power + (target.power - source.power) * t;
    return out;
}

// Gives the fog for the time now and returns true once the blend is over, which tells the caller
// to stop. With start 10 and duration 2, a now of 10.5 gives t = 0.25 and false, while 12.1 gives
// the target and true.
bool BlendFog(const FogSetting& source, const FogSetting& target, float start, float duration, float now,
              FogSetting& out)
{
    // Zero, negative, NaN and infinite durations jump straight to the target, which also keeps the
    // division below from being done with them. The end test is strict, so exactly at the end t is
    // 1 and one more call is needed to finish.
    if (!(duration > 0.0f) || !std::isfinite(duration) || now > start + duration) {
        out = target;
        return true;
    }
    out = FogSetting::Lerp(source, target, (now - start) / duration);
    return false;
}

// Reads a colour from an action's value, given as text, a vector of 0..255 channels or a packed
// integer. On false, out is untouched, so callers can pass their live field directly.
bool ActionColour(const ActionCall* call, u32& out)
{
    if (!call)
        return false;
    switch (call->params.GetType()) {
    case VALUE_STRING: {
        const char* text = call->params.ToString();
        u32 c = 0;
        if (!text || !ParseColor(text, c))
            return false;
        out = c;
        return true;
    }
    case VALUE_VECTOR3: {
        const Vec3 v = call->params.GetVec3();
        // NaN and infinity become 0 before the clamp, because converting them to an integer is
        // undefined. Fractions are cut off: 254.9 gives 254 and 300 gives 255.
        auto channel = [](float f) { return static_cast<u32>(std::clamp(std::isfinite(f) ? f : 0.0f, 0.0f, 255.0f)); };
        out = MakeColor(channel(v.x), channel(v.y), channel(v.z));
        return true;
    }
    case VALUE_INT:
    case VALUE_UINT:
        // The integer is taken as the packed colour bits, so a negative number is simply a colour
        // with its top bit set.
        out = static_cast<u32>(call->params.ToInt());
        return true;
    default:
        return false;
    }
}

// ---- EnvironmentSettings ----

EnvironmentSettings::EnvironmentSettings()
{
    SetClassDesc(&s_classDesc);
    // The first instance wins. A later one works as an entity but does not replace the global, and
    // fog zones do not see it.
    if (!g_envSettings)
        g_envSettings = this;
    m_remapTexture = EnvDefaultRemapName();
    // Unlike the shake, fade and fog entities, this one updates from the start, because Update has
    // to watch the zones.
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE | ENTITY_UPDATING;
    SetUpdating(true);
}

EnvironmentSettings::~EnvironmentSettings()
{
    // Only the registered instance clears the pointer. Destroying another one must not cut the
    // zones off from the settings they joined.
    if (g_envSettings == this)
        g_envSettings = nullptr;
}

const MemberList* EnvironmentSettings::GetMembers() const
{
    return &s_members;
}

EnvironmentSettings* EnvironmentSettings::GetGlobal()
{
    return g_envSettings;
}

// Finds the settings by entity name, which need not be the instance GetGlobal returns. The class
// check comes before the cast because any entity can carry that name.
EnvironmentSettings* EnvironmentSettings::FindMapSettings()
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c ? c->FindEntityByName(ENV_SETTINGS_NAME) : nullptr;
    return e && IsGameClass(e, GameClass::EnvironmentSettings) ? static_cast<EnvironmentSettings*>(e) : nullptr;
}

// Accepts a relative .dds path of 5 to 259 characters with no drive or scheme colon and no parent
// step. Every route that sets m_remapTexture from outside relies on this check, and
// ApplyPostEffects repeats it before using the name.
bool EnvironmentSettings::IsAcceptedRemapName(const char* name)
{
    if (!name || !name[0])
        return false;
    const std::string s(name);
    // At least one character before ".dds". It also guarantees that the substr below starts inside
    // the string.
    if (s.size() < 5 || s.size() >= 260)
        return false;
    if (s[0] == '/' || s[0] == '\\' || s.find(':') != std::string::npos)
        return false;
    std::string lower = s.substr(s.size() - 4);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != ".dds")
        return false;
    // No ".." path part (a name like "a..b.dds" is fine).
    size_t begin = 0;
    // Walks the parts between slashes of either kind. "a/../b.dds" splits into "a", ".." and
    // "b.dds" and is refused at the second. The last part ends at the string's end, which moves
    // begin past the size and stops the loop.
    while (begin <= s.size()) {
        size_t end = s.find_first_of("/\\", begin);
        if (end == std::string::npos)
            end = s.size();
        if (s.compare(begin, end - begin, "..") == 0)
            return false;
        begin = end + 1;
    }
    return true;
}

bool EnvironmentSettings::SetRemapTexture(const char* name)
{
    if (!IsAcceptedRemapName(name)) {
        ZEL_LOG_ERROR("EnvironmentSettings '%s': remap texture '%s' refused (a relative .dds name without '..')",
                      EnvName(this), name ? name : "");
        return false;
    }
    m_remapTexture = name;
    return true;
}

// Used after the base class has written m_remapTexture directly through the member table, where no
// check runs. It puts the previous name back if the new one is not accepted.
void EnvironmentSettings::CheckRemapName(const char* previous)
{
    if (IsAcceptedRemapName(m_remapTexture.c_str()))
        return;
    ZEL_LOG_ERROR("EnvironmentSettings '%s': remap texture '%s' refused (a relative .dds name without '..')",
                  EnvName(this), m_remapTexture.c_str());
    m_remapTexture = previous;
}

bool EnvironmentSettings::Load(const XmlFileNode& node)
{
    // The copy must be taken before the base load overwrites the member, or there would be nothing
    // to go back to.
    const std::string previous = m_remapTexture;
    const bool ok = BaseEntity::Load(node);
    CheckRemapName(previous.c_str());
    return ok;
}

bool EnvironmentSettings::SetProperty(const char* name, const char* value)
{
    const std::string previous = m_remapTexture;
    const bool ok = BaseEntity::SetProperty(name, value);
    CheckRemapName(previous.c_str());
    if (CVar* math = EnvVar("pe_colRemapMath"))
        math->SetInt(1);
    // Applies everything after each single property, even when the base class refused it, so an
    // edit shows at once.
    ApplySettings();
    return ok;
}

// Pushes the stored fields out: fog and light to the console variables, colours to the render
// entities that already exist, and the rest to the post effects. It does not read live values, so
// fog set by an action or a zone is overwritten. CaptureSettings goes the other way.
void EnvironmentSettings::ApplySettings()
{
    FogSetting{m_fogColor, m_fogStart, m_fogEnd, m_fogPower}.WriteLive();
    EnvSetColour("g_ambientColor", m_ambientColor);
    EnvSetColour("g_diffuseColor", m_diffuseColor);
    EnvSetColour("g_specularColor", m_specularColor);
    const Vec3& d = m_lightDir;
    // Splits the direction into a turn around the vertical axis and an angle measured down from
    // straight up. A direction of (0, 0, 1) gives 0 and 90 degrees, and (0, -1, 0) gives 180 for
    // the second.
    EnvSetFloat("g_lightDir", std::atan2(d.x, d.z) * ENV_RAD_TO_DEG);
    // The clamp matters when a normalised vector has a y slightly past 1, for which acos would
    // return NaN.
    EnvSetFloat("g_lightDirVert", std::acos(std::clamp(d.y, -1.0f, 1.0f)) * ENV_RAD_TO_DEG);
    if (EntityContainer* container = EntityContainer::Get()) {
        EntityInnerContainer& table = container->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            BaseEntity* e = table.GetNode(i).object;
            // Leaves out freed slots, entities without a render part, those marked not renderable,
            // and those lit by an ambient box, whose light must not be replaced by the global one.
            if (!e || !e->m_renderEntity || e->HasFlags(ENTITY_NOT_RENDERABLE) || EnvUnderAmbientBox(e))
                continue;
            e->m_renderEntity->SetColors(m_ambientColor, m_diffuseColor, m_specularColor, m_lightDir, false);
        }
    }
    ApplyPostEffects();
}

// Hands the remap and bloom values to the script table PostEffects. Without a script state or that
// table it does nothing.
void EnvironmentSettings::ApplyPostEffects()
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState())
        return;
    ScriptDict table;
    if (!scripts->Globals().GetDict("PostEffects", table))
        return;
    // Colours cross into script as signed integers with the same bits. CaptureSettings casts them
    // back to u32, so colours with the top bit set survive the round trip.
    table.SetInt("remapTinBase", static_cast<int>(m_remapTinBase));
    table.SetInt("remapTinDelta", static_cast<int>(m_remapTinDelta));
    table.SetInt("remapBias", static_cast<int>(m_remapBias));
    table.SetFloat("remapBiasAlpha", m_remapBiasAlpha);
    table.SetFloat("remapTinLerp", m_remapTinLerp);
    table.SetFloat("bloomnessFactor", m_bloomnessFactor);
    FileServer* files = FileServer::Get();
    // A name that passes the check but has no file falls back to the default texture for this
    // call, while m_remapTexture keeps the chosen name.
    const bool exists = IsAcceptedRemapName(m_remapTexture.c_str()) && files && files->FileExists(m_remapTexture.c_str());
    const char* path = exists ? m_remapTexture.c_str() : ENV_REMAP_FALLBACK;
    // The call is made only if the field can be called, so a script without SetRemapTexture still
    // receives the values above.
    if (table.BeginFieldCall("SetRemapTexture")) {
        table.PushString(path);
        table.CallVoid();
    }
}

// Takes the live state into the fields, so that a look tuned through variables and scripts can be
// kept with the entity. The fog and light part comes first and does not need scripts. The rest is
// skipped when there is no PostEffects table.
void EnvironmentSettings::CaptureSettings()
{
    const FogSetting fog = FogSetting::ReadLive();
    m_fogColor = fog.color;
    m_fogStart = fog.start;
    m_fogEnd = fog.end;
    m_fogPower = fog.power;
    m_ambientColor = EnvColour("g_ambientColor", m_ambientColor);
    m_diffuseColor = EnvColour("g_diffuseColor", m_diffuseColor);
    m_specularColor = EnvColour("g_specularColor", m_specularColor);
    const float h = EnvFloat("g_lightDir", 40.0f) * ENV_DEG_TO_RAD;
    const float v = EnvFloat("g_lightDirVert", 130.0f) * ENV_DEG_TO_RAD;
    // Inverse of the angles in ApplySettings. With the fallback angles of 40 and 130 degrees the
    // direction is about (0.49, -0.64, 0.59), which has length 1.
    m_lightDir = Vec3(std::sin(h) * std::sin(v), std::cos(v), std::cos(h) * std::sin(v));

    ScriptServer* scripts = ScriptServer::Get();
    ScriptDict table;
    if (!scripts || !scripts->GetState() || !scripts->Globals().GetDict("PostEffects", table))
        return;
    bool changed = false;
    // Updates a member only if the table holds the key, and notes whether the value differs. A
    // missing key keeps the member and does not count as a change.
    auto readBits = [&](const char* key, u32& member) {
        int value = 0;
        if (table.GetInt(key, value)) {
            changed = changed || static_cast<u32>(value) != member;
            member = static_cast<u32>(value);
        }
    };
    auto readFloat = [&](const char* key, float& member) {
        float value = 0.0f;
        if (table.GetFloat(key, value)) {
            changed = changed || value != member;
            member = value;
        }
    };
    readBits("remapTinBase", m_remapTinBase);
    readBits("remapTinDelta", m_remapTinDelta);
    readBits("remapBias", m_remapBias);
    readFloat("remapBiasAlpha", m_remapBiasAlpha);
    readFloat("remapTinLerp", m_remapTinLerp);
    // Read without touching the changed flag, because bloom has no part in the remap texture
    // requested below.
    table.GetFloat("bloomnessFactor", m_bloomnessFactor);
    const char* remap = nullptr;
    // The type is tested first, so a number in this field is not taken as a texture name. The name
    // then goes through SetRemapTexture, and a refused one neither replaces the member nor counts
    // as a change.
    if (table.GetType("remapTexture") == ScriptValueType::String && table.GetString("remapTexture", remap) && remap &&
        m_remapTexture != remap) {
        if (SetRemapTexture(remap))
            changed = true;
    }
    if (changed)
        PostEffectsManager::RequestRemapTexture(m_remapTexture.c_str());
    if (CVar* math = EnvVar("pe_colRemapMath"))
        math->SetInt(0);
    // Writes the captured values back, so the script side gets a texture path that has been
    // checked for existence.
    ApplyPostEffects();
}

// The list holds plain pointers and does not own the zones. Each zone must be taken out through
// RemoveFogscape before it dies, which its Remove and its destructor both do.
bool EnvironmentSettings::AddFogscape(EnvFogscape* zone)
{
    if (!zone)
        return false;
    if (m_zoneCount >= ENV_MAX_FOGSCAPES) {
        ZEL_LOG_ERROR("Too many EnvFogscapes (maximum %d allowed)", int(ENV_MAX_FOGSCAPES));
        return false;
    }
    m_zones[m_zoneCount++] = zone;
    return true;
}

void EnvironmentSettings::RemoveFogscape(EnvFogscape* zone)
{
    // Every place it holds: a loaded save may list one zone twice.
    EnvFogscape** end = m_zones + m_zoneCount;
    // Moves the remaining zones together in their old order, then clears the freed tail. For A, B,
    // A, C, removing A leaves B, C and a count of 2. If the zone is not listed nothing changes, so
    // a second removal does no harm.
    EnvFogscape** kept = std::remove(m_zones, end, zone);
    std::fill(kept, end, nullptr);
    m_zoneCount = static_cast<u32>(kept - m_zones);
    if (m_currentZone == zone)
        m_currentZone = nullptr;
}

// Starts from the live fog, so interrupting a running blend causes no jump. Both ends are copied,
// and the blend does not need the zone to stay alive. A zone edited during the blend takes effect
// only through a new call, which EnvFogscape::SetProperty makes.
void EnvironmentSettings::BeginZoneBlend()
{
    if (!m_currentZone)
        return;
    m_blendSource = FogSetting::ReadLive();
    m_blendTarget = m_currentZone->GetFog();
    m_blendStart = EntityContainer::s_time;
}

// Decides whether one zone takes over as the current one, and returns true if it did. The caller
// then starts the blend. When no zone is seen the current one stays, so the last fog remains after
// the camera leaves.
bool EnvironmentSettings::ExamineZone(EnvFogscape* zone, const Vec3& camera)
{
    // A zone counts when it is enabled, within range and visible from the camera. Null entries,
    // which a loaded save can leave in the list, fail here. The distance test comes first to spare
    // the trace.
    auto seen = [&camera](EnvFogscape* z) {
        if (!z || !z->m_enabled)
            return false;
        const Vec3 at = z->GetPosition();
        return at.DistanceSquared(camera) <= ENV_FOGSCAPE_RANGE * ENV_FOGSCAPE_RANGE &&
               TraceHelpers::IsEntityVisible(camera, z);
    };
    if (!seen(zone) || zone == m_currentZone)
        return false;
    // A current zone that is still seen gives way only to a strictly nearer one, so two zones at
    // equal distance do not swap back and forth. If it is no longer seen, any seen zone replaces
    // it at once.
    if (m_currentZone && seen(m_currentZone)) {
        const float d = zone->GetPosition().DistanceSquared(camera);
        const float current = m_currentZone->GetPosition().DistanceSquared(camera);
        if (!(d < current))
            return false;
    }
    m_currentZone = zone;
    return true;
}

// Runs in two halves: first look for a better zone, then advance the blend. The order lets a blend
// that starts now write its first step in the same update.
void EnvironmentSettings::Update()
{
    const u32 n = m_zoneCount;
    // Zones may have been removed since the last update, so the cursor can lie past the end.
    if (m_cursor >= n)
        m_cursor = 0;
    Scene* scene = Scene::Get();
    if (n > 0 && scene) {
        const Vec3 camera = scene->GetCamera().GetPosition();
        bool changed = false;
        // Examines at most two zones per update to limit the visibility traces. With five zones
        // the updates look at 0 and 1, then 2 and 3, then 4 and 0. A single zone is examined once.
        for (u32 k = 0; k < std::min(n, 2u); ++k) {
            // ExamineZone stands on the left of the "or" so that it runs even when an earlier zone
            // has already changed the result.
            changed = ExamineZone(m_zones[m_cursor % n], camera) || changed;
            m_cursor = (m_cursor + 1) % n;
        }
        if (changed)
            BeginZoneBlend();
    }
    // A negative start means that no blend is running. In that state nothing is written, and fog
    // set by actions or EnvFog entities is left alone.
    if (m_blendStart >= 0.0f) {
        FogSetting now;
        // The finished blend still writes once below, which puts the exact target into the live
        // fog.
        if (BlendFog(m_blendSource, m_blendTarget, m_blendStart, g_fogBlendTime.GetFloat(), EntityContainer::s_time,
                     now))
            m_blendStart = -1.0f;
        now.WriteLive();
    }
}

// Record order after the base part: zone count, one reference per zone, fog colour, then start,
// end and power. LoadBinary reads the same order, so a change here needs the same change there.
bool EnvironmentSettings::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    bool ok = SaveGame::WriteU32(m_zoneCount, out);
    for (u32 i = 0; i < m_zoneCount && ok; ++i)
        ok = SaveGame::WriteEntityRef(m_zones[i], out);
    // Saves the live fog and not the entity's fields, since a zone or an action may have changed
    // what the player sees.
    const FogSetting fog = FogSetting::ReadLive();
    const float values[3] = {fog.start, fog.end, fog.power};
    ok = ok && SaveGame::WriteU32(fog.color, out);
    for (float v : values) {
        u32 bits = 0;
        // Floats are stored by their bit pattern, so they come back exactly as they were.
        std::memcpy(&bits, &v, 4);
        ok = ok && SaveGame::WriteU32(bits, out);
    }
    return ok;
}

// Reads the whole record into locals before changing the zone list or the fog, so a record that is
// cut short leaves both as they were. The base class part has already been loaded by then.
bool EnvironmentSettings::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count)) {
        ZEL_LOG_ERROR("EnvironmentSettings '%s': the fog zone list is cut short", EnvName(this));
        return false;
    }
    // The count must be checked before the loop, because it indexes a local array of exactly
    // ENV_MAX_FOGSCAPES entries.
    if (count > ENV_MAX_FOGSCAPES) {
        ZEL_LOG_ERROR("EnvironmentSettings '%s': %u fog zones saved, at most %u fit", EnvName(this), count,
                      ENV_MAX_FOGSCAPES);
        return false;
    }
    EnvFogscape* zones[ENV_MAX_FOGSCAPES] = {};
    for (u32 i = 0; i < count; ++i) {
        BaseEntity* e = nullptr;
        // A stale id reads as null; only a short read ends the record.
        if (!SaveGame::ReadEntityRef(in, e)) {
            ZEL_LOG_ERROR("EnvironmentSettings '%s': the fog zone list is cut short", EnvName(this));
            return false;
        }
        // A reference may now lead to an entity of another class or to one already removed. Such
        // an entry becomes null but keeps its place, so the count still matches the record.
        const bool zone = e && IsGameClass(e, GameClass::EnvFogscape) && !e->HasFlags(ENTITY_REMOVED);
        zones[i] = zone ? static_cast<EnvFogscape*>(e) : nullptr;
    }
    u32 words[4] = {};
    for (u32& w : words)
        if (!SaveGame::ReadU32(in, w)) {
            ZEL_LOG_ERROR("EnvironmentSettings '%s': the saved fog is cut short", EnvName(this));
            return false;
        }
    // A save with no zones leaves the present list alone, so zones that joined when they spawned
    // stay in it.
    if (count > 0) {
        std::copy(zones, zones + count, m_zones);
        std::fill(m_zones + count, m_zones + ENV_MAX_FOGSCAPES, nullptr);
        m_zoneCount = count;
    }
    FogSetting fog;
    fog.color = words[0];
    std::memcpy(&fog.start, &words[1], 4);
    std::memcpy(&fog.end, &words[2], 4);
    std::memcpy(&fog.power, &words[3], 4);
    fog.WriteLive();
    // Old blend state must not outlive the load, or the next update would write over the fog just
    // restored. With no current zone, Update chooses one afresh from the camera's position and
    // blends to it from the saved fog.
    m_currentZone = nullptr;
    m_cursor = 0;
    m_blendStart = -1.0f;
    return true;
}

void EnvironmentSettings::DebugDraw()
{
    BaseEntity::DebugDraw();
    const Vec3 at = GetPosition();
    // The arrow ends at the entity and points along the light direction, drawn in the diffuse
    // colour.
    rend::HelperDraw::ArrowBundle(at - m_lightDir, at, m_diffuseColor);
}

// The fog actions change the live fog only. The entity's own fields keep their values, and the
// next ApplySettings brings those back.
void EnvironmentSettings::ActionSetFogColor(ActionCall* call)
{
    u32 c = 0;
    if (ActionColour(call, c))
        EnvSetColour("g_fogColor", c);
}

void EnvironmentSettings::ActionSetFogPower(ActionCall* call)
{
    EnvSetFloat("g_fogPower", call ? call->params.ToFloat() : 0.0f);
}

void EnvironmentSettings::ActionSetFogStart(ActionCall* call)
{
    EnvSetFloat("g_fogNearDist", call ? call->params.ToFloat() : 0.0f);
}

void EnvironmentSettings::ActionSetFogEnd(ActionCall* call)
{
    EnvSetFloat("g_fogFarDist", call ? call->params.ToFloat() : 0.0f);
}

// ---- EnvFog ----

EnvFog::EnvFog()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_ALWAYS_VISIBLE | ENTITY_NOT_RENDERABLE;
    // Idle until ActionApplyFogSettings switches updating on. The updating flag doubles as the
    // sign that a blend is running.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* EnvFog::GetMembers() const
{
    return &s_members;
}

void EnvFog::ActionApplyFogSettings(ActionCall*)
{
    if (HasFlags(ENTITY_UPDATING))
        return; // a blend runs: it keeps its start
    // Start time and source are recorded before updating is switched on, because Update needs
    // both. The target is not copied, so changes to the fields during the blend still count.
    m_start = EntityContainer::s_time;
    m_source = FogSetting::ReadLive();
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
}

// Writes one step of the blend per call. The last step writes the exact target and then switches
// updating off, so the entity can be triggered again. With a fade time of 0 the first call already
// does this.
void EnvFog::Update()
{
    FogSetting now;
    const bool done = BlendFog(m_source, {m_fogColor, m_fogStart, m_fogEnd, m_fogPower}, m_start, m_fadeTime,
                               EntityContainer::s_time, now);
    now.WriteLive();
    if (done) {
        m_flags &= static_cast<u16>(~ENTITY_UPDATING);
        SetUpdating(false);
    }
}

// ---- EnvFogscape ----

EnvFogscape::EnvFogscape()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* EnvFogscape::GetMembers() const
{
    return &s_members;
}

// After a normal Remove the zone is no longer listed, and this second removal finds nothing to do.
EnvFogscape::~EnvFogscape()
{
    // A zone destroyed without its Remove (a container torn down whole) leaves no
    // pointer behind in the settings' list.
    if (EnvironmentSettings* settings = EnvironmentSettings::GetGlobal())
        settings->RemoveFogscape(this);
}

bool EnvFogscape::PostSpawn()
{
    // A zone whose element failed to load is already removed: it never joins the list.
    if (HasFlags(ENTITY_REMOVED))
        return false;
    // The settings entity must exist before its zones spawn. A zone that finds none logs an error
    // and is not added later.
    EnvironmentSettings* settings = EnvironmentSettings::GetGlobal();
    if (!settings) {
        ZEL_LOG_ERROR("Could not find global EnvSettings instance while spawning EnvFogscape");
        return false;
    }
    settings->AddFogscape(this);
    return true;
}

void EnvFogscape::Remove()
{
    // The zone leaves the list before the base class removes it, so Update cannot choose an entity
    // that is on its way out.
    if (EnvironmentSettings* settings = EnvironmentSettings::GetGlobal())
        settings->RemoveFogscape(this);
    else
        ZEL_LOG_ERROR("Could not find global EnvSettings instance while removing EnvFogscape");
    BaseEntity::Remove();
}

// An accepted edit restarts the blend towards the current zone, which makes a change to that
// zone's fog visible at once. If this zone is not the current one, the blend still goes to the
// current one, and without any current zone nothing starts.
bool EnvFogscape::SetProperty(const char* name, const char* value)
{
    const bool ok = BaseEntity::SetProperty(name, value);
    if (ok)
        if (EnvironmentSettings* settings = EnvironmentSettings::GetGlobal())
            settings->BeginZoneBlend();
    return ok;
}

void EnvFogscape::DebugDraw()
{
    const Vec3 at = GetPosition();
    rend::HelperDraw::SolidSphere(at, 1.0f, m_fogColor);
    EnvironmentSettings* settings = EnvironmentSettings::GetGlobal();
    // The zone that sets the fog gets extra circles, so it stands out among the others.
    if (settings && settings->GetCurrentZone() == this)
        rend::HelperDraw::SphereCircles(at, 1.0f, ENV_FOGSCAPE_CURRENT_COLOUR);
}

void EnvFogscape::ActionEnable(ActionCall*)
{
    m_enabled = true;
}

// The zone stays listed and its fog stays on screen. From now on it fails the test in ExamineZone,
// so the next seen zone replaces it whatever its distance.
void EnvFogscape::ActionDisable(ActionCall*)
{
    m_enabled = false;
}

} // namespace zel::ai
