// The level's pick-ups and usable things over arbitrary input, headless (null renderer,
// the generated models, the shipped definitions). The bytes make
//   - definitions of a health kit, an ammunition box and two bonuses, each key's Lua
//     type and value chosen by the bytes (a bonus's effects may name definitions,
//     effects, nothing or another bonus);
//   - a level element list placing them and the shipped items and bonuses, with their
//     map properties chosen by the bytes;
//   - the game's answers: server, client or single player, and what the mission's bonus
//     methods return.
// Everything is spawned, given physics and run 120 frames on a floor with the player
// character on foot and a truck that the bytes put on the bonuses, while the bytes use
// and touch the items, remove effect children under live bonuses and take the player
// character away. Checks that every entity's pose stays finite, that an item is taken
// at most once, and (under AddressSanitizer) that no stale handle is used.
//
// Then the devices and doors: lever, valve, button, simple and monster door definitions
// and elements from the bytes (radii, speeds, pose ranges, trigger boxes, models), used,
// shot, acted on, walked round, their physics made again, and a door's save record read
// from bytes (a real record cut or altered, or bytes alone).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "WeaponsFuzzSupport.h"
#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/DamageInfo.h"
#include "game/level/Bonus.h"
#include "game/level/Doors.h"
#include "game/level/UsableDevices.h"
#include "game/level/Items.h"
#include "game/level/LevelClasses.h"
#include "game/logic/Player.h"
#include "game/vehicles/Vehicle.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/Random.h"
#include "kernel/XmlFile.h"
#include "physics/PhysicsWorld.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

using namespace fuzz::weapon_text;

// The game as the bytes describe it.
struct DevicesHooks : LevelHooks {
    // Both flags false means single player. ZelFuzzOne sets them from one byte modulo 3, so they
    // are not both true in a run.
    bool server = false;
    bool client = false;
    // Borrowed from the running ZelFuzzOne, whose reader lives on its stack. While it is null,
    // CallMission sees the value 0 and declines each call.
    WeaponBytes* bytes = nullptr;
    bool IsServer() const override { return server; }
    bool IsClient() const override { return client; }
    bool IsMultiplayer() const override { return server || client; }
    // Each mission call draws a byte from the same stream as the rest of the run, so an extra call
    // shifts what every later step reads. A multiple of 4 means the mission has no such method;
    // otherwise bit 2 is the answer: 5 gives true, 1 gives false, 4 declines.
    bool CallMission(const char*, const MissionArg*, int, bool* result) override
    {
        const u8 v = bytes ? bytes->Next() : 0;
        if (v % 4 == 0)
            return false;
        // The caller may not want the answer and pass null; the return value still tells it that
        // the call was handled.
        if (result)
            *result = (v & 4) != 0;
        return true;
    }
};

// Static storage, because SetGameHooks is given its address once in DevicesStart and every later
// run goes through the same object.
DevicesHooks g_devicesHooks;

// Does the process-wide start on the first call and returns the remembered outcome afterwards. The
// order matters: the classes, scripts, renderer, managers and physics are up before the shipped
// definitions load, and the hooks go in last.
bool DevicesStart()
{
    static bool started = false;
    static bool ready = false;
    if (started)
        return ready;
    // Set before any of the work, so a start that fails halfway is not tried again over half-made
    // singletons; ready stays false and each later input returns at once.
    started = true;
    if (!fuzz::StartKernelOnce())
        return false;
    static char root[] = "/tmp/brakmor_fuzz_devices_XXXXXX";
    if (!fuzz::OpenShippedDataFolder("level_devices", root, "models/items/medkit.mdl"))
        return false;
    ClassRegistry::Init();
    RegisterLevelClasses();
    RegisterVehicleClasses();
    RegisterCharacterClasses();
    Player::RegisterClass();
    RegisterGameClasses();
    if (!ScriptServer::Get()->Initialize()) {
        std::fprintf(stderr, "level_devices: the scripts do not start\n");
        return false;
    }
    XmlFile::InitLibrary();
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    ParticlesStorage::Create();
    EntityDefs::Create();
    // Static because PhysicsShared keeps being used with this lookup after the function has
    // returned.
    static fuzz::WeaponsMaterials materials;
    materials.base = fuzz::StartPhysicsOnce();
    if (!materials.base) {
        std::fprintf(stderr, "level_devices: the physics does not start\n");
        return false;
    }
    if (!EntityDefs::Get()->Load("GameData/def/main.lua"))
        return false;
    ActionEventManager::Create();
    GameEventManager::Create();
    PhysicsShared::SetGameMaterialLookup(&materials);
    SetGameHooks(&g_devicesHooks);
    ready = true;
    return ready;
}

