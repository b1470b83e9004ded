/*
 * Builds a game's content as named byte arrays in memory and puts them on disk, either as loose
 * files or as one pak archive. RunCommandLine picks the mode; in the default one, recipes are read
 * from a folder, Generate passes one shared list through the steps of kSteps in order, and
 * WriteFiles stores the result. A step that returns false ends the run before anything is written.
 * The shader mode fills the same kind of list from the file server, and the pack mode works on a
 * folder that already exists. Disk writes go through WriteWhole, which needs the target's folder
 * to exist.
 */
#include "tools/ContentGenerator.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/PackageWriter.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "kernel/ChunkFile.h"
#include "rendersystem/CameraFileWriter.h"
#include "rendersystem/ShaderCache.h"
#include "rendersystem/ShippedShaderCache.h"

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
    // Counts the halvings down to one texel: 64 gives 64, 32, 16, 8, 4, 2, 1, so 7 levels, and 256
    // gives 9.
    for (u32 s = size; s > 0; s /= 2)
        ++levels;
    dds.info.mipLevels = levels;
    for (u32 level = 0; level < levels; ++level) {
        const u32 edge = size >> level;
        std::vector<u32> pixels(static_cast<size_t>(edge) * edge);
        // The function gets level 0 coordinates: texel 5 of level 2 asks for position 20. Smaller
        // levels are therefore point samples of the pattern, not averages of the level above.
        for (u32 y = 0; y < edge; ++y)
            for (u32 x = 0; x < edge; ++x)
                pixels[static_cast<size_t>(y) * edge + x] = pixel(level, x << level, y << level);
        // The size comes from the format and not from edge * edge, because DXT1 stores blocks of 4
        // x 4 texels and the levels of 2 and 1 texels still take a whole block.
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

// The colour remap that changes nothing: a 32 x 32 x 32 volume whose texel (x, y, z) is
// the colour (x, y, z) * 255 / 31, as the post effects' remap bake lays out its table.
GeneratedFile MakeIdentityRemap(const char* name)
{
    constexpr u32 side = 32;
    gfx::DdsImage dds;
    dds.info.width = dds.info.height = dds.info.depth = side;
    dds.info.format = gfx::Format::A8R8G8B8;
    dds.info.type = gfx::ResourceType::VolumeTexture;
    dds.info.fileType = gfx::ImageFileType::DDS;
    dds.info.mipLevels = 1;
    std::vector<u8> texels;
    texels.reserve(size_t(side) * side * side * 4);
    // x runs fastest, then y, then z. Multiplying before the integer division keeps both ends
    // exact: index 0 gives 0 and 31 gives 255, while steps between are cut down, so 1 gives 8 and
    // 16 gives 131.
    for (u32 z = 0; z < side; ++z)
        for (u32 y = 0; y < side; ++y)
            for (u32 x = 0; x < side; ++x) {
                // Bytes of A8R8G8B8 in memory: blue, green, red, alpha.
                texels.push_back(u8(z * 255 / (side - 1)));
                texels.push_back(u8(y * 255 / (side - 1)));
                texels.push_back(u8(x * 255 / (side - 1)));
                texels.push_back(255);
            }
    dds.surfaces.push_back(std::move(texels));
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
    // Nine entries cover the nine levels of a 256 texture; a higher level wraps round, so level 9
    // takes entry 0 again.
    return colors[level % (sizeof(colors) / sizeof(colors[0]))];
}

namespace {

// The images the renderer falls back to and shows mip levels with: made by code alone.
bool BuiltinImages(const Recipes&, std::vector<GeneratedFile>& out)
{
    // Squares of 8 texels at level 0, sampled at every level where its texel lands.
    out.push_back(MakeDxt1("textures/misc/no_texture.dds", 64, [](u32, u32 x, u32 y) {
        // Square (0, 0) has an even sum and is magenta, its neighbour at x = 8 is black. At level
        // 3 one texel stands for one square; from level 4 on the sampled positions are multiples
        // of 16, so only magenta is left.
        return ((x / 8 + y / 8) & 1) ? 0xFF000000u : 0xFFFF00FFu;
    }));
    // The sprite of the built-in particle effect: a white disc on black.
    out.push_back(MakeDxt1("textures/misc/no_model.dds", 64, [](u32, u32 x, u32 y) {
        // The cast comes before the subtraction because unsigned texels left of the centre would
        // wrap to huge values.
        const i32 dx = static_cast<i32>(x) - 32;
        const i32 dy = static_cast<i32>(y) - 32;
        // The test is strict: at y = 32, texel x = 0 gives 1024 and stays black, x = 1 gives 961
        // and is white.
        return dx * dx + dy * dy < 32 * 32 ? 0xFFFFFFFFu : 0xFF000000u;
    }));
    // A size of 256 gives nine levels, one for each entry of MipColor's table, and the position is
    // ignored so that a level has a single colour.
    out.push_back(MakeDxt1("textures/misc/mips.dds", 256, [](u32 level, u32, u32) { return MipColor(level); }));
    out.push_back(MakeIdentityRemap("textures/ColorRemap_normal.dds"));
    // The tool textures that triggers and clips show their volumes with in debug views:
    // diagonal stripes of one colour on black, 8 texels wide.
    struct Tool {
        const char* name;
        u32 colour;
    };
    static const Tool tools[] = {
        {"textures/misc/Toolstrigger.dds", 0xFFFFFF00u},    {"textures/misc/Toolstriggerhurt.dds", 0xFFFF0000u},
        {"textures/misc/Toolsclip.dds", 0xFFFF00FFu},       {"textures/misc/Toolsplayerclip.dds", 0xFF00FFFFu},
        {"textures/misc/Toolsnpcclip.dds", 0xFF00FF00u},
    };
    // Stripes follow x + y: sums 0 to 7 take the tool's colour, 8 to 15 black. Capturing t by
    // reference is fine because MakeDxt1 calls the function before it returns.
    for (const Tool& t : tools)
        out.push_back(MakeDxt1(t.name, 64, [&t](u32, u32 x, u32 y) { return ((x + y) / 8) & 1 ? 0xFF000000u : t.colour; }));
    return true;
}

bool RecipeTextures(const Recipes& recipes, std::vector<GeneratedFile>& out)
{
    // One file per recipe, in recipe order; an empty list adds nothing and still counts as
    // success.
    for (const TextureRecipe& r : recipes.textures)
        out.push_back({r.name, MakeTexture(r)});
    return true;
}

bool RecipeSounds(const Recipes& recipes, std::vector<GeneratedFile>& out)
{
    for (const SoundRecipe& r : recipes.sounds)
        out.push_back({r.name, MakeSound(r)});
    return true;
}

// A camera file: the flight's chunk in its "CAMERAS" container, key times as fractions
// of the length, the first key as the start pose.
std::vector<u8> MakeCameraFile(const CameraRecipe& r)
{
    // The recipe needs at least one key and a length other than 0: keys[0] is read for the start
    // pose and the key times are divided by the length.
    rend::CameraFileHeader header;
    rend::SetCameraFileName(header, r.name.c_str());
    header.duration = r.seconds;
    header.position = Vec3(r.keys[0].position[0], r.keys[0].position[1], r.keys[0].position[2]);
    header.target = Vec3(r.keys[0].target[0], r.keys[0].target[1], r.keys[0].target[2]);
    header.up = Vec3(0.0f, 1.0f, 0.0f);
    header.fov = 0.785398f;
    header.aspect = 4.0f / 3.0f;
    // Three parallel lists with the same times and the same length, since a single key count is
    // passed for them below.
    std::vector<rend::CameraVectorKey> positions, targets, ups;
    for (const CameraKeyRecipe& k : r.keys) {
        // A key at 2.5 seconds of a 10 second flight is stored as 0.25.
        const float t = k.time / r.seconds;
        positions.push_back({t, Vec3(k.position[0], k.position[1], k.position[2])});
        targets.push_back({t, Vec3(k.target[0], k.target[1], k.target[2])});
        ups.push_back({t, Vec3(0.0f, 1.0f, 0.0f)});
    }
    const std::vector<u8> chunk = rend::BuildCameraChunk(header, positions.data(), targets.data(), ups.data(),
                                                         static_cast<u32>(positions.size()));
    ChunkFileWriter writer(rend::CAMERA_CONTAINER_NAME);
    writer.AddData(writer.AddChunk(rend::CAMERA_CHUNK_TYPE), chunk.data(), static_cast<u32>(chunk.size()));
    // The total size is asked for only after the chunk and its data are in the writer, so that the
    // buffer has room for what Serialize puts there.
    std::vector<u8> bytes(static_cast<size_t>(writer.GetTotalSize()));
    writer.Serialize(bytes.data());
    return bytes;
}

bool RecipeCameras(const Recipes& recipes, std::vector<GeneratedFile>& out)
{
    for (const CameraRecipe& r : recipes.cameras)
        out.push_back({r.name, MakeCameraFile(r)});
    return true;
}

// Every step, in the order their files are made.
const GenerateStep kSteps[] = {BuiltinImages, DefaultModel,   RecipeModels, RecipeLevels,
                               RecipeTextures, RecipeSounds, RecipeCameras};

// Gives Generate a form of a name in which case does not count. The cast to unsigned char is
// needed because tolower is undefined for negative values, which a plain char may hold.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool WriteWhole(const std::filesystem::path& path, const std::vector<u8>& bytes)
{
    // A name of this process's own beside the target, renamed over it when complete: a
    // reader never sees half a file, and two builds writing at once do not mix.
    std::filesystem::path temp = path;
    temp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream's buffer, so a write error such as a full disk may show only
        // now; the state is tested after it for that reason.
        out.close();
        if (!out) {
            // The error code overload keeps a failed removal from throwing; the caller gets false
            // either way.
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return false;
        }
    }
    std::error_code ec;
    // The temporary lies in the target's own folder, so the rename stays within one file system
    // and can replace an older file in one step.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}

} // namespace

// Works on a list of its own and hands it over at the end, so out is unchanged when a step fails
// or a name occurs twice.
bool Generate(const Recipes& recipes, std::vector<GeneratedFile>& out)
{
    std::vector<GeneratedFile> files;
    for (GenerateStep step : kSteps)
        if (!step(recipes, files))
            return false;
    std::vector<std::string> names;
    // Names are compared in lower case: "Textures/A.dds" and "textures/a.dds" count as the same
    // file.
    for (const GeneratedFile& f : files)
        names.push_back(Lower(f.name));
    // Sorting brings equal names together, which adjacent_find needs. Only the copied names are
    // sorted; the files keep the order of their steps.
    std::sort(names.begin(), names.end());
    const auto twice = std::adjacent_find(names.begin(), names.end());
    if (twice != names.end()) {
        ZEL_LOG_ERROR("contentgen::Generate: '%s' is made twice", twice->c_str());
        return false;
    }
    std::move(files.begin(), files.end(), std::back_inserter(out));
    return true;
}

// Stops at the first file that fails; files written before it stay in the folder.
bool WriteFiles(const char* folder, const std::vector<GeneratedFile>& files)
{
    for (const GeneratedFile& f : files) {
        const std::filesystem::path path = std::filesystem::path(folder) / f.name;
        std::error_code ec;
        // The error code is tested and not the return value, which is also false when the folder
        // already exists.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) {
            ZEL_LOG_ERROR("contentgen::WriteFiles: cannot create the folder of %s", path.c_str());
            return false;
        }
        if (!WriteWhole(path, f.bytes)) {
            ZEL_LOG_ERROR("contentgen::WriteFiles: cannot write %s", path.c_str());
            return false;
        }
    }
    return true;
}

