/*
 * Queues console text and runs it line by line as commands or aliases. AppendText and InsertText
 * fill one shared buffer; Execute cuts lines off its front and hands them to ExecuteLine, which
 * expands variables, splits the words and calls the handler. An alias is not run on the spot: its
 * text goes back to the front of the buffer for Execute to take. A source travels with the text, a
 * line made of several texts gets the least trusted one, and MayRun checks it before a handler
 * runs. The state is file-wide and has no lock, so calls must come from one thread at a time.
 */
#include "kernel/ConCmdSystem.h"

#include <cstring>

#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"

namespace zel {

namespace {

// The registry: command pointers in registration order, grown under the tag "Kernel".
ConCmd** g_commands = nullptr;
u32 g_commandCount = 0;
u32 g_commandCapacity = 0;

// Entries below g_aliasCount have no gaps and own their name and value arrays, which CopyString
// makes and delete[] frees.
ConAlias g_aliases[CONCMD_MAX_ALIASES];
u32 g_aliasCount = 0;

// The command buffer: text without a terminator, its length and the wait counter.
char g_buffer[CONCMD_BUFFER_SIZE];
ConCmdSource g_sources[CONCMD_BUFFER_SIZE]; // the source of each character of g_buffer
u32 g_length = 0;
// Counts calls of Execute, and only those that find text in the buffer: while the buffer is empty
// the wait stands still.
u32 g_wait = 0;

// Lines run in the current outermost Execute (a handler may call Execute again).
u32 g_executeDepth = 0;
u32 g_linesThisRun = 0;

MemoryTag* KernelTag()
{
    MemoryTagRegistry* registry = MemoryTagRegistry::Get();
    return registry ? registry->GetTag("Kernel") : nullptr;
}

// The caller owns the copy and frees it with delete[]. Empty text still gives an array, holding
// just the terminator.
char* CopyString(const char* text)
{
    const u32 n = StrLen(text);
    MemoryTagScope scope(KernelTag());
    char* copy = new char[n + 1];
    if (n)
        std::memcpy(copy, text, n);
    copy[n] = 0;
    return copy;
}

// A line whose first word names no command or alias says so in one line, so a mistyped
// command or a bare "name value" in a configuration, a binding, -concmd or a level's
// console-command entity does not vanish unseen.
void ReportUnknownConsoleCommand(const char* name)
{
    if (CVar::Find(name))
        ZEL_LOG_WARNING("Unknown command '%s': it is a console variable, set it with \"set %s <value>\"", name, name);
    else
        ZEL_LOG_WARNING("Unknown command '%s'", name);
}

int FindAliasIndex(const char* name)
{
    for (u32 i = 0; i < g_aliasCount; ++i)
        if (StrIEqual(g_aliases[i].name, name))
            return static_cast<int>(i);
    return -1;
}

void RemoveFront(u32 count)
{
    // Execute asks for one character more than there is when the last line has no terminator, so a
    // count past the end simply empties the buffer.
    if (count >= g_length) {
        g_length = 0;
        return;
    }
    std::memmove(g_buffer, g_buffer + count, g_length - count);
    std::memmove(g_sources, g_sources + count, g_length - count);
    g_length -= count;
}

// Whether text of this source may run the command with these arguments; logs why not.
bool MayRun(const ConCmd& cmd, const ConCmdArgs& args, ConCmdSource source)
{
    // Sources are compared by value, so the order of the enumerators is part of the rule:
    // CONCMD_SOURCE_PLAYER and whatever lies above it skip both checks below.
    if (source >= CONCMD_SOURCE_PLAYER)
        return true;
    if (cmd.playerOnly) {
        ZEL_LOG_ERROR("%s: refused: it writes or deletes the player's own files, and this line is %s text, not "
                      "the player's",
                      args.Argv(0), ConCmdSourceName(source));
        return false;
    }
    // Argument 0 is the command's own name. The check cannot tell what the handler would do with
    // an argument, so a command that would only print such a name is refused too.
    for (u32 i = 1; i < args.Argc(); ++i) {
        if (NamesPlayerFile(args.Argv(i))) {
            ZEL_LOG_ERROR("%s: refused: '%s' is one of the player's own files (settings, profiles, saves), which %s "
                          "text may not name",
                          args.Argv(0), args.Argv(i), ConCmdSourceName(source));
            return false;
        }
    }
    return true;
}

} // namespace

void ConCmdSystem::RegisterCommand(const char* name, ConCmdHandler handler, ConCmdCompleter completer)
{
    if (StrIsEmpty(name) || !handler) {
        ZEL_LOG_ERROR("ConCmdSystem::RegisterCommand: command '%s' has no name or no handler", name ? name : "");
        return;
    }
    MemoryTagScope scope(KernelTag());
    // The capacity goes 256, 512, 1024 and so on. Only the pointers move, so a ConCmd handed out
    // by FindCommand stays valid until Shutdown.
    if (g_commandCount == g_commandCapacity) {
        const u32 capacity = g_commandCapacity ? g_commandCapacity * 2 : 256;
        ConCmd** grown = new ConCmd*[capacity];
        if (g_commandCount)
            std::memcpy(grown, g_commands, g_commandCount * sizeof(ConCmd*));
        delete[] g_commands;
        g_commands = grown;
        g_commandCapacity = capacity;
    }
    ConCmd* cmd = new ConCmd();
    cmd->name = name;
    cmd->handler = handler;
    cmd->completer = completer;
    g_commands[g_commandCount++] = cmd;
}

// Works only once RegisterCommand has added the name. It searches from the front as FindCommand
// does, so for a name registered twice both pick the earlier entry.
bool ConCmdSystem::SetPlayerOnly(const char* name)
{
    for (u32 i = 0; name && i < g_commandCount; ++i) {
        if (StrIEqual(g_commands[i]->name, name)) {
            g_commands[i]->playerOnly = true;
            return true;
        }
    }
    return false;
}

const ConCmd* ConCmdSystem::FindCommand(const char* name)
{
    if (!name)
        return nullptr;
    for (u32 i = 0; i < g_commandCount; ++i)
        if (StrIEqual(g_commands[i]->name, name))
            return g_commands[i];
    return nullptr;
}

u32 ConCmdSystem::GetCommandCount()
{
    return g_commandCount;
}

const ConCmd* ConCmdSystem::GetCommand(u32 index)
{
    return index < g_commandCount ? g_commands[index] : nullptr;
}

// Nothing is put between this text and what is already waiting: "ech" followed by "o a\n" forms
// one line. Text that does not fit is dropped whole, so no half command is left to run.
void ConCmdSystem::AppendText(const char* text, ConCmdSource source)
{
    const u32 n = StrLen(text);
    if (n == 0)
        return;
    if (g_length + n >= CONCMD_BUFFER_SIZE) {
        ZEL_LOG_WARNING("ConCmdSystem::AppendText: the command buffer is full, %u characters dropped", n);
        return;
    }
    std::memcpy(g_buffer + g_length, text, n);
    // The length is in characters but memset counts bytes, so ConCmdSource must stay one byte
    // wide; the moves of g_sources rely on this too.
    std::memset(g_sources + g_length, source, n);
    g_length += n;
}

// The text gets a line break of its own, so "a" put before "b" gives "a\nb" and not "ab". That is
// why the room check counts n + 1, and why empty text still adds a break.
void ConCmdSystem::InsertText(const char* text, ConCmdSource source)
{
    const u32 n = StrLen(text);
    if (g_length + n + 1 > CONCMD_BUFFER_SIZE) {
        ZEL_LOG_WARNING("ConCmdSystem::InsertText: the command buffer is full, %u characters dropped", n);
        return;
    }
    std::memmove(g_buffer + n + 1, g_buffer, g_length);
    std::memmove(g_sources + n + 1, g_sources, g_length);
    if (n)
        std::memcpy(g_buffer, text, n);
    g_buffer[n] = '\n';
    std::memset(g_sources, source, n + 1);
    g_length += n + 1;
}

void ConCmdSystem::Execute()
{
    // A nested call keeps the outer count. Resetting it there would let a handler that calls
    // Execute escape the line limit.
    if (g_executeDepth == 0)
        g_linesThisRun = 0;
    ++g_executeDepth;
    while (g_length > 0) {
        // A handler that calls SetWait(2) stops this run at once, leaving 1; the next Execute
        // takes it to 0 and stops as well, and the one after that runs the remaining text.
        if (g_wait > 0) {
            --g_wait;
            break;
        }
        if (g_linesThisRun >= CONCMD_MAX_LINES_PER_EXECUTE) {
            // An alias or a file that runs itself without a "wait" never empties the
            // buffer; what is left is dropped so the console works again.
            ZEL_LOG_WARNING("ConCmdSystem::Execute: stopped after %u lines in one run (an alias or file that runs "
                            "itself?); %u characters of commands dropped",
                            CONCMD_MAX_LINES_PER_EXECUTE, g_length);
            g_length = 0;
            break;
        }

        // The first line ends at a line break, or at a ';' outside quotes and comments.
        u32 end = 0;
        bool quoted = false;
        bool comment = false;
        // One character of less trusted text lowers the whole line. Characters past
        // CONCMD_MAX_LINE are left out, since they stay in the buffer and are judged with the next
        // line.
        ConCmdSource source = CONCMD_SOURCE_TRUSTED;
        for (; end < g_length; ++end) {
            const char c = g_buffer[end];
            if (end < CONCMD_MAX_LINE)
                source = LeastTrusted(source, g_sources[end]);
            // A line break ends the line even inside quotes, so an unclosed quote cannot swallow
            // the lines after it. "\r\n" yields an extra empty line, which also counts toward the
            // limit.
            if (c == '\n' || c == '\r')
                break;
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (quoted || comment)
                continue;
            if (c == '#' || (c == '/' && end + 1 < g_length && g_buffer[end + 1] == '/'))
                comment = true;
            else if (c == ';')
                break;
        }

        // The line is copied out and removed before it runs, because its handler may change the
        // buffer. With alias a set to "x;y", the buffer "a;b" shrinks to "b" and the alias then
        // makes it "x;y\nb", so x and y run before b.
        char line[CONCMD_MAX_LINE + 1];
        const bool cut = end > CONCMD_MAX_LINE;
        const u32 lineLength = cut ? CONCMD_MAX_LINE : end;
        std::memcpy(line, g_buffer, lineLength);
        line[lineLength] = 0;
        // A cut line leaves its rest in the buffer as the next line.
        RemoveFront(cut ? CONCMD_MAX_LINE : end + 1);

        ++g_linesThisRun;
        ExecuteLine(line, source);
    }
    --g_executeDepth;
}

// Returns true when the first word names a command or an alias, even if MayRun refuses the
// command. False means no line, no words or an unknown name.
bool ConCmdSystem::ExecuteLine(const char* line, ConCmdSource source)
{
    if (!line)
        return false;
    // Expand "$(name)" references and drop comments; at most 1023 characters.
    char expanded[CONCMD_MAX_TEXT];
    u32 n = 0;
    const u32 limit = CONCMD_MAX_TEXT - 1;
    bool quoted = false;
    const char* p = line;
    while (*p && n < limit) {
        const char c = *p;
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '#' || (c == '/' && p[1] == '/'))
                break;
            if (c == '$' && p[1] == '(') {
                // Without a ')' the "$(" stays as plain text, and a reference to an unknown
                // variable is copied as written. A value is not scanned again, so a "$(" or '#'
                // inside it has no effect in this loop.
                const char* close = std::strchr(p + 2, ')');
                if (close) {
                    char name[CONCMD_MAX_VAR_NAME + 1];
                    StrCopyN(name, sizeof(name), p + 2, static_cast<u32>(close - (p + 2)));
                    const char* from = p;
                    const char* to = close + 1;
                    CVar* var = CVar::Find(name);
                    if (var) {
                        // A secret variable never reaches command text in the clear.
                        from = var->GetDisplayText();
                        to = from + StrLen(from);
                        // Anyone may have set the variable: the line is data text now.
                        source = LeastTrusted(source, CONCMD_SOURCE_DATA);
                    }
                    while (from < to && n < limit)
                        expanded[n++] = *from++;
                    p = close + 1;
                    continue;
                }
            }
        }
        expanded[n++] = c;
        ++p;
    }
    expanded[n] = 0;

    ConCmdArgs args;
    args.Tokenize(expanded);
    args.SetSource(source);
    if (args.Argc() == 0)
        return false;
    // Commands are looked up first, so an alias that shares a command's name is not reached.
    if (const ConCmd* cmd = FindCommand(args.Argv(0))) {
        if (MayRun(*cmd, args, source))
            cmd->handler(args);
        return true;
    }
    // Only the alias's own text goes into the buffer; further words on this line are dropped.
    // Under ExecuteTextNow the alias therefore waits for Execute.
    const int alias = FindAliasIndex(args.Argv(0));
    if (alias >= 0) {
        // Neither the caller nor the definer can lend the alias more trust than it has.
        InsertText(g_aliases[alias].value, LeastTrusted(source, g_aliases[alias].source));
        return true;
    }
    ReportUnknownConsoleCommand(args.Argv(0));
    return false;
}

