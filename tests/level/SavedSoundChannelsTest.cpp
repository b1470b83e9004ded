// The saved sound channels list: its bytes, a load that hands the playing sound back to
// its ambient sound, and the refusals of hostile or broken records.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "game/entities/SavedSoundChannels.h"
#include "game/level/AmbientSound.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "level/LevelSoundTestUtil.h"

namespace zel::ai::test {
namespace {

// Saves playing sound channels to bytes, compares them with a record built by hand, and loads good
// and broken records back. SaveEntity makes an entity register its channel in a static list,
// SaveList writes that list to a file and returns the bytes, and LoadList feeds bytes back through
// a memory file. A load looks up each entry's entity and offers it the restored sound, and a sound
// nobody takes is stopped.
class SavedChannelsTest : public LevelSoundTest {
protected:
    void TearDown() override
    {
        // The list is static and outlives a test, so entries left behind would be counted in the
        // next one.
        SavedSoundChannels::Clear();
        LevelSoundTest::TearDown();
    }
    // Range and script are set before PostSpawn. Returns null if the entity could not be made, so
    // callers assert on it.
    AmbientSound* Hum(const char* name, const Vec3& at)
    {
        AmbientSound* a = Make<AmbientSound>("AmbientSound", name, at);
        if (a) {
            a->m_maxDistance = 10.0f;
            a->SetSoundScript("hum");
            a->PostSpawn();
        }
        return a;
    }
    std::string SaveList()
    {
        const std::string path = std::filesystem::current_path().string() + "/channels.bin";
        {
            // The inner scope ends the write handle's life before the file is read back.
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(out.IsOpen());
            EXPECT_TRUE(SavedSoundChannels::Save(out));
        }
        return zel::test::ReadFile(path);
    }
    bool LoadList(const std::string& bytes)
    {
        FileHandle in(MemoryFile::Create(bytes.data(), u32(bytes.size()), 0, false), "channels.bin");
        return SavedSoundChannels::Load(in);
    }
    // An entity's own record (it registers its channel as it writes it).
    void SaveEntity(BaseEntity* e)
    {
        const std::string path = std::filesystem::current_path().string() + "/entity.bin";
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        EXPECT_TRUE(e->SaveBinary(out));
    }
    // Lowest byte first: 0x80000000 becomes 00 00 00 80.
    static void PutU32(std::string& s, u32 v)
    {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
    }
    static void PutF32(std::string& s, float f)
    {
        // Copies the bits of the float unchanged, where a cast would convert the value.
        u32 v;
        std::memcpy(&v, &f, 4);
        PutU32(s, v);
    }
};

TEST_F(SavedChannelsTest, TheListIsWrittenOncePerPairAsTheGoldenRecordAndThenEmptied)
{
    AmbientSound* a = Hum("pit_hum", Vec3(3, 0, 0));
    ASSERT_NE(a, nullptr);
    Listen(Vec3(3, 0, 1));
    // Time for the sound to start and fade in fully; the golden volume of 1 depends on it.
    Seconds(0.2f);
    ASSERT_TRUE(a->GetChannel().IsPlaying());
    SaveEntity(a);
    // Saved twice on purpose: entity and key form the pair, and the second registration must not
    // add an entry.
    SaveEntity(a);
    EXPECT_EQ(SavedSoundChannels::GetCount(), 1u) << "the same pair twice";
    const std::string bytes = SaveList();
    EXPECT_EQ(SavedSoundChannels::GetCount(), 0u);

    std::string golden;
    PutU32(golden, 1);
    PutU32(golden, u32(a->GetId().value));
    PutU32(golden, AMBIENT_SOUND_CHANNEL_KEY);
    golden.push_back(1);       // playing
    PutF32(golden, 1.0f);      // volume: fade 1 x volume 1 x falloff 1
    golden.push_back(0);       // paused
    golden.push_back(0);       // muted
    golden.push_back(1);       // looped
    PutU32(golden, 0);         // play position: compared apart
    for (float v : {3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f})
        PutF32(golden, v);     // position, velocity
    PutU32(golden, 0);         // variant
    // The name is stored as its length followed by the letters, without a terminator.
    PutU32(golden, 3);
    golden += "hum";
    ASSERT_EQ(bytes.size(), golden.size());
    // Three u32 fields, the playing byte, the volume and three flag bytes make 20, so the play
    // position fills bytes 20 to 23. It depends on how far the sound has run, so the bytes before
    // and after are compared exactly and the position only by range.
    const size_t positionAt = 12 + 1 + 4 + 3;
    EXPECT_EQ(bytes.substr(0, positionAt), golden.substr(0, positionAt));
    EXPECT_EQ(bytes.substr(positionAt + 4), golden.substr(positionAt + 4));
    u32 position = 0;
    std::memcpy(&position, bytes.data() + positionAt, 4);
    EXPECT_LT(position, 22050u) << "a sample offset within the one-second loop";

    // Without a playing sound the pair is written silent; a gone entity likewise.
    a->Deactivate();
    SaveEntity(a);
    // A silent entry stops after the playing byte: 4 + 4 + 4 + 1 = 13 bytes with the count.
    std::string silent;
    PutU32(silent, 1);
    PutU32(silent, u32(a->GetId().value));
    PutU32(silent, AMBIENT_SOUND_CHANNEL_KEY);
    silent.push_back(0);
    EXPECT_EQ(SaveList(), silent);
}

TEST_F(SavedChannelsTest, ALoadHandsThePlayingSoundToItsEntityAndStopsOrphans)
{
    AmbientSound* a = Hum("kept", Vec3(1, 0, 0));
    AmbientSound* b = Hum("gone", Vec3(-1, 0, 0));
    Dummy* refuses = new Dummy();
    ASSERT_NE(container->AddEntity(refuses), ENTITY_ID_NONE);
    ASSERT_TRUE(a && b);
    Seconds(0.2f);
    ASSERT_TRUE(a->GetChannel().IsPlaying() && b->GetChannel().IsPlaying());
    SaveEntity(a);
    SaveEntity(b);
    // Puts a's playing channel under a second owner, so the list holds three playing entries, one
    // of which will be turned down by its entity.
    SavedSoundChannels::Register(refuses, 7, a->GetChannel());
    const std::string bytes = SaveList();

    a->Deactivate();
    b->Remove();
    Tick();
    // Nothing may be playing before the load, or the final count would not show what the load
    // itself did.
    ASSERT_FALSE(a->GetChannel().IsValid());
    ASSERT_EQ(PlayingChannels(), 0);
    LogCapture log;
    // Entries that cannot be handed over are logged, but they do not make the load fail.
    EXPECT_TRUE(LoadList(bytes));
    EXPECT_TRUE(a->GetChannel().IsPlaying()) << "the restored sound is the entity's";
    int errors = 0;
    for (const LogCapture::Line& line : log.Lines())
        errors += line.level == LOG_ERROR && line.text.find("error restoring sound channel") != std::string::npos;
    EXPECT_EQ(errors, 2) << "once for the gone entity, once for the refused key";
    // Three sounds in the list, less the gone entity's and the refused one, leave one.
    EXPECT_EQ(PlayingChannels(), 1) << "the orphans were stopped";
}

TEST_F(SavedChannelsTest, HostileListsAreRefusedCleanly)
{
    std::string tooMany;
    // A count one above the limit, with no entries behind it.
    PutU32(tooMany, SAVED_SOUND_CHANNELS_MAX + 1);
    std::string hugeName;
    PutU32(hugeName, 1);
    PutU32(hugeName, 5);
    PutU32(hugeName, 1);
    hugeName.push_back(1);
    PutF32(hugeName, 1.0f);
    // The length is given explicitly because the leading zero bytes would end a C string. These
    // are paused, muted and looped.
    hugeName += std::string("\0\0\1", 3);
    PutU32(hugeName, 0);
    for (int i = 0; i < 6; ++i)
        PutF32(hugeName, 0.0f);
    PutU32(hugeName, 0);
    // Copied here so that both records agree up to the name length and differ only in how the name
    // is broken.
    std::string cut = hugeName;
    // Claims a name of 2^31 bytes while three follow.
    PutU32(hugeName, 0x80000000u);
    hugeName += "hum";
    // Promises three letters and delivers two.
    PutU32(cut, 3);
    cut += "hu";
    // The last record is two bytes long, too short even for the count.
    for (const std::string& bytes : {tooMany, hugeName, cut, std::string("\1\0", 2)}) {
        LogCapture log;
        EXPECT_FALSE(LoadList(bytes));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "SavedSoundChannels"));
    }
    // Two of the records describe a playing sound before they break off, and none may be left
    // running.
    EXPECT_EQ(PlayingChannels(), 0);

    // Registration stops at the list's size.
    Dummy* d = new Dummy();
    ASSERT_NE(container->AddEntity(d), ENTITY_ID_NONE);
    // Distinct keys on one entity make distinct pairs, and channels without a sound are accepted
    // too.
    for (u32 key = 0; key < SAVED_SOUND_CHANNELS_MAX; ++key)
        ASSERT_TRUE(SavedSoundChannels::Register(d, key, SoundChannel()));
    LogCapture log;
    // This key is new, so the refusal comes from the full list and not from a repeated pair.
    EXPECT_FALSE(SavedSoundChannels::Register(d, SAVED_SOUND_CHANNELS_MAX, SoundChannel()));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "more than 4096 sound channels"));
    EXPECT_EQ(SavedSoundChannels::GetCount(), SAVED_SOUND_CHANNELS_MAX);
}

} // namespace
} // namespace zel::ai::test
