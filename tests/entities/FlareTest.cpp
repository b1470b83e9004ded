// Flares: the flicker pattern, the occlusion query's rhythm, the visibility cone, the
// fade of a disabled flare, prefixed properties, the pool's deferred release, the save
// record and the Flare entity from definitions and level XML. The renderer's queries are
// replaced by a scripted fake; the null device and the shipped patterns give the
// materials, and the scene's queue function records what is queued.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ParticlesStorage.h"
#include "entities/EntityBehaviourUtil.h"
#include "game/entities/Flare.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/FileStream.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/RenderState.h"

namespace zel::ai::test {
namespace {

// Runs flare records and Flare entities frame by frame against a fake occlusion query and a
// recorder in place of the scene's queue. A frame draws first, which may read an old query and
// start a new one, and then updates, which moves the flicker, ages the query and lets the
// visibility follow its target. The fake's counters and the recorded draws show what the flare
// did. Records come from a shared pool and go back in two steps, DeferRelease and ReleaseAll; the
// fixture does the second, so the fake must stay installed until then.
constexpr float FLARE_T_STEP = 1.0f / 120.0f;

// The expected pixel counts follow the configured screen size; the fallback is used when the
// variable is not registered.
float FlareScreenVar(const char* name, float fallback)
{
    const CVar* v = CVar::Find(name);
    return v ? float(v->GetInt()) : fallback;
}

// The scripted queries: every read is ready with the given samples unless held.
struct FlareFakeQueries {
    // The last handle given out. Handles start at 1, so they cannot be confused with -1, which a
    // flare holds when it has no query.
    int next = 0;
    int allocs = 0;
    int frees = 0;
    int reads = 0;
    bool ready = true;
    u32 samples = 0;
    // Handles taken and not yet given back; the fixture expects none at the end of a test.
    std::vector<int> live;
};
// The hooks are plain functions with no context argument, so they reach the current test's fake
// through this pointer. It is set in SetUp and cleared in TearDown.
FlareFakeQueries* g_flareFake = nullptr;

int FlareFakeAlloc()
{
    ++g_flareFake->allocs;
    g_flareFake->live.push_back(++g_flareFake->next);
    return g_flareFake->next;
}

void FlareFakeFree(int q)
{
    ++g_flareFake->frees;
    for (auto it = g_flareFake->live.begin(); it != g_flareFake->live.end(); ++it)
        if (*it == q) {
            g_flareFake->live.erase(it);
            // Returning at once is needed: erase invalidates the iterator, so the loop must not go
            // on with it.
            return;
        }
    // Reached when the handle is not in the live list, which turns a double release into a test
    // failure.
    ADD_FAILURE() << "query " << q << " freed twice or never taken";
}

// The samples are written even when the answer is "not ready", so the flare has to go by the
// return value and not by the number.
bool FlareFakeRead(int q, u32& samples)
{
    ++g_flareFake->reads;
    samples = g_flareFake->samples;
    return g_flareFake->ready;
}

struct FlareQueued {
    rend::MaterialInst* inst;
    u16 count;
};
// Points to the fixture's list while a test runs, for the same reason as the fake's pointer: the
// queue function is a plain function.
std::vector<FlareQueued>* g_flareQueued = nullptr;

// Keeps the material and the count, which is enough to tell the occluder from the sprite and to
// see their order.
void FlareRecordQueue(rend::MaterialInst* inst, rend::Geometry*, u16, u16 count, float)
{
    g_flareQueued->push_back({inst, count});
}

// A camera at a point looking along a direction in the xz plane (view z forward).
void FlareCamera(const Vec3& at, bool lookingAlongMinusZ)
{
    Matrix4 world;
    // Turning x and z together is a half turn about the y axis; turning z alone would mirror the
    // view. With the camera at z = 20, a flare at z = 10 is then 10 ahead.
    if (lookingAlongMinusZ) {
        world.SetRow(0, Vec3(-1, 0, 0), 0.0f);
        world.SetRow(2, Vec3(0, 0, -1), 0.0f);
    }
    world.SetTranslation(at);
    // The matrix built above places the camera in the world; the view matrix is its inverse.
    rend::SetTopViewMatrix(world.InverseAffine());
    rend::SetTopProjectionMatrix(Matrix4());
}

// Sets up a null device, materials, the fake queries and the recording queue before a test makes
// its first flare, and takes them down so that flares still held by entities or the pool can give
// back their queries and materials first.
class FlareTest : public BehaviourTest {
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false));
        ASSERT_GT(rend::MaterialManager::Get()->LoadPatterns(false), 0u);
        ASSERT_TRUE(ParticlesStorage::Create());
        g_flareFake = &fake;
        g_flareQueued = &queued;
        // Installed before any flare exists, so that a query is taken and freed through the same
        // set of functions.
        SetFlareQueryHooks(&hooks);
        savedQueue = Scene::GetQueueFunction();
        Scene::SetQueueFunction(&FlareRecordQueue);
        FlareCamera(Vec3(0, 0, 0), false);
        // Blinker sets nearly every flare field to something other than the default, Flare sets
        // none, and BadColour has a colour that cannot be read.
        Defs("Def = {\n"
             " Flare = { class = 'Flare' },\n"
             " Blinker = { class = 'Flare', flicker = 'az', size = 2, occluder_size = 0.5, color = '10 20 30',\n"
             "             vis_angle = 90, z_axis = true, glow = true, texture = 'textures/base_flare.dds' },\n"
             " BadColour = { class = 'Flare', color = 'red' },\n"
             "}\n");
    }
    void TearDown() override
    {
        // The base goes first because removing an entity just defers the release of its flare
        // record. ReleaseAll then frees the records, and their queries reach the fake, so the
        // hooks and the fake's pointer must still be in place. The renderer is shut down after the
        // materials have been let go.
        BehaviourTest::TearDown();
        FlareBasePool::ReleaseAll();
        SetFlareQueryHooks(nullptr);
        // The queue function is global state, so the one found in SetUp is put back for the tests
        // that follow.
        Scene::SetQueueFunction(savedQueue);
        rend::ResetMatrixStacks();
        ParticlesStorage::Destroy();
        rend::Shutdown();
        g_flareFake = nullptr;
        g_flareQueued = nullptr;
        EXPECT_TRUE(fake.live.empty()) << "every query goes back";
    }
    // Returns null, after a reported failure or for a class that is no Flare, so callers assert
    // the result. The type is checked before the cast, and the position is set before PostSpawn
    // runs.
    Flare* SpawnFlare(const char* def, const Vec3& at)
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_NE(e, nullptr) << def;
        if (!e || !e->IsA(&Flare::s_classDesc))
            return nullptr;
        e->SetPosition(at);
        e->PostSpawn();
        return static_cast<Flare*>(e);
    }
    // One frame: the flare drawn (when asked), then updated.
    void Frame(FlareBase& f, const Matrix4& world, bool draw = true, float real = FLARE_T_STEP)
    {
        if (draw)
            f.Render(world);
        // Two clocks: the first step drives the flicker, the second the fade of the visibility.
        // Tests pass a different second value to make the fade fast or slow without touching the
        // flicker.
        f.UpdateWithRealTime(FLARE_T_STEP, real);
    }

    FlareFakeQueries fake;
    // The pool is given the address of this member, so it has to live until TearDown clears the
    // hooks.
    FlareQueryHooks hooks{&FlareFakeAlloc, &FlareFakeFree, &FlareFakeRead};
    std::vector<FlareQueued> queued;
    Scene::QueueFn savedQueue = nullptr;
};

