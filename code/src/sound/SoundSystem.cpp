// The sound system: start and stop, loading and freeing sounds, playing them, groups,
// fades, occlusion, suspension and the save record.
#include "sound/SoundSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/FixedString.h"
#include "kernel/JobSystem.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/MessageSystem.h"
#include "kernel/ReadBuffers.h"
#include "kernel/Str.h"
#include "platform/audio/AudioDevice.h"
#include "sound/MusicManager.h"
#include "sound/SoundCVars.h"
#include "sound/SoundCallbacks.h"
#include "sound/SoundSaveIO.h"
#include "sound/SoundScript.h"
#include "sound/Soundscape.h"

namespace zel {

namespace {

// Runs the game's audio on top of AudioDevice: one SoundSystem instance loads sounds named by
// scripts, plays them on device channels and adjusts those channels as settings change. Create
// makes the instance, StartOutput may open the device in a job, and Init waits for that job before
// it loads scripts, soundscapes and playlists. LoadSound turns a file into a SoundRecord with an
// id, and Emit notes that id in m_channels. Later group, pause and occlusion work goes from
// channel to id to record to script. Update has to run each frame to move fades and refill
// streams.
bool OnMasterVolumeChange(CVar*, void*);
bool OnMusicVolumeChange(CVar*, void*);
bool OnFxVolumeChange(CVar*, void*);
bool OnVoiceoverVolumeChange(CVar*, void*);
bool OnSpeakerModeChange(CVar*, void*);

} // namespace

// Shares its handler with s_masterVolume, because MasterVolume() folds both settings into one
// device level; switching this off sends 0 without losing the stored volume.
CVar s_soundEnable("s_soundEnable", CVAR_INT, "1", CVAR_ARCHIVE, 0, 1, OnMasterVolumeChange);
CVar s_masterVolume("s_masterVolume", CVAR_INT, "255", CVAR_ARCHIVE, 0, 255, OnMasterVolumeChange);
CVar s_musicEnable("s_musicEnable", CVAR_INT, "1", CVAR_ARCHIVE, 0, 1, OnMusicVolumeChange);
CVar s_musicVolume("s_musicVolume", CVAR_INT, "50", CVAR_ARCHIVE, 0, 255, OnMusicVolumeChange);
// Multiplied with s_fxGameVolume in FxGroupVolume(), so both use the same handler. With the
// defaults the effects group gets 127/255 * 255/255, about 0.498.
CVar s_fxVolume("s_fxVolume", CVAR_INT, "127", CVAR_ARCHIVE, 0, 255, OnFxVolumeChange);
CVar s_fxGameVolume("s_fxGameVolume", CVAR_INT, "255", CVAR_ARCHIVE, 0, 255, OnFxVolumeChange);
CVar s_voiceoverVolume("s_voiceoverVolume", CVAR_INT, "127", CVAR_ARCHIVE, 0, 255, OnVoiceoverVolumeChange);
CVar s_speakerMode("s_speakerMode", CVAR_INT, "1", CVAR_ARCHIVE, 0, 5, OnSpeakerModeChange);
// Read by LoadSound when it picks the mode of a positional sound, so a change affects sounds
// loaded afterwards and not those already in memory.
CVar s_forceSoftware("s_forceSoftware", CVAR_INT, "1", CVAR_ARCHIVE, 0, 1);
// While this is 0, OpenOutputJob leaves the driver capabilities at 0, and SetEaxPreset then
// refuses every preset.
CVar s_forceDSound("s_forceDSound", CVAR_INT, "0", CVAR_ARCHIVE, 0, 1);
CVar s_dopplerFactor("s_dopplerFactor", CVAR_FLOAT, "0.5", CVAR_ARCHIVE);
CVar s_disableOcclusion("s_disableOcclusion", CVAR_INT, "1", CVAR_NOSAVE, 0, 1);
// Handed to the device just before each stream is opened in LoadSound.
CVar s_streamBufferSize("s_streamBufferSize", CVAR_INT, "2000", CVAR_ARCHIVE, 400, 5000);
CVar s_logEmit("s_logEmit", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);
CVar s_disableEax("s_disableEax", CVAR_INT, "1", CVAR_ARCHIVE | CVAR_NOSAVE, 0, 1);
CVar s_maxSoundsPerScript("s_maxSoundsPerScript", CVAR_INT, "0", CVAR_NOSAVE, 0, 7);
CVar s_logUnprecached("s_logUnprecached", CVAR_INT, "1", CVAR_NOSAVE, 0, 1);
CVar s_logPrecache("s_logPrecache", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);
CVar s_debugSoundscapes("s_debugSoundscapes", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);
CVar s_updateSoundscapes("s_updateSoundscapes", CVAR_INT, "1", CVAR_NOSAVE, 0, 1);
CVar s_showInfo("s_showInfo", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);
// Limit on the decoded size of one sample, checked by LoadSound from the file header. The default
// is 32 * 1024 * 1024 bytes, and the upper bound is the heap budget, so the setting cannot admit a
// sample larger than the whole budget.
CVar s_maxSampleBytes("s_maxSampleBytes", CVAR_INT, "33554432", CVAR_ARCHIVE | CVAR_GUARDED, 65536, int(SOUND_HEAP_BUDGET));

// Set by Create and cleared on destruction. The setting handlers and script natives test it, since
// they can be called while no system exists.
SoundSystem* SoundSystem::s_instance = nullptr;
// True only after Init has opened the device. Most public calls test it first and return a failure
// value, so callers need no check of their own.
bool SoundSystem::s_soundOn = false;

namespace {

// Indexed directly by the device's error code, so the order of the texts is part of the contract:
// an entry inserted in the middle would shift the messages after it.
const char* const kErrorTexts[] = {
    "No errors",
    "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    "This command failed because FSOUND_Init was not called",
    "Error initializing output device.",
    "The output device is already in use and cannot be reused.",
    "Playing the sound failed.",
    "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    "Error setting cooperative level for hardware.",
    "Error creating hardware sound buffer.",
    "File not found",
    "Unknown file format",
    "Error loading file",
    "Not enough memory ",
    "The version number of this file format is not supported",
    "An invalid parameter was passed to this function",
    "Tried to use an EAX command on a non EAX enabled channel or output.",
    "Failed to allocate a new channel",
    "Recording not supported on this device",
    "Required Mediaplayer codec is not installed",
};

const char* ErrorText(int code)
{
    // The table size is computed from the array, so adding a text at the end needs no change here;
    // codes outside it, negative ones included, get the fallback.
    if (code < 0 || code >= int(sizeof kErrorTexts / sizeof kErrorTexts[0]))
        return "Unknown error";
    return kErrorTexts[code];
}

// The position is the preset number used by SetEaxPreset, FindEaxPreset and the save record.
// Reordering the names would change what a stored number means.
const char* const kEaxPresetNames[SOUND_REVERB_PRESET_COUNT] = {
    "Off",        "Generic",     "PaddedCell", "Room",     "BathRoom",         "LivingRoom",
    "StoneRoom",  "Auditorium",  "ConcertHall", "Cave",    "Arena",            "Hangar",
    "CarpettedHallway", "Hallway", "StoneCorridor", "Alley", "Forest",         "City",
    "Mountains",  "Quarry",      "Plain",      "ParkingLot", "SewerPipe",      "Underwater",
};

const char* FormatName(AudioFormat format)
{
    switch (format) {
    case AUDIO_FORMAT_WAV:
        return "WAV";
    case AUDIO_FORMAT_OGG:
        return "Ogg";
    case AUDIO_FORMAT_FLAC:
        return "FLAC";
    case AUDIO_FORMAT_MP3:
        return "MP3";
    default:
        return "unknown";
    }
}

// The content a file of that (lower-case) extension must hold.
bool ContentMatchesName(const char* extension, AudioFormat format)
{
    if (StrCmp(extension, ".wav") == 0)
        return format == AUDIO_FORMAT_WAV;
    if (StrCmp(extension, ".ogg") == 0)
        return format == AUDIO_FORMAT_OGG;
    if (StrCmp(extension, ".mp3") == 0)
        return format == AUDIO_FORMAT_MP3;
    if (StrCmp(extension, ".flac") == 0)
        return format == AUDIO_FORMAT_FLAC;
    // An extension that is not listed matches no content at all, so a file with an unknown or
    // missing extension is refused whatever it holds.
    return false;
}

float ClampUnit(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// The effects group as the two settings make it.
float FxGroupVolume()
{
    return ClampUnit(float(s_fxVolume.GetInt()) / 255.0f * (float(s_fxGameVolume.GetInt()) / 255.0f));
}

float MusicGroupVolume()
{
    // Switching music off gives a group volume of 0 rather than touching s_musicVolume, so the old
    // level returns with the switch. The default 50 gives 50/255, about 0.196.
    return s_musicEnable.GetBool() ? float(s_musicVolume.GetInt()) / 255.0f : 0.0f;
}

int MasterVolume()
{
    return s_soundEnable.GetBool() ? std::min(s_masterVolume.GetInt(), 255) : 0;
}

bool OnMasterVolumeChange(CVar*, void*)
{
    // The device may be touched only once Init has opened it. A change made earlier is not lost,
    // because Init reads MasterVolume() itself at its end.
    if (SoundSystem::Get() && SoundSystem::IsSoundOn())
        AudioDevice::SetSFXMasterVolume(MasterVolume());
    return true;
}

bool OnMusicVolumeChange(CVar*, void*)
{
    // The fade time of 0 makes SetGroupVolume apply the level to playing channels at once instead
    // of leaving it to UpdateGroupFades.
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetGroupVolume(SOUND_GROUP_MUSIC, MusicGroupVolume(), 0.0f);
    return true;
}

bool OnFxVolumeChange(CVar*, void*)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetGroupVolume(SOUND_GROUP_EFFECTS, FxGroupVolume(), 0.0f);
    return true;
}

bool OnVoiceoverVolumeChange(CVar*, void*)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetGroupVolume(SOUND_GROUP_VOICEOVER, float(s_voiceoverVolume.GetInt()) / 255.0f, 0.0f);
    return true;
}

bool OnSpeakerModeChange(CVar* var, void*)
{
    if (SoundSystem::Get() && SoundSystem::IsSoundOn()) {
        const int mode = var->GetInt();
        // Passes 0 and 2 to 5 through and turns anything else into 1, so the device gets no number
        // outside 0 to 5 even if the setting's own range is widened.
        AudioDevice::SetSpeakerMode(mode == 0 || (mode >= 2 && mode <= 5) ? mode : 1);
    }
    return true;
}

void Cmd_ListSounds(const ConCmdArgs&)
{
    SoundSystem* sound = SoundSystem::Get();
    // The command stays registered after the system is destroyed, and the script list is absent
    // before Init and after Shutdown, so both have to be tested.
    if (!sound || !sound->GetScripts())
        return;
    const SoundScriptList* scripts = sound->GetScripts();
    int total = 0;
    // Walks the scripts rather than the loaded sounds, so a script with several files is listed
    // once. FreeSound clears the flag this reads.
    for (u32 i = 0; i < scripts->GetCount(); ++i)
        if (scripts->GetAt(i)->precached) {
            Log::ConsolePrintf("%s", scripts->GetAt(i)->name.CStr());
            ++total;
        }
    Log::ConsolePrintf("^5--------------------------------------------------------------------");
    Log::ConsolePrintf("Total number of precached sound scripts: %d", total);
}

// The script natives SoundPauseGroup and SoundPauseAllSounds reach the system through these.
void NativePauseGroup(u32 group, bool pause)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PauseGroup(int(group), pause);
}

