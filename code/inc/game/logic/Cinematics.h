// Cinematics: scripted cut-scene sequences. "GameData/Cinematics.lua" defines the global
// table `Cinematics`; each entry is a sequence named by its key, with a `totalTime` and a
// timeline of command tables:
//
//     Cinematics = { intro = { totalTime = 6,
//         {type = "fadein", time = 0, time_to_fade = 1},
//         {type = "camera_anim", time = 0, file = "flyby"},
//         {type = "phrase", time_delta = 1, msg = "Start your engines", snd = "cine_voice"},
//         {type = "console", time = 5.9, cmd = "ed_camMode 2"},
//         OnFinish = function(self, seq) ... end } }
//
// Types: fadeout, fadein, flash (ScreenEffects), phrase (a subtitle through UI:ShowCinemaText
// and a sound), sound, eval_script (a script text), mission_script (a Mission method),
// entity_event (an action fired at a named entity), console (command text) and camera_anim
// (cam_set and cam_animPlay of a camera). The object is one of the game managers: loaded at
// boot, played one sequence at a time by the game frame, stopped without callbacks by a
// level reset; the console commands "cinematics_play", "cinematics_stop" and
// "cinematics_reload" drive it.
//
// The file and the texts in it are data (a mod may ship them): script texts run as data
// chunks under the data budgets, console texts run at once as data text, only their own
// commands (nothing else waiting in the command buffer runs early).
// Main thread only.
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Types.h"
#include "script/ScriptTable.h"
#include "sound/SoundChannel.h"
#include "sound/SoundScriptInstance.h"

#include <string>
#include <vector>

namespace zel::ai {

constexpr u32 CINEMATICS_MAX_SEQUENCES = 100;
constexpr u32 CINEMATICS_NAME_SIZE = 35;
constexpr u32 CINEMATICS_MAX_SOUNDS = 32;
constexpr float CINEMATICS_MIN_TOTAL_TIME = 0.01f;
constexpr const char* CINEMATICS_FILE = "GameData/Cinematics.lua";

enum CineCommandType : i32 {
    CINE_FADEOUT = 0,
    CINE_FADEIN = 1,
    CINE_FLASH = 2,
    CINE_PHRASE = 3,
    CINE_SOUND = 4,
    CINE_EVAL_SCRIPT = 5,
    CINE_MISSION_SCRIPT = 6,
    CINE_ENTITY_EVENT = 7,
    CINE_CONSOLE = 8,
    CINE_CAMERA_ANIM = 9,
};

struct CineCommand {
    i32 type = CINE_FADEOUT;
    float time = 0.0f;
    float number = 0.0f; // the fade time, or the phrase's timeout
    std::string text1;   // msg, file, cmd, method or entity
    std::string text2;   // snd or action
    std::string text3;   // param
};

struct CineSequence {
    float totalTime = 0.0f;
    FixedString<CINEMATICS_NAME_SIZE> name;
    std::vector<CineCommand*> commands; // from the command pool, in time order
    ScriptDict table;
};

// How cine sounds start, play and stop: the sound system by default; tests and tools set
// their own (null restores the default).
struct CineSoundHooks {
    // Starts the sound script once at the world origin at volume 1; false when it holds
    // no sound (nothing is kept then).
    bool (*start)(const char* name, SoundScriptInstance& instance, SoundChannel& channel);
    bool (*isPlaying)(const SoundChannel& channel);
    // Stops the channel and releases the instance.
    void (*stop)(SoundScriptInstance& instance, SoundChannel& channel);
    // Releases the instance of a sound that ended.
    void (*release)(SoundScriptInstance& instance);
};

class Cinematics {
public:
    // The one object (memory tag "Cinematics"); Create returns the existing one.
    static Cinematics* Create();
    // Clears and frees it with the command pool.
    static void Destroy();
    static Cinematics* Get() { return s_instance; }
    // Whether a sequence plays (false without the object).
    static bool IsAnyPlaying();
    static void SetSoundHooks(const CineSoundHooks* hooks);

    // Loads the sequences of CINEMATICS_FILE; false (ERROR) when the file does not run or
    // defines no table. Without the file there are no sequences (true).
    bool Init();
    // Stops the sounds, destroys the sequences, releases the table.
    void Clear();
    // Starts the sequence of that name (true without doing anything while
    // cinematics_ignore is set); false with an ERROR for an unknown name.
    bool PlaySequence(const char* name);
    void StopSequence(bool callOnStop, bool callOnFinish);
    void Update(float dt);
    // The playing sequence's line and the count of cine sounds (debug text).
    void DrawDebugInfo() const;

    bool IsPlaying() const { return m_current != nullptr && m_time >= 0.0f; }
    float GetTime() const { return m_time; }
    u32 GetSequenceCount() const { return m_count; }
    const CineSequence* GetSequence(u32 i) const { return i < m_count ? m_sequences[i] : nullptr; }
    const CineSequence* FindSequence(const char* name) const;
    const CineSequence* GetCurrent() const { return m_current; }
    u32 GetActiveSoundCount() const { return m_soundCount; }
    // Command records carved from the pool's blocks, and the pool's block count.
    static u32 GetPoolBlockCount();

    // The loading and playing steps (public for tests and tools).
    bool ParseSequenceDesc(const char* name, CineSequence& sequence, const ScriptDict& table);
    bool ParseSequenceCmdDesc(CineCommand& command, CineSequence& sequence, const ScriptDict& table);
    void PerformFrameCommand(CineSequence& sequence, const CineCommand& command);
    // Starts a cine sound (ERROR at 32 active).
    bool StartCineSound(const char* name);

private:
    Cinematics() = default;
    ~Cinematics();
    void DestroySequence(CineSequence* sequence);
    void StopAllSounds();
    // Calls table:method(table) when the sequence's table has the function.
    static void CallSequenceMethod(const ScriptDict& table, const char* method);

    static Cinematics* s_instance;

    ScriptDict m_table;
    CineSequence* m_current = nullptr;
    u32 m_count = 0;
    CineSequence* m_sequences[CINEMATICS_MAX_SEQUENCES] = {};
    float m_time = -1.0f;
    u32 m_nextCommand = 0;
    bool m_stopped = true;
    // Changes with every start and stop: a command that started, stopped or reloaded the
    // sequences ends the frame's walk over the old timeline.
    u32 m_generation = 0;

    struct CineSound {
        SoundScriptInstance instance;
        SoundChannel channel;
    };
    CineSound m_sounds[CINEMATICS_MAX_SOUNDS];
    u32 m_soundCount = 0;
};

} // namespace zel::ai
