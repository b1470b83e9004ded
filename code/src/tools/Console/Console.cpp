/*
 * Keeps a scrolling text log on screen with an input line under it, and runs what is typed there
 * as variable changes, commands or script. Log output comes through the sink into Print, which
 * stores character and colour cells in a ring of rows; Draw, GetCell and Dump read that ring under
 * the same recursive lock. Keys go through HandleKey into the edit slot of the history ring, and
 * Enter echoes, stores and runs that line. Create has to come first, as it sets the global pointer
 * that the sink uses, then Init, which gives the ring its shape.
 */
#include "tools/Console.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/Timer.h"
#include "kernel/UserFile.h"
#include "script/ScriptServer.h"
#include "ConsoleDraw.h"

namespace zel {

CVar con_screenSize("con_screenSize", CVAR_FLOAT, "0.4", CVAR_ARCHIVE, 0.1f, 1.0f);
CVar con_drawNotify("con_drawNotify", CVAR_INT, "0", CVAR_ARCHIVE);
// Seconds a printed line stays on screen while the console is closed, and also the span over which
// it fades; a value near 0 turns these lines off.
CVar con_notifyTime("con_notifyTime", CVAR_FLOAT, "30.0", CVAR_NONE, 0.0f, 10000.0f);

namespace {

// Set by Create and cleared by the destructor of the console it points to. The log sink and the
// command handlers reach the console through it and leave it alone while it is null.
Console* s_console = nullptr;
ConsoleLogSink s_consoleSink;

// The length of the run of word characters (33..127) at `text` that holds no '^' (which
// may start a colour), at most `limit` bytes, all of which may be read. Eight bytes a
// step: a byte is flagged when its high bit is set, when it lies below 33, or when it is
// '^'; a borrow only runs upwards from a flagged byte, so the lowest flag is exact.
int WordRun(const u8* text, int limit)
{
    constexpr u64 ONES = 0x0101010101010101ull;
    constexpr u64 HIGHS = 0x8080808080808080ull;
    int run = 0;
    for (; run + 8 <= limit; run += 8) {
        u64 x;
        std::memcpy(&x, text + run, 8);
        // '^' bytes become 0 here, so the subtraction of ONES below sets their high bit; the same
        // trick with 33 flags the bytes below 33.
        const u64 caret = x ^ (ONES * '^');
        const u64 flags = (x | ((x - ONES * 33) & ~x) | ((caret - ONES) & ~caret)) & HIGHS;
        // Relies on little-endian order, where the first character is the lowest byte. In "ab
        // cdefg" the space flags bit 23, and 23 >> 3 gives a run of 2.
        if (flags != 0)
            return run + (__builtin_ctzll(flags) >> 3);
    }
    while (run < limit && text[run] >= 33 && text[run] <= 127 && text[run] != '^')
        ++run;
    return run;
}

constexpr const char CONSOLE_BANNER[] = " release build v1.01 (Dec 14 2026 12:00:00)";
constexpr u32 CONSOLE_BANNER_LENGTH = sizeof(CONSOLE_BANNER) - 1;
constexpr float CONSOLE_SLIDE_SPEED = 3.0f;
constexpr u32 CONSOLE_CURSOR_COLOUR = 0xFFE0E0E0u;
constexpr u32 CONSOLE_BANNER_COLOUR = 0xFFFF0000u;

bool IsConsoleDelimiter(char c)
{
    // strchr also finds the terminating zero, so without the first test the end of a line would
    // count as a delimiter.
    return c != 0 && std::strchr(CONSOLE_WORD_DELIMITERS, c) != nullptr;
}

// The console's own commands.
void ConsoleCmd_Clear(const ConCmdArgs&)
{
    if (s_console)
        s_console->Clear();
}

void ConsoleCmd_Toggle(const ConCmdArgs&)
{
    if (s_console)
        s_console->Toggle();
}

// The file is relative to the user folder, like every file a command writes.
void ConsoleCmd_Dump(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("usage: /conDump <file_name>\n");
        return;
    }
    if (!s_console)
        return;
    FixedPath path;
    if (!GetUserFilePath("con_dump", args.Argv(1), path) || !s_console->Dump(path.CStr())) {
        Log::ConsolePrintf("^1failed write file %s\n", args.Argv(1));
        return;
    }
    Log::ConsolePrintf("dumped console text to file %s\n", path.CStr());
}

void ConsoleCmd_Help(const ConCmdArgs& args)
{
    if (args.Argc() != 2) {
        Log::ConsolePrintf("usage: /conHelp <command/cvar/alias>\n");
        return;
    }
    const char* name = args.Argv(1);
    const ConCmd* cmd = ConCmdSystem::FindCommand(name);
    if (cmd)
        Log::ConsolePrintf("type:        console command\nDescription: %s\nparams:      %s\n",
                           cmd->description ? cmd->description : "", cmd->usage ? cmd->usage : "");
    CVar* var = CVar::Find(name);
    if (var)
        Log::ConsolePrintf("type:        cvar\ndescription: %s\n", var->GetHelpText() ? var->GetHelpText() : "");
    const char* alias = ConCmdSystem::GetAlias(name);
    if (alias && alias[0])
        Log::ConsolePrintf("type:               alias\nsubstituted string: %s\n", alias);
    if (!cmd && !var && !(alias && alias[0]))
        Log::ConsolePrintf("^1identifier not found\n");
}

// Whether a typed slash line sets a secret variable: "/name value", "/set name value" or
// "/seta name value". Such a line is echoed masked and kept out of the history.
bool SetsSecretVariable(const char* line)
{
    if (!line || (line[0] != '/' && line[0] != '\\'))
        return false;
    ConCmdArgs args;
    args.Tokenize(line + 1);
    // "/name" alone only asks for the value. After "set" or "seta" a value is the third word, so
    // "/set name" holds nothing to mask either.
    if (args.Argc() < 2)
        return false;
    u32 nameIndex = 0;
    if (StrICmp(args.Argv(0), "set") == 0 || StrICmp(args.Argv(0), "seta") == 0) {
        if (args.Argc() < 3)
            return false;
        nameIndex = 1;
    }
    const CVar* var = CVar::Find(args.Argv(nameIndex));
    return var && (var->GetFlags() & CVAR_SECRET);
}

// The echo of a secret line: everything up to the variable's name, then "****".
void MaskSecretLine(const char* line, char* out, u32 capacity)
{
    // Call it only for a line that SetsSecretVariable accepted: it relies on the slash and on the
    // words being there. "/set name value" comes out as "/set name ****".
    ConCmdArgs args;
    args.Tokenize(line + 1);
    const bool viaSet = StrICmp(args.Argv(0), "set") == 0 || StrICmp(args.Argv(0), "seta") == 0;
    if (viaSet)
        std::snprintf(out, capacity, "%c%s %s ****", line[0], args.Argv(0), args.Argv(1));
    else
        std::snprintf(out, capacity, "%c%s ****", line[0], args.Argv(0));
}

} // namespace

