// Device features: capability detection, the rules file and the capabilities log.
#include "rendersystem/DeviceFeatures.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "platform/gfx/GfxDevice.h"
#include "rendersystem/Device.h"

namespace zel::rend {

namespace {

// Works out what the graphics device can do, lets a text rules file adjust the answer, and turns
// it into CVars, a capabilities log and a verdict on the device. Detect fills the shared
// s_features record from the device caps, runs the rules over it, publishes the shader versions
// and then applies a quality preset. The rules parser is recursive: a token is tried first as a
// condition on the adapter, then as an action that changes the record. WriteCapsLog reads the same
// record, so Detect has to run before it.
CVar r_psVersion("r_psVersion", CVAR_INT, "11", CVAR_NOSAVE);
CVar r_vsVersion("r_vsVersion", CVAR_INT, "11", CVAR_NOSAVE);
CVar r_psProfile("r_psProfile", CVAR_STRING, "1.1", CVAR_NOSAVE);
CVar r_vsProfile("r_vsProfile", CVAR_STRING, "1.1", CVAR_NOSAVE);
CVar r_vendor("r_vendor", CVAR_STRING, "", CVAR_NOSAVE);

// The one record behind Get, Detect and WriteCapsLog. It is overwritten in place, so a reference
// obtained from Get stays valid and sees the new values.
DeviceFeatures s_features;

constexpr const char* PARSE_PREFIX = "Can't parse DeviceCompatibility file: ";

// What a condition statement gave.
enum class Condition { NotACondition, Passed, Failed, Error };

// Logs the failure itself, so callers just return Condition::Error without a second message.
bool ReadBound(Lexan& lexer, LexToken& token)
{
    if (lexer.ReadToken(token))
        return true;
    ZEL_LOG_ERROR("%sfailed read expected token", PARSE_PREFIX);
    return false;
}

// "id" alone, or "count ( id id ... )": passes when value is one of them.
Condition ReadIdList(Lexan& lexer, u32 value, const char* what)
{
    LexToken first;
    if (!ReadBound(lexer, first))
        return Condition::Error;
    LexToken next;
    // Only the token after the number tells the two forms apart. It is peeked, not read, because
    // in the single form it already belongs to the next statement.
    if (!lexer.PeekToken(next) || !next.IsChar('(')) {
        return static_cast<u32>(first.GetInt()) == value ? Condition::Passed : Condition::Failed;
    }
    lexer.ReadToken(next);
    const int count = first.GetInt();
    bool found = false;
    // In the list form the first number is a length, not an id: in "2 ( 7 9 )" the 2 is never
    // compared with value. A negative or non-numeric count is refused before any id is read.
    bool ok = first.IsNumber() && count >= 0;
    // Reading goes on after a match so that the lexer ends up behind the whole list; stopping
    // early would leave the remaining ids to be parsed as statements.
    for (int i = 0; ok && i < count; ++i) {
        LexToken id;
        ok = lexer.ReadToken(id) && id.IsNumber();
        if (ok && static_cast<u32>(id.GetInt()) == value)
            found = true;
    }
    LexToken close;
    // The closing parenthesis must come right after count ids, so "1 ( 7 9 )" is an error even
    // when 7 matches. An empty "0 ( )" is well formed and fails the condition.
    if (!ok || !lexer.ReadToken(close) || !close.IsChar(')')) {
        ZEL_LOG_ERROR("%scan't parse vector of %s id values", PARSE_PREFIX, what);
        return Condition::Error;
    }
    return found ? Condition::Passed : Condition::Failed;
}

// Compares the driver's four parts with a.b.c.d; mode 0 equal, 1 each at least, 2 each at most.
Condition ReadDriverCondition(Lexan& lexer, const gfx::AdapterIdentifier& adapter, int mode)
{
    LexToken token;
    if (!ReadBound(lexer, token))
        return Condition::Error;
    // The lexer yields a dotted integer as one token because Detect opens the file with
    // LexanFlags::DottedIntegers. Fewer or more than four parts is an error, not a failed
    // condition, and stops the parse.
    if (token.kind != LexTokenKind::DottedInteger || token.GetDottedPartCount() != 4) {
        ZEL_LOG_ERROR("%sdriver version has wrong format", PARSE_PREFIX);
        return Condition::Error;
    }
    const u32 driver[4] = {adapter.driverProduct, adapter.driverVersion, adapter.driverSubVersion,
                           adapter.driverBuild};
    for (u32 i = 0; i < 4; ++i) {
        const u32 part = token.GetDottedPart(i);
        const bool fits = mode == 0 ? driver[i] == part : mode == 1 ? driver[i] >= part : driver[i] <= part;
        if (!fits)
            return Condition::Failed;
    }
    return Condition::Passed;
}

// The keyword has already been consumed, so only its operands are read here. NotACondition is
// returned without touching the lexer, which lets ParseSection hand the same keyword on to
// ReadAction.
Condition ReadCondition(Lexan& lexer, const LexToken& keyword, const gfx::AdapterIdentifier& adapter)
{
    const u32 vendor = adapter.vendorId;
    const u32 device = adapter.deviceId;
    if (keyword.Equals("Vendor_id"))
        return ReadIdList(lexer, vendor, "vendor");
    if (keyword.Equals("Device_id"))
        return ReadIdList(lexer, device, "device");
    const bool vendorMin = keyword.Equals("Vendor_id_min");
    const bool vendorMax = keyword.Equals("Vendor_id_max");
    const bool deviceMin = keyword.Equals("Device_id_min");
    const bool deviceMax = keyword.Equals("Device_id_max");
    if (vendorMin || vendorMax || deviceMin || deviceMax) {
        LexToken bound;
        if (!ReadBound(lexer, bound))
            return Condition::Error;
        // A bound that is not a number reads as 0 (so a minimum always passes).
        const u32 limit = static_cast<u32>(bound.GetInt());
        // One comparison serves all four keywords: the first part of the name picks the value, the
        // suffix picks the direction. Both limits are inclusive, so Device_id_min 100 passes for
        // device 100 and fails for 99.
        const u32 value = vendorMin || vendorMax ? vendor : device;
        const bool passes = vendorMin || deviceMin ? value >= limit : value <= limit;
        return passes ? Condition::Passed : Condition::Failed;
    }
    if (keyword.Equals("Drivers"))
        return ReadDriverCondition(lexer, adapter, 0);
    if (keyword.Equals("Drivers_min"))
        return ReadDriverCondition(lexer, adapter, 1);
    if (keyword.Equals("Drivers_max"))
        return ReadDriverCondition(lexer, adapter, 2);
    return Condition::NotACondition;
}

// Actions; false when the token is none of them.
bool ReadAction(Lexan& lexer, const LexToken& keyword, DeviceFeatures& f)
{
    int n = 0;
    if (keyword.Equals("NotSupport")) {
        // Support and NotSupport write the same flag, so the last one executed wins. A file can
        // reject a wide range first and readmit single devices in a later section.
        f.notSupported = true;
    } else if (keyword.Equals("Support")) {
        f.notSupported = false;
    } else if (keyword.Equals("MaxVertexShader")) {
        lexer.ExpectInt(n);
        f.maxVertexShader = n;
        // The flags are rebuilt from the number so that they agree with the new maximum: 20 gives
        // vs11 and vs20 but clears vs30. This can raise a flag as well as lower it, since the
        // detected caps are not consulted.
        f.vs11 = n >= 11;
        f.vs20 = n >= 20;
        f.vs30 = n >= 30;
    } else if (keyword.Equals("MaxPixelShader")) {
        lexer.ExpectInt(n);
        f.maxPixelShader = n;
        f.ps11 = n >= 11;
        f.ps14 = n >= 14;
        f.ps20 = n >= 20;
        f.ps30 = n >= 30;
    } else if (keyword.Equals("Message")) {
        LexToken text;
        if (lexer.ReadToken(text))
            ZEL_LOG_INFO("%s", text.Text().c_str());
    } else if (keyword.Equals("DefaultQuality")) {
        lexer.ExpectInt(n);
        f.defaultQuality = n;
    } else {
        return false;
    }
    return true;
}

// The variables set through this helper and the next are looked up by name, and one that is not
// registered is skipped silently. A mistyped name therefore has no visible effect.
void SetIntIfExists(const char* name, int value)
{
    if (CVar* var = CVar::Find(name))
        var->SetInt(value);
}

void SetTextIfExists(const char* name, const char* value)
{
    if (CVar* var = CVar::Find(name))
        var->SetText(value);
}

// A missing variable counts as false.
bool GetBoolIfExists(const char* name)
{
    CVar* var = CVar::Find(name);
    return var && var->GetBool();
}

// One line of the capabilities log, cut at 255 characters.
void WriteLine(FileHandle& file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLine(FileHandle& file, const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    VSPrintf(line, sizeof(line), format, args);
    va_end(args);
    // The newline is written separately, so a line that was cut to fit the buffer still ends
    // properly.
    file.WriteText(line);
    file.WriteText("\n");
}

const char* TrueFalse(bool b)
{
    return b ? "true" : "false";
}

} // namespace

DeviceFeatures& DeviceFeatures::Get()
{
    return s_features;
}

void DeviceFeatures::Clear()
{
    s_features = DeviceFeatures();
}

// Derives the two numbers from the flags, testing the highest first. Shader version 2.0 with the
// ps_2_b profile gives 22, with ps_2_a 21, with neither 20; no flag at all gives 0.
void DeviceFeatures::UpdateMaxVersions()
{
    maxVertexShader = vs30 ? 30 : vs20 ? 20 : vs11 ? 11 : 0;
    maxPixelShader = ps30 ? 30 : ps2b ? 22 : ps2a ? 21 : ps20 ? 20 : ps14 ? 14 : ps11 ? 11 : 0;
}

// Changes are made directly in features, so a parse that returns false keeps the effect of the
// actions executed before the error.
bool DeviceFeatures::ParseFile(Lexan& lexer, const gfx::AdapterIdentifier& adapter, DeviceFeatures& features)
{
    return ParseSection(lexer, adapter, features, 0);
}

bool DeviceFeatures::ParseSection(Lexan& lexer, const gfx::AdapterIdentifier& adapter, DeviceFeatures& f, u32 depth)
{
    LexToken token;
    while (lexer.ReadToken(token)) {
        if (token.IsChar('}'))
            return true; // the end of this section
        if (token.IsChar('{')) {
            // Each level parses a copy of its section: a file from a mod may not nest
            // deep enough to exhaust the stack.
            if (depth + 1 >= MAX_RULE_SECTION_DEPTH) {
                ZEL_LOG_ERROR("%ssections nested deeper than %u", PARSE_PREFIX, MAX_RULE_SECTION_DEPTH);
                return false;
            }
            std::string text;
            if (!lexer.ReadBracedText(text, 2))
                return false; // the lexer reported the missing brace
            // The section's text without its opening brace; its closing brace ends it.
            const size_t start = text.find('{') + 1;
            Lexan inner;
            // The inner lexer works on text, which lives until the nested call has returned.
            // Source name and flags are passed on so that dotted driver versions are read the same
            // way at every depth.
            if (!inner.OpenBuffer(text.c_str() + start, static_cast<u32>(text.size() - start),
                                  lexer.GetSourceName(), lexer.GetFlags()) ||
                !ParseSection(inner, adapter, f, depth + 1))
                return false;
            continue;
        }
        const Condition c = ReadCondition(lexer, token, adapter);
        if (c == Condition::Error)
            return false;
        // Conditions in a row act as a logical and, and they guard only what follows them. In "{
        // Vendor_id 5 MaxPixelShader 20 }" another vendor never reaches the action, whereas an
        // action placed before the condition would already have run.
        if (c == Condition::Failed) {
            // Skip the rest of the section: up to the first closing brace, however nested.
            LexToken skipped;
            bool found = false;
            while (!found && lexer.ReadToken(skipped))
                found = skipped.IsChar('}');
            if (!found) {
                ZEL_LOG_ERROR("%scan't find end of section", PARSE_PREFIX);
                return false;
            }
            continue;
        }
        if (c == Condition::Passed)
            continue;
        // An unknown word is logged and skipped, and parsing goes on with the next token; unlike a
        // broken condition it does not end the file.
        if (!ReadAction(lexer, token, f))
            ZEL_LOG_ERROR("%scan't analyze '%s' token", PARSE_PREFIX, token.Text().c_str());
    }
    // ReadToken also returns false at the normal end of the text, so the error state decides which
    // of the two happened.
    return !lexer.HasError();
}

// An explicit high or medium is kept. Zero means choose by pixel shader: 22 and above give medium,
// 21 and below give low, so high is never chosen automatically. Any other value gives low.
int DeviceFeatures::ResolveQuality(int defaultQuality, int maxPixelShader)
{
    if (defaultQuality == QUALITY_HIGH || defaultQuality == QUALITY_MEDIUM)
        return defaultQuality;
    if (defaultQuality == 0)
        return maxPixelShader >= 22 ? QUALITY_MEDIUM : QUALITY_LOW;
    return QUALITY_LOW;
}

void DeviceFeatures::ApplyQuality(int level)
{
    // q is the column in the tables below: 0 high, 1 medium, 2 everything else. A new level needs
    // an entry in each table, or the lookup would run past its end.
    const int q = level == QUALITY_HIGH ? 0 : level == QUALITY_MEDIUM ? 1 : 2;
    static const int msaa[] = {1, 1, 0};
    static const char* const msaaMode[] = {"4xMSAA", "2xMSAA", "0"};
    static const int aniso[] = {16, 16, 4};
    static const int shadows[] = {2, 1, 0};
    static const int onOff[] = {1, 1, 0};
    static const int quality[] = {1, 0, 0};
    static const int shaders[] = {2, 1, 0};
    SetIntIfExists("r_msaa", msaa[q]);
    SetTextIfExists("r_msaaMode", msaaMode[q]);
    SetIntIfExists("r_anisoLevel", aniso[q]);
    SetIntIfExists("g_drawShadows", shadows[q]);
    SetIntIfExists("pe_bloom", onOff[q]);
    SetIntIfExists("pe_bloomQuality", quality[q]);
    SetIntIfExists("pe_dofEnabled", onOff[q]);
    SetIntIfExists("pe_dofQuality", quality[q]);
    SetIntIfExists("pe_heatHaze", onOff[q]);
    SetIntIfExists("g_softParticles", onOff[q]);
    SetIntIfExists("r_shadersQuality", shaders[q]);
}

// Takes the features after the rules have been applied, so the CVars can differ from what the
// hardware reported. The profile is that of the highest flag set; with no flag set its CVar keeps
// its earlier text.
void DeviceFeatures::PublishVersions(const DeviceFeatures& f, u32 vendorId)
{
    r_psVersion.SetInt(f.maxPixelShader);
    r_vsVersion.SetInt(f.maxVertexShader);
    if (f.vs30)
        r_vsProfile.SetText("3.0");
    else if (f.vs20)
        r_vsProfile.SetText("2.0");
    else if (f.vs11)
        r_vsProfile.SetText("1.1");
    if (f.ps30)
        r_psProfile.SetText("3.0");
    else if (f.ps2b)
        r_psProfile.SetText("2.b");
    else if (f.ps2a)
        r_psProfile.SetText("2.a");
    else if (f.ps20)
        r_psProfile.SetText("2.0");
    else if (f.ps14)
        r_psProfile.SetText("1.4");
    else if (f.ps11)
        r_psProfile.SetText("1.1");
    r_vendor.SetText(vendorId == VENDOR_ATI ? "ATI" : vendorId == VENDOR_NVIDIA ? "NVIDIA" : "UNKNOWN");
}

void DeviceFeatures::Detect()
{
    DeviceFeatures& f = s_features;
    // Reset before the early return below, so that without a device the record holds defaults and
    // not the results of an earlier run.
    f = DeviceFeatures();
    gfx::IGfxSystem* system = GetGfxSystem();
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!system || !device)
        return;
    gfx::AdapterIdentifier adapter;
    SetLastResult(system->GetAdapterIdentifier(adapter));
    const gfx::Format depth = device->GetPresentParams().autoDepthStencilFormat;
    gfx::DeviceCaps caps;
    SetLastResult(device->GetDeviceCaps(caps));
    f.stencil = depth == gfx::Format::D15S1 || depth == gfx::Format::D24S8 || depth == gfx::Format::D24X4S4;
    // Needs both sides: the caps may offer two-sided stencil while the chosen depth format has no
    // stencil bits to use it on.
    f.twoSidedStencil = f.stencil && caps.twoSidedStencil;

