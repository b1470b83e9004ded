// The window tree: the hooks of adding and removing in their order, refusals and force,
// the hide animation that delays a removal, the focus leaving a removed child, device
// resets while hidden, the rectangle's notices and the child list's moves.
#include <functional>
#include <string>

#include "kernel/CVar.h"
#include "support/TestUtil.h"
#include "ui/UiTestUtil.h"

namespace zel::test {
namespace {

// Builds small window trees and checks the order of their notices, their links and their focus.
// Lua hooks append names to LOG, and Log() hands back what was written since its last call, joined
// with semicolons, so a step that is not to be judged must be followed by a Log() that empties it.
// Windows are kept as handles and looked up through W(). MakeWnd with parent 0 puts a window on
// screen, while -1 leaves it without a parent, which decides whether show and hide hooks take
// part.
const char* const TREE_BASE = R"(
UI = { NUM_EVENTS = 40 }
function L(s) LOG[#LOG + 1] = s end
)";

// A parent whose child hooks log and then run the window's own behaviour.
const char* const PARENT_TABLE = R"({
  F_OnBeforeAddChild = function(self, c, force) L('P.beforeAdd') return self.w:OnBeforeAddChild(c.w, force) end,
  F_OnAfterAddChild = function(self, c) L('P.afterAdd') self.w:OnAfterAddChild(c.w) end,
  F_OnBeforeRemoveChild = function(self, c, force) L('P.beforeRemove') return self.w:OnBeforeRemoveChild(c.w, force) end,
  F_OnAfterRemoveChild = function(self, c) L('P.afterRemove') self.w:OnAfterRemoveChild(c.w) end,
})";

// A child whose parent and screen hooks log; REFUSE makes its show and hide hooks refuse.
const char* const CHILD_TABLE = R"({
  F_OnBeforeAddToParent = function(self, p, force) L('C.beforeAddToParent') return self.w:OnBeforeAddToParent(p, force) end,
  F_OnAfterAddToParent = function(self) L('C.afterAddToParent') self.w:OnAfterAddToParent() end,
  F_OnBeforeShowOnScreen = function(self, force) L('C.beforeShow') return not REFUSE end,
  F_OnAfterShowOnScreen = function(self) L('C.afterShow') self.w:OnAfterShowOnScreen() end,
  F_OnBeforeRemoveFromParent = function(self, force) L('C.beforeRemoveFromParent') return self.w:OnBeforeRemoveFromParent(force) end,
  F_OnAfterRemoveFromParent = function(self, p) L('C.afterRemoveFromParent') self.w:OnAfterRemoveFromParent(p) end,
  F_OnBeforeHideFromScreen = function(self, force) L('C.beforeHide') return not REFUSE end,
  F_OnAfterHideFromScreen = function(self) L('C.afterHide') self.w:OnAfterHideFromScreen() end,
})";

// Starts a UI from TREE_BASE for each test, so L and LOG exist before a window's hooks can run.
class WndTreeTest : public UiTest {
protected:
    // A failed assertion here makes gtest skip the test body, so no test runs against a UI that
    // did not start.
    void SetUp() override { ASSERT_TRUE(StartUi(TREE_BASE)); }
};

