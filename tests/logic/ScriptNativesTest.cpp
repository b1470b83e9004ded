// The game's script natives through the script binding: the export listing of the 55
// natives and of the Player methods, the common argument checks, the players, the world
// and input queries, the display and multisample lists and the rows that wait for other
// parts of the game; and the Player methods that act on money, statistics and bonuses.
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/Player.h"
#include "game/logic/ScriptNatives.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "kernel/SystemPaths.h"
#include "logic/LogicTestUtil.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Camera.h"
#include "rendersystem/Device.h"
#include "rendersystem/DeviceFeatures.h"
#include "script/ScriptServer.h"

namespace zel::ai::test {
namespace {

// The export listing of the natives, in registration order: prototype and description.
const char* const NATIVE_EXPORTS[][2] = {
    {"void ScreenShake( origin, radius, amplitude, frequency, duration )", "Shake the screen"},
    {"void BeginHotStart( sense, repulsion )", "Enter to 'Hot Start' mode"},
    {"void BeginHotStartLine( initVelocity, acceleration)", "Enter to 'Hot Start' 'dot on line' mode"},
    {"void SetHotStartMarks( mark1, mark2)", "add 2 visual marks to hot start in 'dot on line' mode"},
    {"float EndHotStart()", "Leave 'Hot Start' mode, return result in [0..1]"},
    {"void HotStartDotMove( xForce, yForce )", "Move Cursor in 'Hot Start' Mode"},
    {"Vec3 HotStartGetDotPos( void )", "Returns current dot pos (from -1 to 1)"},
    {"float, float, float HotStartLineGetState( void )", "Returns values describing current state of hot start line minigame"},
    {"bool HotStartIsActive( void )", "Tells if hot start minigame is active or not"},
    {"Player* GetPlayer( num )", "return player with given num (or local if num not specified)"},
    {"int GetLocalPlayerId()", "return player with given num (or local if num not specified)"},
    {"PlayerCharacter* GetCharacter()", "return the global PlayerCharacter object"},
    {"bool IsPlaceBusy( pos, radius )", "look if this place is busy by vehicle"},
    {"int entityId", "Returns a rectangle on the screen that the entity occupies"},
    {"bool MpIsPlayerReady( player )", "Call to check if specified player is ready"},
    {"void MpSetPlayerReady( player, ready )", "Set player to the ready state"},
    {"void MpSpawnVehicle( [ setname ] )", "Spawn vehicle for local player"},
    {"void MpSuicide()", "Suicide for local player"},
    {"Player* MpServerAddbot( botName )", "Called on server to add bot player"},
    {"bool MpServerAllPlayersFinished( void )", "Called on server when all players finish"},
    {"bool MpServerBeginGame( void )", "Called on server to start mp game"},
    {"bool MpServerStart( const char* mapName, [ optional ]const char* svName )", "Start server"},
    {"bool MpClientConnect( const char* address, [ optional ]int port )", "Connect to server"},
    {"void MpChatMsg( const char* message", "Send chat message"},
    {"void ServerLuaRpc( table rpcCall, int clientNum )", "execute RPC on given client"},
    {"void ClientLuaRpc( table rpcCall )", "execute RPC on server"},
    {"void MpStartNetLocator()", ""},
    {"void MpStopNetLocator()", ""},
    {"void PrecacheGun( const char* defName )", "Precache gun, booster, spike or gadget by given def name"},
    {"void PrecacheVehicle( const char* defName )", "Precache vehicle by given def name"},
    {"void PrecacheEffect( const char* name )", "Precache effect by given name"},
    {"void PrecacheSound( const char* name )", "Precache sound by given name"},
    {"void PrecacheDef( const char* defName )", "Precache def by given name"},
    {"void TestRoute( tagPoint1, tagPoint1 )", "DEBUG: build test route from tagPoint to tagPoint2"},
    {"void AddCameraEffect( int effectSlot, effectEntity )", "PlayerView: add camera-aligned effect"},
    {"void GetDisplayModes( float aspect [optional] )", "Returns display modes for specified aspect (height/width)"},
    {"void GetAntialiasingModes( bool bWindowMode )", "Returns antialiasing modes"},
    {"int GetMaxAnisoLevel()", "Returns maximal level of anisotropic filtration"},
    {"int GetPSVersion()", ""},
    {"bool IsXInputConnected()", "Returns true when if an xinput gamepad is connected"},
    {"bool IsJoystickAvailable()", "Returns true when a non xinput gamepad is connected"},
    {"bool GetKeysByCommand( const char* command, int controlMode )", "Returns keys that binded with specified command"},
    {"int StringToKey( const char* str )", "Returns key integer value by its name "},
    {"const char* KeyToString( int key )", "Returns key name by its integer value"},
    {"table GetProfiles()", "Returns list of ptofiles names"},
    {"void DeleteProfile( string name )", "Deletes the profile with the specified name"},
    {"bool CreateProfile( string name )", "Creates the a profile with the specified name"},
    {"bool ExistsUserProfile()", "Tells if any profile created by an user (that is not default) exists"},
    {"string GetCurProfileName()", "Returns a name of the current profile"},
    {"bool ChooseProfileAsCurrent( string name )", "Sets a profile with the specified name as current one"},
    {"bool ExistsProfile( string name )", "Tells if a profile with the specified name already exists"},
    {"bool IsProfileNameValid( string name )", "Tells if a name is valid for using as a new profile name; in particular checks for bad symbols and string length"},
    {"int GetProfilesMaxCount()", "Returns maximal possible number of profiles"},
    {"int GetProfilesCount()", "Returns current number of profiles"},
    {"void InvokeStartLevel()", ""},
};
// The Player method table: declared return, name, declared arguments, description.
const char* const PLAYER_METHOD_EXPORTS[][4] = {
    {"Vehicle*", "GetVehicle", "void", "Returns the vehicle"},
    {"void", "SetVehicle", "Vehicle* vehicle", "Sets a new vehicle"},
    {"Turret*", "GetTurret", "void", "Returns the turret"},
    {"void", "SetTurret", "Turret* turret", "Sets a new turret"},
    {"void", "TurretMoveForce", "float deltaX, float deltaY", "Turret control (for gamepad support)"},
    {"AnimEntity*", "GetHudPortrait", "void", "Returns the hud portrait object"},
    {"int", "GetMoney", "void", "Returns player money"},
    {"int", "AddMoney", "zelInt32 money", "Adds some amount of money; negative values means subtracting"},
    {"float", "GetStat", "zelInt32 statId", "Returns a statistic value for currently playing level"},
    {"void", "IncStat", "zelInt32 statId, zelFloat32 deltaVal", "Increments a statistic value for currently playing level (a negative value means actually decrementing)"},
    {"void", "SetStatIfMax", "zelInt32 statId, zelFloat32 newVal", "Sets a new value for a statistic if it is greater than previous one for currently playing level"},
    {"float", "GetBestStat", "zelInt32 statId, const char* levelName, zelInt32 difficulty", "Returns the best previous statistic value for specified level and game difficulty"},
    {"float", "GetSummaryBestStat", "zelInt32 statId", "Returns the sum of best previous statistic values for all levels and game difficulties"},
    {"float", "GetPoints", "zelInt32 pointType", "Returns points value for currently playing level"},
    {"float", "GetBestPoints", "zelInt32 pointType, const char* levelName, zelInt32 difficulty", "Returns the best previous points value for specified level and game difficulty"},
    {"float", "GetSummaryBestPoints", "zelInt32 pointType", "Returns the sum of best previous points values for all levels and game difficulties"},
    {"int", "GetNumSrcStatsForPoint", "zelInt32 pointType", "Returns number of statistics from which the points are derived (to be used in iteration through source statistics; see also GetSrcStatIdForPoint())"},
    {"int", "GetSrcStatIdForPoint", "zelInt32 pointType, zelInt32 statIdx", "Returns a statistic identifier by position in the list (to be used in iteration through source statistics; see also GetNumSrcStatsForPoint())"},
    {"float", "GetSrcStatMaxVal", "zelInt32 statId, const char* levelName, zelInt32 difficulty", "Returns maximal statistic value that is considered during points calculating for specified level and game difficulty (0 if not exits)"},
    {"int", "GetNumBonuses", "void", "Returns number of bonuses (to be used in iteration through bonuses; see also GetBonusName())"},
    {"const char*", "GetBonusName", "zelInt32 bonusIdx", "Returns a bonuse name by position in the list (to be used in iteration through bonuses; see also GetNumBonuses())"},
    {"void", "AddBonus", "const char* bonusName", "Adds a bonus without checking any condition"},
    {"bool", "HasBonus", "const char* bonusName", "Determines if the player has the bonus"},
    {"int", "GetBasePointPrice", "void", "Returns base price fore one point"},
    {"float", "GetPointPriceCoeff", "const char* levelName, zelInt32 difficulty, int idx", "Returns point price coefficient for specified level and difficulty"},
    {"void", "UpdateBestStats", "void", "Recalculates best statistic values considering just played level"},
    {"void", "UpdateBestPoints", "void", "Recalculates best points values considering just played level"},
    {"void", "UpdateBonuses", "void", "Recalculates bonuses: checks conditions for the bonuses that the player does not yet have and adds those which conditions satisfy"},
    {"void", "PayForPoints", "void", "Adds money to player for earned points (NOTE: only for considerable points for this level)"},
    {"void", "InitStatsForLevel", "const char*", "Initialize satistics with specified level name (not necessary real separated level, just name for a script table)"},
    {"const char*", "GetStatsLevelName", "const char*", "Returns level name that PlayerStats uses now as current"},
    {"int", "GetNumPointTypesForLevel", "const char* levelName", "Returns number of considerable point types for the specified level (to use by iterating along with GetPointTypeForLevelByIdx())"},
    {"int", "GetPointTypeForLevelByIdx", "const char* levelName, zelInt32 idx", "Returns a considerable point type for the specified level by the index (to use by iterating along with GetNumPointTypesForLevel())"},
    {"float", "GetFreePoints", "void", "Returns total number of free points that are not yet spended"},
    {"void", "TakeFreePoints", "float value", "Takes away some value of free points"},
    {"void", "SetControlParam", "int param, bool set, float value", "control param to the given value"},
    {"bool", "LaunchGuidedMissile", "const char*", "Launch Guided Missile of specified def"},
    {"void", "EnablePortraitAnim", "bool", "Enable/Disable hud portrait animation"},
    {"const char*", "GetNickname", "void", "Return player nickname"},
    {"bool", "IsBot", "void", "Return whether player is bot"},
    {"void", "AttachBossPanel", "void", "Attach to player vehicle cabin addition panel with boss health"},
};

// The level load needs the scene's collision entity, the fixture spawns the Player, and Thing is
// the plain entity for the projection test. Thing also serves as a definition name for the missile
// call.
constexpr const char* NATIVES_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                     "  Player = { class = \"Player\" },\n"
                                     "  Thing = { class = \"BaseEntity\" } }\n";

// Loads an empty level with one player in it and leaves it unstarted. The tests then call the
// natives from Lua, through Eval, ErrorOf or RunScript, so the binding's argument checks and
// result conversion run as they do for the game's scripts. The C++ side is used to set up state
// and to look at what a call changed.
class GameNatives : public LogicTest {
protected:
    // The order matters: the definitions must be on disk before Boot reads them, and the level
    // must be loaded before the player is spawned into its container. An ASSERT that fails here
    // keeps the test body from running, so tests may use the player without a null check.
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", NATIVES_DEFS);
        ASSERT_NE(Boot(), nullptr);
        const std::string level = WriteLevel("n", "Mission = {}\n", "<Scene><EntityContainer/></Scene>");
        ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        player = Player::Cast(EntityContainer::Get()->SpawnEntity("Player", nullptr));
        ASSERT_NE(player, nullptr);
    }

