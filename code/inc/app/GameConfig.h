// Configuration files: the game keeps its settings as console text. Console variables,
// key bindings and aliases are set by command files that the console runs, and the
// user's settings are written back as such a file:
//
//     zel::LoadConfig("config.cfg");                      // runs the file now
//     zel::SaveConfig(userConfigPath, false);              // bindings, "seta" lines, aliases
//
// The written file begins with "unbindall", so reading it replaces every command binding;
// its "seta" lines set each variable and keep it marked for saving. Variables marked
// CVAR_NOSAVE or CVAR_SECRET are never written. A text that cannot be written so that it
// reads back whole (it holds a double quote or a line break) is left out with a WARNING.
// The file is written beside its final name and renamed over it, so an interrupted save
// leaves the previous file as it was. Main thread only.
#pragma once

#include <string>

namespace zel {

constexpr const char* USER_CONFIG_NAME = "user_config.cfg";

// The value the last "set" or "seta" line of console text gives the variable: lines end
// at line breaks and at ';' outside quotes, comments ("//", "#") are skipped. False when
// no such line sets it. Only the text itself is read: nothing runs, files it execs are
// not followed.
bool FindSettingInText(const char* text, const char* name, std::string& value);
// The same over the configuration files the start runs, in their order, read through the
// file server without running them, then the command line's console text (null: none).
// developer adds "developer.cfg", userConfig (null: none) is the player's own file.
bool FindConfiguredSetting(const char* name, bool developer, const char* userConfig, const char* commandLine,
                           std::string& value);

// Appends an exec line for the file to the command buffer and runs the buffer at once.
// The exec line is trusted (it may name the user's file by its full path); the file's
// own lines are data text. A null or empty name logs an ERROR and does nothing.
void LoadConfig(const char* fileName);
// The game's own configuration file: LoadConfig of the name as the data sources find it.
// When they find the regular file (not a link) of that name in the folder the game is
// installed in (SystemPaths' game folder, found from the executable's place, never from
// the working folder or the data-source list), it is the file the game ships and its
// lines are the player's: the keys it binds run what the player's own keys may run (F5
// saves). Any other file the look-up finds (a mod's listed folder's, one in the folder
// the game was started from when that is not the game's, a link) is data text. Loose
// files win over archives, so an archive's file of that name is found only where no
// folder has one, and is data too.
void LoadGameConfig(const char* fileName);
// Writes the bindings, the saved variables (with onlyChanged, only those that differ
// from their defaults) and the aliases. True when the whole file was written and put in
// place; false (with an ERROR) otherwise, in which case the previous file is untouched.
bool SaveConfig(const char* fileName, bool onlyChanged);

// The console commands "cfg_forceSave" and "cfg_forceSaveNonDefaults" [file]: save to the
// file (default "user_config.cfg"), a name relative to the user folder. An absolute name
// or one with ".." is refused with an ERROR whoever runs the command.
void RegisterConfigCommands();

} // namespace zel