// ---- items and bonuses ----------------------------------------------------------------

std::string ItemDef(WeaponBytes& b, const char* cls)
{
    // Only the values come from the bytes; the key names and braces are fixed, and the closing
    // brace is added by the return.
    std::string t = std::string("{ class = \"") + cls + "\", model = " +
                    Any(b, Pick(b, {"models/items/medkit", "models/items/ammo_box", "models/props/crate", ""})) +
                    ", physics = { solid_type = " + Any(b, "1") + " }, ";
    t += "player_only = " + Any(b, b.Next() % 2 ? "true" : "false") + ", ";
    t += "amount = " + Any(b, Number(b)) + ", ";
    t += "weapon = " + Any(b, Pick(b, {"WeaponRifle", "WeaponPistol", "Nothing"})) + ", ";
    t += "touch_sound = " + Any(b, "\"item_take\"") + ", touch_effect = " +
         Any(b, Pick(b, {"particles/fx/bonus_take.fx", "particles/fx/none.fx", ""})) + ", ";
    return t + "}";
}

std::string BonusDef(WeaponBytes& b)
{
    // The table is left open while keys are appended; Lua accepts the trailing comma before the
    // closing brace.
    std::string t = "{ class = \"Bonus\", ";
    t += Keys(b, {"trigger_size", "respawn_rate", "expire_time"}, [&](const char*) { return Number(b); });
    t += "player_only = " + Any(b, b.Next() % 2 ? "true" : "false") + ", ";
    t += "sentence_on_touch = " + Any(b, "true") + ", ";
    // The two fuzzed bonuses are among the names, so a bonus can name itself as its own effect, or
    // A can name B while B names A. Spawning has to end for such loops too.
    const auto effect = [&] {
        return Any(b, Pick(b, {"particles/fx/bonus_glow.fx", "particles/fx/bonus_take.fx", "SmokeColumn",
                               "FuzzBonusA", "FuzzBonusB", "Item_Medkit", "particles/fx/none.fx", ""}));
    };
    // The key is left out altogether for one byte value in eight, which is a different case from a
    // key with an odd value.
    if (b.Next() % 8)
        t += "work_effect = " + effect() + ", ";
    if (b.Next() % 8)
        t += "touch_effect = " + effect() + ", ";
    t += "attach_effect = " + Any(b, "\"particles/fx/sparks.fx\"") + ", sound = " + Any(b, "\"bonus_take\"") + ", ";
    t += "bonus_type = " + Any(b, "\"repair\"") + ", ";
    return t + "}";
}

std::string ItemsDefs(WeaponBytes& b)
{
    // The chunk only adds names to the Def table the scripts already hold. ItemsElements refers to
    // these four names and the end of ZelFuzzOne sets them to nil, so a name added here belongs in
    // both places.
    return "Def.FuzzKit = " + ItemDef(b, "ItemHealthkit") + "\nDef.FuzzAmmo = " + ItemDef(b, "ItemAmmoBox") +
           "\nDef.FuzzBonusA = " + BonusDef(b) + "\nDef.FuzzBonusB = " + BonusDef(b) + "\n";
}

std::string Attribute(WeaponBytes& b, const char* name, std::initializer_list<const char*> values)
{
    // A quarter of the byte values leave the attribute out, and the empty result can still be
    // joined to the others.
    if (b.Next() % 4 == 0)
        return "";
    // A second byte picks the value: with five values, 7 picks index 2. The list must not be
    // empty, as its size is the divisor. The leading space in the result separates it from the
    // attribute before it.
    const size_t i = b.Next() % values.size();
    return std::string(" ") + name + "=\"" + values.begin()[i] + "\"";
}