    // The text a call raises, "" when it succeeds.
    static std::string ErrorOf(const std::string& call)
    {
        // pcall gives false and the message on failure, and select(2, ...) keeps the message. On
        // success the inner function returns nothing, so select yields no value and the text is
        // ''. The call stands as a statement, without return, so that its own result cannot be
        // mistaken for an error text.
        return Eval("select(2, pcall(function() " + call + " end)) or ''");
    }

    // Spawned into the entity container; the fixture only keeps the pointer and never deletes the
    // entity.
    Player* player = nullptr;
};

// Opened as binary so that the \r\n pairs of the listing arrive unchanged on every platform. A
// file that cannot be opened gives an empty string, which then fails the searches in the caller.
std::string ReadExportsFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the expected listing text from the two tables and looks for it in the file that
// SaveExports writes. Each table becomes one continuous string, so a single find checks the
// wording, the order and that nothing stands in between.
TEST_F(GameNatives, ExportListingShowsEveryNativeAndPlayerMethodOnceInOrder)
{
    std::string natives;
    for (const auto& n : NATIVE_EXPORTS) {
        natives += n[0];
        // An entry with an empty description gets no comment part: MpStartNetLocator is the bare
        // prototype and then the blank line.
        if (*n[1])
            natives += std::string("   /* ") + n[1] + " */";
        natives += "\r\n\r\n";
    }
    std::string methods = "class Player : public BaseEntity\r\n{\r\n\t// own methods\r\n";
    for (const auto& m : PLAYER_METHOD_EXPORTS)
        methods += std::string("\t") + m[0] + " " + m[1] + "( " + m[2] + " )   /* " + m[3] + " */\r\n";
    methods += "}";
    // Ties both tables to the counts in the code, so adding a native or a method without its row
    // stops the build. It also keeps the index loop at the end of this test inside the table.
    static_assert(sizeof(NATIVE_EXPORTS) / sizeof(NATIVE_EXPORTS[0]) == GAME_NATIVE_COUNT);
    static_assert(sizeof(PLAYER_METHOD_EXPORTS) / sizeof(PLAYER_METHOD_EXPORTS[0]) == PLAYER_SCRIPT_METHOD_COUNT);

    // A second boot in the same script state registers nothing again.
    const u32 registered = ScriptServer::Get()->GetFunctionCount();
    LogCapture log;
    // Shutdown and Init run against the same script server, whose functions are still registered
    // from the first boot. The count must not grow, and no warning may name ScreenShake, the first
    // native in the table.
    logic->Shutdown();
    ASSERT_TRUE(logic->Init());
    EXPECT_EQ(ScriptServer::Get()->GetFunctionCount(), registered);
    EXPECT_FALSE(log.Contains(LOG_WARNING, "ScreenShake"));

    ASSERT_TRUE(ScriptServer::Get()->SaveExports("natives.txt", false, true));
    const std::string listing =
        ReadExportsFile(std::string(GetSystemPaths().userFolder.CStr()) + "/ScriptExports/natives.txt");
    const size_t at = listing.find(natives);
    EXPECT_NE(at, std::string::npos) << listing;
    // The block begins with the ScreenShake prototype, so a search from one character further on
    // skips that entry and finds only a second one.
    EXPECT_EQ(listing.find("void ScreenShake(", at + 1), std::string::npos) << "registered once";
    EXPECT_NE(listing.find(methods), std::string::npos) << listing;
    for (int i = 0; i < GAME_NATIVE_COUNT; ++i) {
        // Checks the info table by index against the same order. The Lua global is info.name and
        // not the prototype, which is only text for the listing: a later test calls
        // BuildTestRoute, a name that no prototype contains.
        const GameNativeInfo& info = GetGameNativeInfo(i);
        EXPECT_STREQ(info.prototype, NATIVE_EXPORTS[i][0]) << info.name;
        EXPECT_EQ(Eval(std::string("type(") + info.name + ")"), "function") << info.name;
    }
}

// One script call and the exact text it has to raise.
struct NativeArgCase {
    const char* call;
    const char* error; // "" for none
};

// Runs each call through ErrorOf and compares the whole message, so the wording and the argument
// numbers are part of what is fixed here.
TEST_F(GameNatives, ArgumentsAreCheckedAlikeAndExtraOnesIgnored)
{
    // The count is checked before the types, and argument numbers start at 0: IsPlaceBusy(1, 2)
    // has enough arguments and fails on #0. Conversion follows Lua, so '2' passes as a float and
    // 12 as a string, while 'wide' does not. An argument that may be left out is still checked
    // when given, as GetPlayer('first') shows. Surplus arguments are ignored, except by the three
    // HotStart queries that accept none.
    const NativeArgCase cases[] = {
        {"IsPlaceBusy()", "Not enough arguments: 2 expected, but got just 0"},
        {"IsPlaceBusy(Vec3(0, 0, 0))", "Not enough arguments: 2 expected, but got just 1"},
        {"IsPlaceBusy(1, 2)", "Bad #0 argument type: Vec3 expected"},
        {"IsPlaceBusy(Vec3(0, 0, 0), 'wide')", "Bad #1 argument type: float expected"},
        {"IsPlaceBusy(Vec3(0, 0, 0), '2')", ""},
        {"GetEntityTopProjective(1, {})", "Bad #1 argument type: float expected"},
        {"GetKeysByCommand('+veh_throttle')", "Not enough arguments: 2 expected, but got just 1"},
        {"GetKeysByCommand({}, 1)", "Bad #0 argument type: string expected"},
        {"PrecacheDef({})", "Bad #0 argument type: string expected"},
        {"PrecacheDef(12)", ""},
        {"KeyToString('x')", "Bad #0 argument type: float expected"},
        {"GetPlayer('first')", "Bad #0 argument type: float expected"},
        {"GetDisplayModes(true)", "Bad #0 argument type: float expected"},
        {"ClientLuaRpc(5)", "Bad #0 argument type: table expected"},
        {"MpIsPlayerReady(5)", "Bad #0 argument type: object expected"},
        {"MpSetPlayerReady(GetPlayer(), 1)", "Bad #1 argument type: bool expected"},
        {"ScreenShake(Vec3(0, 0, 0), 1, 2, 3)", "Not enough arguments: 5 expected, but got just 4"},
        {"StringToKey('nokey', 1, {}, nil)", ""},
        {"GetLocalPlayerId({}, 'ignored')", ""},
        // The rows whose part of the game comes later.
        {"BeginHotStart()", ""},
        {"BeginHotStart('fast')", "Bad #0 argument type: float expected"},
        {"HotStartDotMove(1)", "Not enough arguments: 2 expected, but got just 1"},
        {"HotStartSetMarks(0.5)", ""},
        {"HotStartGetDotPos(1)", "HotStartGetDotPos: bad arguments (no arguments expected)"},
        {"HotStartLineGetState({})", "HotStartLineGetState: bad arguments (no arguments expected)"},
        {"HotStartIsActive(true)", "HotStartIsActive: bad arguments (no arguments expected)"},
        {"GetCharacter()", ""}, // no hero on foot: nil
        {"MpSuicide()", ""}, // a single-player game has no server to ask
        {"BuildTestRoute('a', 'b')", ""}, // no such entities: nothing to do
        {"GetProfiles()", ""}, // no profile object: an empty list
        {"AddCameraEffect(4, 1)", "AddCameraEffect: bad effect slot 4 (0 to 3)"},
        {"AddCameraEffect(0, GetPlayer())", "AddCameraEffect: the entity is no EffectEntity"},
    };
    // The call is printed with a mismatch, and since EXPECT does not stop the loop, one run shows
    // all the rows that differ.
    for (const NativeArgCase& c : cases)
        EXPECT_EQ(ErrorOf(c.call), c.error) << c.call;
}

TEST_F(GameNatives, ScreenShakeAndCameraEffectsReachTheScreenEffects)
{
    ScreenEffects* fx = ScreenEffects::Get();
    ASSERT_NE(fx, nullptr);
    // Starts from no shakes, so the count of 1 and index 0 below belong to this call.
    fx->Reset();
    // The four numbers all differ, so two arguments passed on in the wrong order would show up in
    // the checks below.
    EXPECT_EQ(ErrorOf("ScreenShake(Vec3(1, 2, 3), 50, 2, 3, 4)"), "");
    ASSERT_EQ(fx->GetShakeCount(), 1u);
    EXPECT_EQ(fx->GetShake(0).origin, Vec3(1, 2, 3));
    EXPECT_FLOAT_EQ(fx->GetShake(0).radius, 50.0f);
    EXPECT_FLOAT_EQ(fx->GetShake(0).amplitude, 2.0f);
    EXPECT_FLOAT_EQ(fx->GetShake(0).frequency, 3.0f);
    EXPECT_FLOAT_EQ(fx->GetShake(0).duration, 4.0f);

    // Created directly and not from a definition, since the definitions of this fixture have no
    // effect entity. It has to be added to the container before the script call, because the slot
    // is compared by entity id.
    EffectEntity* effect = EffectEntity::Create();
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(EntityContainer::Get()->AddEntity(effect), ENTITY_ID_NONE);
    // Makes the C++ object visible to Lua as the global fxEntity, so the script can pass it as an
    // object argument.
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.SetObject("fxEntity", effect));
    EXPECT_EQ(ErrorOf("AddCameraEffect(1, fxEntity)"), "");
    EXPECT_EQ(fx->GetCameraEffect(1), effect->GetId());
    // A number in place of the entity is no error and empties the slot, while an object of another
    // class, such as the player, is refused in the argument table above.
    EXPECT_EQ(ErrorOf("AddCameraEffect(1, 5)"), "");
    EXPECT_EQ(fx->GetCameraEffect(1), EntityId()) << "a number clears the slot";
}

