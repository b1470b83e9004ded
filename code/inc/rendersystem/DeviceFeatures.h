// Device features: what the graphics card can do, decided once per device creation.
// Detect reads the capabilities, lets the rules file "GameData/DevicesFeatures.dat"
// override them for known cards and drivers, sets r_psVersion and friends and derives
// the default quality settings; WriteCapsLog writes "DeviceCaps.log" to the user folder
// and says whether the card can run the game.
//
// Rules file: statements, and sections of statements in braces. Conditions (Vendor_id,
// Vendor_id_min/_max, Device_id, Device_id_min/_max, Drivers, Drivers_min/_max) skip the
// rest of their section when they fail; actions (NotSupport, Support, MaxVertexShader,
// MaxPixelShader, Message, DefaultQuality) change the record:
//
//     { Vendor_id 2 ( 4098 4318 ) Drivers_max 6.14.10.9000 MaxPixelShader 20 }
#pragma once

#include "platform/gfx/GfxTypes.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

constexpr const char* DEVICE_FEATURES_FILE = "GameData/DevicesFeatures.dat";
constexpr const char* DEVICE_CAPS_LOG = "DeviceCaps.log";
constexpr u32 VENDOR_ATI = 0x1002;
constexpr u32 VENDOR_NVIDIA = 0x10DE;
constexpr u32 MAX_USED_CLIP_PLANES = 4;
constexpr u32 MAX_RULE_SECTION_DEPTH = 32; // nesting of braced sections in the rules file

// Bits of the multisampling masks.
enum MultisampleMaskBits : u32 {
    MSAA_MASK_2X = 1u << 0,
    MSAA_MASK_4X = 1u << 1,
    MSAA_MASK_6X = 1u << 2,
    MSAA_MASK_8XCSAA = 1u << 3,
    MSAA_MASK_16XCSAA = 1u << 4,
    MSAA_MASK_8X = 1u << 5,
    MSAA_MASK_16X = 1u << 6,
};

// Default quality levels.
enum Quality : int {
    QUALITY_LOW = 1,
    QUALITY_MEDIUM = 2,
    QUALITY_HIGH = 3,
};

class DeviceFeatures {
public:
    bool notSupported = false;
    bool vs11 = false;
    bool vs20 = false;
    bool vs30 = false;
    int maxVertexShader = 0; // 11, 20, 30 or 0
    int maxVertexShaderConstants = 0;
    bool ps11 = false;
    bool ps14 = false;
    bool ps20 = false;
    bool ps2a = false;
    bool ps2b = false;
    bool ps30 = false;
    int maxPixelShader = 0; // 11, 14, 20, 21 (2_a), 22 (2_b), 30 or 0
    int defaultQuality = 0; // 0 when the rules name none
    bool stencil = false;
    bool twoSidedStencil = false;
    bool nonPow2Textures = false;
    int maxAnisotropy = 0;
    int userClipPlanes = 0;
    u32 multisampleWindowed = 0;
    u32 multisampleFullscreen = 0;

    // The process's record.
    static DeviceFeatures& Get();
    // Clears the record.
    static void Clear();

    // Fills the record for the current device and applies the rules and the default
    // quality.
    static void Detect();
    // Applies the rules text of the lexer to the record. False when processing ended at
    // an error (what was set before it stays).
    static bool ParseFile(Lexan& lexer, const gfx::AdapterIdentifier& adapter, DeviceFeatures& features);
    // Writes "DeviceCaps.log" and returns whether the card can run the game.
    static bool WriteCapsLog();

    // The quality level that default quality q gives (0 picks by the pixel shader version).
    static int ResolveQuality(int defaultQuality, int maxPixelShader);
    // Sets the quality variables that exist for a level.
    static void ApplyQuality(int level);
    // Sets r_psVersion, r_vsVersion, r_psProfile, r_vsProfile and r_vendor.
    static void PublishVersions(const DeviceFeatures& features, u32 vendorId);
    // Highest versions from the flags.
    void UpdateMaxVersions();

private:
    static bool ParseSection(Lexan& lexer, const gfx::AdapterIdentifier& adapter, DeviceFeatures& features,
                             u32 depth);
};

} // namespace zel::rend