bool PackFolder(const char* folder, const char* pak)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    // An error while listing also ends the loop, so ec has to be tested afterwards to tell a
    // complete list from a broken one.
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file())
            files.push_back(it->path());
    if (ec) {
        ZEL_LOG_ERROR("contentgen::PackFolder: cannot list %s", folder);
        return false;
    }
    // Name order and no times: the same folder always packs to the same bytes.
    std::sort(files.begin(), files.end());
    PackageWriter writer;
    for (const fs::path& p : files) {
        std::ifstream in(p, std::ios::binary);
        const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Entries are named relative to the folder with forward slashes: "out/textures/a.dds"
        // packed from "out" becomes "textures/a.dds".
        const std::string name = p.lexically_relative(folder).generic_string();
        // A file that could not be opened has its fail state set without end of file, and is
        // refused here; an empty file passes with no bytes.
        if (!in.good() && !in.eof()) {
            ZEL_LOG_ERROR("contentgen::PackFolder: cannot read %s", p.c_str());
            return false;
        }
        // The size test stands before the cast to 32 bits, so a larger file is refused instead of
        // being added with a shortened length.
        if (bytes.size() > 0xFFFFFFFFu || !writer.AddFile(name.c_str(), bytes.data(), static_cast<u32>(bytes.size()), true)) {
            ZEL_LOG_ERROR("contentgen::PackFolder: cannot add %s", name.c_str());
            return false;
        }
    }
    // The whole archive is built in memory first, so a failed build leaves an earlier pak as it
    // was.
    std::vector<u8> image;
    if (!writer.Build(image)) {
        ZEL_LOG_ERROR("contentgen::PackFolder: %s does not fit a pak archive", folder);
        return false;
    }
    if (!WriteWhole(pak, image)) {
        ZEL_LOG_ERROR("contentgen::PackFolder: cannot write %s", pak);
        return false;
    }
    return true;
}