// A letter lasts 1/30 second, and 'a' to 'z' map to 0 to 1. With steps of 1/120, four steps go
// from 'a' to 'z' in quarters and four more go back, so the pattern starts again after 8 steps, or
// 1/15 second.
TEST_F(FlareTest, PatternAZRisesInAThirtiethAndRepeatsEveryFifteenth)
{
    FlareBase* f = FlareBasePool::Alloc();
    ASSERT_NE(f, nullptr);
    f->SetPattern("az");
    ASSERT_EQ(f->flickerLength, 2);
    // The first letter is repeated at the end of the stored text, so the last letter can blend
    // towards it without a special case for the wrap.
    EXPECT_STREQ(f->pattern.CStr(), "aza");
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.25f};
    for (float e : expected) {
        // The real time is 0 throughout, which shows that the flicker depends on the first
        // argument alone.
        f->UpdateWithRealTime(FLARE_T_STEP, 0.0f);
        EXPECT_NEAR(f->flickerIntensity, e, 1e-3f);
    }

    // Letters outside a..z count as the nearest end; overlong patterns are cut.
    f->SetPattern("{0");
    f->UpdateWithRealTime(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(f->flickerIntensity, 1.0f);
    f->UpdateWithRealTime(1.0f / 30.0f, 0.0f);
    EXPECT_NEAR(f->flickerIntensity, 0.0f, 1e-5f);
    LogCapture log;
    f->SetPattern(std::string(200, 'm').c_str());
    EXPECT_EQ(f->flickerLength, i32(FLARE_PATTERN_MAX));
    // 94 letters are kept of the 200, plus the repeated first letter: 95 characters stored.
    EXPECT_EQ(f->pattern.Length(), FLARE_PATTERN_MAX + 1);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "is cut to 94"));
    FlareBasePool::DeferRelease(f);
}

