#include "support/PlayedGame.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/DrawOnRequest.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

constexpr int VIRTUAL_WIDTH = 1024;
constexpr int VIRTUAL_HEIGHT = 768;

// The frame-time log's line, one a frame: "Frame times: 1 frames up to frame N, ...".
constexpr const char* FRAME_LINE = "Frame times: ";
constexpr const char* FRAME_TEXT = " up to frame ";
constexpr const char* PROBE_FILE = "playthrough_probe.lua";
constexpr const char* PROBE_KEY = "F12";
constexpr const char* PROBE_TEXT = "probe: ";
// Frames within which the probe's line or the game's window must come.
constexpr int PROBE_FRAMES = 30;
constexpr int WINDOW_FRAMES = 30;
// Frames within which the copy starts drawing the frames a Capture asked for (none are
// drawn while its window waits for a new device after a change of size or mode).
constexpr int DRAW_REQUEST_FRAMES = 60;
// The log's folder below the copy's root, and the log in it.
constexpr const char* LOG_FOLDER = "/docs/My Games/Brakmor";
constexpr const char* LOG_FILE = "/docs/My Games/Brakmor/game.log";
// The longest a wait sleeps between looks when the log does not change: the copy may have
// ended, or the condition may wait on something other than the log.
constexpr int QUIET_LOOK_MS = 10;

// Logs the state a test reads, one line: "probe: mode <ed_camMode> camera <x y z>
// vehicle <x y z | -> hero <x y z | -> ui <names of the menus' windows shown | ->".
constexpr const char* PROBE_SCRIPT = R"(-- The state a play-through test reads, logged as one line when the test presses its key.
local function Place(v)
	if v == nil then
		return "-"
	end
	return string.format("%.3f %.3f %.3f", v.x, v.y, v.z)
end

local player = GetPlayer()
local vehicle = nil
if player ~= nil then
	vehicle = player:GetVehicle()
end
local hero = GetCharacter()
local heroPlace = nil
if hero ~= nil and not hero:IsHidden() then
	heroPlace = hero:GetPos()
end
local vehiclePlace = nil
if vehicle ~= nil then
	vehiclePlace = vehicle:GetPos()
end
-- The menus' windows on the screen: the names of the UI table's entries whose window shows.
local shown = {}
local manager = nil
if UI ~= nil then
	manager = SystemGetGlobalObject("UiManager")
end
if manager ~= nil then
	for name, entry in pairs(UI) do
		if type(entry) == "table" and entry.w ~= nil then
			local ok, handle = pcall(function() return entry.w:GetUiHandle() end)
			if ok and handle ~= nil and handle ~= -1 and manager:IsWindowOnScreen(handle) then
				table.insert(shown, name)
			end
		end
	end
	table.sort(shown)
end
if #shown == 0 then
	shown = { "-" }
end
ScriptPrint(string.format("probe: mode %s camera %s vehicle %s hero %s ui %s", tostring(GetCvarValue("ed_camMode")),
	Place(GetCameraPos()), Place(vehiclePlace), Place(heroPlace), table.concat(shown, ",")))
)";

// The place after the word in the probe's line: three numbers, or "-".
Place ReadPlace(const std::string& line, const std::string& word)
{
    Place p;
    const size_t at = line.find(" " + word + " ");
    if (at == std::string::npos)
        return p;
    p.known = std::sscanf(line.c_str() + at + word.size() + 2, "%f %f %f", &p.x, &p.y, &p.z) == 3;
    return p;
}

// The game's buttons by its own numbers (mouse1 left, mouse2 right, mouse3 middle) as X
// numbers them.
unsigned XButton(unsigned button)
{
    switch (button) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return 0;
    }
}

