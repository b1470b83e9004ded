// Image files of the graphics layer: DDS written and read back level by level (2-D,
// cube, volume, compressed), the refusal table of broken DDS files, stb_image files, and
// the point and triangle mip filters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "platform/gfx/GfxBuffers.h"
#include "platform/gfx/GfxFormats.h"
#include "platform/gfx/GfxImage.h"
#include "platform/gfx/ImageFile.h"
#include "platform/gfx/NullGfx.h"
#include "support/TestUtil.h"

namespace zel::test {

// Passes textures through files held in memory and compares the pixels that come back. The fixture
// makes a device for the chosen backend and fills textures with bytes worked out from face, level
// and offset, so a level that lands in the wrong place shows up as a mismatch. The round-trip
// tests save and reload such textures, the refusal tests damage one valid DDS file in a single way
// each, and the remaining tests check decoded colours and the levels made on load.
extern bool g_openGlStarted; // GlDeviceTest.cpp: the driver's own blocks skip the leak check

namespace {

using gfx::Format;
using gfx::ImageFileType;
using gfx::ResourceType;

// A device on the null backend, or on OpenGL for the tests that name it (skipped without
// an OpenGL 4.5 core context).
class ImageFileTest : public ::testing::Test {
protected:
    // SetUp asks this for the backend; the round-trip fixture overrides it with its test
    // parameter.
    virtual gfx::Backend DeviceBackend() const { return gfx::Backend::Null; }
    void SetUp() override
    {
        if (DeviceBackend() == gfx::Backend::OpenGL) {
            // Has to be set before the system is created, because SDL picks its video driver when
            // it starts. The flag is also raised beforehand, so it holds even if creation fails
            // after the driver was loaded.
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            g_openGlStarted = true;
            system = gfx::CreateSystem(gfx::Backend::OpenGL);
            if (!system)
                ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver";
        } else {
            system = std::make_unique<gfx::NullGfxSystem>();
        }
        gfx::PresentParams pp;
        pp.backBufferWidth = 16;
        pp.backBufferHeight = 16;
        ASSERT_EQ(system->CreateDevice(gfx::WindowHandle{}, 0, pp, &device), gfx::Result::Ok);
    }
    void TearDown() override
    {
        // Null when SetUp skipped or failed, since TearDown runs all the same. The device is
        // released here, while the system that made it still exists; the system goes later, with
        // the fixture's members.
        if (device)
            device->Release();
    }

