// The shipped main menu on the OpenGL backend under the offscreen driver, with the game's
// data and the default window classes: it comes up focused at start with its title and
// four button plates drawn in place, the mouse opens "Options" and "Back" returns, "Quit"
// asks first and "Yes" posts the quit message, and "Start" runs the start level only when
// its map file is there.
#include <cstring>
#include <filesystem>

#include <SDL.h>
#include <epoxy/gl.h>

#include "app/Application.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/InputSystem.h"
#include "kernel/Kernel.h"
#include "kernel/MessageSystem.h"
#include "script/ScriptCallContext.h"
#include "rendersystem/DrawTestUtil.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/TextStartup.h"
#include "ui/UiResources.h"
#include "ui/windows/ButtonWnd.h"
#include "ui/windows/ComboBoxWnd.h"
#include "ui/windows/EditWnd.h"
#include "ui/windows/StringList.h"
#include "ui/windows/MsgBoxWnd.h"
#include "ui/windows/ScrollWnd.h"
#include "ui/windows/TextBoxWnd.h"
#include "rendersystem/FontManager.h"
#include "UiTestUtil.h"
#include "support/TestUtil.h"

namespace zel::test {

extern bool g_openGlStarted;

namespace {

class MainMenuGlTest : public ::testing::Test {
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
        WriteFile((std::filesystem::current_path() / "MenuSources.txt").string(), ShippedDataSources() + "data\n");
        FileServer::Get()->Shutdown();
        ASSERT_TRUE(FileServer::Get()->Initialize("MenuSources.txt"));
        ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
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
    }
    void TearDown() override
    {
        UiManager::Destroy();
        if (m_started)
            rend::ShutdownFontsAndText();
        if (m_device)
            rend::Shutdown();
        FileServer::Get()->Shutdown();
        FileServer::Get()->Initialize("DataSources.txt");
    }
    UiManager* StartUi()
    {
        UiManager* ui = UiManager::Create();
        ui->Init(-1, -1, nullptr, new UiResources());
        // The menu keeps the last LAN search's answers for as long as the script state
        // lives, which in this program spans the tests: each starts with none found.
        EXPECT_TRUE(RunUiLua("UI.lanGames = nil"));
        // As in the shipped game, whose main-menu level does not exist: its start fails
        // and the menu shows.
        Send(ui, 50010);
        return ui;
    }
    void Frame(UiManager* ui, float dt = 0.3f)
    {
        ui->BeginFrame();
        ui->Update(dt, dt);
    }
    void Send(UiManager* ui, i32 id, i32 p1 = 0, i32 p2 = 0)
    {
        KernelMessage msg;
        msg.id = id;
        msg.param1 = p1;
        msg.param2 = p2;
        ui->HandleMessage(msg);
    }
    // Moves the mouse to the centre of the window and clicks it.
    void Click(UiManager* ui, const Wnd* w)
    {
        ASSERT_NE(w, nullptr);
        const UiRect r = w->GetScreenRect();
        Send(ui, MSG_MOUSE_MOVE, FloatToParam(r.x + r.w / 2), FloatToParam(r.y + r.h / 2));
        Send(ui, MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
        Send(ui, MSG_MOUSE_UP, UI_BUTTON_LEFT);
        Frame(ui, 0.016f);
    }
    // Moves the mouse to the centre of an item of a list and clicks it.
    void ClickItem(UiManager* ui, const StringList* list, i32 idx)
    {
        ASSERT_NE(list, nullptr);
        const UiRect s = list->GetScreenRect();
        const UiRect r = list->GetItemRect(idx);
        Send(ui, MSG_MOUSE_MOVE, FloatToParam(s.x + r.x + r.w / 2), FloatToParam(s.y + r.y + r.h / 2));
        Send(ui, MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
        Send(ui, MSG_MOUSE_UP, UI_BUTTON_LEFT);
        Frame(ui, 0.016f);
    }
    Wnd* Menu(UiManager* ui, const char* table)
    {
        const std::string h = UiEval(std::string(table) + ".w:GetUiHandle()");
        return ui->GetWnd(std::atoi(h.c_str()));
    }
    u32 Rgb(int x, int y)
    {
        gfx::IGfxDevice* dev = rend::GetGfxDevice();
        dev->HoldContext();
        u32 pixel = 0;
        glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, &pixel);
        dev->ReleaseContext();
        return pixel & 0x00FFFFFFu;
    }
    // How many pixels of the rectangle differ from colour.
    int CountOther(const UiRect& r, u32 colour)
    {
        int n = 0;
        for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.h); y += 2)
            for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.w); x += 2)
                n += Rgb(x, y) != colour ? 1 : 0;
        return n;
    }

    bool m_device = false;
    bool m_started = false;
};

TEST_F(MainMenuGlTest, TheMainMenuShowsFocusedWithItsTitleAndPlates)
{
    LogCapture log(LOG_MASK_PROBLEMS);
    UiManager* ui = StartUi();
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsOnScreen());
    Wnd* start = menu->FindChildByName("Start");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(ui->GetKeyboardFocus(), start->GetUiHandle()) << "the default child takes the focus";
    EXPECT_TRUE(ui->NeedInput());
    Frame(ui);

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();
    const UiRect m = menu->GetScreenRect();
    // The frame's background beside the first plate, away from the frame's border and its
    // shaded bottom edge.
    const UiRect first = start->GetScreenRect();
    const u32 inner = Rgb(static_cast<int>(m.x + 24), static_cast<int>(first.y + first.h / 2));
    EXPECT_NE(inner, 0u) << "the frame's background";
    const WndLayer* title = menu->FindLayer(LAYER_TEXT, 1, 0);
    ASSERT_NE(title, nullptr);
    const UiRect t = title->GetRect();
    // The middle of the title, away from the frame's border.
    EXPECT_GT(CountOther(UiRect{m.x + m.w / 2 - 60, m.y + t.y + t.h / 2 - 6, 120, 12}, inner), 10) << "the title's glyphs";
    for (const char* name : {"Start", "Options", "Quit"}) {
        const Wnd* b = menu->FindChildByName(name);
        ASSERT_NE(b, nullptr) << name;
        const UiRect r = b->GetScreenRect();
        EXPECT_NE(Rgb(static_cast<int>(r.x + 4), static_cast<int>(r.y + r.h / 2)), inner) << name << "'s plate";
        EXPECT_EQ(Rgb(static_cast<int>(r.x - 4), static_cast<int>(r.y + r.h / 2)), inner) << "left of " << name;
    }
    // A plate's edges are its own colour all along: nothing from the image around its cut
    // (the check boxes below the plates) shows along its bottom.
    for (const char* name : {"Options", "Quit"}) {
        const UiRect r = menu->FindChildByName(name)->GetScreenRect();
        const int bottom = static_cast<int>(r.y + r.h) - 1;
        const int top = static_cast<int>(r.y);
        const int middle = static_cast<int>(r.y + r.h / 2);
        const u32 plate = Rgb(static_cast<int>(r.x + r.w * 0.1f), middle); // beside the label
        for (float f : {0.1f, 0.3f, 0.7f, 0.9f}) {
            const int x = static_cast<int>(r.x + r.w * f);
            EXPECT_EQ(Rgb(x, bottom), plate) << name << " bottom at " << f;
            EXPECT_EQ(Rgb(x, top), plate) << name << " top at " << f;
        }
    }
    // The cursor is drawn over the menu.
    EXPECT_NE(ui->GetCurrentCursor(), -1);
}

