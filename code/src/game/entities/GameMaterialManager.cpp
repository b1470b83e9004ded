/*
 * Builds the game's surface materials from a script table and turns hits on them into sounds,
 * particles and decals. Load runs the script, and LoadTable makes one GameMaterial per row, sorts
 * them by name for binary search and loads their effects. InitPhysMaterials is a separate step
 * after that, which gives each record a physics material. At run time PlayEffect reads the row's
 * sub-table for the kind of hit and spawns what the flags ask for. Clear releases each record's
 * physics and sound resources before deleting it.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/DamageInfo.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "kernel/Str.h"
#include "physics/PhysicsWorld.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

GameMaterialManager* GameMaterialManager::s_instance = nullptr;

namespace {

ICollisionSoundList* s_collisionSounds = nullptr;

// A string key of the table, empty or absent giving null.
const char* TextOf(const ScriptDict& table, const char* key)
{
    const char* text = nullptr;
    // The type is checked first, so a number under the key counts as absent too.
    if (!table.IsValid() || table.GetType(key) != ScriptValueType::String || !table.GetString(key, text))
        return nullptr;
    return StrIsEmpty(text) ? nullptr : text;
}

void Precache(const char* script)
{
    if (script)
        if (SoundSystem* sound = SoundSystem::Get())
            sound->PrecacheScript(script);
}

} // namespace

void SetCollisionSoundList(ICollisionSoundList* list)
{
    s_collisionSounds = list;
}

ICollisionSoundList* GetCollisionSoundList()
{
    return s_collisionSounds;
}

// With a list set, the request is only handed over; without one it plays at once and the priority
// has no effect.
void RequestCollisionSound(const char* script, const Vec3& position, float volume, int priority)
{
    if (StrIsEmpty(script))
        return;
    if (s_collisionSounds)
        s_collisionSounds->AddCollisionSound(script, position, volume, priority);
    else
        PlaySoundScript(script, position, false, 1.0f, volume, Vec3(0.0f, 0.0f, 0.0f));
}

void RequestBreakSound(const char* script, const Vec3& position)
{
    if (StrIsEmpty(script))
        return;
    if (s_collisionSounds)
        s_collisionSounds->AddBreakSound(script, position);
    else
        PlaySoundScript(script, position, false, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
}

// ---------------------------------------------------------------------------------------
// GameMaterial

void GameMaterial::LoadEffects()
{
    if (effectsLoaded)
        return;
    ScriptDictIter it(table);
    if (it.First()) {
        do {
            ScriptDict kind;
            // Sub-tables are the effect kinds. Plain values such as "collision_sound" are skipped
            // here and read by key below; continue jumps to it.Next(), so the loop still advances.
            if (!it.GetValueDict(kind))
                continue;
            if (const char* effect = TextOf(kind, "particle_effect"))
                effects::LoadEffect(effect);
            Precache(TextOf(kind, "sound"));
        } while (it.Next());
        it.Finish();
    }
    Precache(TextOf(table, "collision_sound"));
    Precache(TextOf(table, "collision_sound_veh"));
    Precache(TextOf(table, "player_footstep_sound"));
    if (const char* effect = TextOf(table, "player_footstep_effect"))
        effects::LoadEffect(effect);
    if (const char* skid = TextOf(table, "skidding_sound")) {
        Precache(skid);
        skidSound.Release();
        skidSound = SoundScriptInstance::Create(skid);
    }
    ScriptDict hit;
    vehicleHitEffect = nullptr;
    if (table.IsValid() && table.GetType("vehicle_hit") == ScriptValueType::Table && table.GetDict("vehicle_hit", hit))
        vehicleHitEffect = TextOf(hit, "particle_effect");
    // The placeholder text never loads as an effect: a material without one is reported
    // even while no effect system takes the requests.
    const bool defined = vehicleHitEffect != nullptr;
    if (!defined)
        vehicleHitEffect = GAME_MATERIAL_NO_VEHICLE_HIT_EFFECT;
    if (!effects::LoadEffect(vehicleHitEffect) || !defined)
        ZEL_LOG_ERROR("Error in game material '%s'", name.CStr());
    if (const char* tire = TextOf(table, "tire_sound")) {
        Precache(tire);
        tireSound.Release();
        tireSound = SoundScriptInstance::Create(tire);
    }
    // Set even when an effect failed to load, so each material reports its errors once.
    effectsLoaded = true;
}

// The type is a bit mask, and the first matching row of factors decides alone; factors are not
// multiplied. With dmg_explosion 0.5 and dmg_bullet 2, a hit carrying both bits gets 0.5. If
// dmg_explosion is absent, the same hit gets 1, not 2, because the search ends at the first
// matching bit.
float GameMaterial::GetDamageFactor(u32 type) const
{
    static const struct {
        u32 bit;
        const char* key;
    } factors[] = {{DMG_EXPLOSION, "dmg_explosion"}, {DMG_SWORD, "dmg_sword"}, {DMG_CLUB, "dmg_club"},
                   {DMG_BULLET, "dmg_bullet"}, {DMG_HEAT, "dmg_heat"}};
    if (!table.IsValid())
        return 1.0f;
    for (const auto& f : factors) {
        if (!(type & f.bit))
            continue;
        float value = 1.0f;
        if (table.GetType(f.key) == ScriptValueType::Float)
            table.GetFloat(f.key, value);
        return value;
    }
    return 1.0f;
}

const char* GameMaterial::GetSkidMarkName() const
{
    const char* mark = TextOf(table, "skidmark");
    return mark ? mark : "skidMark1";
}

// Play takes no volume, so it is set on the channel afterwards. An instance without sounds gives a
// default channel, which callers have to expect.
SoundChannel GameMaterial::PlayInstance(SoundScriptInstance& instance, const Vec3& position, float pitch, float volume,
                                        const Vec3& velocity, bool paused)
{
    if (!instance.HasSounds())
        return SoundChannel();
    SoundChannel channel = instance.Play(position, false, pitch, velocity, paused, -1);
    if (channel.IsValid() && SoundSystem::IsSoundOn())
        channel.SetVolume(volume, false);
    return channel;
}

SoundChannel GameMaterial::PlaySkidSound(const Vec3& position, float pitch, float volume, const Vec3& velocity)
{
    return PlayInstance(skidSound, position, pitch, volume, velocity, false);
}

// Starts paused at the origin with no velocity, so nothing is heard until the caller resumes the
// returned channel.
SoundChannel GameMaterial::PlayWheelSound(float pitch, float volume)
{
    return PlayInstance(tireSound, Vec3(0.0f, 0.0f, 0.0f), pitch, volume, Vec3(0.0f, 0.0f, 0.0f), true);
}

void GameMaterial::PlayFootstep(const Vec3& position)
{
    const char* script = TextOf(table, "player_footstep_sound");
    if (!script)
        return;
    // Made anew for each step, unlike the skid and tire instances, which LoadEffects creates once
    // and the record keeps.
    SoundScriptInstance step = SoundScriptInstance::Create(script);
    if (step.HasSounds())
        step.Play(position, false, 1.0f, Vec3(0.0f, 0.0f, 0.0f), false, -1);
}

// A vehicle hit does not fall back to "collision_sound" when "collision_sound_veh" is absent. The
// null from TextOf is then dropped by RequestCollisionSound.
void GameMaterial::PlayCollisionSound(const Vec3& position, float volume, bool vehicle, int priority)
{
    RequestCollisionSound(TextOf(table, vehicle ? "collision_sound_veh" : "collision_sound"), position, volume,
                          priority);
}

bool GameMaterial::CreatePhysMaterial()
{
    ScriptDict phys;
    if (!table.IsValid() || table.GetType("phys") != ScriptValueType::Table || !table.GetDict("phys", phys)) {
        ZEL_LOG_ERROR("Could not find physics material description ('phys' field) for material '%s'", name.CStr());
        return false;
    }
    // The record passes itself along, so a physics material can lead back to it. The record must
    // therefore stay at its address until Release.
    physMaterial = PhysicsWorld::CreateMaterial(phys, name.CStr(), this);
    return physMaterial != PHYSICS_INVALID_MATERIAL;
}

void GameMaterial::Release()
{
    if (physMaterial == 0) {
        // The scene's own material stays; it must not lead back to a freed record.
        if (sdk::Scene* scene = PhysicsWorld::GetScene())
            if (sdk::Material* m = scene->GetMaterialFromIndex(0); m && m->userData == this)
                m->userData = nullptr;
    } else if (physMaterial != PHYSICS_INVALID_MATERIAL) {
        PhysicsWorld::ReleaseMaterial(physMaterial);
    }
    // Marks the index as given back, so a second Release does not free a physics material that may
    // belong to someone else by then.
    physMaterial = PHYSICS_INVALID_MATERIAL;
    tireSound.Release();
    skidSound.Release();
    tireSound = SoundScriptInstance();
    skidSound = SoundScriptInstance();
    table.Release();
}

// ---------------------------------------------------------------------------------------
// GameMaterialManager

GameMaterialManager* GameMaterialManager::Create()
{
    if (s_instance)
        return s_instance;
    MemoryTagScope tag("AI");
    s_instance = new (std::nothrow) GameMaterialManager();
    return s_instance;
}

void GameMaterialManager::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

GameMaterialManager::GameMaterialManager() : m_random(&Rand)
{
    // Physics now holds a pointer to this manager; the destructor takes it back.
    PhysicsShared::SetGameMaterialLookup(this);
}

GameMaterialManager::~GameMaterialManager()
{
    Clear();
    PhysicsShared::SetGameMaterialLookup(nullptr);
    if (s_instance == this)
        s_instance = nullptr;
}

// Null brings back Rand. The source must return values from 0 to 32767: SpawnDecal uses the
// remainder as an index and divides by 32767 for the size.
void GameMaterialManager::SetRandomSource(RandomFn fn)
{
    m_random = fn ? fn : &Rand;
}

bool GameMaterialManager::Load()
{
    MemoryTagScope tag("AI/GameMaterials");
    m_default = -1;
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState() || !scripts->RunDataFile(GAME_MATERIALS_FILE)) {
        ZEL_LOG_ERROR("Failed loading game materials: %s", scripts ? scripts->GetLastError() : "no script server");
        return false;
    }
    ScriptDict globals, materials;
    scripts->GetGlobals(globals);
    if (globals.GetType(GAME_MATERIALS_TABLE) != ScriptValueType::Table ||
        !globals.GetDict(GAME_MATERIALS_TABLE, materials)) {
        ZEL_LOG_ERROR("Game materials: could not find global script table 'Materials'");
        return false;
    }
    return LoadTable(materials);
}

// Adds to m_materials without emptying it, so Clear has to come before a second load, or names
// would appear twice. An empty table still counts as success.
bool GameMaterialManager::LoadTable(const ScriptDict& materials)
{
    MemoryTagScope tag("AI/GameMaterials");
    m_default = -1;
    m_table = materials;
    ScriptDictIter it(materials);
    if (it.First()) {
        do {
            ScriptDict row;
            if (!it.GetValueDict(row))
                continue;
            const char* key = nullptr;
            float number = 0.0f;
            const char* text = nullptr;
            // Number keys become names through %g, so a row under 3 is found as "3" and one under
            // 2.5 as "2.5". Keys of other types are skipped.
            if (it.GetKeyString(key))
                text = key;
            else if (it.GetKeyFloat(number))
                text = Format("%g", double(number));
            if (!text)
                continue;
            if (std::strlen(text) > GAME_MATERIAL_NAME_SIZE) {
                ZEL_LOG_ERROR("GameMaterialManager::Load: material name '%.51s...' is longer than %u characters, "
                              "skipping it",
                              text, GAME_MATERIAL_NAME_SIZE);
                continue;
            }
            GameMaterial* m = new (std::nothrow) GameMaterial();
            if (!m)
                continue;
            m->table = row;
            m->name.Assign(text);
            m_materials.push_back(m);
        } while (it.Next());
        it.Finish();
    }
    // FindMaterial's binary search depends on this order and must compare with the same StrCmp.
    // Any record added later without sorting again could be missed.
    std::stable_sort(m_materials.begin(), m_materials.end(), [](const GameMaterial* a, const GameMaterial* b) {
        return StrCmp(a->name.CStr(), b->name.CStr()) < 0;
    });
    // The default is kept as an index, so it can only be looked up after the sort has settled the
    // positions.
    for (size_t i = 0; i < m_materials.size(); ++i) {
        if (StrCmp(m_materials[i]->name.CStr(), GAME_MATERIAL_DEFAULT) == 0) {
            m_default = static_cast<int>(i);
            break;
        }
    }
    for (GameMaterial* m : m_materials)
        m->LoadEffects();
    return true;
}

// Needs the materials loaded first. A record that fails here stays in the list, so FindMaterial
// still returns it and its sounds and effects can still be played.
void GameMaterialManager::InitPhysMaterials()
{
    for (GameMaterial* m : m_materials)
        if (!m->CreatePhysMaterial())
            ZEL_LOG_ERROR("Failed to initialize game material '%s', skipping it", m->name.CStr());
}

GameMaterial* GameMaterialManager::FindMaterial(const char* name) const
{
    if (!name)
        return nullptr;
    // lower_bound gives the first name not less than the one sought, which need not be equal:
    // looking for "rock" among "metal" and "sand" lands on "sand". Hence the second comparison
    // below.
    auto it = std::lower_bound(m_materials.begin(), m_materials.end(), name,
                               [](const GameMaterial* m, const char* n) { return StrCmp(m->name.CStr(), n) < 0; });
    if (it == m_materials.end() || StrCmp((*it)->name.CStr(), name) != 0)
        return nullptr;
    return *it;
}

GameMaterial* GameMaterialManager::GetDefault() const
{
    // m_default is -1 when no row has the default name, and callers then get null.
    return m_default >= 0 && size_t(m_default) < m_materials.size() ? m_materials[size_t(m_default)] : nullptr;
}

// True only means that the name exists; the index may still be PHYSICS_INVALID_MATERIAL if
// creating the physics material failed.
bool GameMaterialManager::GetPhysMaterialIndex(const char* name, u16& index)
{
    const GameMaterial* m = FindMaterial(name);
    if (!m)
        return false;
    index = m->physMaterial;
    return true;
}

// A null material or kind is refused silently, while a kind missing from an existing material is
// logged, because that points to a gap in the script data.
bool GameMaterialManager::EffectTable(const GameMaterial* material, const char* kind, ScriptDict& out) const
{
    if (!material || !kind)
        return false;
    if (material->table.IsValid() && material->table.GetType(kind) == ScriptValueType::Table &&
        material->table.GetDict(kind, out))
        return true;
    ZEL_LOG_ERROR("Material 'Materials.%s' has no effect '%s'", material->name.CStr(), kind);
    return false;
}

// Builds a frame whose y axis is the surface normal, so an effect's up direction points away from
// the surface. The normal must have unit length, as it goes into the matrix unchanged and would
// otherwise scale the effect.
Matrix4 GameMaterialManager::EffectTransform(const Vec3& position, const Vec3& normal)
{
    // Fallback for a normal along z, which has no direction in the xy plane to derive an axis
    // from. For (0, 0, 1) the frame becomes x (1, 0, 0), y (0, 0, 1), z (0, -1, 0).
    Vec3 x(1.0f, 0.0f, 0.0f);
    if (std::fabs(normal.x) > 0.00001f || std::fabs(normal.y) > 0.00001f) {
        // Divided by its own length: Normalize's guard against zero would shorten the
        // axis of a normal that leans only a little off z (a hit head-on along z), and
        // the effect would be squeezed across it.
        const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y);
        // The normal's xy part turned by a quarter, which is at right angles to the normal and
        // level in z. For the normal (1, 0, 0) the length is 1, x is (0, -1, 0) and the cross
        // product below gives z as (0, 0, 1).
        x = Vec3(normal.y / length, -normal.x / length, 0.0f);
    }
    const Vec3 z = x.Cross(normal);
    Matrix4 m = Matrix4::Identity();
    m.SetRow(0, x, 0.0f);
    m.SetRow(1, normal, 0.0f);
    m.SetRow(2, z, 0.0f);
    m.SetRow(3, position, 1.0f);
    return m;
}

// The flags choose particles, sound and decal independently, so a missing entry for one does not
// hold back the others. A missing table for the kind ends the call after one logged error.
void GameMaterialManager::PlayEffect(GameMaterial* material, const Vec3& position, const Vec3& normal,
                                     const char* kind, BaseEntity* hitEntity, int bone, u32 flags)
{
    ScriptDict effect;
    if (!EffectTable(material, kind, effect))
        return;
    if (flags & MATERIAL_EFFECT_PARTICLES)
        if (const char* name = TextOf(effect, "particle_effect"))
            effects::SpawnEffect(name, EffectTransform(position, normal));
    if (flags & MATERIAL_EFFECT_SOUND) {
        if (const char* sound = TextOf(effect, "sound")) {
            SoundScriptInstance instance = SoundScriptInstance::Create(sound);
            // Without an audio device the sound system said so once at start; every hit
            // saying it again would only bury the log.
            if (instance.HasSounds())
                instance.Play(position, false, 1.0f, Vec3(0.0f, 0.0f, 0.0f), false, -1);
            else if (SoundSystem::IsSoundOn())
                ZEL_LOG_ERROR("Failed to play sound shader '%s' for game material '%s'", sound,
                              material->name.CStr());
        }
    }
    if (flags & MATERIAL_EFFECT_DECAL)
        SpawnDecal(material, kind, position, normal, hitEntity, bone);
}

void GameMaterialManager::SpawnDecal(GameMaterial* material, const char* kind, const Vec3& position,
                                     const Vec3& normal, BaseEntity* hitEntity, int bone)
{
    ScriptDict effect;
    // The decal is attached to the entity that was hit, so without one there is nothing to draw
    // on.
    if (!EffectTable(material, kind, effect) || !hitEntity)
        return;
    const char* decal = nullptr;
    // The entry is either one name or a list of names to pick from. Anything else leaves decal
    // null, and the function ends at the check below.
    const ScriptValueType type = effect.GetType("decal");
    if (type == ScriptValueType::String) {
        effect.GetString("decal", decal);
    } else if (type == ScriptValueType::Table) {
        ScriptDict names;
        effect.GetDict("decal", names);
        const int count = names.GetLength();
        // An empty list would mean a remainder by zero. With 3 names, a random value of 32767
        // picks index 1, as 32767 = 3 * 10922 + 1.
        if (count > 0) {
            const int pick = m_random() % count;
            if (names.GetTypeByIndex(pick) == ScriptValueType::String)
                names.GetStringByIndex(pick, decal);
        }
    }
    if (StrIsEmpty(decal))
        return;
    // Crosses the normal with a copy whose y and z are swapped to get a tangent. The small offset
    // matters when y equals z: for (1, 0, 0) the copy would otherwise be the normal itself and the
    // product zero. For (0, 0, 1), t comes out as (-1, 0, 0) and axis as (0, 1, 0).
    Vec3 t = normal.Cross(Vec3(normal.x, normal.z, normal.y + 0.0001f));
    t.Normalize();
    Vec3 axis = t.Cross(normal);
    axis.Normalize();
    float size = 1.0f;
    if (effect.GetType("decal_size") == ScriptValueType::Float)
        effect.GetFloat("decal_size", size);
    // Varies the size between 75% and 100% so that repeated marks differ. With a size of 2, a
    // random value near the middle gives a factor of about 0.875 and a size of about 1.75.
    size *= 0.75f + 0.25f * float(m_random()) / 32767.0f;
    DecalArgs args;
    args.name = decal;
    args.position = position;
    args.normal = normal;
    args.axis = axis;
    args.size = size;
    args.bone = bone;
    hitEntity->AddDecal(args);
}

void GameMaterialManager::Clear()
{
    // Runs from the last record to the first; the test comes before the decrement takes effect, so
    // an empty list is skipped without the unsigned index wrapping into the body.
    for (size_t i = m_materials.size(); i-- > 0;) {
        // Must come before the delete, as it gives back the physics material, or clears the link
        // from the scene's own material, while the record still exists.
        m_materials[i]->Release();
        delete m_materials[i];
    }
    m_materials.clear();
    m_table.Release();
    m_default = -1;
}

} // namespace zel::ai
