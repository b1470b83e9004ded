// Keyframe animations and a window's playing list: interpolation, step and close keys,
// action keys and loops, length 0, start offsets, the list under scripts that stop
// everything mid-update, the frame subscription, refusals and hostile definitions.
#include <string>

#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// LogVal serves as a param's setVal and writes name=value through L into LOG. Log() hands the
// entries back joined with ';' and starts a new list, so a check sees what was logged since the
// previous one.
const char* const ANIM_BASE = R"(
UI = { NUM_EVENTS = 40 }
UIM = SystemGetGlobalObject("UiManager")
function L(s) LOG[#LOG + 1] = tostring(s) end
function LogVal(self, anim, v, id) L(anim:GetName() .. '=' .. tostring(v)) end
)";

class WndAnimationTest : public UiTest {
protected:
    void SetUp() override { ASSERT_TRUE(StartUi(ANIM_BASE)); }
    // A shown window (WS_UPDATE_IF_ANIMATED) with one dummy layer and the animations.
    i32 Animated(const std::string& animations, bool show = true)
    {
        // Handle 0 puts the window under the root and so on screen; -1 leaves it without a parent,
        // a state in which StartAnimation refuses to run.
        return MakeWnd(0, 0, 100, 100, show ? 0 : -1,
                       "{ def = { props = { style = 0x200 }, layers = { {layerType = 3} }, animations = " + animations +
                           " } }");
    }
    std::string Eval(i32 w, const std::string& method)
    {
        return UiEval("UIM:GetUiObjByHandle(" + std::to_string(w) + "):" + method);
    }
};

TEST_F(WndAnimationTest, ColourHalfwayFromOpaqueBlackToBlue)
{
    // Key times are fractions of length, so time = 1 means 2 s here. The col param is tied to
    // layer 0: the value goes to that layer's colour, needs no setVal, and is applied by
    // StartAnimation itself, before any update.
    const i32 w = Animated("{ c = { length = 2, keys = { {time = 0, col = 0xFF000000}, {time = 1, col = 0xFF0000FF} },"
                           " paramInfo = { col = { type = 9, layer = 0 } } } }");
    W(w)->StartAnimation("c", 0.5f);
    EXPECT_FLOAT_EQ(W(w)->GetAnimationByName("c")->GetCurrentTime(), 1.0f) << "Start(0.5) is half the length";
    EXPECT_EQ(W(w)->FindLayer(LAYER_DUMMY, 0, 0)->GetColor(), 0xFF00007Fu) << "alpha 255, blue 127.5 truncated";
}

TEST_F(WndAnimationTest, StepKeysApplyOnceAndCloseKeysTakeTheEarlier)
{
    const i32 w = Animated(R"({
      s = { length = 1, keys = { {time = 0, v = 1}, {time = 0.5, v = 2} },
            paramInfo = { v = { interpolation = 2, setVal = LogVal } } },
      n = { length = 1, keys = { {time = 0, v = 0}, {time = 0.5, v = 10}, {time = 0.5005, v = 20}, {time = 1, v = 30} },
            paramInfo = { v = { setVal = LogVal } } } })");
    W(w)->StartAnimation("s", 0.0f);
    // The start applies 1 at time 0; the updates then reach 0.2, 0.4, 0.6 and 0.8. Passing 0.5
    // applies 2 at the third update, and updates that stay on the same key log nothing.
    for (int i = 0; i < 4; ++i)
        W(w)->UpdateAnimations(0.2f, 0.0f);
    EXPECT_EQ(Log(), "s=1;s=2") << "one application per key";
    // 0.5002 lies between the two close keys, where blending would give 10 + 10 * 0.0002 / 0.0005
    // = 14 instead of 10.
    W(w)->StartAnimation("n", 0.5002f);
    EXPECT_EQ(Log(), "n=10") << "keys under 0.001 apart give the earlier value";
    W(w)->UpdateAnimations(0.6f, 0.0f);
    EXPECT_EQ(Log(), "n=30") << "past the end: the last key";
}