// Follows the slots through three states: only the first player, a second one in slot 7, and no
// local slot at all.
TEST_F(GameNatives, PlayersBySlotAndTheLocalSlot)
{
    EXPECT_EQ(Eval("GetPlayer() == GetPlayer(0)"), "true");
    // Slot 7 is a valid number with nobody in it, so the answer is nil and not an error.
    EXPECT_EQ(Eval("GetPlayer(7)"), "nil");
    Player* seventh = logic->CreatePlayer(7, nullptr);
    ASSERT_NE(seventh, nullptr);
    EXPECT_EQ(Eval("GetPlayer(7):GetNickname() == '' and GetPlayer(7) ~= GetPlayer()"), "true");
    {
        LogCapture log;
        // A number outside the slots raises an error and also writes the same text to the log as
        // an ERROR. This differs from an empty slot, which scripts can test for nil.
        EXPECT_EQ(ErrorOf("GetPlayer(9)"), "GetPlayer: bad arguments (invalid playerNum specified)");
        EXPECT_TRUE(log.Contains(LOG_ERROR, "GetPlayer: bad arguments (invalid playerNum specified)"));
        EXPECT_NE(ErrorOf("GetPlayer(-1)"), "");
    }
    EXPECT_EQ(Eval("GetLocalPlayerId()"), "0");
    // Without a local slot the id reads 8, one past slot 7, and GetPlayer() without a number finds
    // nobody. The players themselves stay, so GetPlayer(0) still answers below.
    logic->SetLocalSlot(GAME_NO_LOCAL_SLOT);
    EXPECT_EQ(Eval("GetLocalPlayerId()"), "8");
    EXPECT_EQ(Eval("GetPlayer()"), "nil");
    // Eval returns a text that starts with "error" when the script fails; rfind with position 0
    // matches only at the start. Calling a method on nil is such a failure.
    EXPECT_EQ(Eval("GetPlayer():IsBot()").rfind("error", 0), 0u);
    EXPECT_EQ(Eval("GetPlayer(0):IsBot()"), "false");
}

