// The save body: what a save keeps of a small level and gets back, the sections of other
// owners (fade list, screen effects, the saved sound channels), and the refusals of a
// damaged or hostile file, each one ERROR and a false answer.
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/SaveGame.h"
#include "game/entities/ScreenEffects.h"
#include "kernel/FileStream.h"
#include "kernel/SystemPaths.h"
#include "logic/LogicTestUtil.h"

namespace zel::ai::test {
namespace {

// Saves a small running level, loads it back and compares the world, then feeds cut and altered
// files to the same loader. The fixture boots the logic, starts a level of two bound-to-be-saved
// entities and keeps its path, because a load works only on a level that was reset and loaded
// again for it. Whole-file tests go through LoadBytes, which writes the file, prepares the level
// and calls LoadGame. The cut test reads the body straight from memory. The byte helpers read and
// patch fields at fixed offsets, so the tests depend on the saved layout.
constexpr const char* SAVE_BODY_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                       "  Thing = { class = \"BaseEntity\", health = 40 },\n"
                                       "  Other = { class = \"BaseEntity\" } }\n";

// Reads four bytes, lowest first: 0C 00 00 00 gives 12. Each char goes through u8 before it is
// widened, since a signed char of 0x80 or more would otherwise fill the upper bits with ones. The
// caller makes sure that at + 3 lies inside the string.
u32 SaveBodyU32At(const std::string& bytes, size_t at)
{
    return u32(u8(bytes[at])) | (u32(u8(bytes[at + 1])) << 8) | (u32(u8(bytes[at + 2])) << 16) |
           (u32(u8(bytes[at + 3])) << 24);
}

// Overwrites four bytes in place, lowest first, so the length and all later offsets stay as they
// were: 16385 (0x4001) becomes 01 40 00 00.
void SaveBodyPutU32(std::string& bytes, size_t at, u32 v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + size_t(i)] = char(v >> (8 * i));
}

class SaveGameBody : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", SAVE_BODY_DEFS);
        ASSERT_NE(Boot(), nullptr);
        // OnStart counts its own runs in a global, so a second run after a load would show as 2.
        // The crate has a rotation besides its position, which lets the later matrix comparison
        // cover both.
        m_level = WriteLevel("saved", "Mission = {}\nfunction Mission:OnStart() started = (started or 0) + 1 end\n",
                             "<Scene><EntityContainer>"
                             "<Entity Name=\"crate\" Def=\"Thing\" Pos=\"1 2 3\" Rot=\"0 0.7071068 0 0.7071068\"/>"
                             "<Entity Name=\"lid\" Def=\"Other\" Pos=\"1 3 3\"/>"
                             "</EntityContainer></Scene>");
        ASSERT_TRUE(logic->ResetLevel());
        ASSERT_TRUE(logic->LoadMap(m_level.c_str(), false, false, false, false));
        logic->StartLevel();
    }
    void TearDown() override
    {
        // The fade list is reached through static calls and not through the fixture, so its
        // entries are dropped here, before the base class takes the logic down.
        AutoFadeRemoveList::Clear();
        LogicTest::TearDown();
    }

    static std::string SavePath()
    {
        return std::string(GetSystemPaths().userFolder.CStr()) + "/Saves/test.sav";
    }

    // The level prepared for a load from a save, as the application does.
    void PrepareLoad()
    {
        // The last LoadMap flag asks for the level without its scene entities. The count of 1
        // proves that crate and lid are absent, so whatever a test finds afterwards came from the
        // save.
        ASSERT_TRUE(logic->ResetLevel());
        ASSERT_TRUE(logic->LoadMap(m_level.c_str(), false, false, false, true));
        ASSERT_EQ(EntityContainer::Get()->GetEntityCount(), 1) << "the scene's collision alone";
    }

    // LoadGame over these bytes, after the preparation.
    bool LoadBytes(const std::string& bytes)
    {
        zel::test::WriteFile(SavePath(), bytes);
        PrepareLoad();
        return logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED);
    }

    // The body alone, read from memory into the current container.
    bool ReadBody(const std::string& bytes)
    {
        // Goes around LoadGame and its header check, so the bytes start at the level path record.
        // Nothing is prepared here: the caller empties the container first.
        FileHandle in(MemoryFile::Create(bytes.data(), u32(bytes.size()), 0, false), "cut.sav");
        return logic->ReadSaveBody(in);
    }

    // The path WriteLevel returned, kept because every preparation loads the same level again.
    std::string m_level;
};