TEST_F(WndAnimationTest, ActionKeysFireOncePerPassAndLengthZeroEndsInStart)
{
    const i32 w = Animated(R"({
      loop = { length = 1, loop = true, keys = { {time = 0.5, action = function() L('act') end} } },
      zero = { length = 0, keys = { {time = 0, v = 7} }, paramInfo = { v = { setVal = LogVal } } },
      zeroLoop = { length = 0, loop = true, keys = { {time = 0, v = 8} }, paramInfo = { v = { setVal = LogVal } } } })");
    W(w)->StartAnimation("loop", 0.0f);
    // Running totals are 0.6, 0.9, 1.6 and 1.7. The key at 0.5 is crossed on the way to 0.6 and,
    // after the wrap at 1, on the way to 1.6; the other two steps cross nothing.
    const float steps[] = {0.6f, 0.3f, 0.7f, 0.1f};
    for (float dt : steps)
        W(w)->UpdateAnimations(dt, 0.0f);
    EXPECT_EQ(Log(), "act;act") << "at 0.6 and again at 1.6";
    EXPECT_EQ(W(w)->GetNumPlayingAnimations(), 1);

    W(w)->StartAnimation("zero", 0.0f);
    EXPECT_FALSE(W(w)->GetAnimationByName("zero")->IsPlaying());
    EXPECT_EQ(W(w)->GetNumPlayingAnimations(), 1) << "ended inside Start: never listed";
    // A looped animation of length 0 has no end to reach, so it stays in the list at time 0 after
    // applying its value once.
    W(w)->StartAnimation("zeroLoop", 0.0f);
    EXPECT_TRUE(W(w)->GetAnimationByName("zeroLoop")->IsPlaying());
    EXPECT_FLOAT_EQ(W(w)->GetAnimationByName("zeroLoop")->GetCurrentTime(), 0.0f);
    EXPECT_EQ(Log(), "zero=7;zeroLoop=8");

    W(w)->StartAnimation("loop", 0.0f);
    EXPECT_EQ(W(w)->GetNumPlayingAnimations(), 2) << "started twice, listed once";
}

TEST_F(WndAnimationTest, StopAllFromAnUpdateKeepsTheListUntilTheUpdateEnds)
{
    const i32 w = Animated(R"({
      a = { length = 5, onUpdate = function(self, anim)
              if STOP then STOP = false; self.w:StopAllAnimations(); L(self.w:GetNumPlayingAnimations())
                self.w:StartAnimation('c', 0) end end },
      b = { length = 5 }, c = { length = 5 } })");
    W(w)->StartAnimation("a", 0.0f);
    W(w)->StartAnimation("b", 0.0f);
    RunUiLua("STOP = true");
    // The callback of a runs first: it stops a and b, still counts 2 entries, then starts c.
    // Dropping entries at once would shift the list under the running walk, so the stopped ones go
    // afterwards and c alone is left.
    W(w)->UpdateAnimations(0.1f, 0.1f);
    EXPECT_EQ(Log(), "2") << "the stopped entries stay while the walk runs";
    ASSERT_EQ(W(w)->GetNumPlayingAnimations(), 1);
    EXPECT_STREQ(W(w)->GetPlayingAnimation(0)->GetName(), "c");
    EXPECT_FLOAT_EQ(W(w)->GetAnimationByName("c")->GetCurrentTime(), 0.0f) << "first updated next frame";
}

