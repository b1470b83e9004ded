// Two copies of the game on one machine, headless (dummy video driver), each with its own
// user and runtime folders: A hosts the arena, B finds it through the multiplayer page's
// LAN search, joins and loads the arena; A stops and B hears it; both end with 0. Then a
// match: B joins by address, both drive their trucks, each sees the other's, the chat
// crosses. Then the equipment: B joins by address and its copy of A's truck carries
// A's guns, their shells fall while A fires, and A's blow-up removes the copy.
//
// The copies run in a network namespace of their own that has only the loopback device,
// so nothing they send leaves 127.0.0.1 (the LAN query, which cannot be broadcast there,
// goes to 127.0.0.1). Where the system gives no such namespace the LAN test is skipped;
// the others, which only ever talk to 127.0.0.1, then run without one.
//
// Every wait is for a line the copies log; a busy machine only makes the copies slower,
// so the one bound is the test's whole budget, under CTest's 300 s.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "rendersystem/RenderTestUtil.h"
#include "support/GameCopy.h"
#include "support/TestUtil.h"

extern char** environ;

namespace {

using zel::test::FreeUdpPort;
using zel::test::ReadFile;
using zel::test::TempDir;
using zel::test::WriteFile;

// Each copy's ports, and a small window: the null device's frame costs grow with the
// window, and a host at a few frames a second drags every step of a match out.
std::string NetE2eSettings(int game, int locator)
{
    return "set net_gamePort " + std::to_string(game) + "; set net_locatorPort " + std::to_string(locator) +
           "; set r_width 320; set r_height 240; ";
}

bool NetE2eExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// B's driver: the multiplayer page searches until a server is listed, then joins it; a
// join that failed (a server busy loading may not answer within the connect's second)
// searches again, as a player would.
const char* const NET_E2E_CLIENT_SCRIPT = R"(
local found = UI.OnLanGamesFound
function UI:OnLanGamesFound(servers)
    found(self, servers)
    local page = UI.Multiplayer
    if page.games and #page.games > 0 then
        page:Activate("Join")
    end
    if not (type(network) == "table" and network.isClient) then
        page:Activate("Find")
    end
end
UI.MainMenu:Activate("Multiplayer")
UI.Multiplayer:Activate("Find")
)";

// Both copies log each level they start.
const char* const NET_E2E_LEVEL_SCRIPT = R"(
local started = UI.MainMenu.F_OnEventLevelStarted
function UI.MainMenu:F_OnEventLevelStarted(sender, p0, p1)
    started(self, sender, p0, p1)
    local ok, level = pcall(GetCvarValue, "ed_levelName")
    -- A client's level is named as the server sent it, with '\' between folders.
    SystemLog("e2e: level started " .. string.gsub(tostring(level), "\\", "/"))
end
)";

// What the match scripts share: every chat line a copy shows is logged and handed to the
// handlers of E2eOnChat(f(text)); the handlers of E2eOnUpdate(f(frameTime)) run after
// the menus' own update; E2eVehicle(slot) is the truck of that player (of the local one
// without a slot), or nil.
const char* const NET_E2E_HOOKS_SCRIPT = R"(
local chatHandlers, updateHandlers = {}, {}
local chat = UI.OnChat
function UI:OnChat(name, text)
    if chat then chat(self, name, text) end
    SystemLog("e2e: chat " .. tostring(name) .. ": " .. tostring(text))
    for _, f in ipairs(chatHandlers) do f(tostring(text)) end
end
local update = UI.Update
function UI:Update(frameTime, gameFrameTime)
    if update then update(self, frameTime, gameFrameTime) end
    for _, f in ipairs(updateHandlers) do f(tonumber(frameTime) or 0) end
end
function E2eOnChat(f) table.insert(chatHandlers, f) end
function E2eOnUpdate(f) table.insert(updateHandlers, f) end
-- A truck's stillness, frame by frame: a position that stays within 1 cm of where it came
-- to rest for three seconds calls done, once. Returns the state for the next frame.
function E2eStill(still, p, frameTime, done)
    if not still or (p.x - still.x) ^ 2 + (p.z - still.z) ^ 2 > 0.0001 then
        return { x = p.x, z = p.z, t = 0, told = still and still.told }
    end
    still.t = still.t + frameTime
    if still.t > 3 and not still.told then
        still.told = true
        done()
    end
    return still
end
function E2eVehicle(slot)
    local ok, player
    if slot then ok, player = pcall(GetPlayer, slot) else ok, player = pcall(GetPlayer) end
    return ok and player and player:GetVehicle() or nil
end
)";

