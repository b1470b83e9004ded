// Console helpers of the application's command tests: a line run through the command
// system with what it printed, and what a command's completer offers for a typed line.
#pragma once

#include <string>
#include <vector>

#include "app/Application.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/ConsoleAutoComplete.h"
#include "kernel/Log.h"
#include "support/TestUtil.h"

namespace zel::test {

// Runs a line as the player typed it and gives the console and error text it printed,
// lines joined by '|', each without its trailing line breaks.
inline std::string RunConsoleLine(const char* line, ConCmdSource source = CONCMD_SOURCE_PLAYER)
{
    LogCapture log(LOG_MASK_ALL);
    ConCmdSystem::ExecuteLine(line, source);
    std::string out;
    for (const LogCapture::Line& l : log.Lines()) {
        if (l.level != LOG_CONSOLE && l.level != LOG_ERROR)
            continue;
        std::string text = l.text;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        out += (out.empty() ? "" : "|") + text;
    }
    return out;
}

// The lines the completer of the typed line's command offers; none without a completer.
inline std::vector<std::string> CompleteConsoleLine(const char* typed)
{
    ConCmdArgs args;
    args.Tokenize(typed);
    const ConCmd* cmd = ConCmdSystem::FindCommand(args.Argv(0));
    std::vector<std::string> lines;
    if (!cmd || !cmd->completer)
        return lines;
    ConsoleAutoComplete complete;
    complete.Reset(typed);
    cmd->completer(args, complete);
    for (u32 i = 0; i < complete.GetCount(); ++i)
        lines.push_back(complete.GetAt(i));
    return lines;
}

// The command registry holding the application's commands alone while swapped in; the
// registry as it was before comes back with Restore.
class AppCommandRegistry {
public:
    void Swap()
    {
        for (u32 i = 0; i < ConCmdSystem::GetCommandCount(); ++i)
            m_saved.push_back(*ConCmdSystem::GetCommand(i));
        ConCmdSystem::Shutdown();
        Application::RegisterConsoleCommands();
    }
    void Restore()
    {
        ConCmdSystem::Shutdown();
        for (const ConCmd& c : m_saved)
            ConCmdSystem::RegisterCommand(c.name, c.handler, c.completer);
        m_saved.clear();
    }

private:
    std::vector<ConCmd> m_saved;
};

} // namespace zel::test
