// Fuzz target: arbitrary bytes as a shader cache file. Load must end without a crash; a
// file it refuses leaves the cache empty. A file it accepts (entries that fail the SPIR-V
// validator dropped) writes an image that loads again with the same keys and words, and
// writes back to the same bytes: the file's own key order need not be the written one.
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "rendersystem/ShaderCache.h"

using namespace zel;
using fuzz::Check;

namespace {

// The words of a key's entry, as text for comparing.
std::string WordsOf(const rend::ShaderCache& cache, const std::string& key)
{
    u32 entry = 0;
    if (!cache.FindKey(key, entry))
        return {};
    u32 count = 0;
    const u32* words = cache.GetEntryWords(entry, count);
    return std::string(reinterpret_cast<const char*>(words), count * 4u);
}

u32 ReadU32(const u8* p)
{
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    zel::fuzz::Reached();
    rend::ShaderCache cache;
    if (!cache.Load(data, size, "fuzz")) {
        Check(cache.GetEntryCount() == 0 && cache.GetKeyCount() == 0);
        return 0;
    }
    std::vector<u8> image;
    if (!cache.BuildImage(image)) {
        Check(cache.GetKeyCount() == 0); // every entry was dropped
        return 0;
    }
    rend::ShaderCache again;
    Check(again.Load(image.data(), image.size(), "again"));
    Check(again.GetKeyCount() == cache.GetKeyCount());
    Check(again.GetEntryCount() == cache.GetEntryCount());
    // Every key of the image names the same words in both.
    const size_t keysAt = 16 + ReadU32(image.data() + 4);
    const size_t keysEnd = keysAt + ReadU32(image.data() + 8);
    for (size_t at = keysAt; at < keysEnd;) {
        const std::string key(reinterpret_cast<const char*>(image.data() + at));
        Check(!WordsOf(again, key).empty() && WordsOf(again, key) == WordsOf(cache, key));
        at += key.size() + 1;
    }
    std::vector<u8> twice;
    Check(again.BuildImage(twice));
    Check(twice == image);
    return 0;
}
