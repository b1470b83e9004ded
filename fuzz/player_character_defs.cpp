// The hero on foot from generated "FireMan" tables: the bytes choose the keys of the
// definition and the Lua type of each value (numbers, huge and negative ones, strings,
// booleans, tables); the hero spawns on a floor with the shipped blade and shield and
// runs 120 frames of character commands the bytes choose (movement keys, jump, attack,
// aim, block, harvest, use, weapon slots, demon mode, the alien view, the look, the
// camera's direction). Checks that nothing crashes and that his pose stays finite.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "PhysicsFuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

// Cursor over the input; it does not own the bytes. Past the end each read gives 0 instead of
// failing, so an input of any length, even an empty one, makes a complete run.
struct HeroBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
};

// The names are pasted unquoted into Lua source, so an entry must be a plain Lua identifier. The
// same key can be drawn twice, and "model" can repeat the one FireMan already has; Lua accepts
// both.
const char* const HERO_KEYS[] = {
    "aircontrol_speed", "start_rotation_angle", "stop_rotation_angle", "melee_weapon", "melee_weapon_lp",
    "camera_idle", "camera_run", "camera_jump", "pain_accuracy", "walk_accuracy", "walk_aim_accuracy",
    "aim_accuracy", "harvest_effect", "model", "mutantModel", "transitionModel", "eye_bone", "eye_offset",
    "health", "relationship_group", "pain_sound", "harvest_loop_sound", "char_material"};
constexpr u32 HERO_KEY_COUNT = sizeof(HERO_KEYS) / sizeof(HERO_KEYS[0]);

// One byte picks the kind, and kinds 0, 1, 7 and 8 read a second one. The result is Lua source, so
// strings bring their own quotes: bytes 17 and 6 give kind 7 and the text "../../x2". With the
// input used up, it is kind 0 and the number -128.
std::string HeroValue(HeroBytes& b)
{
    switch (b.Next() % 10) {
    case 0: return std::to_string(static_cast<int>(b.Next()) - 128);
    case 1: return std::to_string(float(b.Next()) * 0.5f);
    case 2: return "1e30";
    case 3: return "-1e30";
    case 4: return "0/0";
    case 5: return "\"Blade\"";
    case 6: return "\"models/characters/hero\"";
    case 7: return "\"../../x" + std::to_string(b.Next() % 4) + "\"";
    case 8: return b.Next() % 2 ? "true" : "false";
    default: return "{}";
    }
}

bool HeroStart()
{
    // When StartKernelOnce returns false, the outcome of the earlier setup is handed back, so a
    // setup that failed is not tried again.
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterCharacterClasses();
    RegisterGameClasses();
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize() && fuzz::StartPhysicsOnce();
    if (ready) {
        ModelManager::Create();
        // The floor is made once and shared by later inputs; the teardown after a run leaves it in
        // place.
        PhysicsShared::CreateBoxActor(nullptr, Vec3(100.0f, 0.5f, 100.0f), Matrix4::Translation(Vec3(0, -0.5f, 0)),
                                      nullptr, true);
    }
    return ready;
}