void NativePauseAll(bool pause)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PauseAll(pause);
}

void ConnectScriptNatives(bool connect)
{
    // Reads the whole service table, changes two entries and writes it back, so services installed
    // by other systems survive.
    GlobalNativeServices services = GetGlobalNativeServices();
    services.soundPauseGroup = connect ? NativePauseGroup : nullptr;
    services.soundPauseAll = connect ? NativePauseAll : nullptr;
    SetGlobalNativeServices(services);
}

} // namespace

SoundSystem::SoundSystem() = default;

SoundSystem* SoundSystem::Create()
{
    // A repeated call returns the existing instance, which keeps the listener registration and the
    // natives from being set up twice.
    if (s_instance)
        return s_instance;
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    // Only the object is made here; the device stays closed until StartOutput or Init.
    s_instance = new (std::nothrow) SoundSystem();
    if (!s_instance)
        return nullptr;
    s_instance->m_listenerId = Kernel::Get()->RegisterListener(s_instance);
    // Destroy leaves the command in place, so a second Create finds it and must not register it
    // again.
    if (!ConCmdSystem::FindCommand("cl_listSounds"))
        ConCmdSystem::RegisterCommand("cl_listSounds", Cmd_ListSounds);
    ConnectScriptNatives(true);
    return s_instance;
}

void SoundSystem::Destroy()
{
    // The script natives are detached before the object goes away, so the service table does not
    // keep functions for a system that is gone.
    if (s_instance)
        ConnectScriptNatives(false);
    delete s_instance;
    s_instance = nullptr;
}

SoundSystem::~SoundSystem()
{
    // The kernel must let go of this object before anything is torn down, or a suspend message
    // could reach HandleMessage on a half-destroyed system. The id is needed by both calls, so it
    // is cleared last.
    if (m_listenerId >= 0) {
        Kernel::Get()->GetMessageSystem()->UnsubscribeAll(m_listenerId);
        Kernel::Get()->UnregisterListener(m_listenerId);
        m_listenerId = -1;
    }
    // Shutdown frees the sounds through m_sounds and the channel table, so it has to run before
    // the sound table is deleted. It leaves the table itself alone, which is why that is deleted
    // here.
    Shutdown();
    delete[] m_channels;
    delete[] m_sounds;
    m_channels = nullptr;
    m_sounds = nullptr;
    if (s_instance == this)
        s_instance = nullptr;
}

