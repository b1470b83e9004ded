// The particle storage over the engine's scene: spawned effects take scene items, are
// drawn only while their item was found visible by the scene's latest frame, and measure
// their distances from the camera the renderer last applied.
//
//     Scene* scene = Scene::Create();
//     BindParticlesToScene(scene);      // once the scene is made
//     ...
//     BindParticlesToScene(nullptr);    // before Scene::Destroy
//     Scene::Destroy();
#pragma once

#include "engine/ParticleCommon.h"

namespace zel {

class Scene;

class ParticleSceneAdapter final : public IParticleScene {
public:
    explicit ParticleSceneAdapter(Scene& scene) : m_scene(scene) {}
    i32 AddItem() override;
    void RemoveItem(i32 item) override;
    void UpdateItem(i32 item, const Vec3& boundsMin, const Vec3& boundsMax) override;
    bool IsItemVisible(i32 item) override;
    i32 GetGlobalItem() override;
    Vec3 GetViewerPosition() override;
    Scene& GetScene() const { return m_scene; }

private:
    Scene& m_scene;
};

// Hands the particle storage (when there is one) an adapter over the scene; null takes
// it away. The storage moves its spawned effects' items to the new scene, so the old one
// must still be alive: unbind before the scene is destroyed.
void BindParticlesToScene(Scene* scene);
// The scene the storage is bound to, or null.
Scene* GetParticlesScene();

} // namespace zel