// "Load game" is in the menu exactly while the game has a save: the rows below it move
// up into its place without one and the menu ends under Quit; when a save comes (the
// menu shown again after a level) it is back second, Down from Start reaches it; after a
// resize it follows the save as well.
TEST_F(MainMenuGlTest, LoadGameIsThereOnlyWithASaveAndTheRowsCloseUp)
{
    UiManager* ui = StartUi();
    ASSERT_TRUE(RunUiLua("UI.saveGameExists = false"));
    Send(ui, 50010);
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    // The rows' tops in order, and the menu's height.
    const auto rows = [&menu]() {
        std::string out;
        for (const char* name : {"Start", "LoadGame", "Multiplayer", "Options", "Quit"})
            if (const Wnd* w = menu->FindChildByName(name))
                out += std::string(out.empty() ? "" : " ") + name + "@" +
                       std::to_string(static_cast<int>(w->GetRect().y + 0.5f));
        return out + " h" + std::to_string(static_cast<int>(menu->GetRect().h + 0.5f));
    };
    // The menu's units scaled to the 1024 x 768 screen: 4/5 of the 1280 x 960 ones.
    EXPECT_EQ(rows(), "Start@64 Multiplayer@120 Options@176 Quit@232 h344");
    for (const bool save : {true, false, true}) {
        SCOPED_TRACE(save ? "with a save" : "without");
        ASSERT_TRUE(RunUiLua(std::string("UI.saveGameExists = ") + (save ? "true" : "false")));
        Send(ui, 50010);
        Frame(ui, 0.016f);
        EXPECT_EQ(rows(), save ? "Start@64 LoadGame@120 Multiplayer@176 Options@232 Quit@288 h400"
                               : "Start@64 Multiplayer@120 Options@176 Quit@232 h344");
        Send(ui, MSG_KEY_DOWN, 40);
        Send(ui, MSG_KEY_UP, 40);
        EXPECT_EQ(ui->GetKeyboardFocus(), menu->FindChildByName(save ? "LoadGame" : "Multiplayer")->GetUiHandle());
    }
    // Without a save, a resize remakes the menu: still no Load game.
    ASSERT_TRUE(RunUiLua("UI.saveGameExists = false"));
    Send(ui, 50010);
    SetUiScreen(1100, 500);
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 1100, 500, false));
    Frame(ui, 0.016f);
    menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsOnScreen());
    EXPECT_EQ(menu->FindChildByName("LoadGame"), nullptr);
    SetUiScreen(1024, 768);
    ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, 1024, 768, false));
    Frame(ui, 0.016f);
    menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(rows(), "Start@64 Multiplayer@120 Options@176 Quit@232 h344");
}

TEST_F(MainMenuGlTest, OptionsChangeTheirConsoleVariablesAndBackReturns)
{
    CVar* fps = CVar::Find("g_showFpsStats");
    CVar* volume = CVar::Find("s_masterVolume");
    ASSERT_NE(fps, nullptr);
    ASSERT_NE(volume, nullptr);
    fps->SetInt(0);
    volume->SetInt(128);
    // As the frame-rate switch is made: not saved with the user's configuration until the
    // player's choice marks it so.
    const u32 fpsFlags = fps->GetFlags();
    fps->SetFlags(fpsFlags & ~CVAR_ARCHIVE);
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    Wnd* options = Menu(ui, "UI.Options");
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(options->IsOnScreen());
    Click(ui, menu->FindChildByName("Options"));
    EXPECT_TRUE(options->IsOnScreen());
    EXPECT_FALSE(menu->IsOnScreen());
    EXPECT_TRUE(ui->NeedInput());
    auto* slider = DynamicCast<SliderWnd>(static_cast<UiObj*>(options->FindChildByName("Volume")));
    ASSERT_NE(slider, nullptr);
    EXPECT_FLOAT_EQ(slider->GetPos(), 128.0f) << "the slider shows the volume";

    // The check box by mouse, the slider by its keys (the focus moves down to it).
    Click(ui, options->FindChildByName("ShowFps"));
    Frame(ui, 0.016f);
    EXPECT_EQ(fps->GetInt(), 1);
    EXPECT_NE(fps->GetFlags() & CVAR_ARCHIVE, 0u) << "the choice is written to user_config.cfg at exit";
    EXPECT_EQ(slider->GetCurrentAppearance(), 0) << "WA_NORMAL without the focus";
    Send(ui, MSG_KEY_DOWN, 40);
    Send(ui, MSG_KEY_UP, 40);
    EXPECT_EQ(ui->GetKeyboardFocus(), slider->GetUiHandle());
    Frame(ui, 0.016f);
    EXPECT_EQ(slider->GetCurrentAppearance(), 1) << "the focused slider shows it (WA_FOCUSED)";
    Send(ui, MSG_KEY_DOWN, 39);
    Send(ui, MSG_KEY_UP, 39);
    Frame(ui, 0.016f);
    Frame(ui, 0.016f);
    EXPECT_EQ(volume->GetInt(), 144) << "one step of 16 up";
    // Dragging the thumb to the track's left end.
    Wnd* thumb = ui->GetWnd(slider->GetPart(ScrollWnd::PART_THUMB));
    ASSERT_NE(thumb, nullptr);
    const UiRect t = thumb->GetScreenRect();
    Send(ui, MSG_MOUSE_MOVE, FloatToParam(t.x + 2), FloatToParam(t.y + t.h / 2));
    Send(ui, MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
    Send(ui, MSG_MOUSE_MOVE, FloatToParam(t.x - 400), FloatToParam(t.y + t.h / 2));
    Send(ui, MSG_MOUSE_UP, UI_BUTTON_LEFT);
    Frame(ui, 0.016f);
    Frame(ui, 0.016f);
    EXPECT_EQ(volume->GetInt(), 0);
    EXPECT_FALSE(slider->IsDragging());
    EXPECT_NE(volume->GetFlags() & CVAR_ARCHIVE, 0u);

    Click(ui, options->FindChildByName("Back"));
    EXPECT_FALSE(options->IsOnScreen());
    EXPECT_TRUE(menu->IsOnScreen());
    volume->SetInt(255);
    fps->SetInt(0);
    fps->SetFlags(fpsFlags);
}

TEST_F(MainMenuGlTest, OptionsOpenTheProfilePageAndBackReturns)
{
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    Wnd* options = Menu(ui, "UI.Options");
    Wnd* page = Menu(ui, "UI.ProfilePage");
    ASSERT_TRUE(menu && options && page);
    Click(ui, menu->FindChildByName("Options"));
    ASSERT_TRUE(options->IsOnScreen());
    Click(ui, options->FindChildByName("Profile"));
    EXPECT_TRUE(page->IsOnScreen());
    EXPECT_FALSE(options->IsOnScreen());
    EXPECT_TRUE(ui->NeedInput());
    for (const char* child : {"Profiles", "Name", "Create", "Delete", "Current"})
        EXPECT_NE(page->FindChildByName(child), nullptr) << child;
    // Without the game's profiles the buttons do nothing and the page stays.
    Click(ui, page->FindChildByName("Create"));
    EXPECT_TRUE(page->IsOnScreen());
    Click(ui, page->FindChildByName("Back"));
    EXPECT_FALSE(page->IsOnScreen());
    EXPECT_TRUE(options->IsOnScreen());
    Click(ui, options->FindChildByName("Back"));
    EXPECT_TRUE(menu->IsOnScreen());
}

// The profile natives belong to the game; here stand-ins record each call with whether
// the player's own input made it, as the game's natives ask.
struct ProfileCall {
    std::string native;
    std::string name;
    bool fromPlayer = false;
    bool operator==(const ProfileCall&) const = default;
};
std::vector<ProfileCall> g_profileCalls;

int RecordProfileCall(const ScriptCallContext& ctx, const char* native)
{
    g_profileCalls.push_back({native, ctx.GetStringArg(0), ctx.IsFromPlayerInput()});
    return 0;
}

void StandInProfileNatives()
{
    ScriptServer* scripts = ScriptServer::Get();
    static const bool registered = [scripts] {
        scripts->RegisterFunction("CreateProfile", "bool CreateProfile( string name )", "records the call",
                                  [](const ScriptCallContext& ctx) { return RecordProfileCall(ctx, "Create"); });
        scripts->RegisterFunction("DeleteProfile", "void DeleteProfile( string name )", "records the call",
                                  [](const ScriptCallContext& ctx) { return RecordProfileCall(ctx, "Delete"); });
        return true;
    }();
    (void)registered;
    g_profileCalls.clear();
}

// The profile page's Create and Delete clicked with the mouse (and Delete pressed with
// Enter) act for the player; the same natives called by script text, or by a function a
// script put into the page's table, do not, even while the player clicks.
TEST_F(MainMenuGlTest, OnlyThePlayersClicksOnTheProfilePageMakeAndDeleteProfiles)
{
    StandInProfileNatives();
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    Wnd* options = Menu(ui, "UI.Options");
    Wnd* page = Menu(ui, "UI.ProfilePage");
    ASSERT_TRUE(menu && options && page);
    Click(ui, menu->FindChildByName("Options"));
    Click(ui, options->FindChildByName("Profile"));
    ASSERT_TRUE(page->IsOnScreen());
    auto* name = dynamic_cast<EditWnd*>(page->FindChildByName("Name"));
    ASSERT_NE(name, nullptr);
    name->SetEditText("Alice", -1);
    Click(ui, page->FindChildByName("Create"));
    Click(ui, page->FindChildByName("Delete"));
    ui->SetKeyboardFocus(page->FindChildByName("Delete")->GetUiHandle());
    Send(ui, MSG_KEY_DOWN, KEY_ENTER);
    Send(ui, MSG_KEY_UP, KEY_ENTER);
    const std::vector<ProfileCall> clicked = {
        {"Create", "Alice", true}, {"Delete", "Alice", true}, {"Delete", "Alice", true}};
    EXPECT_EQ(g_profileCalls, clicked);

    // Outside the player's input, and script text inside it.
    g_profileCalls.clear();
    ASSERT_TRUE(RunUiLua("DeleteProfile('Alice')"));
    ASSERT_TRUE(RunUiLua("ProfileHijack = UI.ProfilePage.Activate\n"
                         "UI.ProfilePage.Activate = function(self, name)\n"
                         "  DeleteProfile('Bob')\n"
                         "  return ProfileHijack(self, name)\n"
                         "end"));
    Click(ui, page->FindChildByName("Delete"));
    ASSERT_TRUE(RunUiLua("UI.ProfilePage.Activate = ProfileHijack; ProfileHijack = nil"));
    const std::vector<ProfileCall> refused = {{"Delete", "Alice", false}, {"Delete", "Bob", false},
                                              {"Delete", "Alice", false}};
    EXPECT_EQ(g_profileCalls, refused) << "the page's own call runs below the script's function";
}

TEST_F(MainMenuGlTest, QuitAsksAndYesPostsTheQuitMessage)
{
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    // No keeps the game and gives the focus back to "Quit".
    LogCapture log(LOG_MASK_PROBLEMS);
    Click(ui, menu->FindChildByName("Quit"));
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    ASSERT_EQ(ui->GetMessageBoxes().size(), 1u);
    auto* box = static_cast<MsgBoxWnd*>(ui->GetWnd(ui->GetMessageBoxes()[0]));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ui->GetKeyboardFocus(), box->GetButton(MB_RET_NO)) << "No is the default";
    Send(ui, MSG_KEY_DOWN, UI_KEY_ENTER);
    Send(ui, MSG_KEY_UP, UI_KEY_ENTER);
    EXPECT_FALSE(Kernel::Get()->GetMessageSystem()->DeliverDue(0.016f)) << "no quit message";
    EXPECT_TRUE(ui->GetMessageBoxes().empty());
    EXPECT_EQ(ui->GetKeyboardFocus(), menu->FindChildByName("Quit")->GetUiHandle());

    Click(ui, menu->FindChildByName("Quit"));
    ASSERT_EQ(ui->GetMessageBoxes().size(), 1u);
    box = static_cast<MsgBoxWnd*>(ui->GetWnd(ui->GetMessageBoxes()[0]));
    ASSERT_NE(box, nullptr);
    Click(ui, ui->GetWnd(box->GetButton(MB_RET_YES)));
    EXPECT_TRUE(ui->GetMessageBoxes().empty());
    EXPECT_EQ(UiEval("UI.MainMenu.quitBox"), "nil");
    EXPECT_TRUE(Kernel::Get()->GetMessageSystem()->DeliverDue(0.016f)) << "the quit message";
}

