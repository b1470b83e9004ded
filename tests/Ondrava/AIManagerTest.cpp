// The AI manager's schedule and lists, the visibility cache, the sound pool and the enemy
// candidate list.
#include <algorithm>
#include <map>

#include "game/Ondrava/EnemyCandidateList.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

using AIManagerTest = OndravaTest;

// How many monsters fall due in each frame of the next 0.1 s after an update at `now`.
u32 MostDueInAFrame(const AIManager& manager, float now, float dt)
{
    // The key is the number of frames ahead. Overdue monsters are clamped to 0 s left and all
    // count in frame 0. The small 1e-4 absorbs rounding: 2.00005 frames left still counts as frame
    // 2, not 3.
    std::map<int, u32> perFrame;
    for (u32 i = 0; i < manager.GetMonsterCount(); ++i) {
        const float left = std::max(0.0f, manager.GetMonster(i)->m_nextThinkTime - now);
        // The frame in which the world time first reaches the think time.
        perFrame[int(std::ceil(left / dt - 1e-4f))]++;
    }
    u32 most = 0;
    for (const auto& f : perFrame)
        most = std::max(most, f.second);
    return most;
}

TEST_F(AIManagerTest, ThirtyMonstersAtSixtyFramesSpreadFivePerFrame)
{
    std::vector<BaseMonster*> monsters;
    for (int i = 0; i < 30; ++i) {
        // Without spreading, 15 monsters would land in frame 0 and 15 in frame 1, so the limit of
        // 5 below fails unless UpdateAt moves them.
        monsters.push_back(SpawnMonster("TestMonster", Vec3(float(i), 0.0f, 0.0f)));
        // Half of them overdue, half due together in the next frame.
        monsters.back()->m_nextThinkTime = i % 2 ? -0.5f : 0.01f;
    }
    AIManager* manager = AIManager::Get();
    manager->UpdateAt(0.0f, OND_DT);
    // A think interval of 0.1 s at 60 frames a second is 6 frames, and 30 monsters over 6 frames
    // make 5 in each.
    EXPECT_EQ(manager->GetTicksBetweenThink(), 6);
    EXPECT_EQ(manager->GetThinkMonsters(), 30u);
    EXPECT_LE(MostDueInAFrame(*manager, 0.0f, OND_DT), 5u);
    // Nobody is put on the current frame: the next frame is the first slot.
    for (BaseMonster* m : monsters)
        EXPECT_GE(m->m_nextThinkTime, OND_DT * 0.999f);
    // The spread holds over the next frames while every monster thinks every 0.1 s.
    SetEntityView(1, Vec3());
    // UpdateAt is not called in this loop, so the spread has to survive the monsters' own
    // rescheduling. 60 frames cover about ten think rounds.
    u32 worst = 0;
    for (int frame = 0; frame < 60; ++frame) {
        EntityContainer::s_time += OND_DT;
        u32 full = 0;
        for (BaseMonster* m : monsters) {
            const float before = m->m_nextThinkTime;
            m->Update();
            // A changed think time is the sign that the monster did a full think in this frame;
            // the comparison adds 0 or 1.
            full += m->m_nextThinkTime != before;
        }
        worst = std::max(worst, full);
    }
    EXPECT_LE(worst, 5u);
}

TEST_F(AIManagerTest, TicksFollowTheFrameTimeAndAtLeastOne)
{
    SpawnMonster("TestMonster", Vec3());
    AIManager* manager = AIManager::Get();
    struct Case {
        float dt;
        // The expected value is 0.1 s divided by the frame time, held between 1 and 10. 0.005 s
        // would give 20 but is limited to 10, 1/30 s gives 3, and 0.3 s and 5 s give less than one
        // frame and are raised to 1.
        i32 ticks;
    } cases[] = {{0.005f, 10}, {0.01f, 10}, {1.0f / 30.0f, 3}, {0.3f, 1}, {5.0f, 1}};
    for (const Case& c : cases) {
        manager->UpdateAt(10.0f, c.dt);
        EXPECT_EQ(manager->GetTicksBetweenThink(), c.ticks) << c.dt;
        EXPECT_EQ(manager->GetThinkMonsters(), 1u);
    }
    // The manager keeps the world time it was given; the frame times of the five calls are not
    // added to it.
    EXPECT_FLOAT_EQ(manager->GetLastUpdateTime(), 10.0f);
}

