// Tab completion of the console's input line: the first word against every command,
// alias and variable name; once it is a whole command name, its arguments through the
// command's completer (ConsoleAutoComplete). Repeated Tabs cycle through the candidates;
// the typed part stays and the rest shows green as a suggestion.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/Str.h"
#include "tools/Console.h"

namespace zel {

namespace {

// Turns the edited line into a sorted list of matching names, then writes the chosen one back with
// a leading slash. Complete collects the names into one static table and settles the first word;
// only when a single name is left and the line already has its finished form does it pass control
// to CompleteArguments. Both steps keep their state between Tabs in a typed length and a cycle
// counter: the length cuts the previous suggestion off before matching again, and the counter
// picks the next candidate. A zero length means the current text is taken as typed.
constexpr u32 COMPLETION_MAX_NAMES = 896;
constexpr u32 COMPLETION_NAME_SIZE = 50; // 49 characters and the terminator

// The name candidates of one completion, shared by all completions (main thread only).
struct CompletionNames {
    // Rows stay in the order they were collected; sorting moves only the indices in order, not the
    // 50-byte names.
    char names[COMPLETION_MAX_NAMES][COMPLETION_NAME_SIZE];
    u32 order[COMPLETION_MAX_NAMES];
    u32 count;
};
CompletionNames s_completionNames;

char CompletionFold(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An exact match is case-sensitive and needs the whole name, while a prefix match ignores ASCII
// case. An empty word is a prefix of every name, and a name shorter than the word fails at its
// terminator.
bool CompletionNameMatches(const char* name, const char* word, u32 wordLength, bool exact)
{
    if (exact)
        return std::strcmp(name, word) == 0;
    for (u32 i = 0; i < wordLength; ++i)
        if (!name[i] || CompletionFold(name[i]) != CompletionFold(word[i]))
            return false;
    return true;
}

// Names beyond the table's capacity are dropped silently. Duplicates are kept, so a command and a
// variable of the same name count as two candidates.
void CompletionAddName(const char* name, const char* word, u32 wordLength, bool exact)
{
    CompletionNames& t = s_completionNames;
    if (!name || t.count >= COMPLETION_MAX_NAMES || !CompletionNameMatches(name, word, wordLength, exact))
        return;
    StrCopyN(t.names[t.count], COMPLETION_NAME_SIZE, name, COMPLETION_NAME_SIZE - 1);
    t.order[t.count] = t.count;
    ++t.count;
}

void CollectCompletionNames(const char* word, bool exact)
{
    CompletionNames& t = s_completionNames;
    t.count = 0;
    const u32 length = StrLen(word);
    for (u32 i = 0; i < ConCmdSystem::GetCommandCount(); ++i)
        if (const ConCmd* cmd = ConCmdSystem::GetCommand(i))
            CompletionAddName(cmd->name, word, length, exact);
    for (u32 i = 0; i < ConCmdSystem::GetAliasCount(); ++i)
        if (const ConAlias* alias = ConCmdSystem::GetAliasAt(i))
            CompletionAddName(alias->name, word, length, exact);
    for (u32 i = 0; i < CVarRegistry::GetCount(); ++i)
        if (const CVar* var = CVarRegistry::GetAt(i))
            CompletionAddName(var->GetName(), word, length, exact);
    std::sort(t.order, t.order + t.count,
              [&t](u32 a, u32 b) { return std::strcmp(t.names[a], t.names[b]) < 0; });
}

// The longest text, at least one character longer than the typed word, on which every
// candidate agrees with the first; the typed word when none is; empty for an empty word
// or no candidate.
template <typename Get>
void CompletionCommonPrefix(const char* typed, u32 count, Get get, char* out, u32 capacity)
{
    out[0] = 0;
    const u32 typedLength = StrLen(typed);
    if (typedLength == 0 || count == 0)
        return;
    const char* first = get(0);
    const u32 firstLength = StrLen(first);
    u32 best = 0;
    // With "s_" typed and "s_voice" and "s_volume" as candidates, lengths 3 and 4 agree and 5 does
    // not, giving "s_vo". The comparison is case-sensitive from the first character, so names that
    // differ in case within the typed part leave the typed word as it is.
    for (u32 length = typedLength + 1; length <= firstLength; ++length) {
        bool agree = true;
        for (u32 i = 1; i < count && agree; ++i)
            agree = std::strncmp(get(i), first, length) == 0;
        if (!agree)
            break;
        best = length;
    }
    if (best == 0)
        StrCopy(out, capacity, typed);
    else
        StrCopyN(out, capacity, first, best);
}

} // namespace

void Console::Complete()
{
    char* slot = m_history[m_editSlot];
    char editCopy[CONSOLE_LINE_SIZE];
    // The copy keeps the text as it was before SetInput, for the comparison further down.
    StrCopy(editCopy, sizeof(editCopy), slot);
    const char* line = editCopy;
    if (*line == '/' || *line == '\\')
        ++line;
    ConCmdArgs args;
    args.Tokenize(line);
    char first[CONSOLE_LINE_SIZE];
    StrCopy(first, sizeof(first), args.Argc() > 0 ? args.Argv(0) : "");
    if (m_cmdTyped == 0)
        m_cmdTyped = StrLen(first);
    // After an earlier Tab the line holds a full suggestion; cutting it back to the typed part
    // makes the same candidates match again.
    if (m_cmdTyped < StrLen(first))
        first[m_cmdTyped] = 0;
    const u32 lineLength = StrLen(line);
    // A trailing space or a second word means the command name is finished, so longer names that
    // merely start with it no longer count.
    const bool exact = args.Argc() > 1 || (lineLength > 0 && line[lineLength - 1] == ' ');

    CollectCompletionNames(first, exact);
    const CompletionNames& t = s_completionNames;
    if (t.count == 0) {
        ClearCompletion();
        return;
    }
    auto sortedName = [&t](u32 i) { return static_cast<const char*>(t.names[t.order[i]]); };
    char completion[CONSOLE_LINE_SIZE];
    if (t.count == 1)
        StrCopy(completion, sizeof(completion), t.names[0]);
    else
        CompletionCommonPrefix(first, t.count, sortedName, completion, sizeof(completion));
    // The old length marks where the first word ends in the edited line, and so where the
    // arguments to carry over begin.
    const u32 oldTyped = m_cmdTyped;
    m_cmdTyped = StrLen(completion);

    // Two extra bytes leave room for the slash and the trailing space around a completion of full
    // length.
    char newLine[CONSOLE_LINE_SIZE + 2];
    std::snprintf(newLine, sizeof(newLine), "/%s", completion);
    if (args.Argc() > 1)
        StrCat(newLine, sizeof(newLine), line + std::min(oldTyped, lineLength));
    if (t.count == 1 && args.Argc() == 1)
        StrCat(newLine, sizeof(newLine), " ");

    if (args.Argc() <= 1) {
        SetInput(newLine);
        if (t.count > 1) {
            // The list is printed on the first Tab only. With three candidates the counter runs 1,
            // 2, 3 and wraps to 0 just before use, so this test does not see zero again while
            // cycling.
            if (m_cmdCycle == 0) {
                Printf("%s\n", completion);
                for (u32 i = 0; i < t.count; ++i) {
                    const char* name = sortedName(i);
                    CVar* var = CVar::Find(name);
                    // A candidate can also be a command or alias, so a value is shown only when
                    // the variable found has exactly this spelling.
                    if (var && std::strcmp(var->GetName(), name) == 0)
                        Printf("  %s^5 = \"%s\"\n", name, var->GetDisplayText());
                    else
                        Printf("  %s\n", name);
                }
                Printf("\n");
            }
            // With nothing typed there is no common text, so the names are listed but none is
            // suggested.
            if (completion[0]) {
                m_cmdCycle %= t.count;
                char cycled[CONSOLE_LINE_SIZE];
                std::snprintf(cycled, sizeof(cycled), "/%s", sortedName(m_cmdCycle));
                SetInput(cycled);
                ++m_cmdCycle;
                // The added one accounts for the slash; the cursor sits after the common part,
                // ahead of the suggested rest.
                m_cursor = std::min(m_cmdTyped + 1, m_inputLength);
            }
        }
    }
    if (t.count != 1)
        return;
    // If this Tab still had to complete the name or add the space, arguments wait for the next
    // one. Passing this test also guarantees that editCopy starts with a slash, which
    // CompleteArguments skips without checking.
    if (std::strcmp(newLine, editCopy) != 0) {
        ClearCompletion();
        return;
    }
    char name[CONSOLE_LINE_SIZE];
    StrCopy(name, sizeof(name), t.names[0]);
    CompleteArguments(editCopy, name);
}

bool Console::CompleteArguments(const char* editCopy, const char* firstWord)
{
    const ConCmd* cmd = ConCmdSystem::FindCommand(firstWord);
    // Without a completer there is nothing to suggest; a variable's name is instead run as a line
    // of its own.
    if (!cmd || !cmd->completer) {
        ClearCompletion();
        if (CVar* var = CVar::Find(firstWord)) {
            char query[CONSOLE_LINE_SIZE + 1];
            std::snprintf(query, sizeof(query), "/%s", var->GetName());
            ExecuteLine(query);
            Printf("\n");
        }
        return false;
    }
    static ConCmdArgs args; // large; main thread only
    args.Tokenize(editCopy + 1);
    if (m_argTyped == 0)
        m_argTyped = StrLen(editCopy + 1);
    // Joining the words with single spaces drops trailing blanks, so "map " becomes "map"; the cut
    // below then removes an earlier suggestion.
    char prefix[CONSOLE_LINE_SIZE] = {};
    for (u32 i = 0; i < args.Argc(); ++i) {
        if (i > 0)
            StrCat(prefix, sizeof(prefix), " ");
        StrCat(prefix, sizeof(prefix), args.Argv(i));
    }
    if (m_argTyped < StrLen(prefix))
        prefix[m_argTyped] = 0;
    m_args.Reset(prefix);
    cmd->completer(args, m_args);
    const u32 count = m_args.GetCount();
    // The completer must not leave more than COMPLETE_MAX_CANDIDATES entries, or the indices
    // overrun this array.
    u32 order[COMPLETE_MAX_CANDIDATES];
    for (u32 i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order, order + count, [this](u32 a, u32 b) { return std::strcmp(m_args.GetAt(a), m_args.GetAt(b)) < 0; });
    if (count == 0) {
        ClearCompletion();
        return false;
    }
    char text[CONSOLE_LINE_SIZE];
    if (count == 1) {
        // Each candidate is the whole line after the slash, command name included, so it replaces
        // the input outright.
        std::snprintf(text, sizeof(text), "/%s", m_args.GetAt(0));
        SetInput(text);
        ClearCompletion();
        return true;
    }
    if (m_argCycle == 0) {
        for (u32 i = 0; i < count; ++i)
            Printf("  %s\n", m_args.GetAt(order[i]));
        Printf("\n");
    }
    m_argCycle %= count;
    std::snprintf(text, sizeof(text), "/%s", m_args.GetAt(order[m_argCycle]));
    SetInput(text);
    char common[CONSOLE_LINE_SIZE];
    CompletionCommonPrefix(prefix, count, [this, &order](u32 i) { return m_args.GetAt(order[i]); }, common,
                           sizeof(common));
    // The common part now counts as typed, so the next Tab cuts the line back to it and cycles
    // through the candidates that share it.
    m_argTyped = StrLen(common);
    ++m_argCycle;
    m_cursor = std::min(m_argTyped + 1, m_inputLength);
    return true;
}

} // namespace zel
