// contentgen <data folder>: writes the game's generated images below
// "<data folder>/gamedata" (the repository keeps them; run it after changing a generator).
#include <cstdio>
#include <string>

#include "kernel/Kernel.h"
#include "tools/ContentGenerator.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: contentgen <data folder>\n");
        return 2;
    }
    zel::Kernel::Get();
    const std::string folder = std::string(argv[1]) + "/gamedata";
    if (!zel::contentgen::WriteAll(folder.c_str())) {
        std::fprintf(stderr, "contentgen: writing below %s failed\n", folder.c_str());
        return 1;
    }
    for (const zel::contentgen::GeneratedFile& f : zel::contentgen::GenerateAll())
        std::printf("%s/%s (%zu bytes)\n", folder.c_str(), f.name.c_str(), f.bytes.size());
    return 0;
}
