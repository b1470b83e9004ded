// Fuzz target: one byte chooses the resource file format (string, texture, dynamic
// texture, frame, cursor, colour, sound), the rest is the file. What loads is reachable
// by its handle, names fit their field, and every texture reference comes back.
#include <cstdint>
#include <string>

#include "UiResourceFuzzSupport.h"
#include "ui/misc/WndFrame.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::UiFuzzData().empty() || size < 1 || size > (1u << 16))
        return 0;
    zel::fuzz::Reached();
    static const u32 TYPES[] = {UIRES_STRING, UIRES_TEXTURE, UIRES_DYN_TEXTURE, UIRES_FRAME,
                                UIRES_CURSOR, UIRES_COLOR,   UIRES_SOUND};
    const u32 type = TYPES[data[0] % (sizeof(TYPES) / sizeof(TYPES[0]))];
    fuzz::WriteUiFuzzFile("fz/res.txt", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    fuzz::CountingTextures textures;
    {
        UiResources res(&textures);
        res.Init();
        // Frames and cursors find these by name.
        res.LoadTexture("atlas", "atlas", UiRect{0, 0, 16, 16}, false, false, true);
        UiLoadInfo info{"fz/res.txt", "G"};
        res.LoadResources(info, type);
        for (u32 slot = 0; slot < res.GetSlotCount(type); ++slot) {
            for (u32 serial = 1; serial < 3; ++serial) {
                const i32 h = static_cast<i32>((UiResources::TypeIndex(type) << 24) | (serial << 16) | slot);
                if (IUiResource* r = res.GetResourceByHandle(h)) {
                    fuzz::Check(std::string(r->GetName()).size() <= UI_RESOURCE_NAME_MAX);
                    const i32 again = res.GetResourceHandleByName(r->GetName(), type);
                    fuzz::Check(again == h);
                    res.ReleaseResourceHandle(again);
                    if (type == UIRES_FRAME) {
                        auto* frame = static_cast<UiResourceWndFrame*>(r)->frame;
                        fuzz::Check(frame != nullptr);
                    }
                }
            }
        }
        res.ReloadResources(UIRES_TEXTURE);
        res.Shutdown();
    }
    fuzz::Check(textures.refs == 0);
    return 0;
}
