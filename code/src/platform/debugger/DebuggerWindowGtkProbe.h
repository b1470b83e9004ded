// What the debugger window's tests ask of a GTK debugger window: a snapshot of what it
// shows, keys pressed into it, a user's close. Each runs on the GTK thread while the
// calling thread waits (at most timeoutMs); false when the window is not a GTK one, is
// closed, or does not answer. No GTK type appears here.
#pragma once

#include <string>
#include <vector>

#include "tools/IDebuggerWindow.h"

namespace zel {

struct GtkDebuggerSnapshot {
    bool visible = false;
    std::string title;
    int width = 0;
    int height = 0;
    std::vector<std::string> tabs;    // document tab texts
    std::string shownPath;            // the shown document's path
    std::string language;             // its highlighting's language id
    int arrowLine = 0;                // 1-based line of the current-line arrow in the shown document; 0 none
    std::vector<std::string> locals;  // top-level "name=value"
    std::vector<std::string> watches; // top-level names, the empty new-watch row last
    std::vector<std::string> stack;   // frame texts
    std::vector<std::string> breakpoints; // "file:line" with " off" when unticked
    std::string log;                  // the log pane's text
    u32 enabledButtons = 0;
};

bool ProbeGtkDebuggerWindow(IDebuggerWindow& window, GtkDebuggerSnapshot& out, int timeoutMs = 10000);
// A key through GTK's own event dispatch: an X keysym name ("F10", "o") with modifiers.
bool PressGtkDebuggerKey(IDebuggerWindow& window, const char* keysymName, bool ctrl, bool shift, bool alt,
                         int timeoutMs = 10000);
// Opens a document as the open dialog would.
bool OpenGtkDebuggerDocument(IDebuggerWindow& window, const std::string& path, int timeoutMs = 10000);
// The user closes the window (its close button).
bool CloseGtkDebuggerWindowAsUser(IDebuggerWindow& window, int timeoutMs = 10000);

} // namespace zel