bool ShaderCacheFiles(const char* gameDataFolder, std::vector<GeneratedFile>& out)
{
    namespace fs = std::filesystem;
    // The file server reads the folder through a list of one line.
    const fs::path list = fs::temp_directory_path() / ("contentgen_shaders_" + std::to_string(getpid()) + ".txt");
    // The path is made absolute so that the line does not depend on what the file server would
    // resolve a relative path against.
    const std::string line = fs::absolute(gameDataFolder).string() + "\n";
    if (!WriteWhole(list, std::vector<u8>(line.begin(), line.end()))) {
        ZEL_LOG_ERROR("contentgen::ShaderCacheFiles: cannot write %s", list.c_str());
        return false;
    }
    FileServer* files = FileServer::Get();
    std::vector<u8> image;
    // The cache is built only if the server has started. The result is kept in a variable, not
    // returned at once, so that the shutdown and the removal of the list happen on success and on
    // failure.
    const bool built = files->Initialize(list.c_str()) && rend::BuildShippedShaderCache(image);
    files->Shutdown();
    std::error_code ec;
    fs::remove(list, ec);
    if (!built) {
        ZEL_LOG_ERROR("contentgen::ShaderCacheFiles: no shader cache for %s", gameDataFolder);
        return false;
    }
    // The cache and its map are added together and only after a successful build, so out never
    // gets one without the other.
    const std::string map = rend::ShippedShaderCacheMap();
    out.push_back({std::string("shaders_cache/") + rend::SHIPPED_SHADER_CACHE_NAME, std::move(image)});
    out.push_back({std::string("shaders_cache/") + rend::SHADER_CACHE_MAP_NAME, std::vector<u8>(map.begin(), map.end())});
    return true;
}

// Returns 0 for success, 1 when the work fails and 2 for a wrong number of arguments. The words
// "pack" and "shaders" select a mode only with two more arguments: "contentgen pack x" generates
// into a folder called "pack" from the recipes in "x".
int RunCommandLine(int argc, const char* const* argv, const char* defaultRecipeFolder)
{
    if (argc == 4 && std::strcmp(argv[1], "pack") == 0)
        return PackFolder(argv[2], argv[3]) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "shaders") == 0) {
        std::vector<GeneratedFile> files;
        return ShaderCacheFiles(argv[2], files) && WriteFiles(argv[3], files) ? 0 : 1;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: contentgen <output folder> [<recipe folder>]\n"
                             "       contentgen shaders <game data folder> <output folder>\n"
                             "       contentgen pack <folder> <pak>\n");
        return 2;
    }
    Recipes recipes;
    std::vector<GeneratedFile> files;
    // The calls are chained so that each runs only after the one before succeeded; nothing is
    // written from a recipe folder that fails to read or generate.
    if (!ReadRecipeFolder(argc == 3 ? argv[2] : defaultRecipeFolder, recipes) || !Generate(recipes, files) ||
        !WriteFiles(argv[1], files))
        return 1;
    return 0;
}

} // namespace zel::contentgen
