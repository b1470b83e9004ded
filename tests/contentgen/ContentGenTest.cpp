// The content generator: the shipped recipes make the same bytes every run, data_gen/
// holds what they make now, the engine's readers take every generated file at the size
// its recipe gives, broken recipes stop the run before anything is written, and a pak
// of the output holds the same files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "kernel/FileServer.h"
#include "kernel/Package.h"
#include "kernel/ReadBuffers.h"
#include "platform/audio/AudioDecoder.h"
#include "platform/gfx/GfxImage.h"
#include "rendersystem/AnimatedCamera.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "contentgen/ContentGenTestUtil.h"
#include "tools/ContentGenerator.h"

namespace zel::test {
namespace {

namespace fs = std::filesystem;
using rend::Texture;
using rend::TextureManager;

// Every file below a folder: relative name -> bytes.
std::map<std::string, std::string> Tree(const std::string& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).generic_string()] = ReadFile(e.path().string());
    return files;
}

TEST(ContentGen, RunsAreByteForByteTheSameAndDataGenHoldsTheirOutput)
{
    const contentgen::Recipes recipes = ShippedRecipes();
    // The decals' atlas, skid marks and lightmap; the flare; the sky, projector grid and
    // halo; the slash tail's two maps; the headlight beam's two pictures.
    ASSERT_EQ(recipes.textures.size(), 35u); // with the pick-ups
    ASSERT_EQ(recipes.sounds.size(), 68u); // with the hero's ring and pain, the kamikaze's gibs, the brigadier fight's three, the soldiers' eight lines, the pick-ups' two, the devices' six and the melee monsters' three
    ASSERT_EQ(recipes.cameras.size(), 4u); // the test track's fly-by and the hero's three rigs
    ASSERT_EQ(recipes.models.size(), 81u); // with the kamikaze, the marauder, the brigadier, the boss, the tentacles, the soldier, the ironclad, the three pick-ups, the five devices and doors, the four melee monsters and the boss panel
    ASSERT_EQ(recipes.levels.size(), 5u);
    TempDir a, b;
    ASSERT_EQ(Contentgen({a.Path()}), 0);
    ASSERT_EQ(Contentgen({b.Path(), RecipeFolder()}), 0);
    const std::map<std::string, std::string> first = Tree(a.Path());
    // Three built-in images, the identity colour remap and the five tool textures, the
    // default model's two files,
    // the recipes (a model makes its mesh and skin files and a collision file when it has
    // a body, each level its ".map" and three files for each zone: 12 of the test track,
    // 4 of the main menu's backdrop, 4 of the multiplayer arena, 9 of the combat level),
    // the six weapon models' mesh and skin files, the two grass tufts' mesh and skin files
    // and the test track's "Grass.dat"; the humanoid's mesh, skin, collision, description
    // and fifteen animations, and the compound's ".map" and four zones; the sky dome's and
    // the lamp post's mesh and skin files; the projectile guns', shells', mine's, spikes'
    // and wreck's sixteen models (three with a body); the hand weapons and emplacements
    // (rifle 6, pistol 3, chain gun 8, blade 5, shield 3, sentry gun and disrupter 8 each);
    // the cameras; the physical props (breakable crate, barrel, sign and shield posts with
    // a body, the gib without); the tower turret's mesh, skin, collision, description and
    // five animations; the block tower, barrier arm and fence with their bodies; the foot
    // soldier's mesh, skin, collision, description and four animations; the walker's mesh,
    // skin, collision, description and eight animations; the yard block's mesh, skin and
    // collision; the gunship's mesh, skin, collision, description and flight and the
    // disrupter ball's mesh and skin; the two body panels with a body; the truck cabin's
    // mesh, skin, description and ten animations; the driver's mesh, skin, collision,
    // description and four animations, the portrait head's mesh, skin, description and
    // eleven, the trailer's mesh, skin and collision; the hero's three looks with mesh, skin,
    // description and 46 animations each, his three camera rigs and two sounds; the
    // kamikaze's mesh, skin, description and four animations, the marauder's mesh, skin,
    // collision, description and sixteen animations and the kamikaze's gib sound; the
    // brigadier's mesh, skin, collision, description and twelve animations, the boss's mesh,
    // skin, description and nine, the tentacles' mesh, skin, collision, description and two,
    // and their three sounds; the foot soldiers' eight voice lines; the soldier's mesh,
    // skin, collision, description and 17 animations (six of them aiming, of nine poses
    // each) and the ironclad's with 10; the
    // pick-ups' three textures, two sounds and three models (two with a body); the devices' and
    // doors' five models with a body each, their nineteen animations (descriptions
    // hand-written) and six sounds; the hunter's, explorer's, fighter's and berserk's mesh,
    // skin, collision and description with 19, 9, 13 and 13 animations and the melee
    // monsters' three sounds; the boss panel's mesh and skin; no temporary file.
    EXPECT_EQ(first.size(), 3u + 1u + 5u + 2u + 43u + 1u + 32u + 3u * 3u + 2u + 4u * 1u + (12u + 4u + 4u + 9u) * 3u +
                                6u * 2u + 2u * 2u + 1u + (3u + 1u + 15u) + (1u + 4u * 3u) + 2u * 2u + 16u * 2u + 3u +
                                (6u + 3u + 8u + 5u + 3u + 8u + 8u) + (4u * 3u + 2u) + 9u + 3u * 3u + 8u + 12u + 3u + 5u +
                                2u + 2u * 3u + 13u + 25u + 3u * (3u + 46u) + 3u + 2u +
                                (3u + 4u) + (4u + 16u) + 1u +
                                (4u + 12u) + (3u + 9u) + (4u + 2u) + 3u + 8u + (3u + 1u + 11u + 6u * 9u) + (3u + 1u + 10u) + (3u + 2u + 3u * 2u + 2u) +
                                (5u * 3u + 19u + 6u) + 4u * 4u + (19u + 9u + 13u + 13u) + 3u + 2u);
    // A "twosided" model draws with the pattern that culls nothing.
    EXPECT_NE(first.at("models/sky/dome.mdf").find("material models\\twosided "), std::string::npos);
    EXPECT_NE(first.at("models/props/lamp_post.mdf").find("material models\\standard "), std::string::npos);
    // A slot may name its own pattern: the shield gate's wall fades by its custom value.
    const std::string& gate = first.at("models/props/shield_posts.mdf");
    ASSERT_NE(gate.find("material models\\shield "), std::string::npos);
    EXPECT_LT(gate.find("material models\\standard "), gate.find("material models\\shield "));
    // The hero's transition model tints between his two looks by its third custom value.
    EXPECT_NE(first.at("models/characters/hero_transition.mdf").find("material models\\blend "), std::string::npos);
    EXPECT_TRUE(first == Tree(b.Path()));

    // The build's own run is current: every file it makes is in data_gen as made now.
    const std::map<std::string, std::string> built = Tree(GeneratedDataFolder());
    for (const auto& [name, bytes] : first) {
        const auto it = built.find(name);
        ASSERT_NE(it, built.end()) << name << " is missing from data_gen";
        EXPECT_TRUE(it->second == bytes) << name << " in data_gen is out of date";
    }
}

