// The hero on foot under a player's own hands on the compound: the game on an X server of
// the test's own, keys and mouse through XTest (support/PlayedGame.h), the hero's and the
// camera's places read by the probe key. Each move key runs him its own way from where the
// view looks, the mouse turns the view on past the window's edge (drawn by OpenGL on Mesa's
// software driver, the frames compared), g gets him back into the truck after a quick
// save and load made on foot, and a player who steps out and only looks around keeps his
// life. The README's other keys on foot are played in three runs (the body and the blade;
// the gun; the powers), each key's effect read by a watch script of the test's own and,
// where it shows, on the frame.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// Frames for the view to settle after the level's start, stepping out and a load.
constexpr int FOOT_SETTLE_FRAMES = 40;
// Frames within which a pressed F5 or F9 must have saved or loaded.
constexpr int FOOT_SAVE_LOAD_FRAMES = 50;

struct FootFlat {
    float x = 0.0f, z = 0.0f;
};

FootFlat FootFlatWay(const Place& from, const Place& to)
{
    const float x = to.x - from.x, z = to.z - from.z;
    const float length = std::sqrt(x * x + z * z);
    return length > 1e-4f ? FootFlat{x / length, z / length} : FootFlat{};
}

float FootDot(const FootFlat& a, const FootFlat& b)
{
    return a.x * b.x + a.z * b.z;
}

// The way the view looks, flat: from the camera to the hero it hangs behind.
FootFlat FootViewWay(const PlayState& s)
{
    return FootFlatWay(s.camera, s.hero);
}

// The view's yaw in degrees.
float FootViewYaw(const PlayState& s)
{
    const FootFlat f = FootViewWay(s);
    return std::atan2(f.x, f.z) * 57.29578f;
}

float FootYawStep(float from, float to)
{
    float d = to - from;
    while (d > 180.0f)
        d -= 360.0f;
    while (d < -180.0f)
        d += 360.0f;
    return d;
}

// Starts the compound and steps out of the truck (g): false with the game's report.
::testing::AssertionResult FootStepOut(PlayedGame& game, const PlayOptions& options)
{
    if (!game.Start(options))
        return ::testing::AssertionFailure() << game.Report();
    if (!game.WaitFrames(30) || !game.Tap("g") || !game.WaitFrames(FOOT_SETTLE_FRAMES))
        return ::testing::AssertionFailure() << game.Report();
    const PlayState out = game.Probe();
    if (!out.hero.known || out.camMode != 6)
        return ::testing::AssertionFailure() << "g did not put the hero out: " << out.line;
    return ::testing::AssertionSuccess();
}

// The compound, drawn or not, and out of the truck.
::testing::AssertionResult FootStart(PlayedGame& game, bool picture)
{
    PlayOptions options;
    options.level = "compound";
    options.picture = picture;
    return FootStepOut(game, options);
}

