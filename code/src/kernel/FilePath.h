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

} // namespace zel::filepath
