// The multiplayer page's LAN list under a player's mouse: a second copy finds a host that
// was started with -s and one started from its menu, joins by clicking the list and Join,
// drives in the host's arena, and is told why when the host is full or goes away (killed,
// or quit by its player), back on a page that no longer says it is joining nor lists the
// host that is gone. Both copies run in a network namespace of their own that has only
// the loopback device, so nothing they send leaves 127.0.0.1 (the LAN query, which cannot
// be broadcast there, goes to 127.0.0.1); where the system gives no such namespace the
// tests are skipped. The page's list is read as it draws it, on a 640x480 window drawn by
// OpenGL; the other copies draw nothing (the null render device).
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// The menus' rectangles are written for a 1280x960 screen; the pointer goes to the
// 1024x768 virtual screen, four fifths of them.
int LanVirtual(int menuUnits)
{
    return menuUnits * 4 / 5;
}

// The main menu at (400, 200) with its Multiplayer button (no save: "Load game" is not
// there, and Multiplayer takes its place) at (80, 150), 320x64; the
// multiplayer page at (400, 100) with Host at (80, 130), Find at (80, 210), Join at
// (80, 604) and the list of servers at (40, 290), 400 wide, its first line from 4 down.
constexpr int LAN_MULTIPLAYER_X = 400 + 80 + 160, LAN_MULTIPLAYER_Y = 200 + 150 + 32;
constexpr int LAN_HOST_X = 400 + 80 + 160, LAN_HOST_Y = 100 + 130 + 32;
constexpr int LAN_FIND_X = 400 + 80 + 160, LAN_FIND_Y = 100 + 210 + 32;
constexpr int LAN_JOIN_X = 400 + 80 + 160, LAN_JOIN_Y = 100 + 604 + 32;
constexpr int LAN_FIRST_SERVER_X = 400 + 40 + 120, LAN_FIRST_SERVER_Y = 100 + 290 + 4 + 10;

// Installed by a key the test binds (the menus exist by then): logs every server a search
// lists, every "cl_connect" the menus ask for, and each notice box the player sees (on the
// screen with nothing over its middle), once per text.
const char* const LAN_WATCH_FILE = "lan_watch.lua";
const char* const LAN_WATCH_SCRIPT = R"(
if LAN_WATCHING then return end
LAN_WATCHING = true
-- The lines the page's list draws, after each search and at each press of the page key.
local function ListLines()
    local page = UI.Multiplayer.w
    local list = page and page:GetChildByName("Games")
    local lines = {}
    for i = 0, (list and list:GetNumItems() or 0) - 1 do
        lines[#lines + 1] = "[" .. tostring(list:GetItemString(i)) .. "]"
    end
    return table.concat(lines, " ")
end
local found = UI.OnLanGamesFound
function UI:OnLanGamesFound(servers)
    found(self, servers)
    for _, s in ipairs(servers) do
        SystemLog("lan: listed [" .. tostring(s.serverName) .. "] " .. tostring(s.mapName) .. " " ..
            tostring(s.address) .. ":" .. tostring(s.port))
    end
    SystemLog("lan: lines " .. ListLines())
    SystemLog("lan: search done, " .. #servers .. " listed")
end
local console = RuleConsole
function RuleConsole(line)
    if string.find(tostring(line), "^cl_connect") then SystemLog("lan: asked " .. tostring(line)) end
    return console(line)
end
local seen = {}
local function Seen(ui, handle)
    local box = ui:GetUiObjByHandle(handle)
    local root = ui:GetUiObjByHandle(0)
    if not (box and root and ui:IsWindowOnScreen(handle)) then return false end
    local w = ui:FindWindowUnderMouse(root, box:GetLeft() + box:GetWidth() / 2, box:GetTop() + box:GetHeight() / 2,
        false)
    while w do
        if w:GetUiHandle() == handle then return true end
        w = w:GetParent()
    end
    return false
end
local update = UI.Update
function UI:Update(frameTime, gameFrameTime)
    if update then update(self, frameTime, gameFrameTime) end
    local ui = SystemGetGlobalObject("UiManager")
    local box = UI.MainMenu.noticeBox
    local notice = UI.MainMenu.notice
    if ui and box and notice and not seen[notice.text] and Seen(ui, box) then
        seen[notice.text] = true
        SystemLog("lan: notice seen: " .. tostring(notice.text))
    end
end
-- The page as the player would find it: whether it shows, its status line as its text
-- layer holds it, and its list's lines.
function LanPageLine()
    local ui = SystemGetGlobalObject("UiManager")
    local w = UI.Multiplayer.w
    local status = w and w:GetChildByName("Status")
    local layer = status and status:GetLayer(2, -1, 0)
    SystemLog("lan: page shown " .. tostring(w ~= nil and ui ~= nil and ui:IsWindowOnScreen(w:GetUiHandle())) ..
        " status [" .. tostring(layer and layer:GetText() or "") .. "] lines " .. ListLines() .. " end")
end
SystemLog("lan: watching")
)";

// Logs the page's line (above) when its key is pressed.
const char* const LAN_PAGE_FILE = "lan_page.lua";
const char* const LAN_PAGE_SCRIPT = "LanPageLine()\n";

// A host whose scripts let in one player: its own.
const char* const LAN_FULL_FILE = "lan_full.lua";
const char* const LAN_FULL_SCRIPT = R"(
network.serverInfo = network.serverInfo or {}
network.serverInfo.maxPlayers = 1
SystemLog("lan: full host")
)";