// w, d, s and a held 1.5 s each: he runs ahead of the view, to its right, back towards it
// and to its left (the view's right is the look way turned a quarter clockwise seen from
// above: (z, -x) in this world's left-handed axes). The truck stands on his left, so he
// goes right before he comes back left.
TEST(OnFootKeys, EachMoveKeyRunsTheHeroItsOwnWayFromTheView)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStart(game, false));
    const struct {
        const char* key;
        float ahead, right; // the way he should go, in the view's axes
    } keys[] = {{"w", 1.0f, 0.0f}, {"d", 0.0f, 1.0f}, {"s", -1.0f, 0.0f}, {"a", 0.0f, -1.0f}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.key);
        const PlayState before = game.Probe();
        ASSERT_TRUE(before.hero.known) << before.line;
        const FootFlat ahead = FootViewWay(before);
        const FootFlat right{ahead.z, -ahead.x};
        const FootFlat want{ahead.x * k.ahead + right.x * k.right, ahead.z * k.ahead + right.z * k.right};
        ASSERT_TRUE(game.Hold(k.key, 38)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
        const PlayState after = game.Probe();
        ASSERT_TRUE(after.hero.known) << after.line;
        const float dx = after.hero.x - before.hero.x, dz = after.hero.z - before.hero.z;
        const float way = std::sqrt(dx * dx + dz * dz);
        EXPECT_GT(way, 3.0f) << "1.5 s of running moves him:\n" << before.line << "\n" << after.line;
        EXPECT_GT(FootDot(FootFlatWay(before.hero, after.hero), want), 0.9f)
            << "he ran (" << dx << ", " << dz << ") where (" << want.x << ", " << want.z << ") was asked:\n"
            << before.line << "\n" << after.line;
    }
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// The pointer moved left a step at a time, two window widths in all: every step turns the
// view further the same way, the last ones (far past the window's edge) as the first, and
// the frames drawn change with it.
TEST(OnFootKeys, TheMouseTurnsTheViewOnPastTheWindowsEdge)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStart(game, true));
    constexpr int STEP = 40; // pixels; the window is 320 wide
    constexpr int STEPS = 16;
    PlayState last = game.Probe();
    ASSERT_TRUE(last.hero.known) << last.line;
    Picture before;
    float turnedFirst = 0.0f;
    for (int i = 0; i < STEPS; ++i) {
        SCOPED_TRACE(i);
        if (i == STEPS - 1) {
            ASSERT_TRUE(game.Capture(before)) << game.Report();
        }
        ASSERT_TRUE(game.MoveBy(-STEP, 0)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
        const PlayState now = game.Probe();
        ASSERT_TRUE(now.hero.known) << now.line;
        const float turned = FootYawStep(FootViewYaw(last), FootViewYaw(now));
        if (i == 0)
            turnedFirst = turned;
        EXPECT_GT(std::fabs(turned), 5.0f) << "the view turns with the pointer:\n" << last.line << "\n" << now.line;
        EXPECT_GT(turned * turnedFirst, 0.0f) << "the same way as the first step";
        last = now;
    }
    Picture after;
    ASSERT_TRUE(game.Capture(after)) << game.Report();
    PlayedGame::Keep(before, "onfoot_turn_before");
    PlayedGame::Keep(after, "onfoot_turn_after");
    EXPECT_GT(ChangedShare(before, after, WHOLE), 0.1f) << "the last step's turn shows";
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// On foot: F5, F9, then g within reach of the truck: the player drives again, and w takes
// the truck away.
TEST(OnFootKeys, GAfterAQuickLoadOnFootGetsTheHeroBackIntoTheTruck)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStart(game, false));
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F5")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game saved", mark, FOOT_SAVE_LOAD_FRAMES)) << game.LogSince(mark);
    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("F9")) << game.Report();
    ASSERT_TRUE(game.WaitForLog("Game loaded", mark, FOOT_SAVE_LOAD_FRAMES)) << game.LogSince(mark);
    ASSERT_TRUE(game.WaitFrames(FOOT_SETTLE_FRAMES)) << game.Report();
    const PlayState loaded = game.Probe();
    ASSERT_TRUE(loaded.hero.known) << "the save was made on foot: " << loaded.line;

    mark = game.LogMark();
    ASSERT_TRUE(game.Tap("g")) << game.Report();
    const PlayState in = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 20);
    ASSERT_TRUE(in.vehicle.known) << "g takes him back in: " << in.line << "\n" << game.LogSince(mark);
    EXPECT_FALSE(in.hero.known) << in.line;
    EXPECT_EQ(in.camMode, 2) << in.line;
    ASSERT_TRUE(game.Hold("w", 50)) << game.Report();
    const PlayState driven = game.Probe();
    EXPECT_GT(Distance(driven.vehicle, in.vehicle), 3.0f) << "w drives the truck:\n" << in.line << "\n" << driven.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// ---- The README's other keys on foot -----------------------------------------------------
// What the hero does is read by a watch of our own (F11, "foot_watch.lua"): installed at
// its first run, it follows every frame of play (the interface's update) and each run logs
// one "foot:" line with his state now and what happened since the run before: how high he
// got, the shortest game step of a frame (the world slows), whether the blade was put
// away, the prompts shown, and the blade's swings: each reach of the blade far out from its
// rest (held ahead of him) logs "foot reach <n>" at once, a step of the blade swings it out
// twice (to one side and the other, or down and up), and the trace notes where it went: L
// or R across before him, D or U.
const char* const FOOT_WATCH = R"LUA(
FootWatch = FootWatch or {}
local W = FootWatch
local function Reset()
  local hero = GetCharacter()
  W.baseY = hero ~= nil and hero:GetPos().y or 0
  W.jump = 0
  W.step = 1
  W.bladeHidden = false
  W.texts = {}
  W.reaches = 0
  W.trace = ""
end
-- Where the blade's length points, in the hero's frame: to his right ((z, -x) of the way he
-- faces, seen from above) and up; 0, 0 at rest.
local function BladeSweep(hero, blade)
  local a = blade:GetRot():VecRot(Vec3(0, 1, 0))
  local d = hero:GetDir()
  return a.x * d.z - a.z * d.x, a.y
end
local function Note(symbol)
  if string.sub(W.trace, -1) ~= symbol then
    W.trace = W.trace .. symbol
  end
