// The HUD's model boxes (HudObjects.h).
#include "app/HudObjects.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/entities/PhantomEntity.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/CVar.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/Device.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderState.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel {

namespace {

constexpr float HUD_OBJECT_FOV = 0.5235988f; // 30 degrees
constexpr float HUD_OBJECT_NEAR = 0.05f;
constexpr float HUD_OBJECT_FAR = 20.0f;
constexpr float HUD_OBJECT_MARGIN = 1.15f; // the box holds the model with a little room
constexpr float HUD_UI_WIDTH = 1024.0f;
constexpr float HUD_UI_HEIGHT = 768.0f;
constexpr u32 HUD_DEPTH_TEST_AND_WRITE = 1;
constexpr u32 HUD_BLEND_OFF = 0;

struct HudObjectMesh {
    i32 uiObject;
    rend::MaterialInst* inst;
    rend::Geometry* geometry;
    u16 first;
    u16 count;
};

HudObjectMesh g_hudMeshes[HUD_OBJECT_MAX_MESHES];
u32 g_hudMeshCount = 0;

void KeepHudObjectMesh(i32 uiObject, rend::MaterialInst* inst, rend::Geometry* geometry, u16 first, u16 count, float)
{
    if (g_hudMeshCount < HUD_OBJECT_MAX_MESHES)
        g_hudMeshes[g_hudMeshCount++] = {uiObject, inst, geometry, first, count};
}

void HudCommand(u32 type, u32 w0 = 0, u32 w1 = 0)
{
    rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
    c->type = type;
    c->w[0].u = w0;
    c->w[1].u = w1;
}

// A matrix onto the view or projection stack; false when the parameter slots are full.
bool HudPushMatrix(u32 type, const Matrix4& m)
{
    const u32 slot = rend::MeshRenderer::AllocParams(4);
    float* slots = slot == rend::NO_PARAMS ? nullptr : rend::MeshRenderer::GetParams(slot);
    if (!slots)
        return false;
    std::memcpy(slots, m.m, sizeof(m.m));
    HudCommand(type, slot);
    return true;
}

// The HUD script's box of the object; false when it has none on the screen.
bool HudObjectBox(i32 uiObject, Quaternion& box)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return false;
    ScriptDict globals, ui;
    scripts->GetGlobals(globals);
    if (globals.GetType("UI") != ScriptValueType::Table || !globals.GetDict("UI", ui) ||
        !ui.BeginMethodCall("GetUiObjectRect"))
        return false;
    ui.PushInt(uiObject);
    return ui.CallQuat(box) && std::isfinite(box.x) && std::isfinite(box.y) && box.z > 0.0f && box.w > 0.0f &&
           std::isfinite(box.z) && std::isfinite(box.w);
}

// The entity drawn into the object: the local player's portrait.
ai::BaseEntity* HudObjectEntity(i32 uiObject)
{
    ai::GameLogic* logic = ai::GameLogic::Get();
    ai::Player* player = logic ? logic->GetLocalPlayer() : nullptr;
    ai::BaseEntity* e = player ? player->GetHudPortrait() : nullptr;
    if (!e || !e->IsA(&ai::PhantomEntity::s_classDesc) ||
        static_cast<ai::PhantomEntity*>(e)->GetUiObject() != uiObject)
        return nullptr;
    return e;
}

float HudScreenSize(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    const float size = v ? v->GetFloat() : fallback;
    return size > 0.0f ? size : fallback;
}

