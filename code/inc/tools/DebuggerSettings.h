// The script debugger's settings file, "ScriptDebugger/settings.lua" in the user folder:
// the window's rectangle and splitter, the breakpoint rows, the watches, the open
// documents, the recent files and the open dialog's folder. The file is one Lua
// assignment:
//
//     DebuggerSettings = {
//       currentDir = "/home/me/brakmor/data",
//       Window = { splitter = 0.66666666666666663, left = 0, top = 0, right = 640, bottom = 480 },
//       Breakpoints = { { file = "/.../ai.lua", line = 9, active = true, condition = "x == 2" } },
//       Watches = { "player.health" },
//     }
//
// The debugger writes it itself (strings quoted like Lua's %q, numbers "%.17g", only
// the keys below) into a temporary file that is renamed over the old one, so a failed
// write keeps the old file. The file lies on disk where anyone may edit it, so loading
// treats it as hostile: the text runs in an empty environment (no functions, no
// globals) under instruction and memory budgets, the result is read with raw access,
// and only the known keys with their types and bounds are taken. Anything else (another
// global set, an unknown key, a wrong type, a file name with a ".." component) gives one
// WARNING for the file; a file that fails to run leaves every default in place.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel {

class ScriptServer;

constexpr const char* DEBUGGER_SETTINGS_NAME = "ScriptDebugger/settings.lua";
constexpr u32 DEBUGGER_SETTINGS_MAX_BYTES = 1048576;
constexpr u32 DEBUGGER_MAX_EXPRESSION = 1023;  // characters of a watch or a condition
constexpr u32 DEBUGGER_MAX_BREAKPOINT_ROWS = 256;
constexpr u32 DEBUGGER_MAX_WATCHES = 64;
constexpr u32 DEBUGGER_MAX_RECENT_FILES = 4;
constexpr u32 DEBUGGER_MAX_DOCS = 16;
constexpr u32 DEBUGGER_MAX_FOLD = 1000000;      // characters of a document's fold state
constexpr u64 DEBUGGER_SETTINGS_INSTRUCTIONS = 1000000;
constexpr u32 DEBUGGER_SETTINGS_MEMORY = 4194304;

struct DebuggerBreakpointRow {
    std::string file;
    int line = 0; // counted from 0
    bool active = false;
    std::string condition;
};

struct DebuggerDoc {
    std::string file;
    bool active = false;
    int line = 0;
    std::string fold;
    double timeHigh = 0;
    double timeLow = 0;
};

// The window's part.
// The smallest window the debugger opens, in pixels (a screen smaller than this gets a
// window of the screen's size).
constexpr int DEBUGGER_MIN_WINDOW_WIDTH = 640;
constexpr int DEBUGGER_MIN_WINDOW_HEIGHT = 480;

struct DebuggerWindowPlacement {
    double splitter = 2.0 / 3.0;
    double left = 0;
    double top = 0;
    double right = 640;
    double bottom = 480;
};

struct DebuggerSettings {
    std::string currentDir;
    std::vector<std::string> recentFiles;
    DebuggerWindowPlacement window;
    std::vector<DebuggerBreakpointRow> breakpoints;
    std::vector<std::string> watches;
    std::vector<DebuggerDoc> docs;
};

// A screen's usable area in pixels (the monitor's work area).
struct DebuggerScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the saved window goes on this screen: its saved size, at least 640 by 480 but no
// larger than the area, placed so that the whole window lies inside the area (a window
// saved on a larger or another monitor, or an edited file, must not open off screen or
// larger than a window system accepts). False when the placement is the unsaved default
// or holds no rectangle: the window keeps the size it opened with. Inline: the window's
// module calls it, and the module reaches only the names the executable exports.
inline bool FitDebuggerWindow(const DebuggerWindowPlacement& saved, const DebuggerScreenArea& area, int& x, int& y,
                              int& width, int& height)
{
    const DebuggerWindowPlacement unsaved;
    const bool isDefault = saved.left == unsaved.left && saved.top == unsaved.top && saved.right == unsaved.right &&
                           saved.bottom == unsaved.bottom;
    if (isDefault || !(saved.right > saved.left) || !(saved.bottom > saved.top))
        return false;
    // The reader bounds each side to +-65,536: the differences fit an int.
    const int areaWidth = area.width > 0 ? area.width : DEBUGGER_MIN_WINDOW_WIDTH;
    const int areaHeight = area.height > 0 ? area.height : DEBUGGER_MIN_WINDOW_HEIGHT;
    auto fit = [](double side, int least, int most) {
        const int n = side < double(least) ? least : side > double(most) ? most : int(side);
        return n < most ? n : most;
    };
    width = fit(saved.right - saved.left, DEBUGGER_MIN_WINDOW_WIDTH, areaWidth);
    height = fit(saved.bottom - saved.top, DEBUGGER_MIN_WINDOW_HEIGHT, areaHeight);
    auto place = [](double at, int start, int room) {
        if (!(at > double(start)))
            return start;
        return at > double(start + room) ? start + room : int(at);
    };
    x = place(saved.left, area.x, areaWidth - width);
    y = place(saved.top, area.y, areaHeight - height);
    return true;
}

// The file's text for the settings.
std::string FormatDebuggerSettings(const DebuggerSettings& settings);
// Writes the file through "<path>.tmp"; false (one ERROR) when it cannot be written,
// the old file then stays as it was.
bool SaveDebuggerSettings(const char* path, const DebuggerSettings& settings);
// Reads the file into out (defaults first). A missing file is created empty (with its
// folder) and gives the defaults. False when the file existed but was refused.
bool LoadDebuggerSettings(ScriptServer& scripts, const char* path, DebuggerSettings& out);
// The same for a text already read; name is shown in the messages. Main thread.
bool ParseDebuggerSettings(ScriptServer& scripts, const char* text, size_t size, const char* name,
                           DebuggerSettings& out);
// The settings file's disk path in the user folder; false (logged) when there is none.
bool GetDebuggerSettingsPath(std::string& out);

} // namespace zel
