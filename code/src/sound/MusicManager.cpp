// Playlists, the user's own tracks, track order and the crossfade.
#include "sound/MusicManager.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Random.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"
#include "sound/SoundScript.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// Loads the scripted music table, adds tracks found in the user's music folder, and plays a named
// playlist in shuffled order. LoadPlaylists fills m_music, and PlayPlaylist then picks one table
// from it, builds m_order and starts the first entry that will play. Update must run regularly: it
// moves on when the current channel falls silent and lowers the volume of the outgoing one.
// Current and fading music are each held as a script instance plus a channel, and m_order,
// m_orderCount and m_index are meaningful only while m_playlist is valid.
enum UserList { LIST_GAME, LIST_GARAGE, LIST_MENU, LIST_COUNT };

// Both arrays are indexed by UserList, so their entries must stay in the order of the enum.
const char* const kListPrefix[LIST_COUNT] = {"game", "garage", "menu"};
const char* const kListPlaylist[LIST_COUNT] = {"GameMusic", "Garage", "MenuMusic"};

// Sorts the files below the user music folder into the three lists.
class UserTrackCollector final : public IDirectoryVisitor {
public:
    explicit UserTrackCollector(const char* root) : m_rootLength(u32(std::strlen(root))) {}

    // The extension test is case-sensitive: "a.mp3" is taken, "a.MP3" is skipped.
    void OnFile(const char* fullPath, u64) override
    {
        const char* dot = std::strrchr(fullPath, '.');
        if (!dot || (std::strcmp(dot, ".mp3") != 0 && std::strcmp(dot, ".ogg") != 0 && std::strcmp(dot, ".wav") != 0))
            return;
        if (std::strlen(fullPath) > FixedPath::Capacity)
            return;
        // The root is skipped by length, not compared, so fullPath must begin with the string
        // given to the constructor. With root "/m", "/m/Garage/a.ogg" leaves "Garage/a.ogg".
        const char* relative = fullPath + m_rootLength;
        while (*relative == '/')
            ++relative;
        UserList list = LIST_GAME;
        // Only the first folder below the root chooses the list; a file directly in the root, or
        // under another folder, stays in the game list.
        if (const char* slash = std::strchr(relative, '/')) {
            const std::string first(relative, slash);
            if (StrIEqual(first.c_str(), "Garage"))
                list = LIST_GARAGE;
            else if (StrIEqual(first.c_str(), "Menu"))
                list = LIST_MENU;
        }
        // A full garage or menu list spills into the game list; once that is full too, the file is
        // dropped.
        if (m_count[list] >= MUSIC_MAX_USER_TRACKS)
            list = LIST_GAME;
        if (m_count[list] >= MUSIC_MAX_USER_TRACKS)
            return;
        m_paths[list][m_count[list]++] = fullPath;
    }

    bool OnDirectory(const char*) override { return true; }

    u32 m_rootLength;
    u32 m_count[LIST_COUNT] = {};
    std::string m_paths[LIST_COUNT][MUSIC_MAX_USER_TRACKS];
};

} // namespace

MusicManager::~MusicManager()
{
    // Stop leaves m_order allocated, so it is freed separately here.
    Stop();
    delete[] m_order;
}

// A non-empty XDG_MUSIC_DIR wins; otherwise the result is HOME plus "/Music", or plain "/Music"
// when HOME is unset.
FixedPath MusicManager::GetUserMusicFolder()
{
    const char* music = std::getenv("XDG_MUSIC_DIR");
    if (music && *music)
        return FixedPath(music);
    FixedPath path(std::getenv("HOME") ? std::getenv("HOME") : "");
    path.Append("/Music");
    return path;
}

bool MusicManager::LoadPlaylists()
{
    Stop();
    ScriptServer* server = ScriptServer::Get();
    // Failures here are only logged, so user tracks are still added and the result is true either
    // way.
    if (!server->RunDataFile(SOUND_PLAYLIST_FILE))
        ZEL_LOG_ERROR("MusicManager: failed to load '%s': %s", SOUND_PLAYLIST_FILE, server->GetLastError());
    if (!server->Globals().GetDict("Music", m_music))
        ZEL_LOG_ERROR("MusicManager: failed to find Musics table");
    AddUserTracks();
    return true;
}