// The key that types the character on a US keyboard, and whether it needs shift; null
// for a character no key makes.
const char* KeyFor(char c, bool& shift)
{
    static const char* const LETTERS[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                          "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
    static const char* const DIGITS[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    struct Sign {
        char c;
        const char* key;
        bool shift;
    };
    static const Sign SIGNS[] = {
        {' ', "space", false},      {'!', "1", true},           {'@', "2", true},          {'#', "3", true},
        {'$', "4", true},           {'%', "5", true},           {'^', "6", true},          {'&', "7", true},
        {'*', "8", true},           {'(', "9", true},           {')', "0", true},          {'-', "minus", false},
        {'_', "minus", true},       {'=', "equal", false},      {'+', "equal", true},      {'[', "bracketleft", false},
        {'{', "bracketleft", true}, {']', "bracketright", false}, {'}', "bracketright", true},
        {'\\', "backslash", false}, {'|', "backslash", true},   {';', "semicolon", false}, {':', "semicolon", true},
        {'\'', "apostrophe", false}, {'"', "apostrophe", true}, {',', "comma", false},     {'<', "comma", true},
        {'.', "period", false},     {'>', "period", true},      {'/', "slash", false},     {'?', "slash", true},
        {'`', "grave", false},      {'~', "grave", true},
    };
    shift = false;
    if (c >= 'a' && c <= 'z')
        return LETTERS[c - 'a'];
    if (c >= 'A' && c <= 'Z') {
        shift = true;
        return LETTERS[c - 'A'];
    }
    if (c >= '0' && c <= '9')
        return DIGITS[c - '0'];
    for (const Sign& sign : SIGNS)
        if (sign.c == c) {
            shift = sign.shift;
            return sign.key;
        }
    return nullptr;
}

} // namespace

float Distance(const Place& a, const Place& b)
{
    if (!a.known || !b.known)
        return INFINITY;
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

PlayOptions HostedArena(int width, int height)
{
    const int gamePort = FreeUdpPort();
    const int locatorPort = FreeUdpPort(gamePort);
    PlayOptions options;
    options.level = "mparena";
    options.picture = true;
    options.width = width;
    options.height = height;
    options.commands = "set net_gamePort " + std::to_string(gamePort) + "; set net_locatorPort " +
                       std::to_string(locatorPort) + "; ";
    return options;
}

PlayedGame::PlayedGame(std::string exe) : m_copy(std::move(exe)) {}

PlayedGame::~PlayedGame()
{
    ForgetLog();
    if (m_notify >= 0)
        close(m_notify);
}

bool PlayedGame::Start(const PlayOptions& options)
{
    if (!m_xStarted) {
        if (!m_x.Start(PlayedGame::SCREEN_WIDTH, PlayedGame::SCREEN_HEIGHT, m_why)) {
            m_why = "no X server for the play-through: " + m_why;
            return false;
        }
        m_xStarted = true;
    }
    ++m_runs;
    m_copy.AddDataFile(PROBE_FILE, PROBE_SCRIPT);
    // The window's size and, for pictures, no multisampling and no sun shadows: they cost
    // the software driver many times the rest of a frame.
    for (const char* dir : {"docs/My Games", "docs/My Games/Brakmor"})
        mkdir((m_copy.Root() + "/" + dir).c_str(), 0700);
    // Waits wake when the copy writes into its log's folder, rather than looking again
    // every millisecond (each look costs the test's sanitized process and the machine).
    if (m_notify < 0) {
        m_notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_notify >= 0 &&
            inotify_add_watch(m_notify, (m_copy.Root() + LOG_FOLDER).c_str(),
                              IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE) < 0) {
            close(m_notify);
            m_notify = -1;
        }
    }
    const std::string settings = m_copy.Root() + "/docs/My Games/Brakmor/user_config.cfg";
    struct stat st{};
    if (stat(settings.c_str(), &st) != 0)
        WriteFile(settings, "set r_width \"" + std::to_string(options.width) + "\"\nset r_height \"" +
                                std::to_string(options.height) + "\"\nset r_fullscreen \"0\"\nset r_msaa \"0\"\n" +
                                "set g_drawShadows \"0\"\n");

    // Each frame a fixed step of game time, however long the machine takes to make it.
    std::string commands = "set timer_fixedstep 1; set timer_fixedvalue " + std::to_string(GAME_SECONDS_A_FRAME) +
                           "; set g_logFrameTimes 1; bind f12 \"scriptRunFile " + std::string(PROBE_FILE) + "\" 115; ";
    // Named either way: the settings file a restart reads may hold the other.
    commands += options.picture ? "set r_device gl; " : "set r_device null; ";
    // Drawing with OpenGL is most of a frame's cost: only the frames a test looks at are
    // drawn. BRAKMOR_PLAYTHROUGH_DRAW=every draws every frame; =compare too, and each
    // capture first plays the frames it would have had drawn, so that its pictures compare
    // with those drawn on request.
    const std::string draw = std::getenv("BRAKMOR_PLAYTHROUGH_DRAW") ? std::getenv("BRAKMOR_PLAYTHROUGH_DRAW") : "";
    const bool onRequest = options.picture && !options.drawEveryFrame;
    m_playForCapture = onRequest && draw == "compare";
    m_drawOnRequest = onRequest && draw != "compare" && draw != "every";
    if (m_drawOnRequest)
        commands += "set r_drawOnRequest " + std::to_string(DRAWN_FRAMES_A_CAPTURE) + "; ";
    commands += options.commands;
    std::vector<std::string> args = {"-skiplogos", "-logFull"};
    if (!options.level.empty())
        args.insert(args.end(), {"-s", "levels/" + options.level + "/" + options.level});
    args.insert(args.end(), options.args.begin(), options.args.end());
    args.insert(args.end(), {"-concmd", commands});
    const std::vector<std::string> env = {"DISPLAY=" + m_x.DisplayName(), "SDL_VIDEODRIVER=x11", "WAYLAND_DISPLAY=",
                                          // Mesa's compiler keeps allocations to the end of the process.
                                          "LSAN_OPTIONS=detect_leaks=0",
                                          "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1"};
    if (!m_copy.Start(args, env)) {
        m_why = "the game could not be started";
        return false;
    }
    // The game plays only while the test waits on frames or lines: what the test takes to
    // look and answer costs it no frames, however loaded the machine.
    m_copy.Hold(true);
    if (!WaitUntil([this] { return m_frame >= 1; })) {
        m_why = "the game ended before its first frame";
        return false;
    }
    if (!WaitUntil([this] { return Window() != 0; }, WINDOW_FRAMES)) {
        m_why = "the game showed no window named \"Brakmor\"";
        return false;
    }
    if (!m_x.Focus(Window())) {
        m_why = "the game's window cannot take the keyboard focus";
        return false;
    }
    return WaitFrames(INPUT_FRAMES);
}

bool PlayedGame::Restart(const PlayOptions& options)
{
    if (m_copy.Running())
        m_copy.Terminate();
    const std::string log = m_copy.Root() + LOG_FILE;
    std::rename(log.c_str(), (log + "." + std::to_string(m_runs)).c_str());
    ForgetLog();
    m_frame = -1;
    m_window = 0;
    m_why.clear();
    return Start(options);
}

// ---- Frames ----

int PlayedGame::Frame()
{
    ReadLog();
    return m_frame;
}

bool PlayedGame::WaitFrames(int frames)
{
    const int target = Frame() + frames;
    return WaitUntil([this, target] { return m_frame >= target; });
}

// ---- Input ----

bool PlayedGame::AfterInput()
{
    return WaitFrames(INPUT_FRAMES);
}

bool PlayedGame::KeyDown(const std::string& key)
{
    // The focus again: a new window (after a mode change) starts without it.
    return m_x.Focus(Window()) && m_x.FakeKey(key.c_str(), true);
}

bool PlayedGame::KeyUp(const std::string& key)
{
    return m_x.FakeKey(key.c_str(), false);
}

bool PlayedGame::Tap(const std::string& key)
{
    return KeyDown(key) && AfterInput() && KeyUp(key) && AfterInput();
}

bool PlayedGame::Hold(const std::string& key, int frames)
{
    const bool down = KeyDown(key);
    const bool held = down && WaitFrames(frames);
    // Released whatever happened, so no key stays down for the next step.
    const bool up = KeyUp(key);
    return down && held && up && AfterInput();
}

bool PlayedGame::Type(const std::string& text)
{
    for (const char c : text) {
        bool shift = false;
        const char* key = KeyFor(c, shift);
        if (!key || !m_x.Focus(Window()))
            return false;
        // One character's events together: its press, the text it makes and its release
        // reach the game in order within one frame.
        bool sent = (!shift || m_x.FakeKey("Shift_L", true)) && m_x.FakeKey(key, true) && m_x.FakeKey(key, false);
        if (shift)
            sent = m_x.FakeKey("Shift_L", false) && sent;
        if (!sent || !AfterInput())
            return false;
    }
    return true;
}

bool PlayedGame::MoveTo(int virtualX, int virtualY)
{
    int width = 0, height = 0;
    for (const TestXWindow& w : m_x.TopLevelWindows())
        if (w.id == Window()) {
            width = w.width;
            height = w.height;
        }
    if (width <= 0 || height <= 0)
        return false;
    // The pixel whose centre the game maps into the virtual point's cell.
    return MoveToPixel(virtualX * width / VIRTUAL_WIDTH, virtualY * height / VIRTUAL_HEIGHT);
}

bool PlayedGame::MoveToPixel(int x, int y)
{
    int left = 0, top = 0;
    return m_x.WindowOrigin(Window(), left, top) && m_x.FakeMotion(left + x, top + y) && AfterInput();
}

bool PlayedGame::SweepThroughPixels(const std::vector<std::pair<int, int>>& pixels)
{
    int left = 0, top = 0;
    if (!m_x.WindowOrigin(Window(), left, top))
        return false;
    for (const auto& [x, y] : pixels)
        if (!m_x.FakeMotion(left + x, top + y))
            return false;
    return AfterInput();
}

bool PlayedGame::PointerPixel(int& x, int& y)
{
    int left = 0, top = 0;
    if (!m_x.WindowOrigin(Window(), left, top) || !m_x.PointerAt(x, y))
        return false;
    x -= left;
    y -= top;
    return true;
}

bool PlayedGame::MoveBy(int dx, int dy)
{
    constexpr int STEP = 50;
    while (dx != 0 || dy != 0) {
        const int sx = std::clamp(dx, -STEP, STEP);
        const int sy = std::clamp(dy, -STEP, STEP);
        if (!m_x.FakeRelativeMotion(sx, sy))
            return false;
        dx -= sx;
        dy -= sy;
        if ((dx != 0 || dy != 0) && !WaitFrames(1))
            return false;
    }
    return AfterInput();
}

bool PlayedGame::ButtonDown(unsigned button)
{
    return m_x.FakeButton(XButton(button), true) && AfterInput();
}

bool PlayedGame::ButtonUp(unsigned button)
{
    return m_x.FakeButton(XButton(button), false) && AfterInput();
}

bool PlayedGame::Click(unsigned button)
{
    return ButtonDown(button) && ButtonUp(button);
}

bool PlayedGame::Wheel(int notches)
{
    const unsigned button = notches > 0 ? 4 : 5;
    for (int i = 0; i < std::abs(notches); ++i)
        if (!m_x.FakeButton(button, true) || !m_x.FakeButton(button, false) || !WaitFrames(1))
            return false;
    return AfterInput();
}

// ---- What the player sees ----

bool PlayedGame::ResizeWindow(int width, int height)
{
    return m_x.ResizeWindow(Window(), width, height) && AfterInput();
}

bool PlayedGame::WindowSize(int& width, int& height)
{
    return m_x.WindowSize(Window(), width, height);
}

bool PlayedGame::WindowPlace(int& left, int& top, int& width, int& height)
{
    return m_x.WindowOrigin(Window(), left, top) && m_x.WindowSize(Window(), width, height);
}

bool PlayedGame::Capture(Picture& out)
{
    if (m_drawOnRequest && !DrawFrames())
        return false;
    if (m_playForCapture && !WaitFrames(DRAWN_FRAMES_A_CAPTURE))
        return false;
    return m_x.CaptureWindow(Window(), out);
}

bool PlayedGame::DrawFrames()
{
    const std::string request = std::to_string(++m_drawRequests);
    const size_t mark = LogMark();
    // Whole or not at all: the copy may look for the file while it is written.
    const std::string file = m_copy.Root() + LOG_FOLDER + "/" + DRAW_REQUEST_FILE;
    WriteFile(file + ".new", request + "\n");
    if (std::rename((file + ".new").c_str(), file.c_str()) != 0)
        return false;
    // The line ends after the request's text, so request 1 does not match request 12.
    return WaitForLog(DRAWN_ON_REQUEST_LINE + request + "\n", mark, DRAWN_FRAMES_A_CAPTURE + DRAW_REQUEST_FRAMES);
}

PlayState PlayedGame::Probe()
{
    PlayState state;
    const size_t mark = LogMark();
    // The whole line: it may be read while it is written.
    const auto logged = [this, mark] {
        const size_t at = m_log.find(PROBE_TEXT, mark);
        return at != std::string::npos && m_log.find('\n', at) != std::string::npos;
    };
    if (!Tap(PROBE_KEY) || !WaitUntil(logged, PROBE_FRAMES))
        return state;
    const size_t at = m_log.find(PROBE_TEXT, mark);
    state.line = m_log.substr(at, m_log.find('\n', at) - at);
    state.valid = std::sscanf(state.line.c_str(), "probe: mode %d", &state.camMode) == 1;
    state.camera = ReadPlace(state.line, "camera");
    state.vehicle = ReadPlace(state.line, "vehicle");
    state.hero = ReadPlace(state.line, "hero");
    if (const size_t ui = state.line.find(" ui "); ui != std::string::npos) {
        std::string names = state.line.substr(ui + 4);
        for (size_t at = 0; at < names.size();) {
            const size_t comma = std::min(names.find(',', at), names.size());
            const std::string name = names.substr(at, comma - at);
            if (!name.empty() && name != "-")
                state.shownUi.push_back(name);
            at = comma + 1;
        }
    }
    return state;
}

void PlayedGame::Keep(const Picture& picture, const std::string& name)
{
    if (const char* folder = std::getenv("BRAKMOR_PLAYTHROUGH_PICTURES"); folder && *folder)
        WriteFile(std::string(folder) + "/" + name + ".png", EncodePng(picture));
}

// ---- The log ----

void PlayedGame::ForgetLog()
{
    if (m_logFile >= 0)
        close(m_logFile);
    m_logFile = -1;
    m_log.clear();
    m_scanned = 0;
}

void PlayedGame::ReadLog()
{
    // The log stays open: a look reads only what was appended. When nothing was, the
    // name may have passed to a new log (a copy started again) or the log been cut short:
    // then it is read again from its start.
    const std::string path = m_copy.Root() + LOG_FILE;
    if (m_logFile < 0) {
        m_logFile = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_logFile < 0)
            return;
        m_log.clear();
        m_scanned = 0;
    }
    bool grew = false;
    for (;;) {
        char chunk[65536];
        const ssize_t n = pread(m_logFile, chunk, sizeof(chunk), static_cast<off_t>(m_log.size()));
        if (n <= 0)
            break;
        m_log.append(chunk, static_cast<size_t>(n));
        grew = true;
    }
    if (!grew) {
        struct stat held{}, named{};
        const bool same = fstat(m_logFile, &held) == 0 && stat(path.c_str(), &named) == 0 &&
                          held.st_ino == named.st_ino && held.st_dev == named.st_dev;
        if (!same || static_cast<size_t>(held.st_size) < m_log.size()) {
            close(m_logFile);
            m_logFile = -1;
            if (stat(path.c_str(), &named) != 0)
                return; // none yet: keep what was read until a new one comes
            ReadLog();
            return;
        }
    }
    // Whole lines only: a line being written is read again once it ends.
    for (size_t end = m_log.find('\n', m_scanned); end != std::string::npos; end = m_log.find('\n', m_scanned)) {
        const size_t at = m_log.find(FRAME_TEXT, m_scanned);
        if (at != std::string::npos && at < end) {
            const int frame = std::atoi(m_log.c_str() + at + std::strlen(FRAME_TEXT));
            if (frame > m_frame)
                m_frame = frame;
        }
        m_scanned = end + 1;
    }
}