void SoundSystem::StartOutput()
{
    // Makes the call repeatable: a caller may start the output early, and Init then calls this
    // again without opening the device twice.
    if (m_outputStarted)
        return;
    // Set before the version test so that a refused library also counts as started, with
    // m_outputOpened false telling Init the result.
    m_outputStarted = true;
    m_outputOpened = false;
    // A library too old is refused by Init, which says so; nothing is opened for it.
    if (AudioDevice::GetVersion() < SOUND_MIN_LIBRARY_VERSION)
        return;
    // The kernel's list of heaps is the main thread's.
    if (!m_heapRegistered)
        m_heapRegistered = Kernel::Get()->RegisterUnlockedMemoryManager(&SoundCallbacks::GetHeap());
    // With a job system the device opens in the background; without one it opens right here before
    // returning. In the first case m_outputOpened, m_outputCaps and m_outputChannels belong to the
    // job until WaitForOutput returns.
    JobSystem* jobs = Kernel::Instance() ? Kernel::Instance()->GetJobSystem() : nullptr;
    if (jobs)
        jobs->AddTicketJob(m_outputTicket, &SoundSystem::OpenOutputJob, this);
    else
        OpenOutputJob(this, 0);
}

// Runs on a job thread when there is a job system, so it writes only the m_output fields. Init
// copies them into the fields used by the rest of the class after waiting.
void SoundSystem::OpenOutputJob(void* self, u32)
{
    SoundSystem* sound = static_cast<SoundSystem*>(self);
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    // File access, memory and budget are installed before AudioDevice::Init, so that whatever the
    // device reads or allocates while opening already goes through them.
    AudioDevice::SetFileCallbacks(&SoundCallbacks::GetFileCallbacks());
    AudioDevice::SetMemorySystem(&SoundCallbacks::GetMemoryCallbacks());
    // The output's copies of decoded sounds count against the same budget as the heap.
    AudioDevice::SetMemoryBudget(SOUND_HEAP_BUDGET);
    sound->m_outputOpened = AudioDevice::Init(SOUND_MIX_RATE, SOUND_SOFTWARE_CHANNELS, 0);
    // The device is only known once it is open, so its capabilities are read after the start.
    sound->m_outputCaps = sound->m_outputOpened && s_forceDSound.GetBool() ? AudioDevice::GetDriverCaps() : 0;
    sound->m_outputChannels = AudioDevice::GetMaxChannels();
}

void SoundSystem::WaitForOutput()
{
    // Without a started output there is no ticket to wait for. When there is no job system,
    // StartOutput has already done the work inline and nothing is left to wait for.
    if (!m_outputStarted)
        return;
    if (Kernel* kernel = Kernel::Instance(); kernel && kernel->GetJobSystem())
        kernel->GetJobSystem()->Wait(m_outputTicket);
}

// Returns whether the device is open. If opening it fails, the scripts and soundscapes are still
// loaded and the object stays usable, with calls that need sound returning failure; if scripts or
// soundscapes cannot be read, everything is shut down again.
bool SoundSystem::Init()
{
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    // Each manager is made only if missing, so a repeated Init keeps the existing objects.
    if (!m_scripts)
        m_scripts = new SoundScriptList();
    if (!m_soundscapes)
        m_soundscapes = new SoundscapeManager();
    if (!m_music)
        m_music = new MusicManager();

    if (AudioDevice::GetVersion() < SOUND_MIN_LIBRARY_VERSION) {
        ZEL_LOG_ERROR("Failed to initialize sound: Wrong audio layer version! You should be using version %.02f\n",
                      SOUND_MIN_LIBRARY_VERSION);
        return false;
    }

    // If the output was started earlier this call does nothing and only the wait below counts;
    // otherwise it opens the device now. The m_output fields may be read only after the wait.
    StartOutput();
    WaitForOutput();
    m_outputStarted = false; // a later Init opens the output again
    s_soundOn = m_outputOpened;
    if (!s_soundOn)
        ZEL_LOG_ERROR("Failed to initialize OpenAL sound: %s", ErrorText(AudioDevice::GetError()));
    m_driverCaps = m_outputCaps;

    m_channelCount = m_outputChannels;
    delete[] m_channels;
    // One entry per device channel, since the index part of a channel handle is used directly as
    // the index here. A device with no channels leaves the table null, and loops bounded by
    // m_channelCount then do nothing.
    m_channels = m_channelCount > 0 ? new ChannelInfo[m_channelCount] : nullptr;

    if (!m_scripts->LoadScripts()) {
        // Shutdown deletes the managers made above, so a failed Init leaves no half-loaded state
        // and a later Init starts from new ones.
        Shutdown();
        ZEL_LOG_ERROR("Failed to initialize sound: error reading sounds scripts from '%s'", SOUND_SCRIPTS_FILE);
        return false;
    }
    if (!m_soundscapes->LoadSoundscapes()) {
        Shutdown();
        ZEL_LOG_ERROR("Failed to initialize sound: error reading soundscapes from '%s'", SOUNDSCAPES_FILE);
        return false;
    }

    int files = 0;
    // Adds up the files of all scripts so that the id table can be sized once. With 300 scripts of
    // 2 files each it gets room for 600 entries, and LoadSound need not grow it while each file is
    // loaded once.
    for (u32 i = 0; i < m_scripts->GetCount(); ++i)
        files += int(m_scripts->GetAt(i)->fileCount);
    if (files > m_soundCapacity) {
        auto* grown = new (std::nothrow) SoundPair[files];
        // Failing to get the larger table is not an error: the old one stays in use and LoadSound
        // tries to grow it when it is full.
        if (grown) {
            std::copy(m_sounds, m_sounds + m_soundCount, grown);
            delete[] m_sounds;
            m_sounds = grown;
            m_soundCapacity = files;
        }
    }
    m_records.Reserve();

    // Missing playlists are only logged; unlike scripts and soundscapes they do not stop the sound
    // system from starting.
    if (!m_music->LoadPlaylists())
        ZEL_LOG_ERROR("Failed to initialize music: error reading playlists from '%s'", SOUND_PLAYLIST_FILE);

    AudioDevice::SetSFXMasterVolume(MasterVolume());
    return s_soundOn;
}

void SoundSystem::ApplyVolumeSettings()
{
    SetGroupVolume(SOUND_GROUP_MUSIC, MusicGroupVolume(), 0.0f);
    SetGroupVolume(SOUND_GROUP_EFFECTS, float(s_fxVolume.GetInt()) / 255.0f, 0.0f);
    if (!s_soundEnable.GetBool() && s_soundOn)
        AudioDevice::SetSFXMasterVolume(0);
}

void SoundSystem::Shutdown()
{
    // An output still opening is waited for, then closed with the rest.
    WaitForOutput();
    m_outputStarted = false;
    // The order matters from here on: the music manager goes while the device and sounds still
    // exist, and the sounds are freed before the device closes.
    delete m_music;
    m_music = nullptr;
    FreeAllSounds();
    delete[] m_channels;
    m_channels = nullptr;
    m_channelCount = 0;
    AudioDevice::Close();
    // The callbacks are removed only after Close, because the device may still release memory
    // through them while closing.
    AudioDevice::SetMemorySystem(nullptr);
    if (m_heapRegistered)
        if (Kernel* kernel = Kernel::Instance())
            kernel->UnregisterUnlockedMemoryManager(&SoundCallbacks::GetHeap());
    m_heapRegistered = false;
    // The record blocks can go only after FreeAllSounds, which runs the destructor of each record
    // living in them.
    m_records.FreeBlocks();
    delete m_soundscapes;
    m_soundscapes = nullptr;
    // The scripts outlive the sounds because FreeSound writes to record->script; deleting them
    // earlier would leave that pointer dangling.
    delete m_scripts;
    m_scripts = nullptr;
    s_soundOn = false;
}

