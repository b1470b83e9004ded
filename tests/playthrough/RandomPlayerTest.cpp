// A random player: the sanitizer game on each level of the README (the main menu, the test
// track, combat, the compound, the hosted arena) played for about a minute of game time by
// seeded random hands (support/PlayedGame.h): keys held and tapped, the mouse's buttons,
// wheel and relative motion, the menus and their boxes, F5 and F9, the death box, `g`,
// resizes and full-screen switches, Escape at any time, part of the runs at a low frame
// rate (a fixed step of 0.1-0.33 s, as a software renderer on a busy machine gives). The
// actions are weighted so the player reaches the states where a player was found stuck:
// boosted runs into walls, stepping out on the compound, the pause menu and its boxes
// answered, the death box, the hosted arena left by Main menu, F5 and F9 at once on the
// menu and with no save.
//
// A run fails on what the player can see is wrong:
//   - a sanitizer report, or the game ending other than by the player's Quit;
//   - an ERROR or FATAL line in the log;
//   - a hang: no frame while the game used HANG_PROCESSOR_SECONDS of processor time;
//   - a truck whose body does not move over seconds of throttle, reverse and steering;
//   - a menu or box that no key answers;
//   - the arena's game port still bound after its host left for the main menu;
//   - F5 on a single-player level refused as multiplayer, or a save that F5 wrote that F9
//     does not load;
//   - the death box announced again after it was answered, before its way is taken.
// Each failure names the level, the seed, what was seen and the player's last acts; the seed
// is printed first, so a run that CTest's timeout ends replays as well.
//
// BRAKMOR_RANDOM_SEED=S plays seed S (default 1) on each level; BRAKMOR_RANDOM_SEEDS=N plays
// N seeds from it (S, S+1, ...), each a new game. BRAKMOR_RANDOM_DEVICE=gl or null draws
// every run so (by default a run draws with OpenGL when its seed says so, a quarter of them).
//   BRAKMOR_RANDOM_SEED=7 ctest -R 'RandomPlayer.*Compound' --output-on-failure
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The game time each run plays.
constexpr double RUN_GAME_SECONDS = 60.0;
// A hang: this much processor time spent by the game with no new frame (a level's load
// under the sanitizers takes a small part of it).
constexpr double HANG_PROCESSOR_SECONDS = 240.0;
// The low frame rates' fixed steps, in seconds of game time a frame.
constexpr double LOW_STEP_MIN = 0.1;
constexpr double LOW_STEP_MAX = 0.33;
constexpr double MAX_FIXED_VALUE = 0.5; // timer_fixedvalue's upper limit
// The stuck check: a truck whose body stays this close to where it was over the check's
// throttle, reverse and steering is stuck.
constexpr float STUCK_DISTANCE = 1.0f;
// The acts a failure lists.
constexpr size_t TRAIL_LENGTH = 16;

// The keys the test binds of its own, in every playing mode: the level probe and the
// full-screen switch (as a player binds `toggle r_fullscreen`).
constexpr const char* LEVEL_PROBE_FILE = "random_level_probe.lua";
constexpr const char* LEVEL_PROBE_KEY = "F11";
constexpr const char* FULL_SCREEN_KEY = "F8";
constexpr const char* LEVEL_PROBE_SCRIPT = R"(-- The running level and whether the death box shows, as the random player reads them.
local ok, level = pcall(GetCvarValue, "ed_levelName")
local box = 0
local notice = UI and UI.deathNotice
local found, manager = pcall(SystemGetGlobalObject, "UiManager")
if notice and notice.box and found and manager and manager:GetUiObjByHandle(notice.box) then
	box = 1
end
ScriptPrint("random: level [" .. tostring(ok and level or "?") .. "] deathbox " .. box)
)";

// The menus and boxes a player answers; the rest of the probe's names are their buttons
// and the HUD.
const char* const MENUS[] = {"MainMenu", "PauseMenu", "Options", "Multiplayer", "ProfilePage",
                             "DeathBox", "DeathBoxNoSave", "MsgBox"};

struct RandomLevel {
    const char* name;
    const char* level; // below levels/; empty: the main menu
    bool hosted;       // the arena hosted by the copy (support/PlayedGame.h HostedArena)
};

const RandomLevel LEVELS[] = {
    {"MainMenu", "", false},
    {"TestTrack", "testtrack", false},
    {"Combat", "combat", false},
    {"Compound", "compound", false},
    {"Arena", "mparena", true},
};

void PrintTo(const RandomLevel& level, std::ostream* out)
{
    *out << level.name;
}

unsigned long EnvNumber(const char* name, unsigned long otherwise)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return otherwise;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return end && *end == '\0' ? value : otherwise;
}

// What the player sees, read by the harness's probe.
enum class Kind { Menu, Driving, OnFoot, Other };

