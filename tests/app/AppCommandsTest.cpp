// The application's console commands: every command registered once in its order, the
// not-built lines after the argument checks, the screenshot, camera-key, level and
// credits commands, and what is refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/SoundConsoleCommands.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/FeedbackManager.h"
#include "game/entities/ScreenEffects.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "kernel/ClassRegistry.h"
#include "ConsoleLines.h"

namespace zel::test {
namespace {

// The expected registry, compared position by position and letter for letter with what the console
// lists. A new, renamed or moved command needs the same change here. Held keys take two
// neighbouring entries, the "+" name for the press and the "-" name for the release.
const std::vector<std::string> ORDER = {
    "resolution", "quit", "testCrash", "+cam_moveForward", "-cam_moveForward", "+cam_moveForwardFast",
    "-cam_moveForwardFast", "+cam_moveBackward", "-cam_moveBackward", "+cam_moveBackwardFast",
    "-cam_moveBackwardFast", "+cam_strafeRight", "-cam_strafeRight", "+cam_strafeRightFast", "-cam_strafeRightFast",
    "+cam_strafeLeft", "-cam_strafeLeft", "+cam_strafeLeftFast", "-cam_strafeLeftFast", "cam_startRecording",
    "cam_stopRecording", "particles_stop", "particles_start", "particles_restart", "anim_play", "g_screenshot",
    "g_cubeScreenshot", "r_reloadPostEffects", "veh_drop", "+veh_throttleFwd", "-veh_throttleFwd",
    "+veh_throttleBack", "-veh_throttleBack", "+veh_steerLeft", "-veh_steerLeft", "+veh_steerRight",
    "-veh_steerRight", "veh_toggleLigth", "+veh_handBrake", "-veh_handBrake", "+veh_attack", "-veh_attack",
    "+veh_boost", "-veh_boost", "veh_changeFightMode", "+veh_primary_fire", "-veh_primary_fire",
    "+veh_secondary_fire", "-veh_secondary_fire", "+char_move_fwd", "-char_move_fwd", "+char_move_back",
    "-char_move_back", "+char_move_left", "-char_move_left", "+char_move_right", "-char_move_right", "+char_attack",
    "-char_attack", "char_reload", "+char_block", "-char_block", "+char_harvest", "-char_harvest",
    "char_toggleMonsterMode", "char_addMonsterEnergy", "char_weapon", "char_prevWeapon", "char_drop_weapon",
    "+char_aim", "-char_aim", "char_mutant", "char_alienView", "+char_fireTurret", "-char_fireTurret",
    "char_leaveTurret", "+use", "-use", "physics_blast", "physics_cube", "physics_character", "char_jump",
    "map_reload", "map", "toggleHud", "fileDebug", "ed_camSave", "ed_camRestore", "ed_setWindowPos", "cam_set",
    "cam_setId", "cam_setNetId", "cam_target", "cam_targetId", "cam_relative", "cam_animPlay", "cam_animStop",
    "add_decal", "add_warp", "setPin", "selector_models", "s_play", "s_stopGroup", "s_setGroupVolume",
    "s_pauseGroup", "s_playSoundscape", "s_stopSoundscape", "s_musicPlay", "s_musicNext", "s_musicStop",
    "s_musicPause", "xinput_vibration", "shakeView", "screenFlash", "screenFade", "+testRangeFire", "-testRangeFire",
    "scriptDebugger", "char_addHealth", "testTraceLines", "testEntityVisible", "testOverlap", "cinematics_play",
    "cinematics_stop", "cinematics_reload", "showCursor", "hideCursor", "s_testEaxPreset", "sv_start", "sv_stop",
    "sv_kick", "sv_addBot", "cl_findLanGames", "cl_connect", "cl_disconnect", "cl_say", "cl_weapon",
    "net_dumpByteFreq", "net_dumpSnapshots", "wg_createNode", "wg_deleteNode", "wg_rebuild", "wg_destroy",
    "wg_testRoute", "wg_save", "wg_load", "npc_go", "npc_angry", "+turret_fire", "-turret_fire", "turret_turnLeft",
    "turret_turnRight", "turret_resetForward", "turret_resetBackward", "+turret_up", "-turret_up", "+turret_down",
    "-turret_down", "+turret_left", "-turret_left", "+turret_right", "-turret_right", "rucap_saveIdealPos",
    "rucap_resetIdealPos", "displayCredits", "displayFinalCredits",
};

// Listens to the given message ids for as long as it lives. The kernel is handed this object's own
// address, so the destructor must unregister it before the object goes away.
class Recorder final : public IMessageListener {
public:
    explicit Recorder(std::initializer_list<i32> ids)
    {
        // Registering yields the id that both Subscribe and UnregisterListener need, so it comes
        // before the loop.
        m_id = Kernel::Get()->RegisterListener(this);
        for (i32 id : ids)
            Kernel::Get()->Subscribe(m_id, id);
    }
    ~Recorder() override { Kernel::Get()->UnregisterListener(m_id); }
    // Keeps the parameters beside the id, so a comparison with {MSG_START_GAME, 0, 0} also proves
    // that both parameters were zero.
    void HandleMessage(const KernelMessage& msg) override { got.push_back({msg.id, msg.param1, msg.param2}); }
    // One inner vector per message, in order of arrival. Tests clear it between steps so that
    // earlier messages do not count twice.
    std::vector<std::vector<i32>> got;

private:
    i32 m_id = -1;
};

// Overrides only the game logic question. It answers false by default, so commands take their path
// for an application without game logic until a test sets the flag.
class GameLogicStandIn final : public AppSubsystems {
public:
    bool HasGameLogic() override { return gameLogic; }
    bool gameLogic = false;
};

// A fixed clock for screenshot names. Months in std::tm count from 0, so 2 is March, and the
// completer turns this time into "03.03-14.05.09".
bool ThirdOfMarch(std::tm& t)
{
    // Zeroes the fields not set below, so the result does not depend on what the caller passed in.
    t = {};
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return true;
}

class AppCommandsTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        // Delivers messages still queued from earlier tests now, before this test's Application or
        // any Recorder exists to receive them.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        // A level whose name is too long for the level table, beside the shipped ones.
        WriteFile(m_data.File("levels/long/" + std::string(40, 'l') + ".map"), "");
        // Lists the temporary folder first and the shipped sources after it. The list must be on
        // disk before the file server is initialized from it, and so must the long level name
        // written above.
        WriteFile(m_data.File("DataSources.txt"), m_data.Path() + "\n" + ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull(1024, 768));
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        // Comes after the file server is up, because the map completion is built from the levels
        // found when the commands are registered.
        m_commands.Swap();
        // Publishes a pointer to a member of this fixture, so TearDown has to clear it before the
        // fixture is destroyed.
        SetApplication(&m_app);
        m_app.SetSubsystems(&m_subsystems);
    }
    void TearDown() override
    {
        // Some tests end with a slideshow running or a screenshot pending. Both are ended while
        // the application, file server and device are still up.
        m_app.GetSlideshow().Finish();
        m_app.CancelScreenshot();
        SetApplication(nullptr);
        // The clock is set outside the fixture's own objects, so without this the fixed date would
        // carry over into later tests.
        SetScreenshotClock(nullptr);
        m_commands.Restore();
        // Flushes messages this test posted but never delivered, while the script and file servers
        // still run.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // Returns what the line printed. An empty string means the command ran without a word, which
    // many checks below rely on.
    static std::string Run(const char* line) { return RunConsoleLine(line); }
    // Returns whole console lines, command name included, for example "setPin ShadowCast" for
    // "setPin Sh".
    static std::vector<std::string> Complete(const char* typed) { return CompleteConsoleLine(typed); }

    TempDir m_data;
    AppCommandRegistry m_commands;
    GameLogicStandIn m_subsystems;
    Application m_app{nullptr, nullptr};
};

TEST_F(AppCommandsTest, EveryCommandIsRegisteredOnceInItsOrder)
{
    // The sound commands are registered first here, yet ORDER keeps them in the middle, after
    // "selector_models". The final list must therefore not depend on the order of these two calls,
    // nor hold a name twice if one is registered again.
    RegisterSoundConsoleCommands();
    Application::RegisterConsoleCommands();
    std::vector<std::string> names;
    for (u32 i = 0; i < ConCmdSystem::GetCommandCount(); ++i)
        names.push_back(ConCmdSystem::GetCommand(i)->name);
    // Comparing whole vectors catches a missing, extra, doubled or misplaced name in one check.
    EXPECT_EQ(names, ORDER);
    for (u32 i = 0; i < ConCmdSystem::GetCommandCount(); ++i)
        EXPECT_NE(ConCmdSystem::GetCommand(i)->handler, nullptr) << names[i];
}

// Stands in for the rumble device. The user pointer is cast back without a check, so it must be
// the address of exactly this vector type, as passed to SetSink.
void AppCmdRumbleSink(u16 left, u16 right, void* user)
{
    static_cast<std::vector<std::pair<u16, u16>>*>(user)->push_back({left, right});
}

TEST_F(AppCommandsTest, ScreenEffectAndRumbleCommandsReachTheManagers)
{
    // Both managers are created by hand because the fixture has no game logic. Without them the
    // same commands print nothing and do nothing, as the table in the next test expects.
    ai::ScreenEffects* fx = ai::ScreenEffects::Create();
    ai::FeedbackManager* rumble = ai::FeedbackManager::Create();
    ASSERT_TRUE(fx && rumble);
    fx->Reset();
    rumble->Clear();
    std::vector<std::pair<u16, u16>> sent;
    rumble->SetSink(&AppCmdRumbleSink, &sent);

    // Without arguments the command falls back to its defaults, which the next checks pin down:
    // radius 200, amplitude 5, frequency 50, duration 2.
    EXPECT_EQ(Run("shakeView"), "");
    ASSERT_EQ(fx->GetShakeCount(), 1u);
    EXPECT_FLOAT_EQ(fx->GetShake(0).radius, 200.0f);
    EXPECT_FLOAT_EQ(fx->GetShake(0).amplitude, 5.0f);
    EXPECT_FLOAT_EQ(fx->GetShake(0).frequency, 50.0f);
    EXPECT_FLOAT_EQ(fx->GetShake(0).duration, 2.0f);
    // Three numbers are accepted silently but start no fade. Only the line with a fourth number,
    // here 1, does.
    EXPECT_EQ(Run("screenFade 0 0 0"), "");
    EXPECT_FALSE(fx->IsFading());
    EXPECT_EQ(Run("screenFade 0 0 0 1"), "");
    EXPECT_TRUE(fx->IsFading());
    // Drops the fade just started, so the alpha read below can come only from the flash.
    fx->Reset();
    EXPECT_EQ(Run("screenFlash 2"), "");
    EXPECT_FLOAT_EQ(fx->UpdateFade().a, 1.0f) << "starts white";

    // Two motor speeds of zero are valid input but add no effect, so the count stays 0.
    EXPECT_EQ(Run("xinput_vibration 1 0 0"), "");
    EXPECT_EQ(rumble->GetEffectCount(), 0u);
    EXPECT_EQ(Run("xinput_vibration 1 30000 20000"), "");
    // The command only queues the effect; the sink is called from Update. The step of 0.1 lies
    // well inside the effect's time of 1, so the full speeds are expected exactly once.
    rumble->Update(0.1f);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(u16(30000), u16(20000)));
    // Later tests expect these managers to be absent, so they must not outlive this one.
    ai::FeedbackManager::Destroy();
    ai::ScreenEffects::Destroy();
}

