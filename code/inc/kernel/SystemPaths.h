// The operating-system services around the game: the system paths and the three user
// folders it writes to, the user name, the single-instance lock and the clipboard.
//
//   user folder:       <documents>/My Games/<game name>    ("game.log", "user_config.cfg", saves)
//   local data folder: <local data>/Velnox/<game name>     (console history)
//   common folder:     <documents>/My Games/<game name>    (no machine-wide documents on Linux)
//   game folder:       where the game is installed: "DataSources.txt" and the game's own
//                      "config.cfg" lie there. $BRAKMOR_GAME_FOLDER when set, else
//                      GAME_FOLDER_FROM_EXECUTABLE beside the executable (the build puts
//                      brakmor in build/<kind>/ and the game's folder is data/).
//
// Windows-only services (the Windows-key hook, the accessibility-key settings and the
// Media Center relaunch) exist as functions that do nothing here.
#pragma once

#include "kernel/FixedString.h"

namespace zel {

constexpr const char* GAME_FOLDER_ENV = "BRAKMOR_GAME_FOLDER";
constexpr const char* GAME_FOLDER_FROM_EXECUTABLE = "../../data";

struct SystemPaths {
    FixedPath executable;
    FixedPath localAppData;
    FixedPath commonAppData;
    FixedPath commonDocuments;
    FixedPath commonMusic;
    FixedPath userProfile;
    FixedPath programFiles;
    FixedPath documents;
    FixedPath userFolder;
    FixedPath localDataFolder;
    FixedPath commonFolder;
    FixedPath gameFolder; // its real path; empty when it does not exist
    FixedString<256> userName;
    bool initialised = false;
};

// Fills the paths from the environment and the kernel's game name.
void InitSystemPaths();
const SystemPaths& GetSystemPaths();
// Takes the folder (its real path; empty when it does not exist) as the game folder.
void SetGameFolder(const char* folder);
// Creates the user, local data and common folders; false when one cannot be created.
bool CreateUserFolders();
// Checks that the user folder can be written. When it cannot, the user and common folders
// move to "<data home>/Velnox/<game name>/My Games" (else "<runtime folder>/<game name>"),
// and refused receives the folder that could not be written; false then.
bool SelectWritableUserFolder(FixedPath& refused);

// The disk path of a file that a command writes, whoever asked for it (a script, a
// configuration file, a peer or the player): name is relative to the user folder, or to
// its subFolder when one is given, and may name sub folders of its own. An empty or
// absolute name, one with a ".." component, or a path longer than MAX_PATH_LEN (never
// cut) is refused with the ERROR "<caller>: ..." and false. Creates the folders of the
// path; the caller opens the file with FILE_ACCESS_TRUSTED.
bool GetUserFilePath(const char* caller, const char* name, FixedPath& out, const char* subFolder = nullptr);

// Whether a name given as text (a command's argument) names one of the player's own
// files: the settings file "user_config.cfg" (and its temporary file), anything in the
// "profiles" or "Saves" folders, the console history, or any absolute path inside the
// user, local data or common folders. Names are compared ignoring case, with '\' as a
// separator and "." components, repeated separators and leading separators skipped.
bool NamesPlayerFile(const char* name);

// Takes the lock "<game>_<user>.lock" in $XDG_RUNTIME_DIR (else the user folder).
// False when another copy of the same user holds it.
bool AcquireSingleInstance(const char* gameName);
FixedPath GetSingleInstanceLockPath(const char* gameName);
void ReleaseSingleInstance();
// The copy that holds the lock names its window there (the window system's id, 0 for
// none), so that a later copy's refusal can be shown over it.
void SetSingleInstanceWindow(u64 windowId);
// The window the copy holding the lock named; 0 when none was named.
u64 GetSingleInstanceWindow(const char* gameName);

// No counterpart on this platform: they do nothing.
int LowLevelKeyboardHook(int code, long wParam, long lParam);
void SaveAccessibilityKeys();
void DisableAccessibilityShortcuts();
void RestoreAccessibilityKeys();
bool RelaunchMediaCenter();

// The clipboard goes through the window layer once a window exists; before that it is
// empty and writes are ignored.
struct ClipboardBackend {
    bool (*get)(char* buffer, u32 capacity) = nullptr;
    void (*set)(const char* text) = nullptr;
};
void SetClipboardBackend(const ClipboardBackend& backend);
void GetClipboardText(char* buffer, u32 capacity);
void SetClipboardText(const char* text);

} // namespace zel
