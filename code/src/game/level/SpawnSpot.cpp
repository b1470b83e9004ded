// Spawn spots: where vehicles appear and the way they face.
#include <new>

#include "engine/Scene.h"
#include "game/entities/EntityView.h"
#include "game/entities/Members.h"
#include "game/level/TagPoint.h"
#include "kernel/MathMatrix.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

zelUnk* CreateSpawnSpotEntity()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) SpawnSpot();
}

SpawnSpot* SpotSelf(IScriptCall& call)
{
    return static_cast<SpawnSpot*>(call.GetObject(0, &SpawnSpot::s_classDesc));
}

int Script_SpotGetSpawnDir(IScriptCall& call)
{
    SpawnSpot* s = SpotSelf(call);
    // Without a spot the script still receives a vector, the same fixed direction that
    // ComputeSpawnDir falls back to.
    call.PushVec3(s ? SpawnSpot::ComputeSpawnDir(s) : Vec3(0.0f, 0.0f, -1.0f));
    return 1;
}

int Script_SpotIsVisible(IScriptCall& call)
{
    SpawnSpot* s = SpotSelf(call);
    // A missing spot counts as not visible, unlike a spot without a scene item, for which
    // IsVisible answers true.
    call.PushBool(s && s->IsVisible());
    return 1;
}

int Script_SpotIsBusy(IScriptCall& call)
{
    SpawnSpot* s = SpotSelf(call);
    call.PushBool(s && s->IsBusy());
    return 1;
}

const ScriptMethodRecord SPAWN_SPOT_METHODS[] = {
    {"GetSpawnDir", &Script_SpotGetSpawnDir, "vec3", "", "return spawn dir"},
    {"IsVisible", &Script_SpotIsVisible, "bool", "", "return true if player can see it"},
    {"IsBusy", &Script_SpotIsBusy, "bool", "", "return true if any vehicle near "},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo SPAWN_SPOT_MEMBERS[] = {
    ZEL_MEMBER_FIELD(SpawnSpot, m_dirType, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "spawn_dir"),
};

// The random angle's step: 2 pi over the 32767 steps of a draw.
constexpr float SPAWN_ANGLE_STEP = 0.00019175345f;
constexpr float SPAWN_PI = 3.1415927f;

} // namespace

ClassDesc SpawnSpot::s_classDesc = {"SpawnSpot", sizeof(SpawnSpot), &CreateSpawnSpotEntity, &zelUnk::Destroy,
                                    &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, SPAWN_SPOT_METHODS};
// The member count is written out as 1, so a new entry in the table is ignored until this number
// grows.
const MemberList SpawnSpot::s_members = {SPAWN_SPOT_MEMBERS, 1, "SpawnSpot", &BaseEntity::s_members};

SpawnSpot::SpawnSpot()
{
    SetClassDesc(&s_classDesc);
    // The spot has no work of its own to do each frame, so it is taken out of updating.
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
    SetLocalBounds(Vec3(-2.0f, -2.0f, -2.0f), Vec3(2.0f, 2.0f, 2.0f));
}

const MemberList* SpawnSpot::GetMembers() const
{
    return &s_members;
}

// Type 0 gives the third row of the spot's world matrix, type 1 a random level direction, and any
// other type the fixed negative z axis.
Vec3 SpawnSpot::ComputeSpawnDir(SpawnSpot* spot)
{
    // A null spot is treated as type 2, so the branch for type 0, which reads the spot, is reached
    // only with a real one.
    const int type = spot ? spot->m_dirType : 2;
    if (type == 0)
        return spot->GetWorldMatrix().GetRow(2);
    if (type == 1) {
        // A draw of 0 gives minus pi and one of 32767 about plus pi, so the angles span a full
        // turn.
        const float angle = static_cast<float>(Rand()) * SPAWN_ANGLE_STEP - SPAWN_PI;
        // The negated third row of a rotation about the vertical axis.
        return -Matrix4::RotationY(angle).GetRow(2);
    }
    return Vec3(0.0f, 0.0f, -1.0f);
}

bool SpawnSpot::IsVisible()
{
    Scene* scene = Scene::Get();
    // Without a scene, without an item, or with the scene's own item there is nothing specific to
    // test, and the spot counts as seen.
    if (!scene || m_sceneItem < 0 || m_sceneItem == scene->GetOwnItem())
        return true;
    return scene->IsItemVisible(m_sceneItem, GetEntityView().frame);
}

bool SpawnSpot::IsOccupied(float radius)
{
    sdk::Scene* scene = PhysicsWorld::GetScene();
    // Without a physics scene nothing can stand on the spot, so it is free.
    if (!scene)
        return false;
    sdk::Sphere sphere;
    sphere.center = PhysicsWorld::ToSdk(GetPosition());
    sphere.radius = radius;
    // One slot is enough because only the presence of a hit matters, not which shape it is. The
    // query is limited to dynamic shapes in the busy groups, so static level geometry does not
    // block a spot.
    sdk::Shape* shapes[1] = {};
    return scene->OverlapSphereShapes(sphere, sdk::DYNAMIC_SHAPES, 1, shapes, SPAWN_SPOT_BUSY_GROUPS, true) > 0;
}

} // namespace zel::ai
