// Texture bindings, texture maps and the texture manager on the null backend.
#include <filesystem>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Lexan.h"
#include "kernel/SystemPaths.h"
#include "rendersystem/TextureTestUtil.h"

namespace zel::test {
namespace {

using rend::SamplerSetting;
using rend::Texture;
using rend::TextureManager;
using rend::TexMap;

// Exercises texture bindings, the maps they show and the manager's registries, with a null device
// standing in for the graphics hardware. A binding holds sampler settings and refers to a map, and
// several bindings can share one map found by its normalised name. Tests write image files, load
// them by name and then look at the device state, the captured log or the registry counts. A new
// binding starts with no reference, so a test takes one before relying on it and releases it at
// the end. Counts of maps and bindings are compared with the base values taken after the device
// starts, since the device brings some of its own.
class TextureTest : public TextureTestBase {
protected:
    // A sampler block parsed into a new binding (count 0 after the call: the caller
    // takes a reference).
    Texture* Parse(const std::string& text, bool* ok)
    {
        // The binding is handed back even when parsing fails, so the caller has to release it
        // whatever ok says.
        Texture* t = Texture::Create();
        TextureManager::AddBinding(t);
        Lexan lexer;
        EXPECT_TRUE(lexer.OpenBuffer(text.c_str(), static_cast<u32>(text.size()), "test.mmp", 0));
        *ok = t->ParseSampler(lexer);
        return t;
    }
};

TEST_F(TextureTest, NewBindingDefaultsAndSettingRules)
{
    Texture* t = Texture::Create();
    ASSERT_NE(t, nullptr);
    t->AddRef();
    EXPECT_EQ(t->GetRefCount(), 1);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Trilinear));
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::AddressU), 1u);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::MaxAnisotropy), 1u);
    EXPECT_EQ(t->GetSamplerStateF(SamplerSetting::MipMapLodBias), 0.0f);
    EXPECT_FALSE(t->IsValid());

    // Neither 0 nor 9 is accepted as a filter mode: both fall back to Point and raise the
    // no-anisotropy flag. The flags are cleared on each pass, so the second value has to raise the
    // flag itself.
    for (u32 value : {0u, 9u}) {
        t->SetFlags(0);
        t->SetSamplerState(SamplerSetting::Filter, value);
        EXPECT_EQ(t->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Point)) << value;
        EXPECT_TRUE(t->GetFlags() & rend::TEXFLAG_FORCE_NO_ANISO);
    }
    // Address mode 2 does not stick and the setting reads 1, while 4 is kept. A magnification
    // filter of 3 likewise reads back as 1.
    t->SetSamplerState(SamplerSetting::AddressU, 2);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::AddressU), 1u);
    t->SetSamplerState(SamplerSetting::AddressV, 4);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::AddressV), 4u);
    t->SetSamplerState(SamplerSetting::MagFilter, 3);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::MagFilter), 1u);
    t->SetSamplerState(SamplerSetting::Filter, static_cast<u32>(rend::FilterMode::Bilinear));
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Bilinear));
    // The combined Filter value follows the separate filters. Bilinear without its mip filter
    // reads as Linear, and once the min filter is 1 while the mag filter stays linear no named
    // mode fits, so it reads as Custom.
    t->SetSamplerState(SamplerSetting::MipFilter, 0);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Linear));
    t->SetSamplerState(SamplerSetting::MinFilter, 1);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Custom));
    t->Release();
}

