// Soundscapes: loading `Sndscape`, running commands, fading loops and scheduling random
// sounds.
#include "sound/Soundscape.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "kernel/Log.h"
#include "kernel/Random.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Timer.h"
#include "platform/audio/AudioDevice.h"
#include "script/ScriptServer.h"
#include "sound/SoundCVars.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

constexpr float RAND_SCALE = float(RAND_MAXIMUM);

bool IsCommandType(const char* type)
{
    // RunCommands branches on the same three words, so a type added here also needs a branch
    // there, or its commands would load and then do nothing.
    return StrIEqual(type, "loop") || StrIEqual(type, "random") || StrIEqual(type, "soundscape");
}

// "a, b" or "a b": exactly two numbers, else false.
bool ParseRange(const char* text, float& lo, float& hi)
{
    if (!text)
        return false;
    float values[2];
    int count = 0;
    const char* p = text;
    while (*p) {
        while (*p == ' ' || *p == ',')
            ++p;
        if (!*p)
            break;
        if (count == 2)
            return false;
        char* end = nullptr;
        const float v = std::strtof(p, &end);
        // Refuses text with no number, "inf" and "nan", and a number that runs into other
        // characters, such as "10s".
        if (end == p || !std::isfinite(v) || (*end && *end != ' ' && *end != ','))
            return false;
        values[count++] = v;
        p = end;
    }
    if (count != 2)
        return false;
    // Written only once the whole text has passed, so a failed parse leaves the caller's values
    // alone. The two are not put in order: "5, 1" gives lo 5 and hi 1.
    lo = values[0];
    hi = values[1];
    return true;
}

// LoadSoundscapes sorts by this order and FindSoundscape searches by the same StrCmp; changing one
// alone breaks the lookup.
bool NameLess(const Soundscape* a, const Soundscape* b)
{
    return StrCmp(a->name.CStr(), b->name.CStr()) < 0;
}

float Random01(float scale)
{
    return float(Rand()) / scale;
}

} // namespace

// Collects the sub-tables of a soundscape's table as its commands. An unknown type fails the whole
// soundscape, and the caller then destroys it, so commands already stored need no undoing here.
bool SoundscapeManager::LoadCommands(Soundscape* soundscape)
{
    ScriptDictIter it(soundscape->table);
    if (!it.First())
        return true;
    do {
        ScriptDict command;
        // Entries that are not tables, such as the "eax" text that Play reads, are passed over;
        // continue in a do-while still runs it.Next().
        if (!it.GetValueDict(command))
            continue;
        const char* type = nullptr;
        const bool hasType = command.GetType("type") == ScriptValueType::String && command.GetString("type", type);
        if (!hasType || !IsCommandType(type)) {
            ZEL_LOG_ERROR("Bad or empty command type '%s' for soundscape '%s'", hasType ? type : "<empty>",
                          soundscape->name.CStr());
            return false;
        }
        if (soundscape->commandCount < SOUNDSCAPE_MAX_COMMANDS)
            soundscape->commands[soundscape->commandCount++] = command;
    } while (it.Next());
    return true;
}

bool SoundscapeManager::LoadSoundscapes()
{
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    if (!RunSoundDataFile(SOUNDSCAPES_FILE, "Sndscape", "Soundscapes", m_sndscape))
        return false;
    const int pairs = m_sndscape.GetPairCount();
    // At least one slot is asked for, so an empty table still gives an array. The pair count is an
    // upper limit, since skipped entries take no slot.
    m_soundscapes = new (std::nothrow) Soundscape*[pairs > 0 ? pairs : 1];
    if (!m_soundscapes)
        return false;
    ScriptDictIter it(m_sndscape);
    if (it.First()) {
        do {
            ScriptDict value;
            const char* key = nullptr;
            if (!it.GetValueDict(value) || !it.GetKeyString(key) || !key || m_count >= u32(pairs))
                continue;
            if (StrLen(key) >= SOUNDSCAPE_NAME_SIZE) {
                ZEL_LOG_ERROR("Soundscapes: name '%s' is longer than %u characters, skipping it", key,
                              SOUNDSCAPE_NAME_SIZE - 1);
                continue;
            }
            void* memory = m_pool.Take();
            if (!memory)
                continue;
            // Built in place in pool memory, so it has to go back through ReleaseSoundscape and
            // not through delete.
            Soundscape* soundscape = new (memory) Soundscape();
            soundscape->name = key;
            soundscape->table = value;
            if (!LoadCommands(soundscape)) {
                ZEL_LOG_ERROR("Soundscapes: failed to initialize soundscape '%s', skipping it", key);
                ReleaseSoundscape(soundscape);
                continue;
            }
            m_soundscapes[m_count++] = soundscape;
        } while (it.Next());
        it.Finish();
    }
    std::sort(m_soundscapes, m_soundscapes + m_count, NameLess);
    return true;
}

