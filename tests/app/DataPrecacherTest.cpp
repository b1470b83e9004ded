// The data precacher over the game's generated textures and models: spellings that name
// one file hold it once, '!' and its load flags, the natives' argument errors, full lists
// and too long names, release, and the shipped precache script.
#include <gtest/gtest.h>

#include <string>

#include "app/DataPrecacher.h"
#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/RenderTestUtil.h"
#include "rendersystem/TexMap.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/ScriptServer.h"
#include "support/TestUtil.h"

namespace zel::test {
namespace {

// Each test runs the static DataPrecacher against a null render device, with the real file server,
// model manager and script server started around it. Names go in through the Precache calls or
// through Lua run on the script server, and the checks read back the held entries, their reference
// counts and the captured log. The precacher's lists are shared state that outlives a test body,
// so TearDown releases them. A missing asset still takes an entry, which is why the tests compare
// against the fallback texture map and the default model instead of trusting counts.
class DataPrecacherTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        // The sources list has to be on disk before the file server is initialized from its path;
        // the later steps read the game's data through that server.
        WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
        ASSERT_TRUE(StartNull());
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
        ModelManager::Create();
        ClassRegistry::Init();
        ASSERT_TRUE(ScriptServer::Get()->Initialize());
    }
    void TearDown() override
    {
        // Held textures and models are references into the render system and the model manager, so
        // they are let go while both still exist. The rest goes down in the reverse of SetUp's
        // order.
        DataPrecacher::Release();
        ScriptServer::Get()->Shutdown();
        ModelManager::Destroy();
        rend::Shutdown();
        FileServer::Get()->Shutdown();
        NullDeviceTest::TearDown();
    }
    // The map a missing texture ends up with. Comparing a held texture's map with it tells a
    // picture that loaded from one that did not, which the entry itself does not show.
    static rend::TexMap* FallbackMap()
    {
        rend::Texture* t = rend::TextureManager::LoadTexture(rend::FALLBACK_TEXTURE_NAME, 1);
        return t ? t->GetTexMap() : nullptr;
    }

    TempDir m_data;
};

TEST_F(DataPrecacherTest, TwoSpellingsOfOneTextureHoldItOnce)
{
    // True means newly held, false means refused or already there. Case, slash direction, doubled
    // slashes, the extension and trailing blanks all drop out, so "textures//vehicles/truck.dds  "
    // becomes "textures\vehicles\truck" and matches the first entry.
    EXPECT_TRUE(DataPrecacher::PrecacheTexture("Textures/Vehicles/Truck.tga"));
    EXPECT_FALSE(DataPrecacher::PrecacheTexture("textures\\vehicles\\truck"));
    EXPECT_FALSE(DataPrecacher::PrecacheTexture("textures//vehicles/truck.dds  "));
    ASSERT_EQ(DataPrecacher::GetTextureCount(), 1u);
    EXPECT_STREQ(DataPrecacher::GetTextureName(0), "textures\\vehicles\\truck");
    rend::Texture* held = DataPrecacher::GetTexture(0);
    EXPECT_NE(held->GetTexMap(), FallbackMap()) << "the generated picture loaded";
    EXPECT_EQ(held->GetFlags() & rend::TEXFLAG_MIP_MASK, 2u);
    // The two repeated requests must not leave a reference behind, or Release would not free the
    // texture.
    EXPECT_EQ(held->GetRefCount(), 1) << "one reference while held";

    // A leading '!' loads the same name with flags 0; it is held under that name.
    EXPECT_TRUE(DataPrecacher::PrecacheTexture("!textures/props/crate.tga"));
    ASSERT_EQ(DataPrecacher::GetTextureCount(), 2u);
    EXPECT_STREQ(DataPrecacher::GetTextureName(1), "textures\\props\\crate");
    EXPECT_EQ(DataPrecacher::GetTexture(1)->GetFlags() & rend::TEXFLAG_MIP_MASK, 0u);

    // A folder's dot is not an extension.
    EXPECT_TRUE(DataPrecacher::PrecacheTexture("textures/v1.5/paint"));
    EXPECT_STREQ(DataPrecacher::GetTextureName(2), "textures\\v1.5\\paint");

    LogCapture log;
    // Both names are empty only after trimming: "!" loses its flag mark and ".tga" its extension.
    EXPECT_FALSE(DataPrecacher::PrecacheTexture("!"));
    EXPECT_FALSE(DataPrecacher::PrecacheTexture(".tga"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "DataPrecache_Texture: empty texture name specified"));

    DataPrecacher::Release();
    EXPECT_EQ(DataPrecacher::GetTextureCount(), 0u);
}

