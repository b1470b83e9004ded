// The truck's equipment: weapon groups and what each firing group presses, special fire
// through the mission, slots and their groups, gadgets' modifiers, fight mode changes,
// the guns' collision boxes, and the jet booster's heat, push, nozzles and limits.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModelFileWriter.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "game/logic/LevelPhysics.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/Vehicle.h"
#include "game/weapons/Gun.h"
#include "game/weapons/HitscanGuns.h"
#include "game/weapons/ProjectileGuns.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/ReadBuffers.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsModelFixture.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"
#include "engine/Scene.h"
#include "vehicles/VehiclesTestUtil.h"

namespace zel::ai::test {
namespace {

// Frame step that SetUp puts into EntityContainer::s_frameTime. Tick overwrites that static with
// its own dt, so after a Tick the container's frame time is the last ticked one until the next
// SetUp.
constexpr float GUNS_DT = 1.0f / 60.0f;

// Mission calls answer what the test asks.
struct GunsHooks : IGameHooks {
    // Names in call order, recorded before haveMission is looked at, so a call to a method the
    // mission lacks still shows up here.
    std::vector<std::string> calls;
    bool answer = true;
    // False makes CallMission return false and leave the caller's result as it was. That differs
    // from answer = false, where the mission has the method and says no.
    bool haveMission = true;
    bool server = false;
    // The first two bytes of each broadcast, enough to compare message number and player slot.
    std::vector<std::vector<u8>> sent;
    BaseEntity* local = nullptr;
    bool IsServer() const override { return server; }
    BaseEntity* GetLocalPlayerVehicle() override { return local; }
    // The same slot for any vehicle. It comes back as the second byte of the special fire message,
    // which is why that test expects {13, 2}.
    int GetPlayerSlot(const BaseEntity*) override { return 2; }
    void SendToAllClients(const BitStream& message, int, int) override
    {
        // Reads two bytes without asking for the length, so a message sent through these hooks
        // must hold at least two.
        sent.push_back({message.GetData()[0], message.GetData()[1]});
    }
    bool CallMission(const char* name, const MissionArg*, int, bool* result) override
    {
        // The return value says whether the method exists, and *result carries its answer. Callers
        // that don't care about the answer may pass a null result.
        calls.emplace_back(name);
        if (!haveMission)
            return false;
        if (result)
            *result = answer;
        return true;
    }
};

// The pairs loops copy only the top level, so nested tables stay shared with the original
// definition. That is why guns and weapon_groups are replaced whole: editing them in place would
// change Def.Truck for the other tests. The odd values are deliberate: a lower-case "add" beside a
// valid "ADD", a negative heat time, nine nozzles against a limit of eight, and a class that is no
// equipment.
const char* const GUNS_TEST_DEFS = R"(
Def.GunsTruckExtra = {}
for k, v in pairs(Def.Truck) do Def.GunsTruckExtra[k] = v end
Def.GunsTruckExtra.guns = {
    roof = { def_name = "MachineGun_Roof", joint_name = "slot_roof" },
    left = { def_name = "Cannon_Side", joint_name = "slot_left" },
    extra = { def_name = "ShotGun_Side", joint_name = "slot_right" },
}
Def.GunsTruckExtra.weapon_groups = { primary = { "roof" }, secondary = { "left" } }
Def.GunsBadGadget = { class = "Gadget", model = "models/weapons/armour_plate",
    modificators = { health = { value = 300, type = "ADD" }, max_velocity = { value = 10, type = "add" } } }
Def.GunsEmptyGadget = { class = "Gadget" }
Def.GunsBooster = { class = "JetBooster", model = "models/weapons/jetbooster", heat_time = 2, boost_force = 1000,
    max_velocity = 200,
    nozzles = { nozzle_l = "particles/fx/booster_flame.fx", nozzle_r = "particles/fx/booster_flame.fx" } }
Def.GunsBoosterNoModel = { class = "JetBooster", boost_force = 10, heat_time = -1 }
local many = {}
for i = 1, 9 do many["nozzle_" .. i] = "particles/fx/booster_flame.fx" end
Def.GunsBoosterNine = { class = "JetBooster", model = "models/weapons/jetbooster", max_velocity = 100, nozzles = many }
Def.GunsNotEquipment = { class = "BaseEntity" }
Def.GunsShadowless = {}
for k, v in pairs(Def.ShotGun_Side) do Def.GunsShadowless[k] = v end
Def.GunsShadowless.shadowCaster = false
)";

// Definitions and models are loaded once for the suite, while the hooks, entity container and
// event manager are set up afresh for each test. Spawned entities belong to the container, so
// tests keep plain pointers and delete nothing.
class VehicleGunsTest : public zel::test::PhysicsModelTest {
protected:
    static void SetUpTestSuite()
    {
        PhysicsModelTest::SetUpTestSuite();
        // A fatal failure inside a helper only returns from that helper. The wrapper passes it on,
        // so the suite stops here when its models or definitions did not load.
        ASSERT_NO_FATAL_FAILURE(StartModelSuite(GUNS_TEST_DEFS));
    }
    static void TearDownTestSuite() { StopModelSuite(); }
    void SetUp() override
    {
        PhysicsModelTest::SetUp();
        // Both surface names lead to one material here. The index is entered ahead of
        // ApplyLevelPhysicsTables, which runs next.
        materials.indices["tire"] = materials.indices["metal"];
        ApplyLevelPhysicsTables();
        SetGameHooks(&hooks);
        container = CreateEntityContainer();
        events = GameEventManager::Create();
        // The clock is static and Tick advances it, so it would carry over from the test before.
        EntityContainer::s_time = 0.0f;
        EntityContainer::s_frameTime = GUNS_DT;
        ASSERT_NE(container, nullptr);
    }
    void TearDown() override
    {
        // Entities go first, while the event manager and the hooks are still in place for whatever
        // they do on their way out. The hooks object is a member of the fixture, so the global
        // pointer to it has to be cleared before the fixture dies.
        DestroyEntityContainer();
        GameEventManager::Destroy();
        SetGameHooks(nullptr);
        PhysicsModelTest::TearDown();
    }
    // Returns null when the definition does not spawn or is no vehicle. With body set, a static
    // box is put under the origin and the truck gets its physics. The position is set before
    // CreatePhysics, so the actor is built where the truck stands. A failed CreatePhysics marks
    // the test failed but still returns the truck.
    Vehicle* SpawnTruck(const char* def = "Truck", bool body = false)
    {
        if (body)
            Box(Vec3(0, -0.5f, 0), Vec3(100, 0.5f, 100), false, 1);
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        if (!e || !IsGameClass(e, GameClass::Vehicle))
            return nullptr;
        e->SetPosition(Vec3(0.0f, 0.8f, 0.0f));
        auto* v = static_cast<Vehicle*>(e);
        if (body)
            EXPECT_TRUE(v->CreatePhysics());
        return v;
    }
    // Null for an unknown or empty slot and also for a slot holding something other than a gun,
    // such as a gadget. Classes derived from Gun pass: the roof slot's machine gun is returned as
    // a Gun.
    Gun* SlotGun(Vehicle* v, const char* slot)
    {
        BaseEntity* e = v->GetGunIdBySlot(slot).GetEntity();
        return e && IsGameClass(e, GameClass::Gun) ? static_cast<Gun*>(e) : nullptr;
    }
    // Advances the global clock as well as the entity. Ticking two entities for the same frame
    // therefore moves the time twice unless the caller takes one step back, as the sequence test
    // does.
    static void Tick(BaseEntity* e, float dt)
    {
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        e->Update();
    }