void SoundscapeManager::ReleaseSoundscape(Soundscape* soundscape)
{
    // Memory from the pool needs its destructor called by hand, and before Give, after which the
    // block may be handed out again.
    soundscape->~Soundscape();
    m_pool.Give(soundscape);
}

Soundscape* SoundscapeManager::FindSoundscape(const char* name) const
{
    if (!name)
        name = "";
    Soundscape** end = m_soundscapes + m_count;
    // lower_bound stops at the first name not less than the wanted one, which may be a different
    // name, so the result is compared once more for equality.
    Soundscape** at = std::lower_bound(m_soundscapes, end, name, [](const Soundscape* s, const char* n) {
        return StrCmp(s->name.CStr(), n) < 0;
    });
    return at != end && StrCmp((*at)->name.CStr(), name) == 0 ? *at : nullptr;
}

// Changes soundscape with a crossfade: Stop(false) sets the running loops to fade out, then
// RunLoop raises the target again for a loop that the new soundscape shares, so it goes on without
// a restart. An unknown name just leaves the old loops fading. Stop also clears m_owner, so an
// owner has to be set after this call.
void SoundscapeManager::Play(const char* name)
{
    Stop(false);
    Soundscape* soundscape = FindSoundscape(name);
    if (!soundscape)
        return;
    m_currentName = soundscape->name.CStr();
    const char* eax = nullptr;
    if (soundscape->table.GetType("eax") == ScriptValueType::String && soundscape->table.GetString("eax", eax))
        if (SoundSystem* sound = SoundSystem::Get())
            sound->SetEaxPreset(SoundSystem::FindEaxPreset(eax));
    RunCommands(m_currentName.CStr(), 0, false);
}

void SoundscapeManager::Stop(bool immediately)
{
    m_owner = nullptr;
    m_currentName.Clear();
    // Started random sounds play to their end; the instances keep their references.
    for (u32 i = 0; i < m_randomCount; ++i)
        m_randoms[i] = RandomEntry();
    m_randomCount = 0;
    // An immediate stop silences the loop channels now. Otherwise the loops stay in m_loops with
    // target 0 and Update fades and removes them, so Update must keep running for them to end.
    if (immediately) {
        for (u32 i = 0; i < m_loopCount; ++i) {
            m_loops[i].channel.Stop();
            m_loops[i] = LoopEntry();
        }
        m_loopCount = 0;
    } else {
        for (u32 i = 0; i < m_loopCount; ++i)
            m_loops[i].targetVolume = 0.0f;
    }
}

void SoundscapeManager::Pause(bool pause)
{
    for (u32 i = 0; i < m_randomCount; ++i)
        m_randoms[i].channel.SetPaused(pause);
    for (u32 i = 0; i < m_loopCount; ++i)
        m_loops[i].channel.SetPaused(pause);
}

