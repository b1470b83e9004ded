// The compound level through the application's own frame, without a window: the shipped
// monsters stand on the yard, notice each other, turn until they face and fight; a
// monster told to die falls as a corpse that comes to rest; the hidden one appears when
// activated.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/AppServices.h"
#include "app/Application.h"
#include "app/AppListens.h"
#include "app/GameConfig.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/Ondrava/WorldGraph.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Kamikadze.h"
#include "game/Ondrava/Marauder.h"
#include "game/Ondrava/MonsterSpawner.h"
#include "game/Ondrava/BossBrigadier.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/SentryGun.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RagdollEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/RelativeCameraContainer.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "kernel/ClassRegistry.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/KeyBindings.h"
#include "kernel/MessageSystem.h"
#include "kernel/Random.h"
#include "kernel/SystemPaths.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsActor.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

#include "GameInProcess.h"

namespace zel::test {
namespace {

class CompoundLevel : public GameInProcessTest {
protected:
    void Start() { ASSERT_TRUE(StartLevelLoaded("levels/compound/compound")); }

    // The level started and the hero out of the truck by the shipped script ("g"), the given
    // frames later.
    void StartOnFoot(int frames, ai::PlayerCharacter*& hero)
    {
        Start();
        ASSERT_TRUE(ScriptServer::Get()->RunDataFile("scripts/OnFoot.lua"));
        Frames(2);
        ASSERT_TRUE(ScriptServer::Get()->RunString("ToggleOnFoot()", "compound on foot"));
        Frames(frames);
        hero = ai::PlayerCharacter::GetCurrentCharacter();
        ASSERT_NE(hero, nullptr);
        ASSERT_FALSE(hero->HasFlags(ai::ENTITY_HIDDEN)) << "he stepped out";
    }

    static ai::BaseMonster* Monster(const char* name)
    {
        ai::EntityContainer* c = ai::EntityContainer::Get();
        ai::BaseEntity* e = c ? c->FindEntityByName(name) : nullptr;
        return e && ai::IsGameClass(e, ai::GameClass::BaseMonster) ? static_cast<ai::BaseMonster*>(e) : nullptr;
    }

    // The hero's model changes as he takes his blade: the frame that still draws the old
    // model is drawn first, as in the game.
    AppListens m_hears{m_app, {MSG_WAIT_DRAW_JOB}};
};

TEST_F(CompoundLevel, TheGroupsNoticeAndFaceEachOther)
{
    Start();
    const char* names[] = {"grunt_1", "grunt_2", "grunt_3", "rival_1", "rival_2", "rival_3"};
    for (const char* n : names) {
        ai::BaseMonster* m = Monster(n);
        ASSERT_NE(m, nullptr) << n;
        EXPECT_EQ(m->GetModelData() != nullptr, true) << n;
    }
    ai::BaseMonster* hidden = Monster("grunt_4");
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->HasAIFlags(ai::AIF_INACTIVE));
    EXPECT_TRUE(hidden->HasFlags(ai::ENTITY_HIDDEN));
    // The mission loaded the world graph the build made for the yard.
    EXPECT_TRUE(ai::WorldGraph::Get().IsValid());
    EXPECT_GT(ai::WorldGraph::Get().GetNodes().size(), 30u);
    // Within two seconds every figure has an enemy of the other group, in front of it or
    // with a route to close in on it (the walls and the house stand between some).
    // (A figure that faced its enemy may turn away to take another position, so each is
    // asked whether it did so at some frame of the two seconds.)
    std::vector<bool> engaged(std::size(names), false);
    for (int frame = 0; frame < 120; ++frame) {
        Frames(1);
        for (size_t i = 0; i < std::size(names); ++i) {
            ai::BaseMonster* m = Monster(names[i]);
            ai::BaseEntity* enemy = m ? m->GetEnemy() : nullptr;
            if (enemy && enemy->m_relationshipGroup != m->m_relationshipGroup &&
                (m->HasAIFlags(ai::AIF_ENEMY_IN_FRONT) ||
                 (m->m_nav.HasGoal() && !m->HasAIFlags(ai::AIF_ROUTE_FAILED))))
                engaged[i] = true;
        }
    }
    for (size_t i = 0; i < std::size(names); ++i) {
        ai::BaseMonster* m = Monster(names[i]);
        ASSERT_NE(m, nullptr) << names[i];
        ai::BaseEntity* enemy = m->GetEnemy();
        ASSERT_NE(enemy, nullptr) << names[i] << " ai flags " << std::hex << m->aiFlags;
        EXPECT_NE(enemy->m_relationshipGroup, m->m_relationshipGroup) << names[i];
        EXPECT_TRUE(engaged[i]) << names[i] << " yaw to enemy " << m->YawTo(enemy->GetPosition());
    }
    // The Grunts are one team.
    ai::BaseEntity* team = ai::EntityContainer::Get()->FindEntityByName("grunt_team");
    ASSERT_NE(team, nullptr);
    for (const char* n : {"grunt_1", "grunt_2", "grunt_3"})
        EXPECT_EQ(Monster(n)->m_team.value, team->GetId().value) << n;
    // Seven figures, three emplacements, the north yard's two kamikazes and a marauder,
    // the brigadier, the east post's three soldiers and ironclad and the east half's six
    // melee monsters.
    EXPECT_EQ(ai::AIManager::Get()->GetMonsterCount(), 14u + 4u + 6u);
    for (const char* n : {"soldier_1", "soldier_2", "soldier_3", "ironclad_1"})
        EXPECT_NE(Monster(n), nullptr) << n;

