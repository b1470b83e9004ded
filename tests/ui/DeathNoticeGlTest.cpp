// The box that tells the player of a death (UI/Scripts/DeathNotice.lua) with the shipped
// interface on the OpenGL backend under the offscreen driver: it waits its delay and any
// menu, offers the save only when there is one, each button runs its way on (the console
// lines recorded by stand-ins), Escape leaves for the main menu, a level that starts ends
// it, and a resize brings the same box back.
#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>

#include "app/Application.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/TextStartup.h"
#include "ui/UiResources.h"
#include "ui/windows/MsgBoxWnd.h"
#include "UiTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

class DeathNoticeGlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetUiScreen(1024, 768);
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        g_openGlStarted = true;
        if (CVar* msaa = CVar::Find("r_msaa"))
            msaa->SetText("0");
        std::unique_ptr<gfx::IGfxSystem> system = gfx::CreateSystem(gfx::Backend::OpenGL);
        if (!system)
            ZEL_SKIP_UNAVAILABLE() << "no OpenGL 4.5 core context with the offscreen video driver: " << SDL_GetError();
        ASSERT_TRUE(rend::InitWith(std::move(system)));
        m_device = true;
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        WriteFile((std::filesystem::current_path() / "DeathSources.txt").string(), ShippedDataSources() + "data\n");
        FileServer::Get()->Shutdown();
        ASSERT_TRUE(FileServer::Get()->Initialize("DeathSources.txt"));
        ASSERT_GT(LoadShippedPatterns(), 0u);
        ASSERT_TRUE(rend::InitFontsAndText());
        m_started = true;
        static const bool registered = [] {
            if (!ConCmdSystem::FindCommand("set"))
                ConCmdSystem::RegisterBuiltins();
            Application::RegisterConsoleCommands();
            return true;
        }();
        (void)registered;
        InputSystem::Get()->SetControlMode(CONTROL_MODE_UI);
        CommandStandIn::Lines().clear();
        m_level = CVar::Find("ed_levelName");
        ASSERT_NE(m_level, nullptr);
        // A level runs: the death notice is a level's.
        m_ui = UiManager::Create();
        m_ui->Init(-1, -1, nullptr, new UiResources());
        Frame();
        m_level->SetText("levels/testtrack/testtrack");
        Send(50002);
        Frame();
        ASSERT_TRUE(RunUiLua("UI:HideDeathNotice(); UI.saveGameExists = false"));
    }
    void TearDown() override
    {
        if (m_level)
            m_level->SetText("");
        UiManager::Destroy();
        if (m_started)
            rend::ShutdownFontsAndText();
        if (m_device)
            rend::Shutdown();
        FileServer::Get()->Shutdown();
        FileServer::Get()->Initialize("DataSources.txt");
    }
    void Frame(float dt = 0.016f)
    {
        m_ui->BeginFrame();
        m_ui->Update(dt, dt);
    }
    void Send(i32 id, i32 p1 = 0, i32 p2 = 0)
    {
        KernelMessage msg;
        msg.id = id;
        msg.param1 = p1;
        msg.param2 = p2;
        m_ui->HandleMessage(msg);
    }
    void Key(i32 key)
    {
        Send(MSG_KEY_DOWN, key);
        Send(MSG_KEY_UP, key);
        Frame();
    }
    void Click(i32 handle)
    {
        const Wnd* w = m_ui->GetWnd(handle);
        ASSERT_NE(w, nullptr);
        const UiRect r = w->GetScreenRect();
        Send(MSG_MOUSE_MOVE, FloatToParam(r.x + r.w / 2), FloatToParam(r.y + r.h / 2));
        Send(MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
        Send(MSG_MOUSE_UP, UI_BUTTON_LEFT);
        Frame();
    }
    // The one message box open, or null.
    MsgBoxWnd* Box()
    {
        const auto& boxes = m_ui->GetMessageBoxes();
        return boxes.size() == 1 ? static_cast<MsgBoxWnd*>(m_ui->GetWnd(boxes[0])) : nullptr;
    }
    // The labels of the box's buttons in their row, "|" between them.
    std::string Labels(const MsgBoxWnd* box)
    {
        std::string labels;
        for (i32 code = MB_RET_OK; code <= MB_RET_CANCEL; ++code) {
            const Wnd* button = m_ui->GetWnd(box->GetButton(code));
            if (!button)
                continue;
            const char* text = button->GetText(-1);
            labels += (labels.empty() ? "" : "|") + std::string(text ? text : "?");
        }
        return labels;
    }

    UiManager* m_ui = nullptr;
    CVar* m_level = nullptr;
    bool m_device = false;
    bool m_started = false;
};

