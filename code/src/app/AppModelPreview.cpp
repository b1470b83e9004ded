// The asset preview's frame step: the light direction may follow the camera; the
// previewed model ("modelPreview") takes its material parameters, light colours and pose
// parameters from console variables and can be lit by three moving point lights; the
// particle preview ("particleCom") is tinted with the ambient colour. The variables are
// never saved: they are a modeller's knobs, not settings.
#include <cmath>

#include "app/Application.h"
#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "kernel/CVar.h"

namespace zel {

CVar g_lightFromCamera("g_lightFromCamera", CVAR_INT, "0", CVAR_NOSAVE);
CVar mp_materialParam0("mp_materialParam0", CVAR_FLOAT, "1.0", CVAR_NOSAVE);
CVar mp_materialParam1("mp_materialParam1", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_materialParam2("mp_materialParam2", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_poseMoveYaw("mp_poseMoveYaw", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_poseAimYaw("mp_poseAimYaw", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_poseAimPitch("mp_poseAimPitch", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_poseMoveRoll("mp_poseMoveRoll", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_poseLeftButton("mp_poseLeftButton", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_poseRightButton("mp_poseRightButton", CVAR_FLOAT, "0.0", CVAR_NOSAVE);
CVar mp_numDynamicLights("mp_numDynamicLights", CVAR_INT, "0", CVAR_NOSAVE);
CVar mp_dynLightAnimRad("mp_dynLightAnimRad", CVAR_FLOAT, "3.0", CVAR_NOSAVE);
CVar mp_dynLightSize("mp_dynLightSize", CVAR_FLOAT, "1.0", CVAR_NOSAVE);

namespace {

constexpr const char* PREVIEW_MODEL_NAME = "modelPreview";
constexpr float RAD_TO_DEG = 57.29578f;
constexpr float DEG_TO_RAD = 0.01745329f;
constexpr float NORMALISE_EPSILON = 1.192093e-7f;
// The three moving lights' two colours each (ARGB).
constexpr u32 PREVIEW_LIGHT_COLOURS[PREVIEW_LIGHTS][2] = {
    {0xffffffffu, 0xffffffffu},
    {0xffaaffffu, 0xffffaaffu},
    {0xffaa00ffu, 0xff3000ffu},
};

// The light direction and its two angles live in the renderer's variables.
float VarFloat(const char* name, float fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetFloat() : fallback;
}

void SetVarFloat(const char* name, float value)
{
    if (CVar* var = CVar::Find(name))
        var->SetFloat(value);
}

u32 VarColour(const char* name, u32 fallback)
{
    const CVar* var = CVar::Find(name);
    return var ? var->GetUInt() : fallback;
}

} // namespace

void Application::ForgetPreviewLights()
{
    m_previewLightsExist = false;
    for (u16& light : m_previewLights)
        light = SCENE_NO_LIGHT;
}

void Application::AimLightFromCamera()
{
    if (!m_currentCamera)
        return;
    Vec3 d = m_currentCamera->GetTarget() - m_currentCamera->GetPosition();
    d = d * (1.0f / std::sqrt(d.LengthSquared() + NORMALISE_EPSILON));
    if (!std::isfinite(d.x) || !std::isfinite(d.y) || !std::isfinite(d.z))
        return; // a camera that is nowhere gives no direction
    SetVarFloat("g_lightDirVert", std::acos(d.y) * RAD_TO_DEG);
    SetVarFloat("g_lightDir", SignedAngle2D(Vec3(0.0f, 1.0f, 0.0f), Vec3(d.x, d.z, 0.0f)) * RAD_TO_DEG);
}

void Application::AnimatePreviewLights(float dt, RenderEntity& renderEntity)
{
    Scene* scene = Scene::Get();
    if (!scene)
        return;
    // Added once, the first time they are asked for; they belong to the scene, and a
    // rebuilt preview scene forgets them. A model that replaced the lit one gets them too.
    if (!m_previewLightsExist) {
        for (u32 i = 0; i < PREVIEW_LIGHTS; ++i) {
            SceneLightDesc desc;
            desc.innerRadius = 10.0f;
            desc.outerRadius = 7.0f;
            desc.color = PREVIEW_LIGHT_COLOURS[i][0];
            desc.color2 = PREVIEW_LIGHT_COLOURS[i][1];
            desc.intensity = 1.0f;
            desc.lightsStatic = 0;
            m_previewLights[i] = scene->AddLight(desc);
        }
        m_previewLightsExist = true;
    }
    u32 listed[4] = {};
    renderEntity.CollectLights(listed);
    for (u16 light : m_previewLights)
        if (light < SCENE_MAX_LIGHTS && (listed[light >> 5] & (1u << (light & 31))) == 0)
            renderEntity.AddLight(light);
    m_previewLightTime += dt;
    const float t = m_previewLightTime;
    const float r = mp_dynLightAnimRad.GetFloat();
    const float s = mp_dynLightSize.GetFloat();
    const Vec3 positions[PREVIEW_LIGHTS] = {
        Vec3(r * std::sin(t), 1.3f, r * std::cos(t)),
        Vec3(0.5f * r * std::sin(t), 1.3f + std::cos(0.2f * t), 0.5f * r * std::cos(1.3f * t)),
        Vec3(0.5f * r * std::cos(t), 1.3f + std::sin(0.2f * t), 0.5f * r * std::sin(1.3f * t)),
    };
    for (u32 i = 0; i < PREVIEW_LIGHTS; ++i) {
        SceneLightDesc desc;
        desc.position = positions[i];
        desc.innerRadius = s;
        desc.outerRadius = 1.1f * s;
        scene->UpdateLight(m_previewLights[i], desc,
                           LIGHT_CHANGE_POSITION | LIGHT_CHANGE_INNER | LIGHT_CHANGE_OUTER);
    }
    renderEntity.MarkLightsChanged();
}

void Application::UpdateModelPreview(float dt)
{
    if (g_lightFromCamera.GetInt() != 0)
        AimLightFromCamera();
    ai::EntityContainer* entities = ai::EntityContainer::Get();
    if (!entities)
        return;
    ai::BaseEntity* model = entities->FindEntityByName(PREVIEW_MODEL_NAME);
    if (model && model->m_renderEntity) {
        RenderEntity& re = *model->m_renderEntity;
        re.SetUserFloat(0, mp_materialParam0.GetFloat());
        re.SetUserFloat(1, mp_materialParam1.GetFloat());
        re.SetUserFloat(2, mp_materialParam2.GetFloat());
        const float v = VarFloat("g_lightDirVert", 130.0f) * DEG_TO_RAD;
        const float h = VarFloat("g_lightDir", 40.0f) * DEG_TO_RAD;
        const Vec3 direction(std::sin(h) * std::sin(v), std::cos(v), std::cos(h) * std::sin(v));
        re.SetColors(VarColour("g_ambientColor", 0xFF404040u), VarColour("g_diffuseColor", 0xFF808080u),
                     VarColour("g_specularColor", 0xFFFFFFFFu), direction, false);
        if (model->IsA(&ai::AnimatedEntity::s_classDesc)) {
            auto* animated = static_cast<ai::AnimatedEntity*>(model);
            const CVar* pose[] = {&mp_poseMoveYaw,  &mp_poseAimYaw,     &mp_poseAimPitch,
                                  &mp_poseMoveRoll, &mp_poseLeftButton, &mp_poseRightButton};
            for (u32 i = 0; i < 6; ++i)
                animated->m_poseParameters[i] = pose[i]->GetFloat();
        }
        if (mp_numDynamicLights.GetInt() != 0)
            AnimatePreviewLights(dt, re);
    }
    ai::TintParticlePreview(VarColour("g_ambientColor", 0xFF404040u));
}

} // namespace zel