    // "ActivateMonster" shows the hidden one.
    ASSERT_TRUE(hidden->AcceptEvent("ActivateMonster", nullptr, nullptr, Variant()));
    EXPECT_FALSE(hidden->HasFlags(ai::ENTITY_HIDDEN));
}

TEST_F(CompoundLevel, TheEastHalfsMeleeMonstersStandReady)
{
    Start();
    Frames(2);
    const struct {
        const char* name;
        ai::GameClass kind;
    } monsters[] = {{"hunter_1", ai::GameClass::Hunter},       {"hunter_2", ai::GameClass::Hunter},
                    {"explorer_1", ai::GameClass::Explorer},   {"explorer_2", ai::GameClass::Explorer},
                    {"fighter_1", ai::GameClass::Fighter02Character}, {"berserk_1", ai::GameClass::Berserk}};
    for (const auto& k : monsters) {
        ai::BaseMonster* m = Monster(k.name);
        ASSERT_NE(m, nullptr) << k.name;
        EXPECT_TRUE(ai::IsGameClass(m, k.kind)) << k.name;
        EXPECT_NE(m->GetModelData(), nullptr) << k.name;
        EXPECT_EQ(m->m_relationshipGroup, 5) << k.name;
        EXPECT_FALSE(m->IsDead()) << k.name;
    }
    for (const char* crate : {"fighter_crate_1", "fighter_crate_2", "fighter_crate_3"})
        EXPECT_TRUE(ai::IsGameClass(ai::EntityContainer::Get()->FindEntityByName(crate), ai::GameClass::BreakableEntity))
            << crate;
    // "e_event hunter_1 JumpAndAttack" makes it leap.
    ai::BaseMonster* hunter = Monster("hunter_1");
    ASSERT_TRUE(hunter->AcceptEvent("JumpAndAttack", nullptr, nullptr, Variant()));
    Frames(1);
    EXPECT_EQ(hunter->m_currentActivity, i32(activity::FromName("STAND_JUMP")));
}

TEST_F(CompoundLevel, DieLeavesACorpseAtRest)
{
    Start();
    Frames(10);
    ai::BaseMonster* m = Monster("grunt_1");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->AcceptEvent("Die", nullptr, nullptr, Variant()));
    EXPECT_TRUE(m->IsDead());
    ASSERT_TRUE(m->HasCorpse());
    EXPECT_STREQ(m->m_thread.GetActive(0) ? "Dissolve" : "", "Dissolve");
    Frames(240);
    ASSERT_FALSE(m->HasFlags(ai::ENTITY_REMOVED)); // on screen or within its 5 s
    PhysicsActor* actors[8];
    const int n = m->GetActors(actors, 8);
    ASSERT_GT(n, 0);
    for (int i = 0; i < n; ++i)
        EXPECT_LT(actors[i]->GetLinearVelocity().Length(), 0.2f);
    EXPECT_GT(m->GetPosition().y, -1.0f);
}