// Shown after its delay of game time, later while the pause menu is open; without a save
// it offers the restart and the main menu, Restart has the keyboard, the box the input;
// Escape answers "Main menu".
TEST_F(DeathNoticeGlTest, TheBoxWaitsItsDelayAndAnyMenuThenEscapeLeavesForTheMainMenu)
{
    CommandStandIn map("map");
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('Destroyed', 'Your truck was destroyed.', 2)"));
    Frame(1.5f);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty()) << "the wreck is seen first";
    EXPECT_FALSE(m_ui->NeedInput());
    ASSERT_TRUE(RunUiLua("UI:OnGameEscape()"));
    Frame(1.0f);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty()) << "not over the pause menu";
    Key(UI_KEY_ESCAPE); // the pause menu closes
    MsgBoxWnd* box = Box();
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->GetCaption(), "Destroyed");
    EXPECT_STREQ(box->GetMessage(), "Your truck was destroyed.");
    EXPECT_EQ(Labels(box), "Restart level|Main menu");
    EXPECT_TRUE(box->IsOnScreen());
    EXPECT_EQ(m_ui->GetKeyboardFocus(), box->GetButton(MB_RET_YES));
    EXPECT_TRUE(m_ui->NeedInput()) << "the keys and the mouse go to the box";

    Key(UI_KEY_ESCAPE);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty());
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"map levels/mainmenu/mainmenu"});
    EXPECT_FALSE(m_ui->NeedInput());
    Frame(3.0f);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty()) << "answered once, the notice is over";
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
}

// With a save the box offers it too; each button, clicked, runs its way on once.
TEST_F(DeathNoticeGlTest, EachButtonRunsItsWayOn)
{
    CommandStandIn reload("map_reload");
    CommandStandIn load("testLoad");
    CommandStandIn map("map");
    ASSERT_TRUE(RunUiLua("UI.saveGameExists = true"));
    struct Case {
        i32 code;
        const char* command;
    };
    for (const Case c : {Case{MB_RET_YES, "map_reload"}, Case{MB_RET_NO, "testLoad"},
                         Case{MB_RET_CANCEL, "map levels/mainmenu/mainmenu"}}) {
        SCOPED_TRACE(c.command);
        CommandStandIn::Lines().clear();
        ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('You died', 'The hero has fallen.', 0)"));
        Frame();
        MsgBoxWnd* box = Box();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(Labels(box), "Restart level|Load last save|Main menu");
        Click(box->GetButton(c.code));
        EXPECT_TRUE(m_ui->GetMessageBoxes().empty());
        EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{c.command});
    }
}

// Left, Right and Tab move the keyboard between the box's buttons in their row, round
// from the last to the first; Enter answers the one that has it.
TEST_F(DeathNoticeGlTest, TheKeysMoveBetweenTheButtonsAndEnterAnswersTheOneLit)
{
    constexpr i32 UI_KEY_TAB = 9, UI_KEY_LEFT = 37, UI_KEY_RIGHT = 39;
    CommandStandIn reload("map_reload");
    CommandStandIn load("testLoad");
    CommandStandIn map("map");
    ASSERT_TRUE(RunUiLua("UI.saveGameExists = true"));
    struct Case {
        std::vector<i32> keys;
        i32 answered;
        const char* command;
    };
    const Case cases[] = {
        {{}, MB_RET_YES, "map_reload"},
        {{UI_KEY_RIGHT}, MB_RET_NO, "testLoad"},
        {{UI_KEY_TAB}, MB_RET_NO, "testLoad"},
        {{UI_KEY_RIGHT, UI_KEY_TAB}, MB_RET_CANCEL, "map levels/mainmenu/mainmenu"},
        {{UI_KEY_RIGHT, UI_KEY_RIGHT, UI_KEY_LEFT}, MB_RET_NO, "testLoad"},
        {{UI_KEY_LEFT}, MB_RET_CANCEL, "map levels/mainmenu/mainmenu"},
        {{UI_KEY_TAB, UI_KEY_TAB, UI_KEY_TAB}, MB_RET_YES, "map_reload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + std::string(" after ") + std::to_string(c.keys.size()) + " keys");
        CommandStandIn::Lines().clear();
        ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('Destroyed', 'Your truck was destroyed.', 0)"));
        Frame();
        MsgBoxWnd* box = Box();
        ASSERT_NE(box, nullptr);
        for (const i32 key : c.keys)
            Key(key);
        EXPECT_EQ(m_ui->GetKeyboardFocus(), box->GetButton(c.answered));
        Key(UI_KEY_ENTER);
        EXPECT_TRUE(m_ui->GetMessageBoxes().empty());
        EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{c.command});
    }
}