    // A texture whose every byte of every level and face is a function of its place.
    gfx::ITexture* Filled(ResourceType type, Format format, u32 w, u32 h, u32 d, u32 levels)
    {
        gfx::ITexture* t = nullptr;
        // Expectations rather than assertions, because a fatal assertion can only be used in a
        // function returning void. The null check below ends the work instead.
        if (type == ResourceType::CubeTexture)
            EXPECT_EQ(device->CreateCubeTexture(w, levels, gfx::Usage::None, format, false, &t), gfx::Result::Ok);
        else if (type == ResourceType::VolumeTexture)
            EXPECT_EQ(device->CreateVolumeTexture(w, h, d, levels, format, false, &t), gfx::Result::Ok);
        else
            EXPECT_EQ(device->CreateTexture(w, h, levels, gfx::Usage::None, format, false, &t), gfx::Result::Ok);
        if (!t)
            return nullptr;
        const u32 faces = type == ResourceType::CubeTexture ? 6 : 1;
        for (u32 f = 0; f < faces; ++f)
            for (u32 l = 0; l < t->GetLevelCount(); ++l)
                Fill(t, type, f, l, Seed(f, l));
        return t;
    }
    // Gives faces and levels different starting bytes: face 0 level 1 gets 4 and face 1 level 0
    // gets 17. Two places share a seed only when their levels are 16 apart, far more than these
    // small textures have.
    static u8 Seed(u32 face, u32 level) { return static_cast<u8>(face * 16 + level * 3 + 1); }
    // What Fill writes into a level of the size.
    static std::vector<u8> Pattern(size_t bytes, u8 seed)
    {
        // Has to use the same formula as Fill, or the round-trip test would blame the file for a
        // difference between the two. The step of 7 is odd, so the bytes run through all 256
        // values before they repeat.
        std::vector<u8> out(bytes);
        for (size_t i = 0; i < bytes; ++i)
            out[i] = static_cast<u8>(seed + i * 7);
        return out;
    }
    static void Fill(gfx::ITexture* t, ResourceType type, u32 face, u32 level, u8 seed)
    {
        gfx::SurfaceDesc d;
        t->GetLevelDesc(level, d);
        // The size of one slice times the depth. A 4x4x4 L8 level has 16 * 4 = 64 bytes; a 12x6
        // DXT1 level has 3 * 2 blocks of 8 bytes, 48 in all. The bytes are written as one run from
        // the start of the lock, without looking at the pitch.
        const size_t bytes = gfx::GetLevelBytes(d.format, d.width, d.height) * d.depth;
        // A volume level is locked as one box with all its slices; the other types go through a
        // surface for each face and level.
        if (type == ResourceType::VolumeTexture) {
            gfx::LockedBox box;
            ASSERT_EQ(t->LockBox(level, box, nullptr, 0), gfx::Result::Ok);
            for (size_t i = 0; i < bytes; ++i)
                static_cast<u8*>(box.bits)[i] = static_cast<u8>(seed + i * 7);
            t->UnlockBox(level);
            return;
        }
        gfx::ISurface* s = nullptr;
        // Used for plain textures too, with face 0. The surface comes with a reference of its own,
        // which is released at the end.
        ASSERT_EQ(t->GetCubeMapSurface(face, level, &s), gfx::Result::Ok);
        gfx::LockedRect lr;
        ASSERT_EQ(s->LockRect(lr, nullptr, 0), gfx::Result::Ok);
        for (size_t i = 0; i < bytes; ++i)
            static_cast<u8*>(lr.bits)[i] = static_cast<u8>(seed + i * 7);
        s->UnlockRect();
        s->Release();
    }
    // The reading counterpart of Fill, with the same two paths. The bytes are copied out before
    // the unlock because the locked pointer is only good until then.
    static std::vector<u8> Bytes(gfx::ITexture* t, ResourceType type, u32 face, u32 level)
    {
        gfx::SurfaceDesc d;
        t->GetLevelDesc(level, d);
        const size_t bytes = gfx::GetLevelBytes(d.format, d.width, d.height) * d.depth;
        std::vector<u8> out(bytes);
        if (type == ResourceType::VolumeTexture) {
            gfx::LockedBox box;
            t->LockBox(level, box, nullptr, gfx::LOCK_READONLY);
            std::memcpy(out.data(), box.bits, bytes);
            t->UnlockBox(level);
            return out;
        }
        gfx::ISurface* s = nullptr;
        t->GetCubeMapSurface(face, level, &s);
        gfx::LockedRect lr;
        s->LockRect(lr, nullptr, gfx::LOCK_READONLY);
        std::memcpy(out.data(), lr.bits, bytes);
        s->UnlockRect();
        s->Release();
        return out;
    }
    std::vector<u8> ValidDds()
    {
        // A level count of 0 asks for the whole chain, here 8x4, 4x2, 2x1 and 1x1. With the 128
        // bytes of magic and header the file has 128 + 128 + 32 + 8 + 4 = 300 bytes, which the
        // cases of DdsRefusalTest build on.
        gfx::ITexture* t = Filled(ResourceType::Texture, Format::A8R8G8B8, 8, 4, 1, 0);
        std::vector<u8> file;
        EXPECT_EQ(gfx::SaveTextureToMemory(device, t, ImageFileType::DDS, file), gfx::Result::Ok);
        t->Release();
        return file;
    }

