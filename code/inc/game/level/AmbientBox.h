// The visual volumes and the sky of a level:
//
//   AmbientBox  a touch volume that relights the entities inside it: their ambient
//               colour, their direct (sun) light or both replace the level's global
//               lighting; among overlapping boxes one of higher "priority" keeps its
//               light against a box entered later. Leaving the last box gives back the
//               level's light (g_ambientColor, g_diffuseColor, g_specularColor and the
//               sun of g_lightDir / g_lightDirVert).
//   GrassFake   a touch volume that carries a texture name.
//   SkyDome     the entity whose model is the sky; g_drawSky 0 hides it.
//
// Each render entity lists the boxes it lies in (RenderEntity::AddAmbientBox); a child
// attached to a boxed parent takes the parent's boxes (the game hooks' call).
#pragma once

#include <string>

#include "game/level/Touchable.h"

namespace zel::ai {

class AmbientBox : public Touchable {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    AmbientBox();
    ~AmbientBox() override;

    const MemberList* GetMembers() const override;
    void DebugDraw() override;
    bool SetProperty(const char* name, const char* value) override;
    void OnStartTouch(BaseEntity* entity) override;
    void OnEndTouch(BaseEntity* entity) override;
    void RefreshContents() override;

    // Lights the entity (and its children) from this box, unless the box below it in
    // the entity's list has the higher priority.
    void ApplyToEntity(BaseEntity* entity);
    // The level's light back on the entity and its children.
    static void RestoreLevelLight(BaseEntity* entity);
    // The sun of g_lightDir and g_lightDirVert.
    static Vec3 LevelSunDirection();
    // Sets the colours of the entity's render entity and of every descendant's.
    static void SetEntityLight(BaseEntity* entity, u32 ambient, u32 diffuse, u32 specular, const Vec3& direction,
                               bool directOff);

    bool m_overrideAmbientColor = true;
    bool m_overrideDirectLight = true;
    bool m_disableDirectLight = false;
    u32 m_ambientColor = 0xFF000000u;
    i32 m_priority = 2;
    Vec3 m_lightDir{0.0f, -1.0f, 0.0f};
    u32 m_diffuseColor = 0xFFFFFFFFu;
    u32 m_specularColor = 0xFFFFFFFFu;
};

class GrassFake : public Touchable {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    GrassFake();
    ~GrassFake() override;
    const MemberList* GetMembers() const override;

    std::string m_texName = "noTexture";
};

class SkyDome : public BaseEntity {
public:
    static ClassDesc s_classDesc;

    SkyDome();
    bool PostSpawn() override;
    void UpdateVisibility() override;
    bool HasOwnVisibility() const override { return true; }
};

} // namespace zel::ai