TEST_F(AIManagerTest, MonsterThinkOffSchedulesAndListsNothing)
{
    BaseMonster* m = SpawnMonster("TestMonster", Vec3());
    CVar* think = CVar::Find("ai_monsterThink");
    ASSERT_NE(think, nullptr);
    think->SetInt(0);
    AIManager::Get()->UpdateAt(1.0f, OND_DT);
    EXPECT_EQ(AIManager::Get()->GetThinkMonsters(), 0u);
    BaseMonster* found[4];
    EXPECT_EQ(AIManager::Get()->GetMonstersInRadius(10.0f, Vec3(), found, 4), 0u);
    // Nor does the monster think.
    m->aiFlags = AIF_HEARD_SOUND;
    m->Update();
    EXPECT_STREQ(StateOf(m), "Idle");
    think->SetInt(1);
    // No UpdateAt runs between the switch and this query, so the radius search has to follow the
    // variable at once.
    EXPECT_EQ(AIManager::Get()->GetMonstersInRadius(10.0f, Vec3(), found, 4), 1u);
    // Inactive, dormant and dead monsters are neither listed nor scheduled.
    for (u32 flag : {u32(AIF_INACTIVE), u32(AIF_DORMANT)}) {
        // Assignment replaces the whole flag word, which also clears the heard-sound flag, so each
        // flag is tested alone.
        m->aiFlags = flag;
        EXPECT_EQ(AIManager::Get()->GetMonstersInRadius(10.0f, Vec3(), found, 4), 0u);
    }
    // The flags are cleared first so that death is the one reason left for not being scheduled.
    m->aiFlags = 0;
    m->SetFlags(ENTITY_DEAD);
    AIManager::Get()->UpdateAt(2.0f, OND_DT);
    EXPECT_EQ(AIManager::Get()->GetThinkMonsters(), 0u);
}

TEST_F(AIManagerTest, TheDebugTextKeeps32EntriesAndEndsWithDots)
{
    for (int i = 0; i < 33; ++i)
        SpawnMonster("TestMonster", Vec3(float(i), 0.0f, 0.0f), ("m" + std::to_string(i)).c_str());
    AIManager::Get()->UpdateAt(1.0f, OND_DT);
    EXPECT_EQ(AIManager::Get()->GetThinkEntryCount(), 32u);
    std::vector<std::string> lines;
    // The callback has no captures, so the vector travels through the user pointer.
    AIManager::Get()->ForEachDebugLine(
        [](float, float, const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); },
        &lines);
    ASSERT_EQ(lines.size(), 1u + 32u + 1u + 3u);
    EXPECT_EQ(lines[0], "^2AI Manager");
    EXPECT_EQ(lines[33], "^2...");
    EXPECT_EQ(lines[34], "^2Total monsters      : 33");
    // The limit of 32 applies to the text entries; all 33 monsters are still counted as thinking.
    EXPECT_EQ(lines[35], "^2Think monsters      : 33");
    EXPECT_EQ(lines[36], "^2Ticks between think : 6");
}

TEST_F(AIManagerTest, VisibilityCacheIsSortedAndRefusesThe257thPair)
{
    AIVisibilityCache* cache = AIVisibilityCache::Get();
    // The ids of each pair add up to 1000 and the larger one is passed first, so the cache has to
    // put them in order itself. Pair 7 is stored as 7 and 993.
    for (i32 i = 0; i < 256; ++i)
        ASSERT_GE(cache->Insert(EntityId(1000 - i), EntityId(i), 1.0f), 0);
    EXPECT_EQ(cache->Insert(EntityId(5000), EntityId(5001), 1.0f), -1);
    for (u32 i = 1; i < cache->GetCount(); ++i) {
        const auto& a = cache->At(i - 1);
        const auto& b = cache->At(i);
        // The comparison is strict, so it rules out duplicate pairs as well as a wrong order.
        EXPECT_TRUE(a.lower < b.lower || (a.lower == b.lower && a.higher < b.higher));
    }
    for (i32 i = 0; i < 256; ++i) {
        const i32 at = cache->Find(EntityId(i), EntityId(1000 - i));
        ASSERT_GE(at, 0) << i;
        EXPECT_EQ(cache->At(u32(at)).lower, std::min(i, 1000 - i));
        EXPECT_EQ(cache->At(u32(at)).higher, std::max(i, 1000 - i));
        // A near miss: the lower id is stored, but with a partner one smaller, so a match on the
        // lower id alone would fail here.
        EXPECT_EQ(cache->Find(EntityId(i), EntityId(1001 - i)), -1) << i;
    }
    EXPECT_GE(cache->Find(EntityId(7), EntityId(993)), 0);
    EXPECT_EQ(cache->Find(EntityId(993), EntityId(7)), cache->Find(EntityId(7), EntityId(993)));
    EXPECT_EQ(cache->Find(EntityId(7), EntityId(994)), -1);
    cache->RemoveEntity(EntityId(7));
    EXPECT_EQ(cache->Find(EntityId(7), EntityId(993)), -1);
    // Id 7 occurs in a single pair, since the higher ids run from 745 to 1000, so one removal
    // leaves 255.
    EXPECT_EQ(cache->GetCount(), 255u);
}