TEST_F(WndAnimationTest, TheFrameEventFollowsThePlayingAnimations)
{
    const i32 w = Animated("{ a = { length = 0.2 }, b = { length = 0.4 } }");
    UiEventManager* events = Ui()->GetEvents();
    EXPECT_FALSE(events->IsSubscribed(EV_NEW_FRAME, w));
    W(w)->StartAnimation("a", 0.0f);
    W(w)->StartAnimation("b", 0.0f);
    EXPECT_TRUE(events->IsSubscribed(EV_NEW_FRAME, w));
    // 0.3 s ends a (0.2 s) but not b (0.4 s); the second frame brings b to 0.6 s. The window gives
    // up the frame event when its list empties, not when one animation ends.
    Frame(0.3f);
    EXPECT_TRUE(events->IsSubscribed(EV_NEW_FRAME, w)) << "b still plays";
    EXPECT_EQ(W(w)->GetNumPlayingAnimations(), 1);
    Frame(0.3f);
    EXPECT_FALSE(W(w)->IsPlayingAnimation());
    EXPECT_FALSE(events->IsSubscribed(EV_NEW_FRAME, w)) << "the last one ended";

    W(w)->StartAnimation("b", 0.0f);
    W(w)->EnableAnimation("b", true);
    EXPECT_FALSE(W(w)->GetAnimationByName("b")->IsPlaying()) << "enabling a playing animation stops it";
    W(w)->EnableAnimation("b", false);
    LogCapture log(LOG_ERROR);
    W(w)->StartAnimation("b", 0.0f);
    W(w)->StartAnimation("missing", 0.0f);
    W(w)->EnableAnimation("missing", true);
    W(w)->SetDefaultAnimation(-1, "x");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::StartAnimation error - animation is disabled"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::StartAnimation error - cannot find animation"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::EnableAnimation error - cannot find animation"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::SetDefaultAnimation error - invalid animation type"));
    EXPECT_FALSE(W(w)->IsPlayingAnimation());

    // A window updated while visible keeps the event whatever plays, until it leaves.
    const i32 visible = MakeWnd(0, 0, 10, 10, -1, "{ def = { props = { style = 0x210 } } }");
    // Style 0x210 adds 0x10 to the 0x200 used above. The window has parent -1, so it takes the
    // event when ShowWindow puts it on screen, not at creation.
    EXPECT_FALSE(events->IsSubscribed(EV_NEW_FRAME, visible));
    ASSERT_TRUE(Ui()->ShowWindow(visible));
    EXPECT_TRUE(events->IsSubscribed(EV_NEW_FRAME, visible));
    W(visible)->StopAllAnimations();
    EXPECT_TRUE(events->IsSubscribed(EV_NEW_FRAME, visible));
    ASSERT_TRUE(Ui()->HideWindow(visible));
    EXPECT_FALSE(events->IsSubscribed(EV_NEW_FRAME, visible));

    const i32 hidden = Animated("{ a = { length = 1 } }", false);
    W(hidden)->StartAnimation("a", 0.0f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::StartAnimation error - window is not on screen"));
    EXPECT_FALSE(W(hidden)->GetAnimationByName("a")->IsPlaying());
}

TEST_F(WndAnimationTest, KeysAddedByIdAndTheirLimits)
{
    // The list named more stands outside def, under the window's own animations table and the
    // animation's name, and AddKeys finds it by name. Its timeSec counts seconds where time counts
    // fractions of the length.
    const i32 w = MakeWnd(0, 0, 100, 100, 0, R"({
      animations = { a = { more = { {timeSec = 0.5, x = 3} } } },
      def = { animations = { a = { length = 1, keys = { {time = 0, x = 1} }, paramInfo = { x = { setVal = LogVal } } } } } })");
    Animation* a = W(w)->GetAnimationByName("a");
    ASSERT_NE(a, nullptr);
    // The id range 0 to 2 is inclusive, so x gains three copies with the id in the name: x, x_0,
    // x_1 and x_2.
    EXPECT_TRUE(a->AddKeys("more", 0.25f, 0, 2));
    ASSERT_EQ(a->GetInfo().params.size(), 4u);
    EXPECT_STREQ(a->GetInfo().params[3].name.CStr(), "x_2");
    EXPECT_FLOAT_EQ(a->GetInfo().params[3].keys[0].time, 0.75f) << "start 0.25 s plus 0.5 s of 1 s";
    EXPECT_FLOAT_EQ(a->GetLengthToFit(), 0.75f);
    // Deactivated keys stay in params but no longer count for the length to fit, which leaves the
    // key of x at time 0. Clearing ids 0 and 1 then removes entries: 4 - 2 = 2.
    a->DeactivateKeys(0, 2);
    EXPECT_FLOAT_EQ(a->GetLengthToFit(), 0.0f);
    a->ClearKeysById(0, 1);
    EXPECT_EQ(a->GetInfo().params.size(), 2u);

    LogCapture log(LOG_ERROR);
    // The range holds 2147483648 ids, one more than a signed 32-bit count can express. It is
    // turned down before a param is added, so the size stays 2.
    EXPECT_FALSE(a->AddKeys("more", 0, 0, 2147483647)) << "an id range that would exhaust memory";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "too many ids"));
    EXPECT_EQ(a->GetInfo().params.size(), 2u);
    W(w)->StartAnimation("a", 0.0f);
    EXPECT_FALSE(a->AddKeys("more", 0, 5, 5));
    a->ClearKeys();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Animation::AddKeys: trying to add keys during animation playing"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Animation::AddKeys: trying to clear keys during animation playing"));
    EXPECT_EQ(a->GetInfo().params.size(), 2u);
}