TEST_F(AppCommandsTest, CommandsOfMissingSubsystemsSayWhatTheyNeedAfterTheirChecks)
{
    struct Case {
        const char* line;
        const char* prints;
    };
    // Argument checks come before subsystem checks: "cam_startRecording a b" gets the usage line,
    // and only a well-formed call hears that the recorder is not running. Likewise 70000 is
    // refused as a motor speed although there is no rumble manager. Limits are probed just
    // outside, such as 100001 for a maximum of 100000. An empty text means the command must stay
    // silent.
    const Case cases[] = {
        {"cam_startRecording", "^1cam_startRecording: the camera recorder is not running"},
        {"cam_startRecording a b", "Usage: /cam_startRecording <fileName>"},
        {"cinematics_play", "Specify cinematic sequence name (listed in GameData/Cinematics.lua)"},
        {"cinematics_play intro", "Failed to play sequence 'intro'"}, // no game logic, no sequences
        {"cinematics_stop", ""},
        {"shakeView", ""}, // no screen effects without the game logic
        {"screenFade 0 0 0", ""},
        {"screenFade 0 0 0 1", ""},
        {"add_decal 2", ""}, // no level to mark
        {"physics_character", ""}, // no entities to make the hero in
        {"testTraceLines", ""}, // no hero on foot to trace from
        {"testEntityVisible 100001", "^1testEntityVisible: 0 to 100000 tests"},
        {"npc_angry 1", "usage: npc_angry <monster id> <target id>"},
        {"npc_go 7", ""},    // no camera, no pointer trace
        {"npc_go", "usage: npc_go <monster id>"},
        {"wg_load", "usage: wg_load <filename>"},
        {"wg_save a b", "usage: wg_save <filename>"},
        {"wg_rebuild", ""},
        {"wg_createNode", ""}, // no camera, no pointer trace
        {"xinput_vibration 1 2", "usage: /xinput_vibration <time> <left motor speed> <right motor speed>"},
        {"xinput_vibration 1 70000 0", "XInput device motor speed range = [0, 65535]"},
        {"xinput_vibration 1 0 0", ""},
        {"xinput_vibration 1 100 0", ""}, // no rumble manager without the game logic
        {"scriptDebugger", "scriptDebugger: start the game with -dev"},
        {"particles_restart", ""}, // no preview running: nothing to restart
        {"char_reload", ""}, // no hero on foot: nothing to reload
        {"sv_start", "^7Usage: /^2sv_start^7 <^3mapName^7> [<^2svName^7>]\n\t<^3mapName^7>: map to load and play on\n"
                     "\t<^2svName^7>:  server name"},
        {"sv_stop", "^1Error: server is not running!^7"},
        {"sv_kick 1", "^1Mp game is not running!^7"},
        {"cl_disconnect", "^1Error: no connection to server!^7"},
        {"cl_findLanGames", "Cannot search for games right now. Please try again later"},
        {"cl_connect 127.0.0.1 0", "^1Invalid port specified (1 to 65535)!^7"},
        {"cl_connect 127.0.0.1 70000", "^1Invalid port specified (1 to 65535)!^7"},
        {"net_dumpByteFreq x", "^7Usage: /^net_dumpByteFreq^7"},
        {"veh_drop", ""}, // no game logic, no player to drive it
        {"veh_drop a b", "usage: /veh_drop [<vehicle_def>]"},
        {"physics_cube", "physics_cube <entity_def_name> [impulse]"},
        {"map_reload", ""}, // no game logic, no level to reload
        {"anim_play walk_sideways_badly", "No activity with name 'walk_sideways_badly'"},
        {"anim_play a b c", "Usage: /animPlay [<animIdx>]"},
        {"testOverlap 100001", "^1testOverlap: 0 to 100000 tests"},
        {"testOverlap 5", ""}, // no level to test in
        {"physics_blast", ""}, // no level, no camera
        {"add_warp 2", ""},
        {"ed_camSave", "Usage: /ed_camSave <camIdx>"},
        {"cam_set truck", "No camera with 'truck' name"},
        {"fileDebug", "Usage: /fileDebug <bEnable>"},
        {"resolution 800", "Usage: /resolution <screenWidth> <screenHeight> [<fullscreen>]"},
        {"resolution 0 600", "^1Can't switch resolution"},
        {"testCrash", "^1testCrash: only with -dev"},
    };
    // The rows share one Application and run in sequence, so a new row must not leave behind state
    // that changes the output of a later one.
    for (const Case& c : cases)
        EXPECT_EQ(Run(c.line), c.prints) << c.line;
}

