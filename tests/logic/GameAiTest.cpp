// The AI's managers as the game logic runs them: made at boot, the schedule every 3 s of
// world time from the first frame, the sound pool's expiry every frame, gone at shutdown;
// monsters from a level's scene think through it.
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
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
};

TEST_F(GameAi, BootMakesTheManagersAndTheFrameRunsThem)
{
    ASSERT_NE(AIManager::Get(), nullptr);
    ASSERT_NE(AIVisibilityCache::Get(), nullptr);
    ASSERT_NE(AISoundPool::Get(), nullptr);
    const std::string level = WriteLevel("ai", "Mission = {}\n",
                                         "<Scene><EntityContainer>"
                                         "<Entity Name=\"g1\" Def=\"Grunt\" Pos=\"0 0 0\"/><Entity Name=\"g2\" Def=\"Grunt\" Pos=\"4 0 0\"/>"
                                         "</EntityContainer></Scene>");
    ASSERT_TRUE(logic->LoadMap(level.c_str(), false, false, false, false));
    logic->StartLevel();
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

} // namespace
} // namespace zel::ai::test
