// The developer reports of the renderer's console commands: statistics of the loaded
// textures (on the console or as a file), and the vertex and index buffer reports of the
// buffers manager. Each report is built as text; the commands write it through the file
// server or print it on the console.
//
//     std::vector<TextureStatEntry> maps;
//     RenderStatsReport::GatherTextures(maps);      // the live texture map registry
//     std::string text = RenderStatsReport::TextureFile(maps);
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel::rend {

class BuffersManager;

constexpr u32 TEXTURE_KIND_COUNT = 8;
constexpr u32 REPORT_RULE_WIDTH = 98;

// One texture map as the statistics see it.
struct TextureStatEntry {
    u32 kind = 0;       // TexMapKind
    u32 format = 0;     // the device format code
    u32 width = 0;
    u32 height = 0;
    u32 depth = 1;      // volume kinds
    u32 loadFlags = 0;  // bits 0-1: the mip mode
    u32 memorySize = 0; // bytes, the map's own estimate
    std::string name;
};

class RenderStatsReport {
public:
    // "2D textures", "2D dynamic textures", ...; "What is that???" past kind 7.
    static const char* KindName(u32 kind);
    // "%d (%.2f Kb / %.2f Mb)"
    static std::string SizeText(u64 bytes);

    // Every valid map of the texture registry.
    static void GatherTextures(std::vector<TextureStatEntry>& out);
    // The file report: header, counts per kind, each kind's maps sorted by format and
    // texel count (or "nothing"), the totals.
    static std::string TextureFile(const std::vector<TextureStatEntry>& maps);
    // The console form: one line per kind with its count and total, a rule, the total.
    static std::vector<std::string> TextureConsole(const std::vector<TextureStatEntry>& maps);

    // The buffers manager's vertex or index buffers: every static buffer with its ranges
    // in chain order, every dynamic buffer, and a summary.
    static std::string VertexBuffers(BuffersManager& manager);
    static std::string IndexBuffers(BuffersManager& manager);
};

} // namespace zel::rend