end
local function Sample(gameFrameTime)
  local hero = GetCharacter()
  if hero == nil or hero:IsHidden() then
    return
  end
  W.jump = math.max(W.jump, hero:GetPos().y - W.baseY)
  local step = tonumber(gameFrameTime)
  if step ~= nil and step > 0 and step < W.step then
    W.step = step
  end
  local blade = hero:GetMeleeWeapon()
  if blade == nil then
    return
  end
  if blade:IsHidden() then
    W.bladeHidden = true
    return
  end
  -- Each step swings the blade out to one side and then the other (or down and up): two
  -- reaches past 0.8, with the blade back under 0.5 between.
  local right, up = BladeSweep(hero, blade)
  local out = math.max(math.abs(right), math.abs(up))
  if out < 0.5 then
    W.out = false
  elseif out > 0.8 and not W.out then
    W.out = true
    W.reaches = W.reaches + 1
    ScriptPrint("foot reach " .. W.reaches)
    if math.abs(right) > math.abs(up) then
      Note(right > 0 and "R" or "L")
    else
      Note(up > 0 and "U" or "D")
    end
  end
end
if not W.installed then
  W.installed = true
  W.out = false
  Reset()
  local update = UI.Update
  function UI:Update(frameTime, gameFrameTime)
    update(self, frameTime, gameFrameTime)
    Sample(gameFrameTime)
  end
  local show = UI.ShowInfoText
  function UI:ShowInfoText(text, seconds)
    if W.texts[#W.texts] ~= text then
      table.insert(W.texts, text)
      ScriptPrint("foot text: " .. tostring(text))
    end
    return show(self, text, seconds)
  end
end
local hero = GetCharacter()
if hero ~= nil then
  local gun = hero:GetRangedWeapon()
  local gunText = "none"
  if gun ~= nil then
    gunText = string.format("%d/%d/%s", gun:GetAmmoInClip(), gun:GetAmmo(), gun:IsHidden() and "hidden" or "shown")
  end
  local target = SystemGetGlobalObject("EntityContainer"):FindEntityByName("foot_target")
  local units = 25 * hero:GetHELevel() + 5 * hero:GetHEPillsCount() + hero:GetHEPillCharge()
  -- The health the HUD drew last.
  local hud = UI.HeroHud ~= nil and UI.HeroHud.text or ""
  ScriptPrint(string.format(
    "foot: hp=%.1f hud=%s units=%d soul=%d weapon=%d aiming=%s gun=%s alien=%s target=%.1f jump=%.2f step=%.3f " ..
    "bladeHidden=%s swings=%d trace=%s texts=%s|", hero:GetHealth(), string.match(hud, "Health (%-?%d+)") or "none", units, hero:GetSoulEnergy(),
    hero:GetCurWeapon(), tostring(hero:IsAiming()), gunText, tostring(PostEffects ~= nil and PostEffects.alienView == true),
    target ~= nil and target:GetHealth() or -1, W.jump, W.step, tostring(W.bladeHidden), math.floor(W.reaches / 2), W.trace,
    table.concat(W.texts, ";")))
end
Reset()
)LUA";

// F6: a heavy crate of 1000 points 1.3 m before the hero, for the blade to strike.
const char* const FOOT_TARGET = R"(
local hero = GetCharacter()
local p = hero:GetPos()
local d = hero:GetDir()
local crate = SystemGetGlobalObject("EntityContainer"):SpawnEntity("Crate_Heavy", "foot_target")
crate:SetPosDir(Vec3(p.x + d.x * 1.3, p.y + 0.5, p.z + d.z * 1.3), Vec3(d.x, 0, d.z))
crate:CreatePhysics()
crate:SetHealth(1000)
)";

// The world at a quarter of its pace, or back at its own: the blade's steps then last four
// times as many frames, so that a press made as a step starts lands in it whatever the load
// of the machine.
const char* const FOOT_SLOW = R"(
SetCvarValue("timer_timeScale", (tonumber(GetCvarValue("timer_timeScale")) or 1) < 1 and 1 or 0.25)
)";

// F7: the level's rifle on the ground a step before the hero.
const char* const FOOT_RIFLE = R"(
local hero = GetCharacter()
local p = hero:GetPos()
local d = hero:GetDir()
SystemGetGlobalObject("EntityContainer"):FindEntityByName("rifle_1"):SetPos(Vec3(p.x + d.x * 1.2, p.y + 0.3, p.z + d.z * 1.2))
)";

// F8: a full store of healing energy (five pills) and bullets.
const char* const FOOT_SUPPLY = R"(
RuleConsole("char_addMonsterEnergy")
RuleConsole("give ammo")
)";

// F6 in the powers' run: a grunt 4 m before the hero, facing him, killed at once: it falls
// back, its body away from the hero; the hero is hurt to 50.
const char* const FOOT_CORPSE = R"(
local hero = GetCharacter()
local p = hero:GetPos()
local d = hero:GetDir()
local body = SystemGetGlobalObject("EntityContainer"):SpawnEntity("Monster_Grunt", "foot_corpse")
body:SetPosDir(Vec3(p.x + d.x * 4, p.y + 0.2, p.z + d.z * 4), Vec3(-d.x, 0, -d.z))
body:CreatePhysics()
RuleConsole("e_event foot_corpse Die")
hero:SetHealth(50)
)";