// Walks one child through adding and removing, first with willing hooks, then refusing, then off
// screen. The order is the same both ways: the "before" hooks of parent, child and screen, then
// the link change, then the "after" hooks in that same order.
TEST_F(WndTreeTest, HooksRunInOrderAndForceOverridesARefusal)
{
    const i32 p = MakeWnd(0, 0, 100, 100, 0, PARENT_TABLE);
    // Made without a parent, so that the AddChild below is what first brings it on screen and its
    // whole chain lands in the log.
    const i32 c = MakeWnd(0, 0, 10, 10, -1, CHILD_TABLE);
    // Drops anything logged while the windows were made; the comparisons below are exact.
    Log();
    ASSERT_TRUE(W(p)->AddChild(W(c), false, true));
    EXPECT_EQ(Log(), "P.beforeAdd;C.beforeAddToParent;C.beforeShow;P.afterAdd;C.afterAddToParent;C.afterShow");
    ASSERT_TRUE(W(p)->RemoveChild(W(c), false));
    EXPECT_EQ(Log(), "P.beforeRemove;C.beforeRemoveFromParent;C.beforeHide;P.afterRemove;C.afterRemoveFromParent;"
                     "C.afterHide");

    // The child's hooks read this global at call time, so flipping it changes their answer without
    // building a new window.
    RunUiLua("REFUSE = true");
    EXPECT_FALSE(W(p)->AddChild(W(c), false, true));
    EXPECT_EQ(Log(), "P.beforeAdd;C.beforeAddToParent;C.beforeShow") << "a refusal ends before the link";
    EXPECT_EQ(W(c)->GetParent(), nullptr);
    // Force still calls the refusing hook, as the log shows, but ignores its answer and goes on to
    // the link and the "after" hooks.
    ASSERT_TRUE(W(p)->AddChild(W(c), true, true));
    EXPECT_EQ(Log(), "P.beforeAdd;C.beforeAddToParent;C.beforeShow;P.afterAdd;C.afterAddToParent;C.afterShow");
    // False here does not mean that nothing happened: the child is marked as waiting to be
    // unlinked. The forced removal below clears that mark and runs the chain again from its start.
    EXPECT_FALSE(W(p)->RemoveChild(W(c), false));
    EXPECT_TRUE(W(c)->IsInDelayedUnlinkState()) << "a refused removal waits";
    // Discards the hooks logged by the refused attempt, so the next comparison sees the forced
    // removal alone.
    Log();
    ASSERT_TRUE(W(p)->RemoveChild(W(c), true));
    EXPECT_FALSE(W(c)->IsInDelayedUnlinkState());
    EXPECT_EQ(Log(), "P.beforeRemove;C.beforeRemoveFromParent;C.beforeHide;P.afterRemove;C.afterRemoveFromParent;"
                     "C.afterHide");

    // Off screen no show or hide hook runs; they run when the parent comes on screen.
    RunUiLua("REFUSE = false");
    // This parent has no hook table, so no "P." entries appear. The child was unlinked just
    // before, which matters because a child that still has a parent is refused.
    const i32 loose = MakeWnd(0, 0, 10, 10, -1);
    ASSERT_TRUE(W(loose)->AddChild(W(c), false, true));
    EXPECT_EQ(Log(), "C.beforeAddToParent;C.afterAddToParent");
    // Showing the parent reaches down to the child already linked under it. The add hooks do not
    // run again, since that link is not new.
    ASSERT_TRUE(Ui()->ShowWindow(loose));
    EXPECT_EQ(Log(), "C.beforeShow;C.afterShow");
}

// Covers refusals that come from the state of the tree or the UI and not from a hook. Several
// calls pass force as true and still fail, so force does not lift these checks.
TEST_F(WndTreeTest, AddingChecksNamesParentsAndTheSwitchedOffUi)
{
    const i32 p = MakeWnd(0, 0, 100, 100);
    const i32 a = MakeWnd(0, 0, 10, 10, p);
    const i32 other = MakeWnd(0, 0, 10, 10, -1);
    W(a)->SetName("same");
    W(other)->SetName("same");
    EXPECT_FALSE(W(p)->AddChild(W(other), true, true)) << "a sibling has the name";
    EXPECT_TRUE(W(p)->AddChild(W(a), false, true)) << "added twice: true, nothing changes";
    EXPECT_EQ(W(p)->GetChildren().size(), 1u);
    // The name clash is removed first, so the next refusal can only come from the existing parent.
    W(other)->SetName("other");
    const i32 elsewhere = MakeWnd(0, 0, 10, 10);
    ASSERT_TRUE(W(elsewhere)->AddChild(W(other), false, true));
    EXPECT_FALSE(W(p)->AddChild(W(other), true, true)) << "it must leave its parent first";

    CVar* status = CVar::Find("ui_enableStatus");
    ASSERT_NE(status, nullptr);
    // Zero switches the UI off. From here to the SetInt(3) below, changes to on-screen windows are
    // refused, while windows made with -1 can still be linked.
    status->SetInt(0);
    EXPECT_FALSE(W(elsewhere)->RemoveChild(W(other), true)) << "on screen nothing changes while the UI is off";
    const i32 loose = MakeWnd(0, 0, 10, 10, -1);
    const i32 kid = MakeWnd(0, 0, 10, 10, -1);
    EXPECT_TRUE(W(loose)->AddChild(W(kid), false, true)) << "off screen the tree still changes";
    // The result is read from the child count: the call leaves the on-screen child in place while
    // the UI is off, and the same call empties the list once it is on.
    W(p)->RemoveAllChildren(false);
    EXPECT_EQ(W(p)->GetChildren().size(), 1u);
    status->SetInt(3);
    W(p)->RemoveAllChildren(false);
    EXPECT_TRUE(W(p)->GetChildren().empty());
    EXPECT_NE(W(a), nullptr) << "removed, not deleted";
}