void ConsoleLogSink::Write(u32 level, const char*, int, const char* text)
{
    Console* console = s_console;
    if (!console)
        return;
    const char* prefix = "";
    if (level == LOG_DEBUG || level == LOG_INFO)
        prefix = "^7";
    else if (level == LOG_WARNING)
        prefix = "^3";
    else if (level == LOG_ERROR)
        prefix = "^1";
    console->Printf("%s%s\n", prefix, text ? text : "");
}

Console::Console()
{
    std::fill(std::begin(m_text), std::end(m_text), CONSOLE_BLANK_CELL);
}

Console* Console::Create(const char* historyPath)
{
    Console* console = new (std::nothrow) Console();
    if (!console)
        return nullptr;
    if (s_console)
        ZEL_LOG_WARNING("Console::Create: a console exists already; the new one takes its place");
    s_console = console;
    // The handlers are registered once per process, and not again when a second console is
    // created.
    static bool registered = false;
    if (!registered) {
        // Commands live as long as the command system; the handlers find the console
        // through the global pointer.
        ConCmdSystem::RegisterCommand("clear", &ConsoleCmd_Clear);
        ConCmdSystem::RegisterCommand("con_dump", &ConsoleCmd_Dump);
        ConCmdSystem::RegisterCommand("help", &ConsoleCmd_Help);
        ConCmdSystem::RegisterCommand("toggleConsole", &ConsoleCmd_Toggle);
        ConCmdSystem::SetPlayerOnly("con_dump"); // writes a file in the player's folder
        registered = true;
    }
    if (Kernel* kernel = Kernel::Get())
        kernel->GetLog()->AddSink(&s_consoleSink, LOG_MASK_ALL);
    if (historyPath && historyPath[0]) {
        console->m_historyPath.Assign(historyPath);
    } else {
        console->m_historyPath.Assign(GetSystemPaths().localDataFolder.CStr());
        console->m_historyPath.Append("/");
        console->m_historyPath.Append(CONSOLE_HISTORY_FILE);
    }
    console->LoadHistory();
    return console;
}

Console* Console::Get()
{
    return s_console;
}

Console::~Console()
{
    // A console that Create has replaced must not detach the sink or clear the pointer, as both
    // now serve its successor.
    if (s_console == this) {
        if (Kernel* kernel = Kernel::Get())
            kernel->GetLog()->RemoveSink(&s_consoleSink);
        std::lock_guard<std::recursive_mutex> lock(m_textLock);
        s_console = nullptr;
    }
    ReleaseConsoleMaterial(m_material);
}

float Console::RealTime() const
{
    // A negative m_clockTime selects the real timer; zero or more is taken as the time itself.
    return m_clockTime >= 0.0f ? m_clockTime : Timer::GetRealTime();
}

void Console::Init(int width, int height)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_textLock);
        m_screenWidth = width;
        m_screenHeight = height;
        // Tells Resize that there is no old text to carry over.
        m_lineWidth = -1;
        std::fill(std::begin(m_text), std::end(m_text), CONSOLE_BLANK_CELL);
        m_current = m_display = m_column = 0;
        m_lineCount = 0;
        m_visibleHeight = 0;
        ConsoleFontMetrics(m_charWidth, m_charHeight);
        m_targetFraction = 0.5f;
        Resize(width, height);
        // Comes last: Print and Draw ignore the console while its state is NONE, so on first use
        // nothing is stored before the ring has its shape.
        m_state = CONSOLE_STATE_CLOSED;
    }
}

void Console::HandleMessage(const KernelMessage& msg)
{
    switch (msg.id) {
    case MSG_FOCUS_LOST:
        SetOpen(false);
        break;
    case MSG_KEY_DOWN: {
        const InputSystem* input = InputSystem::Get();
        const bool ctrl = input && input->IsKeyDown(KEY_CTRL);
        const bool shift = input && input->IsKeyDown(KEY_SHIFT);
        HandleKey(static_cast<u32>(msg.param1), ctrl, shift);
        break;
    }
    case MSG_MOUSE_WHEEL: {
        const InputSystem* input = InputSystem::Get();
        int count = msg.param1;
        if (input && input->IsKeyDown(KEY_CTRL))
            count *= 2;
        // The sign gives the direction: -3 scrolls down 3 lines, or 6 with Ctrl held.
        if (count > 0)
            ScrollUp(count);
        else
            ScrollDown(-count);
        break;
    }
    default:
        break;
    }
}

void Console::Clear()
{
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    // Blanks the cells only; the line numbers, the view and the column stay, so the next text goes
    // on where it would have.
    std::fill(std::begin(m_text), std::end(m_text), CONSOLE_BLANK_CELL);
    ClearCompletion();
}