// Runs the lines directly, so neither a wait nor the line limit of Execute holds them back. The
// result counts the lines that were not blank, unknown commands included; onLine sees each one
// before its variables are expanded.
u32 ConCmdSystem::ExecuteTextNow(const char* text, ConCmdSource source, LineObserver onLine, void* user)
{
    if (!text)
        return 0;
    u32 count = 0;
    char line[CONCMD_MAX_TEXT];
    u32 n = 0;
    bool quoted = false;
    auto run = [&]() {
        line[n] = 0;
        u32 first = 0;
        while (line[first] == ' ' || line[first] == '\t' || line[first] == '\r')
            ++first;
        if (line[first]) {
            if (onLine)
                onLine(line + first, user);
            ConCmdSystem::ExecuteLine(line + first, source);
            ++count;
        }
        n = 0;
    };
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (c == '"')
            quoted = !quoted;
        // Inside quotes a line break stays part of the line, unlike in Execute.
        if (!quoted && (c == ';' || c == '\n')) {
            run();
            continue;
        }
        // A line longer than a command line keeps its first characters.
        if (n < CONCMD_MAX_TEXT - 1)
            line[n++] = c;
    }
    // The last line needs no separator after it.
    run();
    return count;
}

void ConCmdSystem::SetWait(u32 frames)
{
    g_wait = frames > CONCMD_MAX_WAIT ? CONCMD_MAX_WAIT : frames;
}