// A window with show and hide animations goes through a plain hide, a forced removal and a hide
// that is taken back. The plain hide leaves it on screen until a later Frame carries the animation
// past its length.
TEST_F(WndTreeTest, AHideAnimationDelaysTheRemovalUntilItEnds)
{
    // Key times run from 0 to 1 over the animation's length, so 'in' takes alpha from 0 to 255
    // within 0.2 s and 'out' takes it back within 0.5 s. The name in needs the bracket form
    // because it is a Lua keyword.
    const char* table = R"({ def = {
      props = { style = 0x200, onHideAnimation = 'out', onShowAnimation = 'in' },
      animations = {
        out = { length = 0.5, onStop = function(self) L('out stopped') end,
                keys = { {time = 0, a = 255}, {time = 1, a = 0} }, paramInfo = { a = { type = 8, layer = 0 } } },
        ['in'] = { length = 0.2, keys = { {time = 0, a = 0}, {time = 1, a = 255} },
                   paramInfo = { a = { type = 8, layer = 0 } } },
      },
      layers = { {layerType = 3} } } })";
    const i32 w = MakeWnd(0, 0, 10, 10, 0, table);
    ASSERT_NE(W(w)->GetAnimationByName("out"), nullptr);
    EXPECT_TRUE(W(w)->GetAnimationByName("in")->IsPlaying()) << "the show animation starts when shown";
    // One frame of 0.3 s is longer than the 0.2 s show animation, so it ends here with its last
    // key applied. The top byte of the colour is the alpha.
    Frame(0.3f);
    EXPECT_FALSE(W(w)->IsPlayingAnimation());
    EXPECT_EQ(W(w)->FindLayer(LAYER_DUMMY, 0, 0)->GetColor() >> 24, 255u);

    // Returns false because the window is still linked; the call has only started the hide
    // animation and marked the removal as waiting.
    EXPECT_FALSE(Ui()->HideWindow(w));
    EXPECT_TRUE(W(w)->IsInDelayedUnlinkState());
    EXPECT_TRUE(W(w)->IsPlayingHidingAnimation());
    // 0.3 s of 0.5 s is 60 percent of the fade, hence an alpha strictly between the two ends.
    Frame(0.3f);
    EXPECT_TRUE(W(w)->IsOnScreen()) << "still fading";
    const u32 alpha = W(w)->FindLayer(LAYER_DUMMY, 0, 0)->GetColor() >> 24;
    EXPECT_GT(alpha, 0u);
    EXPECT_LT(alpha, 255u);
    // Brings the total to 0.6 s, past the 0.5 s length.
    Frame(0.3f);
    EXPECT_FALSE(W(w)->IsOnScreen()) << "the end of the animation completes the removal";
    EXPECT_FALSE(W(w)->IsInDelayedUnlinkState());
    EXPECT_EQ(Log(), "out stopped");

    // Shown again and removed with force: no hide animation plays.
    ASSERT_TRUE(Ui()->ShowWindow(w));
    ASSERT_TRUE(W(UI_HANDLE_ROOT)->RemoveChild(W(w), true));
    EXPECT_FALSE(W(w)->IsOnScreen());
    EXPECT_FALSE(W(w)->IsPlayingAnimation());
    // The empty log shows that onStop of 'out' did not run either. The show animation begun by
    // ShowWindow is no longer playing after the forced removal.
    EXPECT_EQ(Log(), "");

    // Added back while it waits: the removal is cancelled and the show plays again.
    ASSERT_TRUE(Ui()->ShowWindow(w));
    // Lets the first show animation finish, so that 'in' found playing further down must have been
    // started again by the second ShowWindow.
    Frame(0.3f);
    EXPECT_FALSE(Ui()->HideWindow(w));
    EXPECT_TRUE(Ui()->ShowWindow(w));
    EXPECT_FALSE(W(w)->IsInDelayedUnlinkState());
    EXPECT_FALSE(W(w)->IsPlayingHidingAnimation());
    EXPECT_TRUE(W(w)->GetAnimationByName("in")->IsPlaying());
    // Five frames add up to 1.5 s, well past the 0.5 s of 'out'. A removal still waiting would
    // have completed by then.
    for (int i = 0; i < 5; ++i)
        Frame(0.3f);
    EXPECT_TRUE(W(w)->IsOnScreen());
}

