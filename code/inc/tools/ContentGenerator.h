// The content generator: the game's own images that the renderer falls back to, each
// made by code, so that the data folder needs no hand-made files for them. The program
// "contentgen <data folder>" writes them under "<data folder>/gamedata"; the tests make
// them again in memory and compare with the files in the repository.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel::contentgen {

struct GeneratedFile {
    std::string name;  // relative to the game data folder, '/' separators
    std::vector<u8> bytes;
};

// "textures/misc/no_texture.dds": a magenta and black checker board, 64 x 64 in squares of
// 8, DXT1 with its mip chain. "textures/misc/mips.dds": 256 x 256 DXT1 whose levels are
// each one colour (MipColor), for the mip-level view.
std::vector<GeneratedFile> GenerateAll();
u32 MipColor(u32 level);

// Writes every generated file below the folder; false with an ERROR line on failure.
bool WriteAll(const char* gameDataFolder);

} // namespace zel::contentgen
