// Cinematics: loading the sequences, the timeline walk, the frame commands and the cine
// sounds.
#include "game/logic/Cinematics.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "engine/ParticlesStorage.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/ScreenEffects.h"
#include "game/logic/GameLogic.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "rendersystem/DebugText.h"
#include "script/ScriptFrameBudget.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

// Plays scripted sequences: timed lists of commands for fades, sounds, subtitles, script calls,
// entity actions and cameras. Init() runs the data file and parses its table into sequences whose
// commands are sorted by time. PlaySequence() sets the clock to zero, and Update() moves it on,
// performs the commands that have come due and ends the sequence after its total time. Commands
// and callbacks may stop, replace or reload sequences while they run, so m_generation is raised on
// each such change and compared afterwards, before old pointers are used again. Cine sounds live
// in a list of their own.
CVar cinematics_ignore("cinematics_ignore", CVAR_INT, "0", CVAR_NONE);
// Zero hides the text of a phrase command; its sound still plays.
CVar cinematics_subtitles("cinematics_subtitles", CVAR_INT, "1", CVAR_NONE);

namespace {

struct CineTypeName {
    const char* name;
    CineCommandType type;
};

constexpr CineTypeName CINE_TYPES[] = {
    {"fadeout", CINE_FADEOUT},         {"fadein", CINE_FADEIN},       {"flash", CINE_FLASH},
    {"phrase", CINE_PHRASE},           {"sound", CINE_SOUND},         {"eval_script", CINE_EVAL_SCRIPT},
    {"mission_script", CINE_MISSION_SCRIPT}, {"entity_event", CINE_ENTITY_EVENT}, {"console", CINE_CONSOLE},
    {"camera_anim", CINE_CAMERA_ANIM},
};

// Names the evaluated text both for the frame budget and for the script server.
constexpr const char* CINE_EVAL_CHUNK = "CineSequence_String";

// The command records: 32 KiB blocks under the memory tag "Cinematics", with a free list.
struct CineCommandPool {
    ParticlePool pool;
    // The pool is set up on the first New(), so a game without sequences never allocates a block.
    bool ready = false;
    // Counts the records handed out and not yet returned; FreeBlocks() gives the memory back only
    // when it is zero.
    u32 live = 0;
    CineCommand* New()
    {
        if (!ready) {
            pool.Init(static_cast<u32>(sizeof(CineCommand)));
            ready = true;
        }
        void* memory = nullptr;
        {
            MemoryTagScope tag("Cinematics");
            memory = pool.Alloc();
        }
        if (!memory)
            return nullptr;
        ++live;
        // The pool gives raw memory, so the record is constructed in place.
        return new (memory) CineCommand();
    }
    void Free(CineCommand* c)
    {
        if (!c)
            return;
        // The strings in the command own memory of their own, so the destructor has to run before
        // the record goes back to the pool.
        c->~CineCommand();
        pool.Free(c);
        --live;
    }
    void FreeBlocks()
    {
        if (live == 0)
            pool.FreePages();
    }
};

CineCommandPool g_cineCommands;

bool DefaultCineSoundStart(const char* name, SoundScriptInstance& instance, SoundChannel& channel)
{
    SoundSystem* sound = SoundSystem::Get();
    if (!sound || !SoundSystem::IsSoundOn())
        return false;
    sound->PrecacheScript(name);
    instance = SoundScriptInstance::Create(name);
    // A script without sounds counts as a failed start; the instance is released here, because the
    // caller keeps nothing when start returns false.
    if (!instance.HasSounds()) {
        instance.Release();
        return false;
    }
    const Vec3 origin(0.0f, 0.0f, 0.0f);
    channel = instance.Play(origin, false, 1.0f, origin, false, -1);
    return true;
}

bool DefaultCineSoundPlaying(const SoundChannel& channel)
{
    return SoundSystem::IsSoundOn() && channel.IsPlaying();
}

void DefaultCineSoundStop(SoundScriptInstance& instance, SoundChannel& channel)
{
    // The channel is stopped only while the sound system is on, but the instance is released in
    // both cases.
    if (SoundSystem::IsSoundOn())
        channel.Stop();
    instance.Release();
}

void DefaultCineSoundRelease(SoundScriptInstance& instance)
{
    // Serves sounds that ended by themselves, where there is no channel left to stop.
    instance.Release();
}

const CineSoundHooks DEFAULT_CINE_SOUND_HOOKS = {&DefaultCineSoundStart, &DefaultCineSoundPlaying,
                                                 &DefaultCineSoundStop, &DefaultCineSoundRelease};
// Never null, since SetSoundHooks() puts the defaults back when given null; the callers therefore
// use it without a check.
const CineSoundHooks* g_cineSoundHooks = &DEFAULT_CINE_SOUND_HOOKS;

// A key of the Cinematics table as the sequence's name: a string, or a number as text.
bool CineKeyName(const ScriptDictIter& it, std::string& out)
{
    const ScriptValueType type = it.GetKeyType();
    if (type == ScriptValueType::Float) {
        float v = 0.0f;
        if (!it.GetKeyFloat(v))
            return false;
        char text[64];
        // A whole number is written without a fraction, so the key 3 gives "3" and 2.5 gives
        // "2.5". The limit of 1e9 keeps the cast within the range of int; larger numbers take the
        // %g form, as in "1e+09".
        if (std::floor(v) == v && std::fabs(v) < 1e9f)
            std::snprintf(text, sizeof(text), "%d", static_cast<int>(v));
        else
            std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
        out = text;
        return true;
    }
    const char* key = nullptr;
    if (type != ScriptValueType::String || !it.GetKeyString(key) || !key)
        return false;
    out = key;
    return true;
}

// A camera name that goes into a command line as one quoted argument.
bool CineCameraNameFits(const std::string& name)
{
    // The cast to unsigned matters where char is signed: bytes from 0x80 up would be negative
    // there and be refused as control characters.
    for (const char c : name)
        if (c == '"' || static_cast<unsigned char>(c) < 0x20)
            return false;
    return true;
}

} // namespace

