// Sound scripts: reading `Snd`, look-up by name and precaching.
#include "sound/SoundScript.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"
#include "sound/SoundCVars.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// Stands in for an entry that is not a string, so that callers have text to look up and log. A
// null from GetFileName means instead that the index is out of range.
constexpr const char* BAD_FILE_NAME = "<bad file name>";

bool StartsWithLetter(const char* name)
{
    return name && ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

bool ReadFlag(const ScriptDict& table, const char* key, bool defaultValue)
{
    // The default is put in first and stands unless GetBool overwrites it.
    bool value = defaultValue;
    table.GetBool(key, value);
    return value;
}

// Find searches with the same StrCmp order; changing one without the other would break its binary
// search.
bool NameLess(const SoundScript* a, const SoundScript* b)
{
    return StrCmp(a->name.CStr(), b->name.CStr()) < 0;
}

} // namespace

// Fills the script's fields from its table. Only a missing, empty or wrongly typed 'file' makes it
// fail; a bad group or volume is logged and replaced by a usable value, so the script still loads.
bool SoundScript::Parse()
{
    const char* scriptName = name.CStr();
    switch (table.GetType("file")) {
    case ScriptValueType::String: {
        const char* file = nullptr;
        if (!table.GetString("file", file) || !file || !*file) {
            ZEL_LOG_ERROR("Sound script: empty 'file' field for script '%s'", scriptName);
            return false;
        }
        fileCount = 1;
        break;
    }
    case ScriptValueType::Table: {
        table.GetDict("file", fileTable);
        const int pairs = fileTable.GetPairCount();
        if (pairs <= 0) {
            ZEL_LOG_ERROR("Sound script: empty 'file' table for script '%s'", scriptName);
            return false;
        }
        fileCount = u32(pairs);
        // The console variable gives the default limit and the script's own maxSounds takes its
        // place; zero or less means no limit. With 10 files and a limit of 6, fileCount becomes 6
        // and the last four entries are not used.
        int cap = s_maxSoundsPerScript.GetInt();
        table.GetInt("maxSounds", cap);
        if (cap > 0 && u32(cap) < fileCount)
            fileCount = u32(cap);
        break;
    }
    default:
        ZEL_LOG_ERROR("Sound script: field 'file' for script '%s' does not exist or it's neither table nor string",
                      scriptName);
        return false;
    }

    // Read ahead of the other flags because it also serves as the default for ignorePitchMul.
    const bool isGlobal = ReadFlag(table, "global", false);
    // Only the user music mark survives, since it does not come from the table; the other flags
    // are rebuilt from nothing.
    flags &= SOUND_SCRIPT_USER_MUSIC;
    if (ReadFlag(table, "stream", false))
        flags |= SOUND_SCRIPT_STREAM;
    if (ReadFlag(table, "loop", false))
        flags |= SOUND_SCRIPT_LOOP;
    if (ReadFlag(table, "playOnce", true))
        flags |= SOUND_SCRIPT_PLAY_ONCE;
    if (isGlobal)
        flags |= SOUND_SCRIPT_GLOBAL;
    if (ReadFlag(table, "noDups", false))
        flags |= SOUND_SCRIPT_NO_DUPS;
    if (ReadFlag(table, "noOcclusion", false))
        flags |= SOUND_SCRIPT_NO_OCCLUSION;
    if (ReadFlag(table, "ignorePitchMul", isGlobal))
        flags |= SOUND_SCRIPT_IGNORE_PITCH_MUL;

    float maxPlayDistance = 0.0f;
    table.GetFloat("maxPlayDistance", maxPlayDistance);
    // Kept squared so that Play can compare it with a squared distance and needs no square root:
    // 50 is stored as 2500. Zero stays zero, which Play takes as no limit.
    maxPlayDistanceSq = maxPlayDistance * maxPlayDistance;

    group = 0;
    table.GetInt("group", group);
    if (group < 0 || group >= int(SOUND_GROUP_COUNT)) {
        ZEL_LOG_ERROR("Sound script: 'group' value for script '%s' should be in range [0, %d]", scriptName,
                      int(SOUND_GROUP_COUNT) - 1);
        group = 0;
    }

    priority = SOUND_DEFAULT_PRIORITY;
    table.GetInt("priority", priority);
    // Unlike group and volume, a priority out of range is corrected without a message: 300 becomes
    // 255.
    priority = std::clamp(priority, 0, 255);

    volume = 1.0f;
    table.GetFloat("volume", volume);
    // Written as a negated range so that a NaN, which fails both comparisons, is caught as well.
    // The small margin lets a rounding error just above 1 pass without a message, and the min
    // below trims it. A volume of 1.5 is logged and becomes 1, and -0.2 becomes 0.
    if (!(volume >= 0.0f && volume <= 1.00001f)) {
        ZEL_LOG_ERROR("Sound script: 'volume' value for script '%s' should be in range [0, 1]", scriptName);
        volume = volume > 1.0f ? 1.0f : 0.0f; // a NaN counts as below the range
    }
    volume = std::min(volume, 1.0f);
    return true;
}