    // The low 16 bits hold the version, major in the high byte and minor in the low one, so 1.4 is
    // 0x104. The upper half is a shader type tag and would spoil the comparisons.
    const u32 vs = caps.vertexShaderVersion & 0xFFFF;
    const u32 ps = caps.pixelShaderVersion & 0xFFFF;
    f.vs11 = vs >= 0x101;
    f.vs20 = vs >= 0x200;
    f.vs30 = vs >= 0x300;
    f.ps11 = ps >= 0x101;
    f.ps14 = ps >= 0x104;
    f.ps20 = ps >= 0x200;
    f.ps30 = ps >= 0x300;
    // The profile name is needed because 2.a and 2.b cannot be told from plain 2.0 by the tests
    // above.
    const char* profile = device->GetPixelShaderProfile();
    f.ps2a = StrCmp(profile, "ps_2_a") == 0;
    f.ps2b = StrCmp(profile, "ps_2_b") == 0;
    // Must run before the rules file: its MaxVertexShader and MaxPixelShader actions write the
    // maximums directly, and a later call would derive them again from the flags.
    f.UpdateMaxVersions();

    f.nonPow2Textures = caps.nonPow2Conditional;
    f.maxVertexShaderConstants = static_cast<int>(caps.maxVertexShaderConst);
    // Clamped to the number of planes the renderer uses, while the log prints the unclamped caps
    // value.
    f.userClipPlanes = static_cast<int>(std::min(caps.maxUserClipPlanes, MAX_USED_CLIP_PLANES));
    f.maxAnisotropy = static_cast<int>(caps.maxAnisotropy);