TEST_F(FlareTest, QueryReadAfterThreeUpdatesDroppedAfterTenUndrawn)
{
    FlareBase* f = FlareBasePool::Alloc();
    f->occluderSize = 1.0f;
    Matrix4 world;
    world.SetTranslation(Vec3(0, 0, 10)); // 10 ahead of the camera
    // The square's expected side in pixels: floor(r_width x 1 x 1 / (2 x 10) + 0.5).
    const float side = std::floor(FlareScreenVar("r_width", 1024.0f) / 20.0f + 0.5f);
    ASSERT_GT(side, 1.0f);
    // About half of the square: for a side of 51, 2601 / 2 gives 1300 samples and a visibility
    // just under 0.5.
    fake.samples = u32(side * side / 2.0f);
    Frame(*f, world);
    EXPECT_EQ(fake.allocs, 1);
    ASSERT_EQ(queued.size(), 2u) << "the occluder, then the sprite";
    EXPECT_EQ(queued[0].inst, f->occluderMaterial);
    EXPECT_EQ(queued[1].inst, f->spriteMaterial);
    EXPECT_EQ(queued[0].count, 6);
    Frame(*f, world);
    Frame(*f, world);
    EXPECT_EQ(fake.reads, 0) << "not before three updates";
    // The fourth draw is the first to find three updates behind the query. It reads the answer and
    // starts the next query in the same frame, hence one read and two allocations.
    Frame(*f, world);
    EXPECT_EQ(fake.reads, 1);
    EXPECT_EQ(fake.allocs, 2) << "a new query for this frame's occluder";
    EXPECT_NEAR(f->targetVisibility, float(fake.samples) / (side * side), 1e-4f);

    // A query that does not answer keeps the target and is asked again next frame.
    fake.ready = false;
    // The second query has aged by one update already. The first two of these draws find it at one
    // and two updates and do not ask; the third and fourth do, which brings the reads from 1 to 3.
    for (int i = 0; i < 4; ++i)
        Frame(*f, world);
    EXPECT_EQ(fake.reads, 3) << "asked at the third update and again the next";
    EXPECT_NEAR(f->targetVisibility, float(fake.samples) / (side * side), 1e-4f);

    // Undrawn: the query goes back at the tenth update, and the flare fades out.
    const int frees = fake.frees;
    // Twice the ten updates needed, so the single free also shows that the dropped query is not
    // given back again later.
    for (int i = 0; i < 20; ++i)
        Frame(*f, world, false);
    EXPECT_EQ(f->query, -1);
    EXPECT_EQ(fake.frees, frees + 1);
    EXPECT_FLOAT_EQ(f->targetVisibility, 0.0f);
    FlareBasePool::DeferRelease(f);
}

