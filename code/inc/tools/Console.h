// The in-game console: a drop-down text window over the game picture. It keeps a
// scroll-back of everything the log prints (ConsoleLogSink), shows the newest lines as
// fading notify text while closed, and has an input line with a 32-line history kept in
// "console_history.txt" of the per-user local data folder. A typed line that begins with
// "/" or "\" is a console command or a variable query; any other line runs as Lua.
// Tab completes names and arguments (ConsoleCompletion.cpp).
//
// The application creates it once after the fonts, calls Init (r_width, r_height) and
// SetOpen (false), disables it without "-dev", calls Toggle on key 0xC0, hands it every
// input message while it is open, draws it every rendered frame and resizes it after a
// video-mode change:
//
//     Console* console = Console::Create();
//     console->Init(1024, 768);
//     console->Printf("^2hello\n");
//
// Everything but the log sink runs on the main thread; the sink may write from any thread
// and a mutex guards the scroll-back.
#pragma once

#include <atomic>
#include <mutex>

#include "kernel/ConsoleAutoComplete.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/Message.h"

namespace zel {

namespace rend {
class MaterialInst;
}

constexpr u32 CONSOLE_CELLS = 32768;         // 16-bit cells of the scroll-back
constexpr u16 CONSOLE_BLANK_CELL = 0x0720;   // colour 7, a space
constexpr u32 CONSOLE_HISTORY_LINES = 32;    // ring slots of the input history
constexpr u32 CONSOLE_LINE_SIZE = 256;       // 255 characters and the terminator
constexpr u32 CONSOLE_MAX_INPUT = 255;
constexpr u32 CONSOLE_NOTIFY_LINES = 8;
constexpr u32 CONSOLE_PRINTF_SIZE = 256;
constexpr u32 CONSOLE_HISTORY_READ = 8191;   // bytes of the history file read
constexpr u32 CONSOLE_HISTORY_KEEP = 31;     // lines of the history file kept
constexpr u32 CONSOLE_DUMP_LINE = 1024;      // characters of one dumped line
constexpr u32 CONSOLE_NARROW_COLUMNS = 38;   // a screen under three characters wide
constexpr u32 CONSOLE_NARROW_LINES = 862;
// Columns a wider screen is cut to, so that the scroll-back always holds 32 lines.
constexpr u32 CONSOLE_MAX_COLUMNS = 1024;
constexpr const char* CONSOLE_HISTORY_FILE = "console_history.txt";
constexpr const char* CONSOLE_WORD_DELIMITERS = " ,.()\t|+-=/*$";

// Windows virtual-key codes of the keys the console handles.
enum ConsoleKey : u32 {
    CONSOLE_KEY_BACK = 0x08,
    CONSOLE_KEY_TAB = 0x09,
    CONSOLE_KEY_ENTER = 0x0D,
    CONSOLE_KEY_ESCAPE = 0x1B,
    CONSOLE_KEY_SPACE = 0x20,
    CONSOLE_KEY_PAGE_UP = 0x21,
    CONSOLE_KEY_PAGE_DOWN = 0x22,
    CONSOLE_KEY_END = 0x23,
    CONSOLE_KEY_HOME = 0x24,
    CONSOLE_KEY_LEFT = 0x25,
    CONSOLE_KEY_UP = 0x26,
    CONSOLE_KEY_RIGHT = 0x27,
    CONSOLE_KEY_DOWN = 0x28,
    CONSOLE_KEY_INSERT = 0x2D,
    CONSOLE_KEY_DELETE = 0x2E,
    CONSOLE_KEY_C = 0x43,
    CONSOLE_KEY_L = 0x4C,
    CONSOLE_KEY_V = 0x56,
    CONSOLE_KEY_F1 = 0x70,
    CONSOLE_KEY_TOGGLE = 0xC0, // the key left of 1 on a US keyboard
};

enum ConsoleState : i32 {
    CONSOLE_STATE_NONE = 0, // not yet initialised
    CONSOLE_STATE_CLOSED = 3,
    CONSOLE_STATE_OPEN = 4,
};

class IConsole {
public:
    virtual void Init(int width, int height) = 0;
    virtual void HandleMessage(const KernelMessage& msg) = 0;
    virtual void Clear() = 0;
    virtual void Resize(int width, int height) = 0;
    virtual void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    // Draws the console alone and presents the frame.
    virtual void DrawAndPresent() = 0;
    // Queues the console's drawing for this frame.
    virtual void Draw() = 0;
    // Writes the scroll-back to a disk path; false when it cannot be written.
    virtual bool Dump(const char* path) = 0;
    virtual void ScrollUp(int lines) = 0;
    virtual void ScrollDown(int lines) = 0;
    virtual bool IsEnabled() = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool IsOpen() = 0;
    virtual bool SetOpen(bool open) = 0;
    virtual bool Toggle() = 0;
    // Target height as a fraction of the screen, 0.1..1.
    virtual void SetScreenFraction(float fraction) = 0;
    // Runs a text as if typed and entered.
    virtual bool ExecuteText(const char* text) = 0;
    // Runs a slash line: a variable query or change, else a command.
    virtual void ExecuteLine(const char* text) = 0;
    virtual ~IConsole() = default;
};

// Forwards log text to the console, coloured by level.
class ConsoleLogSink final : public ILogSink {
public:
    void Write(u32 level, const char* sourceFile, int line, const char* text) override;
};

// Draws the console's glyphs and quads; the default goes to the renderer's debug text.
// Tests put a recorder in its place.
class IConsoleDrawSink {
public:
    virtual void Cells(const u8* cells, float y, u32 count, u32 alpha) = 0;
    // Plain text (no colour codes) in a palette colour, or in an ARGB colour when
    // paletteIndex is -1.
    virtual void Text(float x, float y, int paletteIndex, u32 argb, const char* text) = 0;
    virtual void Rect(float left, float top, float right, float bottom, u32 argb) = 0;
    virtual void Background(float fraction) = 0;
    virtual ~IConsoleDrawSink() = default;
};

class Console final : public IConsole {
public:
    // The new console, or null when the heap refuses; registers the commands and the log
    // sink and loads the history from historyPath (empty: the user's local data folder).
    static Console* Create(const char* historyPath = nullptr);
    // The one console, or null.
    static Console* Get();
    ~Console() override;