u32 ConCmdSystem::GetWait()
{
    return g_wait;
}

u32 ConCmdSystem::GetBufferLength()
{
    return g_length;
}

void ConCmdSystem::ClearBuffer()
{
    g_length = 0;
    g_wait = 0;
}

bool ConCmdSystem::SetAlias(const char* name, const char* value, ConCmdSource source)
{
    if (StrIsEmpty(name)) {
        ZEL_LOG_WARNING("Empty alias name");
        return false;
    }
    const int index = FindAliasIndex(name);
    if (index >= 0) {
        // Copied before the old text is freed, since value may point into that very text, as when
        // it came from GetAlias.
        char* copy = CopyString(value);
        delete[] g_aliases[index].value;
        g_aliases[index].value = copy;
        g_aliases[index].source = source;
        return true;
    }
    if (g_aliasCount >= CONCMD_MAX_ALIASES) {
        ZEL_LOG_WARNING("Max number of aliases is exceeded");
        return false;
    }
    g_aliases[g_aliasCount].name = CopyString(name);
    g_aliases[g_aliasCount].value = CopyString(value);
    g_aliases[g_aliasCount].source = source;
    ++g_aliasCount;
    return true;
}

void ConCmdSystem::RemoveAlias(const char* name)
{
    const int index = FindAliasIndex(name);
    if (index < 0)
        return;
    delete[] g_aliases[index].name;
    delete[] g_aliases[index].value;
    // The last alias takes the freed place.
    g_aliases[index] = g_aliases[g_aliasCount - 1];
    // Both slots hold the same pointers at this point; clearing the last one leaves each array a
    // single owner. The order has changed, so an index taken before the removal may now name
    // another alias.
    g_aliases[g_aliasCount - 1] = ConAlias();
    --g_aliasCount;
}

// The pointer lasts only until the alias is set again or removed, or until Shutdown.
const char* ConCmdSystem::GetAlias(const char* name)
{
    const int index = FindAliasIndex(name);
    return index >= 0 ? g_aliases[index].value : nullptr;
}

u32 ConCmdSystem::GetAliasCount()
{
    return g_aliasCount;
}

const ConAlias* ConCmdSystem::GetAliasAt(u32 index)
{
    return index < g_aliasCount ? &g_aliases[index] : nullptr;
}

void ConCmdSystem::Shutdown()
{
    for (u32 i = 0; i < g_commandCount; ++i)
        delete g_commands[i];
    delete[] g_commands;
    // Back to the starting state, so RegisterCommand can build the registry again from nothing.
    g_commands = nullptr;
    g_commandCount = 0;
    g_commandCapacity = 0;
    for (u32 i = 0; i < g_aliasCount; ++i) {
        delete[] g_aliases[i].name;
        delete[] g_aliases[i].value;
        g_aliases[i] = ConAlias();
    }
    g_aliasCount = 0;
    ClearBuffer();
}

} // namespace zel