// The parent has no animation of its own, yet its hide has to wait for the 0.2 s animation of a
// child. Afterwards the parent is off screen with the child still linked to it, so the subtree
// leaves as a whole.
TEST_F(WndTreeTest, AChildsHideAnimationHoldsItsParentUntilItEnds)
{
    const i32 parent = MakeWnd(0, 0, 100, 100);
    const i32 child = MakeWnd(0, 0, 10, 10, parent, R"({ def = { props = { style = 0x200, onHideAnimation = 'out' },
      animations = { out = { length = 0.2, keys = { {time = 0, x = 1} }, paramInfo = { x = { type = 0 } } } } } })");
    EXPECT_FALSE(Ui()->HideWindow(parent));
    EXPECT_TRUE(W(parent)->IsInDelayedUnlinkState());
    EXPECT_FALSE(W(child)->IsInDelayedUnlinkState()) << "only the window being removed waits";
    EXPECT_FALSE(W(parent)->CanUnlinkNow());
    Frame(0.3f);
    EXPECT_FALSE(W(parent)->IsOnScreen());
    EXPECT_EQ(W(child)->GetParent(), W(parent));
}

// Starts the focus in the middle of three, so the first removal has neighbours on both sides and
// shows that forward is tried first. With kids[2] gone nothing lies ahead and the focus goes back
// to kids[0]; with no child left it goes to the panel.
TEST_F(WndTreeTest, RemovingTheFocusedChildMovesTheFocusForwardBackwardThenUp)
{
    const i32 panel = MakeWnd(0, 0, 100, 100);
    i32 kids[3];
    for (int i = 0; i < 3; ++i) {
        kids[i] = MakeWnd(0, 0, 10, 10, panel);
        // The activation order equals the creation order here, so forward means the next higher
        // index.
        W(kids[i])->SetActivationOrder(i);
    }
    Ui()->SetKeyboardFocus(kids[1]);
    ASSERT_TRUE(W(panel)->RemoveChild(W(kids[1]), false));
    EXPECT_EQ(Ui()->GetKeyboardFocus(), kids[2]) << "forward";
    ASSERT_TRUE(W(panel)->RemoveChild(W(kids[2]), false));
    EXPECT_EQ(Ui()->GetKeyboardFocus(), kids[0]) << "backward";
    ASSERT_TRUE(W(panel)->RemoveChild(W(kids[0]), false));
    EXPECT_EQ(Ui()->GetKeyboardFocus(), panel) << "up";
}

// A reset that reaches a hidden window is remembered as a flag and its hook is held back until
// ShowWindow. The second ShowWindow also returns true but logs nothing, so the pending reset was
// used up by the first.
TEST_F(WndTreeTest, AResetWhileHiddenRunsAtTheNextShow)
{
    const i32 w = MakeWnd(0, 0, 10, 10, -1, "{ F_OnResetDevice = function(self) L('reset') end }");
    W(w)->OnResetDevice();
    EXPECT_TRUE(W(w)->IsResetDevicePending());
    EXPECT_EQ(Log(), "");
    ASSERT_TRUE(Ui()->ShowWindow(w));
    EXPECT_EQ(Log(), "reset");
    ASSERT_TRUE(Ui()->ShowWindow(w));
    EXPECT_EQ(Log(), "") << "once";
}

