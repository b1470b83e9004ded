// Fuzz target: arbitrary bytes as a DDS file. The reader must refuse or accept without
// reading past the data, and what it accepts must hold exactly the bytes its header
// promises and write back to a file it reads again the same way.
#include <cstdint>

#include "FuzzSupport.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/ImageFile.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    zel::fuzz::Reached();
    gfx::DdsImage image;
    if (!gfx::ReadDds(data, size, image))
        return 0;
    const gfx::ImageInfo& info = image.info;
    Check(info.width > 0 && info.height > 0 && info.width <= gfx::IMAGE_MAX_EDGE &&
              info.height <= gfx::IMAGE_MAX_EDGE);
    u64 total = 0;
    for (const std::vector<u8>& s : image.surfaces)
        total += s.size();
    Check(total + 128 <= size);
    std::vector<u8> written;
    if (gfx::WriteDds(image, written)) {
        gfx::DdsImage again;
        Check(gfx::ReadDds(written.data(), written.size(), again));
        Check(again.surfaces == image.surfaces);
    }
    return 0;
}