// F7 in the powers' run: a sentry gun of the yard's monsters (group 5) 8 m before the hero,
// turned to him.
const char* const FOOT_SENTRY = R"(
local hero = GetCharacter()
local p = hero:GetPos()
local d = hero:GetDir()
local sentry = SystemGetGlobalObject("EntityContainer"):SpawnEntity("SentryGun", "foot_sentry")
sentry:SetRelationshipGroup(5)
sentry:SetPosDir(Vec3(p.x + d.x * 8, p.y, p.z + d.z * 8), Vec3(-d.x, 0, -d.z))
sentry:CreatePhysics()
)";

// One "foot:" line's fields.
struct FootSeen {
    bool valid = false;
    std::string line;
    float Number(const char* key) const
    {
        const std::string text = Text(key);
        return text.empty() ? -1000.0f : std::strtof(text.c_str(), nullptr);
    }
    std::string Text(const char* key) const
    {
        const std::string prefix = std::string(" ") + key + "=";
        const size_t at = line.find(prefix);
        if (at == std::string::npos)
            return "";
        const size_t from = at + prefix.size();
        const size_t end = std::string(key) == "texts" ? line.find('|', from) : line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    bool Shows(const char* text) const { return Text("texts").find(text) != std::string::npos; }
};

// Runs the watch (F11) and reads its line.
FootSeen FootWatch(PlayedGame& game)
{
    FootSeen seen;
    const size_t mark = game.LogMark();
    if (!game.Tap("F11") || !game.WaitForLog("foot: ", mark, 20))
        return seen;
    const std::string log = game.LogSince(mark);
    const size_t at = log.find("foot: ");
    seen.line = log.substr(at, log.find('\n', at) - at);
    seen.valid = true;
    return seen;
}

// The mean colour of a box of the picture.
struct FootColour {
    float r = 0.0f, g = 0.0f, b = 0.0f;
    // How far the colour leans to red, green or violet (red and blue) against the rest.
    float Red() const { return r - (g + b) * 0.5f; }
    float Green() const { return g - (r + b) * 0.5f; }
    float Violet() const { return (r + b) * 0.5f - g; }
};

FootColour FootMean(const Picture& p, Box box)
{
    FootColour sum;
    int n = 0;
    for (int y = static_cast<int>(box.top * p.height); y < static_cast<int>(box.bottom * p.height); ++y)
        for (int x = static_cast<int>(box.left * p.width); x < static_cast<int>(box.right * p.width); ++x) {
            const Rgb& c = p.At(x, y);
            sum.r += static_cast<float>(c.r);
            sum.g += static_cast<float>(c.g);
            sum.b += static_cast<float>(c.b);
            ++n;
        }
    if (n > 0) {
        sum.r /= static_cast<float>(n);
        sum.g /= static_cast<float>(n);
        sum.b /= static_cast<float>(n);
    }
    return sum;
}

// The pixels of the box that are near white: the crosshair's marks.
int FootWhiteCount(const Picture& p, Box box)
{
    int n = 0;
    for (int y = static_cast<int>(box.top * p.height); y < static_cast<int>(box.bottom * p.height); ++y)
        for (int x = static_cast<int>(box.left * p.width); x < static_cast<int>(box.right * p.width); ++x) {
            const Rgb& c = p.At(x, y);
            n += c.r >= 200 && c.g >= 200 && c.b >= 200;
        }
    return n;
}

// A key of the scene and the script it runs.
struct FootScene {
    const char* key; // as the game binds it: "f6"
    const char* script;
};

// The compound on foot with the watch on F11 and the scene's keys bound on foot (mode 16).
// More console text (commands) goes after the harness's own.
::testing::AssertionResult FootStartWatched(PlayedGame& game, bool picture, std::initializer_list<FootScene> scenes,
                                            const std::string& commands = "")
{
    game.Copy().AddDataFile("foot_watch.lua", FOOT_WATCH);
    PlayOptions options;
    options.level = "compound";
    options.picture = picture;
    options.commands = "bind f11 \"scriptRunFile foot_watch.lua\" 16; " + commands;
    for (const FootScene& scene : scenes) {
        const std::string file = std::string("foot_") + scene.key + ".lua";
        game.Copy().AddDataFile(file, scene.script);
        options.commands += std::string("bind ") + scene.key + " \"scriptRunFile " + file + "\" 16; ";
    }
    const ::testing::AssertionResult out = FootStepOut(game, options);
    if (!out)
        return out;
    if (!FootWatch(game).valid)
        return ::testing::AssertionFailure() << "the watch logged nothing: " << game.Report();
    return ::testing::AssertionSuccess();
}

// A new player steps out and looks about him for a minute and a half, the pointer swung left
// and right: nothing has reached him by the truck, he is unhurt. (Whether a monster can see
// the start spot at all is held in-process: CompoundLevel.NoHostileMonsterSeesTheHeroWhereHeStepsOut.)
TEST(OnFootKeys, AHeroWhoOnlyLooksAroundByTheTruckKeepsHisLife)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStartWatched(game, false, {}));
    for (int i = 0; i < 45; ++i) {
        // Two seconds a look: a third of a turn one way, then back.
        ASSERT_TRUE(game.MoveBy(i % 2 == 0 ? -100 : 100, 0)) << game.Report();
        ASSERT_TRUE(game.WaitFrames(45)) << game.Report();
    }
    const FootSeen seen = FootWatch(game);
    ASSERT_TRUE(seen.valid) << game.Report();
    EXPECT_EQ(seen.Number("hp"), 100.0f) << "nothing reached him by the truck\n" << seen.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// The walk the issue played at a few frames a second (a third of a second of game time a