TEST_F(WndTreeTest, TheRectangleTellsMovesAndSizeChangesDownTheTree)
{
    // These hooks log without calling the window's own behaviour, which is enough for b because it
    // has no children to tell.
    const char* logs = "{ F_OnScreenPosChanged = function(self, x, y) L(self.w:GetName() .. ' pos ' .. x .. ',' .. y) end,"
                       "  F_OnSizeChanged = function(self, w, h) L(self.w:GetName() .. ' size ' .. w .. ',' .. h) end }";
    const i32 p = MakeWnd(10, 20, 100, 100);
    // This hook hands the notice on to the window's own OnScreenPosChanged after logging, so a's
    // line comes before b's.
    const i32 a = MakeWnd(5, 5, 50, 50, p, "{ F_OnScreenPosChanged = function(self, x, y) L('a pos ' .. x .. ',' .. y) "
                                           "self.w:OnScreenPosChanged(x, y) end }");
    const i32 b = MakeWnd(1, 2, 10, 10, a, logs);
    W(b)->SetName("b");
    Log();
    // Moves x by 2, and y by a mere 0.0005. The notice carries the place before the move: a was at
    // 10+5, 20+5 and b at 15+1, 25+2.
    W(a)->SetRect(UiRect{7, 5.0005f, 50, 50});
    EXPECT_EQ(Log(), "a pos 15,25;b pos 16,27") << "old absolute positions, passed down";
    // Both axes now differ from the stored rectangle by at most 0.0005, so no notice goes out to a
    // or b.
    W(a)->SetRect(UiRect{7.0004f, 5, 50, 50});
    EXPECT_EQ(Log(), "") << "moves of 0.001 or less are no moves";
    // Position stays at 1,2 and the width grows from 10 to 30. The notice gives the old size, as
    // the position notice gives the old place.
    W(b)->SetRect(UiRect{1, 2, 30, 10});
    EXPECT_EQ(Log(), "b size 10,10") << "a size change alone";
}

// Names the children A, B and C so that a list order can be written as a short string.
TEST_F(WndTreeTest, ChildrenMoveWithinTheList)
{
    const i32 p = MakeWnd(0, 0, 100, 100);
    i32 k[3];
    for (int i = 0; i < 3; ++i) {
        k[i] = MakeWnd(0, 0, 10, 10, p);
        W(k[i])->SetName(std::string(1, static_cast<char>('A' + i)).c_str());
    }
    // A live window under another parent, used to show that moves and lookups in p accept p's own
    // children alone.
    const i32 stranger = MakeWnd(0, 0, 10, 10);
    // Reads the list afresh at each call, so it shows the order after the latest move.
    auto order = [&] {
        std::string s;
        for (const Wnd* c : W(p)->GetChildren())
            s += c->GetName();
        return s;
    };
    Wnd* A = W(k[0]);
    Wnd* B = W(k[1]);
    Wnd* C = W(k[2]);
    // The steps build on one another: each expected order starts from the one above it, so a row
    // cannot be moved or dropped without working out those below. Moving C to the front twice
    // still returns true, while the refused moves return false and leave the order as it was.
    const struct {
        const char* what;
        std::function<bool()> op;
        bool result;
        const char* order;
    } steps[] = {
        {"C first", [&] { return W(p)->MoveChildToFirstPosition(C); }, true, "CAB"},
        {"C first again", [&] { return W(p)->MoveChildToFirstPosition(C); }, true, "CAB"},
        {"C last", [&] { return W(p)->MoveChildToLastPosition(C); }, true, "ABC"},
        {"A after B", [&] { return W(p)->MoveChildAfter(A, B); }, true, "BAC"},
        {"C before B", [&] { return W(p)->MoveChildBefore(C, B); }, true, "CBA"},
        {"B before itself", [&] { return W(p)->MoveChildBefore(B, B); }, false, "CBA"},
        {"a stranger", [&] { return W(p)->MoveChildAfter(W(stranger), B); }, false, "CBA"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(s.op(), s.result) << s.what;
        EXPECT_EQ(order(), s.order) << s.what;
    }
    // The sibling checks rely on the final order CBA, where B stands between C and A.
    EXPECT_EQ(B->GetNextSibling(), A);
    EXPECT_EQ(B->GetPrevSibling(), C);
    EXPECT_EQ(W(p)->GetFirstChild(), C);
    EXPECT_EQ(W(p)->GetLastChild(), A);
    EXPECT_EQ(W(p)->GetChildByUiHandle(k[1]), B);
    EXPECT_EQ(W(p)->GetChildByUiHandle(stranger), nullptr);
}

} // namespace
} // namespace zel::test