// Runs the commands of one soundscape and, for "soundscape" commands, those of the one they name.
// Nesting is bounded twice: by depth, so a soundscape that names itself ends, and by a count over
// the whole tree, because a few levels with many branches could still grow very large. A nested
// name that is not found does not stop the outer run.
bool SoundscapeManager::RunCommands(const char* name, int depth, bool precacheOnly)
{
    if (depth >= SOUNDSCAPE_MAX_DEPTH)
        return true;
    const Soundscape* soundscape = FindSoundscape(name);
    if (!soundscape)
        return false;
    if (depth == 0) {
        m_expandedCommands = 0;
        m_expanding = name;
    }
    for (u32 i = 0; i < soundscape->commandCount; ++i) {
        if (m_expandedCommands >= SOUNDSCAPE_MAX_EXPANDED_COMMANDS) {
            // The post-increment moves the count past the limit, so the equality holds once and
            // the warning is logged once per outermost run, however many levels return through
            // here.
            if (m_expandedCommands++ == SOUNDSCAPE_MAX_EXPANDED_COMMANDS)
                ZEL_LOG_WARNING("Soundscapes: '%s' of '%s' expands to more than %u commands, the rest are skipped",
                                m_expanding.CStr(), SOUNDSCAPES_FILE, SOUNDSCAPE_MAX_EXPANDED_COMMANDS);
            return true;
        }
        ++m_expandedCommands;
        const ScriptDict& command = soundscape->commands[i];
        const char* type = nullptr;
        const char* target = nullptr;
        // Loading checked the type but not the name; a command without a text name is skipped and
        // the rest still run.
        if (command.GetType("type") != ScriptValueType::String || !command.GetString("type", type) ||
            command.GetType("name") != ScriptValueType::String || !command.GetString("name", target))
            continue;
        // Copied: the nested run below may be handed a name that a script operation moves.
        const FixedString<63> targetName(target);
        if (StrIEqual(type, "loop"))
            RunLoop(command, targetName.CStr(), precacheOnly);
        else if (StrIEqual(type, "random"))
            RunRandom(command, targetName.CStr(), precacheOnly);
        else if (StrIEqual(type, "soundscape"))
            RunCommands(targetName.CStr(), depth + 1, precacheOnly);
    }
    return true;
}

bool SoundscapeManager::RunLoop(const ScriptDict& command, const char* scriptName, bool precacheOnly)
{
    SoundSystem* sound = SoundSystem::Get();
    SoundScript* script = sound ? sound->FindScript(scriptName) : nullptr;
    if (!script) {
        if (s_debugSoundscapes.GetBool())
            ZEL_LOG_ERROR("Soundscapes: Failed to find sound script '%s' for 'loop' command", scriptName);
        return false;
    }
    if (precacheOnly) {
        sound->PrecacheScript(scriptName);
        return true;
    }
    float volume = 1.0f;
    command.GetFloat("volume", volume);
    if (s_debugSoundscapes.GetBool())
        ZEL_LOG_WARNING("Soundscapes: playing '%s' w/ 'loop' command", scriptName);
    // A loop of the same script that still holds sounds just gets a new target. One that had faded
    // to 0.4 climbs from 0.4, with no second copy playing.
    for (u32 i = 0; i < m_loopCount; ++i)
        if (m_loops[i].instance.GetScript() == script && m_loops[i].instance.GetCount() > 0) {
            m_loops[i].targetVolume = volume;
            return true;
        }
    if (m_loopCount == SOUNDSCAPE_MAX_LOOPS) {
        ZEL_LOG_WARNING("Soundscapes: more than %u loops at once, '%s' is not played", SOUNDSCAPE_MAX_LOOPS,
                        scriptName);
        return false;
    }
    SoundScriptInstance instance = SoundScriptInstance::Create(scriptName);
    SoundChannel channel = instance.Play(Vec3(), true, 1.0f, Vec3(), false, -1);
    if (!channel.IsValid())
        return false;
    // Starts silent; Update then raises the volume step by step to targetVolume. The entry is
    // stored only after the channel proved valid.
    channel.SetVolume(0.0f, false);
    LoopEntry& entry = m_loops[m_loopCount++];
    entry.instance = instance;
    entry.channel = channel;
    entry.volume = 0.0f;
    entry.targetVolume = volume;
    return true;
}