TEST_F(CompoundLevel, TheSentryGunKillsARivalInItsCone)
{
    Start();
    Frames(2);
    auto* sentry = static_cast<ai::SentryGun*>(ai::EntityContainer::Get()->FindEntityByName("sentry_1"));
    ASSERT_NE(sentry, nullptr);
    ASSERT_TRUE(ai::IsGameClass(sentry, ai::GameClass::SentryGun));
    EXPECT_STREQ(sentry->m_thread.GetActive(0) ? "Guard" : "", "Guard");
    // The folded ones wait for their action.
    for (const char* name : {"sentry_2", "disrupter_1"}) {
        auto* folded = static_cast<ai::SentryGun*>(ai::EntityContainer::Get()->FindEntityByName(name));
        ASSERT_NE(folded, nullptr) << name;
        EXPECT_FALSE(folded->m_gunActive) << name;
    }
    // A Rival sent 18 m in front of the gun is dead within 5 s.
    ai::BaseMonster* rival = Monster("rival_1");
    ASSERT_NE(rival, nullptr);
    rival->SetPositionDirection(Vec3(-30.0f, 0.2f, 12.0f), Vec3(0.0f, 0.0f, -1.0f));
    rival->UpdatePhysicsPose();
    for (int i = 0; i < 300 && !rival->IsDead(); ++i)
        Frames(1);
    EXPECT_TRUE(rival->IsDead());
    EXPECT_GT(sentry->m_shotsFired, 0u);
    // The weapons lie by the gate, the prop sits against the house in its saved pose.
    ASSERT_NE(ai::EntityContainer::Get()->FindEntityByName("blade_1"), nullptr);
    for (const char* name : {"rifle_1", "pistol_1"}) {
        ai::BaseEntity* w = ai::EntityContainer::Get()->FindEntityByName(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_TRUE(ai::IsGameClass(w, ai::GameClass::WeaponBase)) << name;
    }
    auto* prop = static_cast<ai::RagdollEntity*>(ai::EntityContainer::Get()->FindEntityByName("ragdoll_prop"));
    ASSERT_NE(prop, nullptr);
    EXPECT_TRUE(prop->HasRagdoll());
    const Vec3 head = prop->GetBoneMatrix(prop->FindBone("head")).GetTranslation();
    EXPECT_LT(head.y, 1.2f);
    EXPECT_GT(head.x, 8.5f);
}


TEST_F(CompoundLevel, TheNorthYardsMonstersStandReadyAndTheDoorwaySendsGruntsToTheGate)
{
    Start();
    Frames(2);
    ai::EntityContainer* c = ai::EntityContainer::Get();
    for (const char* name : {"kamikaze_1", "kamikaze_2"}) {
        ai::BaseMonster* k = Monster(name);
        ASSERT_NE(k, nullptr) << name;
        EXPECT_TRUE(ai::IsGameClass(k, ai::GameClass::Kamikadze)) << name;
        EXPECT_NE(k->GetModelData(), nullptr) << name;
    }
    ai::BaseMonster* marauder = Monster("marauder_1");
    ASSERT_NE(marauder, nullptr);
    ASSERT_TRUE(ai::IsGameClass(marauder, ai::GameClass::Marauder));
    EXPECT_NE(static_cast<ai::Marauder*>(marauder)->GetBlade(), nullptr);
    for (const char* name : {"north_crate_1", "north_crate_2", "north_crate_3"}) {
        ai::BaseEntity* crate = c->FindEntityByName(name);
        ASSERT_NE(crate, nullptr) << name;
        EXPECT_TRUE(ai::IsGameClass(crate, ai::GameClass::BreakableEntity)) << name;
    }
    auto* spawner = static_cast<ai::MonsterSpawner*>(c->FindEntityByName("west_spawner"));
    ASSERT_NE(spawner, nullptr);
    ASSERT_EQ(spawner->m_monstersLeftToSpawn, 2);
    // Each Grunt put into the house's doorway: the first two come back at the west gate,
    // the third is gone.
    const Vec3 gate = spawner->GetPosition();
    const char* grunts[] = {"grunt_1", "grunt_2", "grunt_3"};
    for (int i = 0; i < 3; ++i) {
        ai::BaseMonster* g = Monster(grunts[i]);
        ASSERT_NE(g, nullptr) << grunts[i];
        // Held by id: the one removed is destroyed within the frame that removes it.
        const ai::EntityId id = g->GetId();
        g->SetPositionDirection(Vec3(10.15f, 0.2f, 6.0f), Vec3(1.0f, 0.0f, 0.0f));
        g->UpdatePhysicsPose();
        bool atGate = false, gone = false;
        for (int f = 0; f < 30 && !atGate && !gone; ++f) {
            Frames(1);
            ai::BaseEntity* e = id.GetEntity();
            gone = !e || e->HasFlags(ai::ENTITY_REMOVED);
            atGate = !gone && e->GetPosition().DistanceSquared(gate) < 1.0f;
        }
        EXPECT_EQ(atGate, i < 2) << grunts[i];
        EXPECT_EQ(gone, i == 2) << grunts[i];
    }
    EXPECT_EQ(spawner->m_monstersLeftToSpawn, 0);
}

// The boss yard: the hero walking through its gate calls up the boss; standing on each
// glowing pad in turn he draws its strikes there, each costs the boss 10, and the third
// ends the fight with the message.
TEST_F(CompoundLevel, ThreeStrikesOnThePadsEndTheBossFightWithTheMessage)
{
    Start();
    ASSERT_TRUE(ScriptServer::Get()->RunString(
        "UI = UI or {} shownTexts = '' function UI:ShowInfoText(text, seconds) shownTexts = shownTexts .. text .. '|' end",
        "boss yard test"));
    ai::EntityContainer* c = ai::EntityContainer::Get();
    auto* boss = dynamic_cast<ai::BossBrigadier*>(c->FindEntityByName("boss"));
    ASSERT_NE(boss, nullptr);
    const ai::EntityId bossId = boss->GetId();
    EXPECT_TRUE(boss->HasFlags(ai::ENTITY_HIDDEN));
    ASSERT_NE(c->SpawnEntity("FireMan", "MainHero"), nullptr);
    ai::PlayerCharacter* hero = ai::PlayerCharacter::GetCurrentCharacter();
    ASSERT_NE(hero, nullptr);
    hero->SetPositionDirection(Vec3(55.0f, 0.5f, 42.0f), Vec3(0.0f, 0.0f, 1.0f));
    ASSERT_TRUE(hero->CreatePhysics());
    Frames(10);
    EXPECT_TRUE(boss->m_waitingToAppear) << "before the gate";
    hero->PlaceAt(Vec3(55.0f, 0.5f, 47.0f), Vec3(0.0f, 0.0f, 1.0f));
    Frames(10);
    EXPECT_FALSE(boss->m_waitingToAppear) << "through the gate";
    EXPECT_FALSE(boss->HasFlags(ai::ENTITY_HIDDEN));

    float health = 30.0f;
    for (const char* pad : {"BossBrigadierHostileLocation_1", "BossBrigadierHostileLocation_2",
                            "BossBrigadierHostileLocation_3"}) {
        ai::BaseEntity* volume = c->FindEntityByName(pad);
        ASSERT_NE(volume, nullptr) << pad;
        const Vec3 at = volume->GetPosition();
        hero->PlaceAt(Vec3(at.x, 0.5f, at.z), Vec3(0.0f, 0.0f, 1.0f));
        for (int i = 0; i < 60 * 30; ++i) {
            auto* b = static_cast<ai::BossBrigadier*>(bossId.GetEntity());
            if (!b || b->m_health <= health - 10.0f + 1e-3f)
                break;
            Frames(1);
        }
        health -= 10.0f;
        auto* b = static_cast<ai::BossBrigadier*>(bossId.GetEntity());
        ASSERT_NE(b, nullptr) << pad;
        EXPECT_FLOAT_EQ(b->m_health, health) << pad;
    }
    // Pain, rage and the end.
    for (int i = 0; i < 60 * 20 && bossId.GetEntity(); ++i)
        Frames(1);
    EXPECT_EQ(bossId.GetEntity(), nullptr);
    EXPECT_EQ(c->FindEntityByName("boss"), nullptr);
    Frames(5);
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    const char* shown = nullptr;
    ASSERT_TRUE(globals.GetString("shownTexts", shown));
    EXPECT_STREQ(shown, "The yard is yours|");
    EXPECT_FALSE(hero->HasFlags(ai::ENTITY_DEAD)) << "three strikes of 20";
    ScriptServer::Get()->RunString("UI.ShowInfoText = nil", "boss yard test");
}

// Where the hero steps out of the truck at the start, no monster hostile to him sees him
// from its post (a monster's sight reaches as far as nothing stands in its way): a new
// player has time to learn the keys. Each looks from its eyes to his.
TEST_F(CompoundLevel, NoHostileMonsterSeesTheHeroWhereHeStepsOut)
{
    ai::PlayerCharacter* hero = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartOnFoot(2, hero));
    ai::AIManager* monsters = ai::AIManager::Get();
    ASSERT_NE(monsters, nullptr);
    u32 hostile = 0;
    for (u32 i = 0; i < monsters->GetMonsterCount(); ++i) {
        ai::BaseMonster* m = monsters->GetMonster(i);
        if (!m || !ai::BaseEntity::IsEnemyOf(m, hero))
            continue;
        ++hostile;
        EXPECT_FALSE(m->HasLineOfSight(hero)) << m->GetName() << " at " << m->GetPosition().x << ", "
                                              << m->GetPosition().z << " sees him at " << hero->GetPosition().x
                                              << ", " << hero->GetPosition().z;
    }
    EXPECT_GT(hostile, 5u) << "the yard's monsters";
}