TEST_F(TextureTest, ApplyGoesThroughTheCacheAndTheAnisotropyOverride)
{
    Texture* t = TextureManager::LoadTexture("textures/misc/no_texture", 1);
    ASSERT_NE(t, nullptr);
    t->AddRef();
    null->calls.clear();
    ASSERT_TRUE(t->Apply(2));
    // The override shows on the device only: a new binding's own maximum anisotropy is 1, yet
    // stage 2 receives 16 together with min filter 3.
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MINFILTER], 3u);
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MAXANISOTROPY], 16u);
    EXPECT_EQ(Device()->textures[2], t->GetTexMap()->GetTexture());
    // The same binding again: the cache holds every value.
    null->calls.clear();
    ASSERT_TRUE(t->Apply(2));
    // The null device records the calls it gets, so an empty list shows that neither the texture
    // nor a sampler value was sent a second time.
    EXPECT_TRUE(null->calls.empty());

    // Point filtering is exempt from the override: the device gets 1 for min and mag, no mip
    // filter, and the binding's own anisotropy of 4 instead of 16.
    t->SetSamplerState(SamplerSetting::Filter, static_cast<u32>(rend::FilterMode::Point));
    t->SetSamplerState(SamplerSetting::MaxAnisotropy, 4);
    ASSERT_TRUE(t->Apply(2));
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MINFILTER], 1u);
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MAGFILTER], 1u);
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MIPFILTER], 0u);
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MAXANISOTROPY], 4u);

    // An image for screen-aligned quads keeps its linear filter under the override.
    t->SetFlags(0);
    // The flags are cleared just before, so a no-anisotropy flag left by earlier settings cannot
    // be what holds the override off. The linear min filter has to come from this call.
    t->UseScreenFilter();
    ASSERT_TRUE(t->Apply(2));
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::Filter), static_cast<u32>(rend::FilterMode::Linear));
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MINFILTER], u32(gfx::TEXF_LINEAR));
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MAGFILTER], u32(gfx::TEXF_LINEAR));
    EXPECT_EQ(Device()->samplerStates[2][gfx::SAMP_MIPFILTER], 0u);

    // The texture sits in stage 2, so unbinding has to reach past stage 0 to clear it.
    rend::UnbindAllTextures();
    EXPECT_EQ(Device()->textures[2], nullptr);
    EXPECT_EQ(Device()->stageStates[0][gfx::TSS_COLOROP], 1u);
    t->Release();

    // A binding that was never given a map has nothing to send, and Apply reports that by
    // returning false.
    Texture* empty = Texture::Create();
    EXPECT_FALSE(empty->Apply(0));
    empty->Release();
}

TEST_F(TextureTest, SamplerBlocks)
{
    bool ok = false;
    // The block mixes keywords that take a value with bare flags at the end. The path is written
    // with capitals, forward slashes and an extension, to be normalised below.
    Texture* t = Parse("{ texture \"Textures/Walls/Brick.TGA\" addressU Clamp addressV Border magFilter Point "
                       "filter Trilinear mipMapLodBias -0.5 maxAnisotropy 8 gamma 2 forceNoAniso noNeedAlpha }",
                       &ok);
    t->AddRef();
    EXPECT_TRUE(ok);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::AddressU), 3u);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::AddressV), 4u);
    EXPECT_EQ(t->GetSamplerStateF(SamplerSetting::MipMapLodBias), -0.5f);
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::MaxAnisotropy), 8u);
    // The whole flag word is compared, so a flag raised by any other keyword in the block would
    // fail here too.
    EXPECT_EQ(t->GetFlags(), rend::TEXFLAG_FORCE_NO_ANISO | rend::TEXFLAG_NO_NEED_ALPHA);
    // The map is named and registered, not loaded.
    ASSERT_NE(t->GetTexMap(), nullptr);
    // The map's name is lower case with backslashes and no extension, and this is the form
    // FindTexMap is asked for.
    EXPECT_STREQ(t->GetTexMap()->GetName().CStr(), "textures\\walls\\brick");
    EXPECT_FALSE(t->GetTexMap()->IsValid());
    EXPECT_EQ(TextureManager::FindTexMap("textures\\walls\\brick"), t->GetTexMap());
    t->Release();

    LogCapture log;
    // A word where a number belongs fails the whole parse.
    t = Parse("{ mipMapLodBias soft }", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(log.ContainsAny("Expected float value"));
    t->Release();
    // An unknown address mode is milder than a bad number: it is logged, the setting keeps its
    // default of 1 and the parse still succeeds.
    t = Parse("{ addressU Sideways }", &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(log.ContainsAny("Can't parse Sideways"));
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::AddressU), 1u);
    t->Release();
    // Without an opening brace there is no block to read, so the parse fails at once.
    t = Parse("texture x", &ok);
    EXPECT_FALSE(ok);
    t->Release();
}

