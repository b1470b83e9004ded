// Replays every file of a seed corpus folder through the fuzz target once.
// A crash or sanitizer report fails the CTest test; reaching the end passes it.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kernel/CrashHandler.h"
#include "kernel/Kernel.h"

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Faults are the sanitizers' to report here, not the game's crash reporter's.
    zel::Kernel::Get();
    zel::CrashHandler::Remove();
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[1])) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ZelFuzzOne(bytes.data(), bytes.size());
        ++count;
    }
    // Also the empty input, which every parser must survive.
    ZelFuzzOne(nullptr, 0);
    std::printf("replayed %d corpus files\n", count);
    return count > 0 ? 0 : 1;
}
