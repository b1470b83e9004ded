// The game's developer console commands: entity inspection and manipulation (e_*), the
// screen fades (cl_fadeout, cl_fadein), the cheats (god, undying, notarget, give) and the
// quick save and load (testSave, testLoad). Registered once by the game logic at boot:
//
//     RegisterGameCommands();   // GameLogicSeams::RegisterCvarsAndCommands
//
// The level-writing commands (dbg_saveMap, dbg_saveEnvSets), dbg_forceWakeUp,
// e_reportSize and the profile commands are not part of this set yet.
#pragma once

namespace zel::ai {

// Registers every command not registered yet (a second boot adds nothing).
void RegisterGameCommands();

} // namespace zel::ai