    GunsHooks hooks;
    EntityContainer* container = nullptr;
    GameEventManager* events = nullptr;
};

TEST_F(VehicleGunsTest, TheTruckMountsItsEquipmentInWeaponGroups)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    // One primary, two secondary and one back gun. The booster is mounted through a slot too but
    // is kept apart and not counted.
    EXPECT_EQ(v->GetGunCount(), 4u);
    EXPECT_EQ(v->m_groupGuns[VEHICLE_FIRE_PRIMARY].size(), 1u);
    EXPECT_EQ(v->m_groupGuns[VEHICLE_FIRE_SECONDARY].size(), 2u);
    EXPECT_EQ(v->m_groupGuns[VEHICLE_FIRE_BACK].size(), 1u);
    ASSERT_NE(v->GetBooster(), nullptr);
    EXPECT_EQ(v->GetBooster()->GetParent(), v);
    Gun* roof = SlotGun(v, "roof");
    ASSERT_NE(roof, nullptr);
    EXPECT_TRUE(IsGameClass(roof, GameClass::MachineGun));
    EXPECT_EQ(roof->GetParent(), v);
    EXPECT_EQ(roof->m_parentBone, v->FindBone("slot_roof"));
    EXPECT_EQ(roof->GetOwner(), v);
    // An unknown slot name gives the default id, the same value a caller would compare against for
    // "nothing there".
    EXPECT_EQ(v->GetGunIdBySlot("nope"), EntityId());
    // A slot whose weapon group no list names fires with the primary guns.
    Vehicle* extra = SpawnTruck("GunsTruckExtra");
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(extra->GetSlotGroup("extra"), 0);
    EXPECT_EQ(extra->GetSlotGroup("left"), 1);
    // The roof gun from the primary list and the extra gun, which got group 0 because no list
    // names its slot.
    EXPECT_EQ(extra->m_groupGuns[VEHICLE_FIRE_PRIMARY].size(), 2u);
    // Script methods reach the same slots.
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.SetObject("truck", v));
    // Removing the back gun takes it out of both the gun count, 4 to 3, and its firing group. The
    // damage factor set on the truck is passed down to the guns mounted at that time.
    ASSERT_TRUE(ScriptServer::Get()->RunString("__id = truck:GetGunIdBySlotName('roof') truck:RemoveGun('back') "
                                               "truck:SetDamageCoef(2.5)",
                                               "t"));
    float id = -1.0f;
    ScriptServer::Get()->GetGlobals(globals);
    ASSERT_TRUE(globals.GetFloat("__id", id));
    // The id passed through a script number and a float, so both sides are brought to i32 before
    // they are compared.
    EXPECT_EQ(i32(id), i32(roof->GetId()));
    EXPECT_EQ(v->GetGunCount(), 3u);
    EXPECT_TRUE(v->m_groupGuns[VEHICLE_FIRE_BACK].empty());
    EXPECT_FLOAT_EQ(roof->m_damageCoef, 2.5f);
    // What the HUD reads: the primary gun's shells and the booster's heat, nil once off.
    roof->m_shellsInCharge = 7;
    // The heat value a script sees is the heat as a share of the heat time, so a quarter of the
    // heat time reads as 0.25 whatever the definition's heat_time is.
    v->GetBooster()->m_heat = v->GetBooster()->m_heatTime * 0.25f;
    // The order inside the chunk matters: shells and heat are read while the gun and the booster
    // are still mounted, then both are removed. tostring turns each nil into text, and the two
    // joined give "nilnil".
    ASSERT_TRUE(ScriptServer::Get()->RunString("__shells = truck:GetPrimaryGun():GetShellsInCharge() "
                                               "__heat = truck:GetBooster():GetHeatValue() "
                                               "truck:RemoveGun('roof') truck:RemoveGun('booster') "
                                               "__gone = tostring(truck:GetPrimaryGun()) .. tostring(truck:GetBooster())",
                                               "t"));
    ScriptServer::Get()->GetGlobals(globals);
    float shells = 0.0f, heat = 0.0f;
    const char* gone = nullptr;
    ASSERT_TRUE(globals.GetFloat("__shells", shells));
    ASSERT_TRUE(globals.GetFloat("__heat", heat));
    ASSERT_TRUE(globals.GetString("__gone", gone));
    EXPECT_EQ(shells, 7.0f);
    EXPECT_NEAR(heat, 0.25f, 1e-5f);
    EXPECT_STREQ(gone, "nilnil");
    // From 3 to 2: only the roof gun counted, the booster was outside the count.
    EXPECT_EQ(v->GetGunCount(), 2u);
    LogCapture log;
    // Two ways to be refused: a slot name the truck does not have, and a definition that spawns
    // but is not equipment. The back slot is free at this point, so the second refusal comes from
    // the class, and the count stays at 2 after both.
    ASSERT_TRUE(ScriptServer::Get()->RunString("truck:AddGun('nope', 'Cannon_Side') truck:AddGun('back', "
                                               "'GunsNotEquipment')",
                                               "t"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "wrong slotName 'nope' for gun 'Cannon_Side'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't spawn gun, jetBooster or gadget 'GunsNotEquipment'"));
    EXPECT_EQ(v->GetGunCount(), 2u);
}

TEST_F(VehicleGunsTest, FiringGroupsPressOnlyWhatTheModeAllows)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    Gun* roof = SlotGun(v, "roof");
    Gun* left = SlotGun(v, "left");
    Gun* back = SlotGun(v, "back");
    ASSERT_TRUE(roof && left && back);
    // Peace: all guns but the back ones stay released.
    v->SetFiring(true, VEHICLE_FIRE_ALL);
    EXPECT_FALSE(roof->m_trigger);
    EXPECT_FALSE(left->m_trigger);
    EXPECT_FALSE(back->m_trigger);
    // The back group is the one that works outside fight mode. Besides pressing the gun it sets a
    // bit in the cabin state.
    v->SetFiring(true, VEHICLE_FIRE_BACK);
    EXPECT_TRUE(back->m_trigger);
    EXPECT_TRUE(v->m_cabinState & VEHICLE_CABIN_BACK_FIRING);
    v->SetFiring(false, VEHICLE_FIRE_ALL);
    EXPECT_FALSE(back->m_trigger) << "releasing all releases the back guns too";
    // Settled fight mode: primary and secondary press.
    v->ForceSetFightMode();
    EXPECT_TRUE(v->IsInFightMode());
    // Each group is pressed on its own: after this call the secondary gun is still released, and
    // the next call adds it without touching the primary one.
    v->SetFiring(true, VEHICLE_FIRE_PRIMARY);
    EXPECT_TRUE(roof->m_trigger);
    EXPECT_FALSE(left->m_trigger);
    v->SetFiring(true, VEHICLE_FIRE_SECONDARY);
    EXPECT_TRUE(left->m_trigger);
    // Special fire needs a player: without one group 4 does nothing.
    v->SetFiring(true, VEHICLE_FIRE_SPECIAL);
    EXPECT_FALSE(roof->m_specialActive);
    // Dead vehicles press nothing.
    v->SetFiring(false, VEHICLE_FIRE_ALL);
    v->SetFlags(ENTITY_DEAD);
    v->SetFiring(true, VEHICLE_FIRE_PRIMARY);
    EXPECT_FALSE(roof->m_trigger);
}

TEST_F(VehicleGunsTest, SpecialFireAsksTheMissionFirst)
{
    Vehicle* v = SpawnTruck();
    BaseEntity* player = container->SpawnEntity("Player", nullptr);
    ASSERT_TRUE(v && player);
    // Special fire needs a player above the truck, so the truck is made the player's child before
    // anything is pressed.
    player->AddChild(v);
    v->ForceSetFightMode();
    Gun* roof = SlotGun(v, "roof");
    ASSERT_NE(roof, nullptr);
    hooks.answer = false;
    // The mission is asked before any state changes. When it says no, neither the gun's special
    // nor the cabin's special firing bit is set, so nothing has to be undone.
    v->SetFiring(true, VEHICLE_FIRE_SPECIAL);
    ASSERT_FALSE(hooks.calls.empty());
    EXPECT_EQ(hooks.calls.back(), "OnPlayerSpecialFire");
    EXPECT_FALSE(roof->m_specialActive);
    EXPECT_FALSE(v->m_cabinState & VEHICLE_CABIN_SPECIAL_FIRING);
    hooks.answer = true;
    v->TriggerSpecialFire();
    EXPECT_TRUE(roof->m_specialActive);
    EXPECT_TRUE(roof->m_trigger) << "the machine gun fires its piercing bullet by itself";
    EXPECT_TRUE(hooks.sent.empty()) << "only a server tells the clients";
    // On a server a started special goes to the clients as game message 13 {13, slot}.
    hooks.server = true;
    // Ends the running special and clears its recharge by hand. Otherwise the next press would
    // find a special already going and, as the check further down shows, announce nothing.
    roof->m_specialActive = false;
    roof->m_specialRechargeLeft = 0.0f;
    v->SetFiring(true, VEHICLE_FIRE_SPECIAL);
    ASSERT_EQ(hooks.sent.size(), 1u);
    EXPECT_EQ(hooks.sent[0], (std::vector<u8>{13, 2}));
    v->SetFiring(true, VEHICLE_FIRE_SPECIAL);
    EXPECT_EQ(hooks.sent.size(), 1u) << "a running special is not announced again";
    hooks.server = false;
    // A missing mission method leaves the press as it is.
    hooks.haveMission = false;
    roof->m_specialActive = false;
    roof->m_specialRechargeLeft = 0.0f;
    v->SetFiring(true, VEHICLE_FIRE_SPECIAL);
    EXPECT_TRUE(roof->m_specialActive);
}

TEST_F(VehicleGunsTest, AGunOnAGadgetsBoneRestoresTheGadgetsModifiers)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    const float health = v->m_maxHealth;
    // Mounting into an occupied slot replaces what was there: the cannon leaves the secondary
    // group, whose size drops from 2 to 1, and the armour's modifiers go onto the truck. Health is
    // changed by adding 300, the top speed through a multiplier of 0.9.
    v->AddGunToSlot("left", "Gadget_Armour");
    EXPECT_FLOAT_EQ(v->m_maxHealth, health + 300.0f);
    EXPECT_EQ(v->m_maxVelocityMod.type, MOD_MULTIPLY);
    EXPECT_FLOAT_EQ(v->m_maxVelocityMod.value, 0.9f);
    BaseEntity* gadget = v->GetGunIdBySlot("left").GetEntity();
    ASSERT_NE(gadget, nullptr);
    EXPECT_TRUE(IsGameClass(gadget, GameClass::Gadget));
    EXPECT_EQ(v->m_groupGuns[VEHICLE_FIRE_SECONDARY].size(), 1u) << "the cannon left its group";
    // Putting a gun where the gadget was takes the gadget's modifiers back first, so the health
    // returns to its exact starting value and the speed multiplier goes.
    v->AddGunToSlot("left", "Cannon_Side");
    EXPECT_FLOAT_EQ(v->m_maxHealth, health);
    EXPECT_NE(v->m_maxVelocityMod.type, MOD_MULTIPLY);
    // The replaced entity is flagged for removal and not deleted inside the call, which is why the
    // old pointer can still be read here.
    EXPECT_TRUE(gadget->HasFlags(ENTITY_REMOVED));
    EXPECT_EQ(v->m_groupGuns[VEHICLE_FIRE_SECONDARY].size(), 2u);
}