    // Owns the backend and has to outlive the device made from it.
    std::unique_ptr<gfx::IGfxSystem> system;
    gfx::IGfxDevice* device = nullptr;
};

struct RoundTrip {
    const char* name;
    ResourceType type;
    Format format;
    // A levels value of 0 means the full chain down to 1x1; the same value is passed when the file
    // is loaded.
    u32 width, height, depth, levels;
};

// Each shape on both devices: on OpenGL the levels go up whole from the file's bytes and
// every lock reads its level back from the device.
class DdsRoundTripTest : public ImageFileTest,
                         public ::testing::WithParamInterface<std::tuple<RoundTrip, gfx::Backend>> {
protected:
    gfx::Backend DeviceBackend() const override { return std::get<1>(GetParam()); }
};

TEST_P(DdsRoundTripTest, EveryLevelAndFaceComesBackByteForByte)
{
    const RoundTrip& c = std::get<0>(GetParam());
    gfx::ITexture* t = Filled(c.type, c.format, c.width, c.height, c.depth, c.levels);
    ASSERT_NE(t, nullptr);
    std::vector<u8> file;
    ASSERT_EQ(gfx::SaveTextureToMemory(device, t, ImageFileType::DDS, file), gfx::Result::Ok);
    gfx::ImageInfo info;
    // The header is read on its own first, so that a wrong type, format or size is told apart from
    // wrong pixels.
    ASSERT_EQ(gfx::GetImageInfoFromMemory(file.data(), file.size(), info), gfx::Result::Ok);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.format, c.format);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.depth, c.type == ResourceType::VolumeTexture ? c.depth : 1u);
    gfx::ITexture* back = nullptr;
    ASSERT_EQ(gfx::CreateTextureFromFileInMemory(device, file.data(), file.size(), c.levels, gfx::FILTER_POINT,
                                                 &back, &info),
              gfx::Result::Ok);
    ASSERT_EQ(back->GetType(), c.type);
    // A volume keeps its level 0 in the file; the rest is made again on load.
    const u32 kept = c.type == ResourceType::VolumeTexture ? 1 : t->GetLevelCount();
    ASSERT_EQ(back->GetLevelCount(), t->GetLevelCount());
    const u32 faces = c.type == ResourceType::CubeTexture ? 6 : 1;
    for (u32 f = 0; f < faces; ++f)
        for (u32 l = 0; l < kept; ++l) {
            const std::vector<u8> written = Bytes(t, c.type, f, l);
            // Checks the source against the formula before the loaded copy is compared with it. If
            // only the second comparison fails, the fault lies in saving or loading, not in the
            // fill or the lock.
            EXPECT_EQ(written, Pattern(written.size(), Seed(f, l))) << "face " << f << " level " << l;
            EXPECT_EQ(Bytes(back, c.type, f, l), written) << "face " << f << " level " << l;
        }
    back->Release();
    t->Release();
}

// Eight shapes on two backends make sixteen tests. The sizes include awkward ones: 5x3 is no power
// of two, and the 12x6 DXT1 chain goes on to 6x3, 3x1 and 1x1, which do not fill whole 4x4 blocks.
// The Dxt3 case stops at two of its four possible levels.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DdsRoundTripTest,
    ::testing::Combine(
        ::testing::Values(RoundTrip{"Argb2dWithMips", ResourceType::Texture, Format::A8R8G8B8, 8, 4, 1, 0},
                          RoundTrip{"Rgb565OneLevel", ResourceType::Texture, Format::R5G6B5, 5, 3, 1, 1},
                          RoundTrip{"Dxt1Odd", ResourceType::Texture, Format::DXT1, 12, 6, 1, 0},
                          RoundTrip{"Dxt3", ResourceType::Texture, Format::DXT3, 8, 8, 1, 2},
                          RoundTrip{"Dxt5Cube", ResourceType::CubeTexture, Format::DXT5, 8, 8, 1, 0},
                          RoundTrip{"ArgbCube", ResourceType::CubeTexture, Format::A8R8G8B8, 4, 4, 1, 1},
                          RoundTrip{"L8Volume", ResourceType::VolumeTexture, Format::L8, 4, 4, 4, 0},
                          RoundTrip{"FloatTexture", ResourceType::Texture, Format::R32F, 4, 4, 1, 1}),
        ::testing::Values(gfx::Backend::Null, gfx::Backend::OpenGL)),
    [](const ::testing::TestParamInfo<std::tuple<RoundTrip, gfx::Backend>>& info) {
        // Test names may hold only letters and digits and must be unique, so the backend is
        // appended: Dxt3Null, Dxt3OpenGL.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == gfx::Backend::OpenGL ? "OpenGL" : "Null");
    });

