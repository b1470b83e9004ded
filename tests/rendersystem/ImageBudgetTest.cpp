// Image bombs as a mod would ship them (tiny files declaring huge images, formats the
// game does not read under a name it does) through the texture manager: each is refused
// before decoding with one ERROR naming the file, the fallback shows in its place, and
// memory stays small. Legitimate images up to the budget still load.
#include <sys/resource.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "rendersystem/TextureTestUtil.h"

namespace zel::test {
namespace {

using rend::Texture;
using rend::TextureManager;

void Big16(std::string& s, u32 v)
{
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v);
}

void Big32(std::string& s, u32 v)
{
    Big16(s, v >> 16);
    Big16(s, v & 0xFFFF);
}

void Little16(std::string& s, u32 v)
{
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}

void Little32(std::string& s, u32 v)
{
    Little16(s, v & 0xFFFF);
    Little16(s, v >> 16);
}

std::string Pgm(u32 edge)
{
    std::string s = "P5\n" + std::to_string(edge) + " " + std::to_string(edge) + "\n255\n";
    s.resize(35, '\0');
    return s;
}

// Start of image, a baseline frame header of one component, end of image.
std::string Jpeg(u32 w, u32 h)
{
    std::string s = "\xFF\xD8\xFF\xC0";
    Big16(s, 11);
    s += '\x08';
    Big16(s, h);
    Big16(s, w);
    s += std::string("\x01\x01\x11\x00", 4);
    s += "\xFF\xD9";
    return s;
}

// The signature and an RGBA header chunk, then nothing.
std::string Png(u32 w, u32 h)
{
    std::string s("\x89PNG\r\n\x1A\n", 8);
    Big32(s, 13);
    s += "IHDR";
    Big32(s, w);
    Big32(s, h);
    s += std::string("\x08\x06\x00\x00\x00", 5);
    Big32(s, 0); // the checksum, which the reader does not check
    return s;
}

// A run-length TGA: one packet repeating one pixel 128 times.
std::string RleTga(u32 w, u32 h)
{
    std::string s(18, '\0');
    s[2] = 10;
    s[12] = static_cast<char>(w);
    s[13] = static_cast<char>(w >> 8);
    s[14] = static_cast<char>(h);
    s[15] = static_cast<char>(h >> 8);
    s[16] = 24;
    s[17] = 0x20;
    s += std::string("\xFF\x10\x20\x30", 4);
    return s;
}

std::string Bmp(u32 w, u32 h)
{
    std::string s = "BM";
    Little32(s, 0);
    Little32(s, 0);
    Little32(s, 54);
    Little32(s, 40);
    Little32(s, w);
    Little32(s, h);
    Little16(s, 1);
    Little16(s, 24);
    s.resize(54, '\0');
    s += std::string(16, '\x7F');
    return s;
}

// A well-formed DXT1 file: the header of a small one with the size put in, and every
// byte of its one level.
std::string Dxt1(u32 edge)
{
    gfx::DdsImage dds;
    dds.info.width = dds.info.height = 4;
    dds.info.format = gfx::Format::DXT1;
    dds.info.mipLevels = 1;
    dds.surfaces.emplace_back(8, 0);
    std::vector<u8> bytes;
    EXPECT_TRUE(gfx::WriteDds(dds, bytes));
    std::string s(bytes.begin(), bytes.begin() + 128);
    const u32 fields[] = {edge, edge, edge * edge / 2}; // height, width, linear size
    for (u32 i = 0; i < 3; ++i)
        for (u32 b = 0; b < 4; ++b)
            s[12 + 4 * i + b] = static_cast<char>(fields[i] >> (8 * b));
    s.resize(128 + static_cast<size_t>(edge) * edge / 2, '\0');
    return s;
}

std::string Gif(u32 edge)
{
    std::string s = "GIF89a";
    Little16(s, edge);
    Little16(s, edge);
    s.resize(32, '\0');
    return s;
}

std::string Psd(u32 edge)
{
    std::string s = "8BPS";
    Big16(s, 1);
    s.append(6, '\0');
    Big16(s, 3);
    Big32(s, edge);
    Big32(s, edge);
    Big16(s, 8);
    Big16(s, 3);
    s.resize(64, '\0');
    return s;
}

// A real PNG of one colour, compressed as hard as zlib can: the smallest file a
// legitimate image of its size comes in.
std::string SolidPng(u32 edge)
{
    const size_t rowBytes = 1 + static_cast<size_t>(edge) * 4;
    std::vector<u8> raw(rowBytes * edge, 0); // filter 0, transparent black
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<u8> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9), Z_OK);
    std::string s("\x89PNG\r\n\x1A\n", 8);
    auto chunk = [&s](const char* type, const std::string& body) {
        Big32(s, static_cast<u32>(body.size()));
        const std::string typed = type + body;
        s += typed;
        Big32(s, static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
    };
    std::string header;
    Big32(header, edge);
    Big32(header, edge);
    header += std::string("\x08\x06\x00\x00\x00", 5);
    chunk("IHDR", header);
    chunk("IDAT", std::string(packed.begin(), packed.begin() + packedSize));
    chunk("IEND", "");
    return s;
}

