// The start shared by the benchmark programs that run over the shipped data: a scratch
// folder of their own (named after the program and the process) that becomes the working
// folder, holding a DataSources.txt naming the source tree's hand-written and generated
// data and the user data folder; then the kernel, the static console variables, the
// system paths and the file server over that list.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/SystemPaths.h"

namespace zel::bench {

// Returns the scratch folder; the caller removes it when done.
inline std::filesystem::path EnterShippedData(const char* program)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / (std::string(program) + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    const std::string source = BRAKMOR_SOURCE_DIR;
    std::ofstream(root / "DataSources.txt") << source << "/data/gamedata\n" << source << "/data_gen\n";
    std::filesystem::current_path(root);
    ::setenv("XDG_DATA_HOME", (root / "localdata").c_str(), 1);
    Kernel::Get();
    CVarRegistry::RegisterStatic();
    InitSystemPaths();
    FileServer::Get()->Initialize("DataSources.txt");
    return root;
}

} // namespace zel::bench