// A broken file: how to break a valid one, and what the reader says.
struct Broken {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. Each
    // one changes the valid file in place.
    void (*breakIt)(std::vector<u8>& file);
};

// Writes a header field in the little-endian order of DDS files: 100 becomes the bytes 64 00 00 00
// in hexadecimal. The offset counts from the start of the file with its 4-byte magic and is not
// checked, so the file must reach past at + 3.
void Set32(std::vector<u8>& f, size_t at, u32 v)
{
    for (u32 i = 0; i < 4; ++i)
        f[at + i] = static_cast<u8>(v >> (8 * i));
}

class DdsRefusalTest : public ImageFileTest, public ::testing::WithParamInterface<Broken> {};

// Gives the broken file first to the parser and then to texture creation, which must both refuse
// it. The parser has to name a reason and leave no surfaces behind, and creation must leave the
// texture pointer null.
TEST_P(DdsRefusalTest, IsRefusedWithoutReadingPastTheData)
{
    std::vector<u8> file = ValidDds();
    GetParam().breakIt(file);
    gfx::DdsImage image;
    const char* reason = nullptr;
    EXPECT_FALSE(gfx::ReadDds(file.data(), file.size(), image, &reason));
    EXPECT_NE(reason, nullptr);
    EXPECT_TRUE(image.surfaces.empty());
    gfx::ITexture* t = nullptr;
    EXPECT_EQ(gfx::CreateTextureFromFileInMemory(device, file.data(), file.size(), 0, gfx::FILTER_POINT, &t, nullptr),
              gfx::Result::InvalidData);
    EXPECT_EQ(t, nullptr);
}

// The numbers are chosen against the valid 8x4 file. Five mips are one more than its size allows;
// a width of 4096 would need 4096 * 4 * 4 = 65536 bytes for the top level alone; a height of
// 0x40000000 at 32 bytes a row comes to 2^35, which wraps to 0 in 32 bits. The mask 0x7C00 sets
// five of the six face bits in 0xFC00, and with all six set the cube still fails because 8x4 is
// not square.
INSTANTIATE_TEST_SUITE_P(
    Files, DdsRefusalTest,
    ::testing::Values(
        Broken{"Empty", [](std::vector<u8>& f) { f.clear(); }},
        Broken{"HeaderCut", [](std::vector<u8>& f) { f.resize(100); }},
        Broken{"OneByteShort", [](std::vector<u8>& f) { f.pop_back(); }},
        Broken{"BadMagic", [](std::vector<u8>& f) { f[0] = 'X'; }},
        Broken{"HeaderSize", [](std::vector<u8>& f) { Set32(f, 4, 100); }},
        Broken{"PixelFormatSize", [](std::vector<u8>& f) { Set32(f, 76, 31); }},
        Broken{"ZeroWidth", [](std::vector<u8>& f) { Set32(f, 16, 0); }},
        Broken{"HugeHeight", [](std::vector<u8>& f) { Set32(f, 12, 0x40000000u); }},
        Broken{"LargerThanData", [](std::vector<u8>& f) { Set32(f, 16, 4096); }},
        Broken{"TooManyMips", [](std::vector<u8>& f) { Set32(f, 28, 5); }},
        Broken{"HugeMipCount", [](std::vector<u8>& f) { Set32(f, 28, 0xFFFFFFFFu); }},
        Broken{"UnknownFourCC",
               [](std::vector<u8>& f) {
                   // The flag 0x4 makes the four-character code at offset 84 count, in place of
                   // the bit masks of the uncompressed format.
                   Set32(f, 80, 0x4);
                   Set32(f, 84, gfx::MakeFourCC('A', 'T', 'I', '2'));
               }},
        Broken{"Dx10Header",
               [](std::vector<u8>& f) {
                   Set32(f, 80, 0x4);
                   Set32(f, 84, gfx::MakeFourCC('D', 'X', '1', '0'));
               }},
        Broken{"OddBitCount", [](std::vector<u8>& f) { Set32(f, 88, 31); }},
        Broken{"CubeMissingFace", [](std::vector<u8>& f) { Set32(f, 112, 0x200 | 0x7C00); }},
        Broken{"CubeNotSquare", [](std::vector<u8>& f) { Set32(f, 112, 0x200 | 0xFC00); }},
        Broken{"VolumeTooDeep",
               [](std::vector<u8>& f) {
                   // Volumes need the depth flag in the header flags and the volume bit at offset
                   // 112; with both set, the depth at offset 24 is what is left to refuse.
                   Set32(f, 8, 0x1007 | 0x800000);
                   Set32(f, 24, 0x10000);
                   Set32(f, 112, 0x200000);
               }},
        Broken{"VolumeDataShort",
               [](std::vector<u8>& f) {
                   Set32(f, 8, 0x1007 | 0x800000);
                   // Three slices of 8 * 4 pixels at 4 bytes need 384 bytes, but only 172 follow
                   // the header.
                   Set32(f, 24, 3);
                   Set32(f, 112, 0x200000);
               }}),
    [](const ::testing::TestParamInfo<Broken>& info) { return std::string(info.param.name); });

