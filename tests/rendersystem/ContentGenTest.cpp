// The generated images: the files in the repository are what the generator makes now,
// and the texture manager reads them back as the images they stand for.
#include <filesystem>
#include <string>

#include "platform/gfx/GfxImage.h"
#include "rendersystem/TextureTestUtil.h"
#include "tools/ContentGenerator.h"

namespace zel::test {
namespace {

using rend::Texture;
using rend::TextureManager;

// The game's data folder of the repository ("data/gamedata").
std::filesystem::path GameData()
{
    // When the variable is set, its parent folder is taken as the tests folder. Otherwise the
    // folder is found by going up from this source file, which needs the source tree to be present
    // at run time.
    const char* root = std::getenv("ZEL_TEST_DATA");
    const std::filesystem::path tests =
        root ? std::filesystem::path(root).parent_path() : std::filesystem::path(__FILE__).parent_path().parent_path();
    return tests.parent_path() / "data" / "gamedata";
}

// Runs the file server on the repository's real data folder, through a source list written to a
// temporary folder, with the null device on top.
class ContentGenTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        // The list has to exist before the file server is initialized from it.
        WriteFile(m_list.File("DataSources.txt"), GameData().string() + "\n");
        ASSERT_TRUE(FileServer::Get()->Initialize(m_list.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
    }
    void TearDown() override
    {
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // Reads one mip level back as 32-bit pixels. GetSurfaceLevel hands out a reference, which is
    // released once the pixels are copied.
    static std::vector<u32> Level(Texture* t, u32 level)
    {
        gfx::ISurface* s = nullptr;
        t->GetTexMap()->GetTexture()->GetSurfaceLevel(level, &s);
        gfx::Image image;
        EXPECT_EQ(gfx::ReadSurfaceImage(rend::GetGfxDevice(), s, image), gfx::Result::Ok);
        s->Release();
        return image.pixels;
    }
    TempDir m_list;
};

TEST_F(ContentGenTest, RepositoryFilesAreWhatTheGeneratorMakes)
{
    for (const contentgen::GeneratedFile& f : contentgen::GenerateAll()) {
        const std::string path = (GameData() / f.name).string();
        ASSERT_TRUE(std::filesystem::exists(path)) << path << ": run contentgen <repository>/data";
        const std::string disk = ReadFile(path);
        // Compared as a plain condition, so a mismatch prints the file name and not two binary
        // dumps.
        EXPECT_TRUE(disk == std::string(f.bytes.begin(), f.bytes.end())) << f.name << " is out of date";
    }
}

TEST_F(ContentGenTest, FallbackAndMipImagesReadBackThroughTheTextureManager)
{
    Texture* fallback = TextureManager::LoadTexture("Textures/Misc/No_Texture.dds", 1);
    ASSERT_NE(fallback, nullptr);
    // The test takes its own reference to each loaded texture and gives it back at the end.
    fallback->AddRef();
    ASSERT_TRUE(fallback->IsValid());
    EXPECT_EQ(fallback->GetTexMap()->GetLevelDesc().format, gfx::Format::DXT1);
    // A full chain from 64 pixels down to 1 has seven levels: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(fallback->GetTexMap()->GetTexture()->GetLevelCount(), 7u);
    const std::vector<u32> top = Level(fallback, 0);
    ASSERT_EQ(top.size(), 64u * 64u);
    // The four samples fit a checkerboard of 8-pixel squares: the colour changes at x = 8 and at y
    // = 8, and returns at (9, 9).
    EXPECT_EQ(top[0], 0xFFFF00FFu);
    EXPECT_EQ(top[8], 0xFF000000u);
    EXPECT_EQ(top[8 * 64], 0xFF000000u);
    EXPECT_EQ(top[9 * 64 + 9], 0xFFFF00FFu);

    // A missing texture shows it.
    LogCapture log;
    Texture* missing = TextureManager::LoadTexture("textures/never/made", 1);
    ASSERT_NE(missing, nullptr);
    missing->AddRef();
    // The very same texture map is shared, not a copy of it.
    EXPECT_EQ(missing->GetTexMap(), fallback->GetTexMap());

    // Backslashes and a missing extension are accepted in the name.
    Texture* mips = TextureManager::LoadTexture("textures\\misc\\mips", 2);
    ASSERT_NE(mips, nullptr);
    mips->AddRef();
    const u32 levels = mips->GetTexMap()->GetTexture()->GetLevelCount();
    EXPECT_EQ(levels, 9u);
    // Each level has its own colour, so a level read from the wrong place would show.
    for (u32 level = 0; level < levels; ++level) {
        const std::vector<u32> pixels = Level(mips, level);
        EXPECT_EQ(pixels.front(), contentgen::MipColor(level)) << level;
        EXPECT_EQ(pixels.back(), contentgen::MipColor(level)) << level;
    }
    mips->Release();
    missing->Release();
    fallback->Release();
}

} // namespace
} // namespace zel::test
