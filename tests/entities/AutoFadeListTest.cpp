// The fade-out list of dead entities.
#include <cstring>
#include <set>
#include <string>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EffectEntity.h"
#include "kernel/FileStream.h"

namespace zel::ai::test {
namespace {

// Which entities the test calls in view.
std::set<BaseEntity*> g_fadeTestVisible;
// An entity missing from the set counts as out of view, so an empty set puts everything out of
// view.
bool FadeTestInView(BaseEntity* e)
{
    return g_fadeTestVisible.count(e) != 0;
}

class FadeList : public EntityTest {
protected:
    // The list and its view test are static and outlive each test, so both are reset here and
    // again in TearDown. The view test must be installed before a test calls Update.
    void SetUp() override
    {
        EntityTest::SetUp();
        AutoFadeRemoveList::Clear();
        AutoFadeRemoveList::SetInViewTest(&FadeTestInView);
        g_fadeTestVisible.clear();
    }
    void TearDown() override
    {
        AutoFadeRemoveList::Clear();
        AutoFadeRemoveList::SetInViewTest(nullptr);
        g_fadeTestVisible.clear();
        EntityTest::TearDown();
    }
    // Reads the flag through the pointer after removal, so the entity's memory must still be there
    // at that point.
    static bool Removed(BaseEntity* e) { return e->HasFlags(ENTITY_REMOVED); }
    // Updates in steps of dt until the entity is removed; the time that took.
    float TimeUntilRemoved(BaseEntity* e, float dt, float limit)
    {
        // The result is a whole number of dt steps. A value of limit or more can also mean that
        // the entity was never removed.
        float t = 0.0f;
        while (!Removed(e) && t < limit) {
            AutoFadeRemoveList::Update(dt);
            t += dt;
        }
        return t;
    }
};

TEST_F(FadeList, DelayCountsOnlyOutOfView)
{
    Probe* wreck = Add("wreck");
    g_fadeTestVisible.insert(wreck);
    AutoFadeRemoveList::Add(wreck, 5.0f, -1.0f);
    // 100 steps of 0.5 make 50 s in view, ten times the delay, and none of it may count.
    for (int i = 0; i < 100; ++i)
        AutoFadeRemoveList::Update(0.5f);
    EXPECT_FALSE(Removed(wreck)) << "never removed while in view";
    g_fadeTestVisible.clear();
    // Ten steps of 0.5 add up to exactly 5.0 without rounding error, which lets the test pin the
    // strict comparison. The eleventh step reaches 5.5 and removes the wreck.
    for (int i = 0; i < 10; ++i)
        AutoFadeRemoveList::Update(0.5f);
    EXPECT_FALSE(Removed(wreck)) << "5 s out of view is not yet more than 5";
    AutoFadeRemoveList::Update(0.5f);
    EXPECT_TRUE(Removed(wreck));
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 0u);
}

TEST_F(FadeList, FadeTimesAndOpacity)
{
    Probe* shortFade = Add("short");
    Probe* longFade = Add("long");
    // With both in view the 100 s delay cannot run down, so any removal here comes from the fade.
    g_fadeTestVisible = {shortFade, longFade};
    AutoFadeRemoveList::Add(shortFade, 100.0f, 0.5f);
    AutoFadeRemoveList::Add(longFade, 100.0f, 10.0f);
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(0)->fadeTime, 2.0f) << "0.5 becomes 2";
    // Opacity is the remaining fade time x 0.5 (probes have no render entity to show it).
    AutoFadeRemoveList::Update(1.0f);
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(0)->fadeTime, 1.0f);
    AutoFadeRemoveList::Update(1.0f);
    EXPECT_TRUE(Removed(shortFade)) << "removed in view as well";
    // Removing the short entry moved the long one to index 0. It has already lost 2 s, so six more
    // leave 10 - 8 = 2.
    for (int i = 0; i < 6; ++i)
        AutoFadeRemoveList::Update(1.0f);
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(0)->fadeTime, 2.0f) << "full opacity for 8 s";
    AutoFadeRemoveList::Update(0.5f);
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(0)->fadeTime, 1.5f);
    // Three steps of 0.5 take the remaining 1.5 to zero.
    EXPECT_NEAR(TimeUntilRemoved(longFade, 0.5f, 10.0f), 1.5f, 1e-4f);
}

TEST_F(FadeList, EffectsFinishOnTheirOwn)
{
    EffectEntity* effect = EffectEntity::Create();
    ASSERT_NE(effect, nullptr);
    ASSERT_NE(container->AddEntity(effect), ENTITY_ID_NONE);
    AutoFadeRemoveList::Add(effect, 100.0f, 3.0f);
    EXPECT_TRUE(AutoFadeRemoveList::GetEntry(0)->isEffect);
    // This leaves 3 - 1.5 = 1.5 s of fade, below the 2 s of full opacity, and the effect is
    // dropped from the list without waiting for zero.
    AutoFadeRemoveList::Update(1.5f);
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 0u) << "leaves the list";
    EXPECT_FALSE(Removed(effect)) << "not removed by the list";
}

