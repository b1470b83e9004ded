// Save games: the body behind the save header. SaveGame writes the running single-player
// world (level path, world clocks, every entity's header and own record, the relationship
// table, the fade list, pending action events, screen effects, free-standing particle
// effects and the sound state) to a temporary file and renames it over "test.sav", so a
// failed save leaves the previous one. LoadGame rebuilds that world into a level that
// LoadMap prepared from the save. A save file is the player's and may be truncated or
// hostile: every count, length and index is checked, and every failure is one ERROR
// naming the file and a false answer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/ParticlesStorage.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/SaveGame.h"
#include "game/entities/SavedSoundChannels.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/FileServer.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileStream.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/SaveBytes.h"
#include "kernel/Str.h"
#include "kernel/SystemPaths.h"
#include "kernel/UserFile.h"
#include "physics/PhysicsWorld.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

constexpr u32 SAVE_LEVEL_PATH_BYTES = 264;

bool SaveIsScenePhysics(const BaseEntity* e)
{
    return e && e->GetClassDesc() == &GetGameClassDesc(GameClass::ScenePhysicsEntity);
}

// The entities a save holds, in the container's list order.
template <typename Fn>
void SaveForEachEntity(Fn&& fn)
{
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return;
    EntityInnerContainer& table = container->GetMainTable();
    u32 steps = 0;
    for (i32 i = table.GetHead(); i >= 0 && steps < ENTITY_MAX_OBJECTS; i = table.GetNode(i).next, ++steps) {
        BaseEntity* e = table.GetNode(i).object;
        if (e && !SaveIsScenePhysics(e) && !e->HasFlags(ENTITY_REMOVED))
            fn(e);
    }
}

bool SaveWriteI32(i32 v, FileHandle& out)
{
    return SaveGame::WriteU32(static_cast<u32>(v), out);
}

bool SaveReadI32(FileHandle& in, i32& v)
{
    u32 raw = 0;
    if (!SaveGame::ReadU32(in, raw))
        return false;
    v = static_cast<i32>(raw);
    return true;
}

// The level folder as a save names it: without its trailing separators.
FixedString<260> SaveLevelPath(const char* folder)
{
    FixedString<260> path(folder ? folder : "");
    while (path.Length() > 0 && (path[path.Length() - 1] == '\\' || path[path.Length() - 1] == '/'))
        path.AssignN(path.CStr(), path.Length() - 1);
    return path;
}

// Field 1: a 32-bit length and 264 bytes, the path's bytes first.
bool SaveWriteLevelPath(const char* folder, FileHandle& out)
{
    const FixedString<260> path = SaveLevelPath(folder);
    char bytes[SAVE_LEVEL_PATH_BYTES] = {};
    const u32 length = path.Length() < SAVE_LEVEL_PATH_BYTES ? path.Length() : SAVE_LEVEL_PATH_BYTES;
    std::memcpy(bytes, path.CStr(), length);
    return SaveWriteI32(static_cast<i32>(length), out) && out.Write(bytes, SAVE_LEVEL_PATH_BYTES) == SAVE_LEVEL_PATH_BYTES;
}

bool SaveReadLevelPath(FileHandle& in, FixedString<260>& out)
{
    i32 length = 0;
    char bytes[SAVE_LEVEL_PATH_BYTES];
    if (!SaveReadI32(in, length) || in.Read(bytes, SAVE_LEVEL_PATH_BYTES) != SAVE_LEVEL_PATH_BYTES) {
        ZEL_LOG_ERROR("Failed to read the level path of '%s': the file is cut short", in.GetName());
        return false;
    }
    if (length < 0 || static_cast<u32>(length) > FixedString<260>::Capacity) {
        ZEL_LOG_ERROR("Failed to read the level path of '%s': a length of %d", in.GetName(), length);
        return false;
    }
    out.AssignN(bytes, static_cast<u32>(length));
    return true;
}