bool HeroFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Two bytes are taken whatever the command, even by those that ignore the argument, so a command's
// kind does not shift where the next one starts.
void HeroCommand(PlayerCharacter& pc, HeroBytes& b)
{
    const u8 c = b.Next();
    const u8 arg = b.Next();
    switch (c % 20) {
    case 0: pc.GetMoveInput().Press(1 + arg % 4); break;
    case 1: pc.GetMoveInput().Release(1 + arg % 4); break;
    case 2: pc.m_bMustJump = true; break;
    case 3:
        if (pc.IsAimingAny())
            pc.SetAttack(true);
        else
            pc.StartMeleeAttack();
        break;
    case 4: pc.SetAttack(false); break;
    case 5: pc.StartHeavyAttack(); break;
    case 6: pc.m_cameraAim = arg & 1; break;
    case 7: pc.StartBlock(); break;
    case 8: pc.m_isBlocking = false; break;
    case 9: pc.SetHarvest(arg & 1); break;
    case 10: pc.m_using = arg & 1; break;
    // Slots run from -1 to 3, so a negative slot is asked for too.
    case 11: pc.SelectWeaponSlot(int(arg % 5) - 1); break;
    case 12: pc.SetDemonMode(!pc.demonMode); break;
    case 13: pc.SetAlienView(!pc.m_alienView); break;
    case 14: pc.SetMutant(arg & 1); break;
    // Up to 255 units are offered at once while the frame check allows 25, so the limit has to be
    // kept inside the energy object.
    case 15: pc.GetHealingEnergy().Add(arg); break;
    case 16: pc.DropWeapon(); break;
    case 17: pc.Heal(float(int(arg) - 128)); break;
    // Remainders 18 and 19 land here. An argument of 255 gives a yaw of 6.273, just short of a
    // full turn. The horizontal part has length 1, so the vector is never zero when it is
    // normalized.
    default: {
        const float yaw = float(arg) * 0.0246f;
        pc.UpdateTurnFromCamera(Vec3(std::sin(yaw), float(int(c) - 128) / 256.0f, -std::cos(yaw)).GetNormalized());
        break;
    }
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!HeroStart() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    HeroBytes b{data, size};
    // FireMan's table is left open here; the loop adds its pairs, and the closing braces come
    // after it.
    std::string lua = "Def = { Blade = { class = \"MeleeWeaponBase\", model = \"models/weapons/blade\" },\n"
                      "  SlashTail = { class = \"SlashTail\" },\n"
                      "  PlayerShield = { class = \"Shield\", model = \"models/weapons/shield\" },\n"
                      "  FireMan = { class = \"PlayerCharacter\", model = \"models/characters/hero\"";
    // A first byte of 14 gives 14 % 12 = 2 pairs; an empty input gives none and leaves the plain
    // hero.
    for (u32 i = 0, n = b.Next() % 12; i < n; ++i)
        lua += std::string(", ") + HERO_KEYS[b.Next() % HERO_KEY_COUNT] + " = " + HeroValue(b);
    lua += " } }\n";
    ScriptServer* scripts = ScriptServer::Get();
    // Keys and values come from fixed pieces, so the text must run whatever the bytes; a failure
    // here is a broken generator and traps.
    fuzz::Check(scripts->RunString(lua.c_str(), "fuzz hero defs"));
    EntityDefs* defs = EntityDefs::Create();
    fuzz::Check(defs != nullptr);
    defs->LoadDefsTable();
    AIManager::Create();
    AIVisibilityCache::Create();
    AISoundPool::Create();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    // The clock is static and would otherwise carry on from the input before, making a run depend
    // on its predecessors.
    EntityContainer::s_time = 0.0f;
    BaseEntity* e = container->SpawnEntity("FireMan", "MainHero");
    // A spawn that gives nothing, or another class, is accepted: the frames are skipped and the
    // teardown still runs.
    if (e && e->IsA(&PlayerCharacter::s_classDesc)) {
        auto* pc = static_cast<PlayerCharacter*>(e);
        pc->SetPositionDirection(Vec3(0.0f, 0.2f, 0.0f), Vec3(0.0f, 0.0f, -1.0f));
        pc->CreatePhysics();
        for (int frame = 0; frame < 120 && !pc->HasFlags(ENTITY_REMOVED); ++frame) {
            // Up to two commands a frame. Once the bytes run out the count is 0, and the hero
            // idles through the frames that remain.
            for (int k = 0, n = b.Next() % 3; k < n; ++k)
                HeroCommand(*pc, b);
            EntityContainer::s_frameTime = 1.0f / 60.0f;
            EntityContainer::s_time += 1.0f / 60.0f;
            pc->Update();
            // The step comes between Update and SyncFromActor, so the pose checked below is the
            // one the simulation left.
            PhysicsWorld::Simulate(1.0f / 60.0f, 1.0f / 60.0f, 1);
            pc->SyncFromActor(nullptr);
            fuzz::Check(HeroFinite(pc->GetPosition()));
            fuzz::Check(std::isfinite(pc->m_moveInput.moveYaw) && std::isfinite(pc->m_currentAimYaw));
            fuzz::Check(pc->m_healingEnergy.units <= 25);
        }
    }
    // The entities go before the AI singletons, which are then destroyed in the reverse of the
    // order they were made.
    DestroyEntityContainer();
    fuzz::Check(PlayerCharacter::GetCurrentCharacter() == nullptr);
    PlayerCharacter::RestoreEngineEffects();
    AISoundPool::Destroy();
    AIVisibilityCache::Destroy();
    AIManager::Destroy();
    EntityDefs::Destroy(defs);
    scripts->RunString("Def = nil collectgarbage()", "fuzz hero defs");
    return 0;
}
