// The UI benches' text: the null device and the font manager over the game's own data
// folder (ZEL_BENCH_GAMEDATA), text quads going into the bench's batch.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "kernel/FileServer.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/QuadBatch.h"

namespace zel::bench {

// The handle of the shipped "Small" font at 12 points, or -1 (logged by the callee).
inline i32 StartUiBenchFonts(rend::QuadBatch& batch, const char* name)
{
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 1920, 1080, false))
        return -1;
    const std::string sources = (std::filesystem::temp_directory_path() / (std::string(name) + "_sources.txt")).string();
    std::ofstream(sources) << ZEL_BENCH_GAMEDATA << "\n";
    if (!FileServer::Get()->Initialize(sources.c_str()))
        return -1;
    rend::FontManager* fonts = rend::FontManager::Create();
    fonts->SetDrawTarget(&batch, nullptr);
    if (!fonts->Init("Fonts/FontPatterns.txt", "Fonts/Fonts.txt"))
        return -1;
    return fonts->ObtainFontHandleByPatternName("Small", 12, true);
}

} // namespace zel::bench
