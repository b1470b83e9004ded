// The game played through a player's own hands: a copy of the game binary (GameCopy) on an
// X server of the test's own (Xvfb), its keys, pointer and buttons pressed through the
// server's XTest extension, so they reach the game as SDL events of its window's queue,
// and what its window shows read back from the server.
//
//   PlayedGame game(BRAKMOR_EXE);
//   PlayOptions options;
//   options.level = "testtrack";          // -s levels/testtrack/testtrack; empty: the menu
//   options.picture = true;               // OpenGL on llvmpipe at 320x240, else no drawing
//   ASSERT_TRUE(game.Start(options)) << game.Report();
//   game.WaitFrames(30);                  // the fade-in
//   const PlayState before = game.Probe(); // camera mode, camera, vehicle and hero places
//   game.Hold("w", 60);                   // w down for 60 frames, then up
//   const size_t mark = game.LogMark();
//   game.Tap("F5");
//   ASSERT_TRUE(game.WaitForLog("Game saved", mark, 50)) << game.LogSince(mark);
//   Picture frame;
//   ASSERT_TRUE(game.Capture(frame));     // the window's picture (see support/Picture.h)
//
// Frames, not the wall clock: every frame adds the same step of game time
// (GAME_SECONDS_A_FRAME, timer_fixedstep), so N frames are the same play on any machine;
// the copy logs a line every frame (g_logFrameTimes 1, "... up to frame N ..."), Frame()
// is the last N seen and WaitFrames waits for a later one. An event the test makes has
// reached the game after INPUT_FRAMES more frames; Tap, Hold, Type and the pointer calls
// wait that long after each event, so the next call sees its effect. Every wait ends when
// the awaited line is logged or the copy has ended (then false); a wait for something
// that may never come (a log line, the probe's answer, the window) also ends after a
// number of frames, so a test of a broken game fails at once rather than at CTest's
// timeout, the only bound on the wall clock. The copy plays only while the test waits
// (GameCopy::Hold): between waits it is stopped, so the time a test takes to look at a
// frame and answer, on a machine loaded however much, costs no frames.
//
// Keys are X keysym names ("w", "g", "F5", "F9", "Return", "Escape", "space", "Up",
// "grave" for the console with -dev); Type types a text. The pointer goes to a point of
// the user interface's 1024x768 virtual screen (MoveTo) or to a pixel of the window
// (MoveToPixel); buttons are 1 left, 2 right (as the game names them: mouse1, mouse2),
// 3 middle; Wheel turns the wheel by notches.
//
// Probe presses F12, which the harness binds in every playing mode (driving, menu, on
// foot, cinematic, turret) to the script file "playthrough_probe.lua" it puts in the
// copy's data: it logs one "probe:" line with ed_camMode, the active camera's place, the
// player's vehicle's place, the hero's place when he is out, and the menus shown. A test
// that needs more of the state binds a key of its own to a script of its own:
//   game.Copy().AddDataFile("my_probe.lua", "ScriptPrint(...)");   // before Start
//   options.commands = "bind f11 \"scriptRunFile my_probe.lua\" 115; ";
// then taps that key and waits for its line (WaitForLog with a mark and a frame bound).
// The -concmd text must not hold "wait": the command buffer waits for it, and a key's
// command, appended behind, would wait too.
//
// Restart ends the copy and starts it again on the same user folders (settings,
// profiles, saves kept); two copies (a host and a joiner) are two PlayedGames, each on an
// X server of its own.
#pragma once

#include <utility>
#include <string>
#include <vector>

#include "support/GameCopy.h"
#include "support/Picture.h"
#include "support/TestXServer.h"

