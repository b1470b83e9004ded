// The renderer's developer console commands: texture statistics on the console or in a
// file, vertex and index buffer reports, the render-queue dump, and reloading or
// recomputing material and texture data while the game runs:
//
//     r_showTexturesStats                 r_dumpTexturesStats <file>
//     r_dumpVbStats <file>                r_dumpIbStats <file>
//     r_dumpRenderQueue <file>            r_reloadMaterials [force]
//     r_reloadTextures                    r_recalcSortKeys
//     r_showTexturesMips
//
// A file name is relative to the folder "dumps/" of the user folder, so that no dump can
// replace the game's own user files (the configuration, the shader cache); an absolute
// name or one with ".." is refused (a console line may come from a mod's configuration
// or a peer). Every command
// that touches render data first broadcasts kernel message 121, so that the draw job is
// finished before it runs. Main thread.
#pragma once

#include <vector>

#include "kernel/Types.h"
#include "rendersystem/RenderStatsReport.h"

namespace zel {
class ConCmdArgs;
}

namespace zel::rend {

// The folder of the user folder that every dump command writes below.
constexpr const char* DUMPS_FOLDER = "dumps";

// What the commands ask of the texture, material and mesh-renderer systems: the
// renderer's own systems unless replaced (tests); an entry set to null makes its
// command say that the system is not running.
struct RenderCommandHooks {
    void (*gatherTextures)(std::vector<TextureStatEntry>& out) = nullptr;
    // Maps reloaded from changed files.
    u32 (*reloadTextures)() = nullptr;
    void (*showMips)() = nullptr;
    // Asks for a reload at the manager's next update; the number of pattern files
    // changed since they were read, or -1 when it is not known.
    i32 (*reloadMaterials)(bool force) = nullptr;
    void (*recalcSortKeys)() = nullptr;
    // name: relative, without "..", as the command was given it.
    void (*dumpRenderQueue)(const char* name) = nullptr;
};

class RenderCommands {
public:
    // Registers the nine commands once (a second call does nothing).
    static void Register();
    static void SetHooks(const RenderCommandHooks& hooks);
    static const RenderCommandHooks& GetHooks();
    // The default argument the completers propose: "<command> texStats-MM.DD-hh.mm.log".
    static void DefaultFileName(const char* command, const char* stem, char* out, u32 capacity);
};

} // namespace zel::rend