struct Bomb {
    const char* file; // below textures/bomb/
    std::function<std::string()> bytes;
    const char* says;
};

// ru_maxrss in bytes.
u64 PeakResident()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<u64>(usage.ru_maxrss) * 1024;
}

class ImageBudgetTest : public TextureTestBase {
protected:
    void TearDown() override
    {
        CVar::Find("r_maxImagePixels")->SetText(CVar::Find("r_maxImagePixels")->GetDefaultText());
        // The decoder keeps the budget the last texture load handed it: give it the
        // default back too, for tests that decode without the texture manager.
        gfx::SetImagePixelBudget(CVar::Find("r_maxImagePixels")->GetUInt());
        TextureTestBase::TearDown();
    }
    void WriteRaw(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_data.File("data/" + name);
        WriteFile(path, bytes);
        FileServer::Get()->RegisterDiskFile(path.c_str());
    }
};

TEST_F(ImageBudgetTest, BombsAreRefusedBeforeDecodingWithOneErrorNamingTheFile)
{
    const Bomb bombs[] = {
        {"pgm.tga", [] { return Pgm(16384); }, "PNM images are not read"},
        {"jpeg_huge.jpg", [] { return Jpeg(16384, 16384); }, "more pixels than the image budget allows"},
        {"jpeg_hollow.jpg", [] { return Jpeg(4096, 4096); }, "file too small for the pixels it declares"},
        {"png_huge.tga", [] { return Png(16384, 16384); }, "more pixels than the image budget allows"},
        {"png_hollow.tga", [] { return Png(4096, 4096); }, "file too small for the pixels it declares"},
        {"rle_huge.tga", [] { return RleTga(16384, 16384); }, "more pixels than the image budget allows"},
        {"rle_hollow.tga", [] { return RleTga(4096, 4096); }, "file too small for the pixels it declares"},
        {"bmp_huge.bmp", [] { return Bmp(16384, 16384); }, "more pixels than the image budget allows"},
        {"bmp_hollow.bmp", [] { return Bmp(2048, 2048); }, "file too small for the pixels it declares"},
        {"dxt1_huge.dds", [] { return Dxt1(8192); }, "more pixels than the image budget allows"},
        {"gif.tga", [] { return Gif(16384); }, "GIF images are not read"},
        {"psd.dds", [] { return Psd(16384); }, "PSD images are not read"},
    };
    Texture* fallback = TextureManager::LoadTexture("textures/misc/no_texture", 1);
    ASSERT_NE(fallback, nullptr);
    fallback->AddRef();
    for (const Bomb& bomb : bombs)
        WriteRaw(std::string("textures/bomb/") + bomb.file, bomb.bytes());
    const u64 before = PeakResident();
    for (const Bomb& bomb : bombs) {
        SCOPED_TRACE(bomb.file);
        const std::string name = std::string("textures/bomb/") + bomb.file;
        const std::string logged = std::string("textures\\bomb\\") + bomb.file;
        LogCapture log;
        Texture* t = TextureManager::LoadTexture(name.c_str(), 2);
        ASSERT_NE(t, nullptr);
        t->AddRef();
        EXPECT_EQ(t->GetTexMap(), fallback->GetTexMap());
        t->Release();
        u32 problems = 0;
        for (const LogCapture::Line& line : log.Lines()) {
            if (line.level != LOG_ERROR && line.level != LOG_WARNING && line.level != LOG_FATAL)
                continue;
            ++problems;
            EXPECT_EQ(line.level, LOG_ERROR) << line.text;
            EXPECT_NE(line.text.find(logged), std::string::npos) << line.text;
            EXPECT_NE(line.text.find(bomb.says), std::string::npos) << line.text;
        }
        EXPECT_EQ(problems, 1u);
    }
    // Decoding any one of them would take 64 MB to 1 GB; the largest file here is 32 MB.
    EXPECT_LT(PeakResident() - before, 48ull << 20);
    fallback->Release();
}