namespace zel::test {

struct PlayOptions {
    // The level's name below levels/ ("testtrack", "combat", "compound"): -s
    // levels/<name>/<name>; empty: the main menu.
    std::string level;
    // OpenGL on Mesa's software driver, no multisampling, no sun shadows; without it the
    // null render device (nothing drawn, far cheaper under the sanitizers).
    bool picture = false;
    // With picture, OpenGL draws only the frames a Capture asks for (r_drawOnRequest): the
    // others do all their work but are not drawn nor presented, and the window keeps the
    // last frame drawn. A test that counts or bounds what frames draw, or that plays for
    // faults in the drawing itself, draws every frame.
    bool drawEveryFrame = false;
    // The window's size: the smallest the game allows (MainWindow::MIN_WIDTH x MIN_HEIGHT).
    int width = 320;
    int height = 240;
    // More console text after the harness's own (no "wait" in it, see above).
    std::string commands;
    // More switches after the harness's own.
    std::vector<std::string> args;
};

// The multiplayer arena hosted by the copy itself (-s levels/mparena), on OpenGL at the
// given window size, its game and locator ports free ones of 127.0.0.1: a match of one
// until someone joins. Its log says "server: started at port" once it hosts.
PlayOptions HostedArena(int width, int height);

struct Place {
    bool known = false;
    float x = 0.0f, y = 0.0f, z = 0.0f;
};

float Distance(const Place& a, const Place& b);

// What a probe read, and the line it logged.
struct PlayState {
    bool valid = false;
    int camMode = -1;
    Place camera;
    Place vehicle; // known while the player drives
    Place hero;    // known while the hero is out and shown
    // The entries of the menus' table UI whose window is on the screen ("MainMenu",
    // "Options", "PauseMenu", their buttons ...), sorted.
    std::vector<std::string> shownUi;
    std::string line;
    bool Shows(const std::string& uiName) const
    {
        for (const std::string& name : shownUi)
            if (name == uiName)
                return true;
        return false;
    }
};

class PlayedGame {
public:
    // The game time of one frame: 25 frames a second of play.
    static constexpr float GAME_SECONDS_A_FRAME = 0.04f;
    // Frames after which an event the test made has reached the game.
    static constexpr int INPUT_FRAMES = 3;
    // Frames drawn for a Capture where frames are drawn on request: enough for what a
    // drawn frame hands the next (the flares' occlusion answers, read three frames after
    // they were asked, and their fading in) to be as if every frame had been drawn.
    static constexpr int DRAWN_FRAMES_A_CAPTURE = 12;
    // The size of the X server's one screen: room for any window the tests ask for.
    static constexpr int SCREEN_WIDTH = 1024;
    static constexpr int SCREEN_HEIGHT = 768;

    explicit PlayedGame(std::string exe);
    ~PlayedGame();
    PlayedGame(const PlayedGame&) = delete;
    PlayedGame& operator=(const PlayedGame&) = delete;

    // Starts Xvfb and the copy on it; true once the copy's window is up and focused and
    // its first frame logged. On false, Report() tells why. The window's size goes into
    // the user's settings file only when there is none yet.
    bool Start(const PlayOptions& options);
    // Ends the copy if it still runs (SIGTERM) and starts it again on the same X server
    // with the same user folders, so what the player's last run saved (settings, profiles,
    // saves) is what the new run finds. The earlier run's log is kept as game.log.<run>.
    bool Restart(const PlayOptions& options);

    // ---- Frames ----
    // The last frame the copy logged.
    int Frame();
    // Waits until the copy has logged frame Frame() + frames; false when it ended first.
    bool WaitFrames(int frames);

    // ---- Input ----
    bool KeyDown(const std::string& key);
    bool KeyUp(const std::string& key);
    // Down, INPUT_FRAMES frames, up, INPUT_FRAMES frames.
    bool Tap(const std::string& key);
    // Down, the given frames, up, INPUT_FRAMES frames.
    bool Hold(const std::string& key, int frames);
    // Types the text on a US keyboard (letters, digits, space and the printable ASCII
    // signs; shift where the sign needs it), one key every INPUT_FRAMES frames. False on
    // a character no key makes.
    bool Type(const std::string& text);
    // The pointer to a point of the 1024x768 virtual screen, or to a pixel of the window.
    bool MoveTo(int virtualX, int virtualY);
    bool MoveToPixel(int x, int y);
    // The pointer through the window's pixels in turn at once, as a quick hand passes them
    // within a frame; INPUT_FRAMES frames after the last.
    bool SweepThroughPixels(const std::vector<std::pair<int, int>>& pixels);
    // The window's pixel the pointer is on now.
    bool PointerPixel(int& x, int& y);
    // Counts the pointer's motions over the window from now on, whoever makes them; the
    // count since the last call.
    bool WatchPointerMotion() { return m_x.WatchPointerMotion(Window()); }
    int TakePointerMotions() { return m_x.TakePointerMotions(); }
    // The pointer moves by pixels from where it is, as the player's hand moves the mouse;
    // past the window's edge too, where a game that holds the pointer still sees it move.
    // Steps of at most 50 pixels, one frame apart; INPUT_FRAMES frames after the last.
    bool MoveBy(int dx, int dy);
    bool ButtonDown(unsigned button);
    bool ButtonUp(unsigned button);
    // Down, INPUT_FRAMES frames, up, INPUT_FRAMES frames.
    bool Click(unsigned button = 1);
    // Notches up (positive) or down (negative), one frame apart.
    bool Wheel(int notches);