TEST_F(SaveGameBody, WhatASaveKeepsComesBackAndTheLevelRunsOn)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* crate = c->FindEntityByName("crate");
    BaseEntity* lid = c->FindEntityByName("lid");
    ASSERT_TRUE(crate && lid);
    BaseEntity::BindChildToBone(crate, lid, 0);
    lid->SetPosition(Vec3(1.0f, 3.5f, 3.0f));
    // Has no name, so after the load it can be found only by its saved id.
    BaseEntity* unnamed = c->SpawnEntity("Other", nullptr);
    ASSERT_NE(unnamed, nullptr);
    unnamed->SetPosition(Vec3(-4.0f, 0.0f, 9.0f));
    BaseEntity* gone = c->SpawnEntity("Thing", "gone");
    gone->Remove();
    // Differs from the 40 in the definition, so a load that merely spawned the crate from its
    // definition would be noticed.
    crate->m_health = 12.5f;
    crate->m_color = 0x7F00FF00u;
    RelationshipTable::Get()->Set(4, 9, RELATIONSHIP_HOSTILE);
    AutoFadeRemoveList::Add(unnamed, 3.0f, 1.5f);
    ScreenEffects::Get()->AddShake(Vec3(0.0f, 0.0f, 0.0f), 2.0f, 50.0f, 1.0f, 10.0f);
    // Three frames move the clock by 0.75 s. That is short enough for the fade entry and the shake
    // to be alive still when the save is written.
    for (int i = 0; i < 3; ++i)
        logic->Update(0.25f);
    // Plain copies taken after the last frame: the entity pointers do not outlive the level reset,
    // and the clock must be the one the save sees.
    const float worldTime = EntityContainer::s_time;
    const u32 frame = EntityContainer::s_updateStamp;
    const i32 crateId = crate->GetId().value;
    const i32 lidId = lid->GetId().value;
    const i32 unnamedId = unnamed->GetId().value;
    const Matrix4 crateWorld = crate->GetWorldMatrix();
    const Matrix4 lidWorld = lid->GetWorldMatrix();

    ASSERT_TRUE(logic->SaveGame());
    EXPECT_FALSE(c->FindEntityByName("gone")) << "the removed entity was purged, not saved";
    const std::string bytes = zel::test::ReadFile(SavePath());
    // Header, then the level path record: its length and the path without the separator.
    ASSERT_GT(bytes.size(), SAVE_HEADER_SIZE + 268u);
    EXPECT_EQ(bytes.substr(SAVE_HEADER_SIZE + 4, SaveBodyU32At(bytes, SAVE_HEADER_SIZE)), "levels/saved");
    // The level path record takes 268 bytes, the length included. The entity count is the fourth
    // u32 behind it, hence the 12.
    EXPECT_EQ(SaveBodyU32At(bytes, SAVE_HEADER_SIZE + 268 + 12), 3u) << "three entities, no scene collision";
    EXPECT_FALSE(std::ifstream(SavePath() + ".tmp").good()) << "the temporary file was renamed";

    // The path can be read from the file alone, without loading anything into the world.
    FixedString<260> level;
    ASSERT_TRUE(GameLogic::ReadSaveLevelPath(SavePath().c_str(), level, FILE_ACCESS_TRUSTED));
    EXPECT_STREQ(level.CStr(), "levels/saved");

    // Changed after the save, so the hostile relation found at the end can only come from the
    // file.
    RelationshipTable::Get()->Set(4, 9, RELATIONSHIP_NEUTRAL);
    PrepareLoad();
    EXPECT_FALSE(logic->IsStarted());
    ASSERT_TRUE(logic->LoadGame(SavePath().c_str(), FILE_ACCESS_TRUSTED));
    EXPECT_TRUE(logic->IsStarted());
    EXPECT_EQ(Eval("started"), "1") << "OnStart does not run again";
    // The container and the entities are looked up again, since the reset ended the old ones.
    c = EntityContainer::Get();
    crate = c->FindEntityByName("crate");
    lid = c->FindEntityByName("lid");
    ASSERT_TRUE(crate && lid);
    EXPECT_EQ(crate->GetId().value, crateId);
    EXPECT_EQ(lid->GetId().value, lidId);
    EXPECT_STREQ(crate->GetDefName(), "Thing");
    EXPECT_EQ(lid->GetParent(), crate);
    // Handles keep their values across the load, so an id noted before the save still leads to the
    // same entity.
    BaseEntity* back = EntityId(unnamedId).GetEntity();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetName(), nullptr);
    EXPECT_FALSE(c->FindEntityByName("gone"));
    for (int k = 0; k < 16; ++k) {
        EXPECT_NEAR(crate->GetWorldMatrix().m[k], crateWorld.m[k], 1e-5f) << k;
        EXPECT_NEAR(lid->GetWorldMatrix().m[k], lidWorld.m[k], 1e-5f) << k;
    }
    EXPECT_EQ(crate->m_health, 12.5f);
    EXPECT_EQ(crate->m_color, 0x7F00FF00u);
    EXPECT_EQ(EntityContainer::s_time, worldTime);
    EXPECT_EQ(EntityContainer::s_updateStamp, frame);
    EXPECT_EQ(RelationshipTable::Get()->Get(4, 9), RELATIONSHIP_HOSTILE);
    EXPECT_EQ(AutoFadeRemoveList::GetCount(), 1u);
    EXPECT_EQ(ScreenEffects::Get()->GetShakeCount(), 1u);
    // The next frame runs from the saved clock.
    logic->Update(0.5f);
    EXPECT_FLOAT_EQ(EntityContainer::s_time, worldTime + 0.5f);
}

