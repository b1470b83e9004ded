// What the scene holds after a level is reloaded or a save is loaded, on every shipped
// level through the application's own frame (null render device): the projectors the
// entities hand the scene after one frame's render are applied by the next, so a reload
// or a load in between must take them with the entities that go; the scene's items and
// lights afterwards are those of the live entities only. A projector in view (the
// level's own where it has one, and one spawned in front of the camera on every level)
// has a record waiting at each reload and load, the save restores the spawned one, and
// the frames after read whatever the scene kept.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/RelativeCameraContainer.h"
#include "game/level/PointLight.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

#include "GameInProcess.h"

namespace zel::test {
namespace {

constexpr int SCENE_RELOAD_FRAMES = 20;

class SceneAfterReload : public GameInProcessTest, public ::testing::WithParamInterface<const char*> {
protected:
    SceneAfterReload() : GameInProcessTest({.effects = GameEffects::Preview}) {}

    // A projector of the shipped definition a few metres in front of the frame's camera,
    // casting along its view.
    void SpawnProjectorInView(const char* name)
    {
        ai::EntityContainer* entities = ai::EntityContainer::Get();
        const rend::Camera* view = m_app.GetCurrentCamera();
        ASSERT_TRUE(entities && view);
        ai::BaseEntity* e = entities->SpawnEntity("Projector", name);
        ASSERT_NE(e, nullptr);
        const Vec3 forward = view->GetDirection().GetNormalized();
        Vec3 right = Vec3(0, 1, 0).Cross(forward);
        right = right.Length() > 1e-3f ? right.GetNormalized() : Vec3(1, 0, 0);
        Matrix4 world;
        world.SetRow(0, right, 0);
        world.SetRow(1, forward.Cross(right), 0);
        world.SetRow(2, forward, 0);
        world.SetRow(3, view->GetPosition() + forward * 4.0f, 1);
        e->SetWorldMatrix(world);
    }

    // The frame's list holds a record of the named projector (filled after the render).
    static bool HasProjectorOf(const char* name)
    {
        Scene* scene = Scene::Get();
        ai::EntityContainer* entities = ai::EntityContainer::Get();
        const ai::BaseEntity* e = entities ? entities->FindEntityByName(name) : nullptr;
        for (u32 i = 0; scene && e && i < scene->GetProjectorCount(); ++i)
            if (!scene->GetProjector(i).withdrawn && scene->GetProjector(i).owner == e)
                return true;
        return false;
    }

    // Every projector record, scene item with an owner and light the scene holds is a live
    // entity's, and every live entity's item is its own. With
    // lightsExact, no light is in use but the point lights' (no gun has fired yet).
    static void ExpectSceneHoldsTheLiveEntities(const std::string& when, bool lightsExact)
    {
        SCOPED_TRACE(when);
        Scene* scene = Scene::Get();
        ai::EntityContainer* entities = ai::EntityContainer::Get();
        ASSERT_TRUE(scene && entities);
        std::set<const void*> live;
        std::map<i32, const ai::BaseEntity*> entityItems;
        std::set<u16> pointLights;
        ai::EntityInnerContainer& table = entities->GetMainTable();
        for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
            const ai::BaseEntity* e = table.GetNode(i).object;
            if (!e || e->HasFlags(ai::ENTITY_REMOVED))
                continue;
            live.insert(e);
            if (e->m_sceneItem >= 0 && e->m_sceneItem != scene->GetOwnItem())
                entityItems[e->m_sceneItem] = e;
            if (const auto* light = dynamic_cast<const ai::PointLight*>(e); light && light->IsOn()) {
                EXPECT_NE(scene->GetLight(light->GetLightIndex()), nullptr) << e->GetName();
                EXPECT_TRUE(pointLights.insert(light->GetLightIndex()).second) << e->GetName() << " shares its light";
            }
        }

        for (u32 i = 0; i < scene->GetProjectorCount(); ++i) {
            const ProjectorRecord& p = scene->GetProjector(i);
            EXPECT_TRUE(p.withdrawn || live.count(p.owner)) << "projector " << i << " of an entity that is gone";
        }
        u32 owned = 0;
        for (u32 i = 0; i < scene->GetItemCapacity(); ++i) {
            const SceneItem& item = scene->GetItem(i32(i));
            if (!item.inUse || i32(i) == scene->GetOwnItem() || !item.owner)
                continue;
            owned += live.count(item.owner) ? 1 : 0;
            EXPECT_TRUE(live.count(item.owner)) << "item " << i << " of an owner that is gone";
        }
        for (const auto& [index, e] : entityItems) {
            EXPECT_TRUE(scene->GetItem(index).inUse) << e->GetName();
            EXPECT_EQ(scene->GetItem(index).owner, e) << e->GetName() << "'s item is another's";
        }
        EXPECT_EQ(owned, entityItems.size()) << "the entities' items";
        if (lightsExact) {
            EXPECT_EQ(scene->GetLightsInUse(), pointLights.size()) << "lights of entities that are gone";
        }
    }