std::string Place(WeaponBytes& b, const char* name, const char* def, const std::string& attributes)
{
    // X and Z are whole numbers from 0 to 11, so entities often share a spot or stand close enough
    // to touch.
    return std::string("<Entity Name=\"") + name + "\" Def=\"" + def + "\" Pos=\"" + std::to_string(b.Next() % 12) +
           " 0.3 " + std::to_string(b.Next() % 12) + "\" Rot=\"0 0 0 1\"" + attributes + "/>\n";
}

std::string ItemsElements(WeaponBytes& b)
{
    // Each call of a lambda below draws fresh bytes, so two elements with the same attributes
    // still get separate values.
    std::string x;
    const auto only = [&] { return Attribute(b, "player_only", {"true", "false", "1", "nope", ""}); };
    x += Place(b, "kit", "FuzzKit", only());
    x += Place(b, "ammo", "FuzzAmmo", only());
    x += Place(b, "shipped_kit", "Item_Medkit", only());
    x += Place(b, "shipped_ammo", "Item_Ammo", only());
    const auto bonus = [&] {
        // Besides plain numbers the list has text that parses to a non-number, a negative and a
        // huge value, to reach the respawn timer's edge cases.
        return only() + Attribute(b, "respawn_rate", {"0", "15", "0.02", "nan", "-1", "1e30"});
    };
    x += Place(b, "bonus_a", "FuzzBonusA", bonus());
    x += Place(b, "bonus_b", "FuzzBonusB", bonus());
    x += Place(b, "shipped_bonus", "Bonus_Repair", bonus());
    return x;
}

// Collects plain pointers, good only until entities are next removed and purged. The stir
// functions therefore call it anew each time and do not keep the result.
std::vector<BaseEntity*> Live(EntityContainer* c, GameClass cls)
{
    std::vector<BaseEntity*> out;
    EntityInnerContainer& table = c->GetMainTable();
    // The table is a list linked by index, and a negative index ends it, so an empty table gives
    // an empty vector.
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        // A removed entity can stay in the table until PurgeRemoved runs, so the flag has to be
        // tested here.
        if (e && !e->HasFlags(ENTITY_REMOVED) && IsGameClass(e, cls))
            out.push_back(e);
    }
    return out;
}

struct ItemsScene {
    // Ids instead of pointers, since the stirring may remove the hero and others in mid-run; each
    // use asks GetEntity again and allows for null.
    EntityId hero;
    EntityId truck;
    EntityId owner;
};

