// Pick-ups: the items the player character takes on foot (a bare player character with
// health and a rifle, the test tones for the taking sound) and the bonuses a truck drives
// through on a physics scene, with the mission's answers set by the test.
#include <map>
#include <string>

#include "engine/ParticlesStorage.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/EntityDefs.h"
#include "game/level/Bonus.h"
#include "game/level/Items.h"
#include "game/vehicles/Vehicle.h"
#include "level/LevelSoundTestUtil.h"

namespace zel::ai::test {
namespace {

// Extends the Def table, which the base fixture has already loaded from main.lua. The expectations
// rest on these numbers: a kit takes health from 50 to 80, a box takes ammunition from 30 to 70,
// and a bonus returns 15 s after the take, or not at all with respawn_rate 0. A field left out is
// often a case of its own, such as the box without a weapon.
const char* const PICKUP_TEST_DEFS = R"(
Def.TestKit = { class = "ItemHealthkit", amount = 30, touch_sound = "ping", touch_effect = "particles/fx/bonus_take.fx" }
Def.TestKitAnyone = { class = "ItemHealthkit", amount = 30, player_only = false, touch_sound = "ping" }
Def.TestAmmo = { class = "ItemAmmoBox", weapon = "WeaponRifle", amount = 40, touch_sound = "ping" }
Def.TestAmmoNoWeapon = { class = "ItemAmmoBox", amount = 40, touch_sound = "ping" }
Def.TestFreeItem = { class = "PickupTestFreeItem", player_only = false, touch_sound = "ping",
    touch_effect = "particles/fx/bonus_take.fx" }
Def.TestBonus = { class = "Bonus", trigger_size = 3, respawn_rate = 15, bonus_type = "repair",
    work_effect = "particles/fx/bonus_glow.fx", touch_effect = "particles/fx/bonus_take.fx" }
Def.TestBonusNoRespawn = { class = "Bonus", trigger_size = 3, respawn_rate = 0,
    work_effect = "particles/fx/bonus_glow.fx", touch_effect = "particles/fx/bonus_take.fx" }
Def.TestBonusAnyone = { class = "Bonus", trigger_size = 3, player_only = false,
    work_effect = "particles/fx/bonus_glow.fx", touch_effect = "particles/fx/bonus_take.fx" }
Def.TestBonusExpiring = { class = "Bonus", trigger_size = 3, expire_time = 5, attach_effect = "particles/fx/sparks.fx",
    work_effect = "particles/fx/bonus_glow.fx", touch_effect = "particles/fx/bonus_take.fx" }
Def.TestBonusBare = { class = "Bonus", trigger_size = 3 }
)";

// An item whose content anybody can take, with or without a player character.
extern ClassDesc g_freeItemDesc;
class FreeItem : public ItemBase {
public:
    // The descriptor needs sizeof(FreeItem) and the factory, so it can only be defined below the
    // class; the extern declaration lets the constructor take its address before that.
    FreeItem() { SetClassDesc(&g_freeItemDesc); }
    // Accepts without looking at the entity, so a touch that is refused or stays silent is decided
    // outside this method.
    bool GiveTo(BaseEntity*) override { return true; }
};
zelUnk* CreateFreeItem()
{
    return new FreeItem();
}
ClassDesc g_freeItemDesc = {"PickupTestFreeItem", sizeof(FreeItem), &CreateFreeItem, &zelUnk::Destroy,
                            &ItemBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

// The mission's answers by method (missing: the method is not there) and the portraits
// lit.
struct PickupHooks : LevelTestHooks {
    std::map<std::string, std::vector<bool>> answers;
    std::map<std::string, int> calls;
    std::vector<BaseEntity*> toucherArgs;
    std::vector<BaseEntity*> portraits;
    BaseEntity* localPlayer = nullptr;
    bool client = false;
    bool IsClient() const override { return client; }
    // A method absent from answers returns false before it is counted, so calls holds answered
    // calls only. An empty list means that the method exists but gives no value: the call succeeds
    // and the result stays as the caller left it.
    bool CallMission(const char* name, const MissionArg* args, int count, bool* result) override
    {
        auto it = answers.find(name);
        if (it == answers.end())
            return false;
        ++calls[name];
        // First arguments of all listed methods land in this one list in call order, so a test
        // that wants the first touch has to look at the front.
        if (count > 0)
            toucherArgs.push_back(static_cast<BaseEntity*>(args[0].object));
        // The last answer repeats.
        const size_t n = size_t(calls[name]) - 1;
        // The count was raised above, so the first call reads index 0. With {false, false, true}
        // the third call reads index 2, and a fourth is held at 2 and gets true again.
        if (result && !it->second.empty())
            *result = it->second[std::min(n, it->second.size() - 1)];
        return true;
    }
    // Only the exact bonus bit for the local player counts. While localPlayer is null, a call with
    // a null player would match it and be recorded too, which a case expecting no portraits would
    // notice.
    bool RaiseLocalPortraitBits(BaseEntity* player, u32 bits) override
    {
        if (player != localPlayer || bits != BONUS_PORTRAIT_BIT)
            return false;
        portraits.push_back(player);
        return true;
    }
};

// The free-standing effects asked for, by name.
struct PickupEffects : IEntityEffects {
    std::vector<std::string> spawned;
    bool LoadEffect(const char*) override { return true; }
    void SpawnEffect(const char* name, const Matrix4&) override { spawned.push_back(name ? name : ""); }
};

// Googletest makes a new fixture object for each test, so the answers, counts and spawned effects
// start empty there. A test that loops over cases has to clear them between rounds itself.
class PickupTest : public LevelSoundTest {
protected:
    static void SetUpTestSuite()
    {
        LevelSoundTest::SetUpTestSuite();
        // The descriptor is static and outlives a suite, while the class registry may have been
        // reset in between. It is registered again only if it has no index yet or if its slot now
        // holds another descriptor; this setup runs once for PickupTest and once for BonusTest.
        if (g_freeItemDesc.typeIndex < 0 || ClassRegistry::GetAt(u32(g_freeItemDesc.typeIndex)) != &g_freeItemDesc)
            ASSERT_TRUE(ClassRegistry::Register(&g_freeItemDesc));
        // The base setup has emptied and reloaded the definitions, so the test definitions must be
        // added after it for each suite, and LoadDefsTable must follow the script that writes
        // them.
        ASSERT_TRUE(RunLua(PICKUP_TEST_DEFS));
        EntityDefs::Get()->LoadDefsTable();
    }
    void SetUp() override
    {
        LevelSoundTest::SetUp();
        ASSERT_TRUE(ParticlesStorage::Create());
        // The base SetUp installs its own hooks, so the mission has to be set after it. The base
        // TearDown sets the hooks back to null.
        SetGameHooks(&mission);
        SetEntityEffects(&effects);
    }
    void TearDown() override
    {
        // The effects object is a member of the fixture and must be unhooked before it dies. The
        // particle storage goes last, once the base has destroyed the container with its entities.
        SetEntityEffects(nullptr);
        LevelSoundTest::TearDown();
        ParticlesStorage::Destroy();
    }
    template <class T = BaseEntity>
    T* Spawn(const char* def, const Vec3& at)
    {
        // The cast below is unchecked: T must be the class that the definition names. Spawned
        // entities get no name here, so a lookup by name cannot find them.
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_NE(e, nullptr) << def;
        if (e)
            e->SetPosition(at);
        return static_cast<T*>(e);
    }
    // The player character on foot, bare: health and position only.
    PlayerCharacter* Hero(float health = 50.0f)
    {
        // With the default 50 of 100, a kit of 30 fits whole and gives 80; a test that passes 100
        // makes the kit useless to him.
        auto* pc = Make<PlayerCharacter>("PlayerCharacter", "hero", Vec3(0.0f, 0.0f, 1.0f));
        pc->m_maxHealth = 100.0f;
        pc->m_health = health;
        return pc;
    }
    // A character that is not the player character, which tells the player_only check apart from
    // the check for being a character at all.
    BaseEntity* Stranger() { return Make("BaseCharacter", nullptr, Vec3(1.0f, 0.0f, 1.0f)); }
    u32 Effects() const { return u32(effects.spawned.size()); }

    PickupHooks mission;
    PickupEffects effects;
};

// ---- items ------------------------------------------------------------------------------

TEST_F(PickupTest, AKitAtFullHealthStaysAndPlaysNothing)
{
    PlayerCharacter* hero = Hero(100.0f);
    auto* kit = Spawn<ItemBase>("TestKit", Vec3(2.0f, 0.0f, 0.0f));
    int fired = 0;
    // The record keeps the target's name and not an entity, so the action can be wired before the
    // counter is made.
    WireAction(kit->m_touchedEvent, "counter", "Add", "1");
    auto* counter = Make("LogicCounter", "counter");
    const int before = PlayingChannels();
    kit->Use(hero, nullptr, 1);
    // Actions and removals are carried out by ticks, so the counter and the flag are read only
    // after some have passed; an OnTouch still on its way would otherwise go unnoticed.
    Tick(2);
    EXPECT_FALSE(kit->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(hero->m_health, 100.0f);
    EXPECT_EQ(PlayingChannels(), before);
    EXPECT_EQ(Effects(), 0u);
    Variant v;
    ASSERT_TRUE(counter->GetProperty("current_value", v));
    EXPECT_EQ(v.ToFloat(), float(fired)) << "no OnTouch";
}

TEST_F(PickupTest, ATouchThroughTheHookTakesAnItemAsAUseDoes)
{
    // Both ways must end alike: 50 + 30 = 80 health and the kit marked as removed.
    for (bool throughHook : {false, true}) {
        SCOPED_TRACE(throughHook);
        PlayerCharacter* hero = Hero(50.0f);
        auto* kit = Spawn<ItemBase>("TestKit", Vec3(2.0f, 0.0f, 0.0f));
        if (throughHook)
            hero->OnTouch(kit);
        else
            kit->Use(hero, nullptr, 1);
        EXPECT_EQ(hero->m_health, 80.0f);
        EXPECT_TRUE(kit->HasFlags(ENTITY_REMOVED));
        // The tick purges the old hero, so that the next round does not have two player characters
        // named hero.
        hero->Remove();
        Tick();
    }
}

TEST_F(PickupTest, WhoMayTakeAnItem)
{
    struct Case {
        const char* def;
        bool byStranger;
        bool taken;
        float health; // of the player character afterwards
    };
    // A kit for anyone heals the player character whoever takes it; a kit for the
    // player only stays when another character uses it, and so does anything used by
    // an entity that is no character.
    for (const Case c : {Case{"TestKitAnyone", true, true, 80.0f}, Case{"TestKit", true, false, 50.0f},
                         Case{"TestKit", false, true, 80.0f}}) {
        SCOPED_TRACE(std::string(c.def) + (c.byStranger ? " by a stranger" : " by the hero"));
        PlayerCharacter* hero = Hero(50.0f);
        BaseEntity* user = c.byStranger ? Stranger() : hero;
        auto* kit = Spawn<ItemBase>(c.def, Vec3(2.0f, 0.0f, 0.0f));
        EXPECT_EQ(kit->Touch(user), c.taken);
        EXPECT_EQ(kit->HasFlags(ENTITY_REMOVED), c.taken);
        EXPECT_EQ(hero->m_health, c.health);
        // This second kit is open to anyone, so the refusal comes from the counter not being a
        // character. It is tried after the health check, which it therefore cannot disturb.
        EXPECT_FALSE(Spawn<ItemBase>("TestKitAnyone", Vec3())->Touch(Make("LogicCounter", "no_character")));
        // A kit heals the player character of the level whoever touches it, so the old one must be
        // gone before the next case makes his own.
        container->Clear();
    }
}

TEST_F(PickupTest, AnAmmoBoxFillsTheNamedWeaponOnly)
{
    PlayerCharacter* hero = Hero();
    auto* rifle = Make<WeaponBase>("WeaponRifle", "rifle");
    rifle->m_maxAmmo = 180;
    // 30 rounds plus the box's 40 give the 70 expected below, well under the limit of 180, so
    // nothing is cut off.
    rifle->m_ammoLeft = rifle->m_ammoLeftInClip = 30;
    hero->SetRangedWeapon(rifle);
    auto* bare = Spawn<ItemBase>("TestAmmoNoWeapon", Vec3(2.0f, 0.0f, 0.0f));
    EXPECT_FALSE(bare->Touch(hero)) << "no \"weapon\"";
    EXPECT_FALSE(bare->HasFlags(ENTITY_REMOVED));
    auto* box = Spawn<ItemBase>("TestAmmo", Vec3(2.0f, 0.0f, 0.0f));
    EXPECT_TRUE(box->Touch(hero));
    EXPECT_EQ(rifle->m_ammoLeft, 70);
    // At the limit the box has nothing to add, so the touch is refused just as a kit is at full
    // health.
    rifle->m_ammoLeft = 180;
    EXPECT_FALSE(Spawn<ItemBase>("TestAmmo", Vec3())->Touch(hero)) << "full";
}

TEST_F(PickupTest, ATakenItemFiresPlaysAndGoesOnce)
{
    PlayerCharacter* hero = Hero(10.0f);
    auto* counter = Make("LogicCounter", "counter");
    auto* kit = Spawn<ItemBase>("TestKit", Vec3(2.0f, 0.0f, 0.0f));
    WireAction(kit->m_touchedEvent, "counter", "Add", "1");
    const int before = PlayingChannels();
    EXPECT_TRUE(kit->Touch(hero));
    EXPECT_EQ(PlayingChannels(), before + 1) << "the taking sound";
    EXPECT_EQ(Effects(), 1u) << "the taking effect";
    // The first touch only marks the kit; the object lives until a tick purges it, so the pointer
    // can still be used for the repeated takes. A second healing would show as 70 instead of 40.
    EXPECT_FALSE(kit->Touch(hero)) << "taken already";
    kit->Use(hero, nullptr, 1);
    EXPECT_EQ(hero->m_health, 40.0f) << "healed once";
    Tick(2);
    Variant v;
    ASSERT_TRUE(counter->GetProperty("current_value", v));
    EXPECT_EQ(v.ToFloat(), 1.0f) << "OnTouch once";
    EXPECT_EQ(container->FindEntityByName("kit"), nullptr);
}

TEST_F(PickupTest, WithoutAPlayerCharacterAnItemIsTakenSilently)
{
    auto* item = Spawn<ItemBase>("TestFreeItem", Vec3(2.0f, 0.0f, 0.0f));
    // The definition does name a touch sound, so an unchanged count shows that the lack of a
    // player character is what keeps the take silent.
    const int before = PlayingChannels();
    EXPECT_TRUE(item->Touch(Stranger()));
    EXPECT_TRUE(item->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(PlayingChannels(), before);
    EXPECT_EQ(Effects(), 1u) << "the effect still shows";
    // Nor a kit: it heals the player character, and there is none.
    EXPECT_FALSE(Spawn<ItemBase>("TestKitAnyone", Vec3())->Touch(Stranger()));
}

TEST_F(PickupTest, AnItemsBodyIsMarkedForTheNavigation)
{
    // This definition is not among the test ones above; it comes from the definitions loaded by
    // main.lua.
    auto* kit = Spawn<ItemBase>("Item_Medkit", Vec3(0.0f, 0.1f, 0.0f));
    Box(Vec3(0, -0.5f, 0), Vec3(20, 0.5f, 20), false, 1);
    ASSERT_TRUE(kit->CreatePhysics());
    ASSERT_NE(kit->m_actor, nullptr);
    EXPECT_TRUE(kit->m_actor->userFlags & ITEM_ACTOR_FLAG);
    EXPECT_TRUE(kit->HasFlags(ENTITY_USABLE));
    EXPECT_FALSE(kit->HasFlags(ENTITY_DAMAGEABLE));
}

// ---- bonuses ----------------------------------------------------------------------------

class BonusTest : public PickupTest {
protected:
    void SetUp() override
    {
        PickupTest::SetUp();
        mission.answers["OnTouchBonus"] = {true};
        mission.answers["OnRespawnBonus"] = {true};
        // An empty list makes the method exist without giving a value; the tests only count its
        // calls.
        mission.answers["OnExpireBonus"] = {};
    }
    // The default spot lies 20 m from where Truck puts a vehicle, so that a truck does not start
    // inside the trigger.
    Bonus* MakeBonus(const char* def, const Vec3& at = Vec3(0.0f, 0.0f, -20.0f))
    {
        auto* b = Spawn<Bonus>(def, at);
        if (b) {
            EXPECT_TRUE(b->CreatePhysics());
        }
        return b;
    }
    // A truck owned by a player entity (the player's) or by nobody (an AI truck).
    Vehicle* Truck(bool player, const Vec3& at = Vec3(0.0f, 0.8f, 0.0f))
    {
        // Only a player's truck sets owner; an AI truck leaves the old value, so a loop has to
        // null it after clearing the container.
        Vehicle* t = MakeTruck(player ? "player_truck" : "ai_truck", at);
        if (t && player) {
            owner = Make("Player", "player");
            owner->AddChild(t);
            t->SetPlayerControlled(true);
        }
        return t;
    }
    // Rolls the truck through the bonus at 15 m/s from 12 m before it, until the bonus is
    // taken or the truck has passed.
    void DriveThrough(Vehicle* t, Bonus* b)
    {
        const Vec3 start = b->GetPosition() + Vec3(0.0f, 0.8f, 12.0f);
        t->SetPosition(start);
        // SetPosition moves the entity and Teleport its physics actor; without the second the
        // physics would go on from the old place.
        if (t->m_actor)
            t->m_actor->Teleport(t->GetWorldMatrix());
        // The speed is set anew each frame so that friction cannot slow the truck; 12 m at 15 m/s
        // take about 0.8 s. The loop stops at the take, which leaves the truck on or near the
        // spot.
        for (int i = 0; i < 120 && b->IsAvailable(); ++i) {
            t->SetLinearVelocity(Vec3(0.0f, 0.0f, -15.0f));
            Frame();
        }
    }
    // The bonus's timers over the seconds (the event queue only).
    void Wait(float seconds)
    {
        // The added half rounds to the nearest step, so that a quotient just below a whole number
        // does not lose one: 0.3 s gives 6 steps.
        const int steps = int(seconds / 0.05f + 0.5f);
        for (int i = 0; i < steps; ++i) {
            // The clock moves before the events are delivered, and neither physics nor entities
            // are updated. A truck left in the trigger therefore stays where it is and does not
            // retake a bonus that returns during the wait.
            EntityContainer::s_time += 0.05f;
            events->Update(0.05f);
        }
    }
    BaseEntity* owner = nullptr;
};

TEST_F(BonusTest, TheRespawnDelayAndTheMissionsAnswer)
{
    struct Case {
        const char* def;
        std::vector<bool> respawn;
        float firstBack; // seconds after the take; 0: never within a minute
        int asked;       // OnRespawnBonus calls by then
    };
    // Without a respawn rate the mission is never asked. With two refusals it is asked at 15 s and
    // again 3 s after each refusal, so the third answer brings the bonus back at 21 s.
    for (const Case& c : {Case{"TestBonusNoRespawn", {true}, 0.0f, 0}, Case{"TestBonus", {true}, 15.0f, 1},
                          Case{"TestBonus", {false, false, true}, 21.0f, 3}}) {
        SCOPED_TRACE(std::string(c.def) + " " + std::to_string(c.respawn.size()));
        // The count is also the index into the answers, so clearing it starts the new list from
        // its first entry.
        mission.calls.clear();
        mission.answers["OnRespawnBonus"] = c.respawn;
        Bonus* b = MakeBonus(c.def);
        Vehicle* t = Truck(true);
        DriveThrough(t, b);
        ASSERT_FALSE(b->IsAvailable()) << "taken";
        ASSERT_NE(b->GetWorkEffect(), nullptr);
        EXPECT_FALSE(b->GetWorkEffect()->IsPlayed());
        EXPECT_EQ(b->GetTouchEffect()->m_netState, EFFECT_NET_RESTARTED) << "the burst of the take";
        if (c.firstBack == 0.0f) {
            Wait(60.0f);
            EXPECT_FALSE(b->IsAvailable());
        } else {
            // The two waits bracket the return: for 15 s they end at 12.5 and 15.1 s, for 21 s at
            // 18.5 and 21.1 s. The first of the latter pair falls after the second refusal at 18
            // s.
            Wait(c.firstBack - 2.5f);
            EXPECT_FALSE(b->IsAvailable());
            Wait(2.6f);
            EXPECT_TRUE(b->IsAvailable());
            EXPECT_TRUE(b->GetWorkEffect()->IsPlayed());
        }
        EXPECT_EQ(mission.calls["OnRespawnBonus"], c.asked);
        container->Clear();
    }
}

TEST_F(BonusTest, WithoutOnTouchBonusItIsNeverTaken)
{
    mission.answers.erase("OnTouchBonus");
    Bonus* b = MakeBonus("TestBonus");
    DriveThrough(Truck(true), b);
    EXPECT_TRUE(b->IsAvailable());
    EXPECT_TRUE(b->GetWorkEffect()->IsPlayed());
    // Longer than the respawn rate of 15 s, so a timer started by the refused touch would have
    // asked the mission by now.
    Wait(20.0f);
    EXPECT_EQ(mission.calls["OnRespawnBonus"], 0);
}

TEST_F(BonusTest, ATruckParkedOnTheSpotRetakesItOnRespawn)
{
    Bonus* b = MakeBonus("TestBonus");
    Vehicle* t = Truck(true);
    t->SetPosition(b->GetPosition() + Vec3(0.0f, 0.8f, 0.0f));
    t->m_actor->Teleport(t->GetWorldMatrix());
    Frame(90); // it settles and sleeps on the spot
    ASSERT_EQ(mission.calls["OnTouchBonus"], 1);
    ASSERT_FALSE(b->IsAvailable());
    Wait(15.1f);
    // Wait runs no physics, so the trigger can meet the resting truck again only in these frames.
    Frame(3);
    EXPECT_EQ(mission.calls["OnTouchBonus"], 2);
    EXPECT_FALSE(b->IsAvailable());
}

TEST_F(BonusTest, PlayerOnlyLetsAnAiTruckPass)
{
    struct Case {
        const char* def;
        bool player;
        bool taken;
        int portraits;
    };
    for (const Case c : {Case{"TestBonus", false, false, 0}, Case{"TestBonus", true, true, 1},
                         Case{"TestBonusAnyone", false, true, 0}}) {
        SCOPED_TRACE(std::string(c.def) + (c.player ? " player" : " ai"));
        mission.calls.clear();
        mission.toucherArgs.clear();
        mission.portraits.clear();
        Bonus* b = MakeBonus(c.def);
        Vehicle* t = Truck(c.player);
        // Null for an AI truck, since owner is reset at the end of each round.
        mission.localPlayer = owner;
        DriveThrough(t, b);
        EXPECT_EQ(!b->IsAvailable(), c.taken);
        EXPECT_EQ(mission.calls["OnTouchBonus"], c.taken ? 1 : 0);
        if (c.taken) {
            EXPECT_EQ(mission.toucherArgs.front(), t) << "the vehicle is the first argument";
        }
        EXPECT_EQ(int(mission.portraits.size()), c.portraits);
        container->Clear();
        owner = nullptr;
    }
}

TEST_F(BonusTest, EffectChildrenRemovedUnderALiveBonus)
{
    Bonus* b = MakeBonus("TestBonus");
    ASSERT_NE(b->GetWorkEffect(), nullptr);
    ASSERT_NE(b->GetTouchEffect(), nullptr);
    b->GetWorkEffect()->Remove();
    b->GetTouchEffect()->Remove();
    // Remove only marks the effects; the purge at the end of a frame deletes them, and from then
    // on the getters must give null instead of a stale pointer.
    Frame(2); // purged
    EXPECT_EQ(b->GetWorkEffect(), nullptr);
    EXPECT_EQ(b->GetTouchEffect(), nullptr);
    // Both the take and the return at 15 s have to manage without the two effects.
    DriveThrough(Truck(true), b);
    EXPECT_FALSE(b->IsAvailable());
    Wait(15.1f);
    EXPECT_TRUE(b->IsAvailable());
}

TEST_F(BonusTest, MissingEffectsAreLoggedAndTheBonusStillWorks)
{
    // The capture must stand before the bonus is made, because the messages are logged while it is
    // being created.
    LogCapture log;
    Bonus* b = MakeBonus("TestBonusBare");
    b->m_name.Assign("bare");
    EXPECT_TRUE(log.ContainsAny("Bad 'work_effect' field in EntityDef for bonus"));
    EXPECT_TRUE(log.ContainsAny("Bad 'touch_effect' field in EntityDef for bonus"));
    EXPECT_EQ(b->GetWorkEffect(), nullptr);
    DriveThrough(Truck(true), b);
    EXPECT_FALSE(b->IsAvailable());
}

TEST_F(BonusTest, TheExpireTimerAsksTheMissionAndTheTruckCarriesTheEffect)
{
    Bonus* b = MakeBonus("TestBonusExpiring");
    Vehicle* t = Truck(true);
    DriveThrough(t, b);
    ASSERT_FALSE(b->IsAvailable());
    EXPECT_EQ(t->m_timedEffectCount, 1u);
    // The expire time is 5 s: 4.8 s must not ask the mission yet, and 0.3 s more pass the mark at
    // 5.1 s.
    Wait(4.8f);
    EXPECT_EQ(mission.calls["OnExpireBonus"], 0);
    Wait(0.3f);
    EXPECT_EQ(mission.calls["OnExpireBonus"], 1);
}

TEST_F(BonusTest, TheTypeAndAClientWithoutPhysics)
{
    EXPECT_STREQ(MakeBonus("TestBonus")->GetBonusType(), "repair");
    // This definition has no bonus_type, which reads as "unknown".
    EXPECT_STREQ(MakeBonus("TestBonusAnyone")->GetBonusType(), "unknown");
    mission.client = true;
    Bonus* b = Spawn<Bonus>("TestBonus", Vec3());
    // On a client the call succeeds but builds no actor, so success here does not mean that
    // m_actor can be used.
    EXPECT_TRUE(b->CreatePhysics());
    EXPECT_EQ(b->m_actor, nullptr);
}

} // namespace
} // namespace zel::ai::test