TEST_F(TextureTest, NamesShareOneMapAndDdsComesFirst)
{
    // The two files differ in size and colour, so the loaded map tells which one was read: 4 x 4
    // green for the TGA, 8 x 8 blue for the DDS.
    WriteImage("textures/car.tga", 4, 4, 0xFF00FF00, gfx::ImageFileType::TGA);
    WriteImage("textures/car.dds", 8, 8, 0xFF0000FF, gfx::ImageFileType::DDS);
    // Case, slash direction and extension differ between the two requests, but both reduce to
    // textures\car. Each load makes its own binding, and only the map is shared.
    Texture* a = TextureManager::LoadTexture("Textures/Car.DDS", 1);
    Texture* b = TextureManager::LoadTexture("textures\\car", 1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->AddRef();
    b->AddRef();
    EXPECT_NE(a, b);
    EXPECT_EQ(a->GetTexMap(), b->GetTexMap());
    EXPECT_STREQ(a->GetTexMap()->GetName().CStr(), "textures\\car");
    u32 w = 0, h = 0;
    a->GetSize(w, h);
    EXPECT_EQ(w, 8u); // the DDS file, not the TGA
    EXPECT_EQ(FirstPixel(a), 0xFF0000FFu);
    EXPECT_EQ(a->GetTexMap()->GetKind(), rend::TEXMAP_FILE_2D);
    // WriteImage stores a full mip chain for DDS, which for 8 x 8 is four levels (8, 4, 2, 1). Mip
    // mode 1 has to keep more than the first.
    EXPECT_GT(a->GetTexMap()->GetTexture()->GetLevelCount(), 1u);
    // Loading the name the map already has loads nothing.
    null->calls.clear();
    // The call list was emptied just before, so a single CreateTexture would mean the map had been
    // built again instead of recognised by its name.
    EXPECT_TRUE(b->Load("textures\\car", 1));
    EXPECT_EQ(null->CountCalls("CreateTexture"), 0u);
    a->Release();
    b->Release();
    EXPECT_EQ(TextureManager::FindTexMap("textures\\car"), nullptr); // gone with its last binding
}

TEST_F(TextureTest, MissingFileBindsTheFallbackAndIsTriedAgain)
{
    LogCapture log;
    Texture* t = TextureManager::LoadTexture("textures/no/such", 0);
    ASSERT_NE(t, nullptr);
    t->AddRef();
    EXPECT_STREQ(t->GetTexMap()->GetName().CStr(), rend::FALLBACK_TEXTURE_NAME);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "texmap failed to load: textures\\no\\such"));
    // The failed name leaves no entry in the registry. If one stayed, later loads would find it
    // and never look for the file again.
    EXPECT_EQ(TextureManager::FindTexMap("textures\\no\\such"), nullptr);
    // Mip mode 0 shows in the sampler settings: the mip filter is off and the level bias is -16,
    // also when the fallback is what got bound.
    EXPECT_EQ(t->GetSamplerState(SamplerSetting::MipFilter), 0u);
    EXPECT_EQ(t->GetSamplerStateF(SamplerSetting::MipMapLodBias), -16.0f);
    log.Clear();
    // The log was cleared, so this error has to come from a second attempt. Both bindings end up
    // on the one fallback map.
    Texture* again = TextureManager::LoadTexture("textures/no/such", 0);
    again->AddRef();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "texmap failed to load"));
    EXPECT_EQ(again->GetTexMap(), t->GetTexMap());
    // Once the file is there, the next load finds it.
    WriteImage("textures/no/such.dds", 2, 2, 0xFF123456, gfx::ImageFileType::DDS);
    // The first two bindings still hold the fallback at this point, and that must not keep the new
    // file from being loaded.
    Texture* found = TextureManager::LoadTexture("textures/no/such", 0);
    found->AddRef();
    EXPECT_EQ(FirstPixel(found), 0xFF123456u);
    found->Release();
    again->Release();
    t->Release();
}