TEST_F(AppCommandsTest, TheFreeCameraKeysSetAndClearTheirFlags)
{
    // The position in this array is the index given to GetFreeCameraMove. It differs from ORDER,
    // where the strafeRight commands come before the strafeLeft ones.
    const char* names[FREE_CAMERA_MOVES] = {"cam_moveForward", "cam_moveForwardFast",  "cam_moveBackward",
                                            "cam_moveBackwardFast", "cam_strafeLeft", "cam_strafeLeftFast",
                                            "cam_strafeRight", "cam_strafeRightFast"};
    for (u32 i = 0; i < FREE_CAMERA_MOVES; ++i) {
        ConCmdSystem::ExecuteLine((std::string("+") + names[i]).c_str());
        // Checks all flags, not just the pressed one, so a key wired to a second flag fails. It
        // also proves that the earlier rounds left nothing set.
        for (u32 j = 0; j < FREE_CAMERA_MOVES; ++j)
            EXPECT_EQ(m_app.GetFreeCameraMove(j), j == i) << names[i] << " " << j;
        ConCmdSystem::ExecuteLine((std::string("-") + names[i]).c_str());
        EXPECT_FALSE(m_app.GetFreeCameraMove(i)) << names[i];
    }
}

TEST_F(AppCommandsTest, ScreenshotCommandsNameTheFileAndCheckTheTiles)
{
    SetScreenshotClock(&ThirdOfMarch);
    // A bare command picks its own file name, prints nothing and leaves the screenshot waiting in
    // its tile step, as no frame is drawn here.
    EXPECT_EQ(Run("g_screenshot"), "");
    EXPECT_EQ(m_app.GetScreenshotStep(), SCREENSHOT_STEP_TILES);
    // The values 0 and 17 lie just outside the range 1 to 16, and the last line has one argument
    // too many.
    for (const char* line : {"g_screenshot shot 0", "g_screenshot shot 17", "g_screenshot a 2 3"})
        EXPECT_EQ(Run(line), "Usage: /g_screenshot [<fileName> [<tilesPerSide 1..16>]]") << line;
    // The message shows "/tmp/shot.tga", so the extension is added before the path is judged. An
    // absolute path is refused.
    EXPECT_NE(Run("g_screenshot /tmp/shot").find("refused '/tmp/shot.tga'"), std::string::npos);
    // Nothing in this test finishes the tile screenshot requested above, yet the cube request is
    // accepted and the step moves on to the cube.
    EXPECT_EQ(Run("g_cubeScreenshot"), "");
    EXPECT_EQ(m_app.GetScreenshotStep(), SCREENSHOT_STEP_CUBE);
    EXPECT_EQ(Complete("g_cubeScreenshot "),
              std::vector<std::string>{"g_cubeScreenshot screenshot-03.03-14.05.09.dds"});
}

