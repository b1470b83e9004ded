// Dynamic light in a level:
//
//   PointLight  owns one scene light; animates its brightness ("flicker") and radius
//               ("expand") from strings of frame letters ("a" 0 to "z" 1.0), switches on
//               and off by action and can remove itself after one pass ("kill_after_play").
//   Projector   casts its texture into the world as a projected light every frame it is
//               seen; a cone of "fov" whose cross-section at the entity is 2 "width" by
//               2 "height", from "near_dist" to "far_dist".
//
// The scene owns the light and projector records; these entities describe them.
#pragma once

#include <string>

#include "engine/Scene.h"
#include "game/entities/BaseEntity.h"

namespace zel::rend {
class Texture;
}

namespace zel::ai {

constexpr u32 POINT_LIGHT_MAX_FRAMES = 128;
constexpr u16 POINT_LIGHT_OFF = 0xFFFF;
// The save record after the base state: frames, the light description, the on byte.
constexpr u32 POINT_LIGHT_DESC_SIZE = 36;
constexpr u32 POINT_LIGHT_RECORD_SIZE = POINT_LIGHT_MAX_FRAMES + POINT_LIGHT_DESC_SIZE + 1;
constexpr float PROJECTOR_MIN_FOV = 25.0f;
constexpr float PROJECTOR_MAX_FOV = 165.0f;
constexpr u32 PROJECTOR_DEBUG_COLOUR = 0xFFFF00FFu;
constexpr const char* PROJECTOR_DEFAULT_TEXTURE = "textures/misc/no_texture";

class PointLight : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    PointLight();
    ~PointLight() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    void Remove() override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    bool PostSpawn() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    bool GetProperty(const char* name, Variant& out) override;
    void SetWorldMatrix(const Matrix4& world) override;

    void ActionTurnOn(ActionCall* call);
    void ActionTurnOff(ActionCall* call);

    // The flicker and expand frames; false (ERROR, nothing changed) when they do not fit.
    bool SetFlicker(const char* frames);
    bool SetExpand(const char* frames);
    // The light description as saved (36 bytes, little-endian) and back.
    void WriteDesc(u8 out[POINT_LIGHT_DESC_SIZE]) const;
    void ReadDesc(const u8 in[POINT_LIGHT_DESC_SIZE]);

    bool IsOn() const { return m_light != POINT_LIGHT_OFF; }
    u16 GetLightIndex() const { return m_light; }
    const SceneLightDesc& GetDesc() const { return m_desc; }
    SceneLightDesc& Desc() { return m_desc; }

    i32 m_flickerSize = 0;
    i32 m_expandSize = 0;
    float m_animTime = 0.0f;
    float m_fps = 30.0f;
    bool m_killAfterPlay = false;
    bool m_startOff = false;

private:
    // The value of frame k of the buffer.
    float FrameValue(i32 k) const;

    u16 m_light = POINT_LIGHT_OFF;
    SceneLightDesc m_desc;
    char m_frames[POINT_LIGHT_MAX_FRAMES] = {};
};

class Projector : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    Projector();
    ~Projector() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    bool Save(XmlFileNode& node) override;
    bool Load(const XmlFileNode& node) override;
    bool PostSpawn() override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    bool GetProperty(const char* name, Variant& out) override;

    void ActionTurnOn(ActionCall* call);
    void ActionTurnOff(ActionCall* call);
    void ActionToggle(ActionCall* call);

    // Loads the texture (clamped in U and V); the new one is referenced before the old
    // one is released. False when it does not load (the old one stays).
    bool SetTexture(const char* name);
    // The local box from the five numbers. False (and a box of "far_dist" around the
    // entity) when height, width or tan(fov / 2) is not above 0: such a projector adds
    // no projector.
    bool ComputeBounds();
    // The cone of this frame: apex, and near and far from the apex; false when the
    // numbers make none.
    bool GetCone(Vec3& apex, float& zNear, float& zFar);
    rend::Texture* GetTexture() const { return m_texture; }
    const std::string& GetTextureName() const { return m_textureName; }

    float m_farDist = 20.0f;
    float m_nearDist = 0.0f;
    float m_fov = 1.0f;
    float m_height = 1.0f;
    float m_width = 1.0f;
    bool m_enabled = true;

private:
    bool Drawable();

    rend::Texture* m_texture = nullptr;
    std::string m_textureName;
    bool m_valid = true;
};

} // namespace zel::ai