void Console::ClearCompletion()
{
    // Only the counters go. Text already in the edit slot stays, so a shown suggestion turns into
    // typed text unless CutSuggestion ran first.
    m_cmdTyped = m_cmdCycle = m_argTyped = m_argCycle = 0;
}

void Console::Resize(int width, int height)
{
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    m_screenWidth = width;
    m_screenHeight = height;
    int charWidth = static_cast<int>(m_charWidth);
    if (charWidth < 1)
        charWidth = 1;
    // Two columns are kept free as margins: 640 pixels at 8 per character give 78 columns.
    const int columns = std::min(width / charWidth - 2, static_cast<int>(CONSOLE_MAX_COLUMNS));
    // The same width means the same ring shape, so a change of height alone leaves the text as it
    // is.
    if (columns == m_lineWidth)
        return;
    if (columns < 1) {
        m_lineWidth = static_cast<int>(CONSOLE_NARROW_COLUMNS);
        m_lineCount = static_cast<int>(CONSOLE_NARROW_LINES);
        std::fill(std::begin(m_text), std::end(m_text), CONSOLE_BLANK_CELL);
    } else {
        const int oldWidth = m_lineWidth;
        const int oldLines = m_lineCount;
        const int lines = static_cast<int>(CONSOLE_CELLS) / columns;
        static u16 old[CONSOLE_CELLS]; // main thread only, under the lock
        std::memcpy(old, m_text, sizeof(m_text));
        std::fill(std::begin(m_text), std::end(m_text), CONSOLE_BLANK_CELL);
        if (oldWidth > 0 && oldLines > 0) {
            const int rows = std::min(lines, oldLines);
            const int keep = std::min(columns, oldWidth);
            for (int i = 0; i < rows; ++i) {
                const int from = ((m_current - i) % oldLines + oldLines) % oldLines;
                std::memcpy(&m_text[(lines - 1 - i) * columns], &old[from * oldWidth], sizeof(u16) * keep);
            }
        }
        m_lineWidth = columns;
        m_lineCount = lines;
    }
    // The newest text now sits in row m_lineCount - 1, so that becomes the current line number;
    // the next line feed wraps to row 0, the oldest.
    m_current = m_display = m_lineCount - 1;
    m_column = 0;
}

void Console::Printf(const char* format, ...)
{
    if (m_state == CONSOLE_STATE_NONE || !format)
        return;
    char text[CONSOLE_PRINTF_SIZE];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length it wanted, so a text that was cut is known here. It is made to
    // end with a newline, so that the next message starts on its own line.
    if (n >= static_cast<int>(CONSOLE_PRINTF_SIZE) - 2) {
        text[CONSOLE_PRINTF_SIZE - 2] = '\n';
        text[CONSOLE_PRINTF_SIZE - 1] = 0;
    }
    Print(text);
}

// Stores text in the ring, starting in colour 7 on each call. Rows are begun late: '\n' only sets
// the column to 0, and the next character makes the line feed. That is why text ending in '\n'
// leaves no empty row at the bottom.
void Console::Print(const char* text)
{
    if (!text)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    if (m_state == CONSOLE_STATE_NONE || m_lineWidth <= 0 || m_lineCount <= 0)
        return;
    // The position lives in locals while the text is stored, and goes back at the end.
    const int width = m_lineWidth;
    const int lines = m_lineCount;
    int column = m_column;
    int current = m_current;
    int display = m_display;
    bool pendingCr = m_pendingCr;
    u8 colour = 7;
    bool inWord = false;
    const float now = RealTime();
    u16* rowCells = nullptr; // the cells of the current line, once known
    const char* const end = text + std::strlen(text);
    for (const char* p = text; *p; ++p) {
        const u8 c = static_cast<u8>(*p);
        // "^1" selects colour 1, since '1' is 49 and 49 % 8 is 1; both characters vanish. In "^^1"
        // the first '^' is printed and the second starts the colour. inWord is left as it was, so
        // a colour inside a word causes no new wrap check.
        if (c == '^' && p[1] != 0 && p[1] != '^') {
            colour = static_cast<u8>(static_cast<u8>(p[1]) % 8);
            ++p;
            continue;
        }
        // Word wrap, judged where a word starts: a word that fits on a line moves whole to
        // the next one; a longer word is split at the line width.
        const bool wordChar = c >= 33 && c <= 127;
        if (wordChar && !inWord && column > 0 && column < width) { // at 0 every word fits
            int run = 0;
            while (run < width && static_cast<u8>(p[run]) >= 33 && static_cast<u8>(p[run]) <= 127)
                ++run;
            // With width 10 and column 7, a word of 5 would end at 12, so column 0 asks for a new
            // line. A word as long as the width or longer stays and is split.
            if (run < width && column + run > width)
                column = 0;
        }
        inWord = wordChar;
        // After '\r' the column is 0, so the line feed below adds the one back and blanks the row:
        // new text replaces the old on the same line, and a view at the bottom stays there.
        if (pendingCr) {
            --current; // the next line replaces the last one
            pendingCr = false;
            rowCells = nullptr;
        }
        if (column == 0 || column >= width) {
            // Line feed: the view follows when it is at the bottom; the new row is blank.
            column = 0;
            if (display == current)
                ++display;
            ++current;
            rowCells = &m_text[(((current % lines) + lines) % lines) * width];
            std::fill(rowCells, rowCells + width, CONSOLE_BLANK_CELL);
            if (current >= 0)
                m_notifyTimes[current % static_cast<int>(CONSOLE_NOTIFY_LINES)] = now;
        }
        switch (c) {
        case '\t':
            // A tab writes no cells and may push the column past the width; the next character
            // then starts a new line.
            column += 4;
            break;
        case '\n':
            column = 0;
            break;
        case '\r':
            column = 0;
            pendingCr = true;
            break;
        default:
            if (!rowCells)
                rowCells = &m_text[(((current % lines) + lines) % lines) * width];
            rowCells[column++] = static_cast<u16>((colour << 8) | c);
            // The rest of the word, up to the line's end, in one tight loop: inside a word
            // there is no wrap to judge and no line to start. A '^' ends the run, as it
            // may start a colour.
            if (wordChar) {
                const u8* next = reinterpret_cast<const u8*>(p + 1);
                // Bounded by the rest of the row and by the end of the text, so neither the row
                // nor the string is overrun.
                const int run = WordRun(next, static_cast<int>(std::min<ptrdiff_t>(width - column, end - (p + 1))));
                // Counted first, then widened in a loop the compiler vectorises.
                const u16 high = static_cast<u16>(colour << 8);
                u16* to = rowCells + column;
                for (int k = 0; k < run; ++k)
                    to[k] = static_cast<u16>(high | next[k]);
                column += run;
                p += run;
            }
            if (column >= width)
                column = 0;
            break;
        }
    }
    m_column = column;
    m_current = current;
    m_display = display;
    m_pendingCr = pendingCr;
}