    void Init(int width, int height) override;
    void HandleMessage(const KernelMessage& msg) override;
    void Clear() override;
    void Resize(int width, int height) override;
    void Printf(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void DrawAndPresent() override;
    void Draw() override;
    bool Dump(const char* path) override;
    void ScrollUp(int lines) override;
    void ScrollDown(int lines) override;
    bool IsEnabled() override { return m_enabled; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool IsOpen() override { return m_state != CONSOLE_STATE_NONE && m_state != CONSOLE_STATE_CLOSED; }
    bool SetOpen(bool open) override;
    bool Toggle() override;
    void SetScreenFraction(float fraction) override;
    bool ExecuteText(const char* text) override;
    void ExecuteLine(const char* text) override;

    // One key down with the modifier states (Windows virtual-key codes).
    void HandleKey(u32 key, bool ctrl, bool shift);
    // Tab completion of commands, variables, aliases and arguments.
    void Complete();
    // Prints text into the scroll-back (colour codes, tabs, CR and LF).
    void Print(const char* text);

    // The draw target (null: the renderer's debug text).
    void SetDrawSink(IConsoleDrawSink* sink) { m_drawSink = sink; }
    // The real time in seconds and the real frame time (tests: fixed values; negative:
    // the timer's).
    void SetClock(float realTime, float frameTime)
    {
        m_clockTime = realTime;
        m_clockFrame = frameTime;
    }

    // Introspection for tests and tools.
    i32 GetState() const { return m_state; }
    int GetLineWidth() const { return m_lineWidth; }
    int GetLineCount() const { return m_lineCount; }
    int GetCurrentLine() const { return m_current; }
    int GetDisplayLine() const { return m_display; }
    // The cell of a line (current - n ...), blank for a line outside the buffer.
    u16 GetCell(int line, int column) const;
    // The characters of a line, trailing spaces cut.
    void GetLineText(int line, char* out, u32 capacity) const;
    const char* GetInput() const { return m_history[m_editSlot]; }
    u32 GetCursor() const { return m_cursor; }
    u32 GetInputLength() const { return m_inputLength; }
    u32 GetEditSlot() const { return m_editSlot; }
    const char* GetHistorySlot(u32 slot) const { return m_history[slot % CONSOLE_HISTORY_LINES]; }
    float GetFraction() const { return m_fraction; }
    float GetTargetFraction() const { return m_targetFraction; }
    u32 GetCommandTyped() const { return m_cmdTyped; }
    u32 GetArgTyped() const { return m_argTyped; }
    const char* GetHistoryPath() const { return m_historyPath.CStr(); }
    void SaveHistory();

private:
    Console();
    void LoadHistory();
    void ClearCompletion();
    float RealTime() const;
    void CutSuggestion();
    void TypeChar(char c);
    void Backspace(bool ctrl);
    void Delete();
    u32 WordStart(u32 from) const;
    void HistoryBack();
    void HistoryForward();
    void Paste();
    void HelpOnWord();
    void ScriptComplete();
    void Enter();
    void SetInput(const char* text);
    void DrawInputLine(IConsoleDrawSink& sink);
    void DrawNotify(IConsoleDrawSink& sink);
    bool CompleteArguments(const char* editCopy, const char* firstWord);

    bool m_enabled = true;
    std::atomic<i32> m_state{CONSOLE_STATE_NONE}; // read by the log sink on any thread
    u16 m_text[CONSOLE_CELLS];
    int m_lineWidth = 0;
    int m_lineCount = 0;
    int m_visibleHeight = 0;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_current = 0;
    int m_display = 0;
    int m_column = 0;
    bool m_pendingCr = false;
    float m_notifyTimes[CONSOLE_NOTIFY_LINES] = {};
    float m_charWidth = 8.0f;
    float m_charHeight = 10.0f;
    float m_targetFraction = 0.5f;
    float m_fraction = 0.0f;
    char m_history[CONSOLE_HISTORY_LINES][CONSOLE_LINE_SIZE] = {};
    u32 m_cursor = 0;
    u32 m_inputLength = 0;
    u32 m_editSlot = 0;
    u32 m_browseSlot = 0;
    u32 m_cmdTyped = 0;
    u32 m_cmdCycle = 0;
    u32 m_argTyped = 0;
    u32 m_argCycle = 0;
    ConsoleAutoComplete m_args;
    rend::MaterialInst* m_material = nullptr;
    bool m_materialTried = false;
    FixedString<260> m_historyPath;
    IConsoleDrawSink* m_drawSink = nullptr;
    float m_clockTime = -1.0f;
    float m_clockFrame = -1.0f;
    // Guards the scroll-back: the log sink writes from any thread.
    mutable std::recursive_mutex m_textLock;
};

} // namespace zel