// Runs the game binary with the switches given in the holder's network namespace.
std::string LanEnterScript(pid_t holder)
{
    return "#!/bin/sh\nexec nsenter -t " + std::to_string(holder) + " -U -n --preserve-credentials -- '" +
           std::string(BRAKMOR_EXE) + "' \"$@\"\n";
}

class LanPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The namespace lives as long as a process in it: one that only waits, ended by
        // the test (and by itself after an hour at most).
        std::vector<std::string> argv = {"unshare", "-rn", "--", "/bin/sh", "-c",
                                         "ip link set lo up || exit 97; exec sleep 3600"};
        m_holder = SpawnGroup(argv, OwnEnvironment());
        // The holder is ready once its namespace has a loopback device that is up.
        bool ready = false;
        for (int look = 0; m_holder > 0 && look < 2000 && !ready; ++look) {
            int status = 0;
            if (waitpid(m_holder, &status, WNOHANG) == m_holder) {
                m_holder = -1;
                break;
            }
            const std::string probe = "nsenter -t " + std::to_string(m_holder) +
                                      " -U -n --preserve-credentials -- ip -o link show lo 2>/dev/null | grep -q UP";
            ready = std::system(probe.c_str()) == 0;
        }
        if (!ready)
            ZEL_SKIP_UNAVAILABLE() << "no network namespace of its own for the copies";
        m_enter = m_scratch.File("enter.sh");
        WriteFile(m_enter, LanEnterScript(m_holder));
        chmod(m_enter.c_str(), 0700);
        m_ports = "set net_gamePort " + std::to_string(GAME_PORT) + "; set net_locatorPort " +
                  std::to_string(LOCATOR_PORT) + "; ";
    }
    void TearDown() override
    {
        if (m_holder > 0) {
            kill(-m_holder, SIGKILL);
            waitpid(m_holder, nullptr, 0);
        }
    }

    // The options of a copy played in the namespace: the ports, the watch on F11.
    PlayOptions Options(const std::string& more = "")
    {
        PlayOptions options;
        options.commands = m_ports + "bind f11 \"scriptRunFile " + std::string(LAN_WATCH_FILE) + "\" 115; " +
                           "bind f8 \"scriptRunFile " + std::string(LAN_PAGE_FILE) + "\" 115; " + more;
        return options;
    }
    // The page's line ("lan: page shown ... end"), empty when none came.
    static std::string PageLine(PlayedGame& game)
    {
        const size_t mark = game.LogMark();
        if (!game.Tap("F8") || !game.WaitForLog(" end\n", mark, 100))
            return "";
        const std::string& log = game.Log();
        const size_t at = log.find("lan: page shown", mark);
        return at == std::string::npos ? "" : log.substr(at, log.find(" end\n", at) + 4 - at);
    }
    // A copy joined to the arena: it drives there. The truck it is given moves under w.
    static void ExpectDrivesInTheArena(PlayedGame& game)
    {
        const PlayState in = game.ProbeUntil([](const PlayState& s) { return s.vehicle.known; }, 2000);
        ASSERT_TRUE(in.vehicle.known) << in.line << game.LogSince(0);
        EXPECT_FALSE(in.Shows("MainMenu")) << in.line;
        EXPECT_FALSE(in.Shows("Multiplayer")) << in.line;
        ASSERT_TRUE(game.Hold("w", 50)) << game.Report();
        const PlayState moved = game.Probe();
        EXPECT_GT(Distance(in.vehicle, moved.vehicle), 2.0f) << in.line << "\n" << moved.line;
    }
    // The copy's host went away: the copy is told why in a box, is back on the main menu,
    // and its multiplayer page, opened again, says no more that it is joining and no
    // longer lists the host.
    static void ExpectToldAndBackOnACleanPage(PlayedGame& game, size_t mark, const std::string& why,
                                              const std::string& hostName)
    {
        ASSERT_TRUE(game.WaitForLog("lan: notice seen: " + why, mark, NET_WAIT_FRAMES)) << game.LogSince(mark);
        ASSERT_TRUE(game.Tap("Return")) << game.Report(); // the box's OK
        const PlayState menu = game.ProbeUntil([](const PlayState& s) { return s.Shows("MainMenu"); }, 200);
        ASSERT_TRUE(menu.Shows("MainMenu")) << menu.line;
        ASSERT_TRUE(ClickAt(game, LAN_MULTIPLAYER_X, LAN_MULTIPLAYER_Y)) << game.Report();
        const std::string page = PageLine(game);
        EXPECT_NE(page.find("lan: page shown true"), std::string::npos) << page;
        EXPECT_EQ(page.find("Joining"), std::string::npos) << page;
        EXPECT_EQ(page.find("[" + hostName), std::string::npos) << page;
    }
    bool StartWatched(PlayedGame& game, const PlayOptions& options)
    {
        game.Copy().AddDataFile(LAN_WATCH_FILE, LAN_WATCH_SCRIPT);
        game.Copy().AddDataFile(LAN_FULL_FILE, LAN_FULL_SCRIPT);
        game.Copy().AddDataFile(LAN_PAGE_FILE, LAN_PAGE_SCRIPT);
        return game.Start(options) && game.Tap("F11") && game.WaitForLog("lan: watching", 0, 100);
    }
    static bool ClickAt(PlayedGame& game, int x, int y) { return game.MoveTo(LanVirtual(x), LanVirtual(y)) && game.Click(1); }

    // Opens the multiplayer page and clicks Find until the search lists the server
    // (a host still loading does not answer yet); false when it never does.
    static bool FindByClicking(PlayedGame& game, const std::string& listed)
    {
        if (!ClickAt(game, LAN_MULTIPLAYER_X, LAN_MULTIPLAYER_Y))
            return false;
        for (int search = 0; search < 20; ++search) {
            const size_t mark = game.LogMark();
            if (!ClickAt(game, LAN_FIND_X, LAN_FIND_Y) || !game.WaitForLog("lan: search done", mark, NET_WAIT_FRAMES))
                return false;
            if (game.Log().find(listed, mark) != std::string::npos)
                return true;
            game.WaitFrames(25);
        }
        return false;
    }

    // Frames a wait on the network may take: the search's answers come two seconds after
    // the click and a join takes a few exchanges, time of the clock, while a menu frame on
    // the null device takes a fraction of a millisecond. The log line ends the wait.
    static constexpr int NET_WAIT_FRAMES = 100000;
    // Ports of the namespace: nothing else listens there.
    static constexpr int GAME_PORT = 12345;
    static constexpr int LOCATOR_PORT = 23456;

    TempDir m_scratch;
    pid_t m_holder = -1;
    std::string m_enter;
    std::string m_ports;
};

