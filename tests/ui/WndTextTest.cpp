// Windows with text on the null device under the synthetic test font (every symbol 10
// units wide and 20 high at 1024 x 768): the tooltip sizes itself by the measured text and
// keeps clear of the cursor, and a menu that does not change lays its texts out on its
// first frame only.
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "kernel/Timer.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/FontManager.h"
#include "rendersystem/FontTestUtil.h"
#include "ui/UiTestUtil.h"
#include "ui/UiUtils.h"
#include "ui/misc/WndLayer.h"

namespace zel::test {
namespace {

const char* const PATTERNS = R"(
FontPattern
{
    names "Mono"
    fontDesc { fontName "Synthetic" codePage 1251 isMonospaced 1 creationType "HOMEMADE" }
    fontHeightsForResolution { resolution { screenSize 1024 768 fontHeight 15 } }
    defaultSpacings { charSpacing 0 wordSpacing 0 lineSpacing 0 }
}
)";

const char* const BASE = R"(
UI = { NUM_EVENTS = 40 }
UIM = SystemGetGlobalObject("UiManager")
)";

class WndTextTest : public UiTest {
protected:
    void SetUp() override
    {
        SetUiScreen(1024, 768);
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        m_device = true;
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        rend::FontInternal probe; // writes the font's sheet into the data folder
        ASSERT_TRUE(LoadSyntheticFont(probe));
        WriteUiDataFile("Fonts/Fonts.txt", SyntheticFontText());
        WriteUiDataFile("Fonts/TestPatterns.txt", PATTERNS);
        rend::FontManager* fonts = rend::FontManager::Create();
        ASSERT_NE(fonts, nullptr);
        LogCapture log(LOG_MASK_PROBLEMS);
        ASSERT_TRUE(fonts->Init("Fonts/TestPatterns.txt", "Fonts/Fonts.txt"));
        for (const LogCapture::Line& line : log.Lines()) ADD_FAILURE() << line.text;
        ASSERT_NE(fonts->ObtainFontHandleByPatternName("Mono", 0, true), -1);
    }
    void TearDown() override
    {
        UiTest::TearDown();
        delete rend::FontManager::Get();
        if (m_device)
            rend::Shutdown();
    }
    bool m_device = false;
};

// Definitions are written for 1280 x 960 and scale by 0.8: 6.25 is 5, (125, 25) is
// (100, 20), (375, 250) is (300, 200).
const char* const TIP = "UI.Tip = { def = { className = 'TooltipWnd', props = { textLayer = 1,"
                        " textEdges = Quat(6.25, 6.25, 6.25, 6.25), minSize = Quat(125, 25, 0, 0),"
                        " maxSize = Quat(375, 250, 0, 0) },"
                        " layers = { {layerType = 3}, {layerType = 2, font = { patternName = 'Mono', height = -1 } } } } }";

TEST_F(WndTextTest, TheTooltipSizesItselfByItsMeasuredText)
{
    auto* resources = new FakeResources();
    resources->entries.reserve(4);
    ASSERT_TRUE(StartUi(BASE, -1, -1, nullptr, resources));
    ASSERT_TRUE(RunUiLua(TIP));
    auto* tip = static_cast<TooltipWnd*>(W(Ui()->CreateUiObjFromScript("UI.Tip")));
    ASSERT_NE(tip, nullptr);
    ASSERT_NE(static_cast<const TextLayer*>(tip->GetLayer(LAYER_TEXT, 1, 0))->GetFont(), -1);

    struct Case {
        const char* text;
        float mouseX, mouseY;
        UiRect rect, textRect;
        const char* what;
    };
    const Case cases[] = {
        {"hello", 10, 20, {10, 20, 100, 30}, {5, 5, 90, 20}, "five characters (50 x 20): the minimum width, text + margins high"},
        {"hello world again!!", 10, 20, {10, 20, 200, 30}, {5, 5, 190, 20}, "19 characters: measured width + margins"},
        {"hello world again!!", 1000, 760, {824, 738, 200, 30}, {5, 5, 190, 20}, "pushed back onto the screen"},
    };
    for (const Case& c : cases) {
        tip->PrepareTooltip(c.text, c.mouseX, c.mouseY);
        EXPECT_TRUE(RectsEqual(tip->GetRect(), c.rect)) << c.what;
        EXPECT_TRUE(RectsEqual(tip->GetLayer(LAYER_TEXT, 1, 0)->GetRect(), c.textRect)) << c.what;
    }

    // A 32-unit cursor: the tooltip starts below it, and the screen's edge still wins.
    resources->Add("arrow", UIRES_CURSOR);
    resources->Find("arrow")->cursor.width = 32;
    resources->Find("arrow")->cursor.height = 32;
    Ui()->EnableDXCursor(false);
    Ui()->SetDefaultCursor("arrow");
    MouseTo(500, 500);
    Frame();
    ASSERT_NE(Ui()->GetCurrentCursor(), -1);
    tip->PrepareTooltip("hello", 10, 20);
    EXPECT_TRUE(RectsEqual(tip->GetRect(), UiRect{10, 52, 100, 30}));
    tip->PrepareTooltip("hello world again!!", 1000, 760);
    EXPECT_TRUE(RectsEqual(tip->GetRect(), UiRect{824, 738, 200, 30}));
}