TEST_F(VehicleGunsTest, ABadModificatorWarnsAndRestoresEveryParameter)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    // Modifiers apply all or none. The definition has a valid +300 health beside a bad
    // max_velocity, and Lua gives no order for walking a table, so the health may or may not have
    // been added when the bad one is met. Either way the truck must end with this starting value.
    const float health = v->m_maxHealth;
    LogCapture log;
    v->AddGunToSlot("right", "GunsBadGadget");
    EXPECT_TRUE(log.Contains(LOG_WARNING, "'GunsBadGadget': error read modificator 'max_velocity'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't apply gadget 'GunsBadGadget' modificators"));
    EXPECT_FLOAT_EQ(v->m_maxHealth, health);
    EXPECT_TRUE(v->GetGunIdBySlot("right").GetEntity() != nullptr) << "the gadget stays on";
    // A gadget without modifiers applies nothing and succeeds.
    LogCapture quiet;
    // Replaces the bad gadget in the same slot. The second log capture starts after the first
    // error, so an error found in it could only come from this gadget.
    v->AddGunToSlot("right", "GunsEmptyGadget");
    EXPECT_FALSE(quiet.Contains(LOG_ERROR, "modificators"));
}

TEST_F(VehicleGunsTest, FightModeChangesOnceAndSettles)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    // The return value tells which mode the truck is in or heading for, not whether the request
    // was accepted: true here, false when a change to peace begins, and false when a truck in
    // peace is refused.
    EXPECT_TRUE(v->ChangeFightMode(true));
    EXPECT_TRUE(v->IsTransforming());
    EXPECT_TRUE(v->m_bodyTransformPending);
    // A second request while changing: answered at once, nothing restarts.
    EXPECT_TRUE(v->ChangeFightMode(true));
    // Written the long way round: the call asks for peace in the middle of the change to fight and
    // must return true, because the truck keeps heading for fight mode.
    EXPECT_FALSE(v->ChangeFightMode(false) == false) << "ignored while transforming";
    // While transforming nothing fires.
    v->SetFiring(true, VEHICLE_FIRE_PRIMARY);
    EXPECT_FALSE(SlotGun(v, "roof")->m_trigger);
    // The loop is bounded, so a change that never ends fails at the next check instead of hanging
    // the test.
    for (int i = 0; i < 5 && v->IsTransforming(); ++i)
        v->TransformStep();
    EXPECT_FALSE(v->IsTransforming());
    EXPECT_TRUE(v->m_modeSettled);
    // Peace folds the attachments first.
    EXPECT_FALSE(v->ChangeFightMode(false));
    EXPECT_TRUE(v->m_attachTransformPending);
    EXPECT_FALSE(v->m_bodyTransformPending);
    for (int i = 0; i < 5 && v->IsTransforming(); ++i)
        v->TransformStep();
    EXPECT_FALSE(v->IsInFightMode());
    // Idle gear and death refuse the change.
    v->m_idleGear = true;
    EXPECT_FALSE(v->ChangeFightMode(true));
    // Cleared again so that the last refusal can only come from the dead flag.
    v->m_idleGear = false;
    v->SetFlags(ENTITY_DEAD);
    EXPECT_FALSE(v->ChangeFightMode(true));
}

// The order of the two halves, with the body's and the guns' sequences held playing and
// then finished by hand: fight unfolds the body first, peace folds the guns first.
TEST_F(VehicleGunsTest, FightUnfoldsTheBodyThenTheGunsAndPeaceFoldsTheGunsFirst)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    Gun* roof = SlotGun(v, "roof");
    ASSERT_NE(roof, nullptr);
    // Stands in for a real sequence: playing means an activity is set and its last frame is not
    // reached, finished means no activity and the last frame reached. The same IN activity is used
    // for the folding half, since this test only needs something that holds the step up.
    auto play = [](AnimatedEntity* e, bool playing) {
        e->m_currentActivity = playing ? VEHICLE_ACTIVITY_IN : ANIM_ACTIVITY_NONE;
        e->m_lastFrame = !playing;
    };
    ASSERT_TRUE(v->ChangeFightMode(true));
    play(v, true);
    // A step with the body still playing changes nothing. The hand-over to the guns happens in the
    // first step that finds the body finished.
    v->TransformStep();
    EXPECT_TRUE(v->m_bodyTransformPending);
    EXPECT_FALSE(v->m_attachTransformPending) << "the guns wait for the body";
    play(v, false);
    v->TransformStep();
    EXPECT_FALSE(v->m_bodyTransformPending);
    EXPECT_TRUE(v->m_attachTransformPending);
    // One gun still playing is enough to keep the whole change open, even though the other guns
    // have nothing to play.
    play(roof, true);
    v->TransformStep();
    EXPECT_TRUE(v->IsTransforming());
    play(roof, false);
    v->TransformStep();
    EXPECT_FALSE(v->IsTransforming());

    // The same hand-over in reverse: the attachments are pending from the start, and the body
    // becomes pending only in the step that finds the guns finished.
    ASSERT_FALSE(v->ChangeFightMode(false));
    EXPECT_TRUE(v->m_attachTransformPending);
    EXPECT_FALSE(v->m_bodyTransformPending) << "the body waits for the guns";
    play(roof, true);
    v->TransformStep();
    EXPECT_TRUE(v->m_attachTransformPending);
    play(roof, false);
    v->TransformStep();
    EXPECT_TRUE(v->m_bodyTransformPending);
    play(v, true);
    v->TransformStep();
    EXPECT_TRUE(v->IsTransforming());
    play(v, false);
    v->TransformStep();
    EXPECT_FALSE(v->IsTransforming());
    EXPECT_FALSE(v->IsInFightMode());
}

TEST_F(VehicleGunsTest, TheAimTurnsTheGunsTowardsAnEnemyAtTheirTurningSpeed)
{
    RelationshipTable* table = RelationshipTable::Create();
    ASSERT_NE(table, nullptr);
    // Hostility is entered in both directions, one entry for each group looking at the other.
    table->Set(3, 2, RELATIONSHIP_HOSTILE);
    table->Set(2, 3, RELATIONSHIP_HOSTILE);
    Vehicle* v = SpawnTruck("Truck", true);
    ASSERT_NE(v, nullptr);
    v->SetPlayerControlled(true);
    BaseEntity* e = container->SpawnEntity("Truck_Enemy", nullptr);
    ASSERT_TRUE(e && IsGameClass(e, GameClass::Vehicle));
    auto* enemy = static_cast<Vehicle*>(e);
    // Ahead of the truck, which faces -z, and well above it: 11.2 up over 25 forward from the
    // truck's origin is a slope of roughly 0.42 radians. That is far more than one aiming step
    // covers.
    enemy->SetPosition(Vec3(0.0f, 12.0f, -25.0f));
    ASSERT_TRUE(enemy->CreatePhysics());
    enemy->SetRelationshipGroup(2);
    v->ForceSetFightMode();
    Gun* roof = SlotGun(v, "roof");
    ASSERT_NE(roof, nullptr);
    VehicleGunRecord* record = nullptr;
    for (VehicleGunRecord& r : v->m_guns)
        if (r.id == roof->GetId())
            record = &r;
    ASSERT_NE(record, nullptr);
    const float dt = 0.1f;
    v->AimStep(dt);
    // The target is further away than one step, so the pitch moves by exactly the turning speed
    // times dt and does not jump onto the enemy.
    EXPECT_NEAR(record->pitch, roof->m_turningSpeed * dt, 1e-4f) << "up towards the enemy, one step";
    // Five more seconds let the gun come to rest. Where it stops depends on the gun's limit, so
    // the checks ask for a clear upward pitch within that limit and not for an exact angle.
    for (int i = 0; i < 50; ++i)
        v->AimStep(dt);
    EXPECT_GT(record->pitch, 0.05f);
    EXPECT_LE(record->pitch, roof->m_maxRotation + 1e-5f);
    EXPECT_GT(roof->GetDirection().y, 0.05f) << "the gun itself looks up";
    // A gun left at its 30-radian default aims within finite bounds.
    roof->m_maxRotation = 30.0f;
    for (int i = 0; i < 5; ++i)
        v->AimStep(dt);
    // A bad angle would spread from the record into the mount's matrix, so both the number and the
    // gun's placed position are checked.
    EXPECT_TRUE(std::isfinite(record->pitch));
    EXPECT_TRUE(std::isfinite(roof->GetWorldMatrix().GetTranslation().y));
    RelationshipTable::Destroy();
}

