// Monster teams (filling, sharing, members that leave, saves) and the melee hit volume
// (first update, each victim once, the player or the shield once, the cap, saves).
#include <cmath>

#include "game/Ondrava/MeleeHitVolume.h"
#include "game/Ondrava/MonsterTeam.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "physics/PhysicsActor.h"
#include "Ondrava/OndravaTestUtil.h"

namespace zel::ai::test {
namespace {

bool TeamAct(BaseEntity* e, const char* action, const char* param)
{
    Variant v;
    v.SetString(param);
    return e->AcceptEvent(action, nullptr, nullptr, v);
}

class MonsterTeamTest : public OndravaTest {
protected:
    void SetUp() override
    {
        OndravaTest::SetUp();
        Floor();
        team = static_cast<MonsterTeam*>(MonsterTeam::Create());
        ASSERT_NE(team, nullptr);
        container->AddEntity(team);
        container->SetEntityName(team->GetId(), "team");
    }
    BaseMonster* Member(const char* name, float x)
    {
        BaseMonster* m = SpawnMonster("TestMonster", Vec3(x, 0.0f, 0.0f), name);
        return m;
    }
    MonsterTeam* team = nullptr;
};

TEST_F(MonsterTeamTest, TheNinthMonsterAndNonMonstersAreIgnored)
{
    EXPECT_TRUE(team->HasFlags(ENTITY_NOT_A_TARGET));
    BaseMonster* members[9];
    for (int i = 0; i < 9; ++i) {
        const std::string name = "m" + std::to_string(i);
        members[i] = Member(name.c_str(), float(i) * 2.0f);
        ASSERT_NE(members[i], nullptr);
        EXPECT_TRUE(TeamAct(team, "AddMonster", name.c_str()));
    }
    EXPECT_EQ(team->GetCount(), 8u);
    EXPECT_EQ(members[7]->m_team.value, team->GetId().value);
    EXPECT_EQ(members[8]->m_team.value, -1);
    // Not a monster: nothing.
    MonsterTeam* other = static_cast<MonsterTeam*>(MonsterTeam::Create());
    container->AddEntity(other);
    container->SetEntityName(other->GetId(), "other");
    TeamAct(other, "AddMonster", "team");
    TeamAct(other, "AddMonster", "nobody");
    EXPECT_EQ(other->GetCount(), 0u);
    // A monster of another team joins without leaving it; twice gives two entries.
    EXPECT_TRUE(other->AddMonster(members[0]));
    EXPECT_TRUE(other->AddMonster(members[0]));
    EXPECT_EQ(other->GetCount(), 2u);
    EXPECT_EQ(team->GetEntry(0).monster.value, members[0]->GetId().value);
    EXPECT_EQ(MonsterTeam::Of(members[0]), other);
}

TEST_F(MonsterTeamTest, SharingSkipsAMemberRemovedWithoutDying)
{
    BaseMonster* a = Member("a", 0.0f);
    BaseMonster* b = Member("b", 3.0f);
    BaseMonster* c = Member("c", 6.0f);
    BaseMonster* enemy = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -10.0f));
    for (BaseMonster* m : {a, b, c})
        team->AddMonster(m);
    b->Remove();
    container->PurgeRemoved();
    team->ShareTarget(enemy);
    EXPECT_EQ(a->m_enemy.value, enemy->GetId().value);
    EXPECT_EQ(c->m_enemy.value, enemy->GetId().value);
    EXPECT_EQ(team->GetCount(), 3u); // the entry stays, resolving to nothing
    team->ShareTarget(nullptr);
}

TEST_F(MonsterTeamTest, ADyingMemberPassesItsKillerAndLeaves)
{
    BaseMonster* a = Member("a", 0.0f);
    BaseMonster* b = Member("b", 3.0f);
    BaseMonster* killer = SpawnMonster("TestRival", Vec3(0.0f, 0.0f, -10.0f));
    team->AddMonster(a);
    team->AddMonster(b);
    DamageInfo d;
    d.Init(killer, killer, 500.0f, DMG_BULLET);
    a->Killed(d);
    EXPECT_EQ(team->GetCount(), 1u);
    EXPECT_EQ(team->GetEntry(0).monster.value, b->GetId().value);
    EXPECT_EQ(b->m_enemy.value, killer->GetId().value);
    EXPECT_EQ(a->m_team.value, -1);
}

