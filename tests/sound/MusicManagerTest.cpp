// Music: the user's own tracks replacing playlists, playing a playlist, resuming, and the
// crossfade when the playlist changes.
#include <gtest/gtest.h>

#include <filesystem>

#include "sound/MusicManager.h"
#include "sound/SoundScript.h"
#include "sound/SoundTestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using test::StartSound;

// Each entry serves a case: Garage has no user track and stays as written, GameMusic gets
// replaced, Broken names a sound with no script and Empty has no entries. MenuMusic is absent, so
// it can come from the user's tracks alone.
const char* kPlaylists = R"(Music = {
    Garage = { { sound = "garageTrack" } },
    GameMusic = { { sound = "gameTrack" } },
    Broken = { { sound = "unknownScript" } },
    Empty = {},
})";

// The music folder is filled before the sound system starts, because the user's tracks have to be
// on disk when the playlists are built.
class MusicManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = test::SoundTestRoot() + "/music";
        // Files left by an interrupted run would add tracks and change the custom_music numbering.
        std::filesystem::remove_all(folder);
        const std::string tone = test::MakeToneWav(2.0f, 330.0f, 22050, 2, 0.3f);
        test::WriteFile(folder + "/top.wav", tone);
        test::WriteFile(folder + "/Menu/menu.wav", tone);
        test::WriteFile(folder + "/LOUD.WAV", tone); // the extension is compared as written
        test::WriteFile(folder + "/notes.txt", "not music");
        // No file is written for garageTrack, since the tests check just its script name in the
        // playlist.
        ASSERT_TRUE(StartSound("Snd = { garageTrack = { file = \"m/g.ogg\", stream = true, global = true } }",
                               "Sndscape = {}", kPlaylists));
        music = SoundSystem::Get()->GetMusic();
    }
    void TearDown() override
    {
        test::StopSound();
        std::filesystem::remove_all(folder);
    }

    std::string TrackSound(const char* playlist)
    {
        ScriptDict list, track;
        const char* sound = nullptr;
        // The order matters: GetDict fills the list that the later conditions read, and the track
        // has to be fetched before its sound is.
        if (!music->GetMusic().GetDict(playlist, list) || list.GetLength() != 1 || !list.GetDictByIndex(0, track) ||
            !track.GetString("sound", sound))
            return "<none>";
        return sound;
    }

    std::string folder;
    MusicManager* music = nullptr;
};

TEST_F(MusicManagerTest, UserTracksReplaceGameAndMenuPlaylists)
{
    EXPECT_EQ(TrackSound("GameMusic"), "custom_music_game0");
    EXPECT_EQ(TrackSound("MenuMusic"), "custom_music_menu0");
    EXPECT_EQ(TrackSound("Garage"), "garageTrack");
    const SoundScript* game = SoundSystem::Get()->FindScript("custom_music_game0");
    ASSERT_NE(game, nullptr);
    EXPECT_STREQ(SoundScriptList::GetFileName(game, 0), (folder + "/top.wav").c_str());
    EXPECT_TRUE(game->Has(SOUND_SCRIPT_USER_MUSIC));
    // The folder root holds top.wav, LOUD.WAV and notes.txt. Had either of the last two been
    // accepted, there would be a second game track with index 1.
    EXPECT_EQ(SoundSystem::Get()->FindScript("custom_music_game1"), nullptr);
    ScriptDict list, track;
    const char* artist = nullptr;
    ASSERT_TRUE(music->GetMusic().GetDict("MenuMusic", list) && list.GetDictByIndex(0, track));
    ASSERT_TRUE(track.GetString("artist", artist));
    EXPECT_STREQ(artist, "<User Track>");
}

TEST_F(MusicManagerTest, CrossfadeTakesTenFramesOfATenthOfASecond)
{
    music->PlayPlaylist("GameMusic");
    ASSERT_TRUE(music->GetCurrentChannel().IsPlaying());
    // This copy keeps the handle, so the old track can still be followed once the manager has
    // moved on to another.
    const SoundChannel first = music->GetCurrentChannel();
    // The same name again neither restarts nor reshuffles.
    music->PlayPlaylist("GameMusic");
    EXPECT_EQ(music->GetCurrentChannel().GetHandle(), first.GetHandle());

    music->PlayPlaylist("MenuMusic");
    // Changing the playlist moves the old channel into the fading slot and starts the new track at
    // once, so both play during the fade.
    EXPECT_EQ(music->GetFadingChannel().GetHandle(), first.GetHandle());
    EXPECT_TRUE(music->GetCurrentChannel().IsPlaying());
    int frames = 0;
    // The limit of 20 ends the loop if the fade never finishes. Ten updates of 0.1 make a fade of
    // one second.
    while (music->GetFadingChannel().IsValid() && frames < 20) {
        SoundSystem::Get()->Update(0.1f);
        ++frames;
    }
    EXPECT_EQ(frames, 10);
    EXPECT_FALSE(first.IsPlaying());
    EXPECT_TRUE(music->GetCurrentChannel().IsPlaying());
}

TEST_F(MusicManagerTest, EndedTracksGiveTheirStreamsBack)
{
    music->PlayPlaylist("MenuMusic");
    // The playlist has one track, so every round opens the same sound again. A reference kept by
    // an ended track would show as a count of 2 in the second round.
    for (int i = 0; i < 3; ++i) {
        SoundChannel ended = music->GetCurrentChannel();
        ASSERT_TRUE(ended.IsPlaying());
        // Stopping the channel stands in for a track that has run out; the next Update has to
        // notice it and start a track again.
        ended.Stop();
        SoundSystem::Get()->Update(0.1f);
        EXPECT_TRUE(music->GetCurrentChannel().IsPlaying());
        const SoundRecord* track = SoundSystem::Get()->FindSound(music->GetCurrentInstance().GetSoundId(0));
        ASSERT_NE(track, nullptr);
        EXPECT_EQ(track->refCount, 1);
    }
}

TEST_F(MusicManagerTest, PausedMusicResumesOnTheSamePlaylist)
{
    music->PlayPlaylist("MenuMusic");
    SoundChannel ch = music->GetCurrentChannel();
    music->SetPaused(true);
    // The channel is paused as well as the manager. Update must not take the silent channel for an
    // ended track, which the unchanged handle shows.
    ch.SetPaused(true);
    SoundSystem::Get()->Update(0.1f);
    EXPECT_EQ(music->GetCurrentChannel().GetHandle(), ch.GetHandle());
    // Asking for the playlist that is already current lifts both pauses and keeps the track,
    // instead of starting over.
    music->PlayPlaylist("MenuMusic");
    EXPECT_FALSE(music->IsPaused());
    EXPECT_FALSE(ch.IsPaused());
}

TEST_F(MusicManagerTest, UnknownEmptyAndUnplayablePlaylists)
{
    LogCapture log;
    music->PlayPlaylist("Nowhere");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "MusicManager: Can't find playlist 'Nowhere'"));
    music->PlayPlaylist("Empty");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "MusicManager: Playlist 'Empty' is empty"));
    // Broken is found and has an entry, but no sound can be made from it. The manager must then
    // drop the playlist, leaving an empty name and no channel, and not keep trying.
    music->PlayPlaylist("Broken");
    EXPECT_FALSE(music->HasPlaylist());
    EXPECT_TRUE(music->GetName().IsEmpty());
    EXPECT_FALSE(music->GetCurrentChannel().IsValid());
}

} // namespace
} // namespace zel