TEST_F(FlareTest, ScreenAreaBoundsTheMeasureAndTheConeFadesFromBehind)
{
    FlareBase* f = FlareBasePool::Alloc();
    // At a distance of 10 and a width of 1024 the square would be 5120 pixels wide, much more than
    // the screen can show. Dividing by its own area would make the flare look nearly hidden, so
    // the measure is capped at the screen's area.
    f->occluderSize = 100.0f; // far more than the screen
    Matrix4 world;
    world.SetTranslation(Vec3(0, 0, 10));
    const float screen = FlareScreenVar("r_width", 1024.0f) * FlareScreenVar("r_height", 768.0f);
    fake.samples = u32(screen / 4.0f);
    // Four frames are needed from a fresh record, because the first answer is read at the fourth
    // draw.
    for (int i = 0; i < 4; ++i)
        Frame(*f, world);
    EXPECT_NEAR(f->targetVisibility, 0.25f, 1e-3f) << "measured against r_width x r_height";

    // A 90-degree cone along +z: the camera at the origin sees it from behind.
    f->visAngle = 90.0f;
    f->zAxis = true;
    fake.samples = u32(screen);
    // Three frames are enough from here: the running query has one update behind it, and the third
    // draw finds it at three and reads it.
    for (int i = 0; i < 3; ++i)
        Frame(*f, world);
    EXPECT_FLOAT_EQ(f->targetVisibility, 0.0f);
    // In front of it, looking back: fully seen.
    FlareCamera(Vec3(0, 0, 20), true);
    for (int i = 0; i < 3; ++i)
        Frame(*f, world);
    EXPECT_FLOAT_EQ(f->targetVisibility, 1.0f);
    // 180 or more switches the test off.
    FlareCamera(Vec3(0, 0, 0), false);
    // The camera is behind the flare again, where 90 degrees gave 0; the result of 1 shows that
    // the direction no longer matters.
    f->visAngle = 180.0f;
    for (int i = 0; i < 3; ++i)
        Frame(*f, world);
    EXPECT_FLOAT_EQ(f->targetVisibility, 1.0f);
    FlareBasePool::DeferRelease(f);
}

TEST_F(FlareTest, DisableFadesAtTheInertnessRateAndStopsDrawing)
{
    Flare* flare = SpawnFlare("Flare", Vec3(0, 0, 10));
    ASSERT_NE(flare, nullptr);
    FlareBase& f = *flare->GetFlare();
    // More samples than the square has pixels, so the target is held at 1.
    fake.samples = 1u << 30;
    // A whole second of real time per frame makes the visibility reach its target in one update,
    // once the fourth draw has read the first answer.
    for (int i = 0; i < 4; ++i)
        Frame(f, flare->GetWorldMatrix(), true, 1.0f);
    EXPECT_FLOAT_EQ(f.visibility, 1.0f);
    ASSERT_TRUE(flare->AcceptEvent("Disable", nullptr, nullptr, Variant()));
    EXPECT_FALSE(f.enabled);
    // 10 per second of real time: a hundredth of a second takes a tenth of what is left.
    Frame(f, flare->GetWorldMatrix(), true, 0.01f);
    // 0.01 s x 10 per second = 0.1 of the remaining 1.0, which leaves 0.9. Later frames multiply
    // by 0.9 again, so the fade slows down and does not end at exactly 0.
    EXPECT_NEAR(f.visibility, 0.9f, 1e-4f);
    // Counts the frame already run above. The visibility after n frames is 0.9^n: about 0.00106 at
    // 65 and 0.00096 at 66, so the loop ends near 66. The limit of 1000 stops a flare that does
    // not fade.
    int frames = 1;
    size_t lastQueued = queued.size();
    while (f.visibility >= FLARE_HIDDEN_VISIBILITY && frames < 1000) {
        lastQueued = queued.size();
        Frame(f, flare->GetWorldMatrix(), true, 0.01f);
        ++frames;
    }
    EXPECT_GT(frames, 60);
    EXPECT_LT(frames, 70);
    const size_t before = queued.size();
    // lastQueued was taken before the loop's last frame. That frame started at or above the
    // threshold, so it still queued the occluder and the sprite, and fell below it in its update.
    EXPECT_EQ(before, lastQueued + 2) << "drawn while at or above 0.001";
    Frame(f, flare->GetWorldMatrix(), true, 0.01f);
    EXPECT_EQ(queued.size(), before) << "below 0.001 nothing is queued";

    ASSERT_TRUE(flare->AcceptEvent("Enable", nullptr, nullptr, Variant()));
    // One frame is enough: an enabled flare is drawn even with a visibility near 0, since without
    // its occluder no query could find it visible again.
    Frame(f, flare->GetWorldMatrix(), true, 0.01f);
    EXPECT_GT(queued.size(), before);
}