// The body is built in memory and reaches the disk in one checked write: the file's own
// writes are unbuffered, and a save is some thousands of small fields.
// A save body is written a record or a few fields a call, into memory: the buffer
// grows geometrically without clearing what it adds, and the storage of the last body
// (up to SAVE_SPARE_MAX_BYTES) is kept for the next, so that a save of the same world
// neither reallocates nor copies its bytes again. Main thread only.
class SaveBufferFile final : public IFile {
public:
    SaveBufferFile()
    {
        m_storage.swap(s_spare);
        m_capacity = s_spareCapacity;
        s_spareCapacity = 0;
    }
    ~SaveBufferFile() override
    {
        if (m_capacity <= SAVE_SPARE_MAX_BYTES && m_capacity > s_spareCapacity) {
            s_spare.swap(m_storage);
            s_spareCapacity = m_capacity;
        }
    }
    u32 GetSize() const override { return static_cast<u32>(m_size); }
    u64 GetLastWriteTime() const override { return 0; }
    bool IsEof() override { return true; }
    bool Flush() override { return true; }
    u32 Read(void*, u32) override { return 0; }
    u32 Peek(void*, u32) override { return 0; }
    u32 Write(const void* buffer, u32 count) override
    {
        // The capacity never passes SAVE_MAX_BYTES: a write that fits needs no other check.
        if (buffer && count <= m_capacity - m_size) {
            // Most of the writes left are one 4-byte field: copied inline, not through
            // the library's memcpy.
            if (count == 4)
                std::memcpy(m_storage.get() + m_size, buffer, 4);
            else
                std::memcpy(m_storage.get() + m_size, buffer, count);
            m_size += count;
            return count;
        }
        return WriteGrowing(buffer, count);
    }
    u32 Tell() override { return static_cast<u32>(m_size); }
    u32 SetPosition(u32) override { return Tell(); }
    i32 Seek(i64, i32) override { return -1; }
    const u8* Data() const { return m_storage.get(); }
    size_t Size() const { return m_size; }

    static constexpr size_t SAVE_MAX_BYTES = size_t(1) << 30;
    static constexpr size_t SAVE_SPARE_MAX_BYTES = size_t(16) << 20;

protected:
    void Recycle() override { delete this; }

private:
    // A write that does not fit (or has no bytes to copy): the storage grows first.
    __attribute__((noinline)) u32 WriteGrowing(const void* buffer, u32 count)
    {
        if (buffer && count == 0)
            return 0;
        if (!buffer || count > SAVE_MAX_BYTES - m_size || !Grow(m_size + count)) {
            m_error = FILE_ERROR_WRITE;
            return 0;
        }
        std::memcpy(m_storage.get() + m_size, buffer, count);
        m_size += count;
        return count;
    }

    // Room for at least need bytes, what was written kept; false when out of memory.
    bool Grow(size_t need)
    {
        const size_t capacity = std::min(SAVE_MAX_BYTES, std::max({need, m_capacity * 2, size_t(64) << 10}));
        std::unique_ptr<u8[]> storage(new (std::nothrow) u8[capacity]);
        if (!storage)
            return false;
        if (m_size)
            std::memcpy(storage.get(), m_storage.get(), m_size);
        m_storage = std::move(storage);
        m_capacity = capacity;
        return true;
    }

    std::unique_ptr<u8[]> m_storage;
    size_t m_capacity = 0;
    size_t m_size = 0;
    static inline std::unique_ptr<u8[]> s_spare;
    static inline size_t s_spareCapacity = 0;
};

// The shortest record BaseEntity::SaveBinary writes: no render entity, no reflected member.
constexpr u32 SAVE_ENTITY_RECORD_MIN_BYTES = 1 + 4 + 4 + 4 + 2 + 28 + 24 + 4 + 4 + 4 + 16 + 4 + 4 + 4 + 4 + 1;

// The container refuses to make entities for as long as a save is restored.
class RestoringScope {
public:
    explicit RestoringScope(EntityContainer& container) : m_container(container)
    {
        m_container.SetRestoringSave(true);
    }
    ~RestoringScope() { End(); }
    void End() { m_container.SetRestoringSave(false); }
    RestoringScope(const RestoringScope&) = delete;
    RestoringScope& operator=(const RestoringScope&) = delete;

private:
    EntityContainer& m_container;
};

struct SaveEntityRecord {
    FixedString<ENTITY_NAME_SIZE> className;
    i32 defIndex = -1;
    FixedString<ENTITY_NAME_SIZE> name;
    i32 id = ENTITY_ID_NONE;
};

