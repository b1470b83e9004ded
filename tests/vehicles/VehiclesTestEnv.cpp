/*
 * Gives the vehicle tests one process-wide environment built around a temporary folder that serves
 * as both working directory and first data source. Setup starts the file server, class registry
 * and script server and then registers the game classes; teardown shuts the services down before
 * the folder goes. The free functions build on that state: they drop files into the folder,
 * evaluate Lua, synthesize audio, and start or stop the sound and model layers for single suites.
 * They rely on the environment being up, since the folder pointer is null outside it.
 */
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "game/entities/EntityDefs.h"
#include "kernel/ChunkFile.h"
#include "physics/PhysicsModel.h"
#include "game/entities/GameClasses.h"
#include "game/level/LevelClasses.h"
#include "game/logic/CameraEntity.h"
#include "game/logic/Player.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/SystemPaths.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/GlobalScriptNatives.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "vehicles/VehiclesTestUtil.h"
#include "support/TestUtil.h"

namespace zel::ai::test {

namespace {

// Owned by the environment: created in SetUp, deleted and nulled in TearDown. WriteData
// dereferences it unchecked.
zel::test::TempDir* g_root = nullptr;

std::string ShippedGameData()
{
    // The two parent steps start at the variable's folder, so /r/tests/vehicles gives
    // /r/data/gamedata. The path is made absolute because SetUp changes the working directory
    // afterwards.
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        return std::filesystem::absolute(std::string(tests) + "/../../data/gamedata").lexically_normal().string();
    std::error_code ec;
    // A failed link read leaves an empty path instead of throwing, so the loop is skipped and the
    // relative fallback is returned.
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
        if (std::filesystem::is_directory(dir / "data" / "gamedata", ec))
            return (dir / "data" / "gamedata").string();
    return "data/gamedata";
}

// Appends the low bytes of v in little-endian order: Put(s, 0x1234, 2) adds 0x34, then 0x12. At
// most 4 bytes, since a shift by 32 would be undefined.
void Put(std::string& s, u32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}

class VehiclesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_root = new zel::test::TempDir();
        const std::string& root = g_root->Path();
        zel::test::WriteFile(root + "/data/readme.txt", "data folder of the vehicle tests\n");
        // The generated models follow the shipped data, as in the game.
        zel::test::WriteFile(root + "/DataSources.txt",
                             "data\n" + ShippedGameData() + "\n" + ShippedGameData() + "/../../data_gen\n");
        // OpenAL Soft's wave driver writes the mix to a file, so no audio device is needed.
        zel::test::WriteFile(root + "/alsoft.conf", "[general]\ndrivers = wave\nfrequency = 44100\nchannels = stereo\n"
                                                    "[wave]\nfile = " + root + "/output.wav\n");
        ::setenv("ALSOFT_CONF", (root + "/alsoft.conf").c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        // Must come before the file server starts, because DataSources.txt and its "data" entry
        // are relative. A failed ASSERT leaves SetUp at once, skipping the later steps.
        ASSERT_EQ(::chdir(root.c_str()), 0);
        ASSERT_TRUE(FileServer::Get()->Initialize("DataSources.txt"));
        ::setenv("XDG_DOCUMENTS_DIR", (root + "/documents").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/localdata").c_str(), 1);
        InitSystemPaths();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
        RegisterGlobalScriptNatives();
        ASSERT_TRUE(RegisterVehicleClasses());
        // The test track's level logic.
        ASSERT_TRUE(RegisterLevelClasses());
        // The shipped test track holds the player beside the truck.
        ASSERT_TRUE(Player::RegisterClass());
        ASSERT_TRUE(CameraEntity::RegisterClass()); // and its cinematic camera
        ASSERT_TRUE(RegisterGameClasses());
        if (!XmlFile::IsLibraryInitialized())
            XmlFile::InitLibrary();
    }

    void TearDown() override
    {
        SoundSystem::Destroy();
        EntityDefs::Destroy(EntityDefs::Get());
        ScriptServer::Get()->Shutdown();
        FileServer::Get()->Shutdown();
        // Leave the folder before deleting it, so the process does not keep a removed working
        // directory.
        if (::chdir("/") != 0)
            ADD_FAILURE() << "cannot leave the test folder";
        delete g_root;
        g_root = nullptr;
    }
};

// The variable exists to run the registration during static initialization, before the tests
// start. GoogleTest takes ownership of the object.
const auto* g_environment = ::testing::AddGlobalTestEnvironment(new VehiclesEnvironment);

} // namespace

void WriteData(const std::string& name, const std::string& bytes)
{
    const std::string path = g_root->Path() + "/data/" + name;
    zel::test::WriteFile(path, bytes);
    // In place of a shipped file of the same name.
    FileServer::Get()->RemoveFromIndex(name.c_str());
    FileServer::Get()->RegisterDiskFile(path.c_str());
}

// Takes a Lua expression, not a statement: "{ a = 1 }" runs as "__t = { a = 1 }". A script error
// returns an empty dictionary early, so a value left in __t by a previous call is not picked up.
ScriptDict Table(const std::string& lua)
{
    ScriptDict globals, out;
    if (!ScriptServer::Get()->RunString(("__t = " + lua).c_str(), "test"))
        return out;
    ScriptServer::Get()->GetGlobals(globals);
    globals.GetDict("__t", out);
    return out;
}

// Builds 16-bit mono PCM with a 44-byte header. For 0.5 seconds at 8000 Hz there are 4000 frames,
// 8000 data bytes and a RIFF size of 8036, which excludes the first 8 bytes of the file.
std::string ToneWav(float seconds, int rate)
{
    const u32 frames = u32(seconds * float(rate));
    std::string s = "RIFF";
    Put(s, 36 + frames * 2, 4);
    s += "WAVEfmt ";
    Put(s, 16, 4);
    Put(s, 1, 2);
    Put(s, 1, 2);
    Put(s, u32(rate), 4);
    Put(s, u32(rate * 2), 4);
    Put(s, 2, 2);
    Put(s, 16, 2);
    s += "data";
    Put(s, frames * 2, 4);
    // The phase advances 0.05 radians per frame, so pitch follows the rate: about 351 Hz at 44100.
    // Going through u16 keeps the two's complement bits of negative samples.
    for (u32 i = 0; i < frames; ++i)
        Put(s, u32(u16(i16(std::lround(3000.0f * std::sin(0.05f * float(i)))))), 2);
    return s;
}

// The files are written before Init runs, and any earlier sound system is destroyed first, so a
// test can call this again with other sounds.
bool StartSound(const std::string& sounds)
{
    WriteData("sounds/sounds.snd", sounds);
    WriteData("sounds/soundscapes.sndscape", "Sndscape = {}");
    WriteData("sounds/playlist.lua", "Music = {}");
    SoundSystem::Destroy();
    SoundSystem* sound = SoundSystem::Create();
    return sound && sound->Init();
}

void StopSound()
{
    SoundSystem::Destroy();
}

// The generator's collision file of the truck, as the model loader reads it.
bool LoadGeneratedTruck(std::vector<u8>& bytes, PhysicsModel& model)
{
    std::filesystem::path root;
    if (const char* tests = std::getenv("ZEL_TEST_DATA"))
        root = std::filesystem::path(tests) / ".." / "..";
    else
        for (root = std::filesystem::read_symlink("/proc/self/exe").parent_path();
             !root.empty() && root != root.root_path() && !std::filesystem::is_directory(root / "data_gen");)
            root = root.parent_path();
    const std::string text = zel::test::ReadFile((root / "data_gen/models/vehicles/truck.mdp").string());
    bytes.assign(text.begin(), text.end());
    ChunkFileReader reader;
    if (bytes.empty() || reader.Open("truck.mdp", bytes.data(), u32(bytes.size())) != CHUNK_FILE_OK)
        return false;
    // A negative index means there is no collision chunk; it is tested before the cast to
    // unsigned.
    const i32 chunk = reader.FindChunk(MODEL_CHUNK_COLLISION);
    return chunk >= 0 && PhysicsModel::Load(reader.GetChunkData(u32(chunk)), reader.GetEntry(u32(chunk)).size,
                                            model, "models/vehicles/truck");
}

// The ASSERTs return only from this function, so a caller has to check for fatal failures itself.
void StartModelSuite(const char* defs)
{
    ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
    ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false));
    zel::test::LoadShippedPatterns();
    ModelManager::Create();
    // StopModelSuite leaves the definitions alive, so a later suite reuses the object; the
    // environment destroys it at the end.
    if (!EntityDefs::Get())
        EntityDefs::Create();
    ASSERT_TRUE(EntityDefs::Get()->Load("GameData/def/main.lua"));
    // Runs between the shipped script and LoadDefsTable, so the test's additions are in place when
    // the table is read. Null means shipped definitions only.
    if (defs)
        ASSERT_TRUE(ScriptServer::Get()->RunString(defs, "defs"));
    EntityDefs::Get()->LoadDefsTable();
}

void StopModelSuite()
{
    // Reverse of the start order: models go while the render device still exists.
    ModelManager::Destroy();
    rend::Shutdown();
}

} // namespace zel::ai::test