TEST_F(FlareTest, PrefixedPropertiesAndTheEntitysOwn)
{
    FlareBase* f = FlareBasePool::Alloc();
    // The prefix is taken off the name before the field is looked up, so several flares can share
    // one owner's property names, as halo1_ and halo2_ do here.
    EXPECT_TRUE(f->SetProperty("halo1_size", "halo1_", "3.5"));
    EXPECT_FLOAT_EQ(f->size, 3.5f);
    // A name with another prefix is left untouched and reported as false, so the owner can offer
    // it to the next flare.
    EXPECT_FALSE(f->SetProperty("halo1_size", "halo2_", "7"));
    EXPECT_FLOAT_EQ(f->size, 3.5f);
    EXPECT_FALSE(f->SetProperty("halo1_colour", "halo1_", "1 2 3"));
    EXPECT_TRUE(f->SetProperty("halo1_base_color", "halo1_", "1 2 3"));
    // Three decimal numbers fill red, green and blue; alpha becomes 0xFF.
    EXPECT_EQ(f->baseColor, 0xFF010203u);
    EXPECT_FALSE(f->SetProperty("base_color", "", "red")) << "an unreadable colour keeps the old";
    EXPECT_EQ(f->baseColor, 0xFF010203u);
    Variant v;
    ASSERT_TRUE(f->GetProperty("halo2_vis_angle", "halo2_", v));
    // The default is 180 degrees, which leaves the cone test off.
    EXPECT_FLOAT_EQ(v.ToFloat(), 180.0f);
    EXPECT_FALSE(f->GetProperty("halo2_vis_angle", "halo1_", v));
    FlareBasePool::DeferRelease(f);

    Flare* flare = SpawnFlare("Blinker", Vec3(1, 2, 3));
    ASSERT_NE(flare, nullptr);
    EXPECT_FLOAT_EQ(flare->GetFlare()->size, 2.0f);
    // The definition's '10 20 30' in hexadecimal is 0A, 14 and 1E, again with full alpha.
    EXPECT_EQ(flare->GetFlare()->baseColor, 0xFF0A141Eu);
    EXPECT_TRUE(flare->GetFlare()->glow && flare->GetFlare()->zAxis);
    EXPECT_EQ(flare->GetFlare()->flickerLength, 2);
    EXPECT_TRUE(flare->HasFlags(ENTITY_UPDATING));
    EXPECT_TRUE(flare->SetProperty("vis_angle", "45"));
    ASSERT_TRUE(flare->GetProperty("vis_angle", v));
    EXPECT_FLOAT_EQ(v.ToFloat(), 45.0f);
    // The flare record does not know this name, so the entity passes it on to its base class.
    EXPECT_TRUE(flare->SetProperty("start_disabled", "1")) << "a reflected member through the base";
    EXPECT_TRUE(flare->m_startDisabled);
    // SpawnFlare has already run PostSpawn while the member was off; it is run again because that
    // is where the member takes effect.
    flare->PostSpawn();
    EXPECT_FALSE(flare->GetFlare()->enabled);

    LogCapture log;
    container->SpawnEntity("BadColour", nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'BadColour': Can't read color"));
}

// Removing the entity must not free its flare record at once, because the draw job may still use
// it. The record stays live and is counted as pending until ReleaseAll runs.
TEST_F(FlareTest, RecordsReturnOnlyAfterTheDrawJob)
{
    Flare* flare = SpawnFlare("Blinker", Vec3(0, 0, 10));
    ASSERT_NE(flare, nullptr);
    FlareBase* record = flare->GetFlare();
    // The frame gives the record a material and a query, so there is something to hold back and to
    // release.
    Frame(*record, flare->GetWorldMatrix());
    ASSERT_NE(record->spriteMaterial, nullptr);
    ASSERT_NE(record->query, -1);
    const u32 live = FlareBasePool::GetLiveCount();
    flare->Remove();
    container->PurgeRemoved();
    EXPECT_EQ(FlareBasePool::GetPendingCount(), 1u);
    EXPECT_EQ(FlareBasePool::GetLiveCount(), live) << "the draw may still read it";
    // The query is held back along with the record; giving it back earlier would let it be reused
    // during the draw.
    EXPECT_EQ(fake.live.size(), 1u);
    FlareBasePool::ReleaseAll();
    EXPECT_EQ(FlareBasePool::GetPendingCount(), 0u);
    EXPECT_EQ(FlareBasePool::GetLiveCount(), live - 1);
    EXPECT_TRUE(fake.live.empty()) << "its query went back";
    FlareBase* again = FlareBasePool::Alloc();
    // Getting the same address back makes the next two checks meaningful: the old query and
    // material would show if the record were not reset.
    EXPECT_EQ(again, record) << "the freed record is used first";
    EXPECT_EQ(again->query, -1);
    EXPECT_EQ(again->spriteMaterial, nullptr);
    FlareBasePool::DeferRelease(again);
}

// Writes through a disk file and returns its bytes.
std::string FlareWritten(const FlareBase& f)
{
    const std::string path = TestRoot() + "/flare.bin";
    {
        // The inner block closes the file before its bytes are read back.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        EXPECT_TRUE(out.IsOpen());
        EXPECT_TRUE(f.SaveBinary(out));
    }
    return zel::test::ReadFile(path);
}

FileHandle FlareBytes(const std::string& bytes)
{
    // The bytes are copied because the memory file outlives this call's argument. The extra byte
    // makes the block non-empty even for the cut at 0.
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "bytes");
}

