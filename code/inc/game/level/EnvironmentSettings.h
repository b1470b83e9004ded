// The look of a level: fog, sun and colour remap.
//
//   EnvironmentSettings  the map's global fog, sun light and colour-remap values (the
//                        entity "map_env_settings"); ApplySettings pushes them into the
//                        renderer's variables (g_fogColor, g_ambientColor, g_lightDir...)
//                        and the "PostEffects" script table; it owns the fog zones and
//                        every frame blends the fog towards the one nearest the camera.
//   EnvFog               blends the fog to its own values on "ApplyFogSettings".
//   EnvFogscape          a fog zone: its fog becomes the live fog while the camera is
//                        within 100 units of it and sees it.
//
// The live fog and light are the renderer's console variables; these entities only write
// them. Main thread only.
#pragma once

#include <string>

#include "game/entities/BaseEntity.h"

namespace zel::ai {

class EnvFogscape;

constexpr u32 ENV_MAX_FOGSCAPES = 128;
constexpr float ENV_FOGSCAPE_RANGE = 100.0f;
constexpr u32 ENV_FOGSCAPE_CURRENT_COLOUR = 0xFF00FF00u;
constexpr const char* ENV_SETTINGS_NAME = "map_env_settings";
// The identity remap the content generator makes, used when a level has none of its own.
constexpr const char* ENV_REMAP_FALLBACK = "textures/ColorRemap_normal.dds";

// A fog setting: colour (ARGB), start, end and power.
struct FogSetting {
    u32 color = 0x10101010u;
    float start = 0.0f;
    float end = 1000.0f;
    float power = 1.0f;

    // The live console variables, and back.
    static FogSetting ReadLive();
    void WriteLive() const;
    // source + (target - source) * t, colour channel by channel.
    static FogSetting Lerp(const FogSetting& source, const FogSetting& target, float t);
};

// Where a blend stands: the values at now, and whether it is over. A duration that is not
// above 0 or not finite gives the target at once.
bool BlendFog(const FogSetting& source, const FogSetting& target, float start, float duration, float now,
              FogSetting& out);

class EnvironmentSettings : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvironmentSettings();
    ~EnvironmentSettings() override;

    const MemberList* GetMembers() const override;
    void Update() override;
    bool Load(const XmlFileNode& node) override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;

    // The registered instance (the first constructed), or null.
    static EnvironmentSettings* GetGlobal();
    // The level's settings entity by its name, or null.
    static EnvironmentSettings* FindMapSettings();
    // A remap texture name the post effects may write: relative, without "..", a root
    // or a drive, ending ".dds".
    static bool IsAcceptedRemapName(const char* name);

    void ApplySettings();
    void ApplyPostEffects();
    void CaptureSettings();
    // Takes the name when it is accepted (true); otherwise an ERROR and the old name stays.
    bool SetRemapTexture(const char* name);

    bool AddFogscape(EnvFogscape* zone);
    void RemoveFogscape(EnvFogscape* zone);
    // A new blend from the live fog towards the current zone.
    void BeginZoneBlend();
    u32 GetFogscapeCount() const { return m_zoneCount; }
    EnvFogscape* GetCurrentZone() const { return m_currentZone; }
    bool IsBlending() const { return m_blendStart >= 0.0f; }

    void ActionSetFogColor(ActionCall* call);
    void ActionSetFogPower(ActionCall* call);
    void ActionSetFogStart(ActionCall* call);
    void ActionSetFogEnd(ActionCall* call);

    u32 m_fogColor = 0x10101010u;
    float m_fogPower = 1.0f;
    float m_fogStart = 0.0f;
    float m_fogEnd = 1000.0f;
    u32 m_ambientColor = 0xFFFFFFFFu;
    u32 m_diffuseColor = 0xFFFFFFFFu;
    u32 m_specularColor = 0xFFFFFFFFu;
    Vec3 m_lightDir{0.0f, -1.0f, 0.0f};
    u32 m_remapTinBase = 0;
    u32 m_remapTinDelta = 0xFFFFFFFFu;
    u32 m_remapBias = 0;
    float m_remapBiasAlpha = 1.0f;
    float m_remapTinLerp = 0.5f;
    float m_bloomnessFactor = 0.0f;
    std::string m_remapTexture;

private:
    bool ExamineZone(EnvFogscape* zone, const Vec3& camera);
    void CheckRemapName(const char* previous);

    EnvFogscape* m_zones[ENV_MAX_FOGSCAPES] = {};
    u32 m_zoneCount = 0;
    EnvFogscape* m_currentZone = nullptr;
    u32 m_cursor = 0;
    FogSetting m_blendSource;
    FogSetting m_blendTarget;
    float m_blendStart = -1.0f;
};

class EnvFog : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvFog();
    const MemberList* GetMembers() const override;
    void Update() override;
    void ActionApplyFogSettings(ActionCall* call);

    u32 m_fogColor = 0x10101010u;
    float m_fogStart = 0.0f;
    float m_fogEnd = 1000.0f;
    float m_fogPower = 1.0f;
    float m_fadeTime = 1.0f;

private:
    FogSetting m_source;
    float m_start = 0.0f;
};

class EnvFogscape : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    EnvFogscape();
    ~EnvFogscape() override;
    const MemberList* GetMembers() const override;
    void Remove() override;
    bool PostSpawn() override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    void ActionEnable(ActionCall* call);
    void ActionDisable(ActionCall* call);

    FogSetting GetFog() const { return {m_fogColor, m_fogStart, m_fogEnd, m_fogPower}; }

    u32 m_fogColor = 0x10101010u;
    float m_fogStart = 0.0f;
    float m_fogEnd = 1000.0f;
    float m_fogPower = 1.0f;
    float m_fadeTime = 1.0f;
    bool m_enabled = true;
};

// The colour an action carries: a colour text "r g b [a]", a vector of 0..255 channels
// (alpha 255) or the packed bits of a number. False when it does not read.
bool ActionColour(const ActionCall* call, u32& out);

} // namespace zel::ai