// Performs at most one action per call. The first byte modulo 8 picks it: 0 and 1 both go to the
// items, and 7 does nothing. An action whose target is gone is skipped.
void ItemsStir(EntityContainer* c, WeaponBytes& b, ItemsScene& s)
{
    const std::vector<BaseEntity*> items = Live(c, GameClass::ItemBase);
    const std::vector<BaseEntity*> bonuses = Live(c, GameClass::Bonus);
    BaseEntity* hero = s.hero.GetEntity();
    switch (b.Next() % 8) {
    case 0:
    case 1:
        if (!items.empty()) {
            BaseEntity* item = items[b.Next() % items.size()];
            // The user is the hero for two remainders out of three, and null once he has been
            // removed. Otherwise it is the first live bonus or null, so items also meet users that
            // are not characters.
            BaseEntity* user = b.Next() % 3 ? hero : (bonuses.empty() ? nullptr : bonuses[0]);
            if (b.Next() % 2)
                item->Use(user, nullptr, 1);
            else
                GetGameHooks().TouchItem(item, user);
        }
        break;
    case 2:
        // An effect child goes under its bonus.
        if (!bonuses.empty()) {
            // The cast holds because Live returned only entities of the Bonus class. Either effect
            // may be absent, hence the test before the removal.
            auto* bonus = static_cast<Bonus*>(bonuses[b.Next() % bonuses.size()]);
            EffectEntity* fx = b.Next() % 2 ? bonus->GetWorkEffect() : bonus->GetTouchEffect();
            if (fx)
                fx->Remove();
        }
        break;
    case 3:
        // The truck onto a bonus (the trigger reports after the next step).
        if (BaseEntity* truck = s.truck.GetEntity(); truck && !bonuses.empty()) {
            const Vec3 at = bonuses[b.Next() % bonuses.size()]->GetPosition() + Vec3(0.0f, 1.0f, 0.0f);
            truck->SetPosition(at);
            // Setting the entity's position is followed by moving its physics actor to the same
            // place, so that the next step finds the body on the bonus and not where it was.
            if (truck->m_actor)
                truck->m_actor->Teleport(truck->GetWorldMatrix());
        }
        break;
    case 4:
        // One byte decides on removal and another gives the health, from 0 to 119: 130 keeps him,
        // then 250 sets 10. The maximum is 100, so zero and values above the maximum both occur.
        if (hero && b.Next() % 4 == 0)
            hero->Remove();
        else if (hero)
            hero->m_health = float(b.Next() % 120);
        break;
    case 5:
        if (!bonuses.empty() && b.Next() % 4 == 0)
            bonuses[b.Next() % bonuses.size()]->Remove();
        break;
    case 6:
        if (BaseEntity* truck = s.truck.GetEntity())
            static_cast<Vehicle*>(truck)->SetPlayerControlled(b.Next() % 2 != 0);
        break;
    default:
        break;
    }
}

// ---- further blocks ------------------------------------------------------------------

std::string DevicesDefs(WeaponBytes& b)
{
    // All the devices share one list of models, so a valve may get the garage door's or the
    // medkit's model and must cope with parts that do not match its class.
    const auto model = [&] {
        return Any(b, Pick(b, {"models/props/lever", "models/props/valve", "models/props/button",
                               "models/props/garage_door", "models/props/monster_door", "models/items/medkit", ""}));
    };
    std::string t = "Def.FuzzLever = { class = \"SwitchLever\", model = " + model() + " }\n";
    t += "Def.FuzzValve = { class = \"Valve\", model = " + model() + ", ";
    // The six numbers are drawn independently, so nothing keeps max_value above start_value or the
    // lowest pose below the highest.
    t += Keys(b, {"increase_speed", "decrease_speed", "start_value", "max_value", "min_pose_value", "max_pose_value"},
              [&](const char*) { return Number(b); });
    t += "work_sound = " + Any(b, "\"valve_work\"") + ", finish_sound = " + Any(b, "\"nothing\"") + " }\n";
    t += "Def.FuzzButton = { class = \"MonsterButton\", model = " + model() + ", trigger = " +
         Any(b, "Vec3(" + Number(b) + ", " + Number(b) + ", " + Number(b) + ")") + ", trigger_pos = " +
         Any(b, "Vec3(0, " + Number(b) + ", 0)") + " }\n";
    t += "Def.FuzzDoor = { class = \"SimpleDoor\", model = " + model() + " }\n";
    t += "Def.FuzzMonsterDoor = { class = \"MonsterDoor\", model = " + model() + ", ";
    t += Keys(b, {"damage", "wakeup_radius", "aggressive_radius"}, [&](const char*) { return Number(b); });
    return t + "}\n";
}

std::string DevicesElements(WeaponBytes& b)
{
    std::string x;
    // "yeah" is there as text that is no boolean word.
    x += Place(b, "lever", "FuzzLever",
               Attribute(b, "usable_many_times", {"true", "false", "yeah"}) +
                   Attribute(b, "reset_time", {"0", "2", "-1", "nan", "1e30"}));
    // The shipped definitions are placed beside the fuzzed ones, so each kind of device also runs
    // with sensible values.
    x += Place(b, "shipped_lever", "Lever", "");
    x += Place(b, "valve", "FuzzValve", "");
    x += Place(b, "shipped_valve", "Valve", "");
    x += Place(b, "button", "FuzzButton", "");
    x += Place(b, "shipped_button", "Button", "");
    x += Place(b, "door", "FuzzDoor", Attribute(b, "startOpened", {"true", "false", "1"}));
    x += Place(b, "shipped_door", "Garage_Door", Attribute(b, "startOpened", {"true", "false"}));
    x += Place(b, "monster_door", "FuzzMonsterDoor", "");
    x += Place(b, "shipped_monster_door", "Monster_Door", "");
    return x;
}