TEST_F(MainMenuGlTest, TheMenuHidesWhileALevelLoadsAndReturnsWhenItFails)
{
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    Send(ui, 50003); // loading progress
    Frame(ui, 0.016f);
    EXPECT_FALSE(menu->IsOnScreen());
    EXPECT_FALSE(ui->NeedInput()) << "the game takes the input";
    Send(ui, 50002); // a level started that is not the main menu's
    Frame(ui, 0.016f);
    EXPECT_FALSE(menu->IsOnScreen());
    Send(ui, 50010); // the game could not start
    Frame(ui, 0.016f);
    EXPECT_TRUE(menu->IsOnScreen());
    EXPECT_EQ(ui->GetKeyboardFocus(), menu->FindChildByName("Start")->GetUiHandle());
}

// A level named on the command line or an asset preview opens on the game: the menu waits
// for the main-menu level or a failed start, and another level's start puts it away.
TEST_F(MainMenuGlTest, TheMenuWaitsForAFailedStartAndLeavesWhenAnotherLevelStarts)
{
    UiManager* ui = UiManager::Create();
    ui->Init(-1, -1, nullptr, new UiResources());
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->IsOnScreen());
    EXPECT_FALSE(ui->NeedInput());
    Send(ui, 50010);
    Frame(ui, 0.016f);
    EXPECT_TRUE(menu->IsOnScreen());
    Send(ui, 50002); // a level started that is not the main menu's
    Frame(ui, 0.016f);
    EXPECT_FALSE(menu->IsOnScreen());
    EXPECT_FALSE(ui->NeedInput());
    // "map" names the level as the file server spells it; the start-up as given.
    CVar* level = CVar::Find("ed_levelName");
    ASSERT_NE(level, nullptr);
    for (const char* name : {"levels\\mainmenu\\mainmenu", "Levels/MainMenu/MainMenu", "levels/testtrack/testtrack"}) {
        level->SetText(name);
        Send(ui, 50002);
        Frame(ui, 0.016f);
        EXPECT_EQ(menu->IsOnScreen(), std::strstr(name, "testtrack") == nullptr) << name;
    }
    level->SetText("");
}

std::vector<std::string> g_mapCommands;

// Keeps the kernel messages it hears.
class Recorder : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override { ids.push_back(msg.id); }
    std::vector<i32> ids;
};

TEST_F(MainMenuGlTest, StartRunsTheLevelOnlyWhenItsMapExists)
{
    // Where the application has no level command yet, a stand-in records what it is given.
    const bool ownMap = !ConCmdSystem::FindCommand("map");
    if (ownMap)
        ConCmdSystem::RegisterCommand("map", [](const ConCmdArgs& args) { g_mapCommands.push_back(args.Argv(1)); });
    std::vector<std::string>& commands = g_mapCommands;
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    {
        ASSERT_TRUE(RunUiLua("UI.START_LEVEL = 'levels/nothere/nothere'"));
        LogCapture log(LOG_MASK_ALL);
        Click(ui, menu->FindChildByName("Start"));
        EXPECT_TRUE(log.ContainsAny("no level exists")) << "no map file in the test's data";
        EXPECT_TRUE(menu->IsOnScreen());
        EXPECT_TRUE(commands.empty());
    }
    ASSERT_TRUE(RunUiLua("UI.START_LEVEL = 'levels/testtrack/testtrack'"));
    WriteUiDataFile("levels/testtrack/testtrack.map", "test");
    Recorder recorder;
    MessageSystem* messages = Kernel::Get()->GetMessageSystem();
    const i32 listener = messages->RegisterListener(&recorder);
    messages->Subscribe(listener, MSG_START_GAME);
    Click(ui, menu->FindChildByName("Start"));
    messages->DeliverDue(0.016f);
    messages->UnregisterListener(listener);
    if (ownMap) {
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0], "levels/testtrack/testtrack");
    } else {
        EXPECT_EQ(recorder.ids, std::vector<i32>{MSG_START_GAME}) << "the level command starts the game";
    }
}