// A listener that hears everything in range and never prefers a later sound.
class StubbornListener : public SoundListener {
public:
    bool IgnoreSound(const AISoundNode&) const override { return false; }
    bool IsInRange(const Vec3& p, float) const override { return p.x < 100.0f; }
    float DistanceSq(const Vec3& p) const override { return p.LengthSquared(); }
    bool IsBetter(const AISoundNode&, const AISoundNode&) const override { return false; }
};

TEST_F(AIManagerTest, SoundPoolLimitsExpiryAndSearch)
{
    AISoundPool* pool = AISoundPool::Get();
    StubbornListener listener;
    EXPECT_EQ(pool->FindBest(listener), nullptr);
    for (u32 i = 0; i < AI_SOUND_POOL_SIZE; ++i)
        ASSERT_TRUE(pool->InsertSound(nullptr, Vec3(float(i), 0.0f, 0.0f), 1.0f, AI_SOUND_COMBAT, 10.0f, nullptr));
    // Capturing starts after the pool is full, so the warnings come from the refused insert.
    LogCapture log;
    EXPECT_FALSE(pool->InsertSound(nullptr, Vec3(), 1.0f, AI_SOUND_COMBAT, 10.0f, nullptr));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Free sound list is empty"));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "Could not allocate sound node for InsertSound()"));
    // Newest first; a refusing IsBetter leaves the newest in range (x = 63).
    const AISoundNode* best = pool->FindBest(listener);
    ASSERT_NE(best, nullptr);
    EXPECT_FLOAT_EQ(best->position.x, 63.0f);
    EXPECT_EQ(pool->Update(5.0f), 0u);
    // A sound is dropped when the time reaches its end, not after it: all of the 10 s sounds are
    // kept at 5 s and gone at exactly 10 s.
    EXPECT_EQ(pool->Update(10.0f), AI_SOUND_POOL_SIZE);
    EXPECT_EQ(pool->GetUsedCount(), 0u);
    // Duration 0 goes at the next update.
    EntityContainer::s_time = 20.0f;
    ASSERT_TRUE(pool->InsertSound(nullptr, Vec3(), 1.0f, AI_SOUND_COMBAT, 0.0f, nullptr));
    EXPECT_EQ(pool->Update(20.0f), 1u);
}

TEST_F(AIManagerTest, MonsterListenerRules)
{
    BaseMonster* m = SpawnMonster("TestMonster", Vec3());
    MonsterSoundListener& l = m->m_listener;
    l.m_position = Vec3();
    // Reach is sensitivity times loudness, here 10. A sound at 9 is heard (81 against 100), one at
    // 11 is not (121).
    l.m_sensitivity = 10.0f;
    AISoundNode near, far, danger;
    near.kind = AI_SOUND_COMBAT;
    near.position = Vec3(5.0f, 0.0f, 0.0f);
    near.loudness = 1.0f;
    // The nodes are copies that differ from near in one field each, so each comparison shows the
    // effect of position or kind.
    far = near;
    far.position = Vec3(9.0f, 0.0f, 0.0f);
    danger = near;
    danger.kind = AI_SOUND_DANGER;
    EXPECT_TRUE(l.IsInRange(far.position, 1.0f));    // 10^2 x 1^2 >= 81
    EXPECT_FALSE(l.IsInRange(Vec3(11.0f, 0.0f, 0.0f), 1.0f));
    EXPECT_TRUE(l.IsBetter(far, near));  // farther wins
    EXPECT_FALSE(l.IsBetter(near, far));
    // The danger sound is the nearer one, at 5 against 9, so distance alone would pick the other;
    // kind is decided first.
    EXPECT_TRUE(l.IsBetter(danger, far)); // danger over combat
    EXPECT_FALSE(l.IsBetter(far, danger)); // combat never over danger
    // Without a live source every sound is ignored.
    EXPECT_TRUE(l.IgnoreSound(near));
}