    struct MaskBit {
        u32 bit;
        u32 type;
        u32 quality;
        bool nvidiaOnly;
    };
    // Each entry pairs a mask bit with the sample count and quality level to ask for. The CSAA
    // modes are 4-sample types told apart by quality, 2 or 4, and are asked of NVIDIA adapters
    // only.
    static const MaskBit bits[] = {
        {MSAA_MASK_2X, 2, 0, false},     {MSAA_MASK_4X, 4, 0, false},     {MSAA_MASK_6X, 6, 0, false},
        {MSAA_MASK_8XCSAA, 4, 2, true},  {MSAA_MASK_16XCSAA, 4, 4, true}, {MSAA_MASK_8X, 8, 0, false},
        {MSAA_MASK_16X, 16, 0, false},
    };
    for (const MaskBit& b : bits) {
        if (b.nvidiaOnly && adapter.vendorId != VENDOR_NVIDIA)
            continue;
        // Windowed and fullscreen support are probed separately, because a mode can be available
        // in one and not in the other.
        if (CheckMultiSampleType(b.type, b.quality, false))
            f.multisampleWindowed |= b.bit;
        if (CheckMultiSampleType(b.type, b.quality, true))
            f.multisampleFullscreen |= b.bit;
    }

    if (FileServer::Get()->FileExists(DEVICE_FEATURES_FILE)) {
        Lexan lexer;
        // A missing or unreadable file leaves the detected values as they are, and so detection
        // never depends on it.
        if (lexer.OpenFile(DEVICE_FEATURES_FILE, LexanFlags::DottedIntegers))
            ParseFile(lexer, adapter, f);
    }