// Fields 1 to 6 of a body.
struct SaveHeaders {
    FixedString<260> level;
    float frameTime = 0.0f;
    float worldTime = 0.0f;
    u32 frameNumber = 0;
    std::vector<SaveEntityRecord> records;
};

// Reads fields 1 to 6 and checks what can be checked before the running level goes: finite
// clocks, a count the file can hold, and headers whose definition exists and makes the
// saved class, with handles that are valid and each used once. false with one ERROR.
bool SaveReadHeaders(FileHandle& in, SaveHeaders& out)
{
    const auto cut = [&](const char* what) {
        ZEL_LOG_ERROR("Failed to load '%s': %s", in.GetName(), what);
        return false;
    };
    const EntityDefs* defs = EntityDefs::Get();
    if (!defs)
        return cut("the game has no entity definitions");
    if (!SaveReadLevelPath(in, out.level))
        return false;
    u32 count = 0;
    if (!SaveGame::ReadFloat(in, out.frameTime) || !SaveGame::ReadFloat(in, out.worldTime) ||
        !SaveGame::ReadU32(in, out.frameNumber) || !SaveGame::ReadU32(in, count))
        return cut("the file is cut short");
    if (!std::isfinite(out.frameTime) || !std::isfinite(out.worldTime))
        return cut("the world clocks are not finite");
    // Each header takes at least 16 bytes; the container holds at most 16384 entities.
    const u32 size = in.GetSize();
    const u32 at = in.Tell();
    if (count > ENTITY_MAX_OBJECTS || u64(count) * 16u > u64(size > at ? size - at : 0)) {
        ZEL_LOG_ERROR("Failed to load '%s': %u entities saved", in.GetName(), count);
        return false;
    }
    out.records.assign(count, SaveEntityRecord{});
    std::vector<bool> slotUsed(ENTITY_MAX_OBJECTS, false);
    for (SaveEntityRecord& r : out.records) {
        if (!SaveGame::ReadString(r.className, in) || !SaveReadI32(in, r.defIndex) || !SaveGame::ReadString(r.name, in) ||
            !SaveReadI32(in, r.id))
            return cut("an entity header is cut short or holds a name that is too long");
        const EntityDef* def = r.defIndex >= 0 ? defs->GetAt(static_cast<u32>(r.defIndex)) : nullptr;
        if (!def) {
            ZEL_LOG_ERROR("Bad def index %d in '%s'", r.defIndex, in.GetName());
            return false;
        }
        const ClassDesc* desc = ClassRegistry::FindByName(r.className.CStr());
        if (!desc || !DefMakes(def, desc) || StrCmp(desc->name, r.className.CStr()) != 0) {
            ZEL_LOG_ERROR("Failed to load '%s': entity %d is saved as class '%s', which definition '%s' does not make",
                          in.GetName(), r.id, r.className.CStr(), def->name.CStr());
            return false;
        }
        const u32 slot = static_cast<u32>(r.id) & static_cast<u32>(ENTITY_SLOT_MASK);
        if (r.id < 0 || slotUsed[slot]) {
            ZEL_LOG_ERROR("Failed to load '%s': the handle %d of '%s' is not valid or used twice", in.GetName(), r.id,
                          def->name.CStr());
            return false;
        }
        slotUsed[slot] = true;
    }
    // Every entity's record is at least SAVE_ENTITY_RECORD_MIN_BYTES long: a file cannot ask
    // for more entities than it could hold, so the entities made stay linear in its size.
    const u32 left = in.GetSize() > in.Tell() ? in.GetSize() - in.Tell() : 0;
    if (u64(count) * SAVE_ENTITY_RECORD_MIN_BYTES > left) {
        ZEL_LOG_ERROR("Failed to load '%s': %u entities saved, but only %u bytes hold their records", in.GetName(),
                      count, left);
        return false;
    }
    return true;
}