TEST_F(MonsterTeamTest, ASavedTeamLoadsARemovedMemberAsEmpty)
{
    BaseMonster* a = Member("a", 0.0f);
    BaseMonster* b = Member("b", 3.0f);
    team->AddMonster(a);
    team->AddMonster(b);
    zel::test::TempDir dir;
    const std::string path = dir.File("team.bin");
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(team->SaveBinary(out));
    }
    a->Remove();
    container->PurgeRemoved();
    {
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(team->LoadBinary(in));
    }
    ASSERT_EQ(team->GetCount(), 2u);
    EXPECT_EQ(team->GetEntry(0).monster.value, -1);
    EXPECT_EQ(team->GetEntry(1).monster.value, b->GetId().value);
    // A count above eight is refused.
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(team->BaseEntity::SaveBinary(out));
        const u32 many = 9;
        out.Write(&many, 4);
    }
    LogCapture log;
    FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    EXPECT_FALSE(team->LoadBinary(in));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "at most 8"));
}

// ---- the melee hit volume ----

extern ClassDesc g_testShieldDesc;

zelUnk* CreateTestShield()
{
    BaseEntity* e = new BaseEntity;
    e->SetClassDesc(&g_testShieldDesc);
    return e;
}

ClassDesc g_testShieldDesc = {"TestShield", sizeof(BaseEntity), &CreateTestShield, &zelUnk::Destroy, nullptr,
                              -1, -1, 0xFFFFFFFFu, nullptr};

class MeleeHitVolumeTest : public OndravaTest {
protected:
    static void SetUpTestSuite()
    {
        OndravaTest::SetUpTestSuite();
        if (g_testShieldDesc.parent == nullptr) {
            g_testShieldDesc.parent = &GetGameClassDesc(GameClass::Shield);
            ASSERT_TRUE(ClassRegistry::Register(&g_testShieldDesc));
        }
    }
    void SetUp() override
    {
        OndravaTest::SetUp();
        attacker = SpawnMonster("TestMonster", Vec3());
        ASSERT_NE(attacker, nullptr);
        volume.Init();
        volume.active = 1;
        volume.box[0] = Vec3(-1.0f, 0.0f, -2.0f);
        volume.box[1] = Vec3(1.0f, 2.0f, 0.0f);
    }
    // A container entity of relationship group 5 with a dynamic box at the position.
    BaseEntity* Victim(const Vec3& at, BaseEntity* e = nullptr, i32 group = 5)
    {
        if (!e) {
            e = BaseEntity::Create();
            container->AddEntity(e);
        }
        e->m_relationshipGroup = group;
        PhysicsActor* a = Box(at, Vec3(0.2f, 0.2f, 0.2f), true, 0, e);
        a->SetKinematic(true);
        return e;
    }
    i32 UpdateAt(float time)
    {
        EntityContainer::s_time = time;
        return volume.Update(Matrix4::Translation(Vec3()), attacker);
    }
    BaseMonster* attacker = nullptr;
    MeleeHitVolume volume;
};

TEST_F(MeleeHitVolumeTest, EachVictimCountsOnceAndTheFirstUpdateOnlyRecords)
{
    BaseEntity* v = Victim(Vec3(0.0f, 1.0f, -1.0f));
    Victim(Vec3(0.0f, 1.0f, 1.5f)); // behind the attacker: outside the box
    Victim(Vec3(0.5f, 1.0f, -1.0f), nullptr, 4); // a friend
    EXPECT_EQ(UpdateAt(0.1f), 0);
    EXPECT_EQ(volume.hitCount, 0u);
    EXPECT_EQ(UpdateAt(0.2f), 1);
    EXPECT_EQ(volume.GetHit(0), v);
    EXPECT_EQ(volume.GetHit(1), nullptr);
    EXPECT_EQ(UpdateAt(0.3f), 0);
    EXPECT_EQ(volume.hitCount, 1u);
    // A second past the start nothing more is reported.
    BaseEntity* late = Victim(Vec3(-0.5f, 1.0f, -1.0f));
    EXPECT_EQ(UpdateAt(1.0f), 0);
    EXPECT_EQ(volume.hitCount, 1u);
    (void)late;
}