TEST_F(AppCommandsTest, MapNamesOneLevelAndAsksForTheStart)
{
    // Subscribes to both messages, so a command that posts the wrong one, or both, fails the
    // comparison.
    Recorder recorder({MSG_START_GAME, MSG_RELOAD_LEVEL});
    // A bare level name, a path without extension, and a path with backslashes, capitals and
    // extension must all lead to the same level.
    for (const char* line : {"map TestTrack", "map levels/testtrack/testtrack", "map LEVELS\\TestTrack\\TestTrack.map"}) {
        recorder.got.clear();
        // Emptied each round, so the check below cannot pass on the value left by the previous
        // spelling.
        CVar::Find("ed_levelName")->SetText("");
        EXPECT_EQ(Run(line), "") << line;
        // The command only posts its message; the recorder sees it once the queue is delivered.
        Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
        EXPECT_EQ(recorder.got, (std::vector<std::vector<i32>>{{MSG_START_GAME, 0, 0}})) << line;
        const std::string level = CVar::Find("ed_levelName")->GetText();
        // A search from position 0 that returns 0 is a prefix test. The stored name must begin in
        // lower case with backslashes, while its ending is left open.
        EXPECT_EQ(level.rfind("levels\\testtrack\\testtrack", 0), 0u) << line << ": " << level;
    }
    recorder.got.clear();
    EXPECT_EQ(Run("map"), "usage: /map <level_name>");
    EXPECT_NE(Run("map /etc/passwd").find("map: refused '/etc/passwd'"), std::string::npos);
    EXPECT_NE(Run("map ../../x").find("map: refused '../../x'"), std::string::npos);
    // Delivers first, so the empty recorder proves that the refused lines posted nothing, rather
    // than that a message is still waiting.
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    EXPECT_TRUE(recorder.got.empty());

    // Without game logic map_reload is silent and has no level to reload, so the flag must be set
    // before the message can be expected.
    m_subsystems.gameLogic = true;
    EXPECT_EQ(Run("map_reload"), "");
    Kernel::Get()->GetMessageSystem()->DeliverDue(0.0f);
    EXPECT_EQ(recorder.got, (std::vector<std::vector<i32>>{{MSG_RELOAD_LEVEL, 0, 0}}));

    // The completion offers the levels found at registration, but no name the table
    // would cut.
    const std::vector<std::string> levels = Complete("map ");
    // The level with the 40-letter name written in SetUp must be missing from this list.
    EXPECT_EQ(levels, (std::vector<std::string>{"map combat", "map compound", "map mainmenu", "map mparena",
                                                "map testtrack"}));
}