// Whether a written save's header and entity headers read back as a load reads them, and
// its level is one of the game's.
bool SaveReadsBack(const u8* data, size_t size, const char* name)
{
    FileHandle in(MemoryFile::Create(data, static_cast<u32>(size), 0, false), name);
    if (SaveGame::CheckHeaderFrom(in) != SaveGame::Header::Good) {
        ZEL_LOG_ERROR("GameLogic::SaveGame: the header written for '%s' does not read back", name);
        return false;
    }
    SaveHeaders headers;
    if (!SaveReadHeaders(in, headers))
        return false;
    if (!GameLogic::IsSavedLevel(headers.level.CStr())) {
        ZEL_LOG_ERROR("GameLogic::SaveGame: '%s' would name the level '%s', which is not one of the game's", name,
                      headers.level.CStr());
        return false;
    }
    return true;
}

} // namespace

bool GameLogic::SaveGame()
{
    return SaveGameAs(SAVE_TEST_FILE);
}

bool GameLogic::SaveGameAs(const char* fileName)
{
    FixedPath path;
    if (!GetUserFilePath("GameLogic::SaveGame", fileName, path, SAVE_FOLDER))
        return false;
    return SaveGameTo(path.CStr());
}

bool GameLogic::IsSavedLevel(const char* level)
{
    if (!level || !*level || FileServer::IsUnsafeName(level))
        return false;
    FixedString<270> scene(level);
    scene.Append("\\Scene.xml");
    FileServer* files = FileServer::Get();
    return files && files->FileExists(scene.CStr());
}

bool GameLogic::HasLevelToSave() const
{
    return !m_multiplayer && EntityContainer::Get() && IsSavedLevel(SaveLevelPath(m_levelFolder.CStr()).CStr());
}

bool GameLogic::SaveGameTo(const char* fileName)
{
    MemoryTagScope tag("AI");
    if (m_multiplayer) {
        ZEL_LOG_ERROR("GameLogic::SaveGame: games are not saved in multiplayer");
        return false;
    }
    if (!EntityContainer::Get()) {
        ZEL_LOG_ERROR("GameLogic::SaveGame: there is no world to save");
        return false;
    }
    const FixedPath path(fileName ? fileName : "");
    // A save names its level, which a load starts first: before a level of the game runs
    // (the logos, a failed start) there is nothing a save could bring back.
    if (!HasLevelToSave()) {
        ZEL_LOG_WARNING("GameLogic::SaveGame: no level of the game is running ('%s'); nothing is saved, '%s' stays",
                        m_levelFolder.CStr(), path.CStr());
        return false;
    }
    FixedPath temporary = path;
    temporary.Append(".tmp");
    bool ok = false;
    SaveBufferFile* buffer = new (std::nothrow) SaveBufferFile;
    if (buffer) {
        FileHandle body(buffer, temporary.CStr());
        buffer->AddRef(); // the handle's reference and this one
        ok = SaveGame::WriteHeaderTo(body) && WriteSaveBody(body) && !body.HasError();
        // What the load checks before it gives up the running level reads back from the
        // bytes written: a save that would be refused never replaces the one there.
        ok = ok && SaveReadsBack(buffer->Data(), buffer->Size(), path.CStr());
        // Never through a link or a pipe at the name or its temporary file.
        ok = ok && userfile::WriteReplacing("GameLogic::SaveGame", path.CStr(), buffer->Data(), buffer->Size());
        buffer->Release();
    }
    if (!ok) {
        ZEL_LOG_ERROR("GameLogic::SaveGame: the save to '%s' failed; the previous save stays", path.CStr());
    }
    return ok;
}