TEST_F(SaveGameBody, AWriteThatFailsMidwayLeavesTheOldSave)
{
    ASSERT_TRUE(logic->SaveGame());
    const std::string old = zel::test::ReadFile(SavePath());
    ASSERT_FALSE(old.empty());
    // The file size limit cuts the next save's writes short (the signal is ignored, so
    // the write answers with an error).
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. 600 bytes
    // leave room for the 268-byte level record but not for the whole save.
    small.rlim_cur = 600;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Makes the second save differ from the first, so equal bytes at the end prove that the old
    // file stayed.
    EntityContainer::Get()->FindEntityByName("crate")->SetPosition(Vec3(50.0f, 0.0f, 0.0f));
    bool ok = true;
    {
        LogCapture log;
        ok = logic->SaveGame();
        EXPECT_TRUE(log.Contains(LOG_ERROR, "the previous save stays"));
    }
    // Limit and signal are put back before anything else. Between lowering and restoring stand
    // only EXPECT checks, because an ASSERT would return early and leave the limit on for later
    // tests.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(zel::test::ReadFile(SavePath()), old);
    EXPECT_FALSE(std::ifstream(SavePath() + ".tmp").good());
}

TEST_F(SaveGameBody, EntitiesWithoutADefinitionAreLeftOutAndMultiplayerRefuses)
{
    BaseEntity* loose = EntityContainer::Get()->SpawnEntity("Other", "loose");
    ASSERT_NE(loose, nullptr);
    loose->SetDef(nullptr);
    {
        LogCapture log;
        ASSERT_TRUE(logic->SaveGame());
        EXPECT_TRUE(log.Contains(LOG_WARNING, "has no definition and is not saved"));
    }
    ASSERT_TRUE(LoadBytes(zel::test::ReadFile(SavePath())));
    EXPECT_FALSE(EntityContainer::Get()->FindEntityByName("loose"));
    EXPECT_TRUE(EntityContainer::Get()->FindEntityByName("crate"));

    ASSERT_TRUE(logic->ResetLevel());
    // The second flag makes this a multiplayer level, which SaveGame refuses with an ERROR and a
    // false answer.
    logic->LoadMap(m_level.c_str(), true, false, false, false);
    LogCapture log;
    EXPECT_FALSE(logic->SaveGame());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "not saved in multiplayer"));
}

