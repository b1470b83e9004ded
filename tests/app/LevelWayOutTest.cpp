// The ways on from a level, in process on the shipped game: a level whose map does not load
// is not played half-built (the player is back on the main menu, single-player, where the
// next level's F5 saves), health brought to nothing by "char_addHealth" kills the hero as a
// blow would, and the follow camera with nothing to follow keeps the view it takes over.
// (A reload refused in multiplayer, and a turret handed to the player taking the view:
// PlayerDriveTest.)
#include <gtest/gtest.h>

#include <string>

#include "app/AppListens.h"
#include "app/Application.h"
#include "app/CompoundOnFoot.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/BaseEntity.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Message.h"
#include "kernel/MessageSystem.h"
#include "rendersystem/Camera.h"
#include "support/TestUtil.h"

#include "GameInProcess.h"

namespace zel::test {
namespace {

class LevelWayOut : public GameInProcessTest {
protected:
    // The game's key bindings: g steps out of the truck.
    LevelWayOut() : GameInProcessTest({.shippedConfig = true}) {}

    static std::string LevelName() { return CVar::Find("ed_levelName")->GetText(); }

    // Runs a console line as the player's and delivers what it posted.
    static void Line(const char* line)
    {
        ConCmdSystem::ExecuteLine(line, CONCMD_SOURCE_PLAYER);
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    }
};

// The test track asked for as a hosted level (as "map" does while a server runs): its
// mission has no multiplayer rules, so its map does not load. The game does not go on in
// it: it is back on the main menu, told why in one WARNING (the player asked for a level
// that cannot be hosted: no ERROR nor FATAL), single-player, and the track started from
// there is a single-player level where F5 saves.
TEST_F(LevelWayOut, AMapThatDoesNotLoadIsLeftForTheMainMenuAndTheNextLevelIsSinglePlayer)
{
    AppListens hears(m_app, {MSG_START_GAME, MSG_LEVEL_LOADED});
    CVar::Find("ed_levelName")->SetText("levels/testtrack/testtrack");
    {
        LogCapture log;
        KernelMessage start;
        start.id = MSG_START_GAME;
        start.param1 = 1;
        start.param2 = 1;
        m_app.HandleMessage(start);
        EXPECT_TRUE(log.Contains(LOG_WARNING, "The level 'levels/testtrack/testtrack' has no multiplayer rules"));
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_TRUE(line.level != LOG_ERROR && line.level != LOG_FATAL) << line.text;
    }
    Send(MSG_LEVEL_LOADED);
    ai::GameLogic* logic = ai::GameLogic::Get();
    ASSERT_NE(logic, nullptr);
    EXPECT_TRUE(IsMainMenuLevel(LevelName().c_str())) << LevelName();
    EXPECT_FALSE(logic->IsMultiplayer());

    Line("map levels/testtrack/testtrack");
    Send(MSG_LEVEL_LOADED);
    EXPECT_EQ(LevelName().rfind("levels\\testtrack\\testtrack", 0), 0u) << LevelName();
    EXPECT_FALSE(logic->IsMultiplayer());
    LogCapture log;
    Line("testSave");
    EXPECT_TRUE(log.Contains(LOG_CONSOLE, "Game saved to 'test.sav' ok"));
}

// A negative amount hurts the hero; enough of it kills him, as a blow of that much would:
// dead, not walking on at no health.
TEST_F(LevelWayOut, HealthTakenToNothingKillsTheHero)
{
    CompoundOnFoot onFoot(m_app);
    ai::PlayerCharacter* hero = onFoot.StepOut();
    ASSERT_NE(hero, nullptr);
    const float full = hero->m_health;
    ASSERT_GT(full, 20.0f);
    Line("char_addHealth -10");
    EXPECT_FLOAT_EQ(hero->m_health, full - 10.0f);
    EXPECT_FALSE(hero->HasFlags(ai::ENTITY_DEAD));
    Line("char_addHealth 5");
    EXPECT_FLOAT_EQ(hero->m_health, full - 5.0f);
    Line("char_addHealth -500");
    EXPECT_LE(hero->m_health, 0.0f);
    EXPECT_TRUE(hero->HasFlags(ai::ENTITY_DEAD)) << "the hero died";
    onFoot.Frames(10);
    EXPECT_TRUE(hero->HasFlags(ai::ENTITY_DEAD));
}

// "ed_camMode 3" with no camera entity to follow (no cam_target, cam_set): the view stays
// where the chase camera had it, not at the world's origin in the ground.
TEST_F(LevelWayOut, TheFollowCameraWithNothingToFollowKeepsTheView)
{
    ASSERT_TRUE(StartLevelLoaded("levels/testtrack/testtrack"));
    Frames(10);
    ASSERT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHASE);
    const Vec3 before = m_app.GetCurrentCamera()->GetPosition();
    const Vec3 looking = m_app.GetCurrentCamera()->GetDirection();
    ASSERT_GT(before.Length(), 5.0f) << "the truck's start is away from the origin";
    Line("set ed_camMode 3");
    Frames(5);
    EXPECT_EQ(m_app.GetCameraMode(), CAMERA_MODE_FOLLOW);
    const Vec3 after = m_app.GetCurrentCamera()->GetPosition();
    EXPECT_LT((after - before).Length(), 1.0f) << after.x << " " << after.y << " " << after.z;
    EXPECT_GT(m_app.GetCurrentCamera()->GetDirection().Dot(looking), 0.9f);
}

} // namespace
} // namespace zel::test