    // map_reload (the death box's Restart level) and F9's load, each with its line.
    void Reload()
    {
        LogCapture log;
        Send(MSG_RELOAD_LEVEL);
        Send(MSG_LEVEL_LOADED);
        EXPECT_TRUE(log.Contains(LOG_INFO, "Reloaded map ok"));
    }
    void LoadSave()
    {
        LogCapture log;
        Send(MSG_LOAD_TEST_SAVE);
        Send(MSG_LEVEL_LOADED);
        EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game loaded from")) << "the save loads";
    }

    // A projector spawned now hands the scene its first record after the next frame's
    // render: a record no frame has applied yet, whose texture nothing else holds.
    void ProjectorWaits(const char* name, const std::string& when)
    {
        ASSERT_NO_FATAL_FAILURE(SpawnProjectorInView(name));
        Frames(1);
        ASSERT_TRUE(HasProjectorOf(name)) << when << ": the spawned projector's record waits";
    }

};

TEST_P(SceneAfterReload, AReloadAndALoadLeaveTheSceneOnlyWhatTheLiveEntitiesHandIt)
{
    const std::string level = std::string("levels/") + GetParam() + "/" + GetParam();
    ASSERT_TRUE(StartLevelLoaded(level));
    Frames(SCENE_RELOAD_FRAMES);
    ExpectSceneHoldsTheLiveEntities("after the start", false);
    // The saved projector is in view: the next frame applies it to what it lights.
    ASSERT_NO_FATAL_FAILURE(ProjectorWaits("saved_projector", "before the save"));
    Frames(1);
    SceneStats stats;
    Scene::Get()->GetStats(stats);
    EXPECT_GE(stats.projectorsVisible, 1u);
    EXPECT_GE(stats.projectorLeaves + stats.projectorItems, 1u) << "the projector lights the view";
    {
        LogCapture log;
        ASSERT_TRUE(ConCmdSystem::ExecuteLine("testSave", CONCMD_SOURCE_PLAYER));
        ASSERT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to")) << "the level saves";
    }

    // The reload (map_reload, Restart level) destroys the entities under the waiting
    // record; the next frames render the reloaded level.
    ASSERT_NO_FATAL_FAILURE(ProjectorWaits("spawned_projector", "before the reload"));
    Reload();
    ExpectSceneHoldsTheLiveEntities("right after the reload", true);
    EXPECT_EQ(Scene::Get()->GetProjectorCount(), 0u) << "the reload's entities have drawn nothing yet";
    Frames(SCENE_RELOAD_FRAMES);
    ExpectSceneHoldsTheLiveEntities("frames after the reload", false);

    // The load (F9) in the same way; it restores the saved projector, whose first record
    // waits when the level is restarted from the loaded game.
    ASSERT_NO_FATAL_FAILURE(ProjectorWaits("spawned_projector", "before the load"));
    LoadSave();
    ExpectSceneHoldsTheLiveEntities("right after the load", true);
    Frames(1);
    EXPECT_TRUE(HasProjectorOf("saved_projector")) << "the save brings the projector back";
    Reload();
    ExpectSceneHoldsTheLiveEntities("right after the reload of the loaded game", true);
    Frames(SCENE_RELOAD_FRAMES);
    EXPECT_FALSE(HasProjectorOf("saved_projector")) << "the map has no such projector";
    ExpectSceneHoldsTheLiveEntities("frames after the reload of the loaded game", false);

    // A second load, which the frames after play on.
    ASSERT_NO_FATAL_FAILURE(ProjectorWaits("spawned_projector", "before the second load"));
    LoadSave();
    Frames(SCENE_RELOAD_FRAMES);
    EXPECT_TRUE(HasProjectorOf("saved_projector"));
    ExpectSceneHoldsTheLiveEntities("frames after the second load", false);
}

INSTANTIATE_TEST_SUITE_P(ShippedLevels, SceneAfterReload,
                         ::testing::Values("testtrack", "combat", "compound", "mparena", "mainmenu"));

} // namespace
} // namespace zel::test