TEST_F(AIManagerTest, CandidateListMemoryLimitsAndSaveFormat)
{
    BaseMonster* a = SpawnMonster("TestMonster", Vec3());
    BaseMonster* b = SpawnMonster("TestMonster", Vec3());
    EnemyCandidateList list;
    EntityContainer::s_time = 1.0f;
    list.Add(Vec3(1.0f, 2.0f, 3.0f), b);
    list.Add(Vec3(4.0f, 5.0f, 6.0f), a);
    ASSERT_EQ(list.GetCount(), 2u);
    // Records are kept in ascending id order, whatever order they were added in.
    EXPECT_LT(list.At(0).entity.value, list.At(1).entity.value);
    list.MarkStale(a->GetId());
    list.Add(Vec3(7.0f, 8.0f, 9.0f), a);
    // Adding an entity that is already listed refreshes its record and clears the stale mark.
    // Search gives the index, which can shift when records come or go.
    EXPECT_EQ(list.At(list.Search(a->GetId())).stale, 0);
    list.At(list.Search(b->GetId())).persistent = 1;
    // 60 s later the plain record goes, the persistent one stays.
    EntityContainer::s_time = 62.0f;
    list.Update();
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.At(0).entity.value, b->GetId().value);
    // Dead and gone handles go.
    list.Add(Vec3(), a);
    a->SetFlags(ENTITY_DEAD);
    // No entity with this id was spawned here. The list takes the id as it is, and the next Update
    // removes it.
    list.AddById(Vec3(), EntityId(12345));
    list.Update();
    EXPECT_EQ(list.GetCount(), 1u);
    // Save and load: 4 + 22 bytes a record, the same records in the same order.
    a->ClearFlags(ENTITY_DEAD);
    // One record is now persistent and one plain, so the round trip covers both values.
    list.Add(Vec3(0.5f, 0.25f, 0.125f), a);
    zel::test::TempDir dir;
    const std::string path = dir.Path() + "/cand.bin";
    {
        // The handle lives in its own block, so it is gone before the file size is read back.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(out.IsOpen());
        ASSERT_TRUE(list.Save(out));
    }
    EXPECT_EQ(zel::test::ReadFile(path).size(), 4u + 2u * ENEMY_CANDIDATE_SAVE_SIZE);
    EnemyCandidateList loaded;
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(loaded.Load(in));
    }
    ASSERT_EQ(loaded.GetCount(), list.GetCount());
    for (u32 i = 0; i < list.GetCount(); ++i) {
        EXPECT_EQ(loaded.At(i).entity.value, list.At(i).entity.value);
        EXPECT_EQ(loaded.At(i).persistent, list.At(i).persistent);
        EXPECT_FLOAT_EQ(loaded.At(i).time, list.At(i).time);
        EXPECT_FLOAT_EQ((loaded.At(i).position - list.At(i).position).Length(), 0.0f);
    }
    // A count above 16 is refused.
    std::string bad(4, '\0');
    bad[0] = 17;
    // The body has the full length for 17 records, so the refusal comes from the count and not
    // from a short file.
    bad += std::string(17 * ENEMY_CANDIDATE_SAVE_SIZE, '\0');
    zel::test::WriteFile(path, bad);
    EnemyCandidateList refused;
    {
        LogCapture log;
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        EXPECT_FALSE(refused.Load(in));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "EnemyCandidateList"));
    }
    EXPECT_EQ(refused.GetCount(), 0u);
}

TEST_F(AIManagerTest, AFullCandidateListReplacesItsOldestForgettableRecord)
{
    EnemyCandidateList list;
    for (i32 i = 0; i < 16; ++i) {
        // Each record gets its own time from 0 to 15 s, which makes id 100 the oldest. At 20 s
        // none of them is old enough to expire.
        EntityContainer::s_time = float(i);
        list.AddById(Vec3(), EntityId(100 + i));
    }
    EntityContainer::s_time = 20.0f;
    list.AddById(Vec3(), EntityId(50));
    EXPECT_EQ(list.GetCount(), 16u);
    EXPECT_TRUE(list.Contains(EntityId(50)));
    EXPECT_FALSE(list.Contains(EntityId(100))); // the oldest
    for (u32 i = 0; i < list.GetCount(); ++i)
        list.At(i).persistent = 1;
    // With every record persistent there is nothing to replace, so the newcomer is dropped and the
    // list stays as it was.
    list.AddById(Vec3(), EntityId(51));
    EXPECT_FALSE(list.Contains(EntityId(51)));
    EXPECT_EQ(list.GetCount(), 16u);
}

} // namespace
} // namespace zel::ai::test
