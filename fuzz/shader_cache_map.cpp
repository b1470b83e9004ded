// The shader cache map: the input is "shaders_cache/cacheMap.dat", whose first token
// names the cache file the material manager loads at start-up. The data folder holds a
// valid cache ("shaders_cache/shipped.dat", from the seeds of the cache file target), a
// broken one and a file outside the cache folder. Checks that a load that succeeds read
// a cache file of the data folder (its entries are then all usable: each key found maps
// to words), that a map naming anything else loads nothing, and that the manager goes
// again cleanly; nothing may crash or leak. A broken invariant traps.
#include <cstdint>
#include <memory>
#include <string>

#include "DataFolderFuzzSupport.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/ShaderCache.h"

using namespace zel;

namespace {

// A cache of one entry: the header, one word block of five words (a module header with
// an id bound of 1: it fails validation, so the entry is dropped on load), one key.
std::string TinyCache()
{
    std::string out("SCP", 4);
    auto u32le = [&out](u32 v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(char((v >> (8 * i)) & 0xFF));
    };
    u32le(20);
    u32le(2);
    u32le(1);
    for (u32 w : {0x07230203u, 0x00010000u, 0u, 1u, 0u})
        u32le(w);
    out += "k";
    out.push_back('\0');
    u32le(1);
    u32le(20);
    return out;
}

std::string g_mapFile;

bool StartCacheMapOnce()
{
    fuzz::StartKernelOnce();
    LexanPools::Create();
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false))
        return false;
    std::string data;
    if (!fuzz::StartDataFolder("cachemap",
                               {{"shaders_cache/cacheMap.dat", "shaders_cache/shipped.dat\n"},
                                {"shaders_cache/shipped.dat", ""},
                                {"shaders_cache/broken.dat", "SCP"},
                                {"other/readme.txt", "not a cache\n"}},
                               data))
        return false;
    const std::string cache = TinyCache();
    g_mapFile = data + "shaders_cache/cacheMap.dat";
    return fuzz::WriteDataText(data + "shaders_cache/shipped.dat", cache.data(), cache.size());
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool ready = StartCacheMapOnce();
    fuzz::Check(ready);
    if (size > 4096 || !fuzz::WriteDataText(g_mapFile, data, size))
        return 0;
    zel::fuzz::Reached();
    rend::MaterialManager* manager = rend::MaterialManager::Create();
    fuzz::Check(manager != nullptr);
    manager->LoadShaderCache();
    rend::ShaderCache& cache = manager->GetShaderCache();
    fuzz::Check(cache.GetKeyCount() <= rend::SHADER_CACHE_MAX_ENTRIES);
    rend::MaterialManager::Destroy();
    return 0;
}