// A watches for B's truck (any other player's) and logs when it first sees it; when the
// truck is over 5 m from where it first stood A logs the distance and says "moved". Once
// B's chat line came (B sees A's truck by then) A holds its own throttle until its truck
// is 15 m from where it stood (game time runs slower than the wall clock on a busy
// machine).
const char* const NET_E2E_WATCH_SCRIPT = R"(
local seen, heard, state, from, moved, bStill = nil, false, "wait", nil, false, nil
E2eOnChat(function(text) heard = heard or text == "hello" end)
E2eOnUpdate(function(frameTime)
    local own = E2eVehicle()
    for slot = 1, 7 do
        local truck = E2eVehicle(slot)
        if truck and truck ~= own then
            local p = truck:GetPos()
            if not seen then
                seen = { x = p.x, z = p.z }
                SystemLog("e2e: A sees B's truck")
            end
            local dx, dz = p.x - seen.x, p.z - seen.z
            if not moved and dx * dx + dz * dz > 25 then
                moved = true
                SystemLog(string.format("e2e: B's truck moved %.1f m", math.sqrt(dx * dx + dz * dz)))
                RuleConsole("cl_say moved")
            end
            if moved then
                bStill = E2eStill(bStill, p, frameTime, function()
                    SystemLog(string.format("e2e: B's truck stands at %.2f %.2f", p.x, p.z))
                end)
            end
        end
    end
    if not own then return end
    local p = own:GetPos()
    if state == "wait" and heard then
        state = "drive"
        from = { x = p.x, z = p.z }
        RuleConsole("+veh_throttleFwd")
    elseif state == "drive" then
        local dx, dz = p.x - from.x, p.z - from.z
        if dx * dx + dz * dz > 225 then
            state = "done"
            RuleConsole("-veh_throttleFwd")
            SystemLog("e2e: A released the throttle")
        end
    end
end)
)";

// B, once it drives its truck and sees A's: it says hello and holds the throttle until A
// says its truck moved (a host on a busy machine runs few frames a second, so no fixed
// time would do); it logs when A's truck has moved over 10 m from where it first saw it.
const char* const NET_E2E_DRIVE_SCRIPT = R"(
local state, start, moved, seen, still = "wait", nil, false, false, nil
E2eOnChat(function(text) seen = seen or text == "moved" end)
E2eOnUpdate(function(frameTime)
    local other = E2eVehicle(0)
    if other then
        local p = other:GetPos()
        if not start then
            start = { x = p.x, z = p.z }
            SystemLog("e2e: B sees A's truck")
        end
        local dx, dz = p.x - start.x, p.z - start.z
        if not moved and dx * dx + dz * dz > 100 then
            moved = true
            SystemLog("e2e: A's truck moved over 10 m")
        end
    end
    if not E2eVehicle() or not start then return end
    if state == "wait" then
        state = "drive"
        RuleConsole("cl_say hello")
        RuleConsole("+veh_throttleFwd")
    elseif state == "drive" and seen then
        state = "done"
        RuleConsole("-veh_throttleFwd")
        SystemLog("e2e: B released the throttle")
    elseif state == "done" then
        local p = E2eVehicle():GetPos()
        still = E2eStill(still, p, frameTime, function()
            SystemLog(string.format("e2e: B parked at %.2f %.2f", p.x, p.z))
        end)
    end
end)
)";

// B joins 127.0.0.1 at E2E_PORT, and again after a join that failed, until it drives a
// truck there.
const char* const NET_E2E_JOIN_SCRIPT = R"(
local joined = false
E2eOnUpdate(function()
    local client = type(network) == "table" and network.isClient
    joined = joined or (client and E2eVehicle() ~= nil)
    if not client and not joined then
        RuleConsole("cl_connect 127.0.0.1 " .. E2E_PORT)
    end
end)
)";

// The equipment test's helpers: a vehicle's equipment as one line ("slot=definition",
// sorted), and each piece of it.
const char* const NET_E2E_EQUIP_SCRIPT = R"(
local function Each(truck, f)
    local entities = SystemGetGlobalObject("EntityContainer")
    for i = 0, truck:GetNumSlots() - 1 do
        local slot = truck:GetSlotName(i)
        local id = slot and truck:GetGunIdBySlotName(slot)
        local item = id and id >= 0 and entities:FindEntity(id)
        if item then f(slot, item) end
    end
end
E2eEachItem = Each
function E2eEquipment(truck)
    local list = {}
    Each(truck, function(slot, item) table.insert(list, slot .. "=" .. tostring(item:GetDefName())) end)
    table.sort(list)
    return table.concat(list, " ")
end
-- Whether every gun's charge is full, and whether one has fired shells.
function E2eShells(truck)
    local full, fell = true, false
    Each(truck, function(slot, item)
        if item.GetShellsInCharge then
            local shells, size = item:GetShellsInCharge(), item:GetChargeSize()
            full = full and shells >= size
            fell = fell or shells < size
        end
    end)
    return full, fell