u16 Console::GetCell(int line, int column) const
{
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    if (m_lineWidth <= 0 || m_lineCount <= 0 || column < 0 || column >= m_lineWidth || line < 0 ||
        line > m_current || m_current - line >= m_lineCount)
        return CONSOLE_BLANK_CELL;
    const int row = line % m_lineCount;
    return m_text[row * m_lineWidth + column];
}

void Console::GetLineText(int line, char* out, u32 capacity) const
{
    if (!out || capacity == 0)
        return;
    // Held over the whole loop so that the row cannot change between two GetCell calls, which lock
    // again; the mutex is recursive.
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    u32 n = 0;
    for (int c = 0; c < m_lineWidth && n + 1 < capacity; ++c)
        out[n++] = static_cast<char>(GetCell(line, c) & 0xFF);
    while (n > 0 && out[n - 1] == ' ')
        --n;
    out[n] = 0;
}

void Console::DrawAndPresent()
{
    if (!ConsoleBeginScene())
        return;
    Draw();
    ConsoleEndScene();
}

void Console::Draw()
{
    if (m_state == CONSOLE_STATE_NONE)
        return;
    DefaultConsoleDrawSink defaultSink(m_material, m_materialTried);
    IConsoleDrawSink& sink = m_drawSink ? *m_drawSink : static_cast<IConsoleDrawSink&>(defaultSink);
    ConsoleDrawScope scope(m_drawSink == nullptr);

    const float step = CONSOLE_SLIDE_SPEED * (m_clockFrame >= 0.0f ? m_clockFrame : Timer::GetRealFrameTime());
    const float target = IsOpen() ? m_targetFraction : 0.0f;
    // At 60 frames a second a step is 0.05, so a target of 0.4 is reached in about 8 frames; min
    // and max prevent an overshoot.
    if (m_fraction < target)
        m_fraction = std::min(target, m_fraction + step);
    else if (m_fraction > target)
        m_fraction = std::max(target, m_fraction - step);

    // A closing console is still drawn until its height reaches zero; only then do the notify
    // lines take over.
    if (m_fraction <= 0.0f && !IsOpen()) {
        if (con_drawNotify.GetInt() != 0)
            DrawNotify(sink);
        return;
    }
    // Read on each frame that draws the console, so a changed setting slides into place from the
    // next frame on.
    const float wanted = con_screenSize.GetFloat();
    if (wanted != m_targetFraction)
        SetScreenFraction(wanted);

    int height = static_cast<int>(static_cast<float>(m_screenHeight) * m_fraction);
    if (height < 1)
        return;
    height = std::min(height, m_screenHeight);
    sink.Background(m_fraction);
    const float h = static_cast<float>(height);
    sink.Rect(0.0f, h - 2.0f, static_cast<float>(m_screenWidth), h, 0xFFFF0000u);
    sink.Text(static_cast<float>(m_screenWidth) - static_cast<float>(CONSOLE_BANNER_LENGTH) * m_charWidth,
              h - m_charHeight - 3.0f, -1, CONSOLE_BANNER_COLOUR, CONSOLE_BANNER);

    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    // DrawInputLine takes its position from this height, so it has to be set before that call.
    m_visibleHeight = height;
    const int charHeight = std::max(1, static_cast<int>(m_charHeight));
    const int rows = height / charHeight;
    float y = h - 3.0f * m_charHeight;
    // Two rows at the bottom are reserved. Height 288 with 16-pixel characters gives 18 rows: the
    // input line stands at 256, and the text starts at 240 and goes up for 16 rows.
    int lines = rows - 2;
    if (m_display != m_current) {
        // Scrolled back: a row of red carets, one every fourth column.
        char marker[CONSOLE_CELLS / 8 + 1];
        u32 n = 0;
        for (int c = 0; c < m_lineWidth && n + 1 < sizeof(marker); ++c)
            marker[n++] = c % 4 == 0 ? '^' : ' ';
        marker[n] = 0;
        sink.Text(m_charWidth, y + 4.0f, 1, 0, marker);
        y -= m_charHeight;
        --lines;
    }
    static u8 cells[2 * CONSOLE_CELLS];
    for (int r = 0; r < lines; ++r, y -= m_charHeight) {
        const int line = m_display - r;
        if (line < 0 || m_current - line >= m_lineCount)
            break;
        const int row = line % m_lineCount;
        for (int c = 0; c < m_lineWidth; ++c) {
            const u16 cell = m_text[row * m_lineWidth + c];
            cells[c * 2] = static_cast<u8>(cell & 0xFF);
            cells[c * 2 + 1] = static_cast<u8>(cell >> 8);
        }
        sink.Cells(cells, y, static_cast<u32>(m_lineWidth), 255);
    }
    DrawInputLine(sink);
}

