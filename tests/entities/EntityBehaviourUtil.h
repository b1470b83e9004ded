// A container with definitions, a model manager with bone-only models on disk and a
// scene, for the tests of spawning, models, physics hooks and drawing.
#pragma once

#include <string>

#include "engine/ModelManager.h"
#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "entities/EntitiesTestUtil.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/RenderEntityPool.h"

namespace zel::ai::test {

class BehaviourTest : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        // Bone-only models: no materials or device needed.
        WriteData("models/misc/no_model.mdl", BoneModelFile({-1}, {Vec3(0, 0, 0)}, 0x1u));
        WriteData("models/test/six.mdl",
                  BoneModelFile({-1, 0, 1, -1, 3, 4},
                                {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 2, 0), Vec3(2, 0, 0), Vec3(2, 1, 0),
                                 Vec3(2, 2, 0)},
                                0x9u));
        WriteData("models/test/chain.mdl", BoneModelFile({-1, 0, 1}, {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 2, 0)}, 0x1u));
        modelManager = ModelManager::Create();
        ASSERT_NE(modelManager, nullptr);
        scene = Scene::Create();
        ASSERT_NE(scene, nullptr);
        EntityDefs::Destroy(EntityDefs::Get());
        ASSERT_NE(EntityDefs::Create(), nullptr);
    }
    void TearDown() override
    {
        EntityTest::TearDown();
        EntityDefs::Destroy(EntityDefs::Get());
        Scene::Destroy();
        ModelManager::Destroy();
    }
    // Loads the definitions of a "Def = {...}" text.
    void Defs(const std::string& lua)
    {
        static int n = 0;
        const std::string file = "behaviour_defs" + std::to_string(++n) + ".lua";
        WriteData(file, lua);
        EntityDefs::Get()->Clear();
        ASSERT_TRUE(EntityDefs::Get()->Load(file.c_str())) << lua;
    }

    ModelManager* modelManager = nullptr;
    Scene* scene = nullptr;
};

} // namespace zel::ai::test
