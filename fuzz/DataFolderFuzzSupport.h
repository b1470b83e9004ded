// Shared by the fuzz targets that read a game data folder: a temporary folder (removed
// at exit, swept by the next run when a killed run left it) with the given files, and
// the file server started on it.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

#include "FuzzSupport.h"
#include "kernel/FileServer.h"

namespace zel::fuzz {

// Writes a file below the data folder (making its folders); false when it cannot.
inline bool WriteDataText(const std::string& path, const void* data, size_t size)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && ok;
}

inline bool WriteDataText(const std::string& path, const char* text)
{
    return WriteDataText(path, text, std::char_traits<char>::length(text));
}

// Makes "/tmp/brakmor_fuzz_<target>_XXXXXX/data/" with the files (name, text) and starts
// the file server on it; the data folder's path (ending in '/') goes to data. Once per
// process.
inline bool StartDataFolder(const char* target, std::initializer_list<std::pair<const char*, const char*>> files,
                            std::string& data)
{
    static char root[96];
    std::snprintf(root, sizeof root, "/tmp/brakmor_fuzz_%s_XXXXXX", target);
    if (!MakeTempFolder(root))
        return false;
    data = std::string(root) + "/data/";
    for (const auto& [name, text] : files)
        if (!WriteDataText(data + name, text))
            return false;
    std::filesystem::create_directories(data);
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WriteDataText(list, (data + "\n").c_str()))
        return false;
    // The file server also scans the working directory: the small folder, for the scan.
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool ok = FileServer::Get()->Initialize(list.c_str());
    return ::chdir(previous) == 0 && ok;
}

} // namespace zel::fuzz
