/*
 * Works out the folders and file names the game uses for the current user and keeps them in
 * g_paths, which most functions here share. InitSystemPaths fills it, SelectWritableUserFolder may
 * then redirect the user folder, and CreateUserFolders makes the folders on disk. GetUserFilePath
 * and NamesPlayerFile run the initialisation themselves if it has not happened yet. The single
 * instance functions hold a lock file named after game and user, and keep the running copy's
 * window id in it for later copies to read. Clipboard calls are passed to a backend set at run
 * time.
 */
#include "kernel/SystemPaths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FilePath.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "platform/os/OsUser.h"

namespace zel {

namespace {
SystemPaths g_paths;
os::FileLock g_instanceLock;
ClipboardBackend g_clipboard;

// With base "/home/u/Docs", a "My Games" and b "X" this gives "/home/u/Docs/My Games/X". out is
// overwritten first, so a and b must not point into it.
void Join(FixedPath& out, const FixedPath& base, const char* a, const char* b)
{
    out = base;
    out.AppendChar('/');
    out.Append(a);
    out.AppendChar('/');
    out.Append(b);
}
} // namespace

// Kernel::GetGameName must already give the right name, as it ends three of the paths. Running
// this again puts back the default folders and so undoes a choice of SelectWritableUserFolder.
void InitSystemPaths()
{
    const std::string docs = os::GetDocumentsFolder();
    const std::string local = os::GetLocalDataFolder();
    g_paths.executable = os::GetExecutablePath().c_str();
    g_paths.localAppData = local.c_str();
    // The common folders get the same values as the user's own, so userFolder and commonFolder
    // come out as one path below.
    g_paths.commonAppData = local.c_str();
    g_paths.commonDocuments = docs.c_str();
    g_paths.commonMusic = (os::GetHomeFolder() + "/Music").c_str();
    g_paths.userProfile = os::GetHomeFolder().c_str();
    g_paths.programFiles = "/usr/games";
    g_paths.documents = docs.c_str();
    g_paths.userName = os::GetUserName().c_str();

    const char* installed = std::getenv(GAME_FOLDER_ENV);
    // A variable that is set but empty counts as not set.
    if (installed && *installed) {
        SetGameFolder(installed);
    } else {
        const std::string exe = g_paths.executable.CStr();
        // The slash stays in the prefix: "/opt/x/run" gives "/opt/x/" followed by
        // GAME_FOLDER_FROM_EXECUTABLE. Without a slash the game folder is empty.
        const size_t slash = exe.rfind('/');
        SetGameFolder(slash == std::string::npos ? ""
                                                 : (exe.substr(0, slash + 1) + GAME_FOLDER_FROM_EXECUTABLE).c_str());
    }

    const char* game = Kernel::GetGameName();
    Join(g_paths.userFolder, g_paths.documents, "My Games", game);
    Join(g_paths.localDataFolder, g_paths.localAppData, "Velnox", game);
    Join(g_paths.commonFolder, g_paths.commonDocuments, "My Games", game);
    g_paths.initialised = true;
}

const SystemPaths& GetSystemPaths()
{
    return g_paths;
}

void SetGameFolder(const char* folder)
{
    g_paths.gameFolder.Assign(folder && *folder ? filepath::RealPath(folder).c_str() : "");
}

// Returns true if the user folder can stay. Otherwise it returns false, hands the old path back in
// refused, and tries the local data folder, the runtime folder and a private temporary folder in
// that order. It needs paths already set by InitSystemPaths and belongs before CreateUserFolders.
bool SelectWritableUserFolder(FixedPath& refused)
{
    refused.Assign("");
    if (os::IsWritableFolder(g_paths.userFolder.CStr()))
        return true;
    refused = g_paths.userFolder;
    FixedPath fallback = g_paths.localDataFolder;
    fallback.Append("/My Games");
    if (!os::IsWritableFolder(fallback.CStr())) {
        const std::string runtime = os::GetRuntimeFolder();
        fallback.Assign(runtime.c_str());
        fallback.AppendChar('/');
        fallback.Append(Kernel::GetGameName());
        // With an empty runtime folder the fallback would be "/" plus the game name, at the root
        // of the disk, so that case is ruled out before the folder is tried.
        if (runtime.empty() || !os::IsWritableFolder(fallback.CStr())) {
            // Never a folder of a name known in advance in the shared temporary folder:
            // another user could have made it and would then feed this game its settings.
            const std::string temp = os::MakePrivateTempFolder(Kernel::GetGameName());
            if (!temp.empty())
                fallback.Assign(temp.c_str());
        }
    }
    // Both start as the same path and move together; localDataFolder keeps its value.
    g_paths.userFolder = fallback;
    g_paths.commonFolder = fallback;
    return false;
}

// Goes on after a failure, so that each folder that cannot be made is logged and the others still
// exist.
bool CreateUserFolders()
{
    bool ok = true;
    for (const FixedPath* p : {&g_paths.userFolder, &g_paths.localDataFolder, &g_paths.commonFolder}) {
        if (!os::CreateFolders(p->CStr())) {
            ZEL_LOG_ERROR("CreateUserFolders: cannot create '%s'", p->CStr());
            ok = false;
        }
    }
    return ok;
}

// Builds userFolder/subFolder/name and creates the folder it lies in. out is written after the
// checks have passed, so a false return leaves it as it was.
bool GetUserFilePath(const char* caller, const char* name, FixedPath& out, const char* subFolder)
{
    if (!caller)
        caller = "GetUserFilePath";
    if (StrIsEmpty(name)) {
        ZEL_LOG_ERROR("%s: no file name", caller);
        return false;
    }
    if (FileServer::IsUnsafeName(name) || (subFolder && FileServer::IsUnsafeName(subFolder))) {
        ZEL_LOG_ERROR("%s: refused '%s': files are written only by names relative to the user folder, without '..'",
                      caller, name);
        return false;
    }
    if (!g_paths.initialised)
        InitSystemPaths();
    if (g_paths.userFolder.IsEmpty()) {
        ZEL_LOG_ERROR("%s: there is no user folder to write '%s' to", caller, name);
        return false;
    }
    // Put together in a std::string so that the full length can be measured before the path goes
    // into the fixed size of out.
    std::string path = g_paths.userFolder.CStr();
    if (!StrIsEmpty(subFolder)) {
        path += '/';
        path += subFolder;
    }
    path += '/';
    path += name;
    if (path.size() > MAX_PATH_LEN) {
        ZEL_LOG_ERROR("%s: refused '%s': the path in the user folder is longer than %u characters", caller, name,
                      MAX_PATH_LEN);
        return false;
    }
    out = path.c_str();
    // Sub folders of the name are the caller's own; a failure shows when the file is opened.
    const FixedPath folder = out.GetDirectory();
    if (!folder.IsEmpty())
        FileServer::CreateDirectories(folder.CStr());
    return true;
}

namespace {

// name lies inside the folder (both lexically cleaned absolute paths).
bool InsideFolder(const std::string& name, const char* folder)
{
    if (StrIsEmpty(folder))
        return false;
    const std::string root = filepath::FullPath(folder);
    // Every absolute path lies below "/", so such a root would make any file count as a player's
    // file.
    if (root.empty() || root == "/")
        return false;
    // The slash after the prefix keeps "/home/u/Games2/a" out of "/home/u/Games", and the size
    // test keeps out the folder itself.
    return name.size() > root.size() && name.compare(0, root.size(), root) == 0 && name[root.size()] == '/';
}

} // namespace

// Absolute names are judged by the folder they lie in, relative ones by their first component.
// "profiles/a" and "./Saves\b" count, "saves" alone does not.
bool NamesPlayerFile(const char* name)
{
    if (StrIsEmpty(name))
        return false;
    if (filepath::IsAbsolute(name)) {
        if (!g_paths.initialised)
            InitSystemPaths();
        const std::string full = filepath::FullPath(name);
        return InsideFolder(full, g_paths.userFolder.CStr()) || InsideFolder(full, g_paths.localDataFolder.CStr()) ||
               InsideFolder(full, g_paths.commonFolder.CStr());
    }
    // The first component that is not "." (lower case), and whether more follows it.
    std::string first;
    bool more = false;
    const char* p = name;
    for (;;) {
        while (*p == '/' || *p == '\\')
            ++p;
        const char* start = p;
        while (*p && *p != '/' && *p != '\\')
            ++p;
        std::string component(start, size_t(p - start));
        // The test of *p ends the loop for a name that is just ".", with nothing after it to go on
        // to.
        if (component == "." && *p)
            continue;
        for (char& c : component)
            if (c >= 'A' && c <= 'Z')
                c = char(c + ('a' - 'A'));
        first = component;
        // Separators and "." components are no content: "saves/./" leaves more false, "saves/a"
        // makes it true.
        while (*p == '/' || *p == '\\' || (*p == '.' && (p[1] == '/' || p[1] == '\\' || !p[1])))
            ++p;
        more = *p != 0;
        break;
    }
    // Prefix tests, so names that continue, such as "user_config.cfg.bak", count as well.
    if (first.rfind("user_config.cfg", 0) == 0 || first.rfind("console_history.txt", 0) == 0)
        return true;
    return more && (first == "profiles" || first == "saves");
}

FixedPath GetSingleInstanceLockPath(const char* gameName)
{
    // The lock lives in the user's own runtime folder so that another user cannot
    // create it first and block this one.
    std::string folder = os::GetRuntimeFolder();
    // This fallback and the user name below come from g_paths, so InitSystemPaths must run first.
    // The path must also come out the same in each copy of the game, or they would lock different
    // files.
    if (folder.empty())
        folder = g_paths.userFolder.CStr();
    FixedPath path(folder.c_str());
    path.AppendChar('/');
    path.Append(gameName);
    path.AppendChar('_');
    path.Append(g_paths.userName.CStr());
    path.Append(".lock");
    return path;
}

bool AcquireSingleInstance(const char* gameName)
{
    const FixedPath path = GetSingleInstanceLockPath(gameName);
    os::CreateFolders(path.GetDirectory().CStr());
    if (!g_instanceLock.Acquire(path.CStr()))
        return false;
    g_instanceLock.WriteNote(std::string()); // an earlier copy's window is gone
    return true;
}

// Without the lock this does nothing, so a copy that was turned away cannot overwrite the note of
// the running one. An id of 0 empties the note.
void SetSingleInstanceWindow(u64 windowId)
{
    if (g_instanceLock.IsHeld())
        g_instanceLock.WriteNote(windowId ? "window " + std::to_string(windowId) + "\n" : std::string());
}

// Reads the note without taking the lock. A note that is empty or does not start with "window" and
// a number gives 0.
u64 GetSingleInstanceWindow(const char* gameName)
{
    const std::string note = os::FileLock::ReadNote(GetSingleInstanceLockPath(gameName).CStr());
    unsigned long long id = 0;
    if (std::sscanf(note.c_str(), "window %llu", &id) != 1)
        return 0;
    return static_cast<u64>(id);
}

void ReleaseSingleInstance()
{
    // Emptied while the lock is still held; after the release this could wipe the note of a copy
    // that has just started.
    g_instanceLock.WriteNote(std::string());
    g_instanceLock.Release();
}

int LowLevelKeyboardHook(int, long, long)
{
    return 0;
}

void SaveAccessibilityKeys() {}
void DisableAccessibilityShortcuts() {}
void RestoreAccessibilityKeys() {}

bool RelaunchMediaCenter()
{
    return false;
}

void SetClipboardBackend(const ClipboardBackend& backend)
{
    g_clipboard = backend;
}

void GetClipboardText(char* buffer, u32 capacity)
{
    // Without a backend the buffer keeps what it held, so the caller should set it to an empty
    // text beforehand.
    if (!buffer || capacity == 0 || !g_clipboard.get)
        return;
    g_clipboard.get(buffer, capacity);
}

void SetClipboardText(const char* text)
{
    if (g_clipboard.set)
        g_clipboard.set(text ? text : "");
}

} // namespace zel