// A mod that removes the fallback image, or replaces it (and every other image) with one
// the loader refuses, gets a blank fallback made in memory: one ERROR, no FATAL, and every
// later failed load shares it.
TEST_F(TextureTest, WithoutAReadableFallbackOneIsMadeInMemory)
{
    // Both rounds expect the same outcome, first with no fallback file and then with one that
    // cannot be read.
    for (const bool bomb : {false, true}) {
        SCOPED_TRACE(bomb ? "a refused fallback image" : "no fallback image");
        // The image leaves both the disk and the server's index, because an index entry left
        // behind would name a file that no longer exists.
        std::filesystem::remove(m_data.File("data/textures/misc/no_texture.dds"));
        FileServer::Get()->RemoveFromIndex("textures/misc/no_texture.dds");
        // The replacement has 35 bytes, 9 from the literal and 26 of padding. That is shorter than
        // the 128 bytes that open a DDS file, so there is no complete header to read.
        if (bomb)
            WriteFile(m_data.File("data/textures/misc/no_texture.dds"), std::string("DDS |\xff\xff\xff\xff", 9) +
                                                                            std::string(26, '\xff'));
        LogCapture log;
        // Each round asks for names of its own, so nothing left from the first round can answer a
        // load in the second.
        Texture* first = TextureManager::LoadTexture(bomb ? "textures/absent2" : "textures/absent", 0);
        ASSERT_NE(first, nullptr);
        first->AddRef();
        Texture* second = TextureManager::LoadTexture(bomb ? "textures/gone2" : "textures/gone", 0);
        ASSERT_NE(second, nullptr);
        second->AddRef();
        // The first binding is still held during the second load, so the blank map is alive and
        // can be shared instead of made again.
        EXPECT_EQ(first->GetTexMap(), second->GetTexMap());
        ASSERT_NE(first->GetTexMap(), nullptr);
        EXPECT_TRUE(first->GetTexMap()->IsValid());
        EXPECT_FALSE(log.ContainsAny("FATAL"));
        // The level is checked as well as the text, since a fatal line need not contain the word
        // itself.
        EXPECT_EQ(std::count_if(log.Lines().begin(), log.Lines().end(),
                                [](const LogCapture::Line& l) { return l.level == LOG_FATAL; }),
                  0);
        // One message for two failed loads shows that the second reused the blank map. The log is
        // captured afresh in each round, so the second round must report its own.
        EXPECT_EQ(std::count_if(log.Lines().begin(), log.Lines().end(),
                                [](const LogCapture::Line& l) {
                                    return l.text.find("a blank one is made in its place") != std::string::npos;
                                }),
                  1);
        // Both bindings go before the next round, so the test no longer keeps the blank map alive
        // when the second round expects a new one.
        second->Release();
        first->Release();
    }
}

TEST_F(TextureTest, ReloadAllReloadsOnlyChangedFilesAndShowMipsMarksThemAll)
{
    WriteImage("textures/a.dds", 4, 4, 0xFF111111, gfx::ImageFileType::DDS);
    WriteImage("textures/b.dds", 4, 4, 0xFF222222, gfx::ImageFileType::DDS);
    WriteImage("textures/misc/mips.dds", 8, 8, 0xFFFF0000, gfx::ImageFileType::DDS);
    Texture* a = TextureManager::LoadTexture("textures/a", 1);
    Texture* b = TextureManager::LoadTexture("textures/b", 1);
    a->AddRef();
    b->AddRef();
    // Nothing has been written since the loads, so nothing is reloaded.
    EXPECT_EQ(TextureManager::ReloadAll(), 0u);
    WriteImage("textures/a.dds", 8, 8, 0xFF333333, gfx::ImageFileType::DDS); // another size
    // Only the rewritten file counts. The map is updated in place: binding a shows the new colour
    // without being loaded again, and b keeps its own.
    EXPECT_EQ(TextureManager::ReloadAll(), 1u);
    EXPECT_EQ(FirstPixel(a), 0xFF333333u);
    EXPECT_EQ(FirstPixel(b), 0xFF222222u);

    // The mips image takes over the contents of the file maps, so a turns red although its file
    // has not changed.
    TextureManager::ShowMips();
    EXPECT_EQ(FirstPixel(a), 0xFFFF0000u);
    EXPECT_EQ(TextureManager::FindTexMap("textures\\misc\\mips"), nullptr); // released after use
    // Both file maps plus the fallback... only file maps that were shown; each once.
    EXPECT_EQ(TextureManager::ReloadAll(), 2u);
    // The colour comes from the second version of the file. The mark set by ShowMips is used up by
    // one reload, so the next call finds nothing to do.
    EXPECT_EQ(FirstPixel(a), 0xFF333333u);
    EXPECT_EQ(TextureManager::ReloadAll(), 0u);
    a->Release();
    b->Release();
}