TEST_F(GameNatives, EntityTopIsOffScreenForUnknownIdsAndBehindTheCamera)
{
    // The camera stands at the origin and looks along negative z, so a thing with positive z is
    // behind it. Apply makes it the camera the native projects with.
    rend::Camera camera(4.0f / 3.0f, 0.8f);
    camera.SetPosition(Vec3(0.0f, 0.0f, 0.0f));
    camera.SetTarget(Vec3(0.0f, 0.0f, -10.0f));
    camera.SetUpVector(Vec3(0.0f, 1.0f, 0.0f));
    camera.Apply();
    BaseEntity* thing = EntityContainer::Get()->SpawnEntity("Thing", nullptr);
    ASSERT_NE(thing, nullptr);
    // The top of the box is 2 above the entity's position, which the height sum below relies on.
    thing->SetLocalBounds(Vec3(-1.0f, 0.0f, -1.0f), Vec3(1.0f, 2.0f, 1.0f));
    const std::string id = std::to_string(static_cast<int>(thing->GetId()));
    // The answer for anything that cannot be shown: a vector of three times -777 and not nil, so a
    // script can read x, y and z without a check.
    const std::string off = "-777 -777 -777";
    const std::string read = "local v = GetEntityTopProjective(%s, 0.5) return v.x .. ' ' .. v.y .. ' ' .. v.z";
    // Eval takes an expression, while local and return are statements, so the text is wrapped in a
    // function that is called on the spot. The %s is replaced by the id under test.
    auto top = [&](const std::string& which) {
        std::string call = read;
        call.replace(call.find("%s"), 2, which);
        return Eval("(function() " + call + " end)()");
    };
    // No entity has this id.
    EXPECT_EQ(top("123456"), off);
    thing->SetPosition(Vec3(0.0f, 0.0f, 20.0f));
    EXPECT_EQ(top(id), off) << "behind";
    // The height works out to -2.5 + 2 + 0.5 = 0: position, top of the box and the offset passed
    // to the native. The point thus lies exactly on the view axis, 20 in front of the camera, and
    // must land in the middle of the screen with a depth of 20.
    thing->SetPosition(Vec3(0.0f, -2.5f, -20.0f));
    std::istringstream in(top(id));
    float x = 0, y = 0, z = 0;
    in >> x >> y >> z;
    // The screen size comes from the variables and not from fixed numbers, so the test holds for
    // whatever size the boot files set.
    const CVar* width = CVar::Find("r_width");
    const CVar* height = CVar::Find("r_height");
    ASSERT_TRUE(width && height);
    EXPECT_NEAR(x, width->GetFloat() * 0.5f, 0.01f) << "in front, the middle of the screen";
    EXPECT_NEAR(y, height->GetFloat() * 0.5f, 0.01f) << "the box's top plus the offset is at eye height";
    EXPECT_NEAR(z, 20.0f, 0.01f);
}

