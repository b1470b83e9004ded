// The player's own files (settings, profiles, saves, dumps, history): written and read
// without trusting whatever sits at their names. Anything in the player's folders may be
// a link or a named pipe a download planted there.
//
// A write goes to "<path>.tmp", first removed if it is there (the name itself, never what
// a link there points to), then created anew (never through a link, never an existing
// file), written whole and renamed over the path: a failed write leaves the previous
// file as it was. A read accepts only a regular file and never waits on a pipe.
#pragma once

#include <functional>
#include <string>

#include "kernel/FileServer.h"

namespace zel::userfile {

constexpr const char* TEMPORARY_SUFFIX = ".tmp";
// Write flags: the file is readable and writable by its owner alone (mode 0600).
constexpr unsigned PRIVATE_FILE = 1;

// Replaces the file at path (a disk path, '\' or '/') by what write puts into the open
// temporary stream; write returns false to abandon it. Logs "<caller>: ..." and returns
// false when the file could not be replaced.
bool WriteReplacing(const char* caller, const char* path, const std::function<bool(FileHandle&)>& write,
                    unsigned flags = 0);
bool WriteReplacing(const char* caller, const char* path, const void* data, size_t size, unsigned flags = 0);

enum class ReadResult { Ok, Missing, Refused, TooLarge, Failed };
// Reads the whole regular file at path into out (cleared first), at most maxBytes; a
// missing file is Missing without a log line, every other failure is logged.
ReadResult ReadWhole(const char* caller, const char* path, std::string& out, size_t maxBytes);

// Whether path names a regular file itself (a link, a pipe or a folder is not one).
bool IsRegularFile(const char* path);

// Removes the name path (a file or a link; never a folder, never what a link points to).
// True when nothing is left at the name.
bool Remove(const char* caller, const char* path);

} // namespace zel::userfile