// A truck and a roof gun whose models have a one-second fold (OUT) and unfold (IN): fight
// unfolds the body first and the gun after it, peace folds the gun first.
TEST_F(VehicleGunsTest, FightAndPeaceSequencesPlayInTheirOrder)
{
    // Both keys hold the same pose, so the animation moves nothing. Its one-second length is what
    // the test uses.
    models::AnimationDesc fold;
    fold.length = 1.0f;
    fold.tracks.push_back({0, 0, {models::AnimationKeyDesc{0.0f, Vec3(), Quaternion()},
                                  models::AnimationKeyDesc{1.0f, Vec3(), Quaternion()}}});
    const std::vector<u8> anim = models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(fold)}});
    WriteData("models/testseq/fold.anim", std::string(anim.begin(), anim.end()));
    // The generated meshes beside the descriptions (a description names files in its own folder).
    const std::pair<const char*, const char*> copies[] = {
        {"models/vehicles/truck.mdl", "models/testseq/truck_mesh.mdl"},
        {"models/vehicles/truck.mdf", "models/testseq/truck_mesh.mdf"},
        {"models/vehicles/truck.mdp", "models/testseq/truck_mesh.mdp"},
        {"models/weapons/machinegun.mdl", "models/testseq/gun_mesh.mdl"},
        {"models/weapons/machinegun.mdf", "models/testseq/gun_mesh.mdf"},
    };
    // Copies through memory: the buffer from ReadFile is copied into a string by its size, as the
    // files are binary and may contain zero bytes, and is then handed back to ReadBuffers.
    for (const auto& [from, to] : copies) {
        void* data = nullptr;
        u32 size = 0;
        ASSERT_TRUE(FileServer::Get()->ReadFile(from, &data, &size)) << from;
        WriteData(to, std::string(static_cast<const char*>(data), size));
        ReadBuffers::Release(data);
    }
    // IN and OUT name the same file, so folding and unfolding last equally long and the frame
    // counts below hold for both directions.
    WriteData("models/testseq/truck.model", "mesh truck_mesh\nphysics truck_mesh\nskin default truck_mesh\n"
                                            "anim in fold IN\nanim out fold OUT\n");
    WriteData("models/testseq/gun.model", "mesh gun_mesh\nskin default gun_mesh\nanim in fold IN\nanim out fold OUT\n");
    // The truck gets a single gun, so the attachments' half of the change is just this gun's
    // sequence. The guns table is replaced, not edited, because the copy shares it with Def.Truck.
    ASSERT_TRUE(ScriptServer::Get()->RunString(R"(
Def.SeqGun = {}
for k, v in pairs(Def.MachineGun_Roof) do Def.SeqGun[k] = v end
Def.SeqGun.model = "models/testseq/gun"
Def.SeqTruck = {}
for k, v in pairs(Def.Truck) do Def.SeqTruck[k] = v end
Def.SeqTruck.model = "models/testseq/truck"
Def.SeqTruck.guns = { roof = { def_name = "SeqGun", joint_name = "slot_roof" } }
Def.SeqTruck.weapon_groups = { primary = { "roof" } }
)",
                                               "defs"));
    // The definitions above were added after the suite had loaded its table, so the table is read
    // again before SeqTruck can be spawned.
    EntityDefs::Get()->LoadDefsTable();
    Vehicle* v = SpawnTruck("SeqTruck");
    ASSERT_NE(v, nullptr);
    // Makes sure the new models really offer the sequences. A part without one has nothing to wait
    // for, and the order of the two halves would then go untested.
    ASSERT_NE(v->GetModelData()->SelectWeightedSequence(VEHICLE_ACTIVITY_IN), nullptr);
    Gun* roof = SlotGun(v, "roof");
    ASSERT_NE(roof, nullptr);
    ASSERT_NE(roof->GetModelData()->SelectWeightedSequence(VEHICLE_ACTIVITY_OUT), nullptr);
    auto playing = [](const AnimatedEntity* e, i32 activity) {
        return e->m_currentActivity == activity && !e->IsActivityFinished();
    };
    // Frames of 0.1 s; the frame in which each part started its sequence.
    auto run = [&](i32 activity, int& bodyStart, int& gunStart) {
        // -1 means the part was not seen starting, so a sequence that never plays fails the
        // comparisons after the run.
        bodyStart = gunStart = -1;
        // Sixty frames of 0.1 s are six seconds, three times what two one-second sequences need.
        // The parts are looked at before they are ticked, so frame 0 means the sequence began
        // inside ChangeFightMode itself.
        for (int f = 0; f < 60 && v->IsTransforming(); ++f) {
            if (bodyStart < 0 && playing(v, activity))
                bodyStart = f;
            if (gunStart < 0 && playing(roof, activity))
                gunStart = f;
            Tick(v, 0.1f);
            // Takes the truck's clock step back, so the gun is ticked at the same time. The two
            // ticks of frame 0 both end at 0.1 s after the start, and the pair advances the clock
            // by 0.1 s, not 0.2 s.
            EntityContainer::s_time -= 0.1f;
            Tick(roof, 0.1f);
        }
        EXPECT_FALSE(v->IsTransforming());
    };
    int body = -1, gun = -1;
    ASSERT_TRUE(v->ChangeFightMode(true));
    run(VEHICLE_ACTIVITY_IN, body, gun);
    EXPECT_EQ(body, 0);
    // One second is ten frames of 0.1 s. Nine leaves a frame of room for the rounding that adding
    // up 0.1 brings.
    EXPECT_GE(gun, 9) << "the gun unfolds once the body's second has passed";
    ASSERT_FALSE(v->ChangeFightMode(false));
    run(VEHICLE_ACTIVITY_OUT, body, gun);
    EXPECT_EQ(gun, 0);
    EXPECT_GE(body, 9) << "the body folds once the gun's second has passed";
}

TEST_F(VehicleGunsTest, InFightModeFromTheLevelFileStartsSettledInFight)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    // Sets the flag the way loaded level data would, before PostSpawn runs. PostSpawn then has to
    // put the truck straight into the settled state without playing a change.
    v->m_inFightMode = true;
    ASSERT_TRUE(v->PostSpawn());
    EXPECT_TRUE(v->IsInFightMode());
    EXPECT_FALSE(v->IsTransforming());
}

TEST_F(VehicleGunsTest, GunBoxesJoinTheBodyInTheGroupOfTheVehiclesState)
{
    struct Case {
        bool hidden, ghost, wheelCollision;
        u16 group;
    };
    // One condition is switched on per row and the last row has none, so each group is traced to
    // its own cause. What happens when several are on together is not covered.
    const Case cases[] = {
        {true, false, false, VEHICLE_HIDDEN_GROUP},
        {false, true, false, VEHICLE_GHOST_GROUP},
        {false, false, true, VEHICLE_GUN_BOX_WHEEL_GROUP},
        {false, false, false, VEHICLE_GUN_BOX_GROUP},
    };
    Vehicle* v = SpawnTruck("Truck", true);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(v->m_actor, nullptr);
    v->ForceSetFightMode();
    for (const Case& c : cases) {
        // With the boxes gone, GunCollisionStep has to build them again, now under this row's
        // flags. The pointer is cleared along with the release, since the record would otherwise
        // go on pointing at a shape that no longer exists.
        for (VehicleGunRecord& r : v->m_guns)
            if (r.shape) {
                v->m_actor->actor->ReleaseShape(*r.shape);
                r.shape = nullptr;
            }
        v->m_hidden = c.hidden;
        v->m_ghost = c.ghost;
        // The flag lives on the truck across rows, so it is set or cleared explicitly; left on,
        // the third row's flag would spoil the fourth.
        if (c.wheelCollision)
            v->m_physicsFlags |= ENTITY_PHYS_WHEEL_COLLISION;
        else
            v->m_physicsFlags &= ~u32(ENTITY_PHYS_WHEEL_COLLISION);
        v->GunCollisionStep();
        for (const VehicleGunRecord& r : v->m_guns) {
            ASSERT_NE(r.shape, nullptr);
            EXPECT_EQ(r.shape->GetGroup(), c.group);
            EXPECT_FALSE(r.shape->GetFlag(sdk::SF_DISABLE_COLLISION));
        }
    }
    v->m_hidden = v->m_ghost = false;
    // Folding switches the boxes off, while folding and when jumping to peace.
    EXPECT_FALSE(v->ChangeFightMode(false));
    v->GunCollisionStep();
    for (const VehicleGunRecord& r : v->m_guns)
        EXPECT_TRUE(r.shape->GetFlag(sdk::SF_DISABLE_COLLISION));
    // Jumping to fight mode switches the boxes on at once, without a GunCollisionStep in between.
    v->ForceSetFightMode();
    for (const VehicleGunRecord& r : v->m_guns)
        EXPECT_FALSE(r.shape->GetFlag(sdk::SF_DISABLE_COLLISION));
    v->ForceSetPeaceMode();
    v->GunCollisionStep();
    for (const VehicleGunRecord& r : v->m_guns)
        EXPECT_TRUE(r.shape->GetFlag(sdk::SF_DISABLE_COLLISION));
    // A new body gets new boxes; the old ones went with the old body.
    v->DestroyPhysics();
    for (const VehicleGunRecord& r : v->m_guns)
        EXPECT_EQ(r.shape, nullptr);
    ASSERT_TRUE(v->CreatePhysics());
    v->ForceSetFightMode();
    v->GunCollisionStep();
    for (const VehicleGunRecord& r : v->m_guns)
        EXPECT_NE(r.shape, nullptr);
}