void MusicManager::AddUserTracks()
{
    SoundSystem* sound = SoundSystem::Get();
    SoundScriptList* scripts = sound ? sound->GetScripts() : nullptr;
    if (!scripts)
        return;
    const FixedPath folder = GetUserMusicFolder();
    // The collector holds all its path strings inline, which makes it large, so it lives on the
    // heap.
    auto collector = std::make_unique<UserTrackCollector>(folder.CStr());
    EnumerateDirectory(collector.get(), folder.CStr(), "*");
    ScriptServer* server = ScriptServer::Get();
    for (int list = 0; list < LIST_COUNT; ++list) {
        // A list without user files leaves the scripted playlist of that name as it was.
        if (collector->m_count[list] == 0)
            continue;
        ScriptDict playlist;
        if (!playlist.NewTable(server->GetState()))
            continue;
        for (u32 i = 0; i < collector->m_count[list]; ++i) {
            const std::string& path = collector->m_paths[list][i];
            const char* name = nullptr;
            // A taken or refused name moves on to the next number: for i = 2 in the game list,
            // custom_music_game2 is tried, then custom_music_game3, up to MUSIC_NAME_TRIES
            // attempts.
            for (int n = 0; n < MUSIC_NAME_TRIES && !name; ++n) {
                const char* candidate = Format("custom_music_%s%d", kListPrefix[list], int(i) + n);
                if (!scripts->Find(candidate) && scripts->AddCustomMusic(candidate, path.c_str()))
                    name = candidate;
            }
            if (!name)
                continue;
            ScriptDict track;
            if (!track.NewTable(server->GetState()))
                continue;
            track.SetString("sound", name);
            track.SetString("artist", MUSIC_USER_ARTIST);
            track.SetString("title", path.c_str());
            playlist.AppendDict(track);
        }
        // Without a scripted Music table, a new one is created and published as the global.
        if (!m_music.IsValid()) {
            m_music.NewTable(server->GetState());
            server->Globals().SetDict("Music", m_music);
        }
        m_music.SetDict(kListPlaylist[list], playlist);
    }
}

void MusicManager::Stop()
{
    m_currentChannel.Stop();
    m_fadingChannel.Stop();
    m_current.Release();
    m_fading.Release();
    m_index = 0;
    m_playlist.Release();
    // With the name cleared, PlayPlaylist no longer takes a request for the same playlist as
    // already running.
    m_name.Clear();
}

void MusicManager::BeginCrossfade()
{
    // There is a single fading slot, so a track still fading from an earlier switch is cut off.
    m_fadingChannel.Stop();
    m_fading.Release();
    m_fading = m_current;
    m_fadingChannel = m_currentChannel;
    // The current pair is emptied after the hand-over, so the Release in StartTrack does not act
    // on the instance now fading.
    m_current = SoundScriptInstance();
    m_currentChannel = SoundChannel();
}

void MusicManager::PlayPlaylist(const char* name)
{
    if (!name)
        return;
    if (m_name.EqualsCStr(name)) {
        if (m_paused) {
            m_paused = false;
            m_currentChannel.SetPaused(false);
        }
        return;
    }
    BeginCrossfade();
    m_playlist.Release();
    if (!m_music.IsValid())
        return;
    ScriptDict playlist;
    if (m_music.GetType(name) != ScriptValueType::Table || !m_music.GetDict(name, playlist)) {
        ZEL_LOG_ERROR("MusicManager: Can't find playlist '%s'", name);
        return;
    }
    const int n = playlist.GetLength();
    if (n <= 0) {
        ZEL_LOG_ERROR("MusicManager: Playlist '%s' is empty", name);
        return;
    }
    // Allocated before the old array is freed, so m_order and m_orderCount still match if memory
    // runs out.
    int* order = new (std::nothrow) int[n];
    if (!order)
        return;
    delete[] m_order;
    m_order = order;
    m_orderCount = u32(n);
    m_playlist = playlist;
    m_name = name;
    m_paused = false;
    for (int i = 0; i < n; ++i)
        m_order[i] = i;
    // Each entry swaps with a random one at or before it: with n = 3, entry 1 swaps with 0 or 1,
    // then entry 2 with 0, 1 or 2.
    for (int i = 1; i < n; ++i)
        std::swap(m_order[i], m_order[Rand() % (i + 1)]);
    // m_index stays on the entry that started, which is where PlayNextTrack continues from.
    for (m_index = 0; m_index < m_orderCount; ++m_index)
        if (TryTrack(m_index))
            return;
    // No entry could be started; this also cuts the track that was fading out.
    Stop();
}