end
)";

// A, the server: logs its truck's equipment whenever it changes; on B's "ready" it holds
// the fire of all guns, on B's "fell" it blows its truck up.
const char* const NET_E2E_EQUIP_SERVER_SCRIPT = R"(
local heard = {}
E2eOnChat(function(text) heard[text] = true end)
local equipment, firing, blown = nil, false, false
E2eOnUpdate(function()
    local truck = E2eVehicle(0)
    if blown or not truck then return end
    local list = E2eEquipment(truck)
    if list ~= equipment then
        equipment = list
        SystemLog("e2e: A equipment " .. list)
    end
    if heard.ready and not firing then
        firing = true
        truck:ForceSetFightMode()
        RuleConsole("+veh_attack")
        SystemLog("e2e: A fires")
    end
    if heard.fell then
        blown = true
        RuleConsole("-veh_attack")
        truck:DieAndBlow()
        SystemLog("e2e: A blew its truck up")
    end
end)
)";

// B, the client: connects to E2E_PORT on 127.0.0.1, again after a join that failed;
// logs its copy of A's truck's equipment whenever it changes; once the copy
// is equipped with full charges it says "ready", once a charge fell "fell", and it logs
// when the copy is gone.
const char* const NET_E2E_EQUIP_CLIENT_SCRIPT = R"(
local state, copy, equipment = "join", nil, nil
E2eOnUpdate(function()
    if not (type(network) == "table" and network.isClient) then
        if state == "join" then
            RuleConsole("cl_connect 127.0.0.1 " .. E2E_PORT)
        end
        return
    end
    if state == "removed" then return end
    if copy and not SystemGetGlobalObject("EntityContainer"):FindEntity(copy) then
        state = "removed"
        SystemLog("e2e: B's copy is gone")
        return
    end
    local truck = E2eVehicle(0)
    if not truck then return end
    copy = copy or truck:GetId()
    local list = E2eEquipment(truck)
    if list ~= equipment then
        equipment = list
        SystemLog("e2e: B's copy equipment " .. list)
    end
    local full, fell = E2eShells(truck)
    if state == "join" and list ~= "" and full then
        state = "ready"
        RuleConsole("cl_say ready")
    elseif state == "ready" and fell then
        state = "fell"
        SystemLog("e2e: B sees the shells fall")
        RuleConsole("cl_say fell")
    end
end)
)";

// A, the server: logs the equipment of the truck of every other player whenever it
// changes, and its own once.
const char* const NET_E2E_SETS_SERVER_SCRIPT = R"(
local seen, own = {}, false
E2eOnUpdate(function()
    local mine = E2eVehicle(0)
    if mine and not own then
        own = true
        SystemLog("e2e: A's own equipment " .. E2eEquipment(mine))
    end
    for slot = 1, 7 do
        local truck = E2eVehicle(slot)
        local list = truck and E2eEquipment(truck)
        if list and list ~= seen[slot] then
            seen[slot] = list
            SystemLog("e2e: A sees slot " .. slot .. " equipment " .. list)
        end
    end
end)
)";

// The two copies under one shell in their own network namespace; each copy's pid and,
// once it ended, its exit status land in files of the scratch folder.
// B searches by typing the console's "cl_findLanGames" (with no visit to the multiplayer
// page), logs each server the search lists, and types it again while none is.
const char* const NET_E2E_TYPED_SEARCH_SCRIPT = R"(
local found = UI.OnLanGamesFound
function UI:OnLanGamesFound(servers)
    if found then found(self, servers) end
    for _, s in ipairs(servers) do
        SystemLog("e2e: listed [" .. tostring(s.serverName) .. "] " .. tostring(s.mapName) .. " " ..
            tostring(s.address) .. ":" .. tostring(s.port))
    end
    if #servers == 0 then RuleConsole("cl_findLanGames") end
end
RuleConsole("cl_findLanGames")
)";

// A hosts a full arena: its scripts let one player in, and the host's own player is it.
const char* const NET_E2E_FULL_SCRIPT = R"(
network.serverInfo = network.serverInfo or {}
network.serverInfo.maxPlayers = 1
)";

// Logs each notice box the player sees, once for each level it shows over: a box on the
// screen with nothing over its middle (a menu shown after it would cover it).
const char* const NET_E2E_NOTICE_SCRIPT = R"(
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
    if not (ui and box and UI.MainMenu.notice and Seen(ui, box)) then return end
    local ok, level = pcall(GetCvarValue, "ed_levelName")
    level = string.gsub(tostring(level), "\\", "/")
    local key = level .. "|" .. tostring(UI.MainMenu.notice.text)
    if not seen[key] then
        seen[key] = true
        SystemLog("e2e: notice on screen over " .. level .. ": " .. tostring(UI.MainMenu.notice.text))
    end