TEST_F(GameNatives, DisplayModesByAspectAndMultisampleModesByMask)
{
    auto system = std::make_unique<gfx::NullGfxSystem>();
    // 320x240 is there to be dropped for its width. By height over width, 640x480, 800x600 and
    // 1024x768 give 0.75, 1280x720 gives 0.5625 and 1280x1024 gives 0.8. The list has to be filled
    // before the move, which hands the system over to the renderer.
    system->modes = {{640, 480, 60}, {800, 600, 60}, {1280, 720, 60}, {320, 240, 60}, {1024, 768, 60}, {1280, 1024, 60}};
    ASSERT_TRUE(rend::InitWith(std::move(system)));
    EXPECT_EQ(Eval("#GetDisplayModes()"), "5") << "every mode at least 640 wide";
    // Joins the modes in the order the native returns them, so the comparison also shows that the
    // device's order is kept. 1280x1024 is missing because 0.8 is not close enough to 0.75.
    EXPECT_EQ(Eval("(function() local t = {} for _, m in ipairs(GetDisplayModes(0.75)) do "
                   "t[#t + 1] = m.width .. 'x' .. m.height end return table.concat(t, ' ') end)()"),
              "640x480 800x600 1024x768");
    // Lua arrays start at 1, so this is the first mode of the filtered list, here 1280x720.
    EXPECT_EQ(Eval("GetDisplayModes(0.5625)[1].width"), "1280");
    rend::Shutdown();
    EXPECT_EQ(Eval("#GetDisplayModes()"), "0") << "no device, no modes";

    rend::DeviceFeatures& features = rend::DeviceFeatures::Get();
    // The features are one shared object, so a copy is kept and put back at the end. The checks in
    // between are EXPECT and do not return early, so the last line is reached even when one fails.
    const rend::DeviceFeatures saved = features;
    // The two masks differ so that the result tells which one was read. The windowed mask 0x03 has
    // its two lowest bits set and gives 2x and 4x. The fullscreen mask has seven bits set but
    // yields five names, so not every bit stands for an entry in the list.
    features.multisampleFullscreen = 0x7f;
    features.multisampleWindowed = 0x03;
    features.maxAnisotropy = 16;
    EXPECT_EQ(Eval("table.concat(GetAntialiasingModes(), ' ')"), "2xMSAA 4xMSAA 6xMSAA 8xMSAA 16xMSAA");
    // Without an argument the fullscreen mask is used. The 0 selects the windowed one, which fits
    // Lua, where 0 counts as true.
    EXPECT_EQ(Eval("table.concat(GetAntialiasingModes(0), ' ')"), "2xMSAA 4xMSAA");
    EXPECT_EQ(Eval("GetMaxAnisoLevel()"), "16");
    features = saved;
}