void Console::DrawInputLine(IConsoleDrawSink& sink)
{
    const float y = static_cast<float>(m_visibleHeight) - 2.0f * m_charHeight;
    const char* line = m_history[m_editSlot];
    const u32 width = m_lineWidth > 0 ? static_cast<u32>(m_lineWidth) : 1;
    // Scrolls the line so that the cursor stays in view: with width 78 and the cursor at 100, the
    // first 22 characters are hidden.
    const u32 skip = m_cursor > width ? m_cursor - width : 0;
    const u32 typed = std::max(m_cmdTyped, m_argTyped);
    const u32 m = typed != 0 ? typed : m_inputLength;
    char part[CONSOLE_LINE_SIZE];
    const u32 length = StrLen(line);
    // The typed count leaves out the leading slash, hence the + 1. For "/clear" with a count of 2,
    // "/cl" is drawn in colour 7 from column 1 and "ear" in colour 2 from column 4.
    const u32 firstEnd = std::min(length, m + 1);
    if (firstEnd > skip) {
        StrCopyN(part, sizeof(part), line + skip, firstEnd - skip);
        sink.Text(m_charWidth, y, 7, 0, part);
    }
    if (length > firstEnd) {
        const u32 from = std::max(firstEnd, skip);
        if (length > from) {
            StrCopy(part, sizeof(part), line + from);
            sink.Text(static_cast<float>(m + 2) * m_charWidth, y, 2, 0, part);
        }
    }
    const u32 ms = static_cast<u32>(RealTime() * 1000.0f);
    // Bit 8 of the milliseconds flips every 256 ms, which makes the cursor blink.
    if (ms & 0x100) {
        const u32 cursorColumn = std::min(m_cursor + 1, width + 1);
        sink.Text(static_cast<float>(cursorColumn) * m_charWidth, y, -1, CONSOLE_CURSOR_COLOUR, "_");
    }
}

void Console::DrawNotify(IConsoleDrawSink& sink)
{
    const float limit = con_notifyTime.GetFloat();
    if (std::fabs(limit) < 0.001f)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    if (m_lineWidth <= 0 || m_lineCount <= 0)
        return;
    const float now = RealTime();
    float y = 0.0f;
    static u8 cells[2 * CONSOLE_CELLS];
    for (int line = m_current - static_cast<int>(CONSOLE_NOTIFY_LINES) + 1; line <= m_current; ++line) {
        if (line < 0)
            continue;
        const float stamp = m_notifyTimes[line % static_cast<int>(CONSOLE_NOTIFY_LINES)];
        if (stamp == 0.0f)
            continue;
        const float age = now - stamp;
        if (age > limit)
            continue;
        const int row = line % m_lineCount;
        for (int c = 0; c < m_lineWidth; ++c) {
            const u16 cell = m_text[row * m_lineWidth + c];
            cells[c * 2] = static_cast<u8>(cell & 0xFF);
            cells[c * 2 + 1] = static_cast<u8>(cell >> 8);
        }
        // Fades with age: 15 seconds of a 30-second limit gives 127. y moves only for rows that
        // are drawn, so expired lines leave no gap.
        const float alpha = std::clamp((1.0f - age / limit) * 255.0f, 0.0f, 255.0f);
        sink.Cells(cells, y, static_cast<u32>(m_lineWidth), static_cast<u32>(alpha));
        y += m_charHeight;
    }
}

bool Console::Dump(const char* path)
{
    if (!path || !path[0])
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    return userfile::WriteReplacing("Console::Dump", path, [&](FileHandle& file) {
        bool ok = true;
        if (m_lineWidth > 0 && m_lineCount > 0) {
            // Starts at the oldest line in the ring and passes over blank ones, so a nearly empty
            // console does not write a long run of empty lines first.
            int line = m_current - m_lineCount + 1;
            for (; line <= m_current; ++line) {
                bool blank = true;
                for (int c = 0; c < m_lineWidth && blank; ++c)
                    blank = (GetCell(line, c) & 0xFF) == ' ';
                if (!blank)
                    break;
            }
            char text[CONSOLE_DUMP_LINE + 3];
            for (; line <= m_current; ++line) {
                u32 n = 0;
                for (int c = 0; c < m_lineWidth && n < CONSOLE_DUMP_LINE; ++c)
                    text[n++] = static_cast<char>(GetCell(line, c) & 0x7F);
                while (n > 0 && text[n - 1] == ' ')
                    --n;
                text[n++] = '\r';
                text[n++] = '\n';
                // Write stands first in the condition, so later lines are still written after a
                // failure, while ok stays false to the end.
                ok = file.Write(text, n) == n && ok;
            }
        }
        return ok;
    });
}

void Console::ScrollUp(int lines)
{
    if (m_state == CONSOLE_STATE_NONE)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    m_display -= lines;
}

void Console::ScrollDown(int lines)
{
    if (m_state == CONSOLE_STATE_NONE)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_textLock);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    m_display = std::clamp(m_display + lines, 0, std::max(0, m_current));
}

bool Console::SetOpen(bool open)
{
    if (!m_enabled || m_state == CONSOLE_STATE_NONE)
        return false;
    // Only the state changes here; Draw slides the console in or out over the following frames.
    m_state = open ? CONSOLE_STATE_OPEN : CONSOLE_STATE_CLOSED;
    return true;
}

bool Console::Toggle()
{
    if (!m_enabled || m_state == CONSOLE_STATE_NONE)
        return false;
    m_state = m_state == CONSOLE_STATE_OPEN ? CONSOLE_STATE_CLOSED : CONSOLE_STATE_OPEN;
    return true;
}

void Console::SetScreenFraction(float fraction)
{
    m_targetFraction = std::clamp(fraction, 0.1f, 1.0f);
}