TEST_F(TextureTest, ReplaceTextureRedirectsEveryBinding)
{
    WriteImage("textures/water.dds", 4, 4, 0xFF0000FF, gfx::ImageFileType::DDS);
    Texture* file = TextureManager::LoadTexture("textures/water", 1);
    file->AddRef();
    Texture* dyn = TextureManager::CreateDynamicTexture("reflection", 16, 16, rend::DYNTEX_RT_ALPHA, false);
    ASSERT_NE(dyn, nullptr);
    dyn->AddRef();
    EXPECT_STREQ(dyn->GetTexMap()->GetName().CStr(), "dyntexture_reflection");
    // The target is given in another spelling than the one loaded and still matches, because the
    // name is normalised first. The existing binding switches at once, without a new load.
    TextureManager::ReplaceTexture("Textures/Water.dds", dyn);
    EXPECT_EQ(file->GetTexMap(), dyn->GetTexMap());
    EXPECT_EQ(TextureManager::GetOverrideCount(), 1u);
    // Later loads of the name find the override.
    Texture* later = TextureManager::LoadTexture("textures/water", 1);
    later->AddRef();
    EXPECT_EQ(later->GetTexMap(), dyn->GetTexMap());

    // Another binding under the same name: the first override goes, bindings switch.
    Texture* other = TextureManager::CreateDynamicTexture("other", 8, 8, rend::DYNTEX_ARGB, false);
    other->AddRef();
    // The redirect goes by the map being shown, not by how a binding was made. That is why file
    // and later move to the new map, and why dyn loses its own.
    TextureManager::ReplaceTexture("textures\\water", other);
    EXPECT_EQ(TextureManager::GetOverrideCount(), 1u);
    EXPECT_EQ(file->GetTexMap(), other->GetTexMap());
    EXPECT_EQ(later->GetTexMap(), other->GetTexMap());
    EXPECT_EQ(dyn->GetTexMap(), other->GetTexMap()); // it showed the old map too

    // No binding: the override goes, the bindings stay where they are.
    TextureManager::ReplaceTexture("textures\\water", nullptr);
    EXPECT_EQ(TextureManager::GetOverrideCount(), 0u);
    EXPECT_EQ(file->GetTexMap(), other->GetTexMap());
    for (Texture* t : {file, dyn, later, other})
        t->Release();
}

TEST_F(TextureTest, MemorySizeOfADxt1MapFollowsItsMipMode)
{
    // DXT1 packs a block of 4 x 4 texels into 8 bytes, so level 0 takes 64 x 64 x 8 = 32768 bytes.
    WriteImage("textures/big.dds", 256, 256, 0xFF808080, gfx::ImageFileType::DDS, gfx::Format::DXT1);
    Texture* t = TextureManager::LoadTexture("textures/big", 1);
    t->AddRef();
    EXPECT_EQ(t->GetTexMap()->GetLevelDesc().format, gfx::Format::DXT1);
    // With mips the size is an estimate: 32768 x 1.3 = 42598.4, cut to a whole number. Adding up
    // the real levels down to 1 x 1 would give 43704.
    EXPECT_EQ(t->GetTexMap()->GetMemorySize(), 42598u);
    // Mode 3 reloads the same map, and its size is then that of level 0 alone, with no share for
    // mips.
    ASSERT_TRUE(t->GetTexMap()->Load(3));
    EXPECT_EQ(t->GetTexMap()->GetMemorySize(), 32768u);
    t->Release();
}

// One pixel format and the bytes a converted texel should have in memory, lowest byte first. An
// empty list marks a format WritePixels does not convert.
struct WriteCase {
    const char* name;
    gfx::Format format;
    std::vector<u8> bytes; // of the texel 0x80FF4020
};