// Reached through the listener id registered in Create. Messages other than suspend and resume are
// ignored.
void SoundSystem::HandleMessage(const KernelMessage& msg)
{
    if (msg.id == MSG_SUSPEND)
        SetActive(false);
    else if (msg.id == MSG_RESUME)
        SetActive(true);
}

void SoundSystem::SetActive(bool active)
{
    // A second suspend must not get through: it would record the channels this function paused
    // itself as paused beforehand, and resume would then leave them silent.
    if (active == m_active)
        return;
    m_active = active;
    if (!active) {
        for (int i = 0; i < m_channelCount; ++i) {
            ChannelInfo& info = m_channels[i];
            // Remembers what was already muted or paused before the suspend. Only the remaining
            // channels are paused here, and the same test on resume restarts exactly those, so a
            // sound the game had paused stays paused.
            info.wasMuted = AudioDevice::GetMute(i);
            info.wasPaused = AudioDevice::GetPaused(i);
            if (!info.wasMuted && !info.wasPaused)
                AudioDevice::SetPaused(i, true);
        }
        AudioDevice::PauseDevice(true);
    } else {
        // The reverse of the suspend order: the device runs again before its channels are
        // released.
        AudioDevice::PauseDevice(false);
        for (int i = 0; i < m_channelCount; ++i)
            if (!m_channels[i].wasMuted && !m_channels[i].wasPaused)
                AudioDevice::SetPaused(i, false);
    }
}

bool SoundSystem::Update(float frameTime)
{
    if (!s_soundOn || !m_active)
        return false;
    AudioDevice::SetDopplerFactor(s_dopplerFactor.GetFloat());
    if (!s_disableOcclusion.GetBool())
        UpdateOcclusion();
    // Limits the step after a long stall, such as a level load, so that fades and music do not
    // jump by the whole gap; a negative frame time becomes 0.
    const float dt = std::clamp(frameTime, 0.0f, SOUND_MAX_FRAME_TIME);
    // Fades and soundscapes stand still while sound is disabled, whereas music depends on its own
    // switch.
    if (s_soundEnable.GetBool()) {
        UpdateGroupFades(dt);
        if (m_soundscapes)
            m_soundscapes->Update(dt);
    }
    if (s_musicEnable.GetBool() && m_music)
        m_music->Update(dt);
    // Streams are refilled here rather than on a library thread, so music keeps playing
    // while the effects are switched off.
    AudioDevice::Update();
    return true;
}

// Spreads line-of-sight tests over frames. m_occlusionCursor remembers where the last call
// stopped, so each call carries on from there and the channels take turns.
void SoundSystem::UpdateOcclusion()
{
    // No more tests than there are playing channels, and no more than the fixed limit, which
    // bounds the cost of one frame.
    const int tests = std::min(SOUND_MAX_OCCLUSION_TESTS, AudioDevice::GetChannelsPlaying());
    int done = 0;
    // Skipped channels use up no test, but the examined count ends the search after one lap. With
    // 2 tests, the cursor at 5, channel 5 idle and 6 and 7 positional, it tests 6 and 7 and leaves
    // the cursor at 8.
    for (int examined = 0; examined < m_channelCount && done < tests; ++examined) {
        // The modulo wraps the cursor and also keeps it valid if a later Init made the table
        // smaller. It cannot divide by zero, since the loop does not run for an empty table.
        const u32 index = m_occlusionCursor % u32(m_channelCount);
        m_occlusionCursor = index + 1;
        const ChannelInfo& info = m_channels[index];
        if (info.soundId == -1)
            continue;
        const SoundRecord* record = FindSound(info.soundId);
        if (!record || !record->script || record->script->IsGlobal() ||
            record->script->Has(SOUND_SCRIPT_NO_OCCLUSION))
            continue;
        Vec3 position;
        AudioDevice::Get3DAttributes(int(index), &position, nullptr);
        // Without a trace object everything counts as audible. The result is a plain mute, so a
        // sound is either fully heard or not heard.
        const bool visible = !m_trace || m_trace->IsVisible(m_listenerPosition, position);
        AudioDevice::SetMute(int(index), !visible);
        ++done;
    }
}

void SoundSystem::UpdateGroupFades(float dt)
{
    for (int g = 0; g < int(SOUND_GROUP_COUNT); ++g) {
        SoundGroup& group = m_groups[g];
        if (group.current == group.target)
            continue;
        // The part of the fade still to run, 0..1: a tiny fade time must not overflow.
        if (group.fadeTime > 0.0f) {
            const float left = std::clamp(group.remaining / group.fadeTime, 0.0f, 1.0f);
            // Computes the level from the start point instead of stepping it, so rounding errors
            // do not build up. From 1.0 to 0.0 over 2 s with 1.5 s remaining, left is 0.75 and the
            // level is 0 + (1 - 0) * 0.75 = 0.75.
            group.current = std::clamp(group.target + (group.start - group.target) * left, 0.0f, 1.0f);
        }
        group.remaining -= dt;
        if (group.remaining <= 0.0f) {
            group.remaining = 0.0f;
            // Sets the target exactly, because the equality test at the top of the loop is what
            // ends the fade.
            group.current = group.target;
        }
        ApplyGroupVolume(g, group.current);
    }
}

void SoundSystem::ApplyGroupVolume(int group, float volume)
{
    for (int i = 0; i < m_channelCount; ++i) {
        const ChannelInfo& info = m_channels[i];
        if (info.soundId == -1)
            continue;
        const SoundRecord* record = FindSound(info.soundId);
        if (!record || !record->script || record->script->group != group)
            continue;
        // Multiplies the channel's own volume by the group's each time rather than scaling the
        // level now on the device, so repeated fades do not accumulate and a group can come back
        // from 0.
        AudioDevice::SetVolume(i, SoundOutputLevel(info.volume * volume));
    }
}

bool SoundSystem::SetListener(const Vec3& position, const Vec3& velocity, const Vec3& forward, const Vec3& up)
{
    if (!s_soundOn)
        return false;
    AudioDevice::SetListener(position, velocity, forward, up);
    // Kept as well as sent, since UpdateOcclusion traces from the position and Save writes all
    // four vectors.
    m_listenerPosition = position;
    m_listenerVelocity = velocity;
    m_listenerForward = forward;
    m_listenerUp = up;
    return true;
}