bool Console::ExecuteText(const char* text)
{
    if (!text || !text[0])
        return false;
    // Submits and runs what is already on the input line, which leaves it empty for the new text.
    // That text then takes the way of typed keys: it is echoed, treated like any entered line and
    // cut at CONSOLE_MAX_INPUT.
    Enter();
    for (const char* p = text; *p && m_inputLength < CONSOLE_MAX_INPUT; ++p)
        TypeChar(*p);
    Enter();
    return true;
}

void Console::ExecuteLine(const char* text)
{
    if (!text || StrLen(text) < 2 || (text[0] != '/' && text[0] != '\\'))
        return;
    ConCmdArgs args;
    args.Tokenize(text + 1);
    if (args.Argc() == 0)
        return;
    // Variables are looked up before commands, so a variable hides a command of the same name.
    CVar* var = nullptr;
    for (u32 i = 0; i < CVarRegistry::GetCount() && !var; ++i) {
        CVar* v = CVarRegistry::GetAt(i);
        if (v && StrICmp(v->GetName(), args.Argv(0)) == 0)
            var = v;
    }
    if (var && args.Argc() > 1) {
        char value[CONCMD_MAX_TEXT] = {};
        StrCopy(value, sizeof(value), args.Argv(1));
        // Text and colour variables take all remaining words, joined by single spaces; others take
        // just the first. "/name 1 2" passes "1 2" to a text variable and "1" to a number.
        if (var->GetType() == CVAR_STRING || var->GetType() == CVAR_COLOR) {
            for (u32 i = 2; i < args.Argc(); ++i) {
                StrCat(value, sizeof(value), " ");
                StrCat(value, sizeof(value), args.Argv(i));
            }
        }
        if (var->SetText(value))
            Log::ConsolePrintf("%s changed to \"%s\"\n", var->GetName(), var->GetDisplayText());
        else
            Log::ConsolePrintf("^1Cannot change '%s'. Return previous value \"%s\"\n", var->GetName(),
                               var->GetDisplayText());
        return;
    }
    if (var) {
        Log::ConsolePrintf("%s = \"%s\", default: \"%s\"\n", var->GetName(), var->GetDisplayText(),
                           (var->GetFlags() & CVAR_SECRET) ? "****" : var->GetDefaultText());
        if (var->GetHelpText() && var->GetHelpText()[0])
            Log::ConsolePrintf("^5%s\n", var->GetHelpText());
        return;
    }
    char line[CONCMD_MAX_TEXT];
    // The line is only queued here, with a newline to end it; it runs when Enter calls
    // ConCmdSystem::Execute.
    std::snprintf(line, sizeof(line), "%s\n", text + 1);
    ConCmdSystem::AppendText(line, CONCMD_SOURCE_PLAYER); // typed by the player
}

// --- Input line ------------------------------------------------------------------------

void Console::SetInput(const char* text)
{
    // Holds the line to the same limit as TypeChar. The completion counters are not touched, so
    // the callers clear them.
    StrCopyN(m_history[m_editSlot], CONSOLE_LINE_SIZE, text ? text : "", CONSOLE_MAX_INPUT);
    m_inputLength = StrLen(m_history[m_editSlot]);
    m_cursor = m_inputLength;
}

void Console::CutSuggestion()
{
    const u32 typed = std::max(m_cmdTyped, m_argTyped);
    if (typed == 0)
        return;
    // The leading slash comes on top of the count: with 2 typed, "/clear" keeps 3 characters,
    // "/cl". Resetting the counters is left to the caller.
    const u32 keep = std::min<u32>(typed + 1, StrLen(m_history[m_editSlot]));
    m_history[m_editSlot][keep] = 0;
    m_cursor = m_inputLength = keep;
}

void Console::TypeChar(char c)
{
    // The suggestion goes first: the new character belongs after the typed part, and cutting frees
    // room before the length test.
    CutSuggestion();
    char* line = m_history[m_editSlot];
    if (m_inputLength >= CONSOLE_MAX_INPUT || c == 0)
        return;
    m_cursor = std::min(m_cursor, m_inputLength);
    // The + 1 takes the terminator along. With "/ab" and the cursor at 2, typing x gives "/axb".
    std::memmove(line + m_cursor + 1, line + m_cursor, m_inputLength - m_cursor + 1);
    line[m_cursor] = c;
    ++m_cursor;
    ++m_inputLength;
    ClearCompletion();
}

u32 Console::WordStart(u32 from) const
{
    // Just past the last delimiter before the character left of the cursor.
    const char* line = m_history[m_editSlot];
    if (from < 2)
        return 0;
    // The character just left of the cursor is not tested, so a jump from right after a delimiter
    // goes to the word before it. If the space is a delimiter, "say hello" gives 4 from cursor 9
    // and 0 from cursor 4.
    for (u32 i = from - 1; i-- > 0;)
        if (IsConsoleDelimiter(line[i]))
            return i + 1;
    return 0;
}

void Console::Backspace(bool ctrl)
{
    // While a suggestion shows, the key removes just that and leaves the typed text. Delete does
    // the same.
    if (std::max(m_cmdTyped, m_argTyped) > 0) {
        CutSuggestion();
        ClearCompletion();
        return;
    }
    char* line = m_history[m_editSlot];
    if (m_inputLength == 0 || m_cursor == 0)
        return;
    const u32 from = ctrl ? WordStart(m_cursor) : m_cursor - 1;
    std::memmove(line + from, line + m_cursor, m_inputLength - m_cursor + 1);
    m_cursor = from;
    m_inputLength = StrLen(line);
    ClearCompletion();
}

void Console::Delete()
{
    if (std::max(m_cmdTyped, m_argTyped) > 0) {
        CutSuggestion();
        ClearCompletion();
        return;
    }
    char* line = m_history[m_editSlot];
    if (m_cursor < m_inputLength) {
        std::memmove(line + m_cursor, line + m_cursor + 1, m_inputLength - m_cursor);
        --m_inputLength;
    }
    ClearCompletion();
}