TEST_F(AppCommandsTest, CreditsCommandsStartTheirShows)
{
    EXPECT_EQ(Run("displayCredits"), "");
    ASSERT_TRUE(m_app.GetSlideshow().IsRunning());
    EXPECT_EQ(m_app.GetSlideshow().GetKind(), SLIDESHOW_CREDITS);
    EXPECT_TRUE(m_app.GetSlideshow().IsCrossfade());
    EXPECT_EQ(Run("displayFinalCredits"), "");
    EXPECT_EQ(m_app.GetSlideshow().GetKind(), SLIDESHOW_CREDITS) << "a running show refuses another";
    // The refused command is not kept for later. Once the first show is finished, the final
    // credits have to be asked for again.
    m_app.GetSlideshow().Finish();
    EXPECT_EQ(Run("displayFinalCredits"), "");
    EXPECT_EQ(m_app.GetSlideshow().GetKind(), SLIDESHOW_FINAL_CREDITS);
}

TEST_F(AppCommandsTest, CompletersOfferTheirTables)
{
    const std::vector<std::string> pins = Complete("setPin ");
    // The count and the two ends pin the table's size and order without repeating all its names
    // here.
    ASSERT_EQ(pins.size(), 15u);
    EXPECT_EQ(pins.front(), "setPin Textured");
    EXPECT_EQ(pins.back(), "setPin User4");
    EXPECT_EQ(Complete("setPin Sh"), std::vector<std::string>{"setPin ShadowCast"});
    EXPECT_FALSE(Complete("anim_play ").empty());
}