bool SoundscapeManager::RunRandom(const ScriptDict& command, const char* scriptName, bool precacheOnly)
{
    SoundSystem* sound = SoundSystem::Get();
    if (precacheOnly) {
        if (sound)
            sound->PrecacheScript(scriptName);
        return true;
    }
    RandomEntry entry;
    const char* time = "1, 10";
    const char* volume = "1, 1";
    const char* pitch = "1, 1";
    command.GetString("time", time);
    // Each range is parsed before the next read may move the texts.
    if (!ParseRange(time, entry.timeMin, entry.timeMax))
        return false;
    command.GetString("volume", volume);
    if (!ParseRange(volume, entry.volumeMin, entry.volumeMax))
        return false;
    command.GetString("pitch", pitch);
    if (!ParseRange(pitch, entry.pitchMin, entry.pitchMax))
        return false;
    entry.volumeMin = std::clamp(entry.volumeMin, 0.0f, 1.0f);
    entry.volumeMax = std::clamp(entry.volumeMax, 0.0f, 1.0f);
    entry.pitchMin = std::clamp(entry.pitchMin, 0.0f, 2.0f);
    entry.pitchMax = std::clamp(entry.pitchMax, 0.0f, 2.0f);
    entry.instance = SoundScriptInstance::Create(scriptName);
    if (!entry.instance.HasSounds()) {
        if (s_debugSoundscapes.GetBool())
            ZEL_LOG_ERROR("Soundscapes: Failed to find sound script '%s' for 'random' command", scriptName);
        return false;
    }
    if (m_randomCount == SOUNDSCAPE_MAX_RANDOMS) {
        ZEL_LOG_WARNING("Soundscapes: more than %u random sounds at once, '%s' is not played",
                        SOUNDSCAPE_MAX_RANDOMS, scriptName);
        return false;
    }
    // The first wait starts at half of timeMin, so a sound may come sooner after the start than
    // between repeats: for "1, 10" from 0.5 instead of 1.
    entry.nextTime = Timer::GetGameTime() + entry.timeMin / 2.0f +
                     (entry.timeMax - entry.timeMin) * float(Rand()) / 65534.0f;
    m_randoms[m_randomCount++] = entry;
    return true;
}