TEST_F(MeleeHitVolumeTest, TheShieldAndItsHolderCountOnceAndTheCapIsThirtyTwo)
{
    BaseCharacter* player = BaseCharacter::Cast(container->SpawnEntity("TestCharacter", nullptr));
    ASSERT_NE(player, nullptr);
    BaseCharacter::SetCurrentPlayer(player);
    Victim(Vec3(0.0f, 1.0f, -1.0f), player, 3);
    BaseEntity* shield = static_cast<BaseEntity*>(CreateTestShield());
    ASSERT_NE(shield, nullptr);
    container->AddEntity(shield);
    player->AddChild(shield);
    Victim(Vec3(0.0f, 1.0f, -0.5f), shield, 3);
    ASSERT_EQ(shield->GetParentId().GetEntity(), player);
    for (int i = 0; i < 40; ++i)
        Victim(Vec3(-0.9f + 0.045f * float(i), 0.3f, -1.7f));
    EXPECT_EQ(UpdateAt(0.1f), 0);
    EXPECT_EQ(UpdateAt(0.2f), 32);
    EXPECT_EQ(volume.hitCount, 32u);
    EXPECT_TRUE(volume.playerHit);
    int playerSide = 0;
    for (u32 i = 0; i < volume.hitCount; ++i)
        playerSide += (volume.hits[i] == player->GetId() || volume.hits[i] == shield->GetId()) ? 1 : 0;
    EXPECT_LE(playerSide, 1);
    EXPECT_EQ(UpdateAt(0.3f), 0);
    BaseCharacter::SetCurrentPlayer(nullptr);
}

TEST_F(MeleeHitVolumeTest, SavesBeforeAndAfterTheSecondRoundTrip)
{
    BaseEntity* v = Victim(Vec3(0.0f, 1.0f, -1.0f));
    UpdateAt(0.1f);
    UpdateAt(0.2f);
    ASSERT_EQ(volume.hitCount, 1u);
    zel::test::TempDir dir;
    const std::string path = dir.File("melee.bin");
    struct Case {
        float at;
        u32 size;
        u32 hits;
    };
    for (const Case c : {Case{0.5f, 29u + 1u + 4u + 4u + 4u + 12u, 1u}, Case{1.5f, 29u, 0u}}) {
        EntityContainer::s_time = c.at;
        {
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            ASSERT_TRUE(volume.SaveBinary(out));
        }
        FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        EXPECT_EQ(in.GetSize(), c.size) << c.at;
        MeleeHitVolume loaded;
        ASSERT_TRUE(loaded.LoadBinary(in));
        EXPECT_EQ(loaded.active, 1);
        EXPECT_EQ(loaded.startTime, volume.startTime);
        EXPECT_EQ(loaded.box[1], volume.box[1]);
        EXPECT_EQ(loaded.hitCount, c.hits) << c.at;
        if (c.hits) {
            EXPECT_EQ(loaded.hits[0].value, v->GetId().value);
            EXPECT_EQ(loaded.previousCount, volume.previousCount);
            EXPECT_EQ(loaded.playerHit, volume.playerHit);
        }
    }
    // More than 32 hits in a save are refused.
    EntityContainer::s_time = 0.5f;
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        const u8 active = 1, player = 0;
        const float start = 0.0f, box[6] = {};
        const u32 many = 33;
        out.Write(&active, 1);
        out.Write(&start, 4);
        out.Write(box, 24);
        out.Write(&player, 1);
        out.Write(&many, 4);
    }
    LogCapture log;
    FileHandle in = FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    MeleeHitVolume refused;
    EXPECT_FALSE(refused.LoadBinary(in));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "at most 32"));
}

} // namespace
} // namespace zel::ai::test
