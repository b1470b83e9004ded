// The game's developer console commands: entity inspection and manipulation (e_*), the
// screen fades (cl_fadeout, cl_fadein), the cheats (god, undying, notarget, give), the
// level-writing commands (dbg_saveMap, dbg_saveEnvSets), dbg_forceWakeUp, the profile
// commands and the quick save and load (testSave, testLoad). Registered once by the game
// logic at boot:
//
//     RegisterGameCommands();   // GameLogicSeams::RegisterCvarsAndCommands
//
// dbg_saveMap and dbg_saveEnvSets write into the level folder, so they run only from
// trusted console text (the command line, the developer console); each writes a
// temporary file beside its target and renames it over the target, never through a
// symbolic link, and never into a pak archive.
#pragma once

namespace zel::ai {

class BaseEntity;

// Registers every command not registered yet (a second boot adds nothing).
void RegisterGameCommands();

} // namespace zel::ai