// m_editSlot is the line being edited; the other slots of the ring hold earlier lines. Browsing
// copies a line into the edit slot, so the stored one stays as it was while the copy is edited,
// and what was typed there before is overwritten.
void Console::HistoryBack()
{
    u32 slot = m_browseSlot;
    for (u32 i = 0; i < CONSOLE_HISTORY_LINES; ++i) {
        slot = (slot + CONSOLE_HISTORY_LINES - 1) % CONSOLE_HISTORY_LINES;
        if (slot == m_editSlot || m_history[slot][0])
            break;
    }
    if (slot == m_editSlot)
        slot = (m_editSlot + 1) % CONSOLE_HISTORY_LINES;
    m_browseSlot = slot;
    if (slot != m_editSlot)
        SetInput(m_history[slot]);
    ClearCompletion();
}

void Console::HistoryForward()
{
    if (m_browseSlot == m_editSlot)
        return;
    u32 slot = m_browseSlot;
    for (u32 i = 0; i < CONSOLE_HISTORY_LINES; ++i) {
        slot = (slot + 1) % CONSOLE_HISTORY_LINES;
        if (slot == m_editSlot || m_history[slot][0])
            break;
    }
    m_browseSlot = slot;
    if (slot == m_editSlot)
        m_cursor = 0;
    else
        SetInput(m_history[slot]);
    ClearCompletion();
}

// Clipboard text is cut at its first control character (a line break ends the paste) and
// so that the line keeps at most 255 characters.
void Console::Paste()
{
    char text[CONSOLE_LINE_SIZE] = {};
    GetClipboardText(text, sizeof(text));
    text[CONSOLE_MAX_INPUT] = 0;
    u32 n = 0;
    while (text[n] && static_cast<u8>(text[n]) >= 0x20 && text[n] != 0x7F)
        ++n;
    // The inner min keeps the unsigned subtraction from wrapping. With 250 characters on the line
    // and a limit of 255, five more are taken.
    n = std::min(n, CONSOLE_MAX_INPUT - std::min(m_inputLength, CONSOLE_MAX_INPUT));
    if (n == 0)
        return;
    char* line = m_history[m_editSlot];
    m_cursor = std::min(m_cursor, m_inputLength);
    std::memmove(line + m_cursor + n, line + m_cursor, m_inputLength - m_cursor + 1);
    std::memcpy(line + m_cursor, text, n);
    m_cursor += n;
    m_inputLength += n;
}

void Console::HelpOnWord()
{
    const char* line = m_history[m_editSlot];
    const u32 length = StrLen(line);
    if (length == 0)
        return;
    // Starts at the cursor, or at the last character when the cursor stands past the end, then
    // goes left over delimiters, so help also works right after a word.
    int i = static_cast<int>(std::min(m_cursor, length - 1));
    while (i >= 0 && IsConsoleDelimiter(line[i]))
        --i;
    if (i < 0)
        return;
    int start = i;
    while (start > 0 && !IsConsoleDelimiter(line[start - 1]))
        --start;
    int end = i;
    while (line[end + 1] && !IsConsoleDelimiter(line[end + 1]))
        ++end;
    char text[CONSOLE_LINE_SIZE + 8];
    std::snprintf(text, sizeof(text), "help %.*s\n", end - start + 1, line + start);
    if (ConCmdSystem::GetBufferLength() + StrLen(text) < CONCMD_BUFFER_SIZE)
        ConCmdSystem::AppendText(text, CONCMD_SOURCE_DATA);
}

void Console::Enter()
{
    char copy[CONSOLE_LINE_SIZE];
    // The slot is cleared below, so the line runs from this copy. A script or command that types
    // into the console again finds an empty line.
    StrCopy(copy, sizeof(copy), m_history[m_editSlot]);
    const bool secret = SetsSecretVariable(copy);
    if (secret) {
        char masked[CONSOLE_LINE_SIZE];
        MaskSecretLine(copy, masked, sizeof(masked));
        Printf("%s\n", masked);
    } else {
        Printf("%s\n", copy);
    }
    const u32 previous = (m_editSlot + CONSOLE_HISTORY_LINES - 1) % CONSOLE_HISTORY_LINES;
    const bool repeat = m_editSlot != 0 && std::strcmp(m_history[m_editSlot], m_history[previous]) == 0;
    // Moving on is what keeps the line in the history. Otherwise the slot is cleared and used
    // again, so a repeated line is stored once and a secret one is neither recalled nor saved.
    if (!secret && !repeat && copy[0])
        m_editSlot = (m_editSlot + 1) % CONSOLE_HISTORY_LINES;
    m_history[m_editSlot][0] = 0;
    m_browseSlot = m_editSlot;
    m_cursor = m_inputLength = 0;
    ClearCompletion();
    if (!copy[0])
        return;
    // A slash leads to variables and commands, and Execute runs the queued ones at once; other
    // text goes to the script server, if there is one.
    if (copy[0] == '/' || copy[0] == '\\') {
        ExecuteLine(copy);
        ConCmdSystem::Execute();
    } else if (ScriptServer* scripts = ScriptServer::Get()) {
        if (!scripts->RunString(copy, "console_string"))
            Printf("^1Script error: %s", scripts->GetLastError());
    }
    SaveHistory();
    Printf("\n");
}