// Runs a data file, then fetches the global table it is expected to define. Success means both
// steps worked and table refers to the result.
bool RunSoundDataFile(const char* fileName, const char* tableName, const char* owner, ScriptDict& table)
{
    ScriptServer* server = ScriptServer::Get();
    if (!server->RunDataFile(fileName)) {
        ZEL_LOG_ERROR("Failed loading sound scripts: %s", server->GetLastError());
        return false;
    }
    if (!server->Globals().GetDict(tableName, table)) {
        ZEL_LOG_ERROR("%s: could not find global script table '%s'", owner, tableName);
        return false;
    }
    return true;
}

SoundScriptList::SoundScriptList() = default;

SoundScript* SoundScriptList::NewScript(const char* name, const ScriptDict& table)
{
    void* memory = m_pool.Take();
    if (!memory)
        return nullptr;
    // The object is built in pool memory, so it must end in ReleaseScript and not in a plain
    // delete.
    SoundScript* script = new (memory) SoundScript();
    script->name = name;
    script->table = table;
    return script;
}

void SoundScriptList::ReleaseScript(SoundScript* script)
{
    // The destructor has to run first, because Give overwrites the start of the record with its
    // free-list link.
    script->~SoundScript();
    m_pool.Give(script);
}

// Takes over the script only on success; on failure the list is unchanged and the caller must
// release the script. It adds at the end, so Sort has to follow before the next Find.
bool SoundScriptList::Append(SoundScript* script)
{
    if (m_count == m_capacity) {
        // Capacity doubles from 64 to 128, 256 and so on. The old array is deleted only after the
        // new one exists and holds the copied pointers.
        const u32 capacity = m_capacity ? m_capacity * 2 : 64;
        MemoryTagScope tag(SOUND_MEMORY_TAG);
        auto* grown = new (std::nothrow) SoundScript*[capacity];
        if (!grown)
            return false;
        std::copy(m_scripts, m_scripts + m_count, grown);
        delete[] m_scripts;
        m_scripts = grown;
        m_capacity = capacity;
    }
    m_scripts[m_count++] = script;
    return true;
}

void SoundScriptList::Sort()
{
    std::sort(m_scripts, m_scripts + m_count, NameLess);
}

bool SoundScriptList::LoadScripts()
{
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    if (!RunSoundDataFile(SOUND_SCRIPTS_FILE, "Snd", "Sound scripts", m_snd))
        return false;
    ScriptDictIter it(m_snd);
    if (it.First()) {
        do {
            ScriptDict value;
            const char* key = nullptr;
            // In a do-while loop, continue goes on to the it.Next() test, so a skipped entry does
            // not stop the walk.
            if (!it.GetValueDict(value) || !it.GetKeyString(key) || !key)
                continue;
            if (!StartsWithLetter(key)) {
                ZEL_LOG_ERROR("Sound script: bad name '%s', it should start w/ letter", key);
                continue;
            }
            // Save records are read back into buffers of this size, terminator included, so a
            // longer name could be written but not loaded again.
            if (StrLen(key) >= SOUND_SCRIPT_NAME_SIZE) {
                ZEL_LOG_ERROR("Sound script: name '%s' is longer than %u characters, skipping it", key,
                              SOUND_SCRIPT_NAME_SIZE - 1);
                continue;
            }
            SoundScript* script = NewScript(key, value);
            if (!script)
                continue;
            // If either step fails, the script is not in the list and nothing else would release
            // it.
            if (!script->Parse() || !Append(script)) {
                ZEL_LOG_ERROR("Sound script: failed to initialize script '%s', skipping it", key);
                ReleaseScript(script);
            }
        } while (it.Next());
        it.Finish();
    }
    // One sort after the loop is enough, as nothing looks a script up while the list is being
    // filled.
    Sort();
    return true;
}