TEST_F(FadeList, DuplicatesChildrenAndFullList)
{
    Probe* body = Add("body");
    Probe* wheel = Add("wheel");
    Probe* door = Add("door");
    body->AddChild(wheel);
    body->AddChild(door);
    AutoFadeRemoveList::Add(body, 5.0f, 1.0f);
    AutoFadeRemoveList::Add(body, 5.0f, 1.0f);
    // Adding the body also enters its two children, and the second Add creates no further entries.
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 3u);
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(2)->fadeTime, 2.0f) << "children take the raised fade time";

    AutoFadeRemoveList::Clear();
    for (u32 i = 0; i < AUTOFADE_MAX_ENTRIES; ++i)
        AutoFadeRemoveList::Add(Add(), 5.0f, -1.0f);
    // Capturing starts only once the list is full, so the message must come from the Add that
    // overflows.
    LogCapture log;
    Probe* late = Add("late");
    Probe* lateChild = Add("lateChild");
    late->AddChild(lateChild);
    AutoFadeRemoveList::Add(late, 5.0f, -1.0f);
    EXPECT_TRUE(Removed(late));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Too many entities in the AutoRemoveList"));
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), AUTOFADE_MAX_ENTRIES);
}

// Of 35 entities in view, 30 may stay, so the first 5 added start to fade. Their fade time is
// still exactly 2.0 because the update that starts a fade does not also subtract its 0.1 s.
TEST_F(FadeList, SurplusInViewStartsFading)
{
    std::vector<Probe*> wrecks;
    for (int i = 0; i < 35; ++i) {
        wrecks.push_back(Add());
        g_fadeTestVisible.insert(wrecks.back());
        AutoFadeRemoveList::Add(wrecks.back(), 5.0f, -1.0f);
    }
    AutoFadeRemoveList::Update(0.1f);
    for (int i = 0; i < 35; ++i)
        EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(i)->fadeTime, i < 5 ? 2.0f : -1.0f) << i;
}

FileHandle FadeBytes(const std::string& bytes)
{
    // The copy keeps the file independent of the caller's string, which may be a temporary. The
    // extra byte keeps the allocation non-empty for an empty string and is left out of the size
    // passed on.
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "bytes");
}

TEST_F(FadeList, SaveRoundTripAndBounds)
{
    Probe* a = Add("a");
    Probe* b = Add("b");
    g_fadeTestVisible = {a};
    AutoFadeRemoveList::Add(a, 5.0f, -1.0f);
    AutoFadeRemoveList::Add(b, 3.0f, 9.0f);
    // Only b is out of view, so its delay drops from 3 to 2 while its fade drops from 9 to 8; a is
    // marked as seen.
    AutoFadeRemoveList::Update(1.0f);
    const std::string path = TestRoot() + "/fade.bin";
    {
        // The inner scope destroys the handle before the file is read back.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(AutoFadeRemoveList::SaveBinary(out));
    }
    const std::string bytes = zel::test::ReadFile(path);
    // A 4-byte count is followed by 17 bytes for each entry, 38 in total.
    EXPECT_EQ(bytes.size(), 4u + 2 * 17);
    AutoFadeRemoveList::Clear();
    FileHandle in = FadeBytes(bytes);
    ASSERT_TRUE(AutoFadeRemoveList::LoadBinary(in));
    ASSERT_EQ(AutoFadeRemoveList::GetCount(), 2u);
    EXPECT_TRUE(AutoFadeRemoveList::GetEntry(0)->seen);
    EXPECT_EQ(AutoFadeRemoveList::GetEntry(1)->entity, b->GetId());
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(1)->remaining, 2.0f);
    EXPECT_FLOAT_EQ(AutoFadeRemoveList::GetEntry(1)->fadeTime, 8.0f);

    // A count far above what the list keeps stops at 500.
    LogCapture log;
    std::string flood = "\xff\xff\xff\x0f";
    // Each record is 4 + 12 + 1 = 17 bytes, with explicit lengths because of the zero bytes. 600
    // records exceed the limit, so loading stops at the bound and not at the end of the data. It
    // then returns false but keeps the entries read so far.
    for (int i = 0; i < 600; ++i)
        flood += std::string("\xff\xff\xff\xff", 4) + std::string(12, '\0') + std::string(1, '\0');
    AutoFadeRemoveList::Clear();
    FileHandle floodIn = FadeBytes(flood);
    EXPECT_FALSE(AutoFadeRemoveList::LoadBinary(floodIn));
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), AUTOFADE_MAX_ENTRIES);
    AutoFadeRemoveList::Update(0.1f);
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 0u) << "entries of missing entities are dropped";
    // Ten bytes hold the whole count but only 6 of the first entry's 17 bytes.
    FileHandle shortIn = FadeBytes(bytes.substr(0, 10));
    EXPECT_FALSE(AutoFadeRemoveList::LoadBinary(shortIn));
}

} // namespace
} // namespace zel::ai::test