void SoundSystem::SetPitchMultiplier(float multiplier)
{
    if (!s_soundOn || multiplier == m_pitchMultiplier)
        return;
    // The old value is needed below: the device frequencies already contain it, so only the ratio
    // of new to old may be applied.
    const float old = m_pitchMultiplier;
    m_pitchMultiplier = multiplier;
    if (old == 0.0f)
        return; // nothing to rescale from
    for (int i = 0; i < m_channelCount; ++i) {
        const ChannelInfo& info = m_channels[i];
        const SoundRecord* record = info.soundId == -1 ? nullptr : FindSound(info.soundId);
        if (!record || !record->script || record->script->Has(SOUND_SCRIPT_IGNORE_PITCH_MUL))
            continue;
        // Going from 1.0 to 0.5 turns 44100 into 22050, and going back multiplies by 2. The
        // frequency is cut to an integer on each change, so many changes can drift slightly.
        AudioDevice::SetFrequency(i, int(float(AudioDevice::GetFrequency(i)) * (multiplier / old)));
    }
}

bool SoundSystem::SetGroupVolume(int group, float volume, float fadeTime)
{
    if (!s_soundOn || group < 0 || group >= int(SOUND_GROUP_COUNT))
        return false;
    SoundGroup& g = m_groups[group];
    // A new fade starts from the level reached so far, so interrupting one halfway causes no jump.
    g.start = g.current;
    g.target = volume;
    g.fadeTime = g.remaining = fadeTime;
    // An immediate change is applied here, because UpdateGroupFades skips groups whose current
    // level equals the target.
    if (fadeTime == 0.0f) {
        g.current = volume;
        ApplyGroupVolume(group, volume);
    }
    return true;
}

bool SoundSystem::PauseGroup(int group, bool pause)
{
    if (!s_soundOn)
        return false;
    for (int i = 0; i < m_channelCount; ++i) {
        const SoundRecord* record = m_channels[i].soundId == -1 ? nullptr : FindSound(m_channels[i].soundId);
        if (record && record->script && record->script->group == group)
            AudioDevice::SetPaused(i, pause);
    }
    return true;
}

bool SoundSystem::PauseAll(bool pause)
{
    if (!s_soundOn)
        return false;
    // Channels whose sound is no longer in the table are left alone.
    for (int i = 0; i < m_channelCount; ++i)
        if (m_channels[i].soundId != -1 && FindSound(m_channels[i].soundId))
            AudioDevice::SetPaused(i, pause);
    return true;
}

bool SoundSystem::StopGroup(int group)
{
    if (!s_soundOn)
        return false;
    for (int i = 0; i < m_channelCount; ++i) {
        ChannelInfo& info = m_channels[i];
        const SoundRecord* record = info.soundId == -1 ? nullptr : FindSound(info.soundId);
        if (!record || !record->script || record->script->group != group)
            continue;
        // A stream is stopped through its own handle as well as through its channel. The record
        // stays loaded, so the sound can be played again.
        if (record->stream)
            AudioDevice::StreamStop(record->stream);
        AudioDevice::StopSound(i);
        // Marks the entry free, so that group volume, pause and occlusion work no longer touches
        // this channel.
        info.soundId = -1;
        info.volume = 1.0f;
    }
    return true;
}

void SoundSystem::UnloadLevelSounds()
{
    if (!s_soundOn)
        return;
    // Soundscapes are stopped first, while the sounds they may be playing are still loaded.
    if (m_soundscapes)
        m_soundscapes->Stop(true);
    int kept = 0;
    for (int i = 0; i < m_soundCount; ++i) {
        // Frees level sounds and moves the others down in one pass. With ids 1, 2, 3, 4 of which 2
        // and 3 belong to the level, 1 stays at 0, 4 moves to 1 and kept ends at 2. The order is
        // preserved, which IndexOfSound relies on.
        if (m_sounds[i].record->levelSound)
            FreeSound(m_sounds[i].record);
        else
            m_sounds[kept++] = m_sounds[i];
    }
    m_soundCount = kept;
}

SoundScript* SoundSystem::GetChannelScript(int channel)
{
    const ChannelInfo* info = GetChannelInfo(channel);
    const SoundRecord* record = info && info->soundId != -1 ? FindSound(info->soundId) : nullptr;
    return record ? record->script : nullptr;
}

// Turns a channel handle into its table entry. The handle holds more than the index, so an old one
// for a channel that has since been reused can be told apart.
ChannelInfo* SoundSystem::GetChannelInfo(int channel)
{
    if (channel < 0)
        return nullptr;
    const int index = channel & AUDIO_CHANNEL_INDEX_MASK;
    // The device can confirm a handle only while it is open; with sound off just the index range
    // is checked. Callers have to expect null.
    if (index >= m_channelCount || (s_soundOn && !AudioDevice::IsCurrent(channel)))
        return nullptr;
    return &m_channels[index];
}

// Binary search that needs m_sounds in ascending id order. LoadSound keeps it by appending ever
// larger ids, and the removing functions keep it by closing gaps in place.
int SoundSystem::IndexOfSound(int soundId) const
{
    const SoundPair* begin = m_sounds;
    const SoundPair* end = m_sounds + m_soundCount;
    const SoundPair* at =
        std::lower_bound(begin, end, soundId, [](const SoundPair& p, int id) { return p.id < id; });
    // Not found is reported as m_soundCount. In ids 3, 7, 9 a search for 7 gives 1, while a search
    // for 8 stops at 9, does not match and gives 3.
    return at != end && at->id == soundId ? int(at - m_sounds) : m_soundCount;
}

SoundRecord* SoundSystem::FindSound(int soundId)
{
    const int i = IndexOfSound(soundId);
    return i < m_soundCount ? m_sounds[i].record : nullptr;
}

int SoundSystem::FindSoundIdByFile(const char* fileName)
{
    if (!s_soundOn || !fileName)
        return -1;
    // The table is ordered by id and not by name, so this is a linear scan; if two sounds use the
    // same file the lower id is returned.
    for (int i = 0; i < m_soundCount; ++i) {
        const SoundRecord* record = m_sounds[i].record;
        const char* name = SoundScriptList::GetFileName(record->script, u32(record->fileIndex));
        if (name && StrCmp(name, fileName) == 0)
            return m_sounds[i].id;
    }
    return -1;
}