Cinematics* Cinematics::s_instance = nullptr;

Cinematics* Cinematics::Create()
{
    // A second call returns the existing object. The result is null only when the allocation
    // failed.
    if (s_instance)
        return s_instance;
    MemoryTagScope tag("Cinematics");
    s_instance = new (std::nothrow) Cinematics();
    return s_instance;
}

void Cinematics::Destroy()
{
    // The destructor returns the commands to the pool, so the blocks can be freed only after the
    // delete.
    delete s_instance;
    s_instance = nullptr;
    g_cineCommands.FreeBlocks();
}

Cinematics::~Cinematics()
{
    Clear();
}

bool Cinematics::IsAnyPlaying()
{
    return s_instance && s_instance->IsPlaying();
}

void Cinematics::SetSoundHooks(const CineSoundHooks* hooks)
{
    g_cineSoundHooks = hooks ? hooks : &DEFAULT_CINE_SOUND_HOOKS;
}

u32 Cinematics::GetPoolBlockCount()
{
    return g_cineCommands.pool.GetPageCount();
}

bool Cinematics::Init()
{
    MemoryTagScope tag("Cinematics");
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts || !scripts->GetState())
        return false;
    // A game without sequences ships no file.
    if (!FileServer::Get() || !FileServer::Get()->FileExists(CINEMATICS_FILE))
        return true;
    if (!scripts->RunDataFile(CINEMATICS_FILE)) {
        ZEL_LOG_ERROR("Failed loading Cinematics: %s", scripts->GetLastError());
        return false;
    }
    // The handle from an earlier load is let go before the new table is taken. The sequences below
    // are added to those already in the list, so a reload needs Clear() first.
    m_table.Release();
    if (scripts->Globals().GetType("Cinematics") != ScriptValueType::Table ||
        !scripts->Globals().GetDict("Cinematics", m_table)) {
        ZEL_LOG_ERROR("Cinematics::Init: Failed to find Cinematics table");
        return false;
    }
    // The table's own reads run under the data budgets: it is the file's content.
    ScriptBudgetScope budget(*scripts, CINEMATICS_FILE);
    bool reportedFull = false;
    ScriptDictIter it(m_table);
    if (it.First()) {
        do {
            ScriptDict sequenceTable;
            std::string name;
            // In a do-while loop, continue jumps to the condition, so a skipped entry still moves
            // the iterator on and still checks the budget.
            if (!CineKeyName(it, name) || !it.GetValueDict(sequenceTable))
                continue;
            // The loop goes on when the list is full, but the error is reported only for the first
            // sequence left out.
            if (m_count >= CINEMATICS_MAX_SEQUENCES) {
                if (!reportedFull)
                    ZEL_LOG_ERROR("Cinematics::Init: more than %u sequences; '%s' and the rest are skipped",
                                  CINEMATICS_MAX_SEQUENCES, name.c_str());
                reportedFull = true;
                continue;
            }
            CineSequence* sequence = new (std::nothrow) CineSequence();
            if (!sequence)
                break;
            // A bad sequence is dropped by itself and the rest still load. A spent budget also
            // drops the one just parsed, as its reads may be incomplete, and then ends the loop.
            if (!ParseSequenceDesc(name.c_str(), *sequence, sequenceTable) || budget.Failed()) {
                DestroySequence(sequence);
                continue;
            }
            // The script table is kept for its callbacks: OnStart, OnStop and OnFinish are looked
            // up in it at the moment they are called.
            sequence->table = sequenceTable;
            m_sequences[m_count++] = sequence;
        } while (!budget.Failed() && it.Next());
        it.Finish();
    }
    return true;
}

