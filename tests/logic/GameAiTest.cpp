// The AI's managers as the game logic runs them: made at boot, the schedule every 3 s of
// world time from the first frame, the sound pool's expiry every frame, gone at shutdown;
// monsters from a level's scene think through it.
#include <string>
#include <vector>

#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "kernel/SystemPaths.h"
#include "logic/LogicTestUtil.h"

namespace zel::ai::test {
namespace {

class GameAi : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", std::string(MinimalDefs()) +
                                           "\nDef.Grunt = { class = \"BaseMonster\", relationship_group = 4 }\n");
        ASSERT_NE(Boot(), nullptr);
    }

    // A level of two Grunts 4 m apart, started; its path.
    std::string StartTwoGrunts()
    {
        const std::string level = WriteLevel("ai", "Mission = {}\n",
                                             "<Scene><EntityContainer>"
                                             "<Entity Name=\"g1\" Def=\"Grunt\" Pos=\"0 0 0\"/>"
                                             "<Entity Name=\"g2\" Def=\"Grunt\" Pos=\"4 0 0\"/>"
                                             "</EntityContainer></Scene>");
        EXPECT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
        logic->StartLevel();
        return level;
    }

    static std::string SaveFilePath()
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/Saves/test.sav";
    }
};

TEST_F(GameAi, BootMakesTheManagersAndTheFrameRunsThem)
{
    ASSERT_NE(AIManager::Get(), nullptr);
    ASSERT_NE(AIVisibilityCache::Get(), nullptr);
    ASSERT_NE(AISoundPool::Get(), nullptr);
    StartTwoGrunts();
    EXPECT_EQ(AIManager::Get()->GetMonsterCount(), 2u);
    // The first frame schedules (the manager starts at -10 s), the next one 3 s later.
    logic->Update(0.1f);
    const float first = AIManager::Get()->GetLastUpdateTime();
    EXPECT_GE(first, 0.0f);
    EXPECT_EQ(AIManager::Get()->GetThinkMonsters(), 2u);
    for (int i = 0; i < 29; ++i)
        logic->Update(0.1f);
    EXPECT_FLOAT_EQ(AIManager::Get()->GetLastUpdateTime(), first);
    for (int i = 0; i < 2; ++i)
        logic->Update(0.1f);
    EXPECT_GT(AIManager::Get()->GetLastUpdateTime(), first + 3.0f);
    // A sound of no duration is gone after the next frame.
    ASSERT_TRUE(AISoundPool::Get()->InsertSound(nullptr, Vec3(), 1.0f, AI_SOUND_COMBAT, 0.0f, nullptr));
    logic->Update(0.1f);
    EXPECT_EQ(AISoundPool::Get()->GetUsedCount(), 0u);
    // npc_angry's work: a character handle joins the candidates; anything else does not.
    auto* g1 = static_cast<BaseMonster*>(EntityContainer::Get()->FindEntityByName("g1"));
    BaseEntity* g2 = EntityContainer::Get()->FindEntityByName("g2");
    ASSERT_NE(g1, nullptr);
    g1->SetEnemyById(g2->GetId());
    EXPECT_TRUE(g1->m_candidates.Contains(g2->GetId()));
    g1->SetEnemyById(EntityId(-1));
    EXPECT_EQ(g1->m_candidates.GetCount(), 1u);
    EXPECT_TRUE(logic->Shutdown());
    EXPECT_EQ(AIManager::Get(), nullptr);
    EXPECT_EQ(AISoundPool::Get(), nullptr);
    EXPECT_EQ(AIVisibilityCache::Get(), nullptr);
}

// A save loaded after play starts with a schedule of its own, no sight remembered and no
// sound heard: the entries of the play before name entities by the handles the loaded ones
// take again, at times past the loaded clock. Each monster's think phase comes back.
TEST_F(GameAi, ALoadedSaveForgetsTheScheduleSightAndSoundsOfThePlayBefore)
{
    const std::string level = StartTwoGrunts();
    for (int i = 0; i < 10; ++i)
        logic->Update(0.1f);
    ASSERT_TRUE(logic->SaveGame());
    const float savedAt = EntityContainer::s_time;
    std::vector<float> phases;
    for (const char* name : {"g1", "g2"})
        phases.push_back(static_cast<BaseMonster*>(EntityContainer::Get()->FindEntityByName(name))->m_nextThinkTime);
    for (int i = 0; i < 90; ++i)
        logic->Update(0.1f);
    ASSERT_GT(AIManager::Get()->GetLastUpdateTime(), savedAt + 3.0f);
    BaseEntity* g1 = EntityContainer::Get()->FindEntityByName("g1");
    BaseEntity* g2 = EntityContainer::Get()->FindEntityByName("g2");
    ASSERT_TRUE(g1 && g2);
    const i32 seen = AIVisibilityCache::Get()->Insert(g1->GetId(), g2->GetId(), EntityContainer::s_time);
    ASSERT_GE(seen, 0);
    AIVisibilityCache::Get()->At(u32(seen)).visible = 1;
    ASSERT_TRUE(AISoundPool::Get()->InsertSound(g1, Vec3(), 30.0f, AI_SOUND_COMBAT, 60.0f, nullptr));

    ASSERT_TRUE(logic->ResetLevel());
    EXPECT_EQ(AIVisibilityCache::Get()->GetCount(), 0u);
    EXPECT_EQ(AISoundPool::Get()->GetUsedCount(), 0u);
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, true));
    ASSERT_TRUE(logic->LoadGame(SaveFilePath().c_str(), FILE_ACCESS_TRUSTED));
    ASSERT_EQ(EntityContainer::s_time, savedAt);
    for (size_t i = 0; i < phases.size(); ++i)
        EXPECT_EQ(static_cast<BaseMonster*>(EntityContainer::Get()->FindEntityByName(i ? "g2" : "g1"))->m_nextThinkTime,
                  phases[i]);
    logic->Update(0.1f);
    EXPECT_LT(AIManager::Get()->GetLastUpdateTime(), savedAt + 1.0f) << "the first frame makes a schedule";
    EXPECT_EQ(AIManager::Get()->GetThinkMonsters(), 2u);
}

} // namespace
} // namespace zel::ai::test