SoundScript* SoundScriptList::Find(const char* name) const
{
    if (!name)
        name = "";
    SoundScript** end = m_scripts + m_count;
    // The search yields the first name not less than the wanted one, which need not be equal:
    // among "a" and "c", looking for "b" lands on "c". Hence the comparison that follows.
    SoundScript** at = std::lower_bound(m_scripts, end, name, [](const SoundScript* s, const char* n) {
        return StrCmp(s->name.CStr(), n) < 0;
    });
    if (at == end || StrCmp((*at)->name.CStr(), name) != 0)
        return nullptr;
    return *at;
}

SoundScript* SoundScriptList::Precache(const char* name)
{
    SoundScript* script = Find(name);
    if (!script) {
        if (s_logPrecache.GetBool())
            ZEL_LOG_WARNING("Could not find sound script '%s'", name ? name : "");
        return nullptr;
    }
    // SoundScriptInstance::Release clears this mark when it deletes a sound of the script, so the
    // next call goes through the files again.
    if (script->precached)
        return script;
    SoundSystem* sound = SoundSystem::Get();
    u32 missing = script->fileCount;
    for (u32 i = 0; i < script->fileCount; ++i) {
        const char* file = GetFileName(script, i);
        // A file that is already loaded, perhaps through another script, is not loaded a second
        // time.
        if (sound->FindSoundIdByFile(file) != -1 || sound->LoadSound(script, file, int(i)) != -1)
            --missing;
    }
    if (s_logPrecache.GetBool())
        ZEL_LOG_WARNING("Precaching sound script '%s': %s", script->name.CStr(), missing ? "Failed" : "Ok");
    // Set even when some files failed, so later calls don't repeat the attempt; the count of
    // missing files serves the log message alone.
    script->precached = true;
    return script;
}

bool SoundScriptList::AddCustomMusic(const char* scriptName, const char* fileName)
{
    if (!scriptName || Find(scriptName) || StrLen(scriptName) >= SOUND_SCRIPT_NAME_SIZE)
        return false;
    // Builds the same kind of table a data script would supply, so that Parse treats both alike.
    ScriptDict table;
    if (!table.NewTable(ScriptServer::Get()->GetState()))
        return false;
    table.SetString("file", fileName);
    table.SetBool("stream", true);
    table.SetBool("loop", false);
    table.SetBool("global", true);
    table.SetBool("noOcclusion", true);
    table.SetBool("ignorePitchMul", true);
    table.SetInt("group", SOUND_GROUP_MUSIC);
    SoundScript* script = NewScript(scriptName, table);
    if (!script)
        return false;
    if (!script->Parse() || !Append(script)) {
        ZEL_LOG_ERROR("AddCustomMusic: failed to initialize custom music script '%s'", scriptName);
        ReleaseScript(script);
        return false;
    }
    // Marked after Parse, since the table has no key for this flag.
    script->flags |= SOUND_SCRIPT_USER_MUSIC;
    // The new script sits at the end of the array, where the binary search in Find could miss it.
    Sort();
    return true;
}

void SoundScriptList::DestroyScripts()
{
    // Scripts go before the pool's blocks, because their destructors work on memory inside those
    // blocks. Any SoundScript pointer kept elsewhere is invalid after this.
    for (u32 i = 0; i < m_count; ++i)
        ReleaseScript(m_scripts[i]);
    delete[] m_scripts;
    m_scripts = nullptr;
    m_count = 0;
    m_capacity = 0;
    m_pool.FreeBlocks();
    m_snd.Release();
}

const char* SoundScriptList::GetFileName(const SoundScript* script, u32 index)
{
    if (!script || index >= script->fileCount)
        return nullptr;
    const char* file = nullptr;
    // A valid fileTable means that 'file' was a table and index picks an entry; otherwise the
    // single string is the answer for index 0.
    if (script->fileTable.IsValid()) {
        if (script->fileTable.GetTypeByIndex(int(index)) != ScriptValueType::String ||
            !script->fileTable.GetStringByIndex(int(index), file))
            return BAD_FILE_NAME;
        return file;
    }
    if (script->table.GetType("file") != ScriptValueType::String || !script->table.GetString("file", file))
        return BAD_FILE_NAME;
    return file;
}

float SoundScriptList::GetMinDistance(const SoundScript* script)
{
    return ScriptDict::GetFloatOr(script->table, "minDistance", SOUND_DEFAULT_MIN_DISTANCE);
}

} // namespace zel