// Loads one file of a script and returns its new id, or -1. The name is checked first, then the
// content, and a record is taken only once the device has accepted the file, so each failure
// before that has at most one device object to release.
int SoundSystem::LoadSound(SoundScript* script, const char* fileName, int fileIndex)
{
    if (!s_soundOn || !script || !fileName)
        return -1;
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    // The extension from the last dot, lower-cased; a longer one matches nothing.
    char extension[8] = {};
    if (const char* dot = std::strrchr(fileName, '.'))
        for (u32 i = 0; dot[i] && i + 1 < sizeof extension; ++i)
            extension[i] = (dot[i] >= 'A' && dot[i] <= 'Z') ? char(dot[i] - 'A' + 'a') : dot[i];
    auto hasExtension = [&extension](const char* e) { return StrCmp(extension, e) == 0; };
    const bool global = script->IsGlobal();
    const u32 mode = global ? SOUND_MODE_GLOBAL
                            : (s_forceSoftware.GetBool() ? SOUND_MODE_POSITIONAL_SW : SOUND_MODE_POSITIONAL_HW);
    const char* scriptName = script->name.CStr();

    SoundRecord loaded;
    AudioSample* defaults = nullptr;
    // Streams are opened by name and read while playing; other sounds are read completely and
    // handed over as a memory block.
    if (script->IsStream()) {
        // User music may be in any format ContentMatchesName knows, so mp3 and flac get in only
        // this way.
        const bool userMusic = script->Has(SOUND_SCRIPT_USER_MUSIC);
        if (!userMusic && !hasExtension(".ogg")) {
            ZEL_LOG_ERROR("Bad sound file '%s' (script: '%s'): only 'ogg' files are supported for streams", fileName,
                          scriptName);
            return -1;
        }
        AudioDevice::StreamSetBufferSize(s_streamBufferSize.GetInt());
        loaded.stream = AudioDevice::StreamOpen(fileName, mode, userMusic);
        if (!loaded.stream) {
            ZEL_LOG_ERROR("Failed to open sound stream from file '%s'. Error: %s, flags: %d", fileName,
                          ErrorText(AudioDevice::GetError()), int(mode));
            return -1;
        }
        const AudioFormat format = AudioDevice::StreamGetFormat(loaded.stream);
        if (!ContentMatchesName(extension, format)) {
            ZEL_LOG_ERROR("Bad sound file '%s' (script: '%s'): it holds %s data, not what its name says", fileName,
                          scriptName, FormatName(format));
            // The stream is already open at this point and not yet owned by a record, so it must
            // be closed here or it would leak.
            AudioDevice::StreamClose(loaded.stream);
            return -1;
        }
        // Milliseconds to seconds, so 2500 becomes 2.5 and both kinds of sound store their length
        // in the same unit.
        loaded.length = float(AudioDevice::StreamGetLengthMs(loaded.stream)) * 0.001f;
        defaults = AudioDevice::StreamGetSample(loaded.stream);
        AudioDevice::SampleGetDefaults(defaults, &loaded.defaultFrequency, nullptr, nullptr, nullptr);
        loaded.kind = SOUND_KIND_STREAM;
    } else {
        if (!hasExtension(".wav") && !hasExtension(".ogg")) {
            ZEL_LOG_ERROR("Bad sound file '%s' (script: '%s'): only 'wav' and 'ogg' files are supported", fileName,
                          scriptName);
            return -1;
        }
        void* data = nullptr;
        u32 size = 0;
        if (!FileServer::Get()->ReadFile(fileName, &data, &size)) {
            ZEL_LOG_ERROR("Failed to read sound file '%s'", fileName);
            return -1;
        }
        // The header decides before anything is decoded: the content must be what the name
        // says, and what it decodes to must fit the limit of one sample.
        struct HeaderCheck {
            const char* extension;
            u32 mode;
            const char* fileName;
            const char* scriptName;
            u32 size;
            const char* refusal;
        } check{extension, mode, fileName, scriptName, size, nullptr};
        // Called with the parsed header. A reason left in refusal tells the code after SampleLoad
        // that this check said no, and not the device.
        auto accept = [](const AudioFileInfo& info, void* user) {
            HeaderCheck& c = *static_cast<HeaderCheck*>(user);
            // Uses the decoded size, since a small compressed file can unpack to many times its
            // length: a 3 MB file that decodes to 40000000 bytes exceeds the default 33554432 and
            // is refused.
            const u64 decoded = AudioDevice::SampleDecodedBytes(info, c.mode);
            if (!ContentMatchesName(c.extension, info.format))
                c.refusal = Format("it holds %s data, not what its name says", FormatName(info.format));
            else if (decoded > u64(s_maxSampleBytes.GetInt()))
                c.refusal = Format("it decodes to %llu bytes, more than s_maxSampleBytes (%d); stream it instead",
                                   static_cast<unsigned long long>(decoded), s_maxSampleBytes.GetInt());
            if (c.refusal)
                return false;
            // This looks at the size of the file itself and only warns; the sound is still
            // accepted.
            if (c.size > SOUND_BIG_SAMPLE_BYTES)
                ZEL_LOG_WARNING("Sound file '%s' (script: '%s') is rather big. Shouldn't it be streamed?",
                                c.fileName, c.scriptName);
            return true;
        };
        loaded.sample = AudioDevice::SampleLoad(data, size, mode | AUDIO_LOADMEMORY, accept, &check);
        // The file buffer is given back before the result is examined, so none of the returns
        // below has to release it.
        ReadBuffers::Release(data);
        // Tested before the null sample, so that a refused file is logged with its actual reason
        // instead of the device's last error.
        if (check.refusal) {
            ZEL_LOG_ERROR("Bad sound file '%s' (script: '%s'): %s", fileName, scriptName, check.refusal);
            return -1;
        }
        if (!loaded.sample) {
            ZEL_LOG_ERROR("Failed load sound sample from file '%s'. Error: %s", fileName,
                          ErrorText(AudioDevice::GetError()));
            return -1;
        }
        defaults = loaded.sample;
        AudioDevice::SampleGetDefaults(defaults, &loaded.defaultFrequency, nullptr, nullptr, nullptr);
        // Length in samples divided by the rate, so 88200 at 44100 gives 2.0 seconds; a rate of 0
        // gives length 0 instead of a division by zero.
        loaded.length = loaded.defaultFrequency > 0
                            ? float(AudioDevice::SampleGetLength(loaded.sample)) / float(loaded.defaultFrequency)
                            : 0.0f;
        loaded.kind = SOUND_KIND_SAMPLE;
    }

    void* memory = m_records.Take();
    // Doubles a full table, starting from 64: 64, 128, 256. If the allocation fails, the old table
    // stays valid and the test below sees that it is still full.
    if (m_soundCount == m_soundCapacity) {
        const int capacity = m_soundCapacity ? m_soundCapacity * 2 : 64;
        auto* grown = new (std::nothrow) SoundPair[capacity];
        if (grown) {
            std::copy(m_sounds, m_sounds + m_soundCount, grown);
            delete[] m_sounds;
            m_sounds = grown;
            m_soundCapacity = capacity;
        }
    }
    // Both a record and a free table slot are needed. If either is missing, what was obtained so
    // far is undone, including the device object, which no record owns yet.
    if (!memory || m_soundCount == m_soundCapacity) {
        ZEL_LOG_ERROR("SoundSystem::LoadSound: out of memory for '%s'", fileName);
        m_records.Give(memory);
        if (loaded.stream)
            AudioDevice::StreamClose(loaded.stream);
        else
            AudioDevice::SampleFree(loaded.sample);
        return -1;
    }
    // Built inside pool memory, so it is never deleted; FreeSound calls the destructor itself and
    // returns the memory to m_records.
    SoundRecord* record = new (memory) SoundRecord(loaded);
    record->script = script;
    record->fileIndex = fileIndex;
    // Ids only count upwards, so appending the new pair keeps m_sounds sorted, and the id of a
    // deleted sound does not come to mean another one.
    record->soundId = m_nextSoundId++;
    // Remembers whether the sound was loaded during a level load; UnloadLevelSounds frees just
    // those marked here.
    record->levelSound = m_loadingLevel;

    // A script volume of 0.5 gives 127.5, cut to 127; values above 1 or below 0 end at 255 or 0.
    const int volume = std::clamp(int(script->volume * 255.0f), 0, 255);
    if (global) {
        AudioDevice::SampleSetDefaults(defaults, -1, volume, -1, script->priority);
    } else {
        // The built-in distances are filled in first so that the script's table needs to name only
        // those it changes.
        float minDistance = SOUND_DEFAULT_MIN_DISTANCE, maxDistance = SOUND_DEFAULT_MAX_DISTANCE;
        script->table.GetFloat("minDistance", minDistance);
        script->table.GetFloat("maxDistance", maxDistance);
        AudioDevice::SampleSetMinMaxDistance(defaults, minDistance, maxDistance);
        AudioDevice::SampleSetDefaults(defaults, -1, volume, 127, script->priority);
    }
    int maxPlaybacks = SOUND_DEFAULT_MAX_PLAYBACKS;
    script->table.GetInt("maxPlaybacks", maxPlaybacks);
    AudioDevice::SampleSetMaxPlaybacks(defaults, maxPlaybacks);

    m_sounds[m_soundCount++] = {record->soundId, record};
    if (global)
        ++m_count2D;
    else
        ++m_count3D;
    if (record->stream)
        ++m_countStreamed;
    return record->soundId;
}

