#include "tools/ContentGenerator.h"

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"

namespace zel::contentgen {

namespace {

// A DXT1 file with a full chain whose levels are made by the function.
template <typename Pixel>
GeneratedFile MakeDxt1(const char* name, u32 size, Pixel pixel)
{
    gfx::DdsImage dds;
    dds.info.width = dds.info.height = size;
    dds.info.format = gfx::Format::DXT1;
    dds.info.type = gfx::ResourceType::Texture;
    dds.info.fileType = gfx::ImageFileType::DDS;
    u32 levels = 0;
    for (u32 s = size; s > 0; s /= 2)
        ++levels;
    dds.info.mipLevels = levels;
    for (u32 level = 0; level < levels; ++level) {
        const u32 edge = size >> level;
        std::vector<u32> pixels(static_cast<size_t>(edge) * edge);
        for (u32 y = 0; y < edge; ++y)
            for (u32 x = 0; x < edge; ++x)
                pixels[static_cast<size_t>(y) * edge + x] = pixel(level, x << level, y << level);
        std::vector<u8> blocks(gfx::GetLevelBytes(gfx::Format::DXT1, edge, edge));
        gfx::EncodeBlocks(gfx::Format::DXT1, pixels.data(), edge, edge, blocks.data(),
                          gfx::GetRowPitch(gfx::Format::DXT1, edge));
        dds.surfaces.push_back(std::move(blocks));
    }
    GeneratedFile file;
    file.name = name;
    gfx::WriteDds(dds, file.bytes);
    return file;
}

} // namespace

u32 MipColor(u32 level)
{
    // Channels of 0 and 255 only, so that the block codec keeps them exactly.
    static const u32 colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF,
                                 0xFFFF00FF, 0xFFFFFFFF, 0xFF000000, 0xFFFF0000};
    return colors[level % (sizeof(colors) / sizeof(colors[0]))];
}

std::vector<GeneratedFile> GenerateAll()
{
    std::vector<GeneratedFile> files;
    // Squares of 8 texels at level 0, sampled at every level where its texel lands.
    files.push_back(MakeDxt1("textures/misc/no_texture.dds", 64, [](u32, u32 x, u32 y) {
        return ((x / 8 + y / 8) & 1) ? 0xFF000000u : 0xFFFF00FFu;
    }));
    files.push_back(MakeDxt1("textures/misc/mips.dds", 256, [](u32 level, u32, u32) { return MipColor(level); }));
    return files;
}

bool WriteAll(const char* gameDataFolder)
{
    for (const GeneratedFile& f : GenerateAll()) {
        FixedPath path(gameDataFolder);
        path.AppendPath(f.name.c_str());
        if (!FileServer::CreateDirectories(path.GetDirectory().CStr())) {
            ZEL_LOG_ERROR("contentgen::WriteAll: cannot create the folders of %s", path.CStr());
            return false;
        }
        FileHandle out = FileServer::Get()->Open(path.CStr(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        if (!out.IsOpen() || out.Write(f.bytes.data(), static_cast<u32>(f.bytes.size())) != f.bytes.size()) {
            ZEL_LOG_ERROR("contentgen::WriteAll: cannot write %s", path.CStr());
            return false;
        }
    }
    return true;
}

} // namespace zel::contentgen
