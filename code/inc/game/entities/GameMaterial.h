// Game materials: what a surface is made of beyond its physics. Each row of the script
// table "Materials" (GameData/materials/main.lua) names the physics material of the
// surface ("phys", a row of Physics.Materials), the effects, sounds and decals that an
// impact of a given kind leaves on it, the sounds of collisions, footsteps, skidding and
// rolling tyres on it, its skid mark and how strongly each kind of damage hurts it.
//
//     GameMaterialManager::Create();
//     GameMaterialManager::Get()->Load();              // game boot
//     GameMaterialManager::Get()->InitPhysMaterials(); // with each level's physics scene
//     GameMaterial* m = GameMaterialManager::Get()->FindMaterial("metal");
//     GameMaterialManager::Get()->PlayEffect(m, hit, normal, "common_bullet", target, bone, 7);
//     GameMaterialManager::Get()->Clear();             // level data unloaded
//     GameMaterialManager::Destroy();
//
// The manager registers itself as the physics body builders' material lookup, so that
// shapes naming a game material ("tire" for wheels) get its physics material. Main thread
// only.
#pragma once

#include <vector>

#include "kernel/FixedString.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathVec3.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptTable.h"
#include "sound/SoundScriptInstance.h"

namespace zel::ai {

class BaseEntity;

constexpr const char* GAME_MATERIALS_FILE = "GameData/materials/main.lua";
constexpr const char* GAME_MATERIALS_TABLE = "Materials";
constexpr const char* GAME_MATERIAL_DEFAULT = "Default";
constexpr u32 GAME_MATERIAL_NAME_SIZE = 51;
// The vehicle hit effect of a material whose row names none; it never loads.
constexpr const char* GAME_MATERIAL_NO_VEHICLE_HIT_EFFECT = "vehicle_hit effect not defined!";

// PlayEffect's flags.
enum GameMaterialEffectFlags : u32 {
    MATERIAL_EFFECT_PARTICLES = 1,
    MATERIAL_EFFECT_SOUND = 2,
    MATERIAL_EFFECT_DECAL = 4,
};

class GameMaterial {
public:
    // Loads the particle effects and precaches the sound scripts the material names, once.
    void LoadEffects();
    // The factor of the first matching damage bit (explosion, sword, club, bullet, heat);
    // 1.0 when no bit matches or the key is absent.
    float GetDamageFactor(u32 damageType) const;
    // "skidmark", "skidMark1" when absent.
    const char* GetSkidMarkName() const;
    // A random variant of the skid sound at the position, playing; -1 without one.
    SoundChannel PlaySkidSound(const Vec3& position, float pitch, float volume, const Vec3& velocity);
    // A random variant of the tyre sound at the origin, paused: the caller places it.
    SoundChannel PlayWheelSound(float pitch, float volume);
    void PlayFootstep(const Vec3& position);
    // Requests "collision_sound" (a vehicle's: "collision_sound_veh") at the position with
    // the volume (0..1).
    void PlayCollisionSound(const Vec3& position, float volume, bool vehicle = false, int priority = 0);
    // The physics material from the "phys" table; false without one or when the scene
    // refuses it.
    bool CreatePhysMaterial();
    // Gives back the physics material and the sound instances. Material 0 is the scene's
    // own: only its link back to this record is cleared.
    void Release();

    const char* GetName() const { return name.CStr(); }

    ScriptDict table;
    FixedString<GAME_MATERIAL_NAME_SIZE> name;
    u16 physMaterial = PHYSICS_INVALID_MATERIAL;
    const char* vehicleHitEffect = nullptr;
    bool effectsLoaded = false;
    SoundScriptInstance tireSound;
    SoundScriptInstance skidSound;

private:
    SoundChannel PlayInstance(SoundScriptInstance& instance, const Vec3& position, float pitch, float volume,
                              const Vec3& velocity, bool paused);
};

// Where collision sounds go: the level's collision-sound list, which merges and limits
// the requests of a frame, registers itself here. Without one a request plays at once.
// Contacts ask with priority 0; a vehicle's own contacts with 1 for the player's vehicle.
// A breaking object asks for its break sound the same way.
class ICollisionSoundList {
public:
    virtual ~ICollisionSoundList() = default;
    virtual void AddCollisionSound(const char* script, const Vec3& position, float volume, int priority) = 0;
    virtual void AddBreakSound(const char* script, const Vec3& position) = 0;
};
void SetCollisionSoundList(ICollisionSoundList* list);
ICollisionSoundList* GetCollisionSoundList();
// Hands the request to the registered list, or plays it at once without one.
void RequestCollisionSound(const char* script, const Vec3& position, float volume, int priority);
void RequestBreakSound(const char* script, const Vec3& position);

class GameMaterialManager : public IGameMaterialLookup {
public:
    using RandomFn = int (*)();

    static GameMaterialManager* Create();
    // Clears and frees the manager.
    static void Destroy();
    static GameMaterialManager* Get() { return s_instance; }

    GameMaterialManager();
    ~GameMaterialManager() override;
    GameMaterialManager(const GameMaterialManager&) = delete;
    GameMaterialManager& operator=(const GameMaterialManager&) = delete;

    // Runs the materials file and reads its table. False when the file fails or the
    // table is missing. An earlier load is not released: Clear first.
    bool Load();
    // The part of Load after the file ran: the records of the table's rows, sorted.
    bool LoadTable(const ScriptDict& materials);
    void InitPhysMaterials();
    // Exact, case-sensitive; null when absent.
    GameMaterial* FindMaterial(const char* name) const;
    GameMaterial* GetDefault() const;
    bool GetPhysMaterialIndex(const char* name, u16& index) override;

    void PlayEffect(GameMaterial* material, const Vec3& position, const Vec3& normal, const char* kind,
                    BaseEntity* hitEntity, int bone, u32 flags);
    void SpawnDecal(GameMaterial* material, const char* kind, const Vec3& position, const Vec3& normal,
                    BaseEntity* hitEntity, int bone);
    void Clear();

    // The frame of an impact effect: x across the normal, y the normal, z their cross
    // product, the position as translation.
    static Matrix4 EffectTransform(const Vec3& position, const Vec3& normal);
    // The random source of decal choice and size (0..32767); null restores the game's.
    void SetRandomSource(RandomFn fn);

    u32 GetCount() const { return static_cast<u32>(m_materials.size()); }
    GameMaterial* GetAt(u32 i) const { return i < m_materials.size() ? m_materials[i] : nullptr; }

private:
    bool EffectTable(const GameMaterial* material, const char* kind, ScriptDict& out) const;

    static GameMaterialManager* s_instance;

    ScriptDict m_table;
    std::vector<GameMaterial*> m_materials;
    int m_default = -1;
    RandomFn m_random;
};

} // namespace zel::ai