void Cinematics::DestroySequence(CineSequence* sequence)
{
    if (!sequence)
        return;
    // The vector holds plain pointers into the pool, so each command is returned by hand before
    // the list is cleared.
    for (CineCommand* c : sequence->commands)
        g_cineCommands.Free(c);
    sequence->commands.clear();
    sequence->table.Release();
    delete sequence;
}

void Cinematics::Clear()
{
    // A sequence that plays ends without its callbacks.
    ++m_generation;
    // The pointer is dropped before the sequences are deleted, and the raised generation makes an
    // Update() that is waiting on a command return without touching them.
    m_current = nullptr;
    StopAllSounds();
    for (u32 i = 0; i < m_count; ++i) {
        DestroySequence(m_sequences[i]);
        m_sequences[i] = nullptr;
    }
    m_count = 0;
    m_time = -1.0f;
    m_stopped = true;
    m_nextCommand = 0;
    m_table.Release();
}

bool Cinematics::ParseSequenceDesc(const char* name, CineSequence& sequence, const ScriptDict& table)
{
    if (StrLen(name) > CINEMATICS_NAME_SIZE)
        ZEL_LOG_WARNING("Cinematics: the sequence name '%s' is longer than %u characters and is cut", name,
                        CINEMATICS_NAME_SIZE);
    sequence.name.Assign(name);
    float total = 0.0f;
    // The negated comparison also refuses NaN, which would otherwise give a sequence that never
    // passes its end.
    if (!table.GetFloat("totalTime", total) || !(total >= CINEMATICS_MIN_TOTAL_TIME)) {
        ZEL_LOG_ERROR("Cinematics::ParseSequenceDesc: Bad field 'totalTime' value for sequence '%s'",
                      sequence.name.CStr());
        return false;
    }
    sequence.totalTime = total;
    sequence.commands.reserve(static_cast<size_t>(table.GetLength()));
    ScriptDictIter it(table);
    // A table without entries is still a valid sequence: it runs for its total time and calls its
    // callbacks.
    if (!it.First())
        return true;
    do {
        ScriptDict commandTable;
        if (!it.GetValueDict(commandTable))
            continue;
        CineCommand* command = g_cineCommands.New();
        if (!command) {
            ZEL_LOG_ERROR("Cinematics::ParseSequenceDesc: no memory for the commands of sequence '%s'",
                          sequence.name.CStr());
            return false;
        }
        // A bad command is skipped and the sequence goes on without it, while running out of
        // memory above gives up the whole sequence.
        if (!ParseSequenceCmdDesc(*command, sequence, commandTable)) {
            g_cineCommands.Free(command);
            continue;
        }
        sequence.commands.push_back(command);
    } while (it.Next());
    it.Finish();
    return true;
}

