// User-level services of the platform: the user's folders and name, the executable's
// path, folder creation and a per-user exclusive lock file.
#pragma once

#include <string>

namespace zel::os {

std::string GetExecutablePath();
// $HOME, else the password database's home folder.
std::string GetHomeFolder();
// $XDG_DOCUMENTS_DIR, else ~/Documents.
std::string GetDocumentsFolder();
// $XDG_DATA_HOME, else ~/.local/share.
std::string GetLocalDataFolder();
// $XDG_RUNTIME_DIR, or empty when unset.
std::string GetRuntimeFolder();
std::string GetUserName();
// Creates the folder and its parents; true when it exists afterwards.
bool CreateFolders(const std::string& path);
bool FileExists(const std::string& path);
// Creates the folder (and its parents) and checks that a file can be made in it.
bool IsWritableFolder(const std::string& path);
// A new folder only this user can enter, made under $TMPDIR (else /tmp) with the prefix
// and a random ending; empty when none can be made.
std::string MakePrivateTempFolder(const std::string& prefix);

// An exclusive advisory lock on a file, held while the object lives.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // False when another process holds the lock or the file cannot be opened.
    bool Acquire(const std::string& path);
    void Release();
    // Replaces the lock file's text (the holder's note to later copies); false when the
    // lock is not held or the file cannot be written.
    bool WriteNote(const std::string& text);
    // The text of a lock file, whoever holds it (empty when it cannot be read); at most
    // 255 characters.
    static std::string ReadNote(const std::string& path);
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace zel::os