TEST_F(DataPrecacherTest, NativesTakeExactlyOneNameElseRaiseTheirMessage)
{
    struct Case {
        const char* native;
        const char* message;
    };
    const Case cases[] = {{"Script_DataPrecache_Texture", "DataPrecache_Texture: empty texture name"},
                          {"Script_DataPrecache_Model", "DataPrecache_Model: empty model name"},
                          {"Script_DataPrecache_Particles", "DataPrecache_Particles: empty effect name"},
                          {"Script_DataPrecache_Sound", "DataPrecache_Sound: empty sound script name"}};
    // The script run by Init fills the lists, so they are emptied again for the zero counts below
    // to mean something.
    DataPrecacher::Init(); // registers the natives; its script runs too
    DataPrecacher::Release();
    ScriptServer* scripts = ScriptServer::Get();
    for (const Case& c : cases) {
        // No argument, one too many, and a single one of the wrong type: with four natives that
        // makes twelve calls, such as Script_DataPrecache_Model({}).
        for (const char* args : {"", "'textures/props/crate', 'models/props/crate'", "{}"}) {
            const std::string call = std::string(c.native) + "(" + args + ")";
            EXPECT_FALSE(scripts->RunString(call.c_str(), "precache_test")) << call;
            EXPECT_NE(std::string(scripts->GetLastError()).find(c.message), std::string::npos)
                << call << ": " << scripts->GetLastError();
        }
    }
    EXPECT_EQ(DataPrecacher::GetTextureCount() + DataPrecacher::GetModelCount(), 0u) << "nothing held";
    // An error ends the script: what follows it does not run.
    EXPECT_FALSE(scripts->RunString("Script_DataPrecache_Texture() Script_DataPrecache_Texture('textures/props/crate')",
                                    "precache_test"));
    EXPECT_EQ(DataPrecacher::GetTextureCount(), 0u);
    // The same valid call on its own succeeds, so the zero above came from the raised error and
    // not from the name.
    EXPECT_TRUE(scripts->RunString("Script_DataPrecache_Texture('textures/props/crate')", "precache_test"));
    EXPECT_EQ(DataPrecacher::GetTextureCount(), 1u);
}

TEST_F(DataPrecacherTest, FullListsAndOverlongNamesAreRefusedWithOneWarning)
{
    LogCapture log;
    // Names t0 to t127 fill the list and t128 to t132 are refused. Those five refusals share one
    // warning, which gives the first refused name in its normalized spelling.
    for (u32 i = 0; i < PRECACHE_MAX_TEXTURES + 5; ++i)
        DataPrecacher::PrecacheTexture(("textures/missing/t" + std::to_string(i)).c_str());
    EXPECT_EQ(DataPrecacher::GetTextureCount(), PRECACHE_MAX_TEXTURES) << "a missing texture holds the fallback";
    size_t warnings = 0;
    for (const LogCapture::Line& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("the list of 128 is full") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(log.Contains(LOG_WARNING, "'textures\\missing\\t128' and later names"));

    // A name past a path's length would be cut into another file's name.
    DataPrecacher::Release();
    // Seven characters past MAX_PATH_LEN. The lists were released first, as a full texture list
    // would refuse the name for the wrong reason.
    const std::string longName = "models/" + std::string(MAX_PATH_LEN, 'x');
    EXPECT_FALSE(DataPrecacher::PrecacheModel(longName.c_str()));
    EXPECT_FALSE(DataPrecacher::PrecacheTexture(longName.c_str()));
    EXPECT_FALSE(DataPrecacher::PrecacheSound(longName.c_str()));
    EXPECT_TRUE(log.Contains(LOG_WARNING, "DataPrecache_Model: refused a name longer than 260 characters"));
    EXPECT_EQ(DataPrecacher::GetModelCount() + DataPrecacher::GetTextureCount(), 0u);
}

TEST_F(DataPrecacherTest, ModelsAreHeldOnceAndAMissingOneHoldsTheDefault)
{
    EXPECT_TRUE(DataPrecacher::PrecacheModel("Models/Vehicles/Truck.mdl"));
    EXPECT_FALSE(DataPrecacher::PrecacheModel("models\\vehicles\\truck"));
    ASSERT_EQ(DataPrecacher::GetModelCount(), 1u);
    RenderModel* truck = DataPrecacher::GetModel(0);
    EXPECT_EQ(truck->GetRefCount(), 1);
    // The manager finds the model under its normalized name while it is held; the same lookup
    // gives null after Release, so the precacher's reference was what kept it loaded.
    EXPECT_EQ(ModelManager::Get()->FindModel("models\\vehicles\\truck"), truck);

    EXPECT_TRUE(DataPrecacher::PrecacheModel("models/no/such_model"));
    ASSERT_EQ(DataPrecacher::GetModelCount(), 2u);
    EXPECT_EQ(DataPrecacher::GetModel(1), ModelManager::Get()->GetDefaultModel());

    DataPrecacher::Release();
    EXPECT_EQ(DataPrecacher::GetModelCount(), 0u);
    EXPECT_EQ(ModelManager::Get()->FindModel("models\\vehicles\\truck"), nullptr) << "the last holder let go";
}

TEST_F(DataPrecacherTest, TheShippedScriptLoadsClean)
{
    LogCapture log;
    ASSERT_TRUE(DataPrecacher::Init());
    EXPECT_GE(DataPrecacher::GetTextureCount(), 6u);
    EXPECT_GE(DataPrecacher::GetModelCount(), 2u);
    for (u32 i = 0; i < DataPrecacher::GetTextureCount(); ++i)
        EXPECT_NE(DataPrecacher::GetTexture(i)->GetTexMap(), FallbackMap()) << DataPrecacher::GetTextureName(i);
    for (u32 i = 0; i < DataPrecacher::GetModelCount(); ++i)
        EXPECT_NE(DataPrecacher::GetModel(i), ModelManager::Get()->GetDefaultModel()) << i;
    for (const LogCapture::Line& line : log.Lines())
        EXPECT_LT(line.level, LOG_WARNING) << line.text;
}

TEST_F(DataPrecacherTest, AMissingScriptLeavesAWarningAndStartUpGoesOn)
{
    // The list now names only the temporary folder, which has no scripts. The file server is
    // restarted because it took its sources from the earlier list in SetUp.
    WriteFile(m_data.File("DataSources.txt"), m_data.Path() + "\n");
    FileServer::Get()->Shutdown();
    ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
    LogCapture log;
    EXPECT_FALSE(DataPrecacher::Init());
    EXPECT_TRUE(log.Contains(LOG_WARNING, "InitDataCache: failed to run 'scripts/DataPrecache.lua'"));
}

} // namespace
} // namespace zel::test