bool Cinematics::ParseSequenceCmdDesc(CineCommand& command, CineSequence& sequence, const ScriptDict& table)
{
    const char* seqName = sequence.name.CStr();
    const char* typeText = nullptr;
    if (table.GetType("type") != ScriptValueType::String || !table.GetString("type", typeText) || !typeText) {
        ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: No 'type' field for command in sequence '%s'", seqName);
        return false;
    }
    const std::string type = typeText;
    // The time of the last command accepted. A skipped command doesn't count, so the next
    // time_delta is measured from the one before it.
    const float previous = sequence.commands.empty() ? 0.0f : sequence.commands.back()->time;
    float time = 0.0f;
    const ScriptValueType deltaType = table.GetType("time_delta");
    // time_delta wins over time when both are given: after a command at 2.0, a delta of 1.5 gives
    // 3.5. A time_delta that is present but can't be read as a number rejects the command and does
    // not fall back to time.
    if (deltaType != ScriptValueType::Null && deltaType != ScriptValueType::Invalid) {
        float delta = 0.0f;
        if (!table.GetFloat("time_delta", delta) || !(delta >= 0.0f)) {
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: 'time_delta' for command in sequence '%s' could not be "
                          "negative",
                          seqName);
            return false;
        }
        time = previous + delta;
    } else if (!table.GetFloat("time", time) || !(time >= 0.0f)) {
        ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Bad 'time' field for command in sequence '%s'", seqName);
        return false;
    }
    // Update() stops at the first command that lies in the future, so the list must never go back
    // in time. Equal times are allowed and run in list order.
    if (!sequence.commands.empty() && previous > time) {
        ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Time key for command in sequence '%s' should be greater or "
                      "equal to previous one",
                      seqName);
        ZEL_LOG_ERROR("(command type: '%s', command time: %.2f, previous command time: %.2f)", type.c_str(),
                      static_cast<double>(time), static_cast<double>(previous));
        return false;
    }
    i32 code = -1;
    // The type is compared without regard to case, so "FadeOut" is accepted as well.
    for (const CineTypeName& t : CINE_TYPES)
        if (StrIEqual(type.c_str(), t.name))
            code = t.type;
    if (code < 0) {
        ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Unknown type '%s' for command in sequence '%s'", type.c_str(),
                      seqName);
        return false;
    }
    command.type = code;
    command.time = time;
    auto text = [&](const char* key, const char* fallback) {
        // The fallback stands in for a missing field, so the checks for empty text below catch a
        // field that is there but blank, or one whose fallback is itself empty.
        const char* v = ScriptDict::GetStringOr(table, key, fallback);
        return std::string(v ? v : fallback);
    };
    switch (code) {
    case CINE_FADEOUT:
    case CINE_FADEIN:
    case CINE_FLASH: command.number = ScriptDict::GetFloatOr(table, "time_to_fade", 1.0f); break;
    case CINE_PHRASE:
        command.text1 = text("msg", "<No text>");
        command.text2 = text("snd", "");
        // The default of -1 means no timeout: PerformFrameCommand() passes the number on only when
        // it is above zero.
        command.number = ScriptDict::GetFloatOr(table, "timeout", -1.0f);
        break;
    case CINE_SOUND: command.text1 = text("file", "<bad sound file name>"); break;
    case CINE_EVAL_SCRIPT:
        command.text1 = text("cmd", "");
        if (command.text1.empty()) {
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Empty 'cmd' field for command 'eval_script' in sequence "
                          "'%s'",
                          seqName);
            // The command is kept with a harmless text in place of the empty one, so it still runs
            // at its time.
            command.text1 = "sys.out( 'dummy cinematics evan_script' )";
        }
        break;
    case CINE_MISSION_SCRIPT:
        command.text1 = text("method", "");
        // Only reported: the command stays in the list and PerformFrameCommand() passes over the
        // empty method name.
        if (command.text1.empty())
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Empty 'method' field for command 'mission_script' in "
                          "sequence '%s'",
                          seqName);
        break;
    case CINE_ENTITY_EVENT:
        command.text1 = text("entity", "<no entity>");
        command.text2 = text("action", "<bad action>");
        command.text3 = text("param", "");
        if (command.text1.empty())
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Empty 'entity' field for command 'entity_event' in "
                          "sequence '%s'",
                          seqName);
        if (command.text2.empty())
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Empty 'action' field for command 'entity_event' in "
                          "sequence '%s'",
                          seqName);
        break;
    case CINE_CONSOLE:
        command.text1 = text("cmd", "");
        if (command.text1.empty()) {
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Empty 'cmd' field for command 'console' in sequence "
                          "'%s'",
                          seqName);
            command.text1 = "echo 'dummy cinematics evan_script'";
        }
        break;
    case CINE_CAMERA_ANIM:
        command.text1 = text("file", "");
        if (command.text1.empty())
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Empty 'file' field for command 'camera_anim' in "
                          "sequence '%s'",
                          seqName);
        // The name becomes one argument of two command lines: a quote or a line break in
        // it would make commands of its own.
        if (!CineCameraNameFits(command.text1)) {
            ZEL_LOG_ERROR("Cinematics::ParseSequenceCmdDesc: Bad 'file' field for command 'camera_anim' in "
                          "sequence '%s'",
                          seqName);
            return false;
        }
        break;
    default: break;
    }
    return true;
}