// Escape in a level (the application calls UI:OnGameEscape while the game has the input)
// opens the pause menu and stops game time; Escape or Resume closes it and restores the
// time scale; Options returns to it; "Main menu" runs the main-menu level. In the
// main-menu level Escape opens nothing.
TEST_F(MainMenuGlTest, EscapeOpensThePauseMenuOfALevelAndMainMenuLeavesTheLevel)
{
    const bool ownMap = !ConCmdSystem::FindCommand("map");
    if (ownMap)
        ConCmdSystem::RegisterCommand("map", [](const ConCmdArgs& args) { g_mapCommands.push_back(args.Argv(1)); });
    g_mapCommands.clear();
    CVar* level = CVar::Find("ed_levelName");
    CVar* scale = CVar::Find("timer_timeScale");
    ASSERT_NE(level, nullptr);
    ASSERT_NE(scale, nullptr);
    scale->SetText("1");
    UiManager* ui = UiManager::Create();
    ui->Init(-1, -1, nullptr, new UiResources());
    Frame(ui);
    level->SetText("levels/testtrack/testtrack");
    Send(ui, 50002); // the test track started
    Frame(ui, 0.016f);
    Wnd* pause = Menu(ui, "UI.PauseMenu");
    Wnd* options = Menu(ui, "UI.Options");
    ASSERT_NE(pause, nullptr);
    ASSERT_NE(options, nullptr);
    EXPECT_FALSE(pause->IsOnScreen());
    EXPECT_FALSE(ui->NeedInput());

    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(RunUiLua("UI:OnGameEscape()"));
    Frame(ui, 0.016f);
    EXPECT_TRUE(pause->IsOnScreen());
    EXPECT_TRUE(ui->NeedInput()) << "the menu takes the input";
    EXPECT_EQ(ui->GetKeyboardFocus(), pause->FindChildByName("Resume")->GetUiHandle());
    EXPECT_FLOAT_EQ(scale->GetFloat(), 0.0f) << "game time stops";
    // Escape again closes it.
    Send(ui, MSG_KEY_DOWN, UI_KEY_ESCAPE);
    Send(ui, MSG_KEY_UP, UI_KEY_ESCAPE);
    Frame(ui, 0.016f);
    EXPECT_FALSE(pause->IsOnScreen());
    EXPECT_FALSE(ui->NeedInput());
    EXPECT_FLOAT_EQ(scale->GetFloat(), 1.0f);

    // Resume by the mouse; Options and Back come back to the pause menu.
    ASSERT_TRUE(RunUiLua("UI:OnGameEscape()"));
    Frame(ui, 0.016f);
    Click(ui, pause->FindChildByName("Resume"));
    EXPECT_FALSE(pause->IsOnScreen());
    EXPECT_FLOAT_EQ(scale->GetFloat(), 1.0f);
    ASSERT_TRUE(RunUiLua("UI:OnGameEscape()"));
    Frame(ui, 0.016f);
    Click(ui, pause->FindChildByName("Options"));
    EXPECT_TRUE(options->IsOnScreen());
    EXPECT_FALSE(pause->IsOnScreen());
    Click(ui, options->FindChildByName("Back"));
    EXPECT_TRUE(pause->IsOnScreen());
    EXPECT_FALSE(Menu(ui, "UI.MainMenu")->IsOnScreen()) << "Back returns to where Options came from";

    // "Main menu" leaves the level for the main-menu level, with game time running.
    Recorder recorder;
    MessageSystem* messages = Kernel::Get()->GetMessageSystem();
    const i32 listener = messages->RegisterListener(&recorder);
    messages->Subscribe(listener, MSG_START_GAME);
    Click(ui, pause->FindChildByName("MainMenu"));
    messages->DeliverDue(0.016f);
    messages->UnregisterListener(listener);
    EXPECT_FALSE(pause->IsOnScreen());
    EXPECT_FLOAT_EQ(scale->GetFloat(), 1.0f);
    if (ownMap) {
        ASSERT_EQ(g_mapCommands.size(), 1u);
        EXPECT_EQ(g_mapCommands[0], "levels/mainmenu/mainmenu");
    } else {
        EXPECT_EQ(recorder.ids, std::vector<i32>{MSG_START_GAME});
    }
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;

    // The main-menu level: Escape opens no pause menu.
    level->SetText("levels/mainmenu/mainmenu");
    Send(ui, 50002);
    Frame(ui, 0.016f);
    ASSERT_TRUE(RunUiLua("UI:OnGameEscape()"));
    Frame(ui, 0.016f);
    EXPECT_FALSE(pause->IsOnScreen());
    EXPECT_FLOAT_EQ(scale->GetFloat(), 1.0f);
    level->SetText("");
}

// A level that failed to start: the main menu shows with a box naming the level, and the
// box keeps the keyboard when the main-menu level's start shows the menu again.
TEST_F(MainMenuGlTest, AFailedStartShowsTheMenuWithABoxNamingTheLevel)
{
    UiManager* ui = UiManager::Create();
    ui->Init(-1, -1, nullptr, new UiResources());
    Frame(ui);
    LogCapture log(LOG_MASK_ALL);
    ASSERT_TRUE(RunUiLua("UI:ShowStartFailed('levels/nonexistent')"));
    Frame(ui, 0.016f);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->IsOnScreen());
    ASSERT_EQ(ui->GetMessageBoxes().size(), 1u);
    auto* box = static_cast<MsgBoxWnd*>(ui->GetWnd(ui->GetMessageBoxes()[0]));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(log.ContainsAny("The level \"levels/nonexistent\" could not be started.")) << "the box's text";
    CVar* level = CVar::Find("ed_levelName");
    level->SetText("levels/mainmenu/mainmenu");
    Send(ui, 50002); // the main-menu level started behind the box
    Frame(ui, 0.016f);
    EXPECT_EQ(ui->GetKeyboardFocus(), box->GetButton(MB_RET_OK)) << "the box keeps the keyboard";
    Send(ui, MSG_KEY_DOWN, UI_KEY_ENTER);
    Send(ui, MSG_KEY_UP, UI_KEY_ENTER);
    Frame(ui, 0.016f);
    EXPECT_TRUE(ui->GetMessageBoxes().empty());
    EXPECT_EQ(ui->GetKeyboardFocus(), menu->FindChildByName("Start")->GetUiHandle());
    level->SetText("");
}

// A resize to another shape remakes the windows from their scripts: the menu that was
// shown comes back with its focus, is drawn at the new size and answers clicks, also
// after going back to the first shape.
TEST_F(MainMenuGlTest, TheMenuFollowsAResizeToAnotherShape)
{
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    for (int step = 0; step < 2; ++step) { // the focus moves down past "Multiplayer" to "Options"
        Send(ui, MSG_KEY_DOWN, 40);
        Send(ui, MSG_KEY_UP, 40);
    }
    ASSERT_EQ(ui->GetKeyboardFocus(), menu->FindChildByName("Options")->GetUiHandle());

    struct Shape {
        int w, h;
    };
    for (const Shape shape : {Shape{1100, 500}, Shape{1024, 768}}) {
        SCOPED_TRACE(shape.w);
        SetUiScreen(shape.w, shape.h);
        ASSERT_TRUE(rend::SetupDevice(gfx::WindowHandle{}, shape.w, shape.h, false));
        Frame(ui, 0.016f);
        menu = Menu(ui, "UI.MainMenu");
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(menu->IsOnScreen()) << "the menu is shown again";
        EXPECT_TRUE(ui->NeedInput());
        EXPECT_EQ(ui->GetKeyboardFocus(), menu->FindChildByName("Options")->GetUiHandle()) << "and keeps its focus";

        // Drawn: the button plates differ from the picture outside the menu.
        AppSubsystems frame;
        frame.Render(0.016f);
        frame.WaitForDrawJob();
        const int height = static_cast<int>(rend::GetPresentParams().backBufferHeight);
        EXPECT_EQ(height, shape.h);
        // Window rectangles are in the interface's 1024 x 768 space, scaled to the screen on
        // each axis (the back buffer holds the top row first).
        const auto pixel = [&](float x, float y) {
            return Rgb(static_cast<int>(x * shape.w / UI_SCREEN_WIDTH), static_cast<int>(y * shape.h / UI_SCREEN_HEIGHT));
        };
        const u32 outside = pixel(2, 2);
        for (const char* name : {"Start", "Options", "Quit"}) {
            const UiRect r = menu->FindChildByName(name)->GetScreenRect();
            EXPECT_NE(pixel(r.x + 4, r.y + r.h / 2), outside) << name << "'s plate";
        }
        // Clickable: Options opens, Back returns.
        Click(ui, menu->FindChildByName("Options"));
        Wnd* options = Menu(ui, "UI.Options");
        ASSERT_NE(options, nullptr);
        EXPECT_TRUE(options->IsOnScreen());
        Click(ui, options->FindChildByName("Back"));
        EXPECT_TRUE(menu->IsOnScreen());
        ui->SetKeyboardFocus(menu->FindChildByName("Options")->GetUiHandle());
    }
}