int SoundSystem::PlaySound2D(int soundId, bool loop, bool paused)
{
    return Emit(soundId, nullptr, nullptr, loop, paused);
}

int SoundSystem::PlaySound3D(int soundId, const Vec3& position, const Vec3& velocity, bool loop, bool paused)
{
    return Emit(soundId, &position, &velocity, loop, paused);
}

// Common path of both play calls. A null position means the caller gave none, and the channel's 3D
// attributes are then not set. Returns the device's channel handle, or -1.
int SoundSystem::Emit(int soundId, const Vec3* position, const Vec3* velocity, bool loop, bool paused)
{
    if (!s_soundOn)
        return -1;
    SoundRecord* record = FindSound(soundId);
    if (!record || (!record->sample && !record->stream))
        return -1;
    const u32 loopBits = loop ? AUDIO_LOOP_NORMAL : AUDIO_LOOP_OFF;
    int channel;
    if (record->stream) {
        // Clears both loop bits before setting one, because the mode stays on the stream or sample
        // and would otherwise still carry the choice of the previous play.
        const u32 mode = AudioDevice::StreamGetMode(record->stream) & ~(AUDIO_LOOP_OFF | AUDIO_LOOP_NORMAL);
        AudioDevice::StreamSetMode(record->stream, mode | loopBits);
        // The record has one stream that is reused for each play, so it is rewound or it would
        // continue where it last stopped.
        AudioDevice::StreamSetPosition(record->stream, 0);
        // Started paused, like the sample below, so that nothing is heard before position and
        // volume are set.
        channel = AudioDevice::StreamPlayEx(AUDIO_FREE, record->stream, true);
    } else {
        const u32 mode = AudioDevice::SampleGetMode(record->sample) & ~(AUDIO_LOOP_OFF | AUDIO_LOOP_NORMAL);
        AudioDevice::SampleSetMode(record->sample, mode | loopBits);
        channel = AudioDevice::PlaySoundEx(AUDIO_FREE, record->sample, true);
    }
    if (channel == -1)
        return -1;
    const SoundScript* script = record->script;
    if (ChannelInfo* info = GetChannelInfo(channel)) {
        info->soundId = soundId;
        // Stored without the group's share, because ApplyGroupVolume multiplies the group level in
        // again on later changes.
        info->volume = script->volume;
    }
    if (position)
        AudioDevice::Set3DAttributes(channel, position, velocity);
    // Uses the group's current level and not its target, so a sound started during a fade joins at
    // the right point. A group at 0.5 and a script at 0.5 give 63.75, cut to 63.
    AudioDevice::SetVolume(channel, int(m_groups[script->group].current * script->volume * 255.0f));
    // Has to be the last device change, since the channel becomes audible here; a caller that
    // asked for paused gets it fully set up but silent.
    if (!paused)
        AudioDevice::SetPaused(channel, false);
    if (s_logEmit.GetBool())
        ZEL_LOG_DEBUG("SOUND emit: %s%s%s %s (%s)", record->stream ? "*" : " ", script->IsGlobal() ? "@" : " ",
                      loop ? "~" : " ", script->name.CStr(),
                      SoundScriptList::GetFileName(script, u32(record->fileIndex)));
    return channel;
}

// Releases the device object and the record but leaves the pair in m_sounds. Each caller must drop
// that pair itself, or the table would keep a pointer to memory returned to the pool.
void SoundSystem::FreeSound(SoundRecord* record)
{
    // Several channels can play the same sound, so the whole table is searched. They are stopped
    // before the sample or stream they use is freed.
    for (int i = 0; i < m_channelCount; ++i)
        if (m_channels[i].soundId == record->soundId) {
            AudioDevice::StopSound(i);
            m_channels[i].soundId = -1;
            m_channels[i].volume = 1.0f;
        }
    if (record->stream)
        AudioDevice::StreamClose(record->stream);
    if (record->sample)
        AudioDevice::SampleFree(record->sample);
    // The script is no longer fully loaded once one of its files is gone, so the flag is cleared
    // even if it has others.
    if (record->script)
        record->script->precached = false;
    record->~SoundRecord();
    m_records.Give(record);
}

bool SoundSystem::DeleteSound(int soundId)
{
    if (!s_soundOn || soundId == -1)
        return false;
    const int i = IndexOfSound(soundId);
    if (i == m_soundCount) {
        ZEL_LOG_ERROR("Error deleting sound: sound not found");
        return false;
    }
    FreeSound(m_sounds[i].record);
    // Closes the gap by moving later pairs down one place, which keeps the ids ascending. Removing
    // index 1 from 3, 7, 9 leaves 3, 9.
    std::copy(m_sounds + i + 1, m_sounds + m_soundCount, m_sounds + i);
    --m_soundCount;
    return true;
}

bool SoundSystem::FreeAllSounds()
{
    // With sound off nothing could have been loaded, since LoadSound refuses in that state.
    if (!s_soundOn)
        return false;
    // Silences the device in one call first; FreeSound then still clears each sound's channel
    // entries one at a time.
    AudioDevice::StopSound(AUDIO_ALL);
    for (int i = 0; i < m_soundCount; ++i)
        FreeSound(m_sounds[i].record);
    m_soundCount = 0;
    ResetChannelTable();
    return true;
}

void SoundSystem::ResetChannelTable()
{
    for (int i = 0; i < m_channelCount; ++i)
        m_channels[i] = ChannelInfo();
}

SoundScript* SoundSystem::FindScript(const char* name)
{
    return s_soundOn && m_scripts ? m_scripts->Find(name) : nullptr;
}

SoundScript* SoundSystem::PrecacheScript(const char* name)
{
    return s_soundOn && m_scripts ? m_scripts->Precache(name) : nullptr;
}

bool SoundSystem::Save(FileHandle& file)
{
    using namespace soundsave;
    // The order of the fields is the format of the record, and Load reads them in the same order,
    // so a change here has to be made there too. The first failed write stops the rest.
    bool ok = WriteVec3(file, m_listenerPosition) && WriteVec3(file, m_listenerVelocity) &&
              WriteVec3(file, m_listenerForward) && WriteVec3(file, m_listenerUp) && WriteI32(file, m_reverbPreset);
    for (int g = 0; ok && g < int(SOUND_GROUP_COUNT); ++g) {
        const SoundGroup& group = m_groups[g];
        ok = WriteF32(file, group.current) && WriteF32(file, group.target) && WriteF32(file, group.start) &&
             WriteF32(file, group.fadeTime) && WriteF32(file, group.remaining);
    }
    return ok;
}