bool MusicManager::TryTrack(u32 index)
{
    ScriptDict track;
    if (index >= m_orderCount || m_playlist.GetTypeByIndex(m_order[index]) != ScriptValueType::Table ||
        !m_playlist.GetDictByIndex(m_order[index], track))
        return false;
    return StartTrack(track).IsValid();
}

SoundChannel MusicManager::StartTrack(const ScriptDict& track)
{
    // Reset first, so each early return hands back an invalid channel, which TryTrack reports as
    // failure.
    m_currentChannel = SoundChannel();
    // The track that ended gives its sounds back, so that a long session does not keep
    // every stream it ever played open.
    m_current.Release();
    const char* soundText = nullptr;
    if (track.GetType("sound") != ScriptValueType::String || !track.GetString("sound", soundText))
        return m_currentChannel;
    const FixedString<63> sound(soundText);
    SoundSystem* system = SoundSystem::Get();
    if (system)
        system->PrecacheScript(sound.CStr());
    m_current = SoundScriptInstance::Create(sound.CStr());
    if (m_current.HasSounds()) {
        const SoundScript* script = m_current.GetScript();
        // A script that is not a stream or not global is logged but still played.
        if (!script->IsStream())
            ZEL_LOG_ERROR("MusicManager: music script '%s' must be stream", script->name.CStr());
        if (!script->IsGlobal())
            ZEL_LOG_ERROR("MusicManager: music script '%s' must be global", script->name.CStr());
        m_currentChannel = m_current.Play(Vec3(), false, 1.0f, Vec3(), false, -1);
    }
    return m_currentChannel;
}

void MusicManager::PlayNextTrack()
{
    const int n = m_playlist.IsValid() ? m_playlist.GetLength() : 0;
    // If the table's length has changed since the shuffle, m_order no longer fits it and nothing
    // is started.
    if (n <= 0 || u32(n) != m_orderCount)
        return;
    const u32 start = m_index;
    // The starting entry is tried last, so a one-track playlist repeats. With three entries and
    // m_index 2, the order is 0, 1, 2.
    do {
        m_index = (m_index + 1) % m_orderCount;
        if (TryTrack(m_index))
            return;
    } while (m_index != start);
}

void MusicManager::Update(float dt)
{
    if (!m_paused && (!SoundSystem::IsSoundOn() || !m_currentChannel.IsPlaying()) && m_playlist.IsValid())
        PlayNextTrack();
    if (m_fadingChannel.IsValid()) {
        // Volume drops by dt per call: 0.5 with dt 0.1 becomes 0.4. At zero or below, the channel
        // and its instance are let go.
        const float v = m_fadingChannel.GetVolume() - dt;
        if (v <= 0.0f) {
            m_fadingChannel.Stop();
            m_fading.Release();
            m_fadingChannel = SoundChannel();
        } else {
            m_fadingChannel.SetVolume(v, false);
        }
    }
}

// Counts keys in the table's iteration order from 0; gives null past the end, for an empty table,
// or when the key is not available as a string.
const char* MusicManager::GetPlaylistName(u32 n) const
{
    ScriptDictIter it(m_music);
    if (!it.First())
        return nullptr;
    u32 i = 0;
    do {
        if (i++ == n) {
            const char* key = nullptr;
            return it.GetKeyString(key) ? key : nullptr;
        }
    } while (it.Next());
    return nullptr;
}

} // namespace zel