// The main menu's Multiplayer page: the name box shows and sets net_nickname, Host runs
// the arena as a server, Find asks for servers and the answers fill the list (addresses
// that are not dotted IPv4 with a port are left out), Join connects to the chosen one,
// Back returns, and a level load puts the page away.
TEST_F(MainMenuGlTest, TheMultiplayerPageHostsFindsAndJoinsFromItsButtons)
{
    CommandStandIn start("sv_start");
    CommandStandIn find("cl_findLanGames");
    CommandStandIn connect("cl_connect");
    CommandStandIn::Lines().clear();
    CVar* nick = CVar::Find("net_nickname");
    ASSERT_NE(nick, nullptr);
    nick->SetText("Ace");
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    LogCapture log(LOG_MASK_PROBLEMS);
    Click(ui, menu->FindChildByName("Multiplayer"));
    Wnd* page = Menu(ui, "UI.Multiplayer");
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->IsOnScreen());
    EXPECT_FALSE(menu->IsOnScreen());
    EXPECT_TRUE(ui->NeedInput());
    ASSERT_NE(page->FindChildByName("Host"), nullptr);
    EXPECT_EQ(ui->GetKeyboardFocus(), page->FindChildByName("Host")->GetUiHandle());

    // The name box: the saved name, replaced by what is typed (the whole name is selected
    // when the box takes the focus), and no quote or separator gets in.
    auto* name = DynamicCast<EditWnd>(static_cast<UiObj*>(page->FindChildByName("Name")));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name->GetEditText(), "Ace");
    ui->SetKeyboardFocus(name->GetUiHandle());
    for (i32 key : {0x5A, 0x45, 0x44}) { // z, e, d
        Send(ui, MSG_KEY_DOWN, key);
        Send(ui, MSG_KEY_UP, key);
    }
    Frame(ui, 0.016f);
    EXPECT_STREQ(name->GetEditText(), "zed");
    EXPECT_STREQ(nick->GetText(), "zed") << "each change is saved";
    name->TypeChar(';');
    name->TypeChar('"');
    EXPECT_STREQ(name->GetEditText(), "zed");
    EXPECT_STREQ(nick->GetText(), "zed");

    Click(ui, page->FindChildByName("Host"));
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"sv_start mparena"});
    CommandStandIn::Lines().clear();
    Click(ui, page->FindChildByName("Find"));
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"cl_findLanGames"});
    EXPECT_EQ(UiEval("UI.Multiplayer.status"), "Searching...");
    CommandStandIn::Lines().clear();

    // Join before anything was found names no server.
    Click(ui, page->FindChildByName("Join"));
    EXPECT_TRUE(CommandStandIn::Lines().empty());
    EXPECT_EQ(UiEval("UI.Multiplayer.status"), "Find a game first");

    // The answers: two servers and three that cannot be joined.
    ASSERT_TRUE(RunUiLua(R"(UI:OnLanGamesFound({
        { address = '127.0.0.1', port = 12345, ping = 1, mapName = 'mparena', curPlayers = 1, maxPlayers = 8 },
        { address = '1.2.3.4; quit', port = 12345 },
        { address = '10.0.0.2', port = 23456, ping = 20, mapName = 'mparena', curPlayers = 2, maxPlayers = 8 },
        { address = '300.0.0.1', port = 1 },
        { address = '10.0.0.3', port = 0 } }))"));
    auto* games = DynamicCast<StringList>(static_cast<UiObj*>(page->FindChildByName("Games")));
    ASSERT_NE(games, nullptr);
    ASSERT_EQ(games->GetNumItems(), 2);
    EXPECT_STREQ(games->GetItemString(0), "127.0.0.1:12345  mparena  1/8  ping 1");
    EXPECT_EQ(games->GetSelectedItem(), 0);
    EXPECT_EQ(UiEval("UI.Multiplayer.status"), "2 found");
    Click(ui, page->FindChildByName("Join"));
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"cl_connect 127.0.0.1 12345"});
    EXPECT_EQ(UiEval("UI.Multiplayer.status"), "Could not join 127.0.0.1:12345") << "no connection came of it";
    CommandStandIn::Lines().clear();
    // A click on a server picks it and joins nothing; Join joins the picked one, once:
    // while that connection is open a second Join asks for nothing more.
    ClickItem(ui, games, 1);
    Frame(ui, 0.016f);
    EXPECT_EQ(games->GetSelectedItem(), 1);
    EXPECT_TRUE(CommandStandIn::Lines().empty()) << "a click only picks";
    ASSERT_TRUE(RunUiLua("network = { isClient = true }"));
    Click(ui, page->FindChildByName("Join"));
    Click(ui, page->FindChildByName("Join"));
    Frame(ui, 0.016f);
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"cl_connect 10.0.0.2 23456"});
    EXPECT_EQ(UiEval("UI.Multiplayer.status"), "Joining 10.0.0.2:23456");
    ASSERT_TRUE(RunUiLua("network = nil"));
    // Enter on the list joins its picked server, once.
    CommandStandIn::Lines().clear();
    ui->SetKeyboardFocus(games->GetUiHandle());
    Send(ui, MSG_KEY_DOWN, UI_KEY_ENTER);
    Send(ui, MSG_KEY_UP, UI_KEY_ENTER);
    Frame(ui, 0.016f);
    Frame(ui, 0.016f);
    EXPECT_EQ(CommandStandIn::Lines(), std::vector<std::string>{"cl_connect 10.0.0.2 23456"});
    // A search without answers empties the list.
    ASSERT_TRUE(RunUiLua("UI:OnLanGamesFound({})"));
    EXPECT_EQ(games->GetNumItems(), 0);
    EXPECT_EQ(UiEval("UI.Multiplayer.status"), "No games found");

    Click(ui, page->FindChildByName("Back"));
    EXPECT_FALSE(page->IsOnScreen());
    EXPECT_TRUE(menu->IsOnScreen());
    // Open again; a level load (the join's or the host's) puts the page away.
    Click(ui, menu->FindChildByName("Multiplayer"));
    EXPECT_TRUE(page->IsOnScreen());
    EXPECT_STREQ(name->GetEditText(), "zed");
    Send(ui, 50003);
    Frame(ui, 0.016f);
    EXPECT_FALSE(page->IsOnScreen());
    EXPECT_FALSE(ui->NeedInput());
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    nick->SetText("");
}

