// The save header, the stream primitives and damage records.
#include <cstring>
#include <string>

#include "entities/EntitiesTestUtil.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/SaveGame.h"
#include "kernel/FileStream.h"
#include "kernel/SystemPaths.h"

namespace zel::ai::test {
namespace {

// A read stream over bytes.
FileHandle Bytes(const std::string& bytes)
{
    // The bytes are copied because the tests pass temporary strings that are gone before the
    // stream is read. The spare byte keeps the allocation non-empty for an empty string; the size
    // given to the stream leaves it out.
    void* copy = ::operator new(bytes.size() + 1);
    std::memcpy(copy, bytes.data(), bytes.size());
    return FileHandle(MemoryFile::Create(copy, u32(bytes.size()), 0, true), "bytes");
}

// Lowest byte first, whatever the order of the host: U32(16384) gives 00 40 00 00. The braces
// build the string from four characters, so zero bytes stay in it instead of ending it.
std::string U32(u32 v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

class SaveRecords : public EntityTest {
protected:
    // Writes through a disk file and returns its bytes.
    template <typename F>
    std::string Written(F write)
    {
        const std::string path = TestRoot() + "/written.bin";
        {
            // The inner block ends the handle's life before ReadFile opens the same path, so the
            // bytes compared are those of a finished file.
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(out.IsOpen());
            write(out);
        }
        return zel::test::ReadFile(path);
    }
    // Puts the bytes in a file of their own and tells whether ReadHeader accepts them; the handle
    // it fills is dropped on return.
    bool Header(const std::string& bytes)
    {
        const std::string path = TestRoot() + "/header.sav";
        zel::test::WriteFile(path, bytes);
        FileHandle in;
        return SaveGame::ReadHeader(in, path.c_str(), FILE_ACCESS_TRUSTED);
    }
};

TEST_F(SaveRecords, HeaderRoundTripAndRejections)
{
    FileHandle out;
    // WriteHeader gets a handle that is not open and opens the save file itself. Close has to come
    // before the file is read back.
    ASSERT_TRUE(SaveGame::WriteHeader(out));
    out.Close();
    const std::string path = std::string(GetSystemPaths().userFolder.CStr()) + "/Saves/test.sav";
    const std::string bytes = zel::test::ReadFile(path);
    // The explicit length 16 keeps the zero after the 15 letters, which a plain C string would
    // lose. With the four bytes of the build number the file is exactly 20 bytes.
    EXPECT_EQ(bytes, std::string("VELNOX_SAVEGAME\0", 16) + U32(1));
    FileHandle in;
    ASSERT_TRUE(SaveGame::ReadHeader(in, path.c_str(), FILE_ACCESS_TRUSTED));
    // A good header leaves the stream right behind itself, so a caller can go on reading the body
    // from there.
    EXPECT_EQ(in.Tell(), SAVE_HEADER_SIZE);

    LogCapture log;
    EXPECT_FALSE(Header(std::string("VELNOX_SAVEGAME\0", 16) + U32(2)));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "(1 expected, but got 2)"));
    EXPECT_TRUE(log.ContainsAny("Bad build save number for '"));
    log.Clear();
    // Only the sixteenth byte is wrong here, an X where the zero belongs, so the terminator counts
    // as part of the tag. The two after it are cut short: one inside the tag, one a single byte
    // into the build number.
    EXPECT_FALSE(Header("VELNOX_SAVEGAMEX" + U32(1)));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad save header for '"));
    EXPECT_FALSE(Header("VELNOX"));
    EXPECT_FALSE(Header(std::string("VELNOX_SAVEGAME\0\1", 17)));
    log.Clear();
    EXPECT_FALSE(SaveGame::ReadHeader(in, (TestRoot() + "/none.sav").c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(log.Lines().empty()) << "a missing file is the caller's to report";
}

// A string is stored as a four-byte length and then its characters, without a terminator. A null
// pointer is written like an empty string, so the two cannot be told apart after loading.
TEST_F(SaveRecords, Strings)
{
    EXPECT_EQ(Written([](FileHandle& f) { SaveGame::WriteString("", f); }), U32(0));
    EXPECT_EQ(Written([](FileHandle& f) { SaveGame::WriteString(nullptr, f); }), U32(0));
    EXPECT_EQ(Written([](FileHandle& f) { SaveGame::WriteFixedString(FixedString<8>("abc"), f); }), U32(3) + "abc");
    EXPECT_EQ(Written([](FileHandle& f) { SaveGame::WriteStdString(std::string("xy"), f); }), U32(2) + "xy");

    // Starts with more text than the first record brings, so a reader that left the old length or
    // tail in place would show up in the checks on "new".
    FixedString<15> text("a much longer");
    FileHandle in = Bytes(U32(3) + "new" + U32(0) + U32(16) + std::string(16, 'z') + U32(4) + "ab");
    ASSERT_TRUE(SaveGame::ReadString(text, in));
    EXPECT_STREQ(text.CStr(), "new");
    EXPECT_EQ(text.Length(), 3u);
    ASSERT_TRUE(SaveGame::ReadString(text, in));
    EXPECT_STREQ(text.CStr(), "");

    LogCapture log;
    EXPECT_FALSE(SaveGame::ReadString(text, in)) << "16 characters do not fit in 15";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SaveGame::ReadString: length 16"));
    text.Assign("kept");
    // Adding one for a terminator to this length would wrap to 0 in 32 bits, so a capacity check
    // done that way would let it through. The length has to be refused as it stands.
    FileHandle over = Bytes(U32(0xFFFFFFFFu));
    EXPECT_FALSE(SaveGame::ReadString(text, over));
    EXPECT_STREQ(text.CStr(), "kept") << "nothing is copied from a refused length";
    FileHandle shortText = Bytes(U32(4) + "ab");
    EXPECT_FALSE(SaveGame::ReadString(text, shortText));
    // The literal ends at its zero, so the stream holds a single byte, fewer than the four a
    // length takes.
    FileHandle shortLength = Bytes("\1\0");
    EXPECT_FALSE(SaveGame::ReadString(text, shortLength));

    std::string s = "old";
    // A std::string has no capacity to check against, so the length is held against what the
    // stream has left: 1000 is promised after "hello" and nothing follows.
    FileHandle std1 = Bytes(U32(5) + "hello" + U32(1000));
    ASSERT_TRUE(SaveGame::ReadStdString(s, std1));
    EXPECT_EQ(s, "hello");
    EXPECT_FALSE(SaveGame::ReadStdString(s, std1)) << "a length beyond the stream grows nothing";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "SaveGame::ReadStdString: length 1000"));
}

TEST_F(SaveRecords, EntityReferences)
{
    Probe* p = Add("p");
    EXPECT_EQ(Written([&](FileHandle& f) { SaveGame::WriteEntityRef(nullptr, f); }), U32(0xFFFFFFFFu));
    // In order: the null reference, a live entity, an id of another generation, an id with the top
    // bit set, and one stray byte. The first four load successfully, three of them as null; the
    // stray byte makes the read itself fail.
    FileHandle in = Bytes(U32(0xFFFFFFFFu) + U32(u32(p->m_id.value)) + U32(16384 + 0) + U32(0x80000005u) + "\1");
    // Starts at p rather than null, so the first check proves that reading a null reference
    // overwrites the pointer.
    BaseEntity* out = p;
    const i32 before = container->GetIdLookups();
    ASSERT_TRUE(SaveGame::ReadEntityRef(in, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(container->GetIdLookups(), before) << "-1 reads back without a lookup";
    ASSERT_TRUE(SaveGame::ReadEntityRef(in, out));
    EXPECT_EQ(out, p);
    ASSERT_TRUE(SaveGame::ReadEntityRef(in, out));
    EXPECT_EQ(out, nullptr) << "another generation is stale";
    ASSERT_TRUE(SaveGame::ReadEntityRef(in, out));
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(SaveGame::ReadEntityRef(in, out));
    EXPECT_EQ(out, nullptr);
}

TEST_F(SaveRecords, DamageRecordRoundTrip)
{
    Probe* shell = Add("shell");
    Probe* gunner = Add("gunner");
    DamageInfo d;
    // A leftover value, to show that initialising a record clears the field instead of saving old
    // contents.
    d.reserved = 7;
    d.InitWithDirection(shell, gunner, Vec3(1.5f, -2, 3), Vec3(0, 1, 0), 25.0f, DMG_BULLET | DMG_NEVERGIB);
    EXPECT_EQ(d.reserved, 0u);
    const std::string bytes = Written([&](FileHandle& f) { EXPECT_TRUE(d.SaveBinary(f)); });
    // Compares floats by their exact bits, so a value that was rounded or passed through text on
    // its way to the file would fail.
    auto f32 = [](float v) { return U32(__builtin_bit_cast(u32, v)); };
    // Eleven fields of four bytes make 44: two references, three floats each for position and
    // direction, then value, type and the reserved word.
    EXPECT_EQ(bytes, U32(u32(shell->m_id.value)) + U32(u32(gunner->m_id.value)) + f32(1.5f) + f32(-2) + f32(3) +
                         f32(0) + f32(1) + f32(0) + f32(25.0f) + U32(DMG_BULLET | DMG_NEVERGIB) + U32(0));
    ASSERT_EQ(bytes.size(), DAMAGE_INFO_SAVE_SIZE);

    DamageInfo back;
    FileHandle in = Bytes(bytes);
    ASSERT_TRUE(back.LoadBinary(in));
    EXPECT_EQ(back.inflictor, shell);
    EXPECT_EQ(back.attacker, gunner);
    EXPECT_EQ(back.position.y, -2.0f);
    EXPECT_EQ(back.direction.y, 1.0f);
    EXPECT_EQ(back.value, 25.0f);
    EXPECT_EQ(back.type, u32(DMG_BULLET | DMG_NEVERGIB));

    // After the removal and the purge the saved id no longer finds an entity. The record must
    // still load, with that one reference null and the other intact.
    shell->Remove();
    container->PurgeRemoved();
    FileHandle again = Bytes(bytes);
    ASSERT_TRUE(back.LoadBinary(again));
    EXPECT_EQ(back.inflictor, nullptr) << "a removed inflictor loads as null";
    EXPECT_EQ(back.attacker, gunner);

    DamageInfo untouched;
    untouched.value = 3.0f;
    // 43 bytes are one short of a whole record, so the failure comes in the last field. The value
    // lies before that point and must still be untouched, so it cannot be stored as soon as it is
    // read.
    FileHandle cut = Bytes(bytes.substr(0, 43));
    EXPECT_FALSE(untouched.LoadBinary(cut));
    EXPECT_EQ(untouched.value, 3.0f);

    DamageInfo none;
    none.InitAtPoint(nullptr, nullptr, Vec3(1, 1, 1), 25.0f, DMG_BULLET);
    EXPECT_EQ(none.direction.x, 0.0f);
    EXPECT_EQ(Written([&](FileHandle& f) { none.SaveBinary(f); }).substr(0, 8), U32(0xFFFFFFFFu) + U32(0xFFFFFFFFu));
}

TEST(DamageTypes, Text)
{
    // The low bits are one type number, not a set: 6 has a name of its own and is not 4 combined
    // with 2. Known high bits are appended as flags, even after a bad type, while 0x1000000 adds
    // no text.
    const std::pair<u32, const char*> cases[] = {
        {4, "DMG_BULLET"},
        {16 | 0x100000, "DMG_EXPLOSION|DMG_NEVERGIB"},
        {6, "DMG_SWORD"},
        {128, "<BAD TYPE>"},
        {0, "<BAD TYPE>"},
        {1 | 0x1000000, "DMG_GENERIC"},
        {64 | 0x200000 | 0x400000, "DMG_HEAT|DMG_ALWAYSGIB|DMG_IGNORE_DAMAGE_SCALE"},
        {0x100000, "<BAD TYPE>|DMG_NEVERGIB"},
    };
    for (const auto& [bits, text] : cases)
        EXPECT_STREQ(DamageTypeToString(bits), text) << bits;
}

TEST_F(SaveRecords, DamageLogLine)
{
    // Neither a name for the victim nor an attacker is given, and both print as 'n/a', so the line
    // can be logged with either of them absent.
    Probe* victim = Add();
    Probe* shell = Add("shell");
    DamageInfo d;
    d.Init(shell, nullptr, 12.5f, DMG_EXPLOSION);
    LogCapture log;
    LogDamage(victim, d);
    EXPECT_TRUE(log.Contains(LOG_CONSOLE,
                             "Damage to 'n/a': inflictor 'shell', attacker 'n/a', type 'DMG_EXPLOSION', value 12.500"));
}

} // namespace
} // namespace zel::ai::test
