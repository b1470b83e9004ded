// Environment settings and fog: what ApplySettings writes and CaptureSettings reads back,
// entities under ambient boxes, the post-effect fields and the remap texture names, the
// fog zones chosen by distance and sight, blends, fog entities and the save record.
#include <cmath>
#include <cstring>
#include <new>

#include "engine/RenderEntity.h"
#include "engine/Scene.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/RenderEntityPool.h"
#include "game/entities/SaveGame.h"
#include "game/level/EnvironmentSettings.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "level/LevelTestUtil.h"
#include "rendersystem/Camera.h"

namespace zel::ai::test {
namespace {

// Checks how environment settings and fog zones reach the console variables, the entities' colours
// and the Lua post-effect table, and how they are read back from there and from a save record. A
// test makes the settings entity first, then any zones, places the camera and steps frames until a
// zone is picked. The variables listed here outlive a single test, so the fixture checks that they
// exist before each test and puts their defaults back after it. A test that writes another
// variable has to add it to this list.
const char* const ENV_VARS[] = {"g_fogColor",    "g_fogNearDist",   "g_fogFarDist", "g_fogPower",     "g_ambientColor",
                                "g_diffuseColor", "g_specularColor", "g_lightDir",   "g_lightDirVert", "g_fogBlendTime",
                                "pe_colRemapMath"};

// Does not check for null. The names in ENV_VARS are covered by the check in SetUp.
float Var(const char* name)
{
    return CVar::Find(name)->GetFloat();
}

// Colours are packed with alpha in the top byte, then red, green and blue: opaque red reads
// 0xFFFF0000.
u32 Colour(const char* name)
{
    return CVar::Find(name)->GetUInt();
}

class Environment : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        for (const char* name : ENV_VARS)
            ASSERT_NE(CVar::Find(name), nullptr) << name;
        scene = Scene::Create();
    }
    // Runs even when SetUp stopped at a missing variable, hence the null check in the loop. The
    // Lua table goes too, or the next test would find this one's post effects.
    void TearDown() override
    {
        RunLua("PostEffects = nil");
        for (const char* name : ENV_VARS)
            if (CVar* v = CVar::Find(name))
                v->SetText(v->GetDefaultText());
        LevelTest::TearDown();
        Scene::Destroy();
    }
    // The newest settings entity must also be the global one, since that is what the rest of the
    // level code can look up.
    EnvironmentSettings* MakeSettings()
    {
        auto* s = Make<EnvironmentSettings>("EnvironmentSettings", "map_env_settings");
        EXPECT_EQ(EnvironmentSettings::GetGlobal(), s);
        return s;
    }
    // The fog end is taken from the colour's blue byte, so either variable tells which zone is
    // active: 0xFF0000AA gives an end of 170, 0xFF0000BB gives 187.
    EnvFogscape* MakeZone(const char* name, const Vec3& at, u32 colour)
    {
        auto* z = Make<EnvFogscape>("EnvFogscape", name, at);
        z->m_fogColor = colour;
        z->m_fogEnd = float(colour & 0xFF);
        EXPECT_TRUE(z->PostSpawn());
        return z;
    }
    void Camera(const Vec3& at) { scene->GetCamera().SetPosition(at); }

    Scene* scene = nullptr;
};

TEST_F(Environment, ApplySettingsWritesEveryVariableAndCaptureReadsThemBack)
{
    EnvironmentSettings* s = MakeSettings();
    // The fields get values that differ from one another, so a value sent to the wrong variable
    // fails a check.
    s->m_fogColor = 0x80102030u;
    s->m_fogStart = 80.0f;
    s->m_fogEnd = 450.0f;
    s->m_fogPower = 2.0f;
    s->m_ambientColor = 0xFF203040u;
    s->m_diffuseColor = 0xFFFFE0C0u;
    s->m_specularColor = 0xFF808080u;
    s->ApplySettings();
    EXPECT_EQ(Colour("g_fogColor"), 0x80102030u);
    EXPECT_EQ(Var("g_fogNearDist"), 80.0f);
    EXPECT_EQ(Var("g_fogFarDist"), 450.0f);
    EXPECT_EQ(Var("g_fogPower"), 2.0f);
    EXPECT_EQ(Colour("g_ambientColor"), 0xFF203040u);
    EXPECT_EQ(Colour("g_diffuseColor"), 0xFFFFE0C0u);
    EXPECT_EQ(Colour("g_specularColor"), 0xFF808080u);
    EXPECT_NEAR(Var("g_lightDir"), 0.0f, 1e-4f) << "light (0, -1, 0)";
    EXPECT_NEAR(Var("g_lightDirVert"), 180.0f, 1e-3f);

    // A slanted sun goes out as two angles and comes back as the same direction.
    s->m_lightDir = Vec3(0.5f, -0.5f, 0.70710678f);
    s->ApplySettings();
    // The variable and the fields are changed in different ways before the capture. A start of 12
    // can then come just from the variable, not from the 80 applied earlier or the 0 left in the
    // field.
    CVar::Find("g_fogNearDist")->SetFloat(12.0f);
    s->m_lightDir = Vec3(0, 1, 0);
    s->m_fogStart = 0.0f;
    s->CaptureSettings();
    EXPECT_NEAR(s->m_lightDir.x, 0.5f, 1e-4f);
    EXPECT_NEAR(s->m_lightDir.y, -0.5f, 1e-4f);
    EXPECT_NEAR(s->m_lightDir.z, 0.70710678f, 1e-4f);
    EXPECT_EQ(s->m_fogStart, 12.0f);
    EXPECT_EQ(s->m_ambientColor, 0xFF203040u);
}