class WritePixelsTest : public TextureTestBase, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(WritePixelsTest, ConvertsByteExact)
{
    const WriteCase& c = GetParam();
    // The map starts as all zero bits, so a byte that is not zero afterwards was put there by
    // WritePixels.
    WriteImage("textures/w.dds", 4, 2, 0, gfx::ImageFileType::DDS, c.format);
    Texture* t = TextureManager::LoadTexture("textures/w", 0);
    t->AddRef();
    ASSERT_EQ(t->GetTexMap()->GetLevelDesc().format, c.format);
    // 3 x 3 texels: clamped to the map's 4 x 2, the rest of the map stays as it was.
    const u32 texels[9] = {0x80FF4020, 0x80FF4020, 0x80FF4020, 0x80FF4020, 0x80FF4020,
                           0x80FF4020, 0x80FF4020, 0x80FF4020, 0x80FF4020};
    // Three rows are offered and the map has two, so 3 x 2 texels are written and column 3 stays
    // zero.
    t->WritePixels(3, 3, texels);
    u32 pitch = 0;
    const u8* bits = static_cast<const u8*>(t->LockLevel0(pitch));
    ASSERT_NE(bits, nullptr);
    if (c.bytes.empty()) {
        for (u32 i = 0; i < 8; ++i)
            EXPECT_EQ(bits[i], 0) << i; // no conversion: nothing written
    } else {
        // Three spots are checked: the first texel, the last one written at column 2 of row 1, and
        // the untouched column 3 of row 0. Row 1 is found through the pitch, since a row may be
        // longer than its texels.
        const size_t n = c.bytes.size();
        EXPECT_EQ(std::vector<u8>(bits, bits + n), c.bytes);
        EXPECT_EQ(std::vector<u8>(bits + pitch + 2 * n, bits + pitch + 3 * n), c.bytes);
        EXPECT_EQ(std::vector<u8>(bits + 3 * n, bits + 4 * n), std::vector<u8>(n, 0));
    }
    t->UnlockLevel0();
    t->Release();
}

// The texel 0x80FF4020 has alpha 80, red FF, green 40 and blue 20. For R5G6B5 these shrink to 31,
// 16 and 4, which makes 0xFA04, stored as 04 FA. With one alpha bit and five bits of green the
// result is 0xFD04, and with four bits each it is 0x8F42.
INSTANTIATE_TEST_SUITE_P(Formats, WritePixelsTest,
                         ::testing::Values(WriteCase{"A8R8G8B8", gfx::Format::A8R8G8B8, {0x20, 0x40, 0xFF, 0x80}},
                                           WriteCase{"R5G6B5", gfx::Format::R5G6B5, {0x04, 0xFA}},
                                           WriteCase{"A1R5G5B5", gfx::Format::A1R5G5B5, {0x04, 0xFD}},
                                           WriteCase{"A4R4G4B4", gfx::Format::A4R4G4B4, {0x42, 0x8F}},
                                           WriteCase{"L8", gfx::Format::L8, {}}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST_F(TextureTest, FullRegistriesRefuseTheNextCreation)
{
    LogCapture log;
    std::vector<TexMap*> maps;
    // The registry already holds the device's own maps, so the loop fills up to the limit instead
    // of adding a fixed number.
    while (TextureManager::GetTexMapCount() < rend::TEXMAP_REGISTRY_SIZE) {
        TexMap* m = TexMap::Create();
        ASSERT_TRUE(TextureManager::AddTexMap(m));
        m->AddRef();
        maps.push_back(m);
    }
    EXPECT_EQ(TextureManager::CreateDynamicTexture("one too many", 4, 4, rend::DYNTEX_ARGB, false), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "registry is full"));
    EXPECT_EQ(TextureManager::GetTexMapCount(), rend::TEXMAP_REGISTRY_SIZE);
    // The binding count is back at its base value, so the refused creation left no binding without
    // a map behind.
    EXPECT_EQ(TextureManager::GetBindingCount(), baseBindings);
    for (TexMap* m : maps)
        m->Release();
    // The last release of a map also frees its registry slot, which the rest of this test relies
    // on.
    EXPECT_EQ(TextureManager::GetTexMapCount(), baseMaps);

    std::vector<Texture*> bindings;
    while (TextureManager::GetBindingCount() < rend::TEXTURE_BINDING_LIST_SIZE) {
        Texture* t = Texture::Create();
        ASSERT_TRUE(TextureManager::AddBinding(t));
        t->AddRef();
        bindings.push_back(t);
    }
    log.Clear();
    // The image exists and could be read. The load fails only because no slot is left for the
    // binding.
    EXPECT_EQ(TextureManager::LoadTexture("textures/misc/no_texture", 0), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "binding list is full"));
    for (Texture* t : bindings)
        t->Release();

    std::vector<Texture*> dyns;
    // The loop runs one step past the list's size, so the last ReplaceTexture meets a full list.
    // The target names differ (o0, o1 and so on), as a repeated name would replace its override
    // instead of adding one.
    for (u32 i = 0; i <= rend::TEXTURE_OVERRIDE_LIST_SIZE; ++i) {
        Texture* d = TextureManager::CreateDynamicTexture("d", 4, 4, rend::DYNTEX_ARGB, false);
        d->AddRef();
        dyns.push_back(d);
        TextureManager::ReplaceTexture(("textures/o" + std::to_string(i)).c_str(), d);
    }
    EXPECT_EQ(TextureManager::GetOverrideCount(), rend::TEXTURE_OVERRIDE_LIST_SIZE);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "override list is full"));
    for (Texture* d : dyns)
        d->Release();
}