TEST_F(AppCommandsTest, VehDropCompletesTheFirstHundredVehicleDefinitionsReadOnce)
{
    ASSERT_TRUE(ai::RegisterGameClasses());
    ai::EntityDefs* defs = ai::EntityDefs::Create();
    ASSERT_NE(defs, nullptr);
    // Sorted: the longest name whose line the console keeps whole, a name too long for
    // the table, one the table keeps but the console would cut, a definition of another
    // class, the truck and 120 more vehicles.
    const std::string fits(40, 'K');
    // "veh_drop " has 9 characters, so 40 letters make a line of 49, the longest the console
    // keeps, and 41 letters make one too many. The 50 letters do not fit the table at all. Sparks
    // has another class and must not be offered.
    ASSERT_TRUE(ScriptServer::Get()->RunString(
        ("Def = { " + fits + " = { class = 'Vehicle' }, " + std::string(50, 'L') + " = { class = 'Vehicle' }, " +
         std::string(41, 'M') +
         " = { class = 'Vehicle' }, Sparks = { class = 'EffectEntity' }, Truck = { class = 'Vehicle' } }\n"
         "for i = 0, 119 do Def[string.format('Veh%03d', i)] = { class = 'Vehicle' } end")
            .c_str(),
        "vehicles"));
    {
        LogCapture quiet; // the name too long for the table
        defs->LoadDefsTable();
    }

    // The table holds 100 names: the fitting one, the cut one, the truck, Veh000 to Veh096.
    std::vector<std::string> expected = {"veh_drop " + fits, "veh_drop Truck"};
    // The three names before these fill three of the 100 places, which leaves 97. The name of 41
    // letters takes a place though it is never offered, so 99 lines are expected and Veh097 to
    // Veh119 drop out.
    for (int i = 0; i < 97; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "veh_drop Veh%03d", i);
        expected.push_back(name);
    }
    EXPECT_EQ(Complete("veh_drop "), expected);
    EXPECT_EQ(Complete("veh_drop Tr"), std::vector<std::string>{"veh_drop Truck"});

    // Read once: a definition added later is not offered until the commands register again.
    ASSERT_TRUE(ScriptServer::Get()->RunString("Def = { Aardvark = { class = 'Vehicle' } }", "later"));
    {
        LogCapture quiet;
        defs->LoadDefsTable();
    }
    // The definitions are already reloaded with Aardvark, yet nothing is offered, since the
    // earlier completions filled the table from the old ones.
    EXPECT_EQ(Complete("veh_drop A"), std::vector<std::string>{});
    // Registering again discards the names already read, so the next completion reads the current
    // definitions.
    Application::RegisterConsoleCommands();
    EXPECT_EQ(Complete("veh_drop A"), std::vector<std::string>{"veh_drop Aardvark"});
    ai::EntityDefs::Destroy(defs);
}

} // namespace
} // namespace zel::test