// A box that cannot be made (the manager has no room, a mod broke its prototype) leaves
// the notice standing: it is tried again a second later and then shows, and a later death
// is not shut out.
TEST_F(DeathNoticeGlTest, ABoxThatCouldNotOpenIsTriedAgain)
{
    // The manager refuses the first box.
    ASSERT_TRUE(RunUiLua(R"(
local real = UI.manager or SystemGetGlobalObject('UiManager')
UI.refusingManager = real
local refused = 0
UI.manager = setmetatable({}, { __index = function(t, name)
    if name == 'MessageBox' and refused == 0 then
        return function() refused = 1; return -1 end
    end
    local f = real[name]
    return function(self, ...) return f(real, ...) end
end })
)"));
    ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('Destroyed', 'Your truck was destroyed.', 0)"));
    Frame();
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty()) << "refused";
    EXPECT_EQ(UiEval("UI.deathNotice.caption"), "Destroyed") << "the notice stands";
    Frame(0.5f);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty()) << "a second's wait";
    Frame(0.6f);
    ASSERT_TRUE(RunUiLua("UI.manager = UI.refusingManager; UI.refusingManager = nil"));
    MsgBoxWnd* box = Box();
    ASSERT_NE(box, nullptr) << "tried again";
    EXPECT_STREQ(box->GetCaption(), "Destroyed");
}

// A save made in the seconds between the truck's destruction and the box, loaded: the
// level starts with the truck destroyed, and the box comes again after its delay.
TEST_F(DeathNoticeGlTest, ALevelThatStartsWithTheTruckDestroyedShowsTheBox)
{
    ASSERT_TRUE(RunUiLua(R"(
UI.testSavedPlayer = { GetPlayer, GetCharacter }
local truck = { GetDeadStatus = function() return true end, GetId = function() return 7 end }
GetPlayer = function() return { GetVehicle = function() return truck end } end
GetCharacter = function() return nil end
)"));
    Send(50002);
    Frame();
    Frame(1.0f);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty()) << "the wreck is seen first";
    Frame(1.1f);
    MsgBoxWnd* box = Box();
    ASSERT_TRUE(RunUiLua("GetPlayer, GetCharacter = UI.testSavedPlayer[1], UI.testSavedPlayer[2]; "
                         "UI.testSavedPlayer = nil"));
    ASSERT_NE(box, nullptr);
    EXPECT_STREQ(box->GetCaption(), "Destroyed");
    // A level that starts with the player alive (or none) shows nothing.
    Send(50002);
    Frame();
    Frame(2.5f);
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty());
}

// A second death while the notice stands changes nothing; a level that starts ends it; a
// resize remakes the windows and the same box comes back, still answering.
TEST_F(DeathNoticeGlTest, ALevelStartEndsTheNoticeAndAResizeBringsTheBoxBack)
{
    CommandStandIn reload("map_reload");
    ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('Destroyed', 'Your truck was destroyed.', 0)"));
    ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('You died', 'The hero has fallen.', 0)"));
    Frame();
    ASSERT_NE(Box(), nullptr);
    EXPECT_STREQ(Box()->GetCaption(), "Destroyed");
    Send(50002);
    Frame();
    EXPECT_TRUE(m_ui->GetMessageBoxes().empty());
    EXPECT_EQ(UiEval("UI.deathNotice.caption"), "nil");

    ASSERT_TRUE(RunUiLua("UI:ShowDeathNotice('Destroyed', 'Your truck was destroyed.', 0)"));
    Frame();
    ASSERT_NE(Box(), nullptr);
    SetUiScreen(1100, 500);
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 1100, 500, false));
    Frame();
    Frame();
    MsgBoxWnd* box = Box();
    ASSERT_NE(box, nullptr) << "one box, the death notice's";
    EXPECT_STREQ(box->GetCaption(), "Destroyed");
    EXPECT_EQ(Labels(box), "Restart level|Main menu");
    EXPECT_TRUE(m_ui->NeedInput());
    Key(UI_KEY_ENTER);
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"map_reload"});
    SetUiScreen(1024, 768);
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 1024, 768, false));
}

} // namespace
} // namespace zel::test