// Mission:ToBossGate() puts the hero on the road before the boss yard's gate, looking in
// (north), and the view behind him looks in too, wherever it looked before: out of the
// truck by the road's south-west corner it looked south along the road.
TEST_F(CompoundLevel, ToBossGateLeavesTheHeroAndTheViewFacingTheGate)
{
    ai::PlayerCharacter* hero = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartOnFoot(30, hero));
    ASSERT_EQ(m_app.GetCameraMode(), CAMERA_MODE_CHARACTER);
    const auto flatLook = [&] {
        const Vec3 d = m_app.GetRenderCamera().GetDirection();
        return Vec3(d.x, 0.0f, d.z).GetNormalized();
    };
    EXPECT_LT(flatLook().z, 0.5f) << "by the truck the view looks along the road";

    ASSERT_TRUE(ScriptServer::Get()->RunString("Mission:ToBossGate()", "boss gate test"));
    Frames(30);
    const Vec3 at = hero->GetPosition();
    EXPECT_NEAR(at.x, 55.0f, 0.5f);
    EXPECT_NEAR(at.z, 42.0f, 0.5f);
    EXPECT_GT(hero->GetDirection().z, 0.95f) << "he looks in";
    EXPECT_GT(flatLook().z, 0.9f) << "and so does the view";
    EXPECT_LT(m_app.GetRenderCamera().GetPosition().z, at.z) << "from behind him";
}

} // namespace
} // namespace zel::test
