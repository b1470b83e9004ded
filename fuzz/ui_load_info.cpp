// Fuzz target: load-info bytes. The list is parsed, every group it names is loaded
// (items point at one resource file of strings), unloaded and loaded again; handles
// stay valid while loaded and every reference comes back at shutdown.
#include <cstdint>
#include <string>

#include "UiResourceFuzzSupport.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::UiFuzzData().empty() || size > (1u << 16))
        return 0;
    zel::fuzz::Reached();
    fuzz::WriteUiFuzzFile("fz/list.txt", std::string(reinterpret_cast<const char*>(data), size));
    fuzz::WriteUiFuzzFile("fz/res.txt", "\"a\" \"1\" \"b\" \"2\"\nTexture { name \"t\" fileName \"atlas\" }\n");
    fuzz::CountingTextures textures;
    {
        UiResources res(&textures);
        res.Init();
        res.ParseLoadInfo("fz/list.txt");
        for (const char* group : {"BASE", "APP_START", "G", "a", ""}) {
            res.LoadGroup(group);
            const i32 h = res.GetResourceHandleByName("a", UIRES_STRING);
            fuzz::Check(h == -1 || res.IsResourceHandleValid(h));
            res.ReleaseResourceHandle(h);
        }
        res.ReloadResources(0x3FF);
        res.UnloadGroup("BASE", false);
        res.LoadGroup(nullptr);
        res.Shutdown();
    }
    fuzz::Check(textures.refs == 0);
    return 0;
}