TEST_F(TextureTest, DynamicFailureLeavesNoMapBehind)
{
    LogCapture log;
    // The next texture creation on the device fails, after the manager has been asked for a map
    // and a binding. Both counts must then be at their base values again.
    Device()->failTextureCreations = 1;
    EXPECT_EQ(TextureManager::CreateDynamicTexture("rt", 64, 32, rend::DYNTEX_RT_ALPHA, true), nullptr);
    // The message carries the request in full: 64 by 32, the render target usage, the format and
    // the pool, followed by the device's error name.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to create dynamic 2d texture:sx = 64 sy = 32 usage = rt fmt = "
                                        "A8R8G8B8 pool = default error = GFX_ERR_OUTOFVIDEOMEMORY"));
    EXPECT_EQ(TextureManager::GetTexMapCount(), baseMaps);
    EXPECT_EQ(TextureManager::GetBindingCount(), baseBindings);
}

TEST_F(TextureTest, RenderTargetsComeBackFromAResetWithOneLevel)
{
    Texture* rt = TextureManager::CreateDynamicTexture("target", 32, 32, rend::DYNTEX_RT_ALPHA, true);
    rt->AddRef();
    // The target is created with mips, which makes the single level after the reset a real change.
    EXPECT_GT(rt->GetTexMap()->GetTexture()->GetLevelCount(), 1u);
    Device()->LoseDevice();
    // While the device is lost the test call gives 0 and nothing is restored. Only once it can be
    // reset does the call reset it and give 1.
    EXPECT_EQ(rend::TestDevice(), 0);
    Device()->MakeResettable();
    EXPECT_EQ(rend::TestDevice(), 1); // the reset found no default-pool texture alive
    ASSERT_TRUE(rt->IsValid());
    EXPECT_EQ(rt->GetTexMap()->GetTexture()->GetLevelCount(), 1u);
    // The binding stays usable across the reset, with its texture made again at the old size.
    u32 w = 0, h = 0;
    rt->GetSize(w, h);
    EXPECT_EQ(w, 32u);
    rt->Release();
}

// The renderer's shutdown ends every binding, held or not. A holder that keeps one past
// it (a scene that outlives the renderer) must be caught where it lets go: were the
// record handed to the next binding, the stale release would silently drop that one.
TEST_F(TextureTest, ABindingHeldPastTheShutdownIsReportedWhereItIsReleased)
{
#if defined(__SANITIZE_ADDRESS__)
    if constexpr (HEAP_DEFAULT_MODE != HeapMode::System)
        GTEST_SKIP() << "records are pooled: only the system-allocating heaps show a stale one";
    // The threadsafe style runs the test binary again for the death check instead of only forking,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Texture* kept = TextureManager::CreateDynamicTexture("WaterReflection", 32, 32, rend::DYNTEX_RT_COLOR, false);
    ASSERT_NE(kept, nullptr);
    kept->AddRef();
    // The shutdown ends the record although a reference is still held. TearDown calls Shutdown
    // once more, so a repeated call has to be harmless.
    rend::Shutdown();
    Texture* next = Texture::Create();
    ASSERT_NE(next, nullptr);
    // AddressSanitizer holds freed memory back for a while, so the new binding gets another
    // address and the stale pointer cannot hit it.
    EXPECT_NE(next, kept);
    EXPECT_DEATH(kept->Release(), "heap-use-after-free");
    next->Release();
#else
    GTEST_SKIP() << "needs AddressSanitizer";
#endif
}