// frame, as Mesa's software renderer on a loaded machine draws them): s held 10 s of game
// time runs the hero up the west road past the start's wall as far as at full speed (to the
// yard's north edge at z 21.6, give or take a frame's run), a held 16 s more takes him into
// the yard's north-east, and there its monsters attack him within 45 s.
TEST(OnFootKeys, AtThreeFramesASecondSAndATakeTheHeroIntoTheYardWhereItsMonstersAttack)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStartWatched(game, false, {}, "set timer_fixedvalue 0.33; "));
    const FootSeen start = FootWatch(game);
    ASSERT_NEAR(start.Number("step"), 0.33f, 1e-3f) << start.line;
    const PlayState out = game.Probe();
    ASSERT_TRUE(out.hero.known) << out.line;
    ASSERT_TRUE(game.Hold("s", 30)) << game.Report();
    const PlayState up = game.Probe();
    ASSERT_TRUE(up.hero.known) << up.line;
    EXPECT_NEAR(up.hero.x, out.hero.x, 0.5f) << up.line;
    EXPECT_NEAR(up.hero.z, 21.6f, 2.5f) << "10 s of s run as far as at full speed:\n" << out.line << "\n" << up.line;
    ASSERT_TRUE(game.Hold("a", 48)) << game.Report();
    const PlayState there = game.Probe();
    ASSERT_TRUE(there.hero.known) << there.line;
    EXPECT_GT(there.hero.x, 15.0f) << "in the yard's north-east: " << there.line;
    EXPECT_GT(there.hero.z, 15.0f) << "in the yard's north-east: " << there.line;
    FootSeen seen;
    for (int i = 0; i < 9; ++i) {
        ASSERT_TRUE(game.WaitFrames(15)) << game.Report();
        seen = FootWatch(game);
        ASSERT_TRUE(seen.valid) << game.Report();
        if (seen.Number("hp") < 100.0f)
            break;
    }
    EXPECT_LT(seen.Number("hp"), 100.0f) << "the yard's monsters attack him\n" << seen.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// space jumps; mouse1 swings the blade across before him, and pressed again during a step
// swings the next, three in all, the third down and up; mouse2 is one heavy blow, down and
// up. The crate before him takes the blows (40 points each).
TEST(OnFootKeys, SpaceJumpsMouse1SwingsTheBladesStepsAndMouse2StrikesHeavy)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStartWatched(game, false, {{"f6", FOOT_TARGET}, {"f7", FOOT_SLOW}}));
    ASSERT_TRUE(game.Tap("F6")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(25)) << game.Report();
    FootSeen seen = FootWatch(game);
    ASSERT_TRUE(seen.valid) << game.Report();
    ASSERT_FLOAT_EQ(seen.Number("target"), 1000.0f) << seen.line;

    ASSERT_TRUE(game.Tap("space")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    seen = FootWatch(game);
    EXPECT_GT(seen.Number("jump"), 0.4f) << "space: he leaves the ground\n" << seen.line;
    EXPECT_EQ(seen.Number("swings"), 0.0f) << seen.line;

    // One press: one step, across before him.
    ASSERT_TRUE(game.Click(1)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("swings"), 1.0f) << "mouse1: one step\n" << seen.line;
    EXPECT_EQ(seen.Text("trace"), "LR") << "the first step sweeps across\n" << seen.line;
    const float struck = seen.Number("target");
    EXPECT_LE(struck, 960.0f) << "the blade strikes the crate\n" << seen.line;
    EXPECT_LT(seen.Number("jump"), 0.1f) << seen.line;

    // Pressed again early in each step (once the blade first swung out): three steps, the
    // third down and up. The world runs at a quarter of its pace meanwhile.
    ASSERT_TRUE(game.Tap("F7")) << game.Report();
    const size_t mark = game.LogMark();
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(game.ButtonDown(1)) << game.Report();
        ASSERT_TRUE(game.ButtonUp(1)) << game.Report();
        if (step < 3) {
            ASSERT_TRUE(game.WaitForLog("foot reach " + std::to_string(2 * step - 1), mark, 160)) << game.LogSince(mark);
        }
    }
    ASSERT_TRUE(game.WaitFrames(200)) << game.Report();
    ASSERT_TRUE(game.Tap("F7")) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("swings"), 3.0f) << "mouse1 again in each step: three steps\n" << seen.line;
    EXPECT_EQ(seen.Text("trace"), "LRLDU") << "across, back and down\n" << seen.line;
    EXPECT_LE(seen.Number("target"), struck - 120.0f) << "three blows\n" << seen.line;

    ASSERT_TRUE(game.Click(2)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    const float before = seen.Number("target");
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("swings"), 1.0f) << "mouse2: one blow\n" << seen.line;
    EXPECT_EQ(seen.Text("trace"), "DU") << "the heavy blow comes down from above\n" << seen.line;
    EXPECT_LE(seen.Number("target"), before - 40.0f) << seen.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// f picks up the rifle lying before him ("Press F to pick up [Rifle]"), 2 raises it and puts
