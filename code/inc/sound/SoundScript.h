// Sound scripts: named descriptions of one kind of sound, read from the global table `Snd`
// of "sounds/sounds.snd". Each entry names its file (or a table of variant files) and how
// it plays: streamed, global (2-D) or positional, its volume group, priority, volume and
// distances. Game code names a script, precaches it while a level or an entity is
// prepared (SoundSystem::PrecacheScript) and plays it through a SoundScriptInstance.
//
//     Snd = { engine_idle = { file = { "sounds/idle1.wav", "sounds/idle2.wav" },
//                             group = 0, volume = 0.8, maxPlayDistance = 80 } }
//
// The music manager adds scripts for the user's own tracks at run time (AddCustomMusic).
#pragma once

#include "kernel/FixedString.h"
#include "script/ScriptTable.h"
#include "sound/SoundRecordPool.h"

namespace zel {

constexpr u32 SOUND_SCRIPT_NAME_SIZE = 52; // names up to 51 characters
constexpr int SOUND_DEFAULT_PRIORITY = 128;
constexpr float SOUND_DEFAULT_MIN_DISTANCE = 2.0f;
constexpr float SOUND_DEFAULT_MAX_DISTANCE = 1000000000.0f;
constexpr int SOUND_DEFAULT_MAX_PLAYBACKS = 16;

enum SoundScriptFlags : u8 {
    SOUND_SCRIPT_STREAM = 0x01,
    SOUND_SCRIPT_LOOP = 0x02,
    SOUND_SCRIPT_PLAY_ONCE = 0x04,
    SOUND_SCRIPT_GLOBAL = 0x08,
    SOUND_SCRIPT_NO_DUPS = 0x10,
    SOUND_SCRIPT_NO_OCCLUSION = 0x20,
    SOUND_SCRIPT_IGNORE_PITCH_MUL = 0x40,
    SOUND_SCRIPT_USER_MUSIC = 0x80,
};

// Runs a sound data file through the script server, under its data budgets, and takes
// its global table; false with an ERROR line on failure.
bool RunSoundDataFile(const char* fileName, const char* tableName, const char* owner, ScriptDict& table);

class SoundScript {
public:
    u8 flags = 0;
    ScriptDict table;     // the script's own table in `Snd`
    int group = 0;        // 0..31
    u32 fileCount = 0;    // number of variants
    ScriptDict fileTable; // the `file` table; empty when `file` is one string
    FixedString<SOUND_SCRIPT_NAME_SIZE - 1> name;
    int priority = SOUND_DEFAULT_PRIORITY; // 0..255
    float volume = 1.0f;                   // 0..1
    float maxPlayDistanceSq = 0.0f;        // 0: no limit
    bool precached = false;

    bool Has(u8 flag) const { return (flags & flag) != 0; }
    bool IsGlobal() const { return Has(SOUND_SCRIPT_GLOBAL); }
    bool IsStream() const { return Has(SOUND_SCRIPT_STREAM); }
    // Reads the table's fields (file, flags, distances, group, priority, volume); false
    // with an ERROR line when the script cannot be used.
    bool Parse();
};

// The name-sorted list of every sound script; one, owned by the SoundSystem.
class SoundScriptList {
public:
    SoundScriptList();
    ~SoundScriptList() { DestroyScripts(); }
    SoundScriptList(const SoundScriptList&) = delete;
    SoundScriptList& operator=(const SoundScriptList&) = delete;

    // Runs "sounds/sounds.snd" and reads `Snd`; loads no sound file.
    bool LoadScripts();
    // Exact, case-sensitive; null when unknown.
    SoundScript* Find(const char* name) const;
    // Loads every variant file of the script once; null when the name is unknown.
    SoundScript* Precache(const char* name);
    // A streamed, global script of group 1 for one user track.
    bool AddCustomMusic(const char* scriptName, const char* fileName);
    void DestroyScripts();

    u32 GetCount() const { return m_count; }
    SoundScript* GetAt(u32 i) const { return m_scripts[i]; }
    // The variant's file name; "<bad file name>" when the entry is no string; null when
    // index is not below the file count.
    static const char* GetFileName(const SoundScript* script, u32 index);
    static float GetMinDistance(const SoundScript* script);

private:
    SoundScript* NewScript(const char* name, const ScriptDict& table);
    void ReleaseScript(SoundScript* script);
    bool Append(SoundScript* script);
    void Sort();

    ScriptDict m_snd;
    SoundScript** m_scripts = nullptr;
    u32 m_count = 0;
    u32 m_capacity = 0;
    SoundRecordPool m_pool{sizeof(SoundScript)};
};

} // namespace zel