// The multiplayer page's equipment button, with the shipped network scripts: each click
// picks the next of the arena's sets in alphabetical order and names it on the button,
// after the last the truck's own guns come back; the page opened again shows the pick,
// and a set the scripts no longer offer is stepped over to the first.
TEST_F(MainMenuGlTest, TheMultiplayerPagesEquipmentButtonStepsThroughTheArenasSets)
{
    UiManager* ui = StartUi();
    Frame(ui);
    ASSERT_TRUE(RunUiLua(ReadFile(ShippedGameDataFolder() + "/scripts/zelnetwork.lua")));
    Wnd* menu = Menu(ui, "UI.MainMenu");
    ASSERT_NE(menu, nullptr);
    LogCapture log(LOG_MASK_PROBLEMS);
    Click(ui, menu->FindChildByName("Multiplayer"));
    Wnd* page = Menu(ui, "UI.Multiplayer");
    ASSERT_NE(page, nullptr);
    Wnd* button = page->FindChildByName("Equipment");
    ASSERT_NE(button, nullptr);
    EXPECT_STREQ(button->GetText(-1), "Guns: Standard");
    const struct {
        const char* text;
        const char* picked;
    } steps[] = {
        {"Guns: Laser", "Laser"},
        {"Guns: Plasma", "Plasma"},
        {"Guns: Rockets", "Rockets"},
        {"Guns: Standard", "nil"},
        {"Guns: Laser", "Laser"},
    };
    for (const auto& step : steps) {
        Click(ui, button);
        EXPECT_STREQ(button->GetText(-1), step.text);
        EXPECT_EQ(UiEval("tostring(network.equipmentSet)"), step.picked);
    }
    Click(ui, page->FindChildByName("Back"));
    ASSERT_TRUE(RunUiLua("network.equipmentSet = 'Plasma'"));
    Click(ui, menu->FindChildByName("Multiplayer"));
    EXPECT_STREQ(button->GetText(-1), "Guns: Plasma");
    // Enter on the focused button steps as a click does.
    ui->SetKeyboardFocus(button->GetUiHandle());
    Send(ui, MSG_KEY_DOWN, 13);
    Send(ui, MSG_KEY_UP, 13);
    Frame(ui, 0.016f);
    EXPECT_STREQ(button->GetText(-1), "Guns: Rockets");
    ASSERT_TRUE(RunUiLua("MPSets.Rockets = nil; MPSets.Zeta = { Wares = {} }"));
    Click(ui, button);
    EXPECT_EQ(UiEval("tostring(network.equipmentSet)"), "Laser") << "the picked set is gone: the first comes";
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    ASSERT_TRUE(RunUiLua("network = nil; MPSets = nil; Ware = nil; Profile = nil"));
}

// The equipment pick is the player's profile's: a click stores it there (the profile is
// saved at exit), a profile that holds a pick shows it when the page opens, another
// profile made current shows its own, and a name that is no set shows the truck's own guns.
TEST_F(MainMenuGlTest, TheEquipmentPickIsKeptInThePlayersProfile)
{
    UiManager* ui = StartUi();
    Frame(ui);
    ASSERT_TRUE(RunUiLua(ReadFile(ShippedGameDataFolder() + "/scripts/zelnetwork.lua")));
    ASSERT_TRUE(RunUiLua("current_profile = { Name = 'Bob', MpEquipmentSet = 'Plasma' }"));
    Wnd* menu = Menu(ui, "UI.MainMenu");
    Wnd* page = Menu(ui, "UI.Multiplayer");
    ASSERT_TRUE(menu && page);
    Wnd* button = page->FindChildByName("Equipment");
    ASSERT_NE(button, nullptr);
    LogCapture log(LOG_MASK_PROBLEMS);
    Click(ui, menu->FindChildByName("Multiplayer"));
    EXPECT_STREQ(button->GetText(-1), "Guns: Plasma") << "the profile's pick";
    Click(ui, button);
    EXPECT_STREQ(button->GetText(-1), "Guns: Rockets");
    EXPECT_EQ(UiEval("tostring(current_profile.MpEquipmentSet)"), "Rockets");
    EXPECT_EQ(UiEval("tostring(network.PickedEquipmentSet())"), "Rockets") << "what the join asks for";

    const struct {
        const char* profile;
        const char* text;
    } profiles[] = {
        {"{ Name = 'Amy', MpEquipmentSet = 'Laser' }", "Guns: Laser"},
        {"{ Name = 'Cid' }", "Guns: Standard"},
        {"{ Name = 'Dan', MpEquipmentSet = 'Gatling' }", "Guns: Standard"},
        {"{ Name = 'Eve', MpEquipmentSet = { 'Laser' } }", "Guns: Standard"},
    };
    for (const auto& p : profiles) {
        Click(ui, page->FindChildByName("Back"));
        ASSERT_TRUE(RunUiLua(std::string("current_profile = ") + p.profile));
        Click(ui, menu->FindChildByName("Multiplayer"));
        EXPECT_STREQ(button->GetText(-1), p.text) << p.profile;
    }
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    ASSERT_TRUE(RunUiLua("current_profile = nil; network = nil; MPSets = nil; Ware = nil; Profile = nil"));
}