// the blade away, mouse1 fires, mouse2 held brings the view closer (drawn), r reloads from
// the bullets he carries, 1 goes back to the blade and z drops the gun.
TEST(OnFootKeys, FPicksUpTheRifle2RaisesItMouse1FiresMouse2AimsRReloads1GoesBackZDrops)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStartWatched(game, true, {{"f7", FOOT_RIFLE}, {"f8", FOOT_SUPPLY}}));
    ASSERT_TRUE(game.Tap("F7")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(20)) << game.Report();
    FootSeen seen = FootWatch(game);
    EXPECT_TRUE(seen.Shows("Press F to pick up [Rifle]")) << seen.line;
    EXPECT_EQ(seen.Text("gun"), "none") << seen.line;

    ASSERT_TRUE(game.Tap("f")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("gun"), "30/30/hidden") << "f: the rifle is his, its clip full\n" << seen.line;
    EXPECT_EQ(seen.Text("weapon"), "0") << seen.line;

    ASSERT_TRUE(game.Tap("2")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("weapon"), "1") << seen.line;
    EXPECT_EQ(seen.Text("aiming"), "true") << "2: the gun is raised\n" << seen.line;
    EXPECT_EQ(seen.Text("gun"), "30/30/shown") << seen.line;
    EXPECT_EQ(seen.Text("bladeHidden"), "true") << "and the blade put away\n" << seen.line;

    Picture raised;
    ASSERT_TRUE(game.Capture(raised)) << game.Report();

    ASSERT_TRUE(game.ButtonDown(1)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    ASSERT_TRUE(game.ButtonUp(1)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    seen = FootWatch(game);
    const std::string fired = seen.Text("gun");
    int clip = 0, ammo = 0;
    ASSERT_EQ(std::sscanf(fired.c_str(), "%d/%d", &clip, &ammo), 2) << seen.line;
    EXPECT_LT(clip, 29) << "mouse1: shots\n" << seen.line;
    EXPECT_EQ(ammo, clip) << "a gun taken carries only its clip\n" << seen.line;

    // mouse2 held: the view closes in on what he aims at; let go, it widens again.
    ASSERT_TRUE(game.ButtonDown(2)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    Picture aimed;
    ASSERT_TRUE(game.Capture(aimed)) << game.Report();
    ASSERT_TRUE(game.ButtonUp(2)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    Picture lowered;
    ASSERT_TRUE(game.Capture(lowered)) << game.Report();
    PlayedGame::Keep(raised, "onfoot_gun_raised");
    PlayedGame::Keep(aimed, "onfoot_gun_aimed");
    PlayedGame::Keep(lowered, "onfoot_gun_lowered");
    // The truck beside him fills the left of the wide view and leaves the close one.
    constexpr Box LEFT{0.0f, 0.05f, 0.3f, 0.7f};
    EXPECT_EQ(FailedChecks(raised, {Truck(LEFT, 0.05f)}), "") << "the gun raised, the view wide";
    EXPECT_LT(ShareIn(aimed, Truck(LEFT, 0.0f)), 0.01f) << "mouse2: the view closes in";
    EXPECT_EQ(FailedChecks(lowered, {Truck(LEFT, 0.05f)}), "") << "let go, it widens again";

    ASSERT_TRUE(game.Tap("F8")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    seen = FootWatch(game);
    ASSERT_EQ(std::sscanf(seen.Text("gun").c_str(), "%d/%d", &clip, &ammo), 2) << seen.line;
    ASSERT_GT(ammo, 30) << "bullets to reload from\n" << seen.line;
    ASSERT_TRUE(game.Tap("r")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(90)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("gun"), "30/" + std::to_string(ammo) + "/shown") << "r: the clip full again\n" << seen.line;

    ASSERT_TRUE(game.Tap("1")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("weapon"), "0") << seen.line;
    EXPECT_EQ(seen.Text("aiming"), "false") << "1: the gun lowered\n" << seen.line;
    EXPECT_EQ(seen.Text("gun"), "30/" + std::to_string(ammo) + "/hidden") << seen.line;

    ASSERT_TRUE(game.Tap("2")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    ASSERT_TRUE(game.Tap("z")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(40)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("gun"), "none") << "z: the gun dropped\n" << seen.line;
    EXPECT_EQ(seen.Text("weapon"), "0") << seen.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

// The powers, each for healing pills. Without a pill q, x and c do nothing. With five: x
// starts demon mode for a pill (the world at half its pace, the screen red) and takes
// another every game_monsterTime (5) s until x again ends it, c the alien view for a pill
// (the screen green) until c again, e held over a fresh corpse harvests its soul (the
// screen violet, the world slowed): health, soul energy and two units of healing energy;
// and q held raises the shield before him, which takes what comes at him while his pills
// last. Struck dead at last, far past his last point, the HUD shows his health as 0.
TEST(OnFootKeys, QShieldsXDemonModeCAlienViewAndEHarvestsACorpse)
{
    PlayedGame game(BRAKMOR_EXE);
    ASSERT_TRUE(FootStartWatched(game, true, {{"f6", FOOT_CORPSE}, {"f7", FOOT_SENTRY}, {"f8", FOOT_SUPPLY}}));
    ASSERT_TRUE(game.Hold("q", 20)) << game.Report();
    ASSERT_TRUE(game.Tap("x")) << game.Report();
    ASSERT_TRUE(game.Tap("c")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(20)) << game.Report();
    FootSeen seen = FootWatch(game);
    EXPECT_EQ(seen.Text("bladeHidden"), "false") << "no pill, no shield\n" << seen.line;
    EXPECT_FLOAT_EQ(seen.Number("step"), 0.04f) << "no pill, no demon mode\n" << seen.line;
    EXPECT_EQ(seen.Text("alien"), "false") << "no pill, no alien view\n" << seen.line;

    ASSERT_TRUE(game.Tap("F8")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    seen = FootWatch(game);
    ASSERT_EQ(seen.Number("units"), 25.0f) << seen.line;
    Picture plain;
    ASSERT_TRUE(game.Capture(plain)) << game.Report();

    ASSERT_TRUE(game.Tap("x")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    Picture demon;
    ASSERT_TRUE(game.Capture(demon)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("units"), 20.0f) << "x: a pill\n" << seen.line;
    EXPECT_NEAR(seen.Number("step"), 0.02f, 0.002f) << "the world at half its pace\n" << seen.line;
    // 5 s of the world's time later, the next pill.
    ASSERT_TRUE(game.WaitFrames(240)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("units"), 15.0f) << "a pill every 5 s\n" << seen.line;
    ASSERT_TRUE(game.Tap("x")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    FootWatch(game);
    ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    seen = FootWatch(game);
    EXPECT_FLOAT_EQ(seen.Number("step"), 0.04f) << "x again: the world at its own pace\n" << seen.line;
    EXPECT_EQ(seen.Number("units"), 15.0f) << seen.line;

    ASSERT_TRUE(game.Tap("c")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    Picture alien;
    ASSERT_TRUE(game.Capture(alien)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("alien"), "true") << "c: the alien view\n" << seen.line;
    EXPECT_EQ(seen.Number("units"), 10.0f) << "for a pill\n" << seen.line;
    ASSERT_TRUE(game.Tap("c")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("alien"), "false") << "c again ends it\n" << seen.line;
    Picture after;
    ASSERT_TRUE(game.Capture(after)) << game.Report();

    // A grunt falls dead 4 m before him; the hurt hero runs up to the body until it offers
    // its soul, and e held harvests it.
    ASSERT_TRUE(game.Tap("F6")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
    size_t mark = game.LogMark();
    ASSERT_TRUE(game.KeyDown("w")) << game.Report();
    const bool offered = game.WaitForLog("to harvest a soul", mark, 100);
    ASSERT_TRUE(game.KeyUp("w")) << game.Report();
    ASSERT_TRUE(offered) << game.LogSince(mark);
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("hp"), 50.0f) << seen.line;
    Picture beside;
    ASSERT_TRUE(game.Capture(beside)) << game.Report();
    ASSERT_TRUE(game.KeyDown("e")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
    Picture harvesting;
    ASSERT_TRUE(game.Capture(harvesting)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(340)) << game.Report();
    ASSERT_TRUE(game.KeyUp("e")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(20)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Number("soul"), 40.0f) << "e: the grunt's soul\n" << seen.line;
    EXPECT_EQ(seen.Number("hp"), 90.0f) << "his health, 40 of the 100\n" << seen.line;
    EXPECT_EQ(seen.Number("units"), 12.0f) << "two units of healing energy\n" << seen.line;
    EXPECT_NEAR(seen.Number("step"), 0.01f, 0.002f) << "the world slowed meanwhile\n" << seen.line;

    // The shield: q held raises it before him (the blade put away) and it costs nothing
    // by itself. A sentry gun of the yard's monsters opens fire on him from ahead: the
    // shield takes the shells, a tenth of each reaching him, a pill for every 50 points it
    // takes; with the pills gone it falls and the shells strike him whole.
    ASSERT_TRUE(game.Tap("F8")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    Picture unshielded;
    ASSERT_TRUE(game.Capture(unshielded)) << game.Report();
    ASSERT_TRUE(game.KeyDown("q")) << game.Report();
    ASSERT_TRUE(game.WaitFrames(20)) << game.Report();
    Picture shielded;
    ASSERT_TRUE(game.Capture(shielded)) << game.Report();
    seen = FootWatch(game);
    EXPECT_EQ(seen.Text("bladeHidden"), "true") << "q: the blade put away behind the shield\n" << seen.line;
    ASSERT_EQ(seen.Number("units"), 25.0f) << seen.line;
    const float healthy = seen.Number("hp");
    ASSERT_TRUE(game.Tap("F7")) << game.Report();
    // The last look with a pill left, so with the shield still up: the game runs on while
    // a look is taken, so the look that finds the pills gone may come after shells that
    // struck him whole.
    FootSeen held = seen;
    for (int i = 0; i < 20 && seen.Number("units") > 0.0f && seen.Number("hp") > 0.0f; ++i) {
        ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
        seen = FootWatch(game);
        if (seen.Number("units") > 0.0f)
            held = seen;
    }
    EXPECT_EQ(seen.Number("units"), 0.0f) << "the shield spends his pills\n" << seen.line;
    EXPECT_LT(held.Number("units"), 25.0f) << "the shield took 50 points or more for a pill\n" << held.line;
    EXPECT_GE(held.Number("hp"), healthy - 30.0f) << "a tenth of what it took reaches him\n" << held.line;
    ASSERT_TRUE(game.WaitFrames(30)) << game.Report();
    seen = FootWatch(game);
    EXPECT_LT(seen.Number("hp"), healthy - 40.0f) << "the pills gone, the shield falls\n" << seen.line;
    ASSERT_TRUE(game.KeyUp("q")) << game.Report();
    // The shells go on striking him dead, his health far below nothing; the HUD shows 0.
    for (int i = 0; i < 20 && seen.Number("hp") > -20.0f; ++i) {
        ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
        seen = FootWatch(game);
    }
    ASSERT_LT(seen.Number("hp"), -20.0f) << seen.line;
    EXPECT_EQ(seen.Text("hud"), "0") << "the HUD's health of a dead hero\n" << seen.line;

    // What shows: the screen red in demon mode, green in the alien view and back after it,
    // violet while he harvests (against the same place before), and with the shield up the
    // crosshair's marks in the middle (the blade out, none).
    const FootColour usual = FootMean(plain, WHOLE);
    EXPECT_GT(FootMean(demon, WHOLE).Red(), usual.Red() + 20.0f) << "demon mode reddens the screen";
    EXPECT_GT(FootMean(alien, WHOLE).Green(), usual.Green() + 20.0f) << "the alien view greens it";
    EXPECT_LT(FootMean(after, WHOLE).Green(), usual.Green() + 10.0f) << "and no more once it ends";
    EXPECT_GT(FootMean(harvesting, WHOLE).Violet(), FootMean(beside, WHOLE).Violet() + 10.0f)
        << "harvesting tints it violet";
    constexpr Box MIDDLE{0.4f, 0.3f, 0.6f, 0.7f};
    EXPECT_EQ(FootWhiteCount(unshielded, MIDDLE), 0) << "no crosshair with the blade";
    EXPECT_GE(FootWhiteCount(shielded, MIDDLE), 3) << "the crosshair with the shield up";
    PlayedGame::Keep(plain, "onfoot_powers_plain");
    PlayedGame::Keep(unshielded, "onfoot_powers_unshielded");
    PlayedGame::Keep(shielded, "onfoot_powers_shield");
    PlayedGame::Keep(demon, "onfoot_powers_demon");
    PlayedGame::Keep(alien, "onfoot_powers_alien");
    PlayedGame::Keep(after, "onfoot_powers_after");
    PlayedGame::Keep(harvesting, "onfoot_powers_harvest");
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(game.ErrorLines(), "") << game.Report();
}

} // namespace
} // namespace zel::test