    // The window to a new size, as a player drags it (the game follows in the next
    // frames: wait for them), and its size now.
    bool ResizeWindow(int width, int height);
    bool WindowSize(int& width, int& height);
    // Where the window's inside lies on the X server's screen (SCREEN_WIDTH x SCREEN_HEIGHT).
    bool WindowPlace(int& left, int& top, int& width, int& height);

    // ---- What the player sees ----
    // The window's picture now. Where frames are drawn on request, the copy first draws
    // DRAWN_FRAMES_A_CAPTURE frames (playing on as it draws them) and the picture is the
    // last of them.
    bool Capture(Picture& out);
    // Logs a probe line by its key and reads it; valid is false when none came.
    PlayState Probe();
    // Probes until the state passes the test or the frames have passed: the last state
    // read (check it with the same test).
    template <typename Test> PlayState ProbeUntil(Test test, int frames)
    {
        const int last = Frame() + frames;
        PlayState state = Probe();
        while (state.valid && !test(state) && Frame() < last)
            state = Probe();
        return state;
    }
    // With BRAKMOR_PLAYTHROUGH_PICTURES set to a folder, writes the picture there as
    // "<name>.png" (for looking at what a test saw); nothing otherwise.
    static void Keep(const Picture& picture, const std::string& name);

    // ---- The log ----
    // The log's length now: a mark for WaitForLog's "after".
    size_t LogMark();
    // Waits until the log holds the text after the mark (true), or the copy ended, or
    // (withinFrames >= 0) that many frames passed without it (false).
    bool WaitForLog(const std::string& text, size_t after = 0, int withinFrames = -1);
    // Counts the text's appearances after the mark.
    int CountInLog(const std::string& text, size_t after = 0);
    const std::string& Log();
    // The log after the mark without the frame lines, for a failure's message.
    std::string LogSince(size_t mark);

    // A bound on a hang: once set (> 0), a wait also ends (false) when the copy has used
    // that many seconds of processor time since its last new frame, and Hung() says so
    // until the next frame. A copy that blocks without working is left to CTest's timeout.
    void SetHangBound(double processorSeconds) { m_hangBound = processorSeconds; }
    bool Hung() const { return m_hung; }

    // Ends the copy with SIGTERM: its exit code.
    int Terminate() { return m_copy.Terminate(); }
    // Waits for the copy to end by itself (the player quit): its exit code; -1 when it still
    // runs after that many more frames.
    int WaitForExit(int withinFrames);
    // The copy's ERROR and FATAL lines.
    std::string ErrorLines() const { return m_copy.ErrorLines(); }
    // Why Start failed, the log (without the frame lines) and the error output, for a
    // failure's message.
    std::string Report();
    GameCopy& Copy() { return m_copy; }
    TestXServer& Server() { return m_x; }

private:
    // Reads what the copy has logged since the last call; the frame lines update m_frame.
    void ReadLog();
    // Forgets the log read so far and closes it (a restart begins a new one).
    void ForgetLog();
    // Returns once the copy's log folder has changed, or after a short bound (the copy
    // may end, or the condition wait for something other than the log).
    void AwaitLogChange();
    // Waits for the condition, reading the log between looks; false when the copy ended
    // without it, or (withinFrames >= 0) that many frames passed without it.
    template <typename Condition> bool WaitUntil(Condition condition, int withinFrames = -1);
    // Asks the copy to draw frames and waits until it has; false when it ended first or
    // drew none within a bound of frames.
    bool DrawFrames();
    // The game's window, found again when it was replaced.
    unsigned long Window();
    bool AfterInput();

    GameCopy m_copy;
    TestXServer m_x;
    bool m_xStarted = false;
    bool m_drawOnRequest = false; // the copy draws only the frames a Capture asks for
    bool m_playForCapture = false; // every frame drawn, a Capture plays those it would ask for
    int m_drawRequests = 0;
    int m_runs = 0;
    std::string m_why;
    std::string m_log;
    size_t m_scanned = 0; // the start of the first line not yet read for frames
    int m_logFile = -1;   // the log open for reading, from m_log.size() on
    int m_notify = -1;    // told of every write into the log's folder (inotify), or -1
    int m_frame = -1;
    unsigned long m_window = 0;
    double m_hangBound = 0.0;
    bool m_hung = false;
    int m_hangFrame = -1;          // the frame the processor time below was read at
    double m_hangSeconds = 0.0;
};

} // namespace zel::test