bool SoundSystem::Load(FileHandle& file)
{
    using namespace soundsave;
    // Everything is read into locals and copied to the members only after both checks, so a
    // refused record leaves the running state as it was.
    Vec3 position, velocity, forward, up;
    i32 preset = 0;
    SoundGroup groups[SOUND_GROUP_COUNT];
    bool ok = ReadVec3(file, position) && ReadVec3(file, velocity) && ReadVec3(file, forward) && ReadVec3(file, up) &&
              ReadI32(file, preset);
    for (int g = 0; ok && g < int(SOUND_GROUP_COUNT); ++g) {
        SoundGroup& group = groups[g];
        ok = ReadF32(file, group.current) && ReadF32(file, group.target) && ReadF32(file, group.start) &&
             ReadF32(file, group.fadeTime) && ReadF32(file, group.remaining);
    }
    if (!ok) {
        ZEL_LOG_ERROR("SoundSystem::Load: the sound record is cut short");
        return false;
    }
    // A save comes from outside: numbers that are not finite, volumes out of [0, 1] or
    // negative fades would reach the output's integer volumes. The record is refused.
    const auto finite = [](const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    ok = finite(position) && finite(velocity) && finite(forward) && finite(up) &&
         (preset == SOUND_REVERB_CUSTOM || (preset >= 0 && preset < SOUND_REVERB_PRESET_COUNT));
    for (const SoundGroup& group : groups) {
        for (float v : {group.current, group.target, group.start})
            ok = ok && std::isfinite(v) && v >= 0.0f && v <= 1.0f;
        // The remaining time may not exceed the fade time, as UpdateGroupFades takes their
        // quotient as a fraction from 0 to 1. A fade of 2 s with 3 s remaining is refused, and a
        // fade time of 0 allows only 0 remaining.
        ok = ok && std::isfinite(group.fadeTime) && group.fadeTime >= 0.0f && std::isfinite(group.remaining) &&
             group.remaining >= 0.0f && group.remaining <= group.fadeTime;
    }
    if (!ok) {
        ZEL_LOG_ERROR("SoundSystem::Load: the sound record holds numbers out of range");
        return false;
    }
    m_listenerPosition = position;
    m_listenerVelocity = velocity;
    m_listenerForward = forward;
    m_listenerUp = up;
    m_reverbPreset = preset;
    // The fade state is copied whole, so a fade that was running when the game was saved goes on
    // from its remaining time at the next Update.
    std::copy(groups, groups + SOUND_GROUP_COUNT, m_groups);
    return true;
}

void SoundSystem::DrawStats(SoundTextFn out, void* user)
{
    if (!s_soundOn || !out)
        return;
    constexpr float x = 200.0f;
    constexpr u32 white = 0xFFFFFFFF, green = 0xFF00FF00;
    u32 memNow = 0, memMax = 0;
    // Byte counts, divided by 1024 below to be shown in kilobytes.
    AudioDevice::GetMemoryStats(&memNow, &memMax);
    const char* soundscape = m_soundscapes && !m_soundscapes->GetCurrentName().IsEmpty()
                                 ? m_soundscapes->GetCurrentName().CStr()
                                 : "<none>";
    out(x, 0, white, Format("CPU usage %%:       %.2f", AudioDevice::GetCpuUsage()), user);
    out(x, 10, white,
        Format("Channels playing:  %d/%d", AudioDevice::GetChannelsPlaying(), AudioDevice::GetMaxChannels()), user);
    out(x, 20, white,
        Format("Sounds loaded:     %d total, %d 3d, %d 2d, %d streamed", m_soundCount, m_count3D, m_count2D,
               m_countStreamed),
        user);
    out(x, 30, white, Format("Reverb preset:     %s", GetEaxPresetName(m_reverbPreset)), user);
    out(x, 40, white,
        Format("Soundscape:        %s (%d total instances)", soundscape,
               m_soundscapes ? m_soundscapes->GetInstanceCount() : 0),
        user);
    out(x, 50, white, Format("Memory (Kb):       %.2f/%.2f", memNow / 1024.0, memMax / 1024.0), user);
    // The list of playing sounds starts below the fixed rows and moves down 10 units for each line
    // printed; skipped channels leave no gap.
    float y = 70.0f;
    for (int i = 0; i < m_channelCount; ++i) {
        const SoundRecord* record = m_channels[i].soundId == -1 ? nullptr : FindSound(m_channels[i].soundId);
        if (!record || !record->script || !AudioDevice::IsPlaying(i))
            continue;
        // Channels that hold a sound but are paused or muted are drawn white, the audible ones
        // green.
        const bool quiet = AudioDevice::GetPaused(i) || AudioDevice::GetMute(i);
        out(x, y, quiet ? white : green,
            Format("%s%s%s %s (%s)", record->stream ? "*" : " ", record->script->IsGlobal() ? "@" : " ",
                   AudioDevice::GetLoopMode(i) != AUDIO_LOOP_OFF ? "~" : " ", record->script->name.CStr(),
                   SoundScriptList::GetFileName(record->script, u32(record->fileIndex))),
            user);
        y += 10.0f;
    }
}

bool SoundSystem::SetEaxPreset(int index)
{
    if (!s_soundOn)
        return false;
    // Needs both the setting and a driver with one of the two EAX levels. The capabilities were
    // read when the device was opened, so changing s_forceDSound later has no effect until the
    // next Init.
    if (s_disableEax.GetBool() || !(m_driverCaps & (AUDIO_CAPS_EAX2 | AUDIO_CAPS_EAX3)))
        return false;
    AudioReverb reverb;
    // The preset names begin with "Off", so the device's environments are one lower: preset 1,
    // "Generic", is environment 0. Preset 0, numbers outside the table and a failed lookup all use
    // the default reverb.
    if (index < 1 || index >= SOUND_REVERB_PRESET_COUNT || !AudioDevice::GetReverbEnvironment(index - 1, reverb))
        reverb = AudioReverb(); // "Off"
    const bool accepted = AudioDevice::SetReverb(&reverb);
    m_reverbPreset = index;
    return accepted;
}

int SoundSystem::FindEaxPreset(const char* name)
{
    if (!name)
        return -1;
    // Compares without regard to case and returns the number SetEaxPreset expects, or -1 if no
    // name matches.
    for (int i = 0; i < SOUND_REVERB_PRESET_COUNT; ++i)
        if (StrIEqual(kEaxPresetNames[i], name))
            return i;
    return -1;
}

const char* SoundSystem::GetEaxPresetName(int index)
{
    // The custom value is not an index into the name table, so it is answered before the range
    // test.
    if (index == SOUND_REVERB_CUSTOM)
        return "Custom";
    if (index < 0 || index >= SOUND_REVERB_PRESET_COUNT)
        return "<bad preset>";
    return kEaxPresetNames[index];
}

} // namespace zel