TEST_F(VehicleGunsTest, BoosterHeatsPushesAndCools)
{
    auto* b = static_cast<JetBooster*>(container->SpawnEntity("GunsBooster", nullptr));
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->m_nozzleCount, 2u);
    // The definition's speed is converted when the booster spawns: 200 times 0.2777778 gives about
    // 55.56.
    EXPECT_NEAR(b->m_topSpeed, 200.0f * 0.2777778f, 1e-3f);
    auto nozzle = [&](u32 i) { return static_cast<EffectEntity*>(b->m_nozzles[i].GetEntity()); };
    ASSERT_NE(nozzle(0), nullptr);
    EXPECT_FALSE(nozzle(0)->IsPlayed());
    b->m_active = true;
    // Ten ticks of 0.05 s are half a second of heat. Against a heat time of 2 s that is 0.25, so
    // the push is a quarter of 1000, and the nozzle effects run at the same fraction.
    for (int i = 0; i < 10; ++i)
        Tick(b, 0.05f);
    EXPECT_NEAR(b->m_push, 250.0f, 0.01f);
    for (u32 i = 0; i < 2; ++i) {
        EXPECT_NEAR(nozzle(i)->m_effect.rate, 0.25f, 1e-4f);
        EXPECT_TRUE(nozzle(i)->IsPlayed());
    }
    b->m_active = false;
    // Cooling runs as fast as heating. Nine ticks leave 0.05 s of heat, which is still a push of
    // about 25, and the tenth brings it to zero and stops the nozzles.
    for (int i = 0; i < 9; ++i)
        Tick(b, 0.05f);
    EXPECT_GT(b->m_push, 0.0f);
    Tick(b, 0.05f);
    EXPECT_NEAR(b->m_push, 0.0f, 1e-3f);
    EXPECT_FALSE(nozzle(0)->IsPlayed());
    // Held past the heat time the heat stays at it.
    b->m_active = true;
    // Three seconds of heating against a heat time of two: the heat stops at 2 and the push at the
    // full 1000.
    for (int i = 0; i < 60; ++i)
        Tick(b, 0.05f);
    EXPECT_FLOAT_EQ(b->m_heat, 2.0f);
    EXPECT_FLOAT_EQ(b->m_push, 1000.0f);
}

TEST_F(VehicleGunsTest, BoosterDefinitionEdges)
{
    LogCapture log;
    auto* bare = static_cast<JetBooster*>(container->SpawnEntity("GunsBoosterNoModel", nullptr));
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'GunsBoosterNoModel.max_velocity' not set or invalid!"));
    // A heat time of -1 is raised to a tiny positive value, so the heat can be divided by it. One
    // 0.05 s tick then heats the booster fully, and the push is at its whole 10 straight away.
    EXPECT_FLOAT_EQ(bare->m_heatTime, 0.0001f);
    bare->m_active = true;
    Tick(bare, 0.05f); // no render entity: nothing to write, nothing breaks
    EXPECT_FLOAT_EQ(bare->m_push, 10.0f);
    auto* nine = static_cast<JetBooster*>(container->SpawnEntity("GunsBoosterNine", nullptr));
    ASSERT_NE(nine, nullptr);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "a booster has at most 8 nozzles"));
    EXPECT_TRUE(log.Contains(LOG_INFO, "invalid nozzle joint name!"));
    // Exceeding the limit and missing joints are separate matters. Nozzles are dropped when the
    // model has no joint of that name, and here none of the names fit, so the count is zero and
    // not eight.
    EXPECT_EQ(nine->m_nozzleCount, 0u);
}

TEST_F(VehicleGunsTest, TheTruckBoostsInPeaceButNotInReverseOrFight)
{
    Vehicle* v = SpawnTruck("Truck", true);
    ASSERT_NE(v, nullptr);
    JetBooster* b = v->GetBooster();
    ASSERT_NE(b, nullptr);
    v->m_motor.gear = -1;
    v->SetBoosting(true);
    EXPECT_FALSE(b->m_active) << "no boost in reverse";
    v->m_motor.gear = 1;
    v->SetBoosting(true);
    EXPECT_TRUE(b->m_active);
    EXPECT_TRUE(v->m_cabinState & VEHICLE_CABIN_BOOSTING);
    // The booster is ticked by itself for half a second, just to build up some push without
    // driving the truck.
    for (int i = 0; i < 30; ++i)
        Tick(b, GUNS_DT);
    EXPECT_GT(v->GetBoostForce(), 0.0f);
    // The top speed rises to the booster's while it is active.
    const float plain = v->m_maxVelocity;
    v->m_prevSpeedLimit = -1.0f;
    // The expected value is the larger of the two speeds, so the check holds whichever of the
    // truck and the booster is the faster by definition.
    EXPECT_NEAR(v->GetSpeedLimit(-1.0f), std::max(plain, b->m_topSpeed), 1e-3f);
    // Going into fight mode switches it off; in fight mode it cannot start.
    EXPECT_TRUE(v->ChangeFightMode(true));
    EXPECT_FALSE(b->m_active);
    // The force is zero at once, although the booster was heated for half a second and no tick has
    // cooled it since.
    EXPECT_EQ(v->GetBoostForce(), 0.0f);
    v->ForceSetFightMode();
    v->SetBoosting(true);
    EXPECT_FALSE(b->m_active);
}