bool GameLogic::WriteSaveBody(FileHandle& out)
{
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return false;
    container->PurgeRemoved();
    // Only this save's entities register their sounds.
    SavedSoundChannels::Clear();

    std::vector<BaseEntity*> entities;
    SaveForEachEntity([&](BaseEntity* e) {
        if (!e->GetDef()) {
            FixedString<ENTITY_DESCRIPTION_SIZE> text;
            e->GetDebugDescription(text);
            ZEL_LOG_WARNING("GameLogic::SaveGame: '%s' has no definition and is not saved", text.CStr());
            return;
        }
        entities.push_back(e);
    });

    bool ok = SaveWriteLevelPath(m_levelFolder.CStr(), out) && SaveGame::WriteFloat(EntityContainer::s_frameTime, out) &&
              SaveGame::WriteFloat(EntityContainer::s_time, out) &&
              SaveGame::WriteU32(EntityContainer::s_updateStamp, out) &&
              SaveGame::WriteU32(static_cast<u32>(entities.size()), out);
    if (ok) {
        SaveBytes headers(out);
        for (BaseEntity* e : entities) {
            const ClassDesc* desc = e->GetClassDesc();
            const char* className = desc && desc->name ? desc->name : "";
            headers.Text(className, static_cast<u32>(std::strlen(className)));
            headers.I32(e->GetDef()->index);
            headers.Text(e->m_name.Data(), e->m_name.Length());
            headers.I32(e->GetId().value);
        }
        ok = headers.Flush();
    }
    for (BaseEntity* e : entities) {
        if (!ok)
            break;
        ok = e->SaveBinary(out);
    }
    if (ok) {
        const RelationshipTable* table = RelationshipTable::Get();
        SaveBytes relationships(out);
        for (u32 i = 0; i < u32(RELATIONSHIP_ENTRIES); ++i)
            relationships.I32(table ? table->GetEntries()[i] : (i % 33 == 0 ? 0 : 1));
        ok = relationships.Flush();
    }
    ok = ok && AutoFadeRemoveList::SaveBinary(out);
    if (ok) {
        ActionEventManager* actions = ActionEventManager::Get();
        ok = actions ? actions->SaveBinary(out) : SaveGame::WriteU32(0, out);
    }
    if (ok) {
        ScreenEffects* fx = ScreenEffects::Get();
        ok = fx && fx->SaveBinary(out);
    }
    if (ok) {
        ParticlesStorage* particles = ParticlesStorage::Get();
        ok = particles ? particles->SaveSpawnedEffects(out) : SaveGame::WriteU32(0, out);
    }
    if (ok) {
        SoundSystem* sound = SoundSystem::Get();
        if (sound) {
            ok = sound->Save(out);
        } else {
            const std::vector<u8> silent(SOUND_SAVE_BYTES, 0);
            ok = out.Write(silent.data(), SOUND_SAVE_BYTES) == SOUND_SAVE_BYTES;
        }
    }
    // The list is emptied whether or not this save got that far.
    if (!ok)
        SavedSoundChannels::Clear();
    return ok && SavedSoundChannels::Save(out);
}

bool GameLogic::ReadSaveLevelPath(const char* fileName, FixedString<260>& out, FileAccess access)
{
    out.Clear();
    FileHandle in;
    if (!SaveGame::ReadHeader(in, fileName, access)) {
        if (!in.IsOpen())
            ZEL_LOG_ERROR("Failed to open save game '%s'", fileName ? fileName : "");
        return false;
    }
    return SaveReadLevelPath(in, out);
}

bool GameLogic::CheckSaveHeaders(const char* fileName, FileAccess access)
{
    MemoryTagScope tag("AI");
    FileHandle in;
    if (!SaveGame::ReadHeader(in, fileName, access)) {
        if (!in.IsOpen())
            ZEL_LOG_ERROR("Failed to open save game '%s'", fileName ? fileName : "");
        return false;
    }
    SaveHeaders headers;
    return SaveReadHeaders(in, headers);
}

bool GameLogic::LoadGame(const char* fileName, FileAccess access)
{
    MemoryTagScope tag("AI");
    FileHandle file;
    if (!SaveGame::ReadHeader(file, fileName, access)) {
        if (!file.IsOpen())
            ZEL_LOG_ERROR("Failed to open save game '%s'", fileName ? fileName : "");
        return false;
    }
    // The body is read into memory at once; the records then read from there.
    const u32 size = file.GetSize();
    if (size > SaveBufferFile::SAVE_MAX_BYTES) {
        ZEL_LOG_ERROR("Failed to load '%s': %u bytes", file.GetName(), size);
        return false;
    }
    const u32 at = file.Tell();
    std::vector<u8> body(size > at ? size - at : 0);
    if (!body.empty() && file.Read(body.data(), static_cast<u32>(body.size())) != body.size()) {
        ZEL_LOG_ERROR("Failed to load '%s': the file does not read", file.GetName());
        return false;
    }
    file.Close();
    FileHandle in(MemoryFile::Create(body.data(), static_cast<u32>(body.size()), 0, false), fileName);
    if (!ReadSaveBody(in))
        return false;
    ApplyLevelEnvironment();
    // The level runs on from the saved moment; the mission's OnStart does not run again.
    m_started = true;
    return true;
}