const CineSequence* Cinematics::FindSequence(const char* name) const
{
    if (!name)
        return nullptr;
    // The names are compared with regard to case, and of two equal names the one loaded first is
    // found.
    for (u32 i = 0; i < m_count; ++i)
        if (StrCmp(m_sequences[i]->name.CStr(), name) == 0)
            return m_sequences[i];
    return nullptr;
}

bool Cinematics::PlaySequence(const char* name)
{
    // Reports success although nothing plays, so a caller can't tell ignored cinematics from
    // played ones; neither OnStart nor OnFinish is called.
    if (cinematics_ignore.GetInt() != 0)
        return true;
    CineSequence* sequence = const_cast<CineSequence*>(FindSequence(name));
    if (!sequence) {
        ZEL_LOG_ERROR("Cinematics::PlaySequence: sequence '%s' not found", name ? name : "");
        return false;
    }
    // A sequence that played is replaced without its callbacks; its sounds play on.
    ++m_generation;
    // The whole state is set before OnStart is called, so the callback may itself stop this
    // sequence or play another. Commands at time 0 wait for the next Update().
    m_current = sequence;
    m_time = 0.0f;
    m_stopped = false;
    m_nextCommand = 0;
    if (GameLogic* logic = GameLogic::Get())
        logic->StopSlowMotion();
    CallSequenceMethod(sequence->table, "OnStart");
    return true;
}

void Cinematics::CallSequenceMethod(const ScriptDict& sequenceTable, const char* method)
{
    // A handle of its own: the callback may reload the sequences.
    ScriptDict table = sequenceTable;
    // Callbacks are optional: a table without the function is passed over in silence.
    if (!table.IsValid() || table.GetType(method) != ScriptValueType::Function || !table.BeginMethodCall(method))
        return;
    table.PushDict(table);
    table.CallVoid();
}

void Cinematics::StopSequence(bool callOnStop, bool callOnFinish)
{
    // Remembered before the state is reset, because the callbacks below are owed only if a
    // sequence was really playing.
    CineSequence* sequence = IsPlaying() ? m_current : nullptr;
    ++m_generation;
    if (sequence)
        m_stopped = true;
    // The state is idle before the callbacks run, and nothing after them touches the clock or
    // m_current, so a sequence that OnStop or OnFinish starts goes on playing.
    m_time = -1.0f;
    m_current = nullptr;
    if (sequence) {
        // The table's own handle: OnStop may reload the sequences, and the old one goes.
        const ScriptDict table = sequence->table;
        if (callOnStop)
            CallSequenceMethod(table, "OnStop");
        if (callOnFinish)
            CallSequenceMethod(table, "OnFinish");
    }
    // Cine sounds end here even when no sequence was playing, unlike in PlaySequence(), which lets
    // them play on.
    StopAllSounds();
}

void Cinematics::StopAllSounds()
{
    for (u32 i = 0; i < m_soundCount; ++i)
        g_cineSoundHooks->stop(m_sounds[i].instance, m_sounds[i].channel);
    // The slots are overwritten with empty sounds so that no old handle stays behind the count.
    for (u32 i = 0; i < m_soundCount; ++i)
        m_sounds[i] = CineSound();
    m_soundCount = 0;
}