TEST_F(ImageBudgetTest, ImagesUpToTheBudgetStillLoad)
{
    WriteImage("textures/big.jpg", 4096, 4096, 0xFF336699, gfx::ImageFileType::JPG);
    LogCapture log;
    Texture* t = TextureManager::LoadTexture("textures/big", 2);
    ASSERT_NE(t, nullptr);
    t->AddRef();
    ASSERT_TRUE(t->IsValid());
    EXPECT_EQ(t->GetTexMap()->GetLevelDesc().width, 4096u);
    EXPECT_EQ(t->GetTexMap()->GetTexture()->GetLevelCount(), 13u);
    EXPECT_FALSE(log.ContainsAny("refused"));
    t->Release();
}

TEST_F(ImageBudgetTest, TheMostCompressedLegitimatePngPassesTheSizeCheck)
{
    const std::string png = SolidPng(2048);
    EXPECT_LT(png.size(), 20000u); // about a thousandth of its 16 MB of pixels
    gfx::ITexture* t = nullptr;
    gfx::ImageInfo info;
    const char* reason = nullptr;
    ASSERT_EQ(gfx::CreateTextureFromFileInMemory(rend::GetGfxDevice(), png.data(), png.size(), 1, gfx::FILTER_BOX,
                                                 &t, &info, &reason),
              gfx::Result::Ok)
        << (reason ? reason : "");
    EXPECT_EQ(info.width, 2048u);
    EXPECT_EQ(info.fileType, gfx::ImageFileType::PNG);
    t->Release();
}

TEST_F(ImageBudgetTest, TheBudgetIsASetting)
{
    WriteImage("textures/a.tga", 128, 128, 0xFF00FF00, gfx::ImageFileType::TGA);
    WriteImage("textures/b.tga", 64, 64, 0xFF00FF00, gfx::ImageFileType::TGA);
    WriteImage("textures/cube.dds", 64, 64, 0xFF00FF00, gfx::ImageFileType::DDS);
    CVar::Find("r_maxImagePixels")->SetText("4096");
    LogCapture log;
    Texture* a = TextureManager::LoadTexture("textures/a", 1);
    Texture* b = TextureManager::LoadTexture("textures/b", 1);
    ASSERT_TRUE(a && b);
    a->AddRef();
    b->AddRef();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "textures\\a.tga refused: more pixels than the image budget allows"));
    EXPECT_FALSE(log.ContainsAny("textures\\b.tga"));
    EXPECT_NE(a->GetTexMap(), b->GetTexMap());
    EXPECT_EQ(b->GetTexMap()->GetLevelDesc().width, 64u);
    // The setting has a ceiling a mod's configuration cannot lift: a value above it is
    // refused and the budget stays.
    EXPECT_FALSE(CVar::Find("r_maxImagePixels")->SetText("2000000000"));
    EXPECT_EQ(CVar::Find("r_maxImagePixels")->GetInt(), 4096);
    a->Release();
    b->Release();
}

} // namespace
} // namespace zel::test