// A door's save record: a real one cut or altered by the bytes, or bytes alone.
void DevicesLoadDoorRecord(EntityContainer* c, WeaponBytes& b, SimpleDoor* door)
{
    static const char* path = "/tmp/brakmor_fuzz_devices_door.bin";
    std::string record;
    // An odd byte takes the real record of this door, which gets past the early fields; an even
    // one makes a record from raw bytes.
    if (b.Next() % 2) {
        {
            // The inner block ends the writing handle's life before the same path is opened for
            // reading.
            FileHandle out = FileServer::Get()->Open(path, FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            if (!out.IsOpen() || !door->SaveBinary(out))
                return;
        }
        FileHandle in = FileServer::Get()->Open(path, FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        if (!in.IsOpen())
            return;
        record.resize(in.GetSize());
        // Shrunk to what was really read, so a short read does not leave zero bytes at the end.
        record.resize(in.Read(record.data(), u32(record.size())));
        // One byte both decides on the cut and sets its length. For a 40-byte record, 9 keeps the
        // first 9 bytes, 10 leaves it whole and 0 empties it.
        const size_t cut = b.Next();
        if (cut % 3 == 0 && !record.empty())
            record.resize(cut % record.size());
        // Overwrites up to three bytes. The test for an empty record guards the modulo, since the
        // cut may have left nothing. The assignment evaluates its right side first, so the new
        // value is drawn before the position.
        for (int i = b.Next() % 4; i > 0 && !record.empty(); --i)
            record[b.Next() % record.size()] = char(b.Next());
    } else {
        for (int i = b.Next() % 64; i > 0; --i)
            record.push_back(char(b.Next()));
    }
    // The record goes into a newly spawned door, not the one that was saved, so the first door
    // carries on unharmed and the new one joins the rest of the run.
    BaseEntity* e = c->SpawnEntity("Garage_Door", nullptr);
    if (!e || !IsGameClass(e, GameClass::SimpleDoor))
        return;
    // The extra byte keeps the allocation non-empty for an empty record; the file is told the true
    // size, without it.
    void* copy = ::operator new(record.size() + 1);
    std::memcpy(copy, record.data(), record.size());
    FileHandle in(MemoryFile::Create(copy, u32(record.size()), 0, true), "record");
    // The result is ignored on purpose of the test: physics is made next whether the record was
    // accepted or refused, and the door must bear both.
    e->LoadBinary(in);
    e->CreatePhysics();
}

void DevicesStir(EntityContainer* c, WeaponBytes& b, ItemsScene& s)
{
    // The modulo below must match the number of entries.
    static const GameClass kinds[] = {GameClass::SwitchLever, GameClass::Valve, GameClass::MonsterButton,
                                      GameClass::SimpleDoor, GameClass::MonsterDoor};
    const std::vector<BaseEntity*> live = Live(c, kinds[b.Next() % 5]);
    // Also guards the modulo by the list's size. A kind can run out when its devices are removed.
    if (live.empty())
        return;
    BaseEntity* e = live[b.Next() % live.size()];
    BaseEntity* hero = s.hero.GetEntity();
    Variant none;
    switch (b.Next() % 8) {
    case 0:
        e->Use(hero, e, 1);
        break;
    case 1: {
        DamageInfo d;
        // The hit lands between 0 and 1.5 above the device's origin: a byte of 15 gives 1.5. The
        // attacker may be null after the hero's removal.
        d.InitAtPoint(hero, hero, e->GetPosition() + Vec3(0.0f, float(b.Next() % 16) * 0.1f, 0.0f), 10.0f, DMG_BULLET);
        e->TakeDamage(d);
        break;
    }
    case 2: {
        // The event is sent whatever the device's kind, so a lever may be told to close. The
        // modulo must match the six names.
        static const char* actions[] = {"Use", "Open", "Close", "Toggle", "ActivateAndClose", "Remove"};
        e->AcceptEvent(actions[b.Next() % 6], hero, nullptr, none);
        break;
    }
    case 3:
        // The character walks about the device (a monster door's sphere sees him).
        if (hero) {
            // Each horizontal offset runs from -8 to 7, so he can stand inside the device as well
            // as well away from it.
            hero->SetPosition(e->GetPosition() + Vec3(float(b.Next() % 16) - 8.0f, 0.5f, float(b.Next() % 16) - 8.0f));
            if (hero->m_actor)
                hero->m_actor->Teleport(hero->GetWorldMatrix());
        }
        break;
    case 4:
        // Called directly, without regard to where the hero is, so arrivals and departures can
        // repeat or come in the wrong order.
        if (IsGameClass(e, GameClass::MonsterDoor))
            static_cast<MonsterDoor*>(e)->OnCharacterInside(b.Next() % 2 != 0);
        break;
    case 5:
        if (IsGameClass(e, GameClass::SimpleDoor))
            DevicesLoadDoorRecord(c, b, static_cast<SimpleDoor*>(e));
        break;
    case 6:
        // For an even byte the device stays without physics, and the later updates, uses and hits
        // must work on it like that until this case comes up again.
        e->DestroyPhysics();
        if (b.Next() % 2)
            e->CreatePhysics();
        break;
    default:
        break;
    }
}

// ---- checks --------------------------------------------------------------------------

bool DevicesFiniteMatrix(const Matrix4& m)
{
    // Catches infinities as well as NaN; either would spread from one pose to everything computed
    // from it.
    for (float v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// Runs after every frame, so a bad value is caught in the frame that made it and not at the end of
// the run.
void DevicesCheckAll(EntityContainer* c)
{
    EntityInnerContainer& table = c->GetMainTable();
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (!e)
            continue;
        fuzz::Check(DevicesFiniteMatrix(e->GetWorldMatrix()));
        // The type test comes first because the table holds entities of every kind, and only
        // animated ones have pose parameters and bones.
        if (e->IsA(&AnimatedEntity::s_classDesc)) {
            const auto* a = static_cast<AnimatedEntity*>(e);
            for (float p : a->m_poseParameters)
                fuzz::Check(std::isfinite(p));
            for (u32 i = 0; i < a->m_boneCount; ++i)
                fuzz::Check(DevicesFiniteMatrix(e->GetBoneMatrix(int(i))));
        }
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    // The cap on the size keeps one run short; an input over it is ignored, not cut.
    if (!DevicesStart() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    // One reader serves the whole run, so the order of the draws is the input's format: seed,
    // role, definitions, hero's health, elements, truck's owner, then the frames. Moving a draw
    // changes the meaning of every stored input.
    WeaponBytes b{data, size};
    // Seeding from the input makes the game's random choices repeat when the same input is run
    // again.
    SeedRand(b.Next());
    const u8 role = b.Next() % 3;
    g_devicesHooks.server = role == 1;
    g_devicesHooks.client = role == 2;
    g_devicesHooks.bytes = &b;
    ScriptServer* scripts = ScriptServer::Get();
    const std::string defs = ItemsDefs(b) + DevicesDefs(b);
    if (!scripts->RunString(defs.c_str(), "fuzz devices"))
        return 0;
    // Drops the definitions of the input before and reads the whole Def table again: the shipped
    // entries, still held by the scripts, and the ones just added. This must precede any spawning.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    // The clock is static and would otherwise carry on from the run before, making the result
    // depend on earlier inputs.
    EntityContainer::s_time = 0.0f;
    PhysicsActor* floor = PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f),
                                                        Matrix4::Translation(Vec3(0.0f, -0.5f, 0.0f)), nullptr, true);
    ItemsScene scene;
    // The player character on foot, bare: health, no model.
    if (const ClassDesc* desc = ClassRegistry::FindByName("PlayerCharacter")) {
        // Made straight from the class, without a definition. A missing factory or an object that
        // is no entity gives null, and the run goes on without a hero.
        auto* hero = dynamic_cast<BaseEntity*>(desc->create ? desc->create() : nullptr);
        // Once added, he is left to the container and is remembered by id; if the container
        // refuses him, he has to be destroyed here.
        if (hero && container->AddEntity(hero) != ENTITY_ID_NONE) {
            hero->m_maxHealth = 100.0f;
            hero->m_health = float(b.Next() % 120);
            scene.hero = hero->GetId();
        } else if (hero) {
            zelUnk::Destroy(hero);
        }
    }
    const std::string xml =
        "<EntityContainer>\n" + ItemsElements(b) + DevicesElements(b) + "</EntityContainer>\n";
    XmlFile doc;
    if (doc.LoadFromMemory(reinterpret_cast<const u8*>(xml.data()), u32(xml.size()))) {
        XmlFileNode::ConstIterT root = doc.FindChild("EntityContainer");
        if (root != doc.ChildrenEnd())
            container->LoadFromXmlNode(XmlFileNode(*root));
    }
    if (BaseEntity* truck = container->SpawnEntity("Truck", "fuzz_truck")) {
        // Well outside the 0 to 11 square of the placed entities, so it meets a bonus when
        // ItemsStir moves it there.
        truck->SetPosition(Vec3(30.0f, 1.0f, 30.0f));
        scene.truck = truck->GetId();
        // In half the cases the truck becomes a child of a Player entity, so bonuses see a vehicle
        // with an owner as well as one without.
        if (b.Next() % 2)
            if (BaseEntity* owner = container->SpawnEntity("Player", "fuzz_player")) {
                owner->AddChild(truck);
                scene.owner = owner->GetId();
            }
    }
    // Comes after the last placement, so the bodies start where the entities stand.
    container->CreateAllPhysics();
    const float dt = 1.0f / 30.0f;
    // The run covers 4 seconds of game time. The event manager gets far more: 12 frames of 20
    // seconds and 108 of 1/30, about 243.6 seconds.
    for (int frame = 0; frame < 120; ++frame) {
        // Stirs on every fourth frame, 30 times in all, which leaves three frames for the effects
        // of an action to play out before the next.
        if (frame % 4 == 0) {
            ItemsStir(container, b, scene);
            DevicesStir(container, b, scene);
        }
        EntityContainer::s_frameTime = dt;
        EntityContainer::s_time += dt;
        // Steps the physics ahead of the entities, so their update works with this frame's
        // contacts and positions.
        PhysicsWorld::Update(dt);
        // Long timers come due within the run.
        GameEventManager::Get()->Update(frame % 10 == 0 ? 20.0f : dt);
        if (ActionEventManager* actions = ActionEventManager::Get())
            actions->Update(dt);
        container->UpdateEntities(dt);
        // Purging each frame makes the ids of removed entities go stale while others may still
        // hold them, which is the case the run is after.
        container->PurgeRemoved();
        DevicesCheckAll(container);
    }
    // Cleared before the teardown, since destroying entities may still call the mission; such a
    // call is then declined without a draw.
    g_devicesHooks.bytes = nullptr;
    DestroyEntityContainer();
    // The manager lives as long as the process, so events still waiting would otherwise fire in
    // the next run for entities that are gone.
    GameEventManager::Get()->Clear();
    if (floor)
        PhysicsActor::Release(floor);
    // Removes this run's names from the script's table and collects them at once, so the tables do
    // not pile up from input to input.
    scripts->RunString("Def.FuzzKit = nil; Def.FuzzAmmo = nil; Def.FuzzBonusA = nil; Def.FuzzBonusB = nil; "
                       "Def.FuzzLever = nil; Def.FuzzValve = nil; Def.FuzzButton = nil; Def.FuzzDoor = nil; "
                       "Def.FuzzMonsterDoor = nil; "
                       "collectgarbage()",
                       "fuzz devices");
    return 0;
}