// Every cut of the file fails with an ERROR and no crash, and so do hostile fields.
TEST_F(SaveGameBody, DamagedAndHostileFilesAreRefused)
{
    ASSERT_TRUE(logic->SaveGame());
    const std::string good = zel::test::ReadFile(SavePath());
    const std::string body = good.substr(SAVE_HEADER_SIZE);
    PrepareLoad();
    // Each length from 0 to one byte short of the whole is tried, so a cut falls inside every
    // field once.
    for (size_t cut = 0; cut < body.size(); ++cut) {
        // A cut read may have made some entities before the bytes ran out, and the next read needs
        // an empty container.
        EntityContainer::Get()->Clear();
        LogCapture log;
        EXPECT_FALSE(ReadBody(body.substr(0, cut))) << "cut at " << cut;
        u32 errors = 0;
        for (const LogCapture::Line& line : log.Lines())
            errors += line.level == LOG_ERROR ? 1u : 0u;
        EXPECT_GE(errors, 1u) << "cut at " << cut;
    }
    EntityContainer::Get()->Clear();
    // The control: the same route accepts the full body, so the refusals above come from the cuts.
    EXPECT_TRUE(ReadBody(body)) << "the whole body reads";

    // The first header: class name, definition index, name, handle.
    const size_t headers = 268 + 16;
    const u32 classLength = SaveBodyU32At(body, headers);
    // Skips the length prefix and the class name's characters: with a length of 10 the index lies
    // at body offset 268 + 16 + 4 + 10 = 298.
    const size_t defAt = SAVE_HEADER_SIZE + headers + 4 + classLength;
    const size_t nameAt = defAt + 4;
    struct Hostile {
        const char* what;
        size_t at;
        u32 value;
        const char* error;
    };
    // Each case replaces one u32 of a good file. The path record has 268 - 4 = 264 bytes for text,
    // so 265 is the first length that cannot fit. 0x7FFFFFFF stays positive as a signed number, so
    // a test for negative lengths alone would let it through.
    const Hostile cases[] = {
        {"definition index past the list", defAt, 99, "Bad def index"},
        {"definition index -1", defAt, 0xFFFFFFFFu, "Bad def index"},
        {"entity count past the container", SAVE_HEADER_SIZE + 268 + 12, 16385, "entities saved"},
        {"name length 52", nameAt, 52, "above the string's capacity"},
        {"name length 2^32-1", nameAt, 0xFFFFFFFFu, "above the string's capacity"},
        {"level path too long", SAVE_HEADER_SIZE, 265, "Failed to read the level path"},
        {"class name length huge", SAVE_HEADER_SIZE + headers, 0x7FFFFFFFu, "above the string's capacity"},
    };
    for (const Hostile& h : cases) {
        std::string bytes = good;
        SaveBodyPutU32(bytes, h.at, h.value);
        LogCapture log;
        EXPECT_FALSE(LoadBytes(bytes)) << h.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, h.error)) << h.what;
    }
    struct Header {
        std::string bytes;
        const char* error;
    };
    // The first case swaps the 15 leading characters, the second puts the number 2 at bytes 16 to
    // 19. The explicit length 4 is needed because the zero bytes would end a plain C string.
    const Header headerCases[] = {
        {"VELNOX_SAVEGAMX" + good.substr(15), "Bad save header for '"},
        {good.substr(0, 16) + std::string("\2\0\0\0", 4) + body, "Bad build save number for '"},
    };
    for (const Header& h : headerCases) {
        LogCapture log;
        EXPECT_FALSE(LoadBytes(h.bytes));
        EXPECT_TRUE(log.Contains(LOG_ERROR, h.error));
        FixedString<260> level;
        // LoadBytes left the bad file on disk, so the path reader is tried on the same header and
        // has to refuse it too.
        EXPECT_FALSE(GameLogic::ReadSaveLevelPath(SavePath().c_str(), level, FILE_ACCESS_TRUSTED));
    }
}

// Field 14, the saved sound channels: empty without sounds; a count the records do not
// follow, or one above 4096, fails the load with its ERROR.
TEST_F(SaveGameBody, SavedSoundChannelsCloseTheBody)
{
    ASSERT_TRUE(logic->SaveGame());
    std::string bytes = zel::test::ReadFile(SavePath());
    // Without sounds the body ends in a channel count of 0, which makes the last four bytes the
    // field to patch.
    ASSERT_EQ(SaveBodyU32At(bytes, bytes.size() - 4), 0u);
    EXPECT_TRUE(LoadBytes(bytes));
    // 3 is an allowed count with no records behind it; 4097 is the first one above the limit.
    for (u32 count : {3u, 4097u}) {
        std::string bad = bytes;
        SaveBodyPutU32(bad, bad.size() - 4, count);
        LogCapture log;
        EXPECT_FALSE(LoadBytes(bad)) << count;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "saved sound channel")) << count;
    }
    // Cuts the count itself in half, so the read fails before there is any number to judge.
    bytes.resize(bytes.size() - 2);
    LogCapture log;
    EXPECT_FALSE(LoadBytes(bytes));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "saved sound channels"));
}

} // namespace
} // namespace zel::ai::test