namespace zel::test {
namespace {

TEST_F(AppCommandsTest, WorldGraphSaveWritesIntoTheUserFolderOnly)
{
    // The graph is one shared object, so it is emptied here and again at the end to keep nodes
    // from passing between tests.
    ai::WorldGraph::Get().Clear();
    ai::WorldGraph::Get().AddNode(Vec3(1.0f, 2.0f, 3.0f));
    const std::string user = GetSystemPaths().userFolder.CStr();
    // The name is given without an extension and with a folder: saving must add ".wg" and create
    // "graphs" below the user folder.
    EXPECT_EQ(Run("wg_save graphs/yard"), "");
    EXPECT_TRUE(std::ifstream(user + "/graphs/yard.wg").good());
    EXPECT_EQ(Run("wg_save"), ""); // no level: "worldgraph.wg" in the user folder
    EXPECT_TRUE(std::ifstream(user + "/worldgraph.wg").good());
    // A path that climbs out of the user folder and an absolute one must each produce a message
    // naming the command; silence would mean the save went through.
    for (const char* line : {"wg_save ../out.wg", "wg_save /tmp/out.wg"})
        EXPECT_NE(Run(line).find("wg_save"), std::string::npos) << line;
    // Looks in the parent folder itself, so the test does not rest on the printed message alone.
    EXPECT_FALSE(std::ifstream(user + "/../out.wg").good());
    // Loading refuses a path with ".." as well, so the rule holds for reading and writing.
    EXPECT_NE(Run("wg_load ../graphs/yard.wg").find("refused"), std::string::npos);
    ai::WorldGraph::Get().Clear();
}

} // namespace
} // namespace zel::test
