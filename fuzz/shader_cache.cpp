// Fuzz target: arbitrary bytes as the shader cache file of the user folder. Load must end
// without a crash; a file it accepts must write back to the same bytes and load again,
// and a file it refuses must leave the cache as it was.
#include <algorithm>
#include <cstdint>

#include "FuzzSupport.h"
#include "rendersystem/ShaderCache.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    rend::ShaderCache cache;
    if (!cache.Load(data, size, "fuzz")) {
        Check(cache.GetEntryCount() == 0 && cache.GetKeyCount() == 0);
        return 0;
    }
    std::vector<u8> image;
    Check(cache.BuildImage(image));
    Check(image.size() == size);
    Check(std::equal(image.begin(), image.end(), data));
    rend::ShaderCache again;
    Check(again.Load(image.data(), image.size(), "again"));
    Check(again.GetKeyCount() == cache.GetKeyCount());
    return 0;
}