TEST_F(FlareTest, SaveRecordRoundTripsAndRefusesBadRecords)
{
    FlareBase* a = FlareBasePool::Alloc();
    a->size = 2.5f;
    a->baseColor = 0x80112233u;
    a->visAngle = 33.0f;
    a->glow = true;
    a->enabled = false;
    a->SetTexture("textures/other");
    a->SetPattern("mz");
    const std::string bytes = FlareWritten(*a);
    // Six four-byte values, a four-byte length with the 14 letters of 'textures/other', two single
    // bytes, and a four-byte length with the two letters of 'mz': 50 bytes. The repeated closing
    // letter is not written.
    EXPECT_EQ(bytes.size(), 6u * 4 + 4 + 14 + 2 + 4 + 2);

    FlareBase* b = FlareBasePool::Alloc();
    b->SetPattern("ab"); // the definition's pattern: its first letter's copy stays
    FileHandle in = FlareBytes(bytes);
    ASSERT_TRUE(b->LoadBinary(in));
    EXPECT_FLOAT_EQ(b->size, 2.5f);
    EXPECT_EQ(b->baseColor, 0x80112233u);
    EXPECT_FLOAT_EQ(b->visAngle, 33.0f);
    EXPECT_TRUE(b->glow);
    EXPECT_FALSE(b->enabled);
    EXPECT_STREQ(b->textureName.CStr(), "textures/other");
    // The record held 'aba' before the load. The two letters read replace the first two, and the
    // last 'a' stays, so the result is 'mza' and not 'mzm'.
    EXPECT_STREQ(b->pattern.CStr(), "mza");

    // Cut anywhere, a pattern too long, a number that is not finite: refused with an ERROR.
    for (size_t cut : {size_t(0), size_t(10), size_t(30), bytes.size() - 1}) {
        LogCapture log;
        FileHandle shortIn = FlareBytes(bytes.substr(0, cut));
        EXPECT_FALSE(b->LoadBinary(shortIn)) << cut;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "")) << cut;
    }
    std::string tooLong = bytes;
    // The last six bytes are the pattern's length and its two letters, so this is the length's low
    // byte. 95 is one above the limit, and the letters appended below make sure the record is
    // refused for that and not for being short.
    tooLong[bytes.size() - 6] = char(95);
    FileHandle longIn = FlareBytes(tooLong + std::string(95, 'a'));
    EXPECT_FALSE(b->LoadBinary(longIn));
    std::string notFinite = bytes;
    const float nan = std::nanf("");
    // Overwrites the first value of the record with a NaN; the remaining bytes are still well
    // formed.
    std::memcpy(&notFinite[0], &nan, 4);
    FileHandle nanIn = FlareBytes(notFinite);
    EXPECT_FALSE(b->LoadBinary(nanIn));
    // Holds for the failures above too, so the values have to be read and checked before the flare
    // takes them over.
    EXPECT_FLOAT_EQ(b->size, 2.5f) << "a refused record changes nothing";
    FlareBasePool::DeferRelease(a);
    FlareBasePool::DeferRelease(b);
}