// A host started as a player may start it, "-s levels/mparena/mparena" (the arena hosts
// itself), is listed under its player's name, whole, on a 640x480 window; a click on it
// and one on Join join it once, and the joiner drives in the arena. When the host is then
// killed, the joiner is told the host does not answer and is back on a page that neither
// says it is joining nor lists the host.
TEST_F(LanPage, AHostStartedWithSIsFoundJoinedByClickingAndLostWhenKilled)
{
    GameCopy host(m_enter);
    ASSERT_TRUE(host.Start({"-skiplogos", "-logFull", "-s", "levels/mparena/mparena", "-concmd",
                            m_ports + "set r_device null; set net_nickname Alice"},
                           {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"}))
        << host.Report();
    ASSERT_TRUE(host.WaitForLog("server: started at port " + std::to_string(GAME_PORT))) << host.Report();

    PlayedGame game(m_enter);
    PlayOptions options = Options("set net_nickname Bob");
    options.picture = true;
    options.width = 640;
    options.height = 480;
    ASSERT_TRUE(StartWatched(game, options)) << game.Report();
    ASSERT_TRUE(FindByClicking(game, "lan: listed [Alice] mparena 127.0.0.1:" + std::to_string(GAME_PORT)))
        << game.Report();
    // The list's line as it draws it: the name whole, then the map.
    const std::string lines = PageLine(game);
    EXPECT_NE(lines.find("lines [Alice  mparena  "), std::string::npos) << lines;
    EXPECT_EQ(lines.find("..."), std::string::npos) << lines;
    Picture listed;
    ASSERT_TRUE(game.Capture(listed)) << game.Report();
    PlayedGame::Keep(listed, "lan_list_640x480");

    const size_t mark = game.LogMark();
    ASSERT_TRUE(ClickAt(game, LAN_FIRST_SERVER_X, LAN_FIRST_SERVER_Y)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(10)) << game.Report();
    EXPECT_EQ(game.CountInLog("lan: asked cl_connect", mark), 0) << "a click on the list only picks";
    ASSERT_TRUE(ClickAt(game, LAN_JOIN_X, LAN_JOIN_Y)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("client: server assinged id ", mark, NET_WAIT_FRAMES)) << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("lan: asked cl_connect 127.0.0.1 " + std::to_string(GAME_PORT), mark), 1)
        << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("lan: asked cl_connect", mark), 1) << game.LogSince(mark);
    EXPECT_TRUE(host.WaitForLog("server: set client 1 nick to 'Bob'")) << host.Report();
    ExpectDrivesInTheArena(game);

    const size_t lost = game.LogMark();
    EXPECT_EQ(host.Kill(), 128 + SIGKILL);
    ExpectToldAndBackOnACleanPage(game, lost, "The host does not answer.", "Alice");
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// A host whose player started the arena from the menu and then quits by the pause menu
// (Escape, Quit, Yes): the joiner, driving in the arena, is told the host closed the game
// and is back on a page that neither says it is joining nor lists the host.
TEST_F(LanPage, AHostThatQuitsLeavesTheJoinerOnACleanPage)
{
    PlayedGame host(m_enter);
    PlayOptions hostOptions = Options("set net_nickname Alice");
    hostOptions.level = "mparena";
    ASSERT_TRUE(StartWatched(host, hostOptions)) << host.Report();
    ASSERT_TRUE(host.WaitForLog("server: started at port " + std::to_string(GAME_PORT), 0, 400)) << host.Report();

    PlayedGame game(m_enter);
    ASSERT_TRUE(StartWatched(game, Options("set net_nickname Bob"))) << game.Report();
    ASSERT_TRUE(FindByClicking(game, "lan: listed [Alice] mparena 127.0.0.1:" + std::to_string(GAME_PORT)))
        << game.Report();
    const size_t mark = game.LogMark();
    ASSERT_TRUE(ClickAt(game, LAN_FIRST_SERVER_X, LAN_FIRST_SERVER_Y)) << game.Report();
    ASSERT_TRUE(ClickAt(game, LAN_JOIN_X, LAN_JOIN_Y)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("client: server assinged id ", mark, NET_WAIT_FRAMES)) << game.LogSince(mark);
    ExpectDrivesInTheArena(game);

    // The host's player quits: Escape, Up to Quit (the focus cycles), Enter; the box asks
    // again with a player joined, and Left to Yes and Enter answer it.
    ASSERT_TRUE(host.Tap("Escape")) << host.Report();
    const PlayState paused = host.ProbeUntil([](const PlayState& s) { return s.Shows("PauseMenu"); }, 100);
    ASSERT_TRUE(paused.Shows("PauseMenu")) << paused.line;
    const size_t left = game.LogMark();
    ASSERT_TRUE(host.Tap("Up") && host.Tap("Return")) << host.Report();
    ASSERT_TRUE(host.WaitFrames(10)) << "Enter on Quit ended the game without asking\n" << host.LogSince(0);
    EXPECT_EQ(game.CountInLog("The host closed the game.", left), 0) << game.LogSince(left);
    // The game may end before the key's last frames: the exit tells.
    ASSERT_TRUE(host.Tap("Left")) << host.Report();
    host.Tap("Return");
    EXPECT_EQ(host.WaitForExit(2000), 0) << host.LogSince(0);
    ExpectToldAndBackOnACleanPage(game, left, "The host closed the game.", "Alice");
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// A host started from its menu (Multiplayer, Host) whose scripts let in one player is
// listed under its player's name; joining it by clicking is refused, and the joiner sees
// a box saying the host has too many players, not that it does not answer.
TEST_F(LanPage, AFullHostStartedFromTheMenuShowsItsReason)
{
    PlayedGame host(m_enter);
    ASSERT_TRUE(StartWatched(host, Options("set net_nickname Ann; bind f10 \"scriptRunFile " +
                                           std::string(LAN_FULL_FILE) + "\" 115")))
        << host.Report();
    ASSERT_TRUE(host.Tap("F10")) << host.Report();
    ASSERT_TRUE(host.WaitForLog("lan: full host", 0, 100)) << host.Report();
    ASSERT_TRUE(ClickAt(host, LAN_MULTIPLAYER_X, LAN_MULTIPLAYER_Y)) << host.Report();
    ASSERT_TRUE(ClickAt(host, LAN_HOST_X, LAN_HOST_Y)) << host.Report();
    ASSERT_TRUE(host.WaitForLog("server: started at port " + std::to_string(GAME_PORT), 0, 400)) << host.Report();

    PlayedGame game(m_enter);
    ASSERT_TRUE(StartWatched(game, Options("set net_nickname Bob"))) << game.Report();
    ASSERT_TRUE(FindByClicking(game, "lan: listed [Ann] mparena 127.0.0.1:" + std::to_string(GAME_PORT)))
        << game.Report();
    const size_t mark = game.LogMark();
    ASSERT_TRUE(ClickAt(game, LAN_FIRST_SERVER_X, LAN_FIRST_SERVER_Y)) << game.Report();
    ASSERT_TRUE(ClickAt(game, LAN_JOIN_X, LAN_JOIN_Y)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("lan: notice seen: ", mark, NET_WAIT_FRAMES)) << game.LogSince(mark);
    EXPECT_TRUE(game.WaitForLog("lan: notice seen: The host has too many players.", mark, 50))
        << game.LogSince(mark);
    EXPECT_EQ(game.CountInLog("lan: asked cl_connect", mark), 1) << game.LogSince(mark);
    const PlayState state = game.Probe();
    EXPECT_TRUE(state.Shows("MainMenu")) << state.line;
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
    EXPECT_EQ(host.Terminate(), 0) << host.Report();
}

} // namespace
} // namespace zel::test