// A text layer's font scales with the screen as its rectangle does, unless its table
// says otherwise: on a 640 x 480 screen the 15-point pattern is 9.375 points, the layer's
// share of the screen's height as on a 1024 x 768 one.
TEST_F(WndTextTest, ATextLayersFontScalesWithTheScreenUnlessItsTableSaysOtherwise)
{
    SetUiScreen(640, 480);
    ASSERT_TRUE(StartUi(BASE));
    const char* const given[] = {"", ", scaledForResolution = true", ", scaledForResolution = false"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(RunUiLua("UI.Text" + std::to_string(i + 1) +
                             " = { def = { className = 'Wnd', props = { rectAbs = Quat(0, 0, 300, 30) }, layers = {"
                             " {layerType = 2, text = 'Play', rectAbs = Quat(0, 0, 300, 30),"
                             " font = { patternName = 'Mono', height = -1" + given[i] + " } } } } }"));
    const float heights[] = {9.375f, 9.375f, 15.0f};
    for (int i = 0; i < 3; ++i) {
        const i32 h = Ui()->CreateUiObjFromScript(("UI.Text" + std::to_string(i + 1)).c_str());
        ASSERT_NE(W(h), nullptr) << i;
        const auto* text = static_cast<const TextLayer*>(W(h)->GetLayer(LAYER_TEXT, 0, 0));
        ASSERT_NE(text, nullptr) << i;
        const rend::Font* font = rend::FontManager::Get()->GetFont(text->GetFont());
        ASSERT_NE(font, nullptr) << i;
        EXPECT_EQ(font->fontInternal->GetHeight(), heights[i]) << "font table ending \"" << given[i] << "\"";
    }
}

// A menu of windows with text that nothing changes: its texts are laid out on the first
// frame and never again; a changed text lays out that one layer once more.
TEST_F(WndTextTest, AStaticMenuLaysItsTextsOutOnItsFirstFrameOnly)
{
    ASSERT_TRUE(StartUi(BASE));
    ASSERT_NE(Ui()->GetDrawer(), nullptr);
    // One table per window: a window binds its table.
    ASSERT_TRUE(RunUiLua("for i = 0, 5 do UI['Item' .. i] = { def = { className = 'Wnd', props = {"
                         " rectAbs = Quat(10, 10 + 40 * i, 300, 30) },"
                         " layers = { {layerType = 2, text = 'Play', rectAbs = Quat(0, 0, 300, 30),"
                         " font = { patternName = 'Mono', height = -1 } }, {layerType = 3} } } } end"));
    std::vector<TextLayer*> texts;
    const i32 menu = MakeWnd(100, 100, 400, 400);
    LogCapture log(LOG_MASK_PROBLEMS);
    for (int i = 0; i < 6; ++i) {
        const i32 h = Ui()->CreateUiObjFromScript(("UI.Item" + std::to_string(i)).c_str());
        ASSERT_NE(W(h), nullptr);
        ASSERT_TRUE(W(menu)->AddChild(W(h), false, false));
        texts.push_back(static_cast<TextLayer*>(W(h)->GetLayer(LAYER_TEXT, 0, 0)));
        ASSERT_NE(texts.back(), nullptr);
        ASSERT_NE(texts.back()->GetFont(), -1);
    }
    for (const LogCapture::Line& line : log.Lines())
        ADD_FAILURE() << line.text;
    auto layouts = [&] {
        u32 n = 0;
        for (const TextLayer* t : texts)
            n += t->GetLayoutCount();
        return n;
    };
    AppSubsystems frame;
    Frame();
    frame.RecordFrame();
    EXPECT_EQ(layouts(), 6u) << "each text laid out on the first frame";
    for (int i = 0; i < 5; ++i) {
        Frame();
        frame.RecordFrame();
    }
    EXPECT_EQ(layouts(), 6u) << "no layout while nothing changes";
    texts[2]->SetText("Quit");
    Frame();
    frame.RecordFrame();
    EXPECT_EQ(layouts(), 7u) << "the changed text only";
}

// A text whose font handle drew with a stand-in size (its own not made in that frame) is
// laid out again once the handle draws its own size, so its glyphs and their places agree.
TEST_F(WndTextTest, ATextIsLaidOutAgainWhenItsFontReachesItsOwnSize)
{
    ASSERT_TRUE(StartUi(BASE));
    ASSERT_TRUE(RunUiLua("UI.Item = { def = { className = 'Wnd', props = { rectAbs = Quat(10, 10, 300, 30) },"
                         " layers = { {layerType = 2, text = 'Play', rectAbs = Quat(0, 0, 300, 30),"
                         " font = { patternName = 'Mono', height = -1 } } } } }"));
    const i32 h = Ui()->CreateUiObjFromScript("UI.Item");
    ASSERT_NE(W(h), nullptr);
    ASSERT_TRUE(W(MakeWnd(100, 100, 400, 400))->AddChild(W(h), false, false));
    auto* text = static_cast<TextLayer*>(W(h)->GetLayer(LAYER_TEXT, 0, 0));
    ASSERT_NE(text, nullptr);
    rend::FontManager* fonts = rend::FontManager::Get();
    rend::Font* font = fonts->GetFont(text->GetFont());
    ASSERT_NE(font, nullptr);
    rend::FontInternal* own = font->fontInternal;
    // Another size of the face stands in, as when a frame refused the handle's own.
    rend::FontInternal* standIn = fonts->GetFont(fonts->ObtainFontHandleByPatternName("Mono", 30, false))->fontInternal;
    ASSERT_NE(standIn, own);
    font->fontInternal = standIn;
    font->retryFrame = Timer::GetFrameCount();
    AppSubsystems frame;
    Frame();
    frame.RecordFrame();
    EXPECT_EQ(text->GetLayoutCount(), 1u);
    Timer::Tick();
    Frame();
    frame.RecordFrame();
    EXPECT_EQ(font->fontInternal, own) << "the handle's own size, made again";
    EXPECT_EQ(text->GetLayoutCount(), 2u) << "laid out with it";
    Timer::Tick();
    Frame();
    frame.RecordFrame();
    EXPECT_EQ(text->GetLayoutCount(), 2u);
}

} // namespace
} // namespace zel::test