TEST_F(GameNatives, KeysByNameAndCommandAndTheStartMessage)
{
    // An unknown key name gives a number and no error, so a script has to compare the result to
    // notice it.
    EXPECT_EQ(Eval("StringToKey('nokey')"), "296");
    // Goes there and back, which checks that both natives use the same key table without fixing
    // the key's number here.
    EXPECT_EQ(Eval("KeyToString(StringToKey('w'))"), "w");
    // A number beyond the keys gives an empty name, neither nil nor an error.
    EXPECT_EQ(Eval("KeyToString(100000)"), "");
    // A command without keys still answers with a table, so scripts can loop over the result
    // directly.
    EXPECT_EQ(Eval("type(GetKeysByCommand('+nothing_bound', 1))"), "table");
    EXPECT_EQ(Eval("IsXInputConnected()"), "false");
    EXPECT_EQ(Eval("IsJoystickAvailable()"), "false");

    MessageSystem* messages = Kernel::Get()->GetMessageSystem();
    // Compared as a difference, because the boot may have left messages of its own in the queue.
    const u32 pending = messages->GetPendingCount();
    ASSERT_TRUE(RunScript("InvokeStartLevel()"));
    EXPECT_EQ(messages->GetPendingCount(), pending + 1) << "loading finished, posted for the application";
    // Delivers the posted message inside the test, so it does not wait in the queue while the
    // fixture shuts down.
    messages->DeliverDue(0.0f);
}