    PublishVersions(f, adapter.vendorId);
    // Comes after the rules because they may set defaultQuality or change maxPixelShader. It
    // overwrites the preset variables, so the adjustments below have to follow it.
    ApplyQuality(ResolveQuality(f.defaultQuality, f.maxPixelShader));
    CVar* shadersQuality = CVar::Find("r_shadersQuality");
    // Pixel shader 2.0 and below is held to the lowest shader quality whatever the preset: with
    // DefaultQuality high and a maximum of 20, ApplyQuality sets 2 and this puts it back to 0.
    if (r_psVersion.GetInt() <= 20 && shadersQuality && shadersQuality->GetInt() > 0)
        shadersQuality->SetInt(0);
    // The depth texture is switched on when at least one of the three effects is on, read back
    // from the CVars. If either of the two variables named here is not registered, g_drawDepthTex
    // is left alone.
    if (CVar::Find("pe_heatHaze") && CVar::Find("pe_dofEnabled")) {
        const bool depthTex =
            GetBoolIfExists("pe_heatHaze") || GetBoolIfExists("pe_dofEnabled") || GetBoolIfExists("g_softParticles");
        SetIntIfExists("g_drawDepthTex", depthTex ? 1 : 0);
    }
}

// Returns whether the device meets the minimum, not whether the log was written. It may also
// change device state, through the instancing switch.
bool DeviceFeatures::WriteCapsLog()
{
    const DeviceFeatures& f = s_features;
    gfx::IGfxSystem* system = GetGfxSystem();
    gfx::IGfxDevice* device = GetGfxDevice();
    if (!system || !device)
        return false;
    gfx::AdapterIdentifier a;
    system->GetAdapterIdentifier(a);
    gfx::DeviceCaps c;
    device->GetDeviceCaps(c);
    // Shader model 3.0 has instancing built in. Older devices are asked whether they know the
    // special INST format, and only those need the render state below.
    bool instancing = (c.vertexShaderVersion & 0xFFFF) >= 0x300;
    if (!instancing && gfx::Succeeded(system->CheckDeviceFormat(gfx::Format::X8R8G8B8, gfx::Usage::None,
                                                                gfx::ResourceType::Surface, gfx::Format::INST))) {
        instancing = true;
        // The device's way of switching instancing on: the four-character code in POINTSIZE.
        device->SetRenderState(gfx::RS_POINTSIZE, static_cast<u32>(gfx::Format::INST));
    }

    FixedPath path = GetSystemPaths().userFolder;
    path.AppendPath(DEVICE_CAPS_LOG);
    FileHandle file = FileServer::Get()->Open(path.CStr(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
    // Failing to open the log costs only a warning; the support checks further down still run and
    // decide the result.
    if (!file.IsOpen()) {
        ZEL_LOG_WARNING("DeviceFeatures::WriteCapsLog: cannot write '%s'", path.CStr());
    } else {
        WriteLine(file, "Description: %s", a.description);
        WriteLine(file, "Driver:      %s", a.driver);
        WriteLine(file, "VendorId:    %X", a.vendorId);
        WriteLine(file, "DeviceId:    %X", a.deviceId);
        WriteLine(file, "SubSysId:    %X", a.subSysId);
        WriteLine(file, "Revision:    %d", static_cast<int>(a.revision));
        WriteLine(file, "Driver version info:");
        WriteLine(file, "  Product:    %d", a.driverProduct);
        WriteLine(file, "  Version:    %d", a.driverVersion);
        WriteLine(file, "  SubVersion: %d", a.driverSubVersion);
        WriteLine(file, "  Build:      %d", a.driverBuild);
        WriteLine(file, "WHQLLevel:    %d", static_cast<int>(a.whqlLevel));
        WriteLine(file, "Texture max size: %d x %d", static_cast<int>(c.maxTextureWidth),
                  static_cast<int>(c.maxTextureHeight));
        WriteLine(file, "Guard band: ( %g, %g, %g, %g )", c.guardBandLeft, c.guardBandTop, c.guardBandRight,
                  c.guardBandBottom);
        WriteLine(file, "MaxTextureBlendStages: %d", static_cast<int>(c.maxTextureBlendStages));
        WriteLine(file, "MaxSimultaneousTextures: %d", static_cast<int>(c.maxSimultaneousTextures));
        WriteLine(file, "MaxActiveLights: %d", static_cast<int>(c.maxActiveLights));
        WriteLine(file, "MaxUserClipPlanes: %d", static_cast<int>(c.maxUserClipPlanes));
        // The raw caps value in hexadecimal, type tag included, so 3.0 ends in 0300. The "Current"
        // lines after it show the decimal value left by the rules, such as 30, which makes an
        // override visible in the log.
        WriteLine(file, "VertexShaderVersion: %X", c.vertexShaderVersion);
        WriteLine(file, "PixelShaderVersion: %X", c.pixelShaderVersion);
        WriteLine(file, "CurrentVertexShaderVersion: %d", f.maxVertexShader);
        WriteLine(file, "CurrentPixelShaderVersion: %d", f.maxPixelShader);
        WriteLine(file, "Geometry instancing: %s", instancing ? "supported" : "not supported");
        WriteLine(file, "Depth bias supported: %s", c.depthBias ? "yes" : "no");
        WriteLine(file, "Slope-scale based depth bias supported: %s", c.slopeScaleDepthBias ? "yes" : "no");
        WriteLine(file, "HwRasterization: %s", TrueFalse(c.hwRasterization));
        WriteLine(file, "HwTnL: %s", TrueFalse(c.hwTransformAndLight));
        WriteLine(file, "PureDevice: %s", TrueFalse(c.pureDevice));
        WriteLine(file, "CubeMap: %s", TrueFalse(c.cubeMap));
        WriteLine(file, "VolumeMap: %s", TrueFalse(c.volumeMap));
        WriteLine(file, "TextureAddressCaps:");
        WriteLine(file, "\twrap: %s", TrueFalse(c.addressWrap));
        WriteLine(file, "\tclamp: %s", TrueFalse(c.addressClamp));
        WriteLine(file, "\tborder: %s", TrueFalse(c.addressBorder));
        WriteLine(file, "Projective textures: %s", TrueFalse(c.projectedTextures));
        WriteLine(file, "MaxPointSize: %g", c.maxPointSize);
        WriteLine(file, "MaxPrimitiveCount: %d", static_cast<int>(c.maxPrimitiveCount));
        WriteLine(file, "MaxVertexIndex: %d", static_cast<int>(c.maxVertexIndex));
        WriteLine(file, "MaxStreams: %d", static_cast<int>(c.maxStreams));
        WriteLine(file, "MaxStreamsStride: %d", static_cast<int>(c.maxStreamStride));
        WriteLine(file, "MaxAnisotropy: %d", static_cast<int>(c.maxAnisotropy));
        WriteLine(file, "MaxVertexBlendMatrices: %d", static_cast<int>(c.maxVertexBlendMatrices));
        WriteLine(file, "MaxVertexBlendMatrixIndex: %d", static_cast<int>(c.maxVertexBlendMatrixIndex));
        WriteLine(file, "FullScreenGamma: %s", TrueFalse(c.fullScreenGamma));
        WriteLine(file, "COLORWRITEENABLE: %s", TrueFalse(c.colorWriteEnable));
        WriteLine(file, "MASKZ: %s", TrueFalse(c.maskZ));
        WriteLine(file, "BLENDOP: %s", TrueFalse(c.blendOp));
        WriteLine(file, "CLIPPLANESCALEDPOINTS: %s", TrueFalse(c.clipPlaneScaledPoints));
        WriteLine(file, "CLIPTLVERTS: %s", TrueFalse(c.clipTransformedVertices));
        WriteLine(file, "TSSARGTEMP: %s", TrueFalse(c.textureArgTemp));
        WriteLine(file, "DIRECTIONALLIGHTS: %s", TrueFalse(c.directionalLights));
        WriteLine(file, "LOCALVIEWER: %s", TrueFalse(c.localViewer));
        WriteLine(file, "POSITIONALLIGHTS: %s", TrueFalse(c.positionalLights));
        WriteLine(file, "TEXGEN: %s", TrueFalse(c.texGen));
        WriteLine(file, "TWEENING: %s", TrueFalse(c.tweening));
        WriteLine(file, "Dp3: %s", TrueFalse(c.dotProduct3));
        WriteLine(file, "Lerp: %s", TrueFalse(c.lerp));
        WriteLine(file, "MaxNpatchTessellationLevel: %g", c.maxNpatchTessellationLevel);
        file.Close();
    }

    // Checked after the log is written, so a refused device still leaves its capabilities on disk.
    if (f.notSupported) {
        ZEL_LOG_FATAL("This device is not supported");
        return false;
    }
    if (!f.vs11) {
        ZEL_LOG_FATAL("This device does not support shaders");
        return false;
    }
    // Tests the flag and not the caps, so a rule can cause the refusal: MaxPixelShader 14 clears
    // ps20 even on hardware that reports 3.0.
    if (!f.ps20) {
        ZEL_LOG_FATAL("Device must support shaders at least v.2.0");
        return false;
    }
    return true;
}

} // namespace zel::rend
