// The user interface inside the application's frame on the null device: its drawing sits
// in the frame's "Draw user interface" marker between a push of alpha blending and its
// pop, and the input step chooses the UI mode exactly while the UI needs input.
#include <cstring>

#include "app/Application.h"
#include "kernel/CVar.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/InputSystem.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/RenderCommand.h"
#include "rendersystem/RenderTestUtil.h"
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// Runs a UiManager inside the application's frame on the null device and checks the recorded
// render commands, the chosen input mode and the console commands for HUD and cursor. SetUp writes
// a base script whose NeedInput answers UI.menu and sets the path variable before Init, which
// starts from that script. A CountingFactory supplies windows that count their draws. Manager,
// script table, console variables and input mode are shared by the whole process, so TearDown puts
// them back for the tests that follow.
class UiAppFrameTest : public NullDeviceTest {
protected:
    void SetUp() override
    {
        NullDeviceTest::SetUp();
        ASSERT_TRUE(StartNull(640, 480));
        WriteUiDataFile("UI/frame.lua", "UI = { menu = false }\nfunction UI:NeedInput() return self.menu end");
        CVar::Find("ui_pathToUiBase")->SetText("UI/frame.lua");
        ASSERT_TRUE(UiManager::Create()->Init(-1, -1, new CountingFactory(), nullptr));
    }
    void TearDown() override
    {
        UiManager::Destroy();
        RunUiLua("UI = nil");
        CVar::Find("ui_pathToUiBase")->SetText("UI\\Scripts\\UiBase.lua");
        InputSystem::Get()->SetControlMode(CONTROL_MODE_UI);
        NullDeviceTest::TearDown();
    }
};

TEST_F(UiAppFrameTest, TheUserInterfaceDrawsInsideItsMarker)
{
    // The cast holds because SetUp gave Init a CountingFactory to make the windows.
    CountingWnd* root = static_cast<CountingWnd*>(UiManager::Get()->GetWnd(UI_HANDLE_ROOT));
    ASSERT_NE(root, nullptr);
    AppSubsystems frame;
    const u32 before = rend::MeshRenderer::GetCommandCount();
    frame.RecordFrame();
    const u32 after = rend::MeshRenderer::GetCommandCount();
    const rend::RenderCommand* c = rend::MeshRenderer::GetCommands();
    // Starting at after marks the marker as not found: the assertion on begin + 3 then fails, and
    // it also keeps the reads below inside the recorded commands.
    u32 begin = after;
    for (u32 i = before; i < after; ++i)
        if (c[i].type == rend::CMD_BEGIN_EVENT && std::strcmp(static_cast<const char*>(c[i].w[0].p), "Draw user interface") == 0)
            begin = i;
    ASSERT_LT(begin + 3, after);
    // Push and pop are neighbours because the counting windows record no commands, so the root's
    // draw count is what proves that the tree was visited.
    EXPECT_EQ(c[begin + 1].type, rend::CMD_PUSH_STATE);
    EXPECT_EQ(c[begin + 1].w[0].u, rend::SK_BLEND);
    EXPECT_EQ(c[begin + 1].w[1].u, 2u);
    EXPECT_EQ(c[begin + 2].type, rend::CMD_POP_STATE);
    EXPECT_EQ(c[begin + 2].w[0].u, rend::SK_BLEND);
    EXPECT_EQ(c[begin + 3].type, rend::CMD_END_EVENT);
    EXPECT_EQ(root->draws, 1) << "the window tree was drawn between the two";
}

TEST_F(UiAppFrameTest, TheInputModeIsTheUiModeOnlyWhileTheUiNeedsInput)
{
    Application app(nullptr, nullptr);
    InputSystem* input = InputSystem::Get();
    app.UpdateInputMode();
    EXPECT_EQ(input->GetControlMode(), static_cast<u32>(CONTROL_MODE_GAME));
    ASSERT_TRUE(RunUiLua("UI.menu = true"));
    app.UpdateInputMode();
    EXPECT_EQ(input->GetControlMode(), static_cast<u32>(CONTROL_MODE_UI));
    // UI.menu is still true here, so the status value alone sends the mode back to the game. The
    // variable outlives the test and is set to 3 again at the end.
    CVar::Find("ui_enableStatus")->SetInt(2);
    app.UpdateInputMode();
    EXPECT_EQ(input->GetControlMode(), static_cast<u32>(CONTROL_MODE_GAME)) << "without input routing";
    CVar::Find("ui_enableStatus")->SetInt(3);
}


TEST_F(UiAppFrameTest, HudAndCursorCommands)
{
    // A static initialiser runs once per process, so the commands are registered once even when
    // the test is repeated.
    static const bool registered = [] {
        Application::RegisterConsoleCommands();
        return true;
    }();
    ASSERT_TRUE(registered);
    UiManager* ui = UiManager::Get();
    ASSERT_EQ(ui->CreateUiObj("Wnd", true, UI_HANDLE_HUD), UI_HANDLE_HUD);
    CVar* hud = CVar::Find("ed_showHud");
    ASSERT_NE(hud, nullptr);
    // A known start of 0 makes the first toggle a switch to 1, whatever an earlier test left
    // behind.
    hud->SetInt(0);
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("toggleHud"));
    EXPECT_EQ(hud->GetInt(), 1);
    EXPECT_TRUE(ui->IsWindowOnScreen(UI_HANDLE_HUD));
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("toggleHud"));
    EXPECT_EQ(hud->GetInt(), 0);
    EXPECT_FALSE(ui->IsWindowOnScreen(UI_HANDLE_HUD));
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("hideCursor"));
    EXPECT_FALSE(ui->IsCursorEnabled());
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("showCursor"));
    EXPECT_TRUE(ui->IsCursorEnabled());
    // From here the ui pointer must not be used. TearDown calls Destroy again, so a second call
    // has to be harmless.
    UiManager::Destroy();
    ASSERT_TRUE(ConCmdSystem::ExecuteLine("toggleHud"));
    EXPECT_EQ(hud->GetInt(), 0) << "nothing without a UI manager";
    hud->SetInt(1);
}

} // namespace
} // namespace zel::test