end
)";

// Each pid and exit status is written beside its file and renamed onto it, so a test that
// sees the file reads it whole.
const char* const NET_E2E_SHELL = R"(
if [ "$NETNS" = 1 ]; then ip link set lo up || exit 97; fi
cd "$ROOT/data" || exit 98
env HOME="$ROOT/a/home" XDG_DOCUMENTS_DIR="$ROOT/a/docs" XDG_RUNTIME_DIR="$ROOT/a/run" \
    "$EXE" -skiplogos -logFull $ARGS_A -concmd "$CMD_A" 2>"$ROOT/a.err" >/dev/null &
A=$!
echo $A >"$ROOT/a.pid.part" && mv "$ROOT/a.pid.part" "$ROOT/a.pid"
env HOME="$ROOT/b/home" XDG_DOCUMENTS_DIR="$ROOT/b/docs" XDG_RUNTIME_DIR="$ROOT/b/run" \
    "$EXE" -skiplogos -logFull -concmd "$CMD_B" 2>"$ROOT/b.err" >/dev/null &
B=$!
echo $B >"$ROOT/b.pid.part" && mv "$ROOT/b.pid.part" "$ROOT/b.pid"
wait $A
echo $? >"$ROOT/a.rc.part" && mv "$ROOT/a.rc.part" "$ROOT/a.rc"
wait $B
echo $? >"$ROOT/b.rc.part" && mv "$ROOT/b.rc.part" "$ROOT/b.rc"
)";

class NetworkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* dir : {"data", "data/e2e", "a", "a/home", "a/docs", "a/run", "b", "b/home", "b/docs", "b/run"})
            mkdir(m_root.File(dir).c_str(), 0700);
        const std::string shipped =
            std::filesystem::absolute(zel::test::ShippedGameDataFolder()).lexically_normal();
        const std::string generated =
            std::filesystem::absolute(zel::test::GeneratedDataFolder()).lexically_normal();
        WriteFile(m_root.File("data/DataSources.txt"), shipped + "\n" + generated + "\n" + m_root.File("data/e2e") + "\n");
        WriteFile(m_root.File("data/config.cfg"), ReadFile(shipped + "/../config.cfg"));
        WriteFile(m_root.File("data/e2e/e2e_client.lua"), NET_E2E_CLIENT_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_level.lua"), NET_E2E_LEVEL_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_hooks.lua"), NET_E2E_HOOKS_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_watch.lua"), NET_E2E_WATCH_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_drive.lua"), NET_E2E_DRIVE_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_join.lua"), NET_E2E_JOIN_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_equip.lua"), NET_E2E_EQUIP_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_equip_server.lua"), NET_E2E_EQUIP_SERVER_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_equip_client.lua"), NET_E2E_EQUIP_CLIENT_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_sets_server.lua"), NET_E2E_SETS_SERVER_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_typed_search.lua"), NET_E2E_TYPED_SEARCH_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_full.lua"), NET_E2E_FULL_SCRIPT);
        WriteFile(m_root.File("data/e2e/e2e_notice.lua"), NET_E2E_NOTICE_SCRIPT);
    }

    // Whatever happened, nothing started here outlives the test.
    void TearDown() override
    {
        if (m_shell > 0) {
            kill(-m_shell, SIGKILL);
            waitpid(m_shell, nullptr, 0);
        }
        for (const char* copy : {"a.pid", "b.pid"}) {
            const int pid = std::atoi(ReadFile(m_root.File(copy)).c_str());
            if (pid > 0)
                kill(pid, SIGKILL);
        }
    }

    std::string Log(const char* copy) const
    {
        return ReadFile(m_root.File(std::string(copy) + "/docs/My Games/Brakmor/game.log"));
    }

    // Runs argv (in its own process group, its error output into the scratch folder's
    // file of that name) with env; its pid, or -1.
    pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, const char* errors)
    {
        return zel::test::SpawnGroup(std::move(argv), std::move(env), "", m_root.File(errors));
    }

    // Whether a network namespace with a working loopback device can be had here (a
    // short-lived probe that ends by itself).
    bool NamespaceWorks()
    {
        const pid_t pid = Spawn({"unshare", "-rn", "--", "/bin/sh", "-c", "ip link set lo up"},
                                {"PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                                "probe.err");
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts the shell (in its own process group) with the copies' commands, in a network
    // namespace of their own, or (namespace false) without one.
    bool Start(const std::string& commandA, const std::string& commandB, bool namespaced = true,
               const std::string& switchesA = "")
    {
        std::vector<std::string> env = {"ROOT=" + m_root.Path(), std::string("EXE=") + BRAKMOR_EXE,
                                        "CMD_A=" + commandA, "CMD_B=" + commandB, "ARGS_A=" + switchesA,
                                        std::string("NETNS=") + (namespaced ? "1" : "0"),
                                        "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "ALSOFT_DRIVERS=null", "ZEL_QUIT_DEADLINE_MS=120000",
                                        "USER=tester"};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("ASAN_", 0) == 0 || v.rfind("UBSAN_", 0) == 0 || v.rfind("LSAN_", 0) == 0 ||
                v.rfind("PATH=", 0) == 0)
                env.push_back(v);
        }
        std::vector<std::string> argv = {"/bin/sh", "-c", NET_E2E_SHELL};
        if (namespaced)
            argv.insert(argv.begin(), {"unshare", "-rn", "--"});
        m_shell = Spawn(argv, env, "shell.err");
        return m_shell > 0;
    }

    // Waits until done holds or the shell ended. The bound, the test's whole budget, only
    // guards against a run that never gets there.
    bool WaitFor(const std::function<bool()>& done)
    {
        while (!done()) {
            if (std::chrono::steady_clock::now() > m_deadline || ShellEnded())
                return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    bool ShellEnded()
    {
        if (m_shell <= 0)
            return true;
        int status = 0;
        if (waitpid(m_shell, &status, WNOHANG) == m_shell) {
            m_shellStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_shell = -1;
            return true;
        }
        return false;
    }

    int Pid(const char* copy) const { return std::atoi(ReadFile(m_root.File(copy)).c_str()); }

    std::string Status(const char* copy) const
    {
        std::string rc = ReadFile(m_root.File(copy));
        while (!rc.empty() && (rc.back() == '\n' || rc.back() == '\r'))
            rc.pop_back();
        return rc;
    }

    std::string Report() const
    {
        return "\n--- A ---\n" + Log("a") + ReadFile(m_root.File("a.err")) + "\n--- B ---\n" + Log("b") +
               ReadFile(m_root.File("b.err")) + "\n--- shell ---\n" + ReadFile(m_root.File("shell.err"));
    }

    // The text after the last line of the log holding key before the first line holding
    // marker (anywhere without one), up to the line's end; "(none)" when there is none.
    static std::string LastAfter(const std::string& log, const std::string& key, const std::string& marker = "")
    {
        const size_t end = marker.empty() ? std::string::npos : log.find(marker);
        const size_t at = log.rfind(key, end);
        if (at == std::string::npos)
            return "(none)";
        const size_t start = at + key.size();
        return log.substr(start, log.find('\n', start) - start);
    }

    TempDir m_root;
    // No wait goes past it: a whole test's budget, under CTest's 300 s.
    std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(280);
    pid_t m_shell = -1;
    int m_shellStatus = -1;
};

TEST_F(NetworkEndToEnd, BFindsAJoinsAndLoadsTheArenaAndBothEndWithZeroWhenAStops)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    const std::string ports = NetE2eSettings(game, locator);
    // The commands run before the game's systems start; "wait" moves the rest to the first
    // frame, when the menus and the network system are there.
    ASSERT_TRUE(Start(ports + "wait; scriptRunFile e2e_level.lua; sv_start mparena",
                      ports + "wait; scriptRunFile e2e_level.lua; scriptRunFile e2e_client.lua"));
    if (!WaitFor([&] { return NetE2eExists(m_root.File("b.pid")); })) {
        if (m_shellStatus == 97 || ReadFile(m_root.File("shell.err")).find("unshare") != std::string::npos)
            ZEL_SKIP_UNAVAILABLE() << "no network namespace of its own for the copies: " << ReadFile(m_root.File("shell.err"));
        FAIL() << "the copies did not start" << Report();
    }
    const std::string port = std::to_string(game);
    ASSERT_TRUE(WaitFor([&] {
        return Log("b").find("e2e: level started levels/mparena/mparena") != std::string::npos;
    })) << "B loads the arena"
        << Report();
    const std::string a = Log("a");
    EXPECT_NE(a.find("server: started at port " + port + ", locator service started at port " +
                     std::to_string(locator) + " "),
              std::string::npos);
    EXPECT_NE(a.find("e2e: level started levels/mparena/mparena"), std::string::npos) << Report();
    EXPECT_NE(a.find("server: incoming connection from 127.0.0.1:"), std::string::npos) << Report();
    const std::string b = Log("b");
    EXPECT_NE(b.find("client: connected to 127.0.0.1:" + port), std::string::npos) << "found on the LAN list";
    // The first free slot; a join attempt that timed out on a slow machine may still hold
    // slot 1 until the server drops it, so the id is not always 1.
    EXPECT_NE(b.find("client: server assinged id "), std::string::npos) << Report();

    // A stops (closing the window's way); B hears that the server closed the game, or,
    // when A took longer than its quit deadline and ended without a word, that it died.
    ASSERT_GT(Pid("a.pid"), 0);
    kill(Pid("a.pid"), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("a.rc")); })) << Report();
    EXPECT_EQ(Status("a.rc"), "0") << Report();
    ASSERT_TRUE(WaitFor([&] {
        const std::string b = Log("b");
        const std::string server = "client: server 127.0.0.1:" + port + " ";
        return b.find(server + "closed the game") != std::string::npos || b.find(server + "died") != std::string::npos;
    })) << Report();
    kill(Pid("b.pid"), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("b.rc")); })) << Report();
    EXPECT_EQ(Status("b.rc"), "0") << Report();
    EXPECT_TRUE(WaitFor([&] { return ShellEnded(); }));
}