void Console::HandleKey(u32 key, bool ctrl, bool shift)
{
    switch (key) {
    case CONSOLE_KEY_F1:
        HelpOnWord();
        return;
    case CONSOLE_KEY_UP:
        HistoryBack();
        return;
    case CONSOLE_KEY_DOWN:
        HistoryForward();
        return;
    case CONSOLE_KEY_TAB: {
        const char* line = m_history[m_editSlot];
        // Plain Tab calls Complete on any line. Ctrl+Tab turns to script completion unless the
        // line starts with a slash, and does nothing on an empty line.
        if (!ctrl || line[0] == '/' || line[0] == '\\')
            Complete();
        else if (line[0])
            ScriptComplete();
        return;
    }
    case CONSOLE_KEY_ESCAPE:
        SetInput("");
        ClearCompletion();
        return;
    case CONSOLE_KEY_ENTER:
        Enter();
        return;
    case CONSOLE_KEY_BACK:
        Backspace(ctrl);
        return;
    case CONSOLE_KEY_DELETE:
        Delete();
        return;
    case CONSOLE_KEY_LEFT:
        // The cursor keys clear the counters without cutting, so they accept a shown suggestion as
        // typed text.
        m_cursor = ctrl ? WordStart(m_cursor) : (m_cursor > 0 ? m_cursor - 1 : 0);
        ClearCompletion();
        return;
    case CONSOLE_KEY_RIGHT:
        if (ctrl) {
            const char* line = m_history[m_editSlot];
            u32 i = m_cursor;
            while (i < m_inputLength && !IsConsoleDelimiter(line[i]))
                ++i;
            m_cursor = i < m_inputLength ? i + 1 : m_inputLength;
        } else if (m_cursor < m_inputLength) {
            ++m_cursor;
        }
        ClearCompletion();
        return;
    case CONSOLE_KEY_HOME:
        m_cursor = 0;
        ClearCompletion();
        return;
    case CONSOLE_KEY_END:
        if (ctrl) {
            // Print moves both values under this lock, possibly while a key is being handled.
            std::lock_guard<std::recursive_mutex> lock(m_textLock);
            m_display = m_current;
        } else {
            m_cursor = m_inputLength;
            ClearCompletion();
        }
        return;
    case CONSOLE_KEY_PAGE_UP:
        ScrollUp(2);
        return;
    case CONSOLE_KEY_PAGE_DOWN:
        ScrollDown(2);
        return;
    default:
        break;
    }
    if (ctrl && key == CONSOLE_KEY_L) {
        Clear();
        return;
    }
    if ((ctrl && key == CONSOLE_KEY_C) || (ctrl && key == CONSOLE_KEY_INSERT)) {
        SetClipboardText(m_history[m_editSlot]);
        return;
    }
    if ((ctrl && key == CONSOLE_KEY_V) || (shift && key == CONSOLE_KEY_INSERT)) {
        Paste();
        return;
    }
    if (ctrl && key == CONSOLE_KEY_SPACE) {
        // Accepts the suggestion and adds a space. ClearCompletion has to come before TypeChar,
        // whose CutSuggestion would otherwise remove the suggested part.
        m_cursor = m_inputLength;
        ClearCompletion();
        TypeChar(' ');
        return;
    }
    if (m_cursor >= CONSOLE_MAX_INPUT)
        return;
    char c = 0;
    if (!ConsoleKeyToChar(key, shift, c) || c == '`')
        return;
    TypeChar(c);
}

// --- History file ------------------------------------------------------------------------

void Console::LoadHistory()
{
    // Never waits on a pipe planted at the name; only a regular file is read.
    const int fd = ::open(m_historyPath.CStr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info = {};
    char data[CONSOLE_HISTORY_READ + 1];
    ssize_t total = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // read may return less than asked, so it is repeated until the buffer is full or the data
        // ends. An interrupted call is tried again, and after another error what came so far is
        // kept.
        while (total < static_cast<ssize_t>(CONSOLE_HISTORY_READ)) {
            const ssize_t n = ::read(fd, data + total, CONSOLE_HISTORY_READ - static_cast<size_t>(total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
        }
    } else {
        ZEL_LOG_ERROR("Console::LoadHistory: '%s' is not a regular file", m_historyPath.CStr());
    }
    ::close(fd);
    data[total] = 0;
    u32 lines = 0;
    const char* p = data;
    const char* end = data + total;
    while (p < end && lines < CONSOLE_HISTORY_KEEP) {
        const char* q = p;
        while (q < end && *q != '\r' && *q != '\n')
            ++q;
        const u32 length = static_cast<u32>(q - p);
        // "\r\n" gives an empty piece between its two characters, which is skipped here, so either
        // line ending works.
        if (length > 0) {
            // Control characters would run as typed keys: they end a loaded line.
            u32 n = 0;
            while (n < length && n < CONSOLE_MAX_INPUT && static_cast<u8>(p[n]) >= 0x20 && p[n] != 0x7F)
                ++n;
            if (n > 0) {
                StrCopyN(m_history[lines], CONSOLE_LINE_SIZE, p, n);
                ++lines;
            }
        }
        p = q + 1;
    }
    // Loaded lines fill slots 0 to lines - 1 and editing starts in the next one.
    // CONSOLE_HISTORY_KEEP must therefore stay below CONSOLE_HISTORY_LINES, or m_editSlot would
    // lie outside the ring.
    if (lines > 0)
        m_editSlot = lines;
    m_browseSlot = m_editSlot;
}

// Written with mode 0600: the history may hold what the player typed.
void Console::SaveHistory()
{
    if (m_historyPath.IsEmpty())
        return;
    userfile::WriteReplacing(
        "Console::SaveHistory", m_historyPath.CStr(),
        [&](FileHandle& file) {
            for (u32 i = 0; i < CONSOLE_HISTORY_LINES; ++i) {
                // Goes round the ring from the edit slot, which Enter has emptied, so lines are
                // written oldest first, the order in which LoadHistory fills its slots. With edit
                // slot 3 the order is 3, 4 and on to the last slot, then 0, 1, 2.
                const char* line = m_history[(m_editSlot + i) % CONSOLE_HISTORY_LINES];
                if (!line[0])
                    continue;
                char text[CONSOLE_LINE_SIZE + 2];
                const int n = std::snprintf(text, sizeof(text), "%s\r\n", line);
                if (n > 0 && file.Write(text, u32(n)) != u32(n))
                    return false;
            }
            return true;
        },
        userfile::PRIVATE_FILE);
}

} // namespace zel