TEST_F(Environment, EntitiesTakeTheColoursUnlessAnAmbientBoxLightsThemOrTheirParent)
{
    EnvironmentSettings* s = MakeSettings();
    auto lit = [&](const char* name) {
        Dummy* d = MakeBody(name, Vec3(0, 0, 0));
        // Built by placement new in a slot of the pool, so the memory belongs to the pool and must
        // not be freed with a plain delete.
        d->m_renderEntity = new (RenderEntityPool::Alloc()) RenderEntity();
        return d;
    };
    Dummy* plain = lit("plain");
    Dummy* parent = lit("parent");
    Dummy* child = lit("child");
    parent->AddChild(child);
    parent->m_renderEntity->AddAmbientBox(12345);
    // The child has no box of its own. It gets a known colour first, so that an unwanted write by
    // ApplySettings would show as 0x405060.
    child->m_renderEntity->SetColors(0xFF010203u, 0xFF000000u, 0xFF000000u, Vec3(0, -1, 0), false);
    s->m_ambientColor = 0xFF405060u;
    s->ApplySettings();
    // Packs three floats from 0 to 1 back into RGB without alpha. Rounding matters: 0x40 is stored
    // as about 0.251, and a product just under 64 would lose one if it were cut off.
    auto ambient = [](Dummy* d) {
        const float* t = d->m_renderEntity->GetTargetColors();
        return u32(std::lround(t[0] * 255)) << 16 | u32(std::lround(t[1] * 255)) << 8 | u32(std::lround(t[2] * 255));
    };
    EXPECT_EQ(ambient(plain), 0x405060u);
    EXPECT_EQ(ambient(child), 0x010203u) << "the boxed parent's child keeps its colours";
}

TEST_F(Environment, PostEffectsReceiveTheFieldsAndAnExistingRemapTexture)
{
    EnvironmentSettings* s = MakeSettings();
    ASSERT_TRUE(RunLua("PostEffects = {}\n"
                       "function PostEffects.SetRemapTexture(path) remapPath = path end"));
    s->m_remapTinBase = 0x00334455u;
    s->m_remapTinLerp = 0.25f;
    s->m_bloomnessFactor = 3.0f;
    // The name is accepted although no such file exists. The setter judges the form of the name;
    // the missing file is noticed in ApplySettings, which passes on the fallback.
    ASSERT_TRUE(s->SetRemapTexture("textures/postEffects/ColorRemap_missing.dds"));
    s->ApplySettings();
    EXPECT_EQ(LuaString("remapPath"), ENV_REMAP_FALLBACK);
    ASSERT_TRUE(RunLua("tinBase = PostEffects.remapTinBase; tinLerp = PostEffects.remapTinLerp;"
                       "bloom = PostEffects.bloomnessFactor"));
    // The step through i32 is for colours with the top bit set, which may arrive as negative
    // numbers: converting a negative floating value straight to an unsigned type is undefined.
    EXPECT_EQ(u32(i32(LuaNumber("tinBase"))), 0x00334455u);
    EXPECT_EQ(LuaNumber("tinLerp"), 0.25f);
    EXPECT_EQ(LuaNumber("bloom"), 3.0f);

    // Four bytes are enough, because this test needs the file to exist and does not load it as a
    // texture.
    WriteLevelData("textures/postEffects/ColorRemap_track.dds", "DDS ");
    ASSERT_TRUE(s->SetRemapTexture("textures/postEffects/ColorRemap_track.dds"));
    s->ApplySettings();
    EXPECT_EQ(LuaString("remapPath"), "textures/postEffects/ColorRemap_track.dds");

    // A property change switches the post effects to the computed remap.
    EXPECT_TRUE(s->SetProperty("remapTinLerp", "0.5"));
    EXPECT_EQ(CVar::Find("pe_colRemapMath")->GetInt(), 1);
    // Capturing reads the table back and asks for the bake under the new name.
    ASSERT_TRUE(RunLua("PostEffects.remapTinLerp = 0.75; PostEffects.remapTexture = 'textures/postEffects/mine.dds'"));
    s->CaptureSettings();
    EXPECT_EQ(s->m_remapTinLerp, 0.75f);
    EXPECT_EQ(s->m_remapTexture, "textures/postEffects/mine.dds");
    EXPECT_EQ(CVar::Find("pe_colRemapMath")->GetInt(), 0);
}

