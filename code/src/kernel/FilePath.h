// Disk-path helpers of the file layer (POSIX). Engine names use '\' or '/'; the disk
// uses '/'. Private to the kernel sources.
#pragma once

#include <string>

namespace zel::filepath {

// '\' becomes '/'.
std::string ToDisk(const char* name);
// The text before the last separator ("" when there is none); "/" for "/x".
std::string Directory(const std::string& path);
// "/x", "\x", "\\x" or a drive letter, ':' and a separator.
bool IsAbsolute(const char* name);
// A component equal to "..".
bool HasParentComponent(const char* name);
// The absolute, lexically cleaned form ("." and ".." resolved, '/' separators), without
// touching symbolic links.
std::string FullPath(const char* name);
// The path with each component that does not exist as spelled replaced by the entry of
// its directory that matches it ignoring ASCII case; components after the first that
// matches nothing stay as given. '/' separators.
std::string ResolveCase(const std::string& path);
// ASCII case-insensitive equality.
bool EqualNoCase(const char* a, const char* b);

enum class Kind { Missing, File, Directory, Other };
Kind Stat(const std::string& path, unsigned long long* size = nullptr);
// Whether the path itself (its last component) is a symbolic link.
bool IsLink(const std::string& path);

// The canonical absolute path with every symbolic link resolved; "" when the path or
// one of its folders does not exist.
std::string RealPath(const std::string& path);
// Whether a real path is the folder rootReal or lies below it (both canonical).
bool IsInside(const std::string& real, const std::string& rootReal);
// The real path of an open descriptor (from /proc/self/fd); "" when unknown.
std::string OpenedPath(int fd);
// Whether the folder part of a path, from its deepest folder that exists, resolves
// inside rootReal; a path without a folder part is under the working directory.
bool ParentInside(const std::string& path, const std::string& rootReal);

} // namespace zel::filepath