// A text box over the shipped font: the scroll range is the text's overflow, the wheel
// scrolls by its step, the hide bit drops the bar and widens the client, and no glyph
// shows outside the client rectangle.
TEST_F(MainMenuGlTest, TheTextBoxScrollsItsOverflowAndClipsToItsClient)
{
    UiManager* ui = StartUi();
    ui->HideWindow(Menu(ui, "UI.MainMenu")->GetUiHandle());
    ASSERT_TRUE(RunUiLua(R"(
TBScroll = { def = { className = 'ScrollWnd', props = { name = 'scroll', rectAbs = Quat(280, 0, 20, 200) } } }
TB = { def = { className = 'TextBoxWnd', props = { name = 'TB', rectAbs = Quat(100, 100, 300, 240), textLayer = 0,
               clientBottomAbs = 40, spaceBwClientAndScrollAbs = 4, scrollWheelStepAbs = 16 },
               layers = { { layerType = 2, color = 'FFFFFFFF', formatInfoSz = { 80, 80 }, font = { patternName = 'Small', height = 12 }, formatFlags = 0x1 + 0x10 + 0x100 } },
               children = { 'TBScroll' } } }
)"));
    auto* box = DynamicCast<TextBoxWnd>(ui->GetUiObj(ui->CreateUiObjFromScript("TB")));
    ASSERT_NE(box, nullptr);
    box->PostLoad();
    ASSERT_TRUE(ui->ShowWindow(box->GetUiHandle()));
    std::string text;
    for (int i = 0; i < 60; ++i)
        text += "Line " + std::to_string(i) + " of a long text\n";
    box->SetScrollText(text.c_str());
    auto* scroll = DynamicCast<ScrollWnd>(ui->GetUiObj(box->GetScrollHandle()));
    ASSERT_NE(scroll, nullptr);
    ASSERT_EQ(scroll->GetParent(), box);
    const UiRect client = box->GetClientRect();
    EXPECT_FLOAT_EQ(client.w, 300.0f - 4.0f - 20.0f);
    EXPECT_FLOAT_EQ(client.h, 200.0f);
    // The overflow, measured on its own.
    const auto* layer = static_cast<const TextLayer*>(box->GetLayer(LAYER_TEXT, 0, 0));
    rend::TextRect area;
    area.width = client.w;
    area.height = 1e30f;
    rend::TextRect measured;
    rend::FontManager::Get()->MeasureText(measured, text.c_str(), layer->GetFont(), area,
                                          static_cast<i32>(layer->GetTextFormatFlags()), nullptr, layer->GetCharSpacing(),
                                          layer->GetWordSpacing(), layer->GetLineSpacing());
    ASSERT_GT(measured.height, 400.0f);
    EXPECT_NEAR(scroll->GetMax(), measured.height - 200.0f, 0.5f);
    scroll->SetPos(100, -1);
    UiInputArgs wheel;
    wheel.key = 2;
    box->OnInput(SLOT_MOUSE_WHEEL, wheel);
    EXPECT_FLOAT_EQ(scroll->GetPos(), 68.0f) << "2 ticks of 16";
    Frame(ui, 0.016f);
    Frame(ui, 0.016f);
    EXPECT_NEAR(layer->GetRect().y, client.y - 68.0f, 0.01f) << "the text follows the bar";

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();
    const UiRect s = box->GetScreenRect();
    EXPECT_GT(CountOther(UiRect{s.x + client.x, s.y + client.y, client.w, client.h}, 0), 20) << "glyphs inside";
    EXPECT_EQ(CountOther(UiRect{s.x + client.x, s.y + client.y + client.h + 1, client.w, 38}, 0), 0)
        << "nothing below the client rectangle";

    // A short text with the hide bit: no bar, the client to the right margin.
    box->SetTextBoxStyle(TBS_HIDE_SCROLLBAR_WHEN_NO_SCROLL);
    box->SetScrollText("short");
    EXPECT_EQ(scroll->GetParent(), nullptr);
    EXPECT_FLOAT_EQ(box->GetClientRect().w, 300.0f);
    box->SetTextBoxStyle(0);
    EXPECT_EQ(scroll->GetParent(), box) << "without the bit the bar stays, range 0..0";
    EXPECT_FLOAT_EQ(scroll->GetMax(), 0.0f);
}

// The LAN list over the shipped font: its dark box shows behind the items; each server
// takes one line, so a list of four shows all four; a name too long for the width (63
// characters without a blank) is cut and ends in "..." with the rest of its line shown,
// and nothing is drawn past the client area; control characters show as '?'. A search's
// 256 answers are all listed, with a scroll bar that the wheel moves a line a notch.
TEST_F(MainMenuGlTest, TheLanListShowsEachServerOnALineCutToItsWidthAndScrolls)
{
    UiManager* ui = StartUi();
    Frame(ui);
    Click(ui, Menu(ui, "UI.MainMenu")->FindChildByName("Multiplayer"));
    Wnd* page = Menu(ui, "UI.Multiplayer");
    ASSERT_NE(page, nullptr);
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(RunUiLua(R"(UI:OnLanGamesFound({
        { address = '10.0.0.2', port = 23456, ping = 20, mapName = 'mparena', curPlayers = 2, maxPlayers = 8,
          serverName = string.rep('W', 63) },
        { address = '10.0.0.3', port = 12345, ping = 3, mapName = 'mparena', curPlayers = 1, maxPlayers = 8,
          serverName = 'Ann\n\27[2J^1\t!' },
        { address = '10.0.0.4', port = 12345, ping = 4, mapName = 'mparena', curPlayers = 1, maxPlayers = 8,
          serverName = 'Bob' },
        { address = '127.0.0.1', port = 12345, ping = 1, mapName = 'mparena', curPlayers = 1, maxPlayers = 8 } }))"));
    auto* games = DynamicCast<StringList>(static_cast<UiObj*>(page->FindChildByName("Games")));
    ASSERT_NE(games, nullptr);
    ASSERT_EQ(games->GetNumItems(), 4);
    const UiRect c = games->GetListClientRect();
    for (i32 i = 0; i < 4; ++i) {
        const UiRect r = games->GetItemRect(i);
        EXPECT_GE(r.y, c.y - 0.01f) << "item " << i << " shows whole";
        EXPECT_LE(r.y + r.h, c.y + c.h + 0.01f) << "item " << i << " shows whole";
    }
    const std::string cut = games->GetItemString(0);
    EXPECT_EQ(cut.rfind("WWW", 0), 0u) << cut;
    EXPECT_LT(cut.size(), 63u + 26u) << cut;
    const std::string rest = "...  mparena  2/8  ping 20";
    ASSERT_GE(cut.size(), rest.size());
    EXPECT_EQ(cut.substr(cut.size() - rest.size()), rest);
    const StringList::Record* record = games->GetRecord(0);
    ASSERT_NE(record, nullptr);
    rend::TextRect area;
    area.width = 4096.0f;
    area.height = 768.0f;
    rend::TextRect measured;
    rend::FontManager::Get()->MeasureText(measured, cut.c_str(), games->GetLook(0)->font.fontId, area,
                                          static_cast<i32>(games->GetLook(0)->textFormatFlags), nullptr, -666.0f,
                                          -666.0f, -666.0f);
    EXPECT_LE(measured.width, c.w) << "the cut line fits the list";
    EXPECT_STREQ(games->GetItemString(1), "Ann??[2J^1?!  mparena  1/8  ping 3");
    EXPECT_STREQ(games->GetItemString(2), "Bob  mparena  1/8  ping 4");
    EXPECT_STREQ(games->GetItemString(3), "127.0.0.1:12345  mparena  1/8  ping 1") << "no name: the address";
    games->SelectItem(1, -1);
    Frame(ui, 0.016f);

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();
    const UiRect s = games->GetScreenRect();
    const u32 beside = Rgb(static_cast<int>(s.x - 6), static_cast<int>(s.y + s.h / 2));
    // Below the items, inside the box.
    const u32 box = Rgb(static_cast<int>(s.x + s.w / 2), static_cast<int>(s.y + s.h - 3));
    EXPECT_NE(box, beside) << "the list's box";
    EXPECT_LT(box & 0xFF, beside & 0xFF) << "the box is darker than the page";
    const UiRect first = games->GetItemRect(0);
    EXPECT_GT(CountOther(UiRect{s.x + c.x + c.w - 60, s.y + first.y, 60, first.h}, box), 10)
        << "the end of the cut line shows at the right of the list";
    EXPECT_EQ(CountOther(UiRect{s.x + c.x + c.w + 1, s.y + 2, s.w - c.x - c.w - 2, s.h - 4}, box), 0)
        << "nothing past the client area";

    // 256 answers: all listed, the bar comes, the wheel scrolls.
    ASSERT_TRUE(RunUiLua(R"(
        local servers = {}
        for i = 1, 256 do
            servers[i] = { address = '10.0.' .. math.floor(i / 256) .. '.' .. (i % 256), port = 12345, ping = i,
                           mapName = 'mparena', curPlayers = 1, maxPlayers = 8, serverName = 'Host ' .. i }
        end
        UI:OnLanGamesFound(servers))"));
    ASSERT_EQ(games->GetNumItems(), 256);
    EXPECT_STREQ(games->GetItemString(255), "Host 256  mparena  1/8  ping 256");
    auto* bar = DynamicCast<ScrollWnd>(ui->GetUiObj(games->GetScrollHandle()));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetParent(), games) << "the scroll bar shows";
    EXPECT_TRUE(bar->IsOnScreen());
    EXPECT_FLOAT_EQ(bar->GetPos(), 0.0f);
    EXPECT_EQ(games->GetTopItem(), 0);
    Send(ui, MSG_MOUSE_MOVE, FloatToParam(s.x + s.w / 2), FloatToParam(s.y + s.h / 2));
    Send(ui, MSG_MOUSE_WHEEL, -2);
    Frame(ui, 0.016f);
    EXPECT_EQ(games->GetTopItem(), 2) << "two notches down: two lines";
    Send(ui, MSG_MOUSE_WHEEL, 1);
    Frame(ui, 0.016f);
    EXPECT_EQ(games->GetTopItem(), 1);
    for (const LogCapture::Line& l : log.Lines())
        ADD_FAILURE() << l.text;
}

// Lua stand-ins for the game's natives the menus read (this program has no game logic):
// each test that sets some puts the originals back when it ends.
class NativeStandIns {
public:
    explicit NativeStandIns(std::string code) : m_code(std::move(code))
    {
        EXPECT_TRUE(RunUiLua("StandInSaved = { GetProfiles = GetProfiles, GetCurProfileName = GetCurProfileName, "
                             "GetDisplayModes = GetDisplayModes }\n" + m_code));
    }
    ~NativeStandIns()
    {
        EXPECT_TRUE(RunUiLua("GetProfiles = StandInSaved.GetProfiles; GetCurProfileName = StandInSaved.GetCurProfileName; "
                             "GetDisplayModes = StandInSaved.GetDisplayModes; StandInSaved = nil"));
    }

private:
    std::string m_code;
};