TEST_F(Environment, OnlyRelativeDdsNamesReachTheRemapBake)
{
    struct Case {
        const char* name;
        bool accepted;
    };
    // Two dots are refused when they form a whole path part, with either kind of slash, but not
    // inside a name such as "a..b.dds". A leading slash and a drive letter are refused, the latter
    // even without a slash after it. The last extension counts, in upper or lower case.
    const Case cases[] = {
        {"textures/postEffects/ColorRemap_track.dds", true},
        {"remap.DDS", true},
        {"textures/a..b.dds", true},
        {"/etc/remap.dds", false},
        {"\\\\server\\share\\remap.dds", false},
        {"../../outside.dds", false},
        {"textures/../../outside.dds", false},
        {"textures\\..\\x.dds", false},
        {"C:/Windows/remap.dds", false},
        {"c:remap.dds", false},
        {"textures/remap.png", false},
        {"textures/remap.dds.exe", false},
        {"", false},
    };
    EnvironmentSettings* s = MakeSettings();
    const std::string before = s->m_remapTexture;
    ASSERT_TRUE(EnvironmentSettings::IsAcceptedRemapName(before.c_str())) << before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EnvironmentSettings::IsAcceptedRemapName(c.name), c.accepted);
        // A new capture for each case, so that a refusal logged for an earlier name cannot satisfy
        // this one.
        LogCapture log;
        const std::string old = s->m_remapTexture;
        s->SetProperty("remapTexture", c.name);
        EXPECT_EQ(s->m_remapTexture, c.accepted ? std::string(c.name) : old);
        EXPECT_EQ(log.Contains(LOG_ERROR, "refused"), !c.accepted);
    }
    // From the post-effect table too.
    ASSERT_TRUE(RunLua("PostEffects = { remapTexture = '../evil.dds' }"));
    // Puts a good name in place first, so the check after the capture shows that the refused name
    // did not replace it.
    s->SetProperty("remapTexture", "good.dds");
    LogCapture log;
    s->CaptureSettings();
    EXPECT_EQ(s->m_remapTexture, "good.dds");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "refused"));
}

TEST_F(Environment, TheNearestSeenZoneWithinRangeBecomesTheFog)
{
    EnvironmentSettings* s = MakeSettings();
    CVar::Find("g_fogBlendTime")->SetFloat(0.0f); // at once
    Camera(Vec3(0, 5, 0));
    // Both zones are 50 units from the camera, which sets up the tie.
    EnvFogscape* a = MakeZone("a", Vec3(50, 5, 0), 0xFF0000AAu);
    EnvFogscape* b = MakeZone("b", Vec3(-50, 5, 0), 0xFF0000BBu);
    Frame(2);
    EXPECT_EQ(s->GetCurrentZone(), a) << "equal distances keep the first chosen";
    Frame(4);
    EXPECT_EQ(s->GetCurrentZone(), a) << "and keep it";
    EXPECT_EQ(Colour("g_fogColor"), 0xFF0000AAu);
    // Now b is 40 units away and a is 60, so the choice has to change.
    Camera(Vec3(-10, 5, 0));
    Frame(2);
    EXPECT_EQ(s->GetCurrentZone(), b);
    EXPECT_EQ(Var("g_fogFarDist"), float(0xBB));

    // 100.5 units away: never; behind a wall: never.
    EnvFogscape* far = MakeZone("far", Vec3(-10, 5, 100.5f), 0xFF0000CCu);
    Camera(Vec3(-10, 5, 0));
    // With a and b disabled, no nearer zone can hide a wrong choice of the far one.
    b->ActionDisable(nullptr);
    a->ActionDisable(nullptr);
    Frame(4);
    EXPECT_NE(s->GetCurrentZone(), far);
    // The wall stands at z = 10, between the camera at z = 0 and the next zone at z = 20. That
    // zone is well within range, so sight alone rules it out.
    Box(Vec3(-10, 5, 10), Vec3(20, 20, 0.5f), false, 1);
    EnvFogscape* hidden = MakeZone("hidden", Vec3(-10, 5, 20), 0xFF0000DDu);
    Frame(6);
    EXPECT_NE(s->GetCurrentZone(), hidden);
    (void)far;
}