TEST_F(ImageFileTest, StbFilesRoundTripAndGarbageIsRefused)
{
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 2, 1, gfx::Usage::None, Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    gfx::LockedRect lr;
    t->LockRect(0, lr, nullptr, 0);
    // Several alphas differ from 0xFF, so the test can tell a format that keeps alpha from one
    // that drops it.
    const u32 pixels[8] = {0x80FF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0x00000000, 0xFF123456, 0xFF808080, 0x40102030};
    std::memcpy(lr.bits, pixels, sizeof(pixels));
    t->UnlockRect(0);
    for (ImageFileType type : {ImageFileType::TGA, ImageFileType::BMP, ImageFileType::JPG}) {
        std::vector<u8> file;
        ASSERT_EQ(gfx::SaveTextureToMemory(device, t, type, file), gfx::Result::Ok);
        gfx::ImageInfo info;
        gfx::ITexture* back = nullptr;
        ASSERT_EQ(gfx::CreateTextureFromFileInMemory(device, file.data(), file.size(), 1, gfx::FILTER_POINT, &back,
                                                     &info),
                  gfx::Result::Ok);
        EXPECT_EQ(info.fileType, type);
        EXPECT_EQ(info.format, type == ImageFileType::TGA ? Format::A8R8G8B8 : Format::X8R8G8B8);
        gfx::ISurface* s = nullptr;
        back->GetSurfaceLevel(0, &s);
        u32 read[8] = {};
        ASSERT_EQ(device->ReadSurface(s, read, 8), gfx::Result::Ok);
        for (u32 i = 0; i < 8; ++i) {
            // TGA returns the pixels unchanged. BMP comes back without alpha, read as opaque:
            // 0x40102030 becomes 0xFF102030.
            const u32 want = type == ImageFileType::TGA ? pixels[i] : (pixels[i] | 0xFF000000u);
            if (type == ImageFileType::JPG)
                continue; // lossy; its size and type are what is checked
            EXPECT_EQ(read[i], want) << i;
        }
        s->Release();
        back->Release();
    }
    t->Release();

    // Twelve bytes that begin like none of the known image types; both the header query and the
    // creation must report bad data.
    const u8 garbage[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
    gfx::ImageInfo info;
    EXPECT_EQ(gfx::GetImageInfoFromMemory(garbage, sizeof(garbage), info), gfx::Result::InvalidData);
    gfx::ITexture* none = nullptr;
    EXPECT_EQ(gfx::CreateTextureFromFileInMemory(device, garbage, sizeof(garbage), 0, gfx::FILTER_POINT, &none, nullptr),
              gfx::Result::InvalidData);
}

// The file holds a single level and the load asks for a full chain with level count 0, so the 1x1
// level has to be computed with the filter given.
TEST_F(ImageFileTest, MissingLevelsAreMadeWithThePointOrTriangleFilter)
{
    // A 2x2 file with one level; the chain gets a 1x1 level.
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(device->CreateTexture(2, 2, 1, gfx::Usage::None, Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    gfx::LockedRect lr;
    t->LockRect(0, lr, nullptr, 0);
    const u32 pixels[4] = {0xFF000000, 0xFF404040, 0xFF808080, 0xFFC0C0C0};
    std::memcpy(lr.bits, pixels, sizeof(pixels));
    t->UnlockRect(0);
    std::vector<u8> file;
    ASSERT_EQ(gfx::SaveTextureToMemory(device, t, ImageFileType::DDS, file), gfx::Result::Ok);
    t->Release();
    for (u32 filter : {gfx::FILTER_POINT, gfx::FILTER_TRIANGLE}) {
        gfx::ITexture* back = nullptr;
        ASSERT_EQ(gfx::CreateTextureFromFileInMemory(device, file.data(), file.size(), 0, filter, &back, nullptr),
                  gfx::Result::Ok);
        ASSERT_EQ(back->GetLevelCount(), 2u);
        back->LockRect(1, lr, nullptr, gfx::LOCK_READONLY);
        // The point filter takes the first pixel, 0xFF000000. The triangle filter averages all
        // four: (0x00 + 0x40 + 0x80 + 0xC0) / 4 = 0x60 in each colour channel, while the alpha
        // stays 0xFF.
        EXPECT_EQ(*static_cast<u32*>(lr.bits), filter == gfx::FILTER_POINT ? 0xFF000000u : 0xFF606060u);
        back->UnlockRect(1);
        back->Release();
    }
}

// Decoded files' pixels come as R, G, B, A bytes: every level, the file's and those made
// from it, must hold the colour (and for files without alpha, an opaque alpha).
TEST_F(ImageFileTest, LevelsOfDecodedFilesKeepTheirChannels)
{
    // The four channels all differ, so a mix-up shows: with red and blue exchanged the pixel would
    // read 0x80302010. As the whole image has this one colour, both filters must give it back at
    // each level.
    constexpr u32 COLOR = 0x80102030u;
    gfx::ITexture* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 2, 1, gfx::Usage::None, Format::A8R8G8B8, false, &t), gfx::Result::Ok);
    gfx::LockedRect lr;
    t->LockRect(0, lr, nullptr, 0);
    std::fill_n(static_cast<u32*>(lr.bits), 8, COLOR);
    t->UnlockRect(0);
    struct Case {
        ImageFileType type;
        u32 want;
    };
    // The expected value depends only on whether the file type keeps alpha: TGA returns
    // 0x80102030, BMP 0xFF102030.
    for (const Case c : {Case{ImageFileType::TGA, COLOR}, Case{ImageFileType::BMP, COLOR | 0xFF000000u}}) {
        std::vector<u8> file;
        ASSERT_EQ(gfx::SaveTextureToMemory(device, t, c.type, file), gfx::Result::Ok);
        for (u32 filter : {gfx::FILTER_POINT, gfx::FILTER_TRIANGLE}) {
            gfx::ITexture* back = nullptr;
            ASSERT_EQ(gfx::CreateTextureFromFileInMemory(device, file.data(), file.size(), 0, filter, &back, nullptr),
                      gfx::Result::Ok);
            // 4x2, 2x1 and 1x1. Only the first comes from the file; the other two are made on
            // load, where a different channel order could slip in.
            ASSERT_EQ(back->GetLevelCount(), 3u);
            for (u32 level = 0; level < 3; ++level) {
                gfx::SurfaceDesc d;
                back->GetLevelDesc(level, d);
                back->LockRect(level, lr, nullptr, gfx::LOCK_READONLY);
                const u32* pixels = static_cast<const u32*>(lr.bits);
                for (u32 i = 0; i < d.width * d.height; ++i)
                    EXPECT_EQ(pixels[i], c.want) << static_cast<int>(c.type) << " level " << level << " pixel " << i;
                back->UnlockRect(level);
            }
            back->Release();
        }
    }
    t->Release();
}

} // namespace
} // namespace zel::test