// A multiplayer equipment set reaches the vehicle through the profile script; each
// missing table of the path is named, a null set asks nothing.
TEST_F(VehicleGunsTest, AnEquipmentSetArmsTheTruckThroughTheProfileScript)
{
    Vehicle* v = SpawnTruck();
    ASSERT_NE(v, nullptr);
    ScriptServer* scripts = ScriptServer::Get();
    struct Case {
        const char* profile;
        const char* set;
        const char* error;
    };
    // Each row's script goes one table deeper than the row before, so the error must name the
    // first level that is missing and not just report a failure.
    const Case cases[] = {
        {"Profile = nil", "Light", "table Profile not found!"},
        {"Profile = {}", "Light", "table MPSets not found!"},
        {"Profile = { MPSets = {} }", "Light", "table MPSets.Light not found!"},
        {"Profile = { MPSets = { Light = {} } }", "Light", "table MPSets.Light.Wares not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_TRUE(scripts->RunString(c.profile, "profile"));
        LogCapture log;
        v->SetMpEquipment(c.set);
        EXPECT_TRUE(log.Contains(LOG_ERROR, std::string("Error in Vehicle::SetMpEquipment: ") + c.error));
    }
    // The equipment is handed out by the script: the profile's method gets the truck and the set's
    // Wares table, and calls the truck's AddGun for each slot in it. The roof slot is already
    // taken, so this also replaces a mounted gun.
    ASSERT_TRUE(scripts->RunString("Profile = { MPSets = { Light = { Wares = { roof = 'Laser_Side' } } } }\n"
                                   "function Profile:SetVehicleEquipment(v, wares)\n"
                                   "  for slot, gun in pairs(wares) do v:AddGun(slot, gun) end\n"
                                   "end",
                                   "profile"));
    const EntityId before = v->GetGunIdBySlot("roof");
    v->SetMpEquipment(nullptr);
    EXPECT_EQ(v->GetGunIdBySlot("roof"), before) << "no set, no change";
    v->SetMpEquipment("Light");
    Gun* roof = SlotGun(v, "roof");
    ASSERT_NE(roof, nullptr);
    EXPECT_STREQ(roof->GetDefName(), "Laser_Side");
    // Profile is a script global, so it is set back to nil to keep it from lingering in the script
    // state.
    ASSERT_TRUE(scripts->RunString("Profile = nil", "profile"));
}

// --- equipment in the network record ---------------------------------------------------------

// The server's and the client's copies of one vehicle's record, kept as the snapshot writer
// and reader keep them: each send is a delta against the last, or whole when the record
// outgrew the baseline.
struct NetRecordLink {
    // The last record each side accepted. A delta is usable only when both exist; if either is
    // missing the next record is read as a whole one.
    std::unique_ptr<BitStream> serverBase, clientBase;
    bool rejected = false;
    // Bits the reader left in the packet. Zero shows it consumed exactly what the writer put in,
    // so whatever follows a record in a snapshot would be read from the right place.
    i32 bitsLeft = 0;
    i32 bits = 0;
    // Carries one record from server to client. The writer tries a delta first and, if the context
    // reports that the baseline ended too early, writes the record again without one. The reader
    // gets the matching baseline or none, and the new baselines replace the old ones only when the
    // record was accepted.
    void Send(Vehicle* server, Vehicle* client, float blend)
    {
        auto packet = std::make_unique<BitStream>();
        auto newServer = std::make_unique<BitStream>();
        for (int pass = 0; pass < 2; ++pass) {
            // Both streams start empty in each pass, as a first pass that ran out of baseline has
            // already written part of a delta into them.
            packet = std::make_unique<BitStream>();
            newServer = std::make_unique<BitStream>();
            NetDeltaContext w;
            if (serverBase && pass == 0) {
                // The baseline is read from its start each time; the offset is where the previous
                // use left it.
                serverBase->SetReadOffset(0);
                w.baseline = serverBase.get();
            }
            w.newBaseline = newServer.get();
            w.deltaOut = packet.get();
            server->WriteSnapshot(w);
            if (!w.baselineEnded)
                break;
            clientBase.reset(); // the whole record: no baseline on either side
        }
        // After a second pass the server's old baseline is still set, so it is the client's
        // missing one that marks the record as whole.
        const bool whole = !serverBase || !clientBase;
        auto newClient = std::make_unique<BitStream>();
        NetDeltaContext r;
        if (!whole) {
            clientBase->SetReadOffset(0);
            r.baseline = clientBase.get();
        }
        r.newBaseline = newClient.get();
        r.deltaIn = packet.get();
        client->ReadSnapshot(r, blend);
        rejected = r.rejected;
        bits = packet->GetBitsUsed();
        bitsLeft = packet->GetBitsLeft();
        // A refused record moves neither baseline, so the sides do not drift apart over a record
        // the client did not take.
        if (!rejected) {
            serverBase = std::move(newServer);
            clientBase = std::move(newClient);
        }
    }
};

// What a vehicle carries, by bone: "g:" guns, "s:" spikes, "x:" gadgets, "b:" the booster.
std::vector<std::string> Carried(Vehicle* v)
{
    std::vector<std::string> out;
    // An id whose entity is gone is left out, so a stale record does not count as carried
    // equipment.
    auto add = [&](const char* kind, const BaseEntity* e, i32 bone) {
        if (e)
            out.push_back(std::string(kind) + std::to_string(bone) + " " + (e->GetDefName() ? e->GetDefName() : ""));
    };
    for (const VehicleGunRecord& r : v->m_guns)
        add("g:", r.id.GetEntity(), r.bone);
    for (const VehicleGunRecord& r : v->m_spikes)
        add("s:", r.id.GetEntity(), r.bone);
    for (EntityId id : v->m_gadgets)
        if (const BaseEntity* e = id.GetEntity())
            add("x:", e, e->m_parentBone);
    if (JetBooster* b = v->GetBooster())
        add("b:", b, b->m_parentBone);
    // Sorting drops the order in the lists. Two trucks compare equal when they carry the same
    // definitions on the same bones, however they came to be mounted.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(VehicleGunsTest, TheClientRebuildsTheServersEquipment)
{
    Vehicle* server = SpawnTruck();
    auto* client = static_cast<Vehicle*>(container->SpawnEntity("Truck_Enemy", nullptr));
    ASSERT_TRUE(server && client);
    // The client copy uses a definition without guns, so everything found on it after the first
    // record must have come from the record.
    ASSERT_EQ(client->GetGunCount(), 0u);
    NetRecordLink link;
    link.Send(server, client, 1.0f);
    ASSERT_FALSE(link.rejected);
    EXPECT_EQ(link.bitsLeft, 0) << "the reader stops where the writer did";
    EXPECT_EQ(Carried(client), Carried(server));
    ASSERT_NE(client->GetBooster(), nullptr) << "a booster added on the server appears";
    const EntityId roofBefore = client->GetGunIdBySlot("roof");

    // Unchanged: the same entities stay.
    link.Send(server, client, 1.0f);
    // Equal ids, not just equal definitions: an unchanged record must not respawn the guns, which
    // would lose their state.
    EXPECT_EQ(client->GetGunIdBySlot("roof"), roofBefore);

    // Another definition on the same bone replaces it; a removed gun goes; a gadget joins.
    server->AddGunToSlot("roof", "Laser_Side");
    server->RemoveGunFromSlot("left");
    // Mounted by bone and group, not by slot name, onto the bone the cannon was removed from a
    // line earlier.
    server->AddGun(0, server->FindBone("slot_left"), "Gadget_Armour");
    link.Send(server, client, 1.0f);
    ASSERT_FALSE(link.rejected);
    EXPECT_EQ(Carried(client), Carried(server));
    const i32 roofBone = server->FindBone("slot_roof");
    // Looks the gun up by bone, the place the record gives for it, and compares the definition, as
    // the old gun may not simply have been kept.
    auto onRoof = std::find_if(client->m_guns.begin(), client->m_guns.end(),
                               [&](const VehicleGunRecord& r) { return r.bone == roofBone; });
    ASSERT_NE(onRoof, client->m_guns.end());
    ASSERT_NE(onRoof->id.GetEntity(), nullptr);
    EXPECT_STREQ(onRoof->id.GetEntity()->GetDefName(), "Laser_Side");

    // Everything off: three list ends and no booster, then the ghost bit.
    for (const char* slot : {"roof", "left", "right", "back", "front", "booster"})
        server->RemoveGunFromSlot(slot);
    ASSERT_TRUE(Carried(server).empty());
    link.Send(server, client, 1.0f);
    EXPECT_TRUE(Carried(client).empty());
    // Written without a baseline, so the end markers stand in the stream as they are and not as
    // differences.
    BitStream bare, base;
    NetDeltaContext w;
    w.newBaseline = &base;
    w.deltaOut = &bare;
    server->WriteSnapshot(w);
    // The tail of a bare record is four 16-bit values and one bit. Stepping 65 bits back from the
    // end lands on the first of the three list ends; the fourth value says there is no booster,
    // and the last bit is the ghost flag.
    bare.SetReadOffset(bare.GetBitsUsed() - 1 - 4 * 16);
    for (int i = 0; i < 4; ++i) {
        u16 end = 0;
        ASSERT_TRUE(bare.ReadBits(&end, 16));
        EXPECT_EQ(end, 0xFFFF) << i;
    }
}

// A client copy stands where its record puts it, with its guns on their mounts: an
// unchanged record leaves it so, one read after the copy's body was moved away puts it
// back, and a truck that drives on takes its guns along.
TEST_F(VehicleGunsTest, ARecordKeepsTheClientsCopyAndItsGunsWhereTheServerHasThem)
{
    Vehicle* server = SpawnTruck("Truck", true);
    auto* client = static_cast<Vehicle*>(container->SpawnEntity("Truck_Enemy", nullptr));
    ASSERT_TRUE(server && client);
    ASSERT_TRUE(client->CreatePhysics());
    NetRecordLink link;
    link.Send(server, client, 1.0f);
    ASSERT_FALSE(link.rejected);
    ASSERT_FALSE(client->m_guns.empty());
    const i32 roof = client->m_guns.front().bone;
    BaseEntity* gun = client->m_guns.front().id.GetEntity();
    ASSERT_TRUE(gun && roof >= 0);
    // Compares the gun's own world position with the bone it hangs on. A copy whose body moved
    // while its guns stayed behind would pass the position checks but fail this one.
    auto gunOnItsMount = [&] {
        const Vec3 mount = client->GetBoneMatrix(roof).GetTranslation();
        const Vec3 at = gun->GetWorldMatrix().GetTranslation();
        return (mount - at).Length() < 1e-4f;
    };
    const Vec3 placed = client->GetWorldMatrix().GetTranslation();
    EXPECT_LT((placed - server->GetWorldMatrix().GetTranslation()).Length(), 0.01f);
    EXPECT_TRUE(gunOnItsMount());

    struct Step {
        const char* what;
        Vec3 serverMove;   // added to the server truck's position before the record
        bool displaceCopy; // the copy's body is put elsewhere before the record is read
    };
    const Step steps[] = {
        {"unchanged", Vec3(0, 0, 0), false},
        {"the copy's body moved away, the record unchanged", Vec3(0, 0, 0), true},
        {"the truck drove on", Vec3(3, 0, 1), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.serverMove.Length() > 0.0f) {
            // The physics actor and the pose kept beside it are changed together, so they still
            // agree when the record is written.
            Matrix4 pose = server->m_actor->pose;
            pose.SetTranslation(pose.GetTranslation() + step.serverMove);
            PhysicsActor::SetGlobalPose(server->m_actor->actor, pose);
            server->m_actor->pose = pose;
        }
        // The second step is the hard one: the delta says that nothing changed, yet the reader
        // must still place the body from the record, since the copy no longer stands there.
        if (step.displaceCopy) {
            Matrix4 away = client->GetWorldMatrix();
            away.SetTranslation(away.GetTranslation() + Vec3(0, 5, 0));
            client->SetBodyPose(0, away);
        }
        link.Send(server, client, 1.0f);
        ASSERT_FALSE(link.rejected);
        // The position travelled through the record, so it is compared with a coarser tolerance
        // than the two positions on the client's own side below.
        EXPECT_LT((client->m_actor->pose.GetTranslation() - server->m_actor->pose.GetTranslation()).Length(), 0.01f);
        EXPECT_LT((client->GetWorldMatrix().GetTranslation() - client->m_actor->pose.GetTranslation()).Length(), 1e-4f)
            << "the body stands where its actor is";
        EXPECT_TRUE(gunOnItsMount());
    }
}

// The rear slot is turned round in the model: a gun there faces backwards, also once the
// mount has been posed for an aim. Only the local player's truck makes its equipment
// throw a shadow its definition turns off.
TEST_F(VehicleGunsTest, TheBackGunFacesBackwardsAndTheLocalPlayersGunsCastShadows)
{
    // The scene has to exist before the trucks spawn, since the test reads the shadow setting from
    // the guns' scene items.
    ASSERT_NE(Scene::Create(), nullptr);
    Vehicle* mine = SpawnTruck();
    Vehicle* theirs = SpawnTruck();
    BaseEntity* player = container->SpawnEntity("GunsNotEquipment", nullptr);
    ASSERT_TRUE(mine && theirs && player);
    player->AddChild(mine);
    // Makes one truck the local player's before the guns are added, as the shadow choice is
    // expected from AddGun onwards.
    hooks.local = mine;
    const int back = mine->FindBone("slot_back");
    ASSERT_GE(back, 0);
    Gun* shown = nullptr;
    Gun* plain = nullptr;
    for (Vehicle* v : {mine, theirs}) {
        v->AddGun(VEHICLE_FIRE_BACK, back, "GunsShadowless");
        Gun* gun = nullptr;
        // AddGun gives nothing back here, so the new gun is found by its bone, which holds just
        // this one piece of equipment.
        for (const VehicleGunRecord& r : v->m_guns)
            if (r.bone == back)
                gun = static_cast<Gun*>(r.id.GetEntity());
        ASSERT_NE(gun, nullptr);
        ASSERT_GE(gun->m_sceneItem, 0);
        (v == mine ? shown : plain) = gun;
    }
    EXPECT_TRUE(Scene::Get()->GetItem(shown->m_sceneItem).shadowCast);
    EXPECT_FALSE(Scene::Get()->GetItem(plain->m_sceneItem).shadowCast);

    // The truck faces -z; the back gun's front (its -z) points along +z.
    auto facing = [](BaseEntity* e) { return -e->GetWorldMatrix().GetRow(2); };
    EXPECT_NEAR(facing(mine).z, -1.0f, 1e-4f);
    EXPECT_NEAR(facing(shown).z, 1.0f, 1e-4f);
    VehicleGunRecord* record = nullptr;
    for (VehicleGunRecord& r : mine->m_guns)
        if (r.bone == back)
            record = &r;
    ASSERT_NE(record, nullptr);
    record->pitch = 0.3f;
    // Posing the mount alone does not turn the gun. Its Update takes the new mount over into its
    // world matrix, so the order of these two calls matters.
    mine->PoseGunMount(*record);
    shown->Update();
    const Vec3 aimed = facing(shown);
    // With a pitch of 0.3 the front keeps about 0.955 along +z and tips by about 0.296 in y. The
    // sign of the tilt is left open, and x stays zero because only the pitch was changed.
    EXPECT_NEAR(aimed.z, std::cos(0.3f), 1e-3f) << "still backwards, tilted by the pitch";
    EXPECT_NEAR(std::fabs(aimed.y), std::sin(0.3f), 1e-3f);
    EXPECT_NEAR(aimed.x, 0.0f, 1e-4f);
    Scene::Destroy();
}

// A truck equipped before it is handed to the local player (a level's own truck, a
// multiplayer truck) casts its equipment's shadows from the hand-over on, and each piece
// goes back to its own definition's setting when the truck stops being the player's.
TEST_F(VehicleGunsTest, EquipmentCastsShadowsWhileTheTruckIsTheLocalPlayers)
{
    ASSERT_NE(Scene::Create(), nullptr);
    Vehicle* truck = SpawnTruck();
    ASSERT_NE(truck, nullptr);
    const int back = truck->FindBone("slot_back");
    ASSERT_GE(back, 0);
    // No local player is set in the hooks, so the gun starts with what its definition says, which
    // is no shadow.
    truck->AddGun(VEHICLE_FIRE_BACK, back, "GunsShadowless");
    BaseEntity* gun = nullptr;
    for (const VehicleGunRecord& r : truck->m_guns)
        if (r.bone == back)
            gun = r.id.GetEntity();
    ASSERT_NE(gun, nullptr);
    ASSERT_GE(gun->m_sceneItem, 0);
    EXPECT_FALSE(Scene::Get()->GetItem(gun->m_sceneItem).shadowCast) << "nobody's truck yet";

    truck->SetEquipmentShadows(true);
    EXPECT_TRUE(Scene::Get()->GetItem(gun->m_sceneItem).shadowCast);
    truck->SetEquipmentShadows(false);
    EXPECT_FALSE(Scene::Get()->GetItem(gun->m_sceneItem).shadowCast) << "its definition's setting again";
    Scene::Destroy();
}

// The plasma gun's pulse paralyses every truck within its radius for the special duration
// times the gun's damage factor, and spares the truck that carries it.
TEST_F(VehicleGunsTest, ThePlasmaPulseParalysesTrucksAroundForDurationTimesTheFactorButNotItsOwn)
{
    Vehicle* own = SpawnTruck("Truck", true);
    ASSERT_NE(own, nullptr);
    Vehicle* near = SpawnTruck();
    Vehicle* away = SpawnTruck();
    ASSERT_TRUE(near && away);
    // Moved before CreatePhysics, so the bodies are built at 10 m, inside the pulse, and at 60 m,
    // outside it.
    near->SetPosition(Vec3(10.0f, 0.8f, 0.0f));
    away->SetPosition(Vec3(60.0f, 0.8f, 0.0f)); // past the 30 m radius
    ASSERT_TRUE(near->CreatePhysics());
    ASSERT_TRUE(away->CreatePhysics());
    own->AddGunToSlot("left", "PlasmaGun_Side");
    BaseEntity* e = own->GetGunIdBySlot("left").GetEntity();
    ASSERT_NE(e, nullptr);
    ASSERT_TRUE(IsGameClass(e, GameClass::PlasmaGun));
    auto* plasma = static_cast<PlasmaGun*>(e);
    // Set after the plasma gun is mounted, so the factor reaches this gun as well.
    own->SetDamageCoef(1.5f);

    // Starts the special directly on the gun, so neither a player nor the mission has to agree.
    // SpecialFire returns false and clears the flag because the pulse is over after one frame.
    plasma->m_specialActive = true;
    EXPECT_FALSE(plasma->SpecialFire(GUNS_DT)) << "one frame";
    EXPECT_FALSE(plasma->m_specialActive);
    // The duration of 5 times the factor of 1.5 gives 7.5.
    EXPECT_FLOAT_EQ(near->m_paralyseTime, 5.0f * 1.5f);
    EXPECT_FALSE(own->IsParalyzed()) << "the gun's own truck";
    EXPECT_FALSE(away->IsParalyzed());
}

TEST_F(VehicleGunsTest, SevenGunsTravelAsSixAndTheRestOfTheRecordStaysReadable)
{
    Vehicle* server = SpawnTruck("Truck_Enemy");
    auto* client = static_cast<Vehicle*>(container->SpawnEntity("Truck_Enemy", nullptr));
    ASSERT_TRUE(server && client);
    ASSERT_GE(server->m_boneCount, 8u);
    // Each gun gets its own bone, 1 to 7, because a second gun on a bone would replace the first.
    // That is also why the model needs at least eight bones.
    for (int bone = 1; bone <= 7; ++bone)
        server->AddGun(0, bone, "MachineGun_Roof");
    ASSERT_EQ(server->GetGunCount(), 7u);
    LogCapture log;
    NetRecordLink link;
    link.Send(server, client, 1.0f);
    ASSERT_FALSE(link.rejected);
    EXPECT_EQ(link.bitsLeft, 0) << "the lists after the guns and the ghost bit are read in step";
    EXPECT_EQ(client->GetGunCount(), 6u);
    // Sent a second time to show that the capped list also works as a delta and that the warning
    // is not repeated for the same vehicle.
    link.Send(server, client, 1.0f);
    EXPECT_FALSE(link.rejected);
    int warnings = 0;
    for (const LogCapture::Line& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("carries more than 6 guns") != std::string::npos;
    EXPECT_EQ(warnings, 1) << "one warning for the vehicle";
}

// Pitch and yaw: yaw moves only where the client's record turns sideways; the gun's own
// state is not touched at blend 0 and moves its recharge timer by the blend.
TEST_F(VehicleGunsTest, AimAndGunStateFollowTheBlend)
{
    Vehicle* server = SpawnTruck();
    auto* client = static_cast<Vehicle*>(container->SpawnEntity("Truck_Enemy", nullptr));
    ASSERT_TRUE(server && client);
    NetRecordLink link;
    // This first record mounts the client's guns. The states are set apart only afterwards, so the
    // two sends below start from known differences.
    link.Send(server, client, 1.0f);
    ASSERT_EQ(client->GetGunCount(), server->GetGunCount());
    ASSERT_GE(client->GetGunCount(), 2u);
    for (VehicleGunRecord& r : server->m_guns) {
        r.pitch = 0.4f;
        r.sideRotation = true;
        r.yaw = 0.8f;
    }
    // Side rotation is a property of the client's own record and is not taken from the server:
    // both server guns turn sideways here, but only the client's first one may follow.
    client->m_guns[0].sideRotation = true;
    client->m_guns[1].sideRotation = false;
    Gun* serverGun = server->GetGunAt(0);
    Gun* clientGun = client->GetGunAt(0);
    ASSERT_TRUE(serverGun && clientGun);
    ASSERT_GT(serverGun->m_rechargeTime, 0.0f);
    serverGun->m_trigger = true;
    serverGun->m_recharging = 1;
    serverGun->m_shellsInCharge = 0;
    serverGun->m_rechargeTimer = serverGun->m_rechargeTime * 0.8f;
    clientGun->m_trigger = false;
    clientGun->m_recharging = 0;
    clientGun->m_shellsInCharge = 3;
    clientGun->m_rechargeTimer = 0.0f;
    const float pitchBefore = client->m_guns[0].pitch;

    // At blend 0 the record is still read and becomes the new baseline, but the gun's state and
    // its pitch stay as they were.
    link.Send(server, client, 0.0f);
    EXPECT_FALSE(clientGun->m_trigger);
    EXPECT_EQ(clientGun->m_recharging, 0);
    EXPECT_EQ(clientGun->m_shellsInCharge, 3);
    EXPECT_EQ(clientGun->m_rechargeTimer, 0.0f);
    EXPECT_EQ(client->m_guns[0].pitch, pitchBefore);

    link.Send(server, client, 0.5f);
    EXPECT_TRUE(clientGun->m_trigger);
    EXPECT_EQ(clientGun->m_recharging, 1);
    EXPECT_EQ(clientGun->m_shellsInCharge, 0);
    // From 0 halfway to 0.8 of the recharge time is 0.4 of it. The yaw below goes the same way,
    // from 0 halfway to 0.8. Flags and shell counts cannot be halved and are taken over whole.
    EXPECT_NEAR(clientGun->m_rechargeTimer, serverGun->m_rechargeTime * 0.4f, 1e-3f);
    EXPECT_NEAR(client->m_guns[0].pitch, pitchBefore + (0.4f - pitchBefore) * 0.5f, 1e-3f);
    EXPECT_NEAR(client->m_guns[0].yaw, 0.4f, 1e-3f);
    EXPECT_EQ(client->m_guns[1].yaw, 0.0f) << "a record without side rotation keeps its yaw";
}

TEST_F(VehicleGunsTest, BoosterRecordFractions)
{
    auto* server = static_cast<JetBooster*>(container->SpawnEntity("GunsBooster", nullptr));
    auto* client = static_cast<JetBooster*>(container->SpawnEntity("GunsBooster", nullptr));
    ASSERT_TRUE(server && client);
    // Sends a whole record without a baseline, then reads the packet once more: it skips the first
    // bit and returns the 16-bit push fraction behind it, so the tests can check what was really
    // written.
    auto send = [&](float blend) {
        BitStream packet, base, read;
        NetDeltaContext w;
        w.newBaseline = &base;
        w.deltaOut = &packet;
        server->WriteSnapshot(w);
        NetDeltaContext r;
        r.newBaseline = &read;
        r.deltaIn = &packet;
        client->ReadSnapshot(r, blend);
        packet.SetReadOffset(1);
        u16 push = 0;
        packet.ReadBits(&push, 16);
        return push;
    };
    server->m_active = true;
    server->m_push = server->m_boostForce;
    client->m_active = false;
    client->m_push = 0.0f;
    EXPECT_EQ(send(0.0f), 65535);
    EXPECT_FALSE(client->m_active) << "the active flag only with a blend above 0";
    EXPECT_EQ(client->m_push, 0.0f);
    send(1.0f);
    EXPECT_TRUE(client->m_active);
    // The full push is written as 65535 and read back over 65536, which is 0.9999847. With a force
    // of 1000 the client gets about 999.985, just short of the server's value.
    EXPECT_NEAR(client->m_push, 0.9999847f * client->m_boostForce, 1e-3f);
    // With no force, or a negative one, there is no meaningful fraction to write, so the record
    // carries 0 even though a push is set.
    for (const float force : {0.0f, -5.0f}) {
        server->m_boostForce = force;
        server->m_push = 3.0f;
        EXPECT_EQ(send(1.0f), 0) << force;
    }
}

// Records a client must not take: each is refused with one WARNING and the rest of the
// snapshot dropped; the next good record applies.
struct HostileCase {
    const char* name;
    int list; // 0 guns, 1 spikes, 2 gadgets
    const char* def;
    u16 rawIndex; // used when def is null
    int bone;     // -1: a valid bone
    // How many times the same item is written, which is how a list is made longer than the reader
    // accepts.
    int repeat;
    bool truncate;
    // Part of the warning text, enough to tell which check refused the record.
    const char* warning;
};

TEST_F(VehicleGunsTest, HostileEquipmentRecordsDropTheSnapshot)
{
    Vehicle* server = SpawnTruck();
    Vehicle* stripped = SpawnTruck("Truck_Enemy");
    auto* client = static_cast<Vehicle*>(container->SpawnEntity("Truck_Enemy", nullptr));
    ASSERT_TRUE(server && stripped && client);
    // The record's fields before the lists, as a truck writes them without a baseline.
    BitStream prefix, prefixBase;
    {
        NetDeltaContext w;
        w.newBaseline = &prefixBase;
        w.deltaOut = &prefix;
        stripped->WriteSnapshot(w);
    }
    // Cuts off the bare truck's tail, four 16-bit end values and the ghost bit, 65 bits in all.
    // What remains is a valid start of a record onto which the cases write their own lists.
    const i32 prefixBits = prefix.GetBitsUsed() - 4 * 16 - 1;
    const EntityDefs* defs = EntityDefs::Get();
    auto indexOf = [&](const char* name) { return u16(defs->FindDef(name)->index); };
    const HostileCase cases[] = {
        {"index past the table", 0, nullptr, 0xFFF0, -1, 1, false, "gun definition index 65520"},
        {"gadget naming a gun", 2, "MachineGun_Roof", 0, -1, 1, false, "gadget definition index"},
        {"bone 255", 0, "MachineGun_Roof", 0, 255, 1, false, "gun bone 255"},
        {"forty spikes", 1, "Spikes_Front", 0, -1, 40, false, "a spike list longer than 32"},
        {"truncated gun record", 0, "MachineGun_Roof", 0, -1, 1, true, "a gun record cut short"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitStream packet, base, read;
        prefix.SetReadOffset(0);
        // Copies in pieces of up to 32 bits, since the length is no multiple of a byte or word. A
        // prefix of 70 bits would go over as 32, 32 and 6.
        for (i32 done = 0; done < prefixBits;) {
            const i32 n = std::min(32, prefixBits - done);
            u32 chunk = 0;
            prefix.ReadBits(&chunk, n);
            packet.WriteBits(&chunk, n);
            done += n;
        }
        NetDeltaContext w;
        w.newBaseline = &base;
        w.deltaOut = &packet;
        // Closes the lists before the one under test as empty, so the reader arrives at the bad
        // list in step.
        for (int list = 0; list < c.list; ++list)
            w.WriteUInt16(0xFFFF);
        const u16 index = c.def ? indexOf(c.def) : c.rawIndex;
        const u8 bone = u8(c.bone >= 0 ? c.bone : 1);
        for (int i = 0; i < c.repeat; ++i) {
            w.WriteUInt16(index);
            // A gun entry has three bits between its definition index and its bone; spike and
            // gadget entries do not.
            if (c.list == 0)
                w.WriteBits(0, 3);
            w.WriteUInt8(bone);
        }
        if (c.truncate) {
            w.WriteBool(false); // the gun's actor bit, then nothing more
        } else {
            // Filler of 640 bits after the bad gun entry, so the reader has enough left to read
            // and must refuse the entry for its index or bone and not because the packet ended.
            if (c.list == 0)
                for (int i = 0; i < 40; ++i)
                    w.WriteUInt16(0); // whatever a gun record would hold
            // Ends the list under test and those after it, then come the missing booster and the
            // ghost bit, so the record is complete apart from the bad entry.
            for (int list = c.list; list < 3; ++list)
                w.WriteUInt16(0xFFFF);
            w.WriteUInt16(0xFFFF);
            w.WriteBool(false);
        }
        LogCapture log;
        NetDeltaContext r;
        r.newBaseline = &read;
        r.deltaIn = &packet;
        client->ReadSnapshot(r, 1.0f);
        EXPECT_TRUE(r.rejected);
        EXPECT_TRUE(log.Contains(LOG_WARNING, c.warning));
        EXPECT_TRUE(log.Contains(LOG_WARNING, "the rest of the snapshot is dropped"));
        // A new link has no baselines, so the good record is sent whole. It shows that the refused
        // record did not leave the client in a state that blocks later ones.
        NetRecordLink good;
        good.Send(server, client, 1.0f);
        EXPECT_FALSE(good.rejected);
        EXPECT_EQ(Carried(client), Carried(server)) << "the next good record applies";
    }
}

// Eight trucks with all a record may carry, written whole, fit a 4,096-byte snapshot. The
// truck's model has too few bones for 30 items at once: the record is summed from what
// each kind of item adds.
TEST_F(VehicleGunsTest, EightFullyEquippedTrucksFitOneSnapshot)
{
    // Measures a freshly spawned truck's whole record with at most one item on bone 1. Taking the
    // bare truck's size away leaves what that kind of item adds, because the fixed fields and the
    // leading 16 bits are in both.
    auto recordBits = [this](const char* item) {
        Vehicle* v = SpawnTruck("Truck_Enemy");
        EXPECT_NE(v, nullptr);
        // The lambda returns a value, so a fatal assertion cannot be used in it. It returns 0
        // instead, and the check on the differences below stops the test.
        if (!v)
            return 0;
        if (item)
            v->AddGun(0, 1, item);
        BitStream record, base;
        NetDeltaContext w;
        w.newBaseline = &base;
        w.deltaOut = &record;
        w.WriteUInt16(0); // the definition index the snapshot puts first
        v->WriteSnapshot(w);
        return record.GetBitsUsed();
    };
    const i32 bare = recordBits(nullptr);
    const i32 gun = recordBits("MachineGun_Roof") - bare;
    const i32 spike = recordBits("Spikes_Front") - bare;
    const i32 gadget = recordBits("Gadget_Armour") - bare;
    const i32 booster = recordBits("JetBooster_Truck") - bare;
    ASSERT_TRUE(gun > 0 && spike > 0 && gadget > 0 && booster > 0);
    // One truck at every limit at once: the bare record plus the maximum number of guns, spikes
    // and gadgets, and the single booster.
    const i32 truck = bare + i32(VEHICLE_NET_MAX_GUNS) * gun + i32(VEHICLE_NET_MAX_SPIKES) * spike +
                      i32(VEHICLE_NET_MAX_GADGETS) * gadget + booster;
    // The packet: kind byte, time, per entity its id and two bits, the end id, the rules.
    const i32 rules = 8 + 8 * (10 + 7 + 7 + 2);
    // Everything apart from the truck records is 560 bits: 8 and 32 at the front, 8 times 34 for
    // the entities, 32 for the end id and 216 for the rules. Of 32,768 bits that leaves 4,026 for
    // each truck's record, so a new field for an item must be weighed against its maximum count.
    const i32 total = 8 + 32 + 8 * (32 + 2 + truck) + 32 + rules;
    EXPECT_LE(total, 4096 * 8) << "one truck's record: " << truck << " bits";
}

} // namespace
} // namespace zel::ai::test
