// The adapter between the particle storage and the engine's scene.
#include "engine/ParticleScene.h"

#include <memory>

#include "engine/ParticlesStorage.h"
#include "engine/Scene.h"
#include "rendersystem/RenderState.h"

namespace zel {

namespace {

std::unique_ptr<ParticleSceneAdapter> g_adapter;

} // namespace

i32 ParticleSceneAdapter::AddItem()
{
    return m_scene.AddItem(nullptr, nullptr, false);
}

void ParticleSceneAdapter::RemoveItem(i32 item)
{
    m_scene.RemoveItem(item);
}

void ParticleSceneAdapter::UpdateItem(i32 item, const Vec3& boundsMin, const Vec3& boundsMax)
{
    if (item != -1 && item != m_scene.GetOwnItem())
        m_scene.UpdateItem(item, Aabb(boundsMin, boundsMax));
}

bool ParticleSceneAdapter::IsItemVisible(i32 item)
{
    return m_scene.IsItemVisible(item);
}

i32 ParticleSceneAdapter::GetGlobalItem()
{
    return m_scene.GetOwnItem();
}

Vec3 ParticleSceneAdapter::GetViewerPosition()
{
    // Not the scene's own camera: a frozen culling camera (scene_fixCamera) must not move
    // where effects suspend and sort.
    return rend::GetViewMatrixInverse().GetTranslation();
}

void BindParticlesToScene(Scene* scene)
{
    std::unique_ptr<ParticleSceneAdapter> next;
    if (scene)
        next = std::make_unique<ParticleSceneAdapter>(*scene);
    if (ParticlesStorage* storage = ParticlesStorage::Get())
        storage->SetScene(next.get());
    g_adapter = std::move(next);
}

Scene* GetParticlesScene()
{
    return g_adapter ? &g_adapter->GetScene() : nullptr;
}

} // namespace zel