class RandomPlayer {
public:
    RandomPlayer(const RandomLevel& level, unsigned long seed) : m_level(level), m_seed(seed), m_game(BRAKMOR_EXE)
    {
        Reseed(0);
        m_lowRate = Chance(0.4);
        m_step = m_lowRate ? std::uniform_real_distribution<double>(LOW_STEP_MIN, LOW_STEP_MAX)(m_rng)
                           : PlayedGame::GAME_SECONDS_A_FRAME;
        const std::string device = std::getenv("BRAKMOR_RANDOM_DEVICE") ? std::getenv("BRAKMOR_RANDOM_DEVICE") : "";
        const bool drawn = Chance(0.25);
        m_picture = device == "gl" || (device != "null" && drawn);
    }

    // Plays the run: empty when nothing went wrong, else what did.
    std::string Play()
    {
        std::cout << "random player: " << Replay() << " (step " << m_step << " s, "
                  << (m_picture ? "OpenGL" : "null device") << ")" << std::endl;
        m_options = m_level.hosted ? HostedArena(640, 480) : PlayOptions();
        m_options.level = m_level.level;
        m_options.picture = m_picture;
        // Its OpenGL runs play for faults in the drawing too: every frame is drawn.
        m_options.drawEveryFrame = true;
        if (m_level.hosted)
            std::sscanf(m_options.commands.c_str(), "set net_gamePort %d", &m_gamePort);
        m_game.Copy().AddDataFile(LEVEL_PROBE_FILE, LEVEL_PROBE_SCRIPT);
        // The fixed step holds at most MAX_FIXED_VALUE; a longer one would be that step at a
        // larger time scale (which the game's slow motion sets back to 1 when it ends).
        char step[96];
        std::snprintf(step, sizeof(step), "set timer_fixedvalue %.4f; set timer_timeScale %.4f; ",
                      std::min(m_step, MAX_FIXED_VALUE), std::max(1.0, m_step / MAX_FIXED_VALUE));
        m_options.commands += std::string(step) + "bind " + Lower(LEVEL_PROBE_KEY) +
                              " \"scriptRunFile " + LEVEL_PROBE_FILE + "\" 115; bind " + Lower(FULL_SCREEN_KEY) +
                              " \"toggle r_fullscreen\" 115; ";
        m_game.SetHangBound(HANG_PROCESSOR_SECONDS);
        if (!m_game.Start(m_options))
            return "the game did not start: " + m_game.Report();
        m_lastFrame = m_game.Frame();
        m_hosting = m_level.hosted;
        const int target = static_cast<int>(RUN_GAME_SECONDS / m_step);
        // Before the level is played: F5 and F9 at once, as an impatient player presses them.
        const size_t start = m_game.LogMark();
        if (Chance(0.5))
            Act("F5 at the start", [&] { return Tap("F5"); });
        if (m_failure.empty() && Chance(0.5))
            Act("F9 at the start", [&] { return Tap("F9"); });
        NoteSaves(start);
        int unanswered = 0;
        int unprobed = 0;
        std::string lastMenus;
        for (int turn = 1; m_failure.empty() && Played() < target; ++turn) {
            // Each turn's choices from the level, the seed and the turn alone: a replay whose
            // game answers a frame later in one turn makes the same choices in the next.
            Reseed(turn);
            const PlayState state = m_game.Probe();
            if (!Check("probe"))
                break;
            if (!state.valid) {
                // No answer yet: a level loading, or the copy just quit and started again; a
                // game that answers no key for long has none that leads out.
                if (++unprobed >= 10) {
                    Fail("the game answers no key: the probe's key went unanswered ten times in a row");
                    break;
                }
                Act("wait", [&] { return m_game.WaitFrames(10); });
                continue;
            }
            unprobed = 0;
            m_state = state;
            Kind kind = KindOf(state);
            // The death box is not among the menus' windows: asked for while the player is
            // neither driving nor walking, or a death was announced.
            bool death = false;
            const std::string shown = Menus(state);
            if ((kind == Kind::Other || shown.find("box") != std::string::npos ||
                 m_game.CountInLog("DeathNotice:", std::min(m_deathScan, m_game.LogMark())) > 0)) {
                death = DeathBoxShown();
                if (death)
                    kind = Kind::Menu;
            }
            m_deathScan = m_game.LogMark();
            ++m_turns[static_cast<int>(kind)];
            for (const char* menu : MENUS)
                if (state.Shows(menu) && m_menusSeen.find(menu) == std::string::npos)
                    m_menusSeen += std::string(m_menusSeen.empty() ? "" : " ") + menu;
            if (death && m_menusSeen.find("DeathBox") == std::string::npos)
                m_menusSeen += std::string(m_menusSeen.empty() ? "" : " ") + "DeathBox";
            const std::string menus = death ? "DeathBox" : shown;
            unanswered = kind == Kind::Menu && menus == lastMenus ? unanswered + 1 : 0;
            lastMenus = menus;
            if (m_hosting && state.Shows("MainMenu")) {
                CheckServerLeft();
                continue;
            }
            if (m_savePending && (kind == Kind::Driving || kind == Kind::OnFoot)) {
                CheckSaveLoads();
                continue;
            }
            if (unanswered >= 10) {
                CheckMenuAnswers(menus);
                unanswered = 0;
                continue;
            }
            // The first time he drives, a player tries the booster (on the test track from the
            // pad straight into its south wall) or, on the compound, steps out.
            if (kind == Kind::Driving && !m_droveOnce) {
                m_droveOnce = true;
                if (m_level.level == std::string("compound") ? Chance(0.6) : false) {
                    Act("drive: g (first)", [&] { return Tap("g"); });
                    continue;
                }
                if (Chance(0.5)) {
                    const int frames = FramesBetween(12.0, 18.0);
                    Act("drive: w+e (boost, first) " + std::to_string(frames) + " frames",
                        [&] { return HoldKeys({"w", "e"}, frames); });
                    StuckCheck();
                    continue;
                }
            }
            switch (kind) {
            case Kind::Menu: MenuAct(state, death); break;
            case Kind::Driving: DriveAct(); break;
            case Kind::OnFoot: FootAct(); break;
            case Kind::Other: AnyAct(); break;
            }
        }
        if (m_failure.empty() && m_game.Copy().Running()) {
            m_summary = Summary();
            const int code = m_game.Terminate();
            if (code != 0)
                Fail("the game ended with exit code " + std::to_string(code) + " on SIGTERM");
            Check("the end", false);
        }
        return m_failure;
    }