TEST_F(TextureTest, CopiesReadsAndMips)
{
    // The back buffer into a render target and into a managed texture.
    rend::Clear(gfx::CLEAR_TARGET, 0xFF204080);
    // The two targets differ in kind, size and mips, so the copies have to work for a render
    // target as well as for a plain texture.
    Texture* rt = TextureManager::CreateDynamicTexture("copy", 16, 16, rend::DYNTEX_RT_ALPHA, false);
    Texture* plain = TextureManager::CreateDynamicTexture("plain", 8, 8, rend::DYNTEX_ARGB, true);
    rt->AddRef();
    plain->AddRef();
    EXPECT_TRUE(rt->CopyFromBackBuffer());
    EXPECT_EQ(FirstPixel(rt), 0xFF204080u);
    EXPECT_TRUE(plain->CopyFromBackBufferRect(0, 0, 4, 4));
    EXPECT_EQ(FirstPixel(plain), 0xFF204080u);

    // Level 0 written, the levels below made from it.
    std::vector<u32> texels(64, 0xFF00FF00);
    // One red texel in the top-left corner of an 8 x 8 green image shows how the levels are made:
    // averaging would mix the colours, point sampling keeps pure red.
    texels[0] = 0xFFFF0000;
    plain->WritePixels(8, 8, texels.data());
    ASSERT_TRUE(plain->RebuildMips());
    gfx::LockedRect lr;
    gfx::ITexture* t = plain->GetTexMap()->GetTexture();
    ASSERT_EQ(t->LockRect(1, lr, nullptr, gfx::LOCK_READONLY), gfx::Result::Ok);
    EXPECT_EQ(static_cast<u32*>(lr.bits)[0], 0xFFFF0000u); // point filter: the top-left texel
    t->UnlockRect(1);

    u32 small[4] = {};
    ASSERT_TRUE(plain->ReadPixels(2, 2, small));
    // Index 3 is the bottom-right of the 2 x 2 result, away from the red corner, so it must be
    // green.
    EXPECT_EQ(small[3], 0xFF00FF00u);
    // The copy goes from 8 x 8 into 16 x 16, so the source and the target need not have the same
    // size.
    EXPECT_TRUE(rt->CopyFrom(0, plain));
    rt->Release();
    plain->Release();
}

TEST_F(TextureTest, SaveToFileStaysInTheUserFolder)
{
    Texture* t = TextureManager::CreateDynamicTexture("shot", 4, 4, rend::DYNTEX_ARGB, false);
    t->AddRef();
    LogCapture log;
    EXPECT_TRUE(t->SaveToFile("shots/one.bmp", 3)); // format 3 has no type of its own: BMP
    const std::string written = std::string(GetSystemPaths().userFolder.CStr()) + "/shots/one.bmp";
    ASSERT_TRUE(std::filesystem::exists(written));
    // BMP files begin with the letters BM, so the contents are checked and not just the name.
    EXPECT_EQ(ReadFile(written).substr(0, 2), "BM");
    EXPECT_TRUE(t->SaveToFile("shots/one.dds", rend::IMAGE_FILE_DDS));
    // An absolute path, a path that climbs at once, and one that enters a folder first and then
    // climbs out past it. Looking only at the start of the name would miss the third.
    for (const char* bad : {"/tmp/escape.bmp", "../escape.bmp", "shots/../../escape.bmp"}) {
        log.Clear();
        EXPECT_FALSE(t->SaveToFile(bad, 0)) << bad;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Texture::SaveToFile")) << bad;
    }
    // Both climbing paths would land one level above the user folder, so that is where a stray
    // file is looked for.
    EXPECT_FALSE(std::filesystem::exists(std::string(GetSystemPaths().userFolder.CStr()) + "/../escape.bmp"));
    t->Release();
}

} // namespace
} // namespace zel::test