TEST(ContentGen, NoPathLiesInBothDataFolders)
{
    std::set<std::string> handWritten;
    for (const auto& [name, bytes] : Tree(ShippedGameDataFolder())) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        handWritten.insert(lower);
    }
    const std::map<std::string, std::string> generated = Tree(GeneratedDataFolder());
    ASSERT_FALSE(generated.empty());
    for (const auto& [name, bytes] : generated)
        EXPECT_EQ(handWritten.count(name), 0u) << name << " is both hand-written and generated";
}

TEST(ContentGen, SoundsOpenAtTheirLengths)
{
    for (const contentgen::SoundRecipe& r : ShippedRecipes().sounds) {
        SCOPED_TRACE(r.name);
        const std::string bytes = ReadFile(GeneratedDataFolder() + "/" + r.name);
        AudioPcm pcm;
        int error = 0;
        ASSERT_TRUE(AudioDecoder::DecodeMemory(bytes.data(), static_cast<u32>(bytes.size()), false, pcm, &error));
        EXPECT_EQ(pcm.channels, 1);
        EXPECT_EQ(pcm.rate, 22050);
        EXPECT_EQ(pcm.frameCount, static_cast<u32>(std::lround(r.seconds * 22050.0)));
        // Scaled to the recipe's peak: never silent, never clipped.
        i32 peak = 0;
        for (u32 i = 0; i < pcm.frameCount; ++i)
            peak = std::max(peak, std::abs(static_cast<i32>(pcm.frames[i])));
        EXPECT_NEAR(peak, r.volume * 32767.0f, 2.0f);
        pcm.Free();
    }
}

class ContentGenTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        WriteFile(m_list.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_list.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
    }
    void TearDown() override
    {
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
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

TEST_F(ContentGenTest, FallbackAndMipImagesReadBackThroughTheTextureManager)
{
    Texture* fallback = TextureManager::LoadTexture("Textures/Misc/No_Texture.dds", 1);
    ASSERT_NE(fallback, nullptr);
    fallback->AddRef();
    ASSERT_TRUE(fallback->IsValid());
    EXPECT_EQ(fallback->GetTexMap()->GetLevelDesc().format, gfx::Format::DXT1);
    EXPECT_EQ(fallback->GetTexMap()->GetTexture()->GetLevelCount(), 7u);
    const std::vector<u32> top = Level(fallback, 0);
    ASSERT_EQ(top.size(), 64u * 64u);
    EXPECT_EQ(top[0], 0xFFFF00FFu);
    EXPECT_EQ(top[8], 0xFF000000u);
    EXPECT_EQ(top[8 * 64], 0xFF000000u);
    EXPECT_EQ(top[9 * 64 + 9], 0xFFFF00FFu);

    // A missing texture shows it.
    LogCapture log;
    Texture* missing = TextureManager::LoadTexture("textures/never/made", 1);
    ASSERT_NE(missing, nullptr);
    missing->AddRef();
    EXPECT_EQ(missing->GetTexMap(), fallback->GetTexMap());

    Texture* mips = TextureManager::LoadTexture("textures\\misc\\mips", 2);
    ASSERT_NE(mips, nullptr);
    mips->AddRef();
    const u32 levels = mips->GetTexMap()->GetTexture()->GetLevelCount();
    EXPECT_EQ(levels, 9u);
    for (u32 level = 0; level < levels; ++level) {
        const std::vector<u32> pixels = Level(mips, level);
        EXPECT_EQ(pixels.front(), contentgen::MipColor(level)) << level;
        EXPECT_EQ(pixels.back(), contentgen::MipColor(level)) << level;
    }
    mips->Release();
    missing->Release();
    fallback->Release();
}

TEST_F(ContentGenTest, RecipeTexturesLoadAtTheirSizes)
{
    LogCapture log;
    Texture* fallback = TextureManager::LoadTexture(rend::FALLBACK_TEXTURE_NAME, 1);
    ASSERT_NE(fallback, nullptr);
    fallback->AddRef();
    for (const contentgen::TextureRecipe& r : ShippedRecipes().textures) {
        SCOPED_TRACE(r.name);
        Texture* t = TextureManager::LoadTexture(r.name.c_str(), 1);
        ASSERT_NE(t, nullptr);
        t->AddRef();
        ASSERT_TRUE(t->IsValid());
        EXPECT_NE(t->GetTexMap(), fallback->GetTexMap());
        const rend::TexMapLevelDesc d = t->GetTexMap()->GetLevelDesc();
        EXPECT_EQ(d.width, r.width);
        EXPECT_EQ(d.height, r.height);
        // Pixel for pixel what the recipe makes, top row first, with its alpha.
        const std::vector<u32> top = Level(t, 0);
        const std::vector<u8> tga = contentgen::MakeTexture(r);
        const size_t channels = r.alpha ? 4 : 3;
        ASSERT_EQ(top.size(), static_cast<size_t>(r.width) * r.height);
        ASSERT_EQ(tga.size(), 18 + top.size() * channels);
        for (size_t i = 0; i < top.size(); i += r.alpha ? 1 : 97) {
            const u8* p = tga.data() + 18 + i * channels;
            const u32 alpha = r.alpha ? p[3] : 0xFFu;
            ASSERT_EQ(top[i], (alpha << 24) | (u32(p[2]) << 16) | (u32(p[1]) << 8) | p[0]) << i;
        }
        if (r.name == "ui/textures/cursor.tga") {
            // Clear and solid pixels both: the cursor's corner is clear, its tip solid.
            EXPECT_EQ(top.back() >> 24, 0u);
            EXPECT_EQ(top[4 * r.width + 1] >> 24, 0xFFu);
        }
        if (r.name == "textures/particles/spark.tga") {
            // A glow is solid at its centre and clear past its radius.
            EXPECT_EQ(top[16 * r.width + 16] >> 24, 0xFFu);
            EXPECT_EQ(top[0] >> 24, 0u);
            EXPECT_GT(top[16 * r.width + 26] >> 24, 0u);
            EXPECT_LT(top[16 * r.width + 26] >> 24, 0xFFu);
        }
        t->Release();
    }
    fallback->Release();
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_NE(line.level, LOG_ERROR) << line.text;
}

// A camera flight: the generated file is a camera set's file whose flight starts at the
// first key and passes the others at their times.
TEST(ContentGen, CameraFlightsPlayTheirKeys)
{
    contentgen::Recipes recipes;
    const char text[] = "camera \"cameras/fly.cam\" { length 10 key 0 (0 10 -50) (0 0 0) key 5 (10 5 0) (0 1 0)"
                        " key 10 (0 2 8) (0 1 -4) }";
    ASSERT_TRUE(contentgen::ParseRecipeText(text, sizeof(text) - 1, "c.txt", recipes));
    std::vector<contentgen::GeneratedFile> files;
    ASSERT_TRUE(contentgen::Generate(recipes, files));
    const auto it = std::find_if(files.begin(), files.end(),
                                 [](const contentgen::GeneratedFile& f) { return f.name == "cameras/fly.cam"; });
    ASSERT_NE(it, files.end());
    TempDir dir;
    const std::string path = dir.File("fly.cam");
    WriteFile(path, std::string(it->bytes.begin(), it->bytes.end()));
    rend::AnimatedCamera cam;
    ASSERT_TRUE(cam.LoadFile(path.c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_STREQ(cam.GetName(), "fly");
    EXPECT_FLOAT_EQ(cam.GetLength(), 10.0f);
    cam.SetPlaying(true);
    cam.Advance(5.0f);
    cam.Update();
    EXPECT_LT((cam.GetPosition() - Vec3(10, 5, 0)).Length(), 1e-3f);
    EXPECT_LT((cam.GetTarget() - Vec3(0, 1, 0)).Length(), 1e-3f);
}

// Block letters: 5 x 7 cells of the scale, a cell's gap, lower case drawn as upper case,
// and nothing past the text or the image's edge.
TEST(ContentGen, BlockTextDrawsTheLettersCells)
{
    contentgen::Recipes recipes;
    const char text[] = "texture \"t/a.tga\" { size 32 16 fill (0 0 0) text 1 2 2 (255 0 0) \"l1\" }";
    ASSERT_TRUE(contentgen::ParseRecipeText(text, sizeof(text) - 1, "a.txt", recipes));
    const contentgen::TextureRecipe& r = recipes.textures.at(0);
    EXPECT_EQ(r.ops.at(1).text, "L1");
    const std::vector<u8> tga = contentgen::MakeTexture(r);
    ASSERT_EQ(tga.size(), 18u + 32u * 16u * 3u);
    std::string drawn;
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 32; ++x)
            drawn += tga[18 + (y * 32 + x) * 3 + 2] ? '#' : '.';
        drawn += '\n';
    }
    std::string expected;
    for (u32 y = 0; y < 16; ++y) {
        for (u32 x = 0; x < 32; ++x) {
            const bool on = x >= 1 && y >= 2 && (y - 2) / 2 < 7 && (x - 1) / 2 < 12 && (x - 1) / 2 % 6 < 5 &&
                            ((contentgen::BlockLetterRow("L1"[(x - 1) / 12], (y - 2) / 2) >> (4 - (x - 1) / 2 % 6)) & 1);
            expected += on ? '#' : '.';
        }
        expected += '\n';
    }
    EXPECT_EQ(drawn, expected);
    // The letters themselves: L's stem, and the 1's foot of three cells.
    EXPECT_EQ(contentgen::BlockLetterRow('L', 0), 0x10u);
    EXPECT_EQ(contentgen::BlockLetterRow('1', 6), 0x0Eu);
    EXPECT_EQ(contentgen::BlockLetterRow('+', 0), 0u);
}

// One broken recipe, beside a sound one: the run ends with 1, one ERROR names the file
// and line, and the output folder gets nothing.
struct BadRecipe {
    const char* text;
    int line;
    const char* says;
};

const BadRecipe kBadRecipes[] = {
    {"mesh \"models/x.mdl\" { }", 1, "expected an entry keyword"},
    {"texture \"t/a.tga\"\n{\n    size 64 64\n    blur 3\n}", 4, "unknown texture keyword 'blur'"},
    {"texture \"t/a.tga\" {\n size 64 64\n glow 3 3 0 (1 2 3) }", 3, "a radius must lie in 1..1024"},
    {"texture \"t/a.tga\" {\n size 48 64\n fill (1 2 3) }", 2, "powers of two"},
    {"texture \"t/a.tga\" {\n size 2048 64\n fill (1 2 3) }", 2, "a width must lie in 1..1024"},
    {"texture \"t/a.tga\" {\n size 64 64\n\n fill (1 256 3) }", 4, "a colour channel must lie in 0..255"},
    {"texture \"t/a.tga\" {\n size 64.5 64 }", 2, "a width must be a whole number"},
    {"texture \"t/a.tga\" {\n size 64 64 }", 2, "has nothing to draw"},
    {"\ntexture \"t/a.tga\" { fill (1 2 3) }", 2, "has no size"},
    {"texture \"t/../../a.tga\" { }", 1, "'..' part"},
    {"texture \"/etc/a.tga\" { }", 1, "empty, '.' or '..' part"},
    {"texture \"t/A.tga\" { }", 1, "lower-case letters"},
    {"texture \"t/a.wav\" { }", 1, "must end in \".tga\""},
    {"texture t/a.tga { }", 1, "a file name in quotes"},
    {"texture \"t/a.tga\" {\n size 64 64\n fill (1 2 3)\n", 4, "found the end"},
    {"texture \"t/a.tga\" {\n size 64 64\n stripes z 4 1 (1 2 3) }", 3, "expected x or y"},
    {"sound \"s/a.wav\" {\n length 1\n loop\n decay 0.2\n tone 440 1\n}", 6, "cannot have an attack, decay or sweep"},
    {"sound \"s/a.wav\" {\n tone 440 1\n}", 3, "has no length"},
    {"sound \"s/a.wav\" {\n length 0\n}", 2, "a length in seconds must lie in more than 0..10"},
    {"sound \"s/a.wav\" {\n length 11\n}", 2, "must lie in more than 0..10"},
    {"sound \"s/a.wav\" {\n length 1\n tone 20000 0.5\n}", 3, "a frequency must lie in"},
    {"sound \"s/a.wav\" {\n length 1\n noise 0.5 lots\n}", 3, "expected a cutoff frequency"},
    {"sound \"s/a.wav\" {\n length 1\n tone 440 nan\n}", 3, "expected an amplitude"},
    {"sound \"s/a.wav\" {\n length 1\n\n\n tone 440 -2\n}", 5, "an amplitude must lie in 0..1"},
    {"sound \"s/a.wav\" {\n length 1\n", 3, "found the end"},
    {"camera \"c/a.cam\" {\n key 0 (0 0 0) (0 0 1)\n}", 3, "has no length"},
    {"camera \"c/a.cam\" {\n length 2\n}", 3, "has no key"},
    {"camera \"c/a.cam\" {\n length 2\n key 1 (0 0 0) (0 0 1)\n key 0.5 (0 0 0) (0 0 1)\n}", 4,
     "key times must not go back"},
    {"camera \"c/a.cam\" {\n length 2\n key 3 (0 0 0) (0 0 1)\n}", 4, "has a key after its length"},
    {"camera \"c/a.cam\" {\n length 2\n key 0 (0 0 0)\n}", 4, "expected '('"},
    {"camera \"c/a.cam\" {\n length 2\n roll 3\n}", 3, "unknown camera keyword 'roll'"},
    {"camera \"c/a.wav\" { }", 1, "must end in \".cam\""},
    {"model \"m/a.mdl\" { }", 1, "takes no extension"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n bone root root (0 1 0)\n}", 3, "bone 'root' is there already"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n bone two - (0 0 0)\n}", 3, "only the first bone may be the root"},
    {"model \"m/a\" {\n bone root - (0 0 5000)\n}", 2, "a bone coordinate must lie in -1000..1000"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b hip 0 (0 0 0) (1 1 1)\n}", 3, "no bone 'hip' above this line"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n wedge b root 0 (0 0 0) (1 -1 1)\n}", 3, "first corner must lie below"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b root 16 (0 0 0) (1 1 1)\n}", 3, "a material slot must lie in 0..15"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n cylinder w root 0 (0 0 0) 0 1\n}", 3, "a cylinder radius must lie in more than"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b root 0 (0 0 0) (1 1 1)\n}", 4, "has no skin"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b root 1 (0 0 0) (1 1 1)\n skin s (\"t/a.tga\")\n}", 5,
     "skin 's' must name 2 textures"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 0 { box b \"Default\" (0 0 0) (1 1 1) }\n}", 3,
     "a mass must lie in more than 0"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 10 {\n }\n}", 4, "at least one shape"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 10 {\n wheel wheel_x 0.4\n }\n}", 4,
     "no bone 'wheel_x' above this line"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 10 {\n box b \"Def ault\" (0 0 0) (1 1 1)\n }\n}", 4,
     "may hold only letters"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 10 {\n wheel root 1\n\n wheel root 1\n }\n}", 6,
     "has a shape 'root' already"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 10 {\n sphere s 1\n }\n}", 4,
     "unknown collision keyword 'sphere'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 10 {\n hull h \"Default\" later\n }\n}", 4,
     "no part 'later' above this line"},
    {"texture \"t/a.tga\" {\n size 64 64\n fill (1 2 3 4) }", 3, "only a texture with alpha takes a fourth"},
    {"texture \"t/a.tga\" {\n size 64 64\n fill (1 2 3)\n alpha\n}", 4, "'alpha' must come before"},
    {"texture \"t/a.tga\" {\n size 64 64 alpha\n triangle 0 0 9 9 (1 2 3 4) }", 3, "expected a corner's x"},
    {"texture \"t/a.tga\" {\n size 64 64\n text 0 0 2 (1 2 3) \"A+B\" }", 3, "the block letters have no '+'"},
    {"texture \"t/a.tga\" {\n size 64 64\n text 0 0 0 (1 2 3) \"AB\" }", 3, "a letter scale must lie in 1..64"},
    {"texture \"t/a.tga\" {\n size 64 64\n text 0 0 1 (1 2 3) \"\" }", 3, "1 to 64 characters"},
    {"level \"l/a\" {\n surface g \"t/g.tga\" 4\n ground 2 g\n track 10 g { (0 0) (1 0) (1 1) }\n}", 5,
     "level 'l/a' has no zones"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n ground 2 g\n}", 3, "no surface 'g' above this line"},
    {"level \"l/a\" {\n zones 16 16 64 (0 0)\n}", 2, "a level has at most 255 zones"},
    {"level \"l/a\" {\n zones 2 2 60 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n}", 6, "1 to 64 ground quads"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n"
     " track 10 g { (20 20) (40 20) (126 40) }\n}", 6, "the track must lie inside the zones"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n box b g (60 0 10) (70 1 11)\n}", 7,
     "obstacle 'b' must lie inside one zone"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n box ground g (1 0 1) (2 1 2)\n}", 6, "obstacle name 'ground' is taken"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n wedge w g (1 0 1) (2 1 2) blocker 5\n}", 6, "only a box takes a blocker"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n box b g (1 0 1) (2 1 2) blocker 0.5\n}", 6,
     "obstacle 'b' has a blocker below its top"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n pad (0 0) 5 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n}", 7, "the pad must lie inside the zones"},
    {"level \"l/a\" {\n hills 2.5 64\n}", 2, "a hill amplitude must lie in 0..1.999"},
    // Part and surface keys.
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b root 0 (0 0 0) (1 1 1) dent 0\n}", 3,
     "a dent depth must lie in"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b root 0 (0 0 0) (1 1 1) dent 11\n}", 3,
     "a dent depth must lie in"},
    {"model \"m/a\" {\n bone root - (0 0 0) yaw 400\n}", 2, "a bone yaw in degrees must lie in"},
    {"model \"m/a\" {\n bone root - (0 0 0) pitch -90 pitch 40\n}", 2, "names a turn twice"},
    {"model \"m/a\" {\n bone root - (0 0 0) pitch 400\n}", 2, "a bone pitch in degrees must lie in"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 15 {\n blend Lean root x 30\n }\n}", 4,
     "no pose parameter 'Lean'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 15 {\n blend AimPitch root x 0\n }\n}", 4,
     "a blend of 0 degrees turns nothing"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 15 {\n blend AimPitch root x 30\n"
     " blend AimPitch root y 30\n }\n}", 5, "blends by 'AimPitch' already"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 15 {\n blend AimPitch root x 30\n"
     " blend AimYaw root y 30\n blend MoveYaw root z 30\n }\n}", 6, "blends by at most 2 pose parameters"},
    {"model \"m/a\" {\n bone root - (0 0 0) yaw\n}", 3, "a bone yaw in degrees"},
    {"level \"l/a\" {\n surface g \"t/g.tga\" 4 material \"gr ass\"\n}", 2, "may hold only letters"},
    {"level \"l/a\" {\n surface g \"t/g.tga\" 4 material grass\n}", 2, "a game material name in quotes"},
    {"level \"l/a\" {\n zones 15 15 256 (0 0)\n surface g \"t/g.tga\" 4\n ground 1 g\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n}", 6, "at most 524288 ground quads"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n grass 5 0.5 0.1 1\n box b root 0 (0 0 0) (1 1 1)\n"
     " skin s (\"t/a.tga\")\n}", 6, "grass model 'm/a' has one bone, no parts and no body"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n grass 5 0.5 0.1 1\n skin s (\"t/a.tga\" \"t/b.tga\")\n}", 5,
     "has one skin of one texture"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n grass 49 0.5 0.1 1\n}", 3, "a blade count must lie in 1..48"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n grass 5 0.5 0.1 1\n grass 5 0.5 0.1 1\n}", 4, "one grass line"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n grass \"m/t.mdl\" g 5 1\n}", 5,
     "takes no extension"},
    {"level \"l/a\" {\n zones 2 2 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n grass \"m/t\" rock 5 1\n}", 5,
     "no surface 'rock' above this line"},
    {"level \"l/a\" {\n zones 4 4 64 (0 0)\n surface g \"t/g.tga\" 4\n ground 2 g\n grass \"m/t\" g 400 1\n"
     " track 10 g { (20 20) (40 20) (40 40) }\n}", 7, "at most 200000 grass instances"},
    // Joints, hit boxes and anims.
    {"model \"m/a\" {\n bone root - (0 0 0)\n bone b root (0 1 0)\n body root 1 { box x \"Default\" (0 0 0) (1 1 1) }\n"
     " joint j root b spherical 10 10\n}", 5, "bone 'b' has no body above this line"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 1 { box x \"Default\" (0 0 0) (1 1 1) }\n"
     " joint j root root spherical 10 10\n}", 4, "joint 'j' joins a body to itself"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n bone b root (0 1 0)\n body root 1 { box x \"Default\" (0 0 0) (1 1 1) }\n"
     " body b 1 { box y \"Default\" (0 1 0) (1 2 1) }\n joint j root b revolute 10 -10\n}", 6,
     "the low angle lies above the high one"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n bone b root (0 1 0)\n body root 1 { box x \"Default\" (0 0 0) (1 1 1) }\n"
     " body b 1 { box y \"Default\" (0 1 0) (1 2 1) }\n joint j root b hinge 1 2\n}", 6,
     "expected 'spherical' or 'revolute', found 'hinge'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n bone b root (0 1 0)\n body root 1 { box x \"Default\" (0 0 0) (1 1 1) }\n"
     " body b 1 { box y \"Default\" (0 1 0) (1 2 1) }\n joint j root b revolute -10 10 break 0 5\n}", 6,
     "a break force must lie in more than 0..1e+09"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n body root 1 still { box x \"Default\" (0 0 0) (1 1 1) }\n}", 3,
     "expected '{'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n skin s (\"t/a.tga\" glass)\n}", 3,
     "no pattern 'glass' (a slot may name 'shield' or 'blend')"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a DANCE 1 30 { }\n}", 3, "no activity 'DANCE'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 30 {\n event 2 snd_footstep\n }\n}", 4,
     "an event time must lie in 0..1"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 30 {\n event 0.5 shout\n }\n}", 4,
     "no frame command 'shout'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 30 30 { }\n}", 3, "more than 600 keys a track"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 30 {\n swing root w 10 0\n }\n}", 4,
     "expected an axis x, y or z, found 'w'"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 30 { }\n anim a WALK 1 30 { }\n}", 4,
     "anim 'a' is there already"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n anim a IDLE 1 30 {\n bob root 1 1\n slide root (0 0 0) (0 1 0)\n }\n}", 5,
     "a bone slides or bobs, not both"},
    {"model \"m/a\" {\n bone root - (0 0 0)\n hitbox h root (1 1 1) (0 0 0)\n}", 3, "first corner must lie below"},
    // Two models of one name make the same files.
    {"model \"m/a\" {\n bone root - (0 0 0)\n box b root 0 (0 0 0) (1 1 1)\n skin s (\"t/a.tga\")\n}\n"
     "model \"m/a\" { bone root - (0 0 0) box b root 0 (0 0 0) (1 1 1) skin s (\"t/a.tga\") }", 6,
     "is made already at bad.txt(1)"},
    // The same output as the good file's: the later one is named.
    {"\n\nsound \"sounds/good.wav\" { length 1 tone 440 1 }", 3, "is made already at a_good.txt(1)"},
    // The lexer's own errors name the file and line too.
    {"texture \"t/a.tga\" {\n size 64 64\n fill (1 2 3)\n}\ntexture \"t/b.tga", 5, ""},
};

