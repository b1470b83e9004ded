// MusicManager: music as playlists of streamed, global sound scripts, read from the global
// table `Music` of "sounds/playlist.lua":
//
//     Music = { MenuMusic = { { sound = "music_menu1", artist = "...", title = "..." } } }
//
// Files of the player's own in the user music folder ($XDG_MUSIC_DIR, else ~/Music)
// replace "GameMusic", and those in its subfolders "Garage" and "Menu" replace "Garage"
// and "MenuMusic". One playlist plays at a time in shuffled order; when a track ends the
// next starts; a new playlist starts at once while the old track fades out over a second.
#pragma once

#include "kernel/FixedString.h"
#include "script/ScriptTable.h"
#include "sound/SoundScriptInstance.h"

namespace zel {

constexpr u32 MUSIC_MAX_USER_TRACKS = 256; // per list
constexpr int MUSIC_NAME_TRIES = 128;
constexpr const char* MUSIC_USER_ARTIST = "<User Track>";

class MusicManager {
public:
    MusicManager() = default;
    ~MusicManager();
    MusicManager(const MusicManager&) = delete;
    MusicManager& operator=(const MusicManager&) = delete;

    // Loads `Music` and adds the user's tracks; always true (failures are logged).
    bool LoadPlaylists();
    void PlayPlaylist(const char* name);
    void Stop();
    void BeginCrossfade();
    void PlayNextTrack();
    // dt already clamped to 0..0.5 s by the caller.
    void Update(float dt);
    // The key of the n-th pair of `Music`, null when there are fewer.
    const char* GetPlaylistName(u32 n) const;
    int GetPlaylistCount() const { return m_music.GetPairCount(); }

    // The user music folder: $XDG_MUSIC_DIR, else ~/Music.
    static FixedPath GetUserMusicFolder();

    bool IsPaused() const { return m_paused; }
    void SetPaused(bool paused) { m_paused = paused; }
    const SoundChannel& GetCurrentChannel() const { return m_currentChannel; }
    const SoundChannel& GetFadingChannel() const { return m_fadingChannel; }
    const SoundScriptInstance& GetCurrentInstance() const { return m_current; }
    bool HasPlaylist() const { return m_playlist.IsValid(); }
    const FixedString<31>& GetName() const { return m_name; }
    const ScriptDict& GetMusic() const { return m_music; }

private:
    void AddUserTracks();
    // Tries the track at order[index]; true when it started.
    bool TryTrack(u32 index);
    SoundChannel StartTrack(const ScriptDict& track);

    ScriptDict m_music;
    ScriptDict m_playlist;
    int* m_order = nullptr;
    u32 m_orderCount = 0;
    u32 m_index = 0;
    FixedString<31> m_name;
    SoundScriptInstance m_current;
    SoundChannel m_currentChannel;
    SoundScriptInstance m_fading;
    SoundChannel m_fadingChannel;
    bool m_paused = false;
};

} // namespace zel