bool Cinematics::StartCineSound(const char* name)
{
    if (m_soundCount >= CINEMATICS_MAX_SOUNDS) {
        ZEL_LOG_ERROR("StartCineSound: too many active cine sounds (%d max allowed)",
                      static_cast<int>(CINEMATICS_MAX_SOUNDS));
        return false;
    }
    CineSound sound;
    // A slot is taken only after the hook has started the sound, so a failed start leaves the list
    // as it was.
    if (!g_cineSoundHooks->start(name, sound.instance, sound.channel))
        return false;
    m_sounds[m_soundCount++] = sound;
    return true;
}

void Cinematics::Update(float dt)
{
    // Finished sounds leave the list.
    u32 kept = 0;
    // Sounds still playing are moved down over the gaps, in order. With three sounds of which the
    // second has ended, the third moves to slot 1, kept becomes 2 and slot 2 is cleared below.
    for (u32 i = 0; i < m_soundCount; ++i) {
        if (g_cineSoundHooks->isPlaying(m_sounds[i].channel))
            m_sounds[kept++] = m_sounds[i];
        else
            g_cineSoundHooks->release(m_sounds[i].instance);
    }
    for (u32 i = kept; i < m_soundCount; ++i)
        m_sounds[i] = CineSound();
    m_soundCount = kept;

    // The sounds above are tended even when no sequence plays. The time is -1 while idle, and the
    // negated test stops a NaN clock as well.
    if (!(m_time >= 0.0f) || m_stopped || !m_current)
        return;
    CineSequence* sequence = m_current;
    // Taken before the first command runs. Any play, stop or clear raises the member, so a
    // difference later means that the sequence pointer may be dead.
    const u32 generation = m_generation;
    const float oldTime = m_time;
    const float newTime = m_time + dt;
    // From a time of 1.0 with a step of 0.5, the commands up to and including 1.5 run in this
    // call. One at exactly 1.5 is not repeated next time, because m_nextCommand has moved past it.
    while (m_nextCommand < sequence->commands.size()) {
        const CineCommand* command = sequence->commands[m_nextCommand];
        if (command->time > newTime)
            break;
        if (command->time >= oldTime)
            PerformFrameCommand(*sequence, *command);
        // A command that stopped, restarted or reloaded the sequences ends the walk.
        if (generation != m_generation)
            return;
        // Reached only while the generation is unchanged. After a restart the index is already 0
        // for the new sequence, and a step here would make it miss its first command.
        ++m_nextCommand;
    }
    // The end is checked after the commands, so with a total of 5.0 and a last step to 5.5 a
    // command at 5.2 still runs, but one at 5.8 never does.
    if (newTime > sequence->totalTime)
        StopSequence(false, true);
    else
        m_time = newTime;
}