// The attributes pass through the entity's own Load and Save, so a level can override what the
// definition gave the flare.
TEST_F(FlareTest, LevelXmlReadsAndWritesTheFlaresAttributes)
{
    XmlFile doc;
    const char* text = "<Entity Name=\"lamp\" Def=\"Flare\" Pos=\"1 2 3\" size=\"4\" base_color=\"0x10203040\" "
                       "texture=\"textures/lamp\" glow=\"yes\" vis_angle=\"60\"/>";
    ASSERT_TRUE(doc.LoadFromMemory(text, u32(std::strlen(text))));
    XmlFileNode::ConstIterT element = doc.FindChild("Entity");
    ASSERT_NE(element, doc.ChildrenEnd());
    BaseEntity* e = container->SpawnEntity("Flare", "lamp");
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(e->Load(*element));
    FlareBase& f = *static_cast<Flare*>(e)->GetFlare();
    EXPECT_FLOAT_EQ(f.size, 4.0f);
    // The eight hexadecimal digits carry their own alpha, 0x10 here, unlike the three-number form
    // that sets 0xFF.
    EXPECT_EQ(f.baseColor, 0x10203040u);
    EXPECT_STREQ(f.textureName.CStr(), "textures/lamp");
    EXPECT_TRUE(f.glow);
    EXPECT_FLOAT_EQ(f.visAngle, 60.0f);
    XmlFileNode out("Entity");
    ASSERT_TRUE(e->Save(out));
    // Saving uses one fixed form whatever was read: numbers get three decimals, and 'yes' comes
    // back as 'true'.
    EXPECT_STREQ(out.GetAttribute("size"), "4.000");
    EXPECT_STREQ(out.GetAttribute("base_color"), "0x10203040");
    EXPECT_STREQ(out.GetAttribute("vis_angle"), "60.000");
    EXPECT_STREQ(out.GetAttribute("glow"), "true");
    EXPECT_STREQ(out.GetAttribute("texture"), "textures/lamp");
}

} // namespace
} // namespace zel::ai::test