TEST_F(Environment, AZoneIsExaminedWithinHalfTheZoneCountInFramesAndThe129thIsRefused)
{
    EnvironmentSettings* s = MakeSettings();
    CVar::Find("g_fogBlendTime")->SetFloat(0.0f);
    Camera(Vec3(0, 5, 0));
    const u32 n = 7;
    // Makes six zones, 0 to 5; together with the next one that is n = 7. They are switched off
    // after PostSpawn, so they still take up places in the list that is searched.
    for (u32 i = 0; i + 1 < n; ++i)
        MakeZone(("off" + std::to_string(i)).c_str(), Vec3(500, 5, float(i)), 0xFF000001u)->m_enabled = false;
    EnvFogscape* last = MakeZone("last", Vec3(3, 5, 0), 0xFF000077u);
    int frames = 0;
    // The limit of 10 ends the loop when the zone is not found. The bound checked afterwards is (7
    // + 1) / 2 = 4 frames.
    while (s->GetCurrentZone() != last && frames < 10) {
        Frame();
        ++frames;
    }
    EXPECT_LE(frames, int((n + 1) / 2));
    // Fills the list from the current count up to the limit: with 7 present, i runs from 7 to 127.
    for (u32 i = s->GetFogscapeCount(); i < ENV_MAX_FOGSCAPES; ++i)
        MakeZone(("fill" + std::to_string(i)).c_str(), Vec3(900, 5, float(i)), 0xFF000001u);
    LogCapture log;
    // Made directly, because MakeZone expects PostSpawn to succeed.
    auto* extra = Make<EnvFogscape>("EnvFogscape", "extra");
    extra->PostSpawn();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Too many EnvFogscapes (maximum 128 allowed)"));
    EXPECT_EQ(s->GetFogscapeCount(), ENV_MAX_FOGSCAPES);
}

TEST_F(Environment, BlendsMoveHalfWayAtHalfTimeAndAZeroTimeAppliesAtOnce)
{
    FogSetting from{0x00000000u, 0.0f, 100.0f, 1.0f};
    FogSetting to{0xFF804020u, 10.0f, 300.0f, 3.0f};
    FogSetting out;
    // Started at 1, lasting 2, seen at 2: half way, so the result is false for unfinished.
    // Channels are cut to whole numbers: alpha 255 / 2 = 127.5 becomes 0x7F.
    EXPECT_FALSE(BlendFog(from, to, 1.0f, 2.0f, 2.0f, out));
    EXPECT_EQ(out.color, 0x7F402010u);
    EXPECT_EQ(out.start, 5.0f);
    EXPECT_EQ(out.end, 200.0f);
    EXPECT_EQ(out.power, 2.0f);
    // The current time equals the start time, so no time has passed. Durations that are zero,
    // negative or not finite must still count as finished and give the target, not the result of a
    // division by them.
    for (float duration : {0.0f, -1.0f, NAN, INFINITY}) {
        EXPECT_TRUE(BlendFog(from, to, 1.0f, duration, 1.0f, out)) << duration;
        EXPECT_EQ(out.color, to.color);
    }

    // An EnvFog sent twice keeps its first start.
    auto* fog = Make<EnvFog>("EnvFog", "fog");
    fog->m_fogEnd = 90.0f;
    fog->m_fadeTime = 1.0f;
    CVar::Find("g_fogFarDist")->SetFloat(450.0f);
    Act(fog, "ApplyFogSettings");
    // Taken before the next frame, so it is the time at which the fade began. The end falls from
    // 450 to 90 in one second: 450 - 360 * t, or 270 at half a second.
    const float start = EntityContainer::s_time;
    Frame(10);
    EXPECT_NEAR(Var("g_fogFarDist"), 450.0f - 360.0f * (EntityContainer::s_time - start), 0.5f);
    // The expected value still uses the first start time, so a fade begun anew from the current
    // value would miss it.
    Act(fog, "ApplyFogSettings");
    Frame(1);
    EXPECT_NEAR(Var("g_fogFarDist"), 450.0f - 360.0f * (EntityContainer::s_time - start), 0.5f);
    Frame(60);
    EXPECT_EQ(Var("g_fogFarDist"), 90.0f);
    EXPECT_FALSE(fog->HasFlags(ENTITY_UPDATING));
}