void Cinematics::PerformFrameCommand(CineSequence& sequence, const CineCommand& command)
{
    // May be null; the fade and flash commands then do nothing and the sequence goes on.
    ScreenEffects* fx = ScreenEffects::Get();
    switch (command.type) {
    case CINE_FADEOUT:
        if (fx)
            fx->StartFade(FadeColor{0.0f, 0.0f, 0.0f, 1.0f}, command.number);
        break;
    case CINE_FADEIN:
        if (fx)
            fx->StartFade(FadeColor{0.0f, 0.0f, 0.0f, 0.0f}, command.number);
        break;
    case CINE_FLASH:
        if (fx)
            fx->FadeFrom(FadeColor{1.0f, 1.0f, 1.0f, 1.0f}, command.number);
        break;
    case CINE_PHRASE: {
        // The sound comes before the subtitle check, so a phrase is heard even when its text is
        // switched off.
        if (!command.text2.empty())
            StartCineSound(command.text2.c_str());
        if (cinematics_subtitles.GetInt() == 0)
            break;
        ScriptServer* scripts = ScriptServer::Get();
        ScriptDict ui;
        // Each step of the lookup may fail when no user interface is loaded; the text is then left
        // out without an error.
        if (!scripts || scripts->Globals().GetType("UI") != ScriptValueType::Table ||
            !scripts->Globals().GetDict("UI", ui) || ui.GetType("ShowCinemaText") != ScriptValueType::Function ||
            !ui.BeginMethodCall("ShowCinemaText"))
            break;
        ui.PushString(command.text1.c_str());
        // Without a positive timeout the argument is omitted, and ShowCinemaText receives the text
        // alone.
        if (command.number > 0.0f)
            ui.PushFloat(command.number);
        ui.CallVoid();
        break;
    }
    case CINE_SOUND: StartCineSound(command.text1.c_str()); break;
    case CINE_EVAL_SCRIPT: {
        ScriptServer* scripts = ScriptServer::Get();
        if (!scripts)
            break;
        // The text is data: it runs under the data budgets and the frame's pool, and a
        // budget it passes ends it, not the sequence.
        bool ok = false;
        {
            ScriptFrameBudget budget(*scripts, CINE_EVAL_CHUNK);
            if (budget.Refused())
                break;
            // The budget is asked while its scope is still open; the result is kept outside so the
            // error can be logged after the scope has closed.
            ok = scripts->RunString(command.text1.c_str(), CINE_EVAL_CHUNK) && !budget.Failed();
        }
        if (!ok)
            ZEL_LOG_ERROR("Script error: %s", scripts->GetLastError());
        break;
    }
    case CINE_MISSION_SCRIPT:
        if (GameLogic* logic = GameLogic::Get())
            if (!command.text1.empty())
                logic->CallMission(command.text1.c_str(), nullptr, 0, nullptr);
        break;
    case CINE_ENTITY_EVENT: {
        EntityContainer* entities = EntityContainer::Get();
        const EntityId target = entities ? entities->FindIdByName(command.text1.c_str()) : EntityId();
        // Covers both a missing container and an unknown name, since either leaves no entity
        // behind the id. The sequence itself goes on.
        if (!target.GetEntity()) {
            ZEL_LOG_ERROR("Cinematics::PerformFrameCommand: Bad entity name '%s' in sequence '%s'",
                          command.text1.c_str(), sequence.name.CStr());
            break;
        }
        ActionEvent* event = ActionEvent::New();
        if (!event)
            break;
        event->target = target;
        event->caller = EntityId(-1);
        event->activator = EntityId(-1);
        event->action.Assign(command.text2.c_str());
        // No delay is asked for. The record came from ActionEvent::New() and is given back here
        // after Fire().
        event->delay = 0.0f;
        if (!command.text3.empty())
            event->params.SetString(command.text3.c_str());
        ActionEvent::Fire(event);
        ActionEvent::Free(event);
        break;
    }
    case CINE_CONSOLE:
        // Only the command's own lines, at once, as data text: what else waits in the
        // command buffer runs with the frame, as it would have.
        ConCmdSystem::ExecuteTextNow(command.text1.c_str(), CONCMD_SOURCE_DATA);
        break;
    case CINE_CAMERA_ANIM: {
        // Both lines are built before the first one runs, because cam_set could lead to a reload
        // that frees this command and its text.
        const std::string set = "cam_set \"" + command.text1 + "\"";
        const std::string play = "cam_animPlay \"" + command.text1 + "\"";
        const u32 generation = m_generation;
        ConCmdSystem::ExecuteLine(set.c_str(), CONCMD_SOURCE_DATA);
        // If the first line stopped or replaced the sequence, the animation of the old one is no
        // longer started.
        if (generation == m_generation)
            ConCmdSystem::ExecuteLine(play.c_str(), CONCMD_SOURCE_DATA);
        break;
    }
    default: break;
    }
}

void Cinematics::DrawDebugInfo() const
{
    // The name and total time below are read through m_current, so an idle player must leave here.
    if (!IsPlaying())
        return;
    rend::DebugText& text = rend::DebugText::Get();
    text.Printf(10.0f, 10.0f, "%s sequence '%s': %3.2f/%3.2f", "Playing", m_current->name.CStr(),
                static_cast<double>(m_time), static_cast<double>(m_current->totalTime));
    text.Printf(10.0f, 20.0f, "Active cine sounds: %u", m_soundCount);
}

} // namespace zel::ai
