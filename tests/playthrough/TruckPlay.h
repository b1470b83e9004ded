// What the truck play-throughs read of the player's truck and how they set it down: a probe
// key of their own (F10) that logs one "truck:" line with the truck's place, heading, speed,
// health and the state of its guns and booster, and placing keys (F6, F7, F8, F11) that
// set the truck down at rest at a point facing a direction, as a level's teleport does;
// StillDriving checks what a player who kept his truck sees, and TruckPlayTest is the
// fixture that starts a level drawn and ends it.
//
//   class MyTest : public truck::TruckPlayTest {};
//   TEST_F(MyTest, Something) {
//       StartLevel("testtrack", TruckOptions(game, {{"F11", {60, 3, 30}, {-1, 0, 0}}}));
//       game.Tap("F11");                       // the truck at rest at (60, 3, 30) facing -x
//       const TruckState truck = ProbeTruck(game);
//   }
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test::truck {

struct Vec {
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

inline Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

// The turn of the truck's heading in degrees from a to b about the up axis: positive to
// the left (the side "a" steers to), negative to the right. The game's world is
// left-handed: a truck facing -z has +x on its left.
inline float TurnLeft(const Vec& a, const Vec& b)
{
    const float cross = a.x * b.z - a.z * b.x;
    const float dot = a.x * b.x + a.z * b.z;
    return std::atan2(cross, dot) * 57.29578f;
}

// What the truck probe read.
struct TruckState {
    bool valid = false; // a line came
    bool present = false; // the player has a truck
    Vec pos, dir;
    float speed = 0.0f; // km/h, negative backwards
    int gear = 0;
    float health = 0.0f;
    bool dead = false;
    bool fight = false;
    bool changing = false;
    float boostHeat = -1.0f;  // 0..1, -1 without a booster
    int roofShells = -1;      // the roof gun's rounds in its charge
    bool specialReady = false; // the roof gun's special can fire
    float specialLeft = -1.0f; // seconds until the special is ready again
    int backShells = -1;       // the mine placer's mines in its charge
    int leftShells = -1, rightShells = -1;
    std::string line;
    // The distance along the heading the truck was at before: positive ahead of it.
    float Ahead(const TruckState& before) const { return Dot(pos - before.pos, before.dir); }
    float Moved(const TruckState& before) const { return Length(pos - before.pos); }
};

// Logs: "truck: pos x y z dir x y z speed s gear g health h dead 0|1 fight 0|1 changing
// 0|1 heat b roof n special 0|1 left t back n sides n n", or "truck: none".
constexpr const char* TRUCK_PROBE_FILE = "truck_probe.lua";
constexpr const char* TRUCK_PROBE_KEY = "F10";
constexpr const char* TRUCK_PROBE_SCRIPT = R"(-- The player's truck as a truck play-through reads it, one line.
local player = GetPlayer()
local truck = player and player:GetVehicle()
if truck == nil then
	ScriptPrint("truck: none")
	return
end
local entities = SystemGetGlobalObject("EntityContainer")
local function Gun(slot)
	local id = truck:GetGunIdBySlotName(slot)
	if id == nil or id == -1 or entities == nil then
		return nil
	end
	return entities:FindEntity(id)
end
local function Shells(slot)
	local gun = Gun(slot)
	if gun == nil or gun.GetShellsInCharge == nil then
		return -1
	end
	return gun:GetShellsInCharge()
end
local function Flag(b)
	return b and 1 or 0
end
local pos, dir = truck:GetPos(), truck:GetDir()
local booster = truck:GetBooster()
local roof = truck:GetPrimaryGun()
ScriptPrint(string.format("truck: pos %.3f %.3f %.3f dir %.4f %.4f %.4f speed %.4f gear %d health %.1f dead %d fight %d changing %d heat %.3f roof %d special %d left %.2f back %d sides %d %d",
	pos.x, pos.y, pos.z, dir.x, dir.y, dir.z, truck:GetSpeed(), truck:GetEngineGear(), truck:GetHealth(),
	Flag(truck:GetDeadStatus()), Flag(truck:IsInFightMode()), Flag(truck:IsChangingFightMode()),
	booster and booster:GetHeatValue() or -1, roof and roof:GetShellsInCharge() or -1,
	Flag(roof ~= nil and roof:CanSpecialFire()), roof and roof:GetSpecialShotRechargeTime() or -1,
	Shells("back"), Shells("left"), Shells("right")))
)";

// Frames within which the probe's line comes.
constexpr int TRUCK_PROBE_FRAMES = 30;

inline TruckState ProbeTruck(PlayedGame& game)
{
    TruckState s;
    const size_t mark = game.LogMark();
    if (!game.Tap(TRUCK_PROBE_KEY) || !game.WaitForLog("truck: ", mark, TRUCK_PROBE_FRAMES))
        return s;
    // The whole line: it may be read while it is written.
    for (int i = 0; i < TRUCK_PROBE_FRAMES && game.Log().find('\n', game.Log().find("truck: ", mark)) == std::string::npos;
         ++i)
        game.WaitFrames(1);
    const std::string& all = game.Log();
    const size_t at = all.find("truck: ", mark);
    s.line = all.substr(at, all.find('\n', at) - at);
    s.valid = true;
    int dead = 0, fight = 0, changing = 0, special = 0;
    s.present = std::sscanf(s.line.c_str(),
                            "truck: pos %f %f %f dir %f %f %f speed %f gear %d health %f dead %d fight %d changing %d "
                            "heat %f roof %d special %d left %f back %d sides %d %d",
                            &s.pos.x, &s.pos.y, &s.pos.z, &s.dir.x, &s.dir.y, &s.dir.z, &s.speed, &s.gear, &s.health,
                            &dead, &fight, &changing, &s.boostHeat, &s.roofShells, &special, &s.specialLeft,
                            &s.backShells, &s.leftShells, &s.rightShells) == 19;
    s.dead = dead != 0;
    s.fight = fight != 0;
    s.changing = changing != 0;
    s.specialReady = special != 0;
    return s;
}

// Probes until the truck passes the test or the frames have passed: the last state read.
template <typename Test> TruckState ProbeTruckUntil(PlayedGame& game, Test test, int frames)
{
    const int last = game.Frame() + frames;
    TruckState s = ProbeTruck(game);
    while (s.valid && !test(s) && game.Frame() < last)
        s = ProbeTruck(game);
    return s;
}

// A key that sets the truck down at rest at a point, facing a direction (y of the direction
// is ignored: the truck stands level).
struct Placing {
    const char* key; // an X key name: "F6", "F7", "F8" or "F11"
    Vec at;
    Vec facing;
};

// The options of a truck play-through: its probe key and its placing keys, bound in the
// driving mode and every other mode a level plays in.
inline PlayOptions TruckOptions(PlayedGame& game, const std::vector<Placing>& placings = {})
{
    PlayOptions options;
    game.Copy().AddDataFile(TRUCK_PROBE_FILE, TRUCK_PROBE_SCRIPT);
    options.commands = std::string("bind f10 \"scriptRunFile ") + TRUCK_PROBE_FILE + "\" 115; ";
    for (const Placing& p : placings) {
        std::string key = p.key;
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string file = "truck_place_" + key + ".lua";
        char text[512];
        std::snprintf(text, sizeof(text),
                      "local truck = GetPlayer() and GetPlayer():GetVehicle()\n"
                      "if truck ~= nil then\n"
                      "\ttruck:SetPosDir(Vec3(%g, %g, %g), Vec3(%g, 0, %g))\n"
                      "\ttruck:SetLinearVelocity(Vec3(0, 0, 0))\n"
                      "\ttruck:ResetVehicleSpeed()\n"
                      "\tScriptPrint(\"truck placed\")\n"
                      "end\n",
                      double(p.at.x), double(p.at.y), double(p.at.z), double(p.facing.x), double(p.facing.z));
        game.Copy().AddDataFile(file, text);
        options.commands += "bind " + key + " \"scriptRunFile " + file + "\" 115; ";
    }
    return options;
}

// A frame rate of the test's own: each frame the given step of game time (up to 0.5 s)
// instead of the harness's PlayedGame::GAME_SECONDS_A_FRAME. The fixed step itself, not a
// time scale: the game sets the time scale back to 1 when the hero gets into the truck.
// Appended to PlayOptions::commands.
inline std::string FixedStepCommands(float step)
{
    char text[128];
    std::snprintf(text, sizeof(text), "set timer_fixedvalue %g; ", double(step));
    return text;
}

// The frames that make the game time at a step of game time a frame, at least one.
inline int FramesFor(float seconds, float step)
{
    return std::max(1, int(std::lround(seconds / step)));
}

// What a player still driving his truck, after something that could have ended it, finds:
// no death box announced since the mark nor shown, the driving HUD shown, and the truck
// under the chase camera on the captured frame (kept as the picture's name). Empty when
// all hold, else a line for each that failed.
inline std::string StillDriving(PlayedGame& game, size_t since, const std::string& picture)
{
    std::string failed;
    if (game.CountInLog("DeathNotice:", since) > 0)
        failed += "a death box was announced: " + game.LogSince(since) + "\n";
    const PlayState seen = game.Probe();
    if (seen.Shows("DeathBox") || seen.Shows("DeathBoxNoSave"))
        failed += "the death box shows: " + seen.line + "\n";
    if (!seen.Shows("VehicleHud"))
        failed += "no driving HUD: " + seen.line + "\n";
    Picture frame;
    if (!game.Capture(frame))
        return failed + "no picture\n";
    PlayedGame::Keep(frame, picture);
    return failed + FailedChecks(frame, {Truck(CHASED_TRUCK, 0.03f)});
}

// A truck play-through: the level drawn with OpenGL, its fade-in let pass; at the end the
// copy ends on SIGTERM with no ERROR logged.
class TruckPlayTest : public ::testing::Test {
protected:
    void StartLevel(const char* level, PlayOptions options)
    {
        options.level = level;
        options.picture = true;
        ASSERT_TRUE(game.Start(options)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    }
    void TearDown() override
    {
        EXPECT_EQ(game.Terminate(), 0) << game.Report();
        EXPECT_EQ(game.ErrorLines(), "") << game.Report();
    }

    PlayedGame game{BRAKMOR_EXE};
};

} // namespace zel::test::truck