void PlayedGame::AwaitLogChange()
{
    if (m_notify < 0) {
        // No way to be told: a look every millisecond, less than a frame of the fastest
        // build headless, so the copy is held again within about a frame.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    pollfd watch{m_notify, POLLIN, 0};
    if (poll(&watch, 1, QUIET_LOOK_MS) > 0) {
        alignas(inotify_event) char events[4096];
        while (read(m_notify, events, sizeof(events)) > 0) {
        }
    }
}

template <typename Condition> bool PlayedGame::WaitUntil(Condition condition, int withinFrames)
{
    const GameCopy::Waiting waiting;
    ReadLog();
    const int last = withinFrames >= 0 ? m_frame + withinFrames : -1;
    for (;;) {
        ReadLog();
        if (condition())
            return true;
        if (!m_copy.Running()) {
            ReadLog();
            return condition();
        }
        if (last >= 0 && m_frame >= last)
            return false;
        if (m_hangBound > 0.0) {
            const double used = m_copy.ProcessorSeconds();
            if (m_frame != m_hangFrame) {
                m_hangFrame = m_frame;
                m_hangSeconds = used;
                m_hung = false;
            } else if (used - m_hangSeconds > m_hangBound) {
                m_hung = true;
                return false;
            }
        }
        // Told of each write into the log, the test looks again at once, so the copy is
        // held again within about a frame of what the test waits for; the condition, not
        // the time, ends the wait.
        AwaitLogChange();
    }
}

int PlayedGame::WaitForExit(int withinFrames)
{
    WaitUntil([this] { return !m_copy.Running(); }, withinFrames);
    return m_copy.Running() ? -1 : m_copy.ExitStatus();
}

size_t PlayedGame::LogMark()
{
    ReadLog();
    return m_log.size();
}

bool PlayedGame::WaitForLog(const std::string& text, size_t after, int withinFrames)
{
    return WaitUntil([&] { return m_log.find(text, after) != std::string::npos; }, withinFrames);
}

int PlayedGame::CountInLog(const std::string& text, size_t after)
{
    ReadLog();
    int count = 0;
    for (size_t at = m_log.find(text, after); at != std::string::npos; at = m_log.find(text, at + text.size()))
        ++count;
    return count;
}

const std::string& PlayedGame::Log()
{
    ReadLog();
    return m_log;
}

std::string PlayedGame::LogSince(size_t mark)
{
    ReadLog();
    std::string out;
    for (size_t at = std::min(mark, m_log.size()); at < m_log.size();) {
        const size_t end = std::min(m_log.find('\n', at), m_log.size());
        const std::string line = m_log.substr(at, end - at);
        if (line.find(FRAME_LINE) == std::string::npos)
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

std::string PlayedGame::Report()
{
    return (m_why.empty() ? std::string() : "\n" + m_why) + "\n--- log ---\n" + LogSince(0) +
           "\n--- error output ---\n" + m_copy.Errors();
}

unsigned long PlayedGame::Window()
{
    const std::vector<TestXWindow> windows = m_x.TopLevelWindows();
    for (const TestXWindow& w : windows)
        if (w.id == m_window)
            return m_window;
    m_window = 0;
    for (const TestXWindow& w : windows)
        if (w.name.rfind("Brakmor", 0) == 0)
            m_window = w.id;
    return m_window;
}

} // namespace zel::test