class RecipeErrors : public ::testing::TestWithParam<BadRecipe> {};

TEST_P(RecipeErrors, NameFileAndLineAndWriteNothing)
{
    const BadRecipe& c = GetParam();
    TempDir recipes, out;
    WriteFile(recipes.File("a_good.txt"), "sound \"sounds/good.wav\" { length 0.1 tone 440 1 }\n");
    WriteFile(recipes.File("bad.txt"), c.text);
    LogCapture log;
    EXPECT_EQ(Contentgen({out.File("gen"), recipes.Path()}), 1);
    u32 errors = 0;
    for (const LogCapture::Line& line : log.Lines())
        if (line.level == LOG_ERROR) {
            ++errors;
            const std::string where = "bad.txt(" + std::to_string(c.line) + ")";
            EXPECT_NE(line.text.find(where), std::string::npos) << line.text;
            EXPECT_NE(line.text.find(c.says), std::string::npos) << line.text;
        }
    EXPECT_EQ(errors, 1u);
    EXPECT_FALSE(fs::exists(out.File("gen")));
}

INSTANTIATE_TEST_SUITE_P(ContentGen, RecipeErrors, ::testing::ValuesIn(kBadRecipes));

TEST(ContentGen, CommandLineMistakesAreRefused)
{
    LogCapture log;
    EXPECT_EQ(Contentgen({}), 2);
    EXPECT_EQ(Contentgen({"a", "b", "c"}), 2);
    TempDir out;
    EXPECT_EQ(Contentgen({out.File("gen"), out.File("no_such_recipes")}), 1);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no_such_recipes"));
    EXPECT_EQ(Contentgen({"pack", out.File("no_such_folder"), out.File("x.pak")}), 1);
    EXPECT_FALSE(fs::exists(out.File("x.pak")));
}