// The methods report bad input in a way that lets the script go on: amounts stop at zero, a wrong
// statistic id logs an ERROR and changes nothing, and calls that need a vehicle do nothing without
// one.
TEST_F(GameNatives, PlayerMethodsKeepMoneyAndPointsAtZeroAndRefuseBadIds)
{
    // 20 - 50 would be -30; the sum is held at 0. The money is given from C++ and taken from Lua,
    // which also shows that GetPlayer() is the player the fixture spawned.
    player->AddMoney(20);
    ASSERT_TRUE(RunScript("GetPlayer():AddMoney(-50)"));
    EXPECT_EQ(Eval("GetPlayer():GetMoney()"), "0");
    // select('#', ...) counts the returned values. AddMoney returns none, although the listing
    // declares an int, so a script has to ask GetMoney for the new sum.
    EXPECT_EQ(Eval("select('#', GetPlayer():AddMoney(5))"), "0") << "no result";
    // Nothing has been earned yet, so taking 3 leaves the free points at 0 and not at -3.
    ASSERT_TRUE(RunScript("GetPlayer():TakeFreePoints(3)"));
    EXPECT_EQ(Eval("GetPlayer():GetFreePoints()"), "0");
    {
        LogCapture log;
        EXPECT_EQ(Eval("GetPlayer():GetStat(-1)"), "0");
        EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::GetStat: invalid ststId: -1"));
        // Both calls stand in one script, and both messages must appear, so the first refusal does
        // not end the script. 15 is the first id past the end, as 14 is accepted below.
        ASSERT_TRUE(RunScript("GetPlayer():IncStat(15, 1) GetPlayer():SetStatIfMax(-2, 1)"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::IncStat: invalid ststId: 15"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "PlayerStats::SetStatIfMax: invalid ststId: -2"));
    }
    // SetStatIfMax keeps the larger value, so 80 stays when 40 follows. The increment starts from
    // 0 and gives exactly 2.5, which a float holds without rounding, so the text can be compared.
    ASSERT_TRUE(RunScript("GetPlayer():IncStat(14, 2.5) GetPlayer():SetStatIfMax(3, 80) GetPlayer():SetStatIfMax(3, 40)"));
    EXPECT_EQ(Eval("GetPlayer():GetStat(14)"), "2.5");
    EXPECT_EQ(Eval("GetPlayer():GetStat(3)"), "80");
    EXPECT_EQ(Eval("GetPlayer():HasBonus('')"), "false");
    EXPECT_EQ(Eval("GetPlayer():GetHudPortrait()"), "nil");
    EXPECT_EQ(Eval("GetPlayer():GetTurret()"), "nil");
    EXPECT_EQ(Eval("GetPlayer():IsBot()"), "false");
    EXPECT_EQ(Eval("GetPlayer():LaunchGuidedMissile('Thing')"), "false") << "no vehicle";
    // The player has no vehicle and no turret here, and each of these calls must still return
    // without raising an error.
    EXPECT_TRUE(RunScript("GetPlayer():EnablePortraitAnim(true) GetPlayer():AttachBossPanel() "
                          "GetPlayer():SetTurret(nil) GetPlayer():TurretMoveForce(1, 2)"));
    EXPECT_EQ(Eval("GetPlayer():GetStatsLevelName('ignored')"), "");
    // Called with a dot, so the 5 takes the place of the player. The binding has to refuse it with
    // a script error before the method can use it as an object.
    EXPECT_NE(Eval("GetPlayer().GetMoney(5)").rfind("error", 0), std::string::npos) << "self is checked";
}

} // namespace
} // namespace zel::ai::test