TEST_F(WndAnimationTest, HostileDefinitionsAreLoggedAndPlaySafely)
{
    LogCapture log(LOG_ERROR);
    // odd mixes a key that is no table, one without a time, times that are NaN or infinite, an
    // action that is no function, and functions that return NaN or raise an error. user has no
    // paramInfo to name a setVal, and bad is no table at all.
    const i32 w = Animated(R"({
      odd = { length = 0, keys = { 5, {x = 1}, {time = 0/0, x = 2}, {timeSec = math.huge, x = 3}, {time = 0.5, action = 4},
                                   {time = function() return 0/0 end, x = 4}, {time = 0.2, x = function() error('boom') end} },
              paramInfo = { x = { type = 14 } } },
      user = { length = 1, keys = { {time = 0, u = 1} } },
      bad = 7 })");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "AnimationInfo::LoadFromScript - invalid key"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "none of keys \"time\" or \"timeSec\" was found"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "invalid \"action\" function"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot find \"setVal\" function for user param"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wnd::LoadAnimationFromScript - cannot get table for animation"));
    W(w)->StartAnimation("odd", 0.0f);
    W(w)->StartAnimation("user", 0.0f);
    for (int i = 0; i < 3; ++i)
        Frame(0.4f);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "boom"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "no function found for user param"));
    EXPECT_FALSE(W(w)->IsPlayingAnimation());
}

TEST_F(WndAnimationTest, ScriptMethodsOfWindowsAndAnimations)
{
    const i32 w = Animated("{ fade = { length = 2, loop = true, gameTimeRelated = true } }");
    RunUiLua("WW = UIM:GetUiObjByHandle(" + std::to_string(w) + ")");
    struct Case {
        const char* expression;
        const char* expected;
    };
    // The cases run in order and build on each other: the count of 1 needs the start before it,
    // and the nil for entry 0 needs the stop. The parentheses around the last call turn an empty
    // result list into one nil.
    const Case cases[] = {
        {"WW:GetAnimationByName('fade'):GetName()", "fade"},
        {"WW:GetAnimationById(0):GetLength()", "2"},
        {"WW:GetAnimationById(1)", "nil"},
        {"(function() WW:StartAnimation('fade', 0); return WW:GetPlayingAnimation(0):IsLooped() end)()", "true"},
        {"WW:GetNumPlayingAnimations()", "1"},
        {"(function() WW:UpdateAnimations(5, 0.5); return WW:GetAnimationById(0):IsGameTimeRelated() end)()", "true"},
        {"WW:GetPlayingAnimation(5)", "nil"},
        {"(function() WW:StopAnimation('fade'); return WW:IsPlayingAnimation() end)()", "false"},
        {"WW:GetPlayingAnimation(0)", "nil"},
        {"WW:GetDefaultAnimationName(2)", "nil"},
        {"(function() WW:SetDefaultAnimation(0, 'fade'); WW:SetDefaultAnimation(0, '');"
         " return WW:GetDefaultAnimationName(0) end)()", ""},
        {"WW:GetAnimationById(0).GetName(nil)", "nil"},
        {"(WW.StartAnimation(nil, 'fade', 0))", "nil"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UiEval(c.expression), c.expected) << c.expression;
    // The update left the time inside the 2 s loop, at 1 or 0.5 depending on which of its two
    // steps applied, so 0 shows that stopping rewinds.
    EXPECT_FLOAT_EQ(W(w)->GetAnimationById(0)->GetCurrentTime(), 0.0f);
}

} // namespace
} // namespace zel::test