void SoundscapeManager::Update(float frameTime)
{
    if (!s_updateSoundscapes.GetBool())
        return;
    if (m_sourceCount > 0) {
        if (m_sourceCursor >= m_sourceCount)
            m_sourceCursor = 0;
        // Sources are polled in turn, a few per call. With five sources and two polls, successive
        // calls would take 0 and 1, 2 and 3, then 4 and 0.
        const u32 polls = std::min<u32>(SOUNDSCAPE_SOURCES_PER_FRAME, m_sourceCount);
        for (u32 n = 0; n < polls; ++n) {
            const u32 index = m_sourceCursor % m_sourceCount;
            m_sourceCursor = index + 1;
            m_sources[index]->CheckSoundscape();
            // A source may unregister during its check; with none left, the modulo above would
            // divide by zero.
            if (m_sourceCount == 0)
                break;
        }
    }

    SoundSystem* sound = SoundSystem::Get();
    const float now = Timer::GetGameTime();
    for (u32 i = 0; i < m_randomCount; ++i) {
        RandomEntry& entry = m_randoms[i];
        if (entry.nextTime > now)
            continue;
        const float angle = (float(Rand()) * 360.0f / RAND_SCALE - 180.0f) * 3.14159265f / 180.0f;
        // The listener's right and forward axes stand for the camera's.
        const Vec3 forward = sound->GetListenerForward();
        const Vec3 right = sound->GetListenerUp().Cross(forward);
        // The point lies on a circle round the listener, in the plane of right and forward: angle
        // 0 is to the right, 90 degrees straight ahead.
        const Vec3 position = sound->GetListenerPosition() +
                              (right * std::cos(angle) + forward * std::sin(angle)) * SOUNDSCAPE_RANDOM_DISTANCE;
        const float pitch = entry.pitchMin + (entry.pitchMax - entry.pitchMin) * Random01(RAND_SCALE);
        entry.channel = entry.instance.Play(position, false, pitch, Vec3(), false, -1);
        if (entry.channel.IsValid()) {
            const float factor = entry.volumeMin + (entry.volumeMax - entry.volumeMin) * Random01(RAND_SCALE);
            const float volume = factor * entry.instance.GetScript()->volume;
            entry.channel.SetVolume(volume, false);
            if (s_debugSoundscapes.GetBool())
                ZEL_LOG_WARNING("Soundscapes: playing '%s' w/ 'random' command: vol = %.2f (%.2f%%), pitch = %.2f",
                                entry.instance.GetScript()->name.CStr(), volume, factor, pitch);
        }
        // Set even when Play gave no channel, so a failing sound waits for its next turn rather
        // than being tried on each call.
        entry.nextTime = now + entry.timeMin + (entry.timeMax - entry.timeMin) * Random01(RAND_SCALE);
    }

    // No increment in the header: RemoveLoop shifts the next entry into slot i, which must be
    // looked at before moving on.
    for (u32 i = 0; i < m_loopCount;) {
        LoopEntry& entry = m_loops[i];
        if (entry.volume != entry.targetVolume) {
            const float step = frameTime * SOUNDSCAPE_FADE_PER_SECOND;
            entry.volume = entry.volume < entry.targetVolume ? std::min(entry.volume + step, entry.targetVolume)
                                                             : std::max(entry.volume - step, entry.targetVolume);
        }
        // Both must be zero: a loop that has just started may also have volume 0, but its target
        // is above it.
        if (entry.volume <= 0.0f && entry.targetVolume <= 0.0f) {
            if (s_debugSoundscapes.GetBool())
                ZEL_LOG_WARNING("Soundscapes: Looping sound '%s' faded out",
                                entry.instance.GetScript() ? entry.instance.GetScript()->name.CStr() : "");
            entry.channel.Stop();
            RemoveLoop(i);
            continue;
        }
        entry.channel.SetVolume(entry.volume, false);
        ++i;
    }
}

void SoundscapeManager::RemoveLoop(u32 i)
{
    // Shifting keeps the loops in order. The freed last slot is then reset, because its stale copy
    // would still hold an instance and a channel.
    for (u32 j = i + 1; j < m_loopCount; ++j)
        m_loops[j - 1] = m_loops[j];
    m_loops[--m_loopCount] = LoopEntry();
}

void SoundscapeManager::RegisterSource(ISoundscapeSource* source)
{
    if (source && m_sourceCount < SOUNDSCAPE_MAX_SOURCES)
        m_sources[m_sourceCount++] = source;
}

void SoundscapeManager::RemoveEnvSoundscape(ISoundscapeSource* source)
{
    for (u32 i = 0; i < m_sourceCount; ++i)
        if (m_sources[i] == source) {
            for (u32 j = i + 1; j < m_sourceCount; ++j)
                m_sources[j - 1] = m_sources[j];
            m_sources[--m_sourceCount] = nullptr;
            break;
        }
    // Stands outside the loop, so it also works for an owner that was not in the list. Its loops
    // are cut at once, with no fade.
    if (m_owner == source && source)
        Stop(true);
}

void SoundscapeManager::DestroySoundscapes()
{
    // Soundscapes go first: their tables come from m_sndscape, and their destructors must run
    // before FreeBlocks takes the pool memory away.
    for (u32 i = 0; i < m_count; ++i)
        ReleaseSoundscape(m_soundscapes[i]);
    delete[] m_soundscapes;
    m_soundscapes = nullptr;
    m_count = 0;
    for (u32 i = 0; i < m_loopCount; ++i)
        m_loops[i] = LoopEntry();
    for (u32 i = 0; i < m_randomCount; ++i)
        m_randoms[i] = RandomEntry();
    m_loopCount = m_randomCount = 0;
    m_sourceCount = 0;
    m_owner = nullptr;
    m_pool.FreeBlocks();
    m_sndscape.Release();
}

} // namespace zel