// The profile page lists every profile the game has, one readable line each, the current
// one marked; a list that never set its lines' font has items of no height and shows
// nothing.
TEST_F(MainMenuGlTest, TheProfilePageListsTheProfilesAsLinesWithTheCurrentOneMarked)
{
    NativeStandIns natives("GetProfiles = function() return { 'Alice', 'Bob', 'Carol' } end\n"
                           "GetCurProfileName = function() return 'Bob' end");
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* options = Menu(ui, "UI.Options");
    Wnd* page = Menu(ui, "UI.ProfilePage");
    ASSERT_TRUE(options && page);
    LogCapture log(LOG_MASK_PROBLEMS);
    Click(ui, Menu(ui, "UI.MainMenu")->FindChildByName("Options"));
    Click(ui, options->FindChildByName("Profile"));
    ASSERT_TRUE(page->IsOnScreen());
    auto* list = DynamicCast<StringList>(static_cast<UiObj*>(page->FindChildByName("Profiles")));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetNumItems(), 3);
    EXPECT_STREQ(list->GetItemString(1), "Bob");
    EXPECT_EQ(list->GetSelectedItem(), 1) << "the current profile";
    const float line = rend::FontManager::Get()->GetFontSymbolHeight(list->GetLook(0)->font.fontId);
    ASSERT_GT(line, 0.0f) << "the lines have a font";
    for (i32 i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(list->GetItemRect(i).h, line) << "item " << i;

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();
    const UiRect s = list->GetScreenRect();
    const UiRect c = list->GetListClientRect();
    const u32 box = Rgb(static_cast<int>(s.x + s.w - 4), static_cast<int>(s.y + s.h - 4));
    for (i32 i = 0; i < 3; ++i) {
        const UiRect item = list->GetItemRect(i);
        EXPECT_GT(CountOther(UiRect{s.x + c.x, s.y + item.y, c.w / 4, item.h}, box), 10) << "item " << i << "'s glyphs";
    }
    // The current line is lit across the list, past the end of its text.
    const UiRect bob = list->GetItemRect(1);
    EXPECT_NE(Rgb(static_cast<int>(s.x + c.x + c.w - 8), static_cast<int>(s.y + bob.y + bob.h / 2)), box)
        << "the selected line's band";
    EXPECT_EQ(Rgb(static_cast<int>(s.x + c.x + c.w - 8), static_cast<int>(s.y + list->GetItemRect(2).y + line / 2)), box)
        << "no band behind the others";
    for (const LogCapture::Line& l : log.Lines())
        ADD_FAILURE() << l.text;
}

// The resolution box opened over the buttons below it: its list is a box of its own (an
// opaque background hides the Profile button's plate under it), drawn above them, takes
// the click meant for its line rather than the button under it, and ends inside the
// Options frame however many modes the display has.
TEST_F(MainMenuGlTest, TheResolutionListOpensAsABoxAboveTheButtonsBelowIt)
{
    NativeStandIns natives("GetDisplayModes = function()\n"
                           "  local modes = {}\n"
                           "  for i, w in ipairs({ 640, 720, 800, 1024, 1152, 1280, 1360, 1440, 1600, 1680, 1920, 2560 }) do\n"
                           "    modes[i] = { width = w, height = math.floor(w * 3 / 4) }\n"
                           "  end\n"
                           "  return modes\n"
                           "end");
    CVar* width = CVar::Find("r_width");
    CVar* height = CVar::Find("r_height");
    ASSERT_TRUE(width && height);
    width->SetInt(1024);
    height->SetInt(768);
    CommandStandIn resolution("resolution");
    CommandStandIn::Lines().clear();
    UiManager* ui = StartUi();
    Frame(ui);
    Wnd* options = Menu(ui, "UI.Options");
    Wnd* page = Menu(ui, "UI.ProfilePage");
    ASSERT_TRUE(options && page);
    LogCapture log(LOG_MASK_PROBLEMS);
    Click(ui, Menu(ui, "UI.MainMenu")->FindChildByName("Options"));
    auto* combo = DynamicCast<ComboBoxWnd>(static_cast<UiObj*>(options->FindChildByName("Resolution")));
    ASSERT_NE(combo, nullptr);
    EXPECT_STREQ(combo->GetDemoText(), "1024 x 768");
    Click(ui, combo->FindChildByName("dropBtn"));
    Frame(ui, 0.016f);
    ASSERT_TRUE(combo->IsOpen());
    auto* list = DynamicCast<StringList>(static_cast<UiObj*>(ui->GetWnd(combo->GetListHandle())));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetNumItems(), 12);
    const UiRect l = list->GetScreenRect();
    const UiRect f = options->GetScreenRect();
    const UiRect profile = options->FindChildByName("Profile")->GetScreenRect();
    // The MenuFrame's border is 16 pixels wide.
    EXPECT_GE(l.y, f.y + 16.0f);
    EXPECT_LE(l.y + l.h, f.y + f.h - 16.0f) << "the open list ends inside the frame";
    EXPECT_GT(l.h, 3.0f * list->GetItemRect(0).h) << "several lines show at once";
    const UiRect over = IntersectUiRects(l, profile);
    ASSERT_GT(over.w * over.h, 0.0f) << "the list opens over the Profile button";

    AppSubsystems frame;
    frame.Render(0.016f);
    frame.WaitForDrawJob();
    // Right of the lines' text, where the list covers the button: the list's own
    // background, the same as beside the lines above the button.
    const int x = static_cast<int>(l.x + l.w - 6);
    const u32 above = Rgb(x, static_cast<int>(l.y + 6));
    const u32 plate = Rgb(static_cast<int>(profile.x + 6), static_cast<int>(profile.y + profile.h - 4));
    EXPECT_NE(above, plate);
    int shown = 0;
    for (float y = over.y + 2; y < over.y + over.h - 2; y += 4)
        shown += Rgb(x, static_cast<int>(y)) != above ? 1 : 0;
    EXPECT_EQ(shown, 0) << "rows where the button shows through or over the list";

    // A click on a line over the button picks that line; the Profile page stays closed.
    const float lineY = over.y + over.h / 2;
    i32 picked = -1;
    for (i32 i = 0; i < list->GetNumItems(); ++i) {
        const UiRect r = list->GetItemRect(i);
        if (lineY >= l.y + r.y && lineY < l.y + r.y + r.h)
            picked = i;
    }
    ASSERT_NE(picked, -1) << "a line lies over the button";
    const std::string text = list->GetItemString(picked);
    Send(ui, MSG_MOUSE_MOVE, FloatToParam(l.x + l.w / 2), FloatToParam(lineY));
    Send(ui, MSG_MOUSE_DOWN, UI_BUTTON_LEFT);
    Send(ui, MSG_MOUSE_UP, UI_BUTTON_LEFT);
    Frame(ui, 0.016f);
    Frame(ui, 0.016f);
    EXPECT_FALSE(page->IsOnScreen()) << "the click went to the button under the list";
    EXPECT_FALSE(combo->IsOpen());
    EXPECT_EQ(std::string(combo->GetDemoText()), text);
    ASSERT_EQ(CommandStandIn::Lines().size(), 1u);
    EXPECT_EQ(CommandStandIn::Lines()[0], "resolution " + std::string(text).replace(text.find(" x "), 3, " "));
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
}

// Every menu's controls lie inside its frame (within the MenuFrame's 16-pixel border) and
// none covers another, at the smallest and a large screen.
TEST_F(MainMenuGlTest, EveryMenusControlsLieInsideItsFrameWithoutOverlapping)
{
    UiManager* ui = StartUi();
    Frame(ui);
    for (const char* table : {"UI.MainMenu", "UI.Options", "UI.PauseMenu", "UI.Multiplayer", "UI.ProfilePage"}) {
        Wnd* menu = Menu(ui, table);
        ASSERT_NE(menu, nullptr) << table;
        const UiRect f = menu->GetRect();
        const std::vector<Wnd*>& children = menu->GetChildren();
        for (size_t i = 0; i < children.size(); ++i) {
            const UiRect r = children[i]->GetRect();
            const std::string name = std::string(table) + "." + children[i]->GetName();
            EXPECT_GE(r.x, 16.0f) << name << " sticks out on the left";
            EXPECT_GE(r.y, 16.0f) << name << " sticks out at the top";
            EXPECT_LE(r.x + r.w, f.w - 16.0f) << name << " sticks out on the right";
            EXPECT_LE(r.y + r.h, f.h - 16.0f) << name << " sticks out at the bottom";
            for (size_t j = i + 1; j < children.size(); ++j) {
                const UiRect o = IntersectUiRects(r, children[j]->GetRect());
                EXPECT_FALSE(o.w > 0.0f && o.h > 0.0f) << name << " covers " << children[j]->GetName();
            }
        }
    }
}

} // namespace
} // namespace zel::test
