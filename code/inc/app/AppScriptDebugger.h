// The game's one script debugger (developer mode only): the main window's toggle opens
// or closes it, the frame applies its pending attach or detach, shutdown stops it
// before the script server goes.
#pragma once

#include <string>
#include <vector>

#include "tools/ScriptDebugger.h"

namespace zel {

class MainWindow;

// The main window's handler of "scriptDebugger" and of message 0x4FE.
void ToggleAppScriptDebugger(MainWindow& window);
void AppScriptDebuggerFrame();
void StopAppScriptDebugger();
bool IsAppScriptDebuggerOpen();
// The debugger's rows of an entity (its objectMembers hook): "id", "def", "Properties"
// (when its class, or the nearest base that has one, has a property description) and
// "Exports"; below "Properties" one row per group, below a group one per property whose
// value the entity gives. False for any other object or name.
bool AppDebuggerObjectMembers(zelUnk* object, const std::vector<std::string>& special,
                              std::vector<DebuggerValue>& out);

} // namespace zel