TEST_F(Environment, FogActionsWriteTheLiveFogOnly)
{
    EnvironmentSettings* s = MakeSettings();
    EXPECT_TRUE(Act(s, "SetFogPower", "3"));
    EXPECT_EQ(Var("g_fogPower"), 3.0f);
    // The action leaves the field alone, so a later ApplySettings would put the power back to 1.
    EXPECT_EQ(s->m_fogPower, 1.0f);
    // Three numbers give no alpha; the colour comes out with full alpha.
    EXPECT_TRUE(Act(s, "SetFogColor", "255 0 0"));
    EXPECT_EQ(Colour("g_fogColor"), 0xFFFF0000u);
    EXPECT_TRUE(Act(s, "SetFogEnd", "90"));
    EXPECT_EQ(Var("g_fogFarDist"), 90.0f);
}

TEST_F(Environment, TheSaveRecordRestoresTheBlendedFogAndRefusesTooManyZones)
{
    EnvironmentSettings* s = MakeSettings();
    Camera(Vec3(0, 5, 0));
    CVar::Find("g_fogBlendTime")->SetFloat(1.0f);
    MakeZone("near", Vec3(5, 5, 0), 0xFF0000FFu);
    // Stops inside the one-second blend. The assertion after it matters, because a finished blend
    // would make the rest of the test prove nothing.
    Frame(31);
    ASSERT_TRUE(s->IsBlending());
    const u32 blended = Colour("g_fogColor");
    const float end = Var("g_fogFarDist");
    const std::string record = SavedRecord(s);
    // Spoils the live values, so that they can be right again just through LoadBinary.
    CVar::Find("g_fogColor")->SetUInt(0);
    CVar::Find("g_fogFarDist")->SetFloat(1.0f);
    FileHandle in = RecordHandle(record);
    ASSERT_TRUE(s->LoadBinary(in));
    EXPECT_EQ(Colour("g_fogColor"), blended);
    EXPECT_EQ(Var("g_fogFarDist"), end);
    EXPECT_FALSE(s->IsBlending()) << "the blend does not continue";

    // A record that claims 129 zones changes nothing.
    std::string bytes = record;
    // The record ends with a 4-byte zone count, 4 bytes per zone and 16 more bytes. With one zone
    // the count begins 24 bytes before the end. A change to the end of the record must be followed
    // here and in the next test.
    const size_t countAt = bytes.size() - 16 - 4 * s->GetFogscapeCount() - 4;
    const u32 bad = ENV_MAX_FOGSCAPES + 1;
    std::memcpy(&bytes[countAt], &bad, 4);
    FileHandle broken = RecordHandle(bytes);
    LogCapture log;
    EXPECT_FALSE(s->LoadBinary(broken));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "129 fog zones saved"));
    EXPECT_EQ(s->GetFogscapeCount(), 1u);
}

// A hostile save may list one zone twice: the zone's removal takes every entry with it, so
// nothing reads it after its purge.
TEST_F(Environment, AZoneSavedTwiceLeavesTheListWhole)
{
    EnvironmentSettings* s = MakeSettings();
    EnvFogscape* zone = MakeZone("twice", Vec3(5, 5, 0), 0xFF0000FFu);
    MakeZone("other", Vec3(-5, 5, 0), 0xFF0000EEu);
    const std::string record = SavedRecord(s);
    // The same layout with two zones: the count begins 28 bytes before the end.
    const size_t countAt = record.size() - 16 - 4 * 2 - 4;
    std::string bytes = record.substr(0, countAt);
    const u32 count = 3;
    bytes.append(reinterpret_cast<const char*>(&count), 4);
    // Repeats the first entry, then adds the rest of the record from the second entry on. The list
    // of two becomes first, first, second, in line with the count of 3.
    bytes += record.substr(countAt + 4, 4) + record.substr(countAt + 4, 4) + record.substr(countAt + 8);
    FileHandle in = RecordHandle(bytes);
    ASSERT_TRUE(s->LoadBinary(in));
    ASSERT_EQ(s->GetFogscapeCount(), 3u);
    zone->Remove();
    // Remove only marks the zone and the purge destroys it. Both entries must be gone by then,
    // which takes the count from 3 to 1.
    EntityContainer::Get()->PurgeRemoved();
    EXPECT_EQ(s->GetFogscapeCount(), 1u);
    Camera(Vec3(0, 5, 0));
    Frame(3);
    ASSERT_NE(s->GetCurrentZone(), nullptr);
    EXPECT_STREQ(s->GetCurrentZone()->GetName(), "other");
}

} // namespace
} // namespace zel::ai::test
