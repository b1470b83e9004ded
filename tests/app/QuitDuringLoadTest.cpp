// A quit request that arrives while a level loads: the load stops before its next step,
// the game start skips its physics, and the start-up's caller sees a plain failure. The
// stand-in for a slow loader is a file-open listener that "receives the signal" while
// the first zone of a three-zone level is being read.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/Application.h"
#include "engine/ModelManager.h"
#include "engine/Scene.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/QuitRequest.h"
#include "support/TestUtil.h"

namespace zel {
namespace {

using test::LogCapture;
using test::TempDir;
using test::WriteFile;

// Records every file the loader opens; requests the quit while the named one is read.
class QuitWhileReading final : public IFileOpenListener {
public:
    void OnFileOpen(const char* name, FileOpenMode) override
    {
        opened.push_back(name ? name : "");
        if (!quitAt.empty() && opened.back().find(quitAt) != std::string::npos)
            RequestQuit();
    }
    std::string quitAt;
    std::vector<std::string> opened;

    bool Opened(const std::string& part) const
    {
        for (const std::string& n : opened)
            if (n.find(part) != std::string::npos)
                return true;
        return false;
    }
};

class LoadSteps final : public AppSubsystems {
public:
    void WaitForDrawJob() override {}
    bool InitPhysicsScene() override
    {
        calls.push_back("physics-scene");
        return true;
    }
    bool CreateAllPhysics() override
    {
        calls.push_back("create-physics");
        return true;
    }
    void SettleFrozen() override {}
    void StartLevel() override {}
    std::vector<std::string> calls;
};

class QuitDuringLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearQuitRequest();
        WriteFile(m_data.File("Sources.txt"), m_data.File("data") + "\n");
        WriteFile(m_data.File("data/levels/slow/slow.map"), "zone zone_a\nzone zone_b\nzone zone_c\n");
        FileServer::Get()->Shutdown();
        ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("Sources.txt").c_str()));
        FileServer::Get()->SetOpenListener(&m_listener);
        ModelManager::Create(); // the zones load through it
        m_app.SetSubsystems(&m_steps);
        SetApplication(&m_app);
        m_app.CreateCameras();
        CVar::Find("ed_showLoadingScreen")->SetInt(0);
    }
    void TearDown() override
    {
        ClearQuitRequest();
        FileServer::Get()->SetOpenListener(nullptr);
        m_app.ReleaseLevelScene();
        ModelManager::Destroy();
        SetApplication(nullptr);
        for (const char* name : {"ed_showLoadingScreen", "ed_camMode", "cam_nearPlane", "cam_farPlane", "ed_showGrid"})
            CVar::Find(name)->SetText(CVar::Find(name)->GetDefaultText());
        FileServer::Get()->Shutdown();
        FileServer::Get()->Initialize("DataSources.txt");
    }

    TempDir m_data;
    QuitWhileReading m_listener;
    LoadSteps m_steps;
    AppHost m_host;
    Application m_app{nullptr, &m_host};
};

TEST_F(QuitDuringLoad, TheLoadReadsEveryZoneWithoutAQuit)
{
    LogCapture log;
    m_app.LoadLevel("levels/slow/slow", false, false, false);
    for (const char* zone : {"zone_a", "zone_b", "zone_c"})
        EXPECT_TRUE(m_listener.Opened(zone)) << zone;
}

TEST_F(QuitDuringLoad, AQuitDuringAStepStopsTheLoadBeforeTheNextStep)
{
    m_listener.quitAt = "zone_a";
    LogCapture log;
    EXPECT_FALSE(m_app.LoadLevel("levels/slow/slow", false, false, false));
    EXPECT_TRUE(m_listener.Opened("zone_a"));
    EXPECT_FALSE(m_listener.Opened("zone_b")) << "the step after the signal ran";
    EXPECT_FALSE(m_listener.Opened("zone_c"));
    EXPECT_FALSE(log.Contains(LOG_ERROR, "Failed to load and initialize scene")) << "a quit is no load error";
    EXPECT_TRUE(log.ContainsAny("the load of 'levels/slow/slow' stops"));
}

TEST_F(QuitDuringLoad, AGameStartAfterTheQuitSkipsItsPhysicsAndTheMainMenu)
{
    m_listener.quitAt = "zone_a";
    LogCapture log;
    EXPECT_FALSE(m_app.StartGame("levels/slow/slow", false, false));
    EXPECT_TRUE(m_steps.calls.empty()) << m_steps.calls.front();
    EXPECT_EQ(m_app.GetLoadState(), 0);
    // No fallback to the main menu while the game is ending.
    m_listener.opened.clear();
    m_app.ReturnToMainMenu("levels/slow/slow");
    EXPECT_FALSE(m_listener.Opened("mainmenu"));
}

} // namespace
} // namespace zel