// The two-copy match: A hosts the arena, B joins it by address; each gets a truck and
// sees the other's. B says hello and holds its throttle; A sees B's truck move over 5 m
// and says so, B lets go; A heard B and drives its truck 15 m. A stops: B shows why and goes
// back to the main menu; both end with 0.
TEST_F(NetworkEndToEnd, BothDriveEachSeesTheOthersTruckAndTheChatCrosses)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    WriteFile(m_root.File("data/e2e/e2e_port.lua"), "E2E_PORT = \"" + std::to_string(game) + "\"\n");
    const std::string ports = NetE2eSettings(game, locator);
    ASSERT_TRUE(Start(ports + "set net_nickname A; wait; scriptRunFile e2e_hooks.lua; scriptRunFile e2e_level.lua; "
                              "scriptRunFile e2e_watch.lua; sv_start mparena",
                      ports + "set net_nickname B; wait; scriptRunFile e2e_port.lua; scriptRunFile e2e_hooks.lua; "
                              "scriptRunFile e2e_level.lua; scriptRunFile e2e_notice.lua; scriptRunFile e2e_drive.lua; "
                              "scriptRunFile e2e_join.lua",
                      NamespaceWorks()));
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("b.pid")); })) << "the copies did not start" << Report();
    ASSERT_TRUE(WaitFor([&] { return Log("a").find("e2e: A sees B's truck") != std::string::npos; })) << Report();
    ASSERT_TRUE(WaitFor([&] { return Log("b").find("e2e: B sees A's truck") != std::string::npos; })) << Report();
    // B's throttle, sent as B's controls, moves B's truck on A, the host.
    EXPECT_TRUE(WaitFor([&] { return Log("a").find("e2e: B's truck moved ") != std::string::npos; })) << Report();
    // The line is written once the truck is past 5 m, with one decimal: 5.04 m reads "5.0".
    EXPECT_GE(std::atof(LastAfter(Log("a"), "e2e: B's truck moved ").c_str()), 5.0) << Report();
    EXPECT_TRUE(WaitFor([&] { return Log("b").find("e2e: B released the throttle") != std::string::npos; }))
        << Report();
    EXPECT_TRUE(WaitFor([&] { return Log("a").find("e2e: chat B: hello") != std::string::npos; })) << Report();
    EXPECT_TRUE(WaitFor([&] { return Log("a").find("e2e: A released the throttle") != std::string::npos; }))
        << Report();
    EXPECT_NE(Log("b").find("e2e: chat B: hello"), std::string::npos) << "the sender sees its line at once";
    // Once B's truck stands, B draws it where A, the host, has it.
    ASSERT_TRUE(WaitFor([&] { return Log("b").find("e2e: B parked at ") != std::string::npos; })) << Report();
    ASSERT_TRUE(WaitFor([&] { return Log("a").find("e2e: B's truck stands at ") != std::string::npos; }))
        << Report();
    float bx = 0, bz = 0, ax = 0, az = 0;
    ASSERT_EQ(std::sscanf(LastAfter(Log("b"), "e2e: B parked at ").c_str(), "%f %f", &bx, &bz), 2);
    ASSERT_EQ(std::sscanf(LastAfter(Log("a"), "e2e: B's truck stands at ").c_str(), "%f %f", &ax, &az), 2);
    EXPECT_LT(std::hypot(ax - bx, az - bz), 0.5f) << "B has its truck at " << bx << " " << bz << ", A at " << ax
                                                   << " " << az;

    ASSERT_GT(Pid("a.pid"), 0);
    kill(Pid("a.pid"), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("a.rc")); })) << Report();
    EXPECT_EQ(Status("a.rc"), "0") << Report();
    // B goes back to the main menu and tells its player, in a box over the menu, that the
    // host has gone. (A that takes longer than its quit deadline ends without a word: then
    // B hears that the host died.)
    EXPECT_TRUE(WaitFor([&] {
        return Log("b").find("e2e: notice on screen over levels/mainmenu/mainmenu: The host ") != std::string::npos;
    })) << Report();
    kill(Pid("b.pid"), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("b.rc")); })) << Report();
    EXPECT_EQ(Status("b.rc"), "0") << Report();
    EXPECT_TRUE(WaitFor([&] { return ShellEnded(); }));
}