TEST(ContentGen, APakOfTheOutputHoldsEveryFile)
{
    TempDir dir;
    ASSERT_EQ(Contentgen({dir.File("gen")}), 0);
    ASSERT_EQ(Contentgen({"pack", dir.File("gen"), dir.File("gen.pak")}), 0);
    ASSERT_EQ(Contentgen({"pack", dir.File("gen"), dir.File("again.pak")}), 0);
    EXPECT_TRUE(ReadFile(dir.File("gen.pak")) == ReadFile(dir.File("again.pak")));

    const std::map<std::string, std::string> files = Tree(dir.File("gen"));
    Package pak;
    ASSERT_TRUE(pak.Open(dir.File("gen.pak").c_str()));
    EXPECT_EQ(pak.GetEntryCount(), files.size());

    // Read through the file server from the pak alone, as the game would.
    WriteFile(dir.File("DataSources.txt"), dir.File("gen.pak") + "\n");
    ASSERT_TRUE(FileServer::Get()->Initialize(dir.File("DataSources.txt").c_str()));
    for (const auto& [name, bytes] : files) {
        void* data = nullptr;
        u32 size = 0;
        ASSERT_TRUE(FileServer::Get()->ReadFile(name.c_str(), &data, &size)) << name;
        EXPECT_TRUE(std::string(static_cast<const char*>(data), size) == bytes) << name;
        ReadBuffers::Release(data);
    }
    FileServer::Get()->Shutdown();
}

} // namespace
} // namespace zel::test