bool GameLogic::KeepRunningWorld(std::vector<u8>& out)
{
    MemoryTagScope tag("AI");
    out.clear();
    if (m_multiplayer || !EntityContainer::Get())
        return false;
    SaveBufferFile* buffer = new (std::nothrow) SaveBufferFile;
    if (!buffer)
        return false;
    bool ok = false;
    {
        FileHandle body(buffer, "the running level");
        buffer->AddRef(); // the handle's reference and this one
        ok = WriteSaveBody(body) && !body.HasError();
    }
    if (ok)
        out.assign(buffer->Data(), buffer->Data() + buffer->Size());
    buffer->Release();
    return ok;
}

bool GameLogic::RestoreRunningWorld(const std::vector<u8>& body)
{
    MemoryTagScope tag("AI");
    FileHandle in(MemoryFile::Create(body.data(), static_cast<u32>(body.size()), 0, false), "the running level");
    if (!ReadSaveBody(in))
        return false;
    ApplyLevelEnvironment();
    m_started = true;
    return true;
}

bool GameLogic::ReadSaveBody(FileHandle& in)
{
    EntityContainer* container = EntityContainer::Get();
    const EntityDefs* defs = EntityDefs::Get();
    if (!container || !defs) {
        ZEL_LOG_ERROR("Failed to load '%s': the game has no entity world", in.GetName());
        return false;
    }
    const auto cut = [&](const char* what) {
        ZEL_LOG_ERROR("Failed to load '%s': %s", in.GetName(), what);
        return false;
    };
    SaveHeaders headers;
    if (!SaveReadHeaders(in, headers))
        return false;
    EntityContainer::s_frameTime = headers.frameTime;
    EntityContainer::s_time = headers.worldTime;
    EntityContainer::s_updateStamp = headers.frameNumber;
    const std::vector<SaveEntityRecord>& records = headers.records;
    std::vector<bool> precached(defs->GetCount(), false);
    for (const SaveEntityRecord& r : records) {
        const EntityDef* def = defs->GetAt(static_cast<u32>(r.defIndex));
        // What the definition names (models, effects, children) is loaded once, as a
        // level's entities have it before they spawn.
        if (!precached[static_cast<u32>(r.defIndex)]) {
            precached[static_cast<u32>(r.defIndex)] = true;
            PrecacheDefTable(def);
        }
        if (!container->CreateEntityFromSave(def->name.CStr(), r.name.IsEmpty() ? nullptr : r.name.CStr(), r.id)) {
            ZEL_LOG_ERROR("Failed to create def '%s'", def->name.CStr());
            return false;
        }
        LoadingTick();
    }

    // Each entity builds from its definition what only Spawn makes and no record carries (a
    // vehicle's motor, wheels and parameter sets), while the container makes no entity: the
    // links an entity keeps to others (guns, booster, cabin, driver, effects) are the
    // saved entities', which its record names.
    RestoringScope restoring(*container);
    {
        std::vector<BaseEntity*> created;
        SaveForEachEntity([&](BaseEntity* e) { created.push_back(e); });
        for (BaseEntity* e : created)
            if (e->GetId().GetEntity() == e && e->GetDef())
                e->Spawn(e->GetDef()->table);
        for (const SaveEntityRecord& r : records) {
            if (!EntityId(r.id).GetEntity()) {
                ZEL_LOG_ERROR("Failed to load '%s': entity %d removed itself when it was spawned", in.GetName(), r.id);
                return false;
            }
        }
    }

    // The list holds the scene physics entity and the created entities in saved order.
    struct Placed {
        u32 depth;
        BaseEntity* entity;
        Matrix4 world;
    };
    std::vector<Placed> placed;
    placed.reserve(records.size());
    bool ok = true;
    SaveForEachEntity([&](BaseEntity* e) {
        if (!ok)
            return;
        if (!e->LoadBinary(in)) {
            // The record's reader logged the ERROR that says why (one ERROR a refused save);
            // this names the entity, at a level the player's log keeps.
            ZEL_LOG_WARNING("Failed to load '%s': the record of entity %d does not read", in.GetName(), e->GetId().value);
            ok = false;
            return;
        }
        placed.push_back({0, e, e->GetWorldMatrix()});
        e->Precache();
        LoadingTick();
    });
    if (!ok)
        return false;
    // A parent placed after its child took the child along: every entity goes back to its
    // saved place, parents first.
    for (Placed& p : placed)
        for (const BaseEntity* up = p.entity->GetParent(); up && p.depth < ENTITY_MAX_OBJECTS; up = up->GetParent())
            ++p.depth;
    std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.depth < b.depth; });
    for (const Placed& p : placed)
        p.entity->SetWorldMatrix(p.world);

    if (InitPhysicsScene() && container->CreateAllPhysics()) {
        PhysicsWorld::SettleFrozen();
        container->UpdateAllRenderBounds();
    }
    for (const Placed& p : placed)
        p.entity->OnSaveLoaded();
    // Settling the bodies writes their poses back, and a parent moved so takes its bound
    // children to its bones as they are now, where a held weapon was saved where the
    // holder's last frame put it: what rides on a parent without a body of its own goes
    // back to its saved place, parents first.
    for (const Placed& p : placed) {
        PhysicsActor* actor = nullptr;
        if (p.entity->GetParent() && p.entity->GetActors(&actor, 1) == 0)
            p.entity->SetWorldMatrix(p.world);
    }

    i32 entries[RELATIONSHIP_ENTRIES];
    for (i32& v : entries) {
        if (!SaveReadI32(in, v))
            return cut("the relationship table is cut short");
        if (v < RELATIONSHIP_FRIENDLY || v > RELATIONSHIP_HOSTILE)
            return cut("the relationship table holds a value outside 0..2");
    }
    if (RelationshipTable* table = RelationshipTable::Get())
        std::memcpy(table->GetEntries(), entries, sizeof entries);
    if (!AutoFadeRemoveList::LoadBinary(in))
        return cut("the fade list does not read");
    if (ActionEventManager* actions = ActionEventManager::Get()) {
        if (!actions->LoadBinary(in))
            return cut("the pending action events do not read");
    }
    ScreenEffects* fx = ScreenEffects::Get();
    if (!fx || !fx->LoadBinary(in))
        return cut("the screen effects do not read");
    if (ParticlesStorage* particles = ParticlesStorage::Get()) {
        if (!particles->LoadSpawnedEffects(in))
            return cut("the particle effects do not read");
    } else {
        u32 spawned = 0;
        if (!SaveGame::ReadU32(in, spawned) || spawned != 0)
            return cut("the particle effects do not read");
    }
    if (SoundSystem* sound = SoundSystem::Get()) {
        if (!sound->Load(in))
            return cut("the sound state does not read");
    } else {
        std::vector<u8> skipped(SOUND_SAVE_BYTES);
        if (in.Read(skipped.data(), SOUND_SAVE_BYTES) != SOUND_SAVE_BYTES)
            return cut("the sound state is cut short");
    }
    if (!SavedSoundChannels::Load(in))
        return false;
    restoring.End();
    TakeLoadedPlayer();
    return true;
}

void GameLogic::TakeLoadedPlayer()
{
    if (m_multiplayer || m_localSlot == GAME_NO_LOCAL_SLOT)
        return;
    Player* player = nullptr;
    BaseEntity* portrait = nullptr;
    std::vector<BaseEntity*> spare;
    SaveForEachEntity([&](BaseEntity* e) {
        if (!player)
            player = Player::Cast(e);
        if (GetPlayerPeers().IsHudPortrait(e)) {
            if (!portrait)
                portrait = e;
            else
                spare.push_back(e);
        }
    });
    // One player, one portrait: a second one in a save has no owner.
    for (BaseEntity* e : spare)
        e->Remove();
    if (player)
        player->TakeOverFromSave(m_localSlot, portrait);
}

} // namespace zel::ai