// B joins A's arena by address. Its copy of A's truck carries the same equipment, the
// copy's shells fall while A fires, and A's blow-up removes the copy; B's reader drops no
// snapshot on the way, and both copies end with 0. Every step waits for what the copies
// log, so a slow machine only makes it take longer (within ctest's 300 s).
TEST_F(NetworkEndToEnd, BsCopyOfAsTruckCarriesItsGunsFiresAndBlowsUp)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    WriteFile(m_root.File("data/e2e/e2e_port.lua"), "E2E_PORT = \"" + std::to_string(game) + "\"\n");
    const std::string ports = NetE2eSettings(game, locator);
    ASSERT_TRUE(Start(ports + "set net_nickname A; wait; scriptRunFile e2e_hooks.lua; scriptRunFile e2e_equip.lua; "
                              "scriptRunFile e2e_equip_server.lua; sv_start mparena",
                      ports + "set net_nickname B; wait; scriptRunFile e2e_port.lua; scriptRunFile e2e_hooks.lua; "
                              "scriptRunFile e2e_equip.lua; scriptRunFile e2e_equip_client.lua",
                      NamespaceWorks()));
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("b.pid")); })) << "the copies did not start" << Report();
    ASSERT_TRUE(WaitFor([&] { return Log("b").find("e2e: B sees the shells fall") != std::string::npos; }))
        << Report();
    const std::string aEquipment = LastAfter(Log("a"), "e2e: A equipment ", "e2e: A fires");
    const std::string bEquipment = LastAfter(Log("b"), "e2e: B's copy equipment ", "e2e: B sees the shells fall");
    EXPECT_NE(aEquipment.find('='), std::string::npos) << "A's truck is equipped" << Report();
    EXPECT_EQ(bEquipment, aEquipment) << Report();

    ASSERT_TRUE(WaitFor([&] { return Log("b").find("e2e: B's copy is gone") != std::string::npos; })) << Report();
    EXPECT_NE(Log("a").find("e2e: A blew its truck up"), std::string::npos) << Report();
    EXPECT_EQ(Log("b").find("the rest of the snapshot is dropped"), std::string::npos) << Report();

    ASSERT_GT(Pid("a.pid"), 0);
    kill(Pid("a.pid"), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("a.rc")); })) << Report();
    EXPECT_EQ(Status("a.rc"), "0") << Report();
    kill(Pid("b.pid"), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("b.rc")); })) << Report();
    EXPECT_EQ(Status("b.rc"), "0") << Report();
    EXPECT_TRUE(WaitFor([&] { return ShellEnded(); }));
}

// B picks the arena's "Laser" set on the multiplayer page and joins A's arena: the truck A's server spawns for B
// carries the set's laser on its roof in place of the machine gun, every other slot keeps
// the truck's own gun, and A's own truck (no set picked) keeps its machine gun.
TEST_F(NetworkEndToEnd, TheSetBPicksOnJoiningMountsItsGunsOnItsTruck)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    WriteFile(m_root.File("data/e2e/e2e_port.lua"), "E2E_PORT = \"" + std::to_string(game) + "\"\n");
    // B picks on the multiplayer page: its equipment button's first step is the Laser set.
    WriteFile(m_root.File("data/e2e/e2e_pick.lua"), "UI.MainMenu:Activate('Multiplayer')\n"
                                                    "UI.Multiplayer:Activate('Equipment')\n"
                                                    "assert(network.equipmentSet == 'Laser')\n");
    const std::string ports = "set net_gamePort " + std::to_string(game) + "; set net_locatorPort " +
                              std::to_string(locator) + "; ";
    ASSERT_TRUE(Start(ports + "set net_nickname A; wait; scriptRunFile e2e_hooks.lua; scriptRunFile e2e_equip.lua; "
                              "scriptRunFile e2e_sets_server.lua; sv_start mparena",
                      ports + "set net_nickname B; wait; scriptRunFile e2e_port.lua; scriptRunFile e2e_hooks.lua; "
                              "scriptRunFile e2e_pick.lua; scriptRunFile e2e_join.lua",
                      NamespaceWorks()));
    ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File("b.pid")); })) << "the copies did not start" << Report();
    const std::string laser = "back=MinePlacer_Back booster=JetBooster_Truck front=Spikes_Front "
                              "left=RocketLauncher_Side right=Cannon_Side roof=Laser_Side";
    ASSERT_TRUE(WaitFor([&] { return Log("a").find("e2e: A sees slot 1 equipment " + laser) != std::string::npos; }))
        << Report();
    EXPECT_NE(Log("a").find("e2e: A's own equipment back=MinePlacer_Back booster=JetBooster_Truck front=Spikes_Front "
                            "left=RocketLauncher_Side right=Cannon_Side roof=MachineGun_Roof"),
              std::string::npos)
        << Report();
    // B may try before A's server listens; A itself logs no error on the way.
    EXPECT_EQ(Log("a").find("[ERROR]"), std::string::npos) << Report();

    for (const char* copy : {"a", "b"}) {
        const std::string pid = std::string(copy) + ".pid";
        const std::string rc = std::string(copy) + ".rc";
        ASSERT_GT(Pid(pid.c_str()), 0);
        kill(Pid(pid.c_str()), SIGTERM);
        ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File(rc)); })) << Report();
        EXPECT_EQ(Status(rc.c_str()), "0") << Report();
    }
    EXPECT_TRUE(WaitFor([&] { return ShellEnded(); }));
}