    // What the run reached, for the test's output.
    std::string Summary()
    {
        if (!m_summary.empty())
            return m_summary;
        std::ostringstream out;
        out << Played() << " frames; turns: " << m_turns[0] << " in menus, " << m_turns[1] << " driving, " << m_turns[2]
            << " on foot, " << m_turns[3] << " other; menus seen: " << (m_menusSeen.empty() ? "none" : m_menusSeen)
            << "; saves " << m_game.CountInLog("Game saved") << ", loads " << m_game.CountInLog("Game loaded from")
            << ", deaths " << m_game.CountInLog("DeathNotice:") << " (this start's log); stuck checks " << m_stuckChecks
            << ", saves loaded back " << m_saveChecks << ", hosted games left " << m_serverChecks << ", quits "
            << m_quits;
        return out.str();
    }

    std::string Replay() const
    {
        return std::string("level ") + m_level.name + " seed " + std::to_string(m_seed) +
               " (replay: BRAKMOR_RANDOM_SEED=" + std::to_string(m_seed) + " ctest -R 'RandomPlayer.*" + m_level.name +
               "$' --output-on-failure)";
    }

private:
    // ---- Chance ----
    // The level's place in LEVELS, from 1 (the test's parameter is a copy of the entry).
    unsigned LevelNumber() const
    {
        for (size_t i = 0; i < std::size(LEVELS); ++i)
            if (std::string(LEVELS[i].name) == m_level.name)
                return static_cast<unsigned>(i) + 1u;
        return 0u;
    }
    void Reseed(int turn)
    {
        std::seed_seq mix{static_cast<unsigned>(m_seed), static_cast<unsigned>(m_seed >> 32),
                          LevelNumber(), static_cast<unsigned>(turn)};
        m_rng.seed(mix);
    }
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_rng) < p; }
    int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    // Frames for game seconds at this run's step, at least one.
    int Frames(double seconds) const { return std::max(1, static_cast<int>(seconds / m_step + 0.5)); }
    int FramesBetween(double low, double high)
    {
        return Frames(std::uniform_real_distribution<double>(low, high)(m_rng));
    }
    template <typename T> const T& Pick(const std::vector<T>& from)
    {
        return from[static_cast<size_t>(Between(0, static_cast<int>(from.size()) - 1))];
    }
    // One of the weighted acts.
    size_t Weighted(const std::vector<int>& weights)
    {
        std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
        return pick(m_rng);
    }

    static std::string Lower(std::string key)
    {
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return key;
    }

    static Kind KindOf(const PlayState& state)
    {
        if (!Menus(state).empty())
            return Kind::Menu;
        if (state.vehicle.known && state.camMode == 2)
            return Kind::Driving;
        if (state.hero.known)
            return Kind::OnFoot;
        return Kind::Other;
    }

    static std::string Menus(const PlayState& state)
    {
        std::string menus;
        for (const char* menu : MENUS)
            if (state.Shows(menu))
                menus += std::string(menus.empty() ? "" : ",") + menu;
        // A message box (the quit box, the death box) shows as "Obj_<n>" with its buttons
        // "Obj_<n>_MsgBtn_<i>", its number new each time it is built.
        for (const std::string& name : state.shownUi)
            if (name.find("_MsgBtn_") != std::string::npos) {
                menus += std::string(menus.empty() ? "" : ",") + "box";
                break;
            }
        return menus;
    }

    // ---- The frames played ----
    int Played()
    {
        const int frame = m_game.Frame();
        if (frame > m_lastFrame)
            m_played += frame - m_lastFrame;
        m_lastFrame = frame;
        return m_played;
    }

    // ---- Hands ----
    bool Tap(const std::string& key) { return m_game.Tap(key); }
    // Keys down together for the frames, then up.
    bool HoldKeys(const std::vector<std::string>& keys, int frames)
    {
        bool ok = true;
        for (const std::string& key : keys)
            ok = m_game.KeyDown(key) && ok;
        ok = ok && m_game.WaitFrames(frames);
        for (const std::string& key : keys)
            ok = m_game.KeyUp(key) && ok;
        return ok && m_game.WaitFrames(PlayedGame::INPUT_FRAMES);
    }
    bool Resize()
    {
        // Down to below the smallest window the game allows, up to the whole screen.
        return m_game.ResizeWindow(Between(200, PlayedGame::SCREEN_WIDTH), Between(150, PlayedGame::SCREEN_HEIGHT)) &&
               m_game.WaitFrames(Between(2, 10));
    }
    bool Look()
    {
        return m_game.MoveBy(Between(-600, 600), Between(-300, 300));
    }
    bool ClickSomewhere()
    {
        return m_game.MoveTo(Between(0, 1023), Between(0, 767)) && m_game.Click(static_cast<unsigned>(Between(1, 2)));
    }

    // ---- Acts and the checks after each ----
    template <typename Hands> void Act(const std::string& what, Hands hands)
    {
        m_trail.push_back("frame " + std::to_string(m_game.Frame()) + ": " + what);
        if (m_verbose)
            std::cout << "random player: " << m_level.name << " seed " << m_seed << " " << m_trail.back() << std::endl;
        if (m_trail.size() > TRAIL_LENGTH)
            m_trail.pop_front();
        hands();
        if (Check(what))
            NoteHosting();
    }

    // A server the player started (the arena, or Multiplayer, Host) and its game port.
    void NoteHosting()
    {
        const std::string& log = m_game.Log();
        if (m_hostScan > log.size())
            m_hostScan = 0; // a new start's log
        constexpr const char* STARTED = "server: started at port ";
        for (size_t at = log.find(STARTED, m_hostScan); at != std::string::npos; at = log.find(STARTED, at + 1)) {
            m_gamePort = std::atoi(log.c_str() + at + std::strlen(STARTED));
            m_hosting = true;
        }
        m_hostScan = log.size();
    }

    void Fail(const std::string& what)
    {
        if (!m_failure.empty())
            return;
        std::string trail;
        for (const std::string& act : m_trail)
            trail += "  " + act + "\n";
        std::string also;
        if (m_leftHost && m_gamePort > 0 && m_game.Copy().Running() && !UdpPortFree(m_gamePort))
            also = "also: the hosted arena was left by the pause menu's Main menu, and its game port " +
                   std::to_string(m_gamePort) + " of 127.0.0.1 is still bound\n";
        m_failure = Replay() + "\n" + what + "\n" + also + "the player's last acts:\n" + trail + "last probe: " + m_state.line +
                    "\n--- the game's log (no frame lines) ---\n" + Tail(m_game.LogSince(0), 60) +
                    "--- error output ---\n" + Tail(m_game.Copy().Errors(), 60);
    }

    static std::string Tail(const std::string& text, int lines)
    {
        size_t at = text.size();
        for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i)
            at = text.rfind('\n', at - 1);
        return at == std::string::npos || at == 0 ? text : text.substr(at + 1);
    }

    // What every act is checked for: false once the run has failed. A game that ended with
    // exit code 0 was quit by the player, and starts again unless the run is over.
    bool Check(const std::string& after, bool playingOn = true)
    {
        if (!m_failure.empty())
            return false;
        const std::string errors = m_game.Copy().Errors();
        for (const char* report : {"Sanitizer", "runtime error:"})
            if (errors.find(report) != std::string::npos) {
                Fail("a sanitizer report after \"" + after + "\"");
                return false;
            }
        const std::string lines = m_game.ErrorLines();
        if (lines.size() > m_errorsSeen.size() || lines.compare(0, m_errorsSeen.size(), m_errorsSeen) != 0) {
            const std::string fresh = lines.compare(0, m_errorsSeen.size(), m_errorsSeen) == 0
                                          ? lines.substr(m_errorsSeen.size())
                                          : lines;
            Fail("an ERROR or FATAL line after \"" + after + "\":\n" + fresh);
            return false;
        }
        if (m_game.Hung()) {
            Fail("a hang: no frame while the game used " + std::to_string(int(HANG_PROCESSOR_SECONDS)) +
                 " s of processor time, after \"" + after + "\"");
            return false;
        }
        if (!m_game.Copy().Running()) {
            const int code = m_game.Copy().ExitStatus();
            if (code != 0) {
                Fail("the game ended with exit code " + std::to_string(code) + " after \"" + after + "\"");
                return false;
            }
            if (!playingOn)
                return true;
            // The player quit (Quit, Yes): he starts the game again, on the same folders.
            m_trail.push_back("the game ended (the player quit); started again");
            ++m_quits;
            m_hosting = m_level.hosted;
            m_leftHost = false;
            m_errorsSeen.clear();
            // He goes back to the level he was playing (the arena hosted on the same ports).
            if (!m_game.Restart(m_options)) {
                Fail("the game did not start again after the player quit: " + m_game.Report());
                return false;
            }
            m_lastFrame = m_game.Frame();
        }
        return true;
    }

    // ---- What the player does where he is ----
    void MenuAct(const PlayState& state, bool death)
    {
        // The arena's host leaves for the main menu: Escape opened the pause menu (Resume,
        // Options, Main menu, Quit); its focus starts on Resume.
        if (m_hosting && state.Shows("PauseMenu") && !state.Shows("Options") && Chance(0.5)) {
            m_leftHost = true;
            Act("pause menu: Main menu (Down, Down, Return)", [&] {
                return Tap("Down") && Tap("Down") && Tap("Return") && m_game.WaitFrames(Frames(1.0));
            });
            return;
        }
        const size_t mark = m_game.LogMark();
        const size_t act = Weighted({14, 7, 6, 5, 1, 2, 2, 2});
        switch (act) {
        case 0: {
            const std::string key = Pick<std::string>({"Up", "Down", "Left", "Right", "Tab"});
            Act("menu: " + key, [&] { return Tap(key); });
            break;
        }
        case 1: {
            const std::string key = Pick<std::string>({"Return", "space"});
            Act("menu: " + key, [&] { return Tap(key); });
            break;
        }
        case 2: Act("menu: Escape", [&] { return Tap("Escape"); }); break;
        case 3: Act("menu: a click somewhere", [&] { return ClickSomewhere(); }); break;
        case 4: Act("menu: the wheel", [&] { return m_game.Wheel(Between(-3, 3) | 1); }); break;
        case 5: Act("menu: resize", [&] { return Resize(); }); break;
        case 6: Act("menu: full screen switch", [&] { return Tap(FULL_SCREEN_KEY); }); break;
        case 7: {
            const std::string key = Pick<std::string>({"F5", "F9"});
            Act("menu: " + key, [&] { return Tap(key); });
            break;
        }
        }
        // Return, Space, Escape and a click answer the box (a resize or a full-screen switch
        // builds it again, with its notice).
        if (death && act >= 1 && act <= 3)
            CheckDeathBoxAnswered(mark);
        NoteSaves(mark);
    }

    void DriveAct()
    {
        const size_t mark = m_game.LogMark();
        const bool compound = m_level.level == std::string("compound");
        // The arena's host is often in its pause menu: that is where he leaves the game.
        switch (Weighted({20, 8, 6, 6, 3, 6, 4, compound ? 10 : 2, 4, 4, m_hosting ? 12 : 4, 2, 2, 3, 4})) {
        case 0: {
            const int frames = FramesBetween(1.0, 6.0);
            Act("drive: w " + std::to_string(frames) + " frames", [&] { return HoldKeys({"w"}, frames); });
            break;
        }
        case 1: {
            // A boosted run, long enough to reach a wall from anywhere on the track.
            const int frames = FramesBetween(4.0, 16.0);
            Act("drive: w+e (boost) " + std::to_string(frames) + " frames", [&] { return HoldKeys({"w", "e"}, frames); });
            StuckCheck();
            break;
        }
        case 2: {
            const int frames = FramesBetween(1.0, 4.0);
            Act("drive: s " + std::to_string(frames) + " frames", [&] { return HoldKeys({"s"}, frames); });
            break;
        }
        case 3: {
            const std::string side = Pick<std::string>({"a", "d"});
            const int frames = FramesBetween(1.0, 3.0);
            Act("drive: w+" + side + " " + std::to_string(frames) + " frames", [&] { return HoldKeys({"w", side}, frames); });
            break;
        }
        case 4: {
            const int frames = FramesBetween(0.5, 2.0);
            Act("drive: w+space " + std::to_string(frames) + " frames", [&] { return HoldKeys({"w", "space"}, frames); });
            break;
        }
        case 5: {
            const std::string key = Pick<std::string>({"f", "q", "x", "l"});
            if (Chance(0.5))
                Act("drive: " + key, [&] { return Tap(key); });
            else
                Act("drive: mouse button", [&] { return m_game.Click(static_cast<unsigned>(Between(1, 2))); });
            break;
        }
        case 6: Act("drive: mouse motion", [&] { return Look(); }); break;
        case 7: Act("drive: g", [&] { return Tap("g"); }); break;
        case 8: Act("drive: F5", [&] { return Tap("F5"); }); CheckSaveAnswer(mark); break;
        case 9: Act("drive: F9", [&] { return Tap("F9"); }); break;
        case 10: Act("drive: Escape", [&] { return Tap("Escape"); }); break;
        case 11: Act("drive: resize", [&] { return Resize(); }); break;
        case 12: Act("drive: full screen switch", [&] { return Tap(FULL_SCREEN_KEY); }); break;
        case 13: StuckCheck(); break;
        case 14: {
            const int frames = FramesBetween(1.0, 3.0);
            Act("drive: s+" + Pick<std::string>({"a", "d"}) + " " + std::to_string(frames) + " frames",
                [&] { return HoldKeys({"s", Pick<std::string>({"a", "d"})}, frames); });
            break;
        }
        }
        NoteSaves(mark);
    }

    void FootAct()
    {
        const size_t mark = m_game.LogMark();
        switch (Weighted({20, 6, 6, 6, 6, 4, 4, 4, 2, 2})) {
        case 0: {
            std::vector<std::string> keys = {Pick<std::string>({"w", "a", "s", "d"})};
            if (Chance(0.3))
                keys.push_back(Pick<std::string>({"w", "a", "s", "d"}));
            if (keys.size() == 2 && keys[0] == keys[1])
                keys.pop_back();
            const int frames = FramesBetween(1.0, 5.0);
            std::string what = "foot:";
            for (const std::string& key : keys)
                what += " " + key;
            Act(what + " " + std::to_string(frames) + " frames", [&] { return HoldKeys(keys, frames); });
            break;
        }
        case 1: Act("foot: space", [&] { return Tap("space"); }); break;
        case 2: Act("foot: mouse button", [&] { return m_game.Click(static_cast<unsigned>(Between(1, 2))); }); break;
        case 3: Act("foot: mouse motion", [&] { return Look(); }); break;
        case 4: {
            const std::string key = Pick<std::string>({"f", "1", "2", "r", "z", "q", "e", "x", "c"});
            Act("foot: " + key, [&] { return Tap(key); });
            break;
        }
        case 5: Act("foot: g", [&] { return Tap("g"); }); break;
        case 6: Act("foot: F5", [&] { return Tap("F5"); }); CheckSaveAnswer(mark); break;
        case 7: {
            const std::string key = Pick<std::string>({"F9", "Escape"});
            Act("foot: " + key, [&] { return Tap(key); });
            break;
        }
        case 8: Act("foot: resize", [&] { return Resize(); }); break;
        case 9: Act("foot: full screen switch", [&] { return Tap(FULL_SCREEN_KEY); }); break;
        }
        NoteSaves(mark);
    }

    void AnyAct()
    {
        const size_t mark = m_game.LogMark();
        switch (Weighted({6, 2, 2, 1, 1, 1})) {
        case 0: Act("wait", [&] { return m_game.WaitFrames(FramesBetween(0.5, 2.0)); }); break;
        case 1: Act("Escape", [&] { return Tap("Escape"); }); break;
        case 2: {
            const std::string key = Pick<std::string>({"w", "g", "space", "Return", "F5", "F9"});
            Act(key, [&] { return Tap(key); });
            break;
        }
        case 3: Act("mouse motion", [&] { return Look(); }); break;
        case 4: Act("resize", [&] { return Resize(); }); break;
        case 5: Act("full screen switch", [&] { return Tap(FULL_SCREEN_KEY); }); break;
        }
        NoteSaves(mark);
    }

    // ---- The states with no way out ----

    // The truck's body must move under throttle, reverse and steering: the most it got away
    // from where the check began, over about ten seconds of keys.
    void StuckCheck()
    {
        if (!m_failure.empty())
            return;
        const PlayState start = m_game.Probe();
        if (!start.valid || KindOf(start) != Kind::Driving)
            return;
        ++m_stuckChecks;
        const size_t mark = m_game.LogMark();
        float farthest = 0.0f;
        std::string places = start.line + "\n";
        const std::vector<std::pair<std::vector<std::string>, double>> tries = {
            {{"w"}, 3.0}, {{"s"}, 3.0}, {{"w", "a"}, 2.0}, {{"s", "d"}, 2.0}};
        for (const auto& [keys, seconds] : tries) {
            std::string what = "stuck check:";
            for (const std::string& key : keys)
                what += " " + key;
            Act(what, [&] { return HoldKeys(keys, Frames(seconds)); });
            if (!m_failure.empty())
                return;
            const PlayState now = m_game.Probe();
            if (!now.valid || KindOf(now) != Kind::Driving)
                return; // a menu, the death box or a load came: the check is void
            places += now.line + "\n";
            farthest = std::max(farthest, Distance(now.vehicle, start.vehicle));
            if (farthest > STUCK_DISTANCE)
                return;
        }
        // A destroyed truck does not move either: its box comes within seconds.
        m_game.WaitFrames(Frames(3.0));
        if (m_game.CountInLog("DeathNotice:", mark) > 0)
            return;
        char far[32];
        std::snprintf(far, sizeof(far), "%.2f", double(farthest));
        Fail(std::string("the truck is stuck: its body got no farther than ") + far +
             " m from where it was over 10 s of throttle, reverse and steering (w 3 s, s 3 s, w+a 2 s, s+d 2 s); "
             "the probes:\n" + places);
    }

    // Some key must answer a menu or box that stayed through many acts: Escape, Return, or
    // a move of the focus and Return.
    void CheckMenuAnswers(const std::string& menus)
    {
        const std::vector<std::vector<std::string>> answers = {{"Escape"},          {"Return"},
                                                               {"Down", "Return"}, {"Tab", "Return"},
                                                               {"Right", "Return"}, {"Up", "Return"}};
        for (const std::vector<std::string>& keys : answers) {
            std::string what = "answer check:";
            for (const std::string& key : keys)
                what += " " + key;
            Act(what, [&] {
                for (const std::string& key : keys)
                    if (!Tap(key))
                        return false;
                return m_game.WaitFrames(Frames(1.0));
            });
            if (!m_failure.empty() || !m_game.Copy().Running())
                return;
            const PlayState now = m_game.Probe();
            if (!now.valid)
                return;
            const std::string menusNow =
                (Menus(now).empty() || Menus(now) == "box") && DeathBoxShown() ? "DeathBox" : Menus(now);
            if (menusNow != menus)
                return;
        }
        Fail("no key answers the menu or box \"" + menus + "\": Escape, Return, and Down, Tab, Right, Up each "
             "followed by Return left it as it was");
    }

    // After the arena's host left for the main menu, its game port is free again.
    void CheckServerLeft()
    {
        Act("on the main menu after hosting: wait 1 s", [&] { return m_game.WaitFrames(Frames(1.0)); });
        m_hosting = false;
        m_leftHost = false;
        ++m_serverChecks;
        if (m_gamePort > 0 && m_failure.empty() && !UdpPortFree(m_gamePort))
            Fail("the hosted arena was left for the main menu, but its game port " + std::to_string(m_gamePort) +
                 " of 127.0.0.1 is still bound: the server runs on");
    }

    // F5 on a single-player level saves; a multiplayer refusal there says the level was
    // started as a broken multiplayer game.
    void CheckSaveAnswer(size_t mark)
    {
        if (!m_failure.empty() || m_hosting)
            return;
        m_game.WaitFrames(Frames(0.5));
        if (m_game.CountInLog("No saving in multiplayer.", mark) == 0)
            return;
        const std::string level = Level();
        if (level.find("mparena") == std::string::npos)
            Fail("F5 on the single-player level [" + level + "] was refused as multiplayer:\n" +
                 m_game.LogSince(mark));
    }

    // A save the game said it wrote is loaded by the next F9 the player can press.
    void NoteSaves(size_t mark)
    {
        if (m_game.CountInLog("Game saved", mark) > 0)
            m_savePending = true;
    }

    void CheckSaveLoads()
    {
        m_savePending = false;
        const size_t mark = m_game.LogMark();
        Act("F9 after the save", [&] { return Tap("F9"); });
        ++m_saveChecks;
        if (!m_failure.empty())
            return;
        const auto answered = [&] {
            return m_game.CountInLog("Game loaded from '", mark) + m_game.CountInLog("Failed to load game from '", mark) >
                   0;
        };
        for (int frames = 0; !answered() && frames < Frames(10.0) && m_game.WaitFrames(1); ++frames) {
        }
        if (!answered() && !m_game.Hung() && m_game.Copy().Running()) {
            Fail("F9 after a save neither loaded nor refused it within 10 s:\n" + m_game.LogSince(mark));
            return;
        }
        if (!Check("F9 after the save"))
            return;
        if (m_game.CountInLog("Failed to load game from", mark) > 0 && m_game.CountInLog("in multiplayer", mark) == 0)
            Fail("the game said it saved, but the save does not load (the player's save was replaced by one that "
                 "does not load):\n" + m_game.LogSince(mark));
    }

    // The death box, answered, is not announced again before its way (restart, load, main
    // menu) is taken: a notice within a few frames of the answering key, before a load, is
    // the box opening again (a new death takes seconds, a loaded dead truck's box follows
    // "Game loaded").
    void CheckDeathBoxAnswered(size_t mark)
    {
        if (!m_failure.empty())
            return;
        const std::string& log = m_game.Log();
        const size_t again = log.find("DeathNotice:", mark);
        if (again == std::string::npos)
            return;
        const size_t loaded = log.find("Game loaded from", mark);
        if (loaded != std::string::npos && loaded < again)
            return;
        int frames = 0;
        for (size_t at = log.find("Frame times: ", mark); at != std::string::npos && at < again;
             at = log.find("Frame times: ", at + 1))
            ++frames;
        if (frames <= 2 * PlayedGame::INPUT_FRAMES + 1)
            Fail("the death box was announced again " + std::to_string(frames) +
                 " frames after the key that answered it, before its way was taken:\n" + m_game.LogSince(mark));
    }

    // The test's own probe's line ("random: level [<name>] deathbox <0|1>"), empty when none
    // came.
    std::string LevelProbe()
    {
        const size_t mark = m_game.LogMark();
        if (!Tap(LEVEL_PROBE_KEY) || !m_game.WaitForLog("random: level [", mark, 30))
            return "";
        // The whole line: it may be read while it is written.
        for (int i = 0; i < 30; ++i) {
            const std::string log = m_game.LogSince(mark);
            const size_t at = log.find("random: level [");
            const size_t end = log.find('\n', at);
            if (end != std::string::npos)
                return log.substr(at, end - at);
            if (!m_game.WaitFrames(1))
                break;
        }
        return "";
    }
    // The running level's name.
    std::string Level()
    {
        const std::string line = LevelProbe();
        const size_t at = line.find('[');
        return line.empty() ? "?" : line.substr(at + 1, line.find(']', at) - at - 1);
    }
    bool DeathBoxShown() { return LevelProbe().find("deathbox 1") != std::string::npos; }

    const RandomLevel& m_level;
    const unsigned long m_seed;
    std::mt19937 m_rng;
    bool m_lowRate = false;
    double m_step = PlayedGame::GAME_SECONDS_A_FRAME;
    bool m_picture = false;
    PlayedGame m_game;
    PlayOptions m_options;
    int m_gamePort = 0;
    bool m_hosting = false;
    bool m_savePending = false;
    int m_played = 0;
    int m_lastFrame = 0;
    PlayState m_state;
    std::string m_errorsSeen;
    std::deque<std::string> m_trail;
    // BRAKMOR_RANDOM_VERBOSE=1: every act printed as it is made.
    const bool m_verbose = EnvNumber("BRAKMOR_RANDOM_VERBOSE", 0) != 0;
    bool m_droveOnce = false;
    bool m_leftHost = false; // the host chose the pause menu's Main menu
    size_t m_hostScan = 0;   // the log read for a server's start
    size_t m_deathScan = 0;  // the log read for a death's notice
    int m_turns[4] = {};
    std::string m_menusSeen;
    int m_stuckChecks = 0, m_saveChecks = 0, m_serverChecks = 0, m_quits = 0;
    std::string m_failure;
    std::string m_summary; // what the run reached, read before the game ends
};

class RandomPlayerTest : public ::testing::TestWithParam<RandomLevel> {};

// About a minute of random play on the level for each seed; every seed plays to its end,
// and each failure names its seed.
TEST_P(RandomPlayerTest, PlaysAMinuteWithAWayOutOfEveryState)
{
    const unsigned long first = EnvNumber("BRAKMOR_RANDOM_SEED", 1);
    const unsigned long count = std::max(1ul, EnvNumber("BRAKMOR_RANDOM_SEEDS", 1));
    for (unsigned long seed = first; seed < first + count; ++seed) {
        RandomPlayer player(GetParam(), seed);
        const std::string failure = player.Play();
        EXPECT_EQ(failure, "") << "random player failed: " << player.Replay();
        std::cout << "random player: " << GetParam().name << " seed " << seed << (failure.empty() ? " passed" : " FAILED")
                  << ": " << player.Summary() << std::endl;
    }
}

INSTANTIATE_TEST_SUITE_P(RandomPlayer, RandomPlayerTest, ::testing::ValuesIn(LEVELS),
                         [](const ::testing::TestParamInfo<RandomLevel>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zel::test