// One object's meshes, seen from in front of the entity (its local -z) at the distance
// that fits its bounds into the view.
void RecordHudObject(i32 uiObject, const Quaternion& box, ai::BaseEntity* entity)
{
    Vec3 lo, hi;
    entity->GetWorldBounds(lo, hi);
    const Vec3 centre = (lo + hi) * 0.5f;
    const float radius = std::max((hi - lo).Length() * 0.5f, 0.01f);
    if (!std::isfinite(radius) || !std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z))
        return;
    const Matrix4& world = entity->GetWorldMatrix();
    const Vec3 front = world.GetRow(2).GetNormalized() * -1.0f;
    const float distance = radius * HUD_OBJECT_MARGIN / std::sin(HUD_OBJECT_FOV * 0.5f);
    Matrix4 view;
    view.SetLookAt(centre + front * distance, world.GetRow(1).GetNormalized(), centre);
    const Matrix4 projection = HudObjects::BoxProjection(box, HUD_OBJECT_FOV, HudScreenSize("r_width", 1024.0f),
                                                         HudScreenSize("r_height", 768.0f));
    const bool projected = HudPushMatrix(rend::CMD_PUSH_PROJECTION, projection);
    const bool viewed = projected && HudPushMatrix(rend::CMD_PUSH_VIEW, view);
    if (viewed) {
        HudCommand(rend::CMD_FRAME_CONSTANTS);
        for (u32 i = 0; i < g_hudMeshCount; ++i) {
            const HudObjectMesh& m = g_hudMeshes[i];
            if (m.uiObject != uiObject)
                continue;
            rend::RenderCommand* c = rend::MeshRenderer::AddCommand();
            c->type = rend::CMD_DRAW;
            c->w[0].p = m.geometry;
            c->w[1].p = m.inst;
            c->w[2].u = m.first;
            c->w[3].u = m.count;
        }
        HudCommand(rend::CMD_POP_VIEW);
    }
    if (projected)
        HudCommand(rend::CMD_POP_PROJECTION);
    HudCommand(rend::CMD_FRAME_CONSTANTS);
}

} // namespace

void HudObjects::BeginFrame()
{
    rend::MeshRenderer::SetUiObjectQueue(&KeepHudObjectMesh);
    g_hudMeshCount = 0;
}

u32 HudObjects::GetKeptCount()
{
    return g_hudMeshCount;
}

Matrix4 HudObjects::BoxProjection(const Quaternion& box, float fov, float screenWidth, float screenHeight)
{
    // The box's share of the screen and its centre in clip space (y up).
    const float sx = box.z / HUD_UI_WIDTH;
    const float sy = box.w / HUD_UI_HEIGHT;
    const float ox = (box.x + box.z * 0.5f) / HUD_UI_WIDTH * 2.0f - 1.0f;
    const float oy = 1.0f - (box.y + box.w * 0.5f) / HUD_UI_HEIGHT * 2.0f;
    const float aspect = std::max(sx * screenWidth, 1.0f) / std::max(sy * screenHeight, 1.0f);
    Matrix4 perspective;
    perspective.SetPerspective(fov, aspect, HUD_OBJECT_NEAR, HUD_OBJECT_FAR);
    Matrix4 place = Matrix4::Identity();
    place.At(0, 0) = sx;
    place.At(1, 1) = sy;
    place.At(3, 0) = ox;
    place.At(3, 1) = oy;
    return Matrix4::Multiply(perspective, place);
}

void HudObjects::Record()
{
    rend::MeshRenderer::SetUiObjectQueue(&KeepHudObjectMesh);
    // Where no frame is drawn (the game's null device) the models' commands would only be
    // let go: the HUD script is not even asked for their boxes.
    if (g_hudMeshCount == 0 || !rend::DeviceDrawsFrames())
        return;
    bool cleared = false;
    // Each object once, in the order its first mesh came.
    for (u32 i = 0; i < g_hudMeshCount; ++i) {
        const i32 uiObject = g_hudMeshes[i].uiObject;
        bool seen = false;
        for (u32 j = 0; j < i && !seen; ++j)
            seen = g_hudMeshes[j].uiObject == uiObject;
        Quaternion box;
        ai::BaseEntity* entity = seen ? nullptr : HudObjectEntity(uiObject);
        if (!entity || !HudObjectBox(uiObject, box))
            continue;
        if (!cleared) {
            // The world's depth is done with; the models are drawn over the interface.
            HudCommand(rend::CMD_CLEAR, gfx::CLEAR_ZBUFFER, 0);
            HudCommand(rend::CMD_PUSH_STATE, rend::SK_DEPTH, HUD_DEPTH_TEST_AND_WRITE);
            HudCommand(rend::CMD_PUSH_STATE, rend::SK_BLEND, HUD_BLEND_OFF);
            cleared = true;
        }
        RecordHudObject(uiObject, box, entity);
    }
    if (cleared) {
        HudCommand(rend::CMD_POP_STATE, rend::SK_BLEND);
        HudCommand(rend::CMD_POP_STATE, rend::SK_DEPTH);
    }
}

} // namespace zel