// A host started as a player may start it, "-s levels/mparena/mparena" (the arena then
// hosts itself), is found by a search typed in B's console, and is listed under the name
// of A's player.
TEST_F(NetworkEndToEnd, AHostStartedWithSIsFoundByATypedSearchUnderItsPlayersName)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    const std::string ports = NetE2eSettings(game, locator);
    ASSERT_TRUE(Start(ports + "set net_nickname Ann",
                      ports + "set net_nickname B; wait; scriptRunFile e2e_typed_search.lua", true,
                      "-s levels/mparena/mparena"));
    if (!WaitFor([&] { return NetE2eExists(m_root.File("b.pid")); })) {
        if (m_shellStatus == 97 || ReadFile(m_root.File("shell.err")).find("unshare") != std::string::npos)
            ZEL_SKIP_UNAVAILABLE() << "no network namespace of its own for the copies: " << ReadFile(m_root.File("shell.err"));
        FAIL() << "the copies did not start" << Report();
    }
    EXPECT_TRUE(WaitFor([&] {
        return Log("b").find("e2e: listed [Ann] mparena 127.0.0.1:" + std::to_string(game)) != std::string::npos;
    })) << Report();
    for (const char* copy : {"a", "b"}) {
        const std::string pid = std::string(copy) + ".pid";
        const std::string rc = std::string(copy) + ".rc";
        ASSERT_GT(Pid(pid.c_str()), 0);
        kill(Pid(pid.c_str()), SIGTERM);
        ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File(rc)); })) << Report();
        EXPECT_EQ(Status(rc.c_str()), "0") << Report();
    }
    EXPECT_TRUE(WaitFor([&] { return ShellEnded(); }));
}

// A full host (its scripts let one player in: its own) refuses B, and B's player is told
// why in a box over the menu, not that the host does not answer.
TEST_F(NetworkEndToEnd, AFullHostRefusesAndTheJoinerIsToldItHasTooManyPlayers)
{
    const int game = FreeUdpPort();
    const int locator = FreeUdpPort(game);
    ASSERT_GT(game, 0);
    ASSERT_GT(locator, 0);
    const std::string ports = NetE2eSettings(game, locator);
    ASSERT_TRUE(Start(ports + "set net_nickname A; wait; scriptRunFile e2e_full.lua; sv_start mparena",
                      ports + "set net_nickname B; wait; scriptRunFile e2e_notice.lua; scriptRunFile e2e_client.lua"));
    if (!WaitFor([&] { return NetE2eExists(m_root.File("b.pid")); })) {
        if (m_shellStatus == 97 || ReadFile(m_root.File("shell.err")).find("unshare") != std::string::npos)
            ZEL_SKIP_UNAVAILABLE() << "no network namespace of its own for the copies: " << ReadFile(m_root.File("shell.err"));
        FAIL() << "the copies did not start" << Report();
    }
    ASSERT_TRUE(WaitFor([&] {
        return Log("b").find("e2e: notice on screen over levels/mainmenu/mainmenu: The host has too many players.") !=
               std::string::npos;
    })) << Report();
    const std::string b = Log("b");
    EXPECT_NE(b.find("client: server 127.0.0.1:" + std::to_string(game) + " refused: too many players"),
              std::string::npos)
        << Report();
    EXPECT_NE(Log("a").find("server: refused connection from 127.0.0.1:"), std::string::npos) << Report();
    for (const char* copy : {"a", "b"}) {
        const std::string pid = std::string(copy) + ".pid";
        const std::string rc = std::string(copy) + ".rc";
        ASSERT_GT(Pid(pid.c_str()), 0);
        kill(Pid(pid.c_str()), SIGTERM);
        ASSERT_TRUE(WaitFor([&] { return NetE2eExists(m_root.File(rc)); })) << Report();
        EXPECT_EQ(Status(rc.c_str()), "0") << Report();
    }
    EXPECT_TRUE(WaitFor([&] { return ShellEnded(); }));
}

} // namespace
