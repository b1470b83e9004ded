// contentgen <output folder> [<recipe folder>]: makes the game's generated content
// (the build writes data_gen/ at the top of the tree with it); contentgen pack <folder>
// <pak>: packs a folder into a pak archive; contentgen worldgraph <output folder> <level>
// [<recipe folder>]: builds the level's world graph into its folder there.
#include <cstdio>
#include <cstring>

#include "ContentGenWorldGraph.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "tools/ContentGenerator.h"

#ifndef ZEL_CONTENTGEN_RECIPES
#define ZEL_CONTENTGEN_RECIPES "recipes"
#endif

namespace {

// Warnings and errors go to standard error as "contentgen: LEVEL: text", so a build
// that stops on a recipe shows the file and line.
class StderrSink final : public zel::ILogSink {
public:
    void Write(zel::u32 level, const char*, int, const char* text) override
    {
        std::fprintf(stderr, "contentgen: %s: %s\n", zel::Log::GetLevelName(level), text);
    }
};

} // namespace

int main(int argc, char** argv)
{
    static StderrSink sink;
    zel::Kernel::Get()->GetLog()->AddSink(&sink, zel::LOG_MASK_PROBLEMS);
    // Material patterns read the renderer's console variables ("$name") as the game does.
    zel::CVarRegistry::RegisterStatic();
    const bool worldGraph = (argc == 4 || argc == 5) && std::strcmp(argv[1], "worldgraph") == 0;
    const int code = worldGraph ? zel::contentgen::RunWorldGraph(argv[2], argv[3],
                                                                 argc == 5 ? argv[4] : ZEL_CONTENTGEN_RECIPES)
                                : zel::contentgen::RunCommandLine(argc, argv, ZEL_CONTENTGEN_RECIPES);
    zel::Kernel::Get()->GetLog()->RemoveSink(&sink);
    return code;
}
