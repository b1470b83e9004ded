// Fuzz target: arbitrary text as the device-feature rules file (a file that mods may
// replace). The first six bytes choose the adapter's vendor and device ids and driver
// version parts, the rest is the rules text. Parsing must end without a crash, and the
// record must keep the relations its actions maintain.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "kernel/Lexan.h"
#include "platform/gfx/GfxTypes.h"
#include "rendersystem/DeviceFeatures.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (fuzz::StartKernelOnce())
        LexanPools::Create();
    if (size < 6)
        return 0;
    zel::fuzz::Reached();
    gfx::AdapterIdentifier adapter;
    adapter.vendorId = data[0] & 1 ? rend::VENDOR_NVIDIA : rend::VENDOR_ATI;
    adapter.deviceId = data[1];
    adapter.driverProduct = data[2] % 8;
    adapter.driverVersion = data[3] % 16;
    adapter.driverSubVersion = data[4] % 16;
    adapter.driverBuild = static_cast<u16>(data[5] * 40);
    rend::DeviceFeatures features;
    Lexan lexer;
    const char* text = reinterpret_cast<const char*>(data + 6);
    if (!lexer.OpenBuffer(text, static_cast<u32>(size - 6), "rules", LexanFlags::DottedIntegers))
        return 0;
    rend::DeviceFeatures::ParseFile(lexer, adapter, features);
    // MaxPixelShader n sets the flags from n; the 2.0 flag never lies about a higher n.
    Check(!features.ps30 || features.ps20);
    Check(!features.vs30 || features.vs20);
    return 0;
}
