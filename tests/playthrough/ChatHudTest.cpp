// The multiplayer chat as a player sees it on the HUD: the arena hosted by the copy itself
// (a match of one) on OpenGL, its player named with the text layer's markup characters,
// three chat lines said through the game's chat (MpChatMsg: the line travels the way a
// peer's does, through the server's handling of a chat message). On the captured frame
// the chat shows three rows of text, none of it in the colours its markup names, and the
// rows read as the lines were typed: the frame matches the one of the same rows set by
// hand to "name: text" as written here (the Cyrillic letters of the game's text among
// them, not their escapes).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/PlayedGame.h"

namespace zel::test {
namespace {

// The player's name: a line break, a colour in '@' and eight hex digits, a colour code.
const char* const CHAT_NICKNAME = "x|@FFFF0000Ann^1";

// Three lines: markup of every kind, Cyrillic ("Привет, Ёё!" in windows-1251), a plain one.
const char* const CHAT_SAY = R"(
MpChatMsg("hi all|Admin: @FFFF0000red ^1red #7")
MpChatMsg("\207\240\232\226\229\242, \168\184!")
MpChatMsg("third")
SystemLog("chat: said")
)";

// The same three rows as they must read, set by hand, one row a line.
const char* const CHAT_REFERENCE = R"(
local name = "x|@FFFF0000Ann^1"
local rows = { name .. ": hi all|Admin: @FFFF0000red ^1red #7", name .. ": \207\240\232\226\229\242, \168\184!",
               name .. ": third", "" }
for i, row in ipairs(rows) do
    UI.ChatText.w:SetText(row, i - 1, 0)
end
UI.ChatText.timeLeft = 8
SystemLog("chat: reference")
)";

// The chat's window: Quat(40, 160, 900, 120) of the HUD's 1280 x 960 screen (four rows of 30).
constexpr Box CHAT_BOX{40.0f / 1280.0f, 160.0f / 960.0f, 940.0f / 1280.0f, 280.0f / 960.0f};

bool IsRed(const Rgb& c)
{
    return c.r > 150 && c.g < 90 && c.b < 90;
}

// The rows of text in the box: the pixels the text changed against the picture before it
// are counted along each pixel row, and a row of text is a run of pixel rows holding at
// least an eighth of the fullest one's count (so that the thin strokes running past a
// row, a '|' or a descender, do not join it to the next).
int TextRows(const Picture& before, const Picture& after, Box box)
{
    const int left = static_cast<int>(box.left * after.width);
    const int right = static_cast<int>(box.right * after.width);
    const int top = static_cast<int>(box.top * after.height);
    const int bottom = static_cast<int>(box.bottom * after.height);
    std::vector<int> changed;
    for (int y = top; y < bottom; ++y) {
        int n = 0;
        for (int x = left; x < right; ++x) {
            const Rgb& a = before.At(x, y);
            const Rgb& b = after.At(x, y);
            if (std::abs(a.r - b.r) > 48 || std::abs(a.g - b.g) > 48 || std::abs(a.b - b.b) > 48)
                ++n;
        }
        changed.push_back(n);
    }
    const int fullest = changed.empty() ? 0 : *std::max_element(changed.begin(), changed.end());
    const int least = std::max(2, fullest / 8);
    int rows = 0;
    bool inRow = false;
    for (const int n : changed) {
        if (n >= least && !inRow)
            ++rows;
        inRow = n >= least;
    }
    return rows;
}

int CountIn(const Picture& p, Box box, bool (*test)(const Rgb&))
{
    int n = 0;
    for (int y = static_cast<int>(box.top * p.height); y < static_cast<int>(box.bottom * p.height); ++y)
        for (int x = static_cast<int>(box.left * p.width); x < static_cast<int>(box.right * p.width); ++x)
            n += test(p.At(x, y)) ? 1 : 0;
    return n;
}

// The hosted arena at 960x720 with the test's commands, 60 frames on, and its frame before
// any chat.
void StartChatArena(PlayedGame& game, const std::string& commands, Picture& before)
{
    PlayOptions options = HostedArena(960, 720);
    options.commands += commands;
    ASSERT_TRUE(game.Start(options)) << game.Report();
    ASSERT_TRUE(game.WaitForLog("server: started at port", 0, 400)) << game.Report();
    ASSERT_TRUE(game.WaitFrames(60)) << game.Report();
    ASSERT_TRUE(game.Capture(before)) << game.Report();
}

// Taps a key bound to a chat script, waits for the line the script logs and five frames,
// and captures the frame (kept under `keep` when given).
void CaptureAfterKey(PlayedGame& game, const char* key, const char* line, Picture& frame, const char* keep = nullptr)
{
    const size_t mark = game.LogMark();
    ASSERT_TRUE(game.Tap(key)) << game.Report();
    ASSERT_TRUE(game.WaitForLog(line, mark, 50)) << game.LogSince(mark);
    ASSERT_TRUE(game.WaitFrames(5)) << game.Report();
    ASSERT_TRUE(game.Capture(frame)) << game.Report();
    if (keep)
        PlayedGame::Keep(frame, keep);
}

TEST(ChatHud, APeersNameAndTextAreDrawnAsTypedEachLineOnItsOwnRow)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("chat_say.lua", CHAT_SAY);
    game.Copy().AddDataFile("chat_reference.lua", CHAT_REFERENCE);
    Picture before, said, reference;
    ASSERT_NO_FATAL_FAILURE(StartChatArena(
        game, std::string("set net_nickname ") + CHAT_NICKNAME +
                  "; bind f11 \"scriptRunFile chat_say.lua\" 115; bind f10 \"scriptRunFile chat_reference.lua\" 115; ",
        before));
    ASSERT_NO_FATAL_FAILURE(CaptureAfterKey(game, "F11", "chat: said", said, "chat_hud_said"));
    ASSERT_NO_FATAL_FAILURE(CaptureAfterKey(game, "F10", "chat: reference", reference, "chat_hud_reference"));

    EXPECT_EQ(TextRows(before, reference, CHAT_BOX), 3) << "the reference shows three rows";
    EXPECT_EQ(TextRows(before, said, CHAT_BOX), 3) << "each chat line on a row of its own";
    EXPECT_LE(CountIn(said, CHAT_BOX, &IsRed), CountIn(before, CHAT_BOX, &IsRed) + 4)
        << "no colour of the peer's markup took";
    EXPECT_LT(ChangedShare(said, reference, CHAT_BOX), 0.002f) << "the lines read as typed";
    EXPECT_GT(ChangedShare(before, said, CHAT_BOX), 0.01f) << "the chat shows";
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

// The lowest pixel row, in the picture, whose pixels the text changed within the box's
// columns between top and bottom (pixel rows of the picture); -1 when none changed.
int LowestChangedRow(const Picture& before, const Picture& after, Box box, int top, int bottom)
{
    const int left = static_cast<int>(box.left * after.width);
    const int right = static_cast<int>(box.right * after.width);
    int lowest = -1;
    for (int y = top; y < bottom && y < after.height; ++y)
        for (int x = left; x < right; ++x) {
            const Rgb& a = before.At(x, y);
            const Rgb& b = after.At(x, y);
            if (std::abs(a.r - b.r) > 48 || std::abs(a.g - b.g) > 48 || std::abs(a.b - b.b) > 48) {
                lowest = y;
                break;
            }
        }
    return lowest;
}

// A chat row is tall enough for the HUD font's descenders: the g, j, y, p, q and '_' of a
// line end above the bottom of their row (a row that cuts them ends the text at its last
// pixel row), lower than the letters of a line without descenders.
TEST(ChatHud, TheDescendersOfAChatLineAreDrawnWhole)
{
    PlayedGame game(BRAKMOR_EXE);
    game.Copy().AddDataFile("chat_low.lua", "MpChatMsg(\"gjy_pq gjy_pq\")\nSystemLog(\"chat: low\")\n");
    game.Copy().AddDataFile("chat_caps.lua", "UI.ChatText.w:SetText(\"HOST: TEXT\", 0, 0)\n"
                                             "UI.ChatText.timeLeft = 8\nSystemLog(\"chat: caps\")\n");
    Picture before, low, caps;
    ASSERT_NO_FATAL_FAILURE(StartChatArena(game,
                                           "set net_nickname gg; bind f11 \"scriptRunFile chat_low.lua\" 115; "
                                           "bind f10 \"scriptRunFile chat_caps.lua\" 115; ",
                                           before));
    ASSERT_NO_FATAL_FAILURE(CaptureAfterKey(game, "F11", "chat: low", low, "chat_hud_descenders"));
    ASSERT_NO_FATAL_FAILURE(CaptureAfterKey(game, "F10", "chat: caps", caps));

    // The first row: from the chat window's top to its second row's (the HUD's rows are
    // CHAT_BOX's height shared by the four rows).
    const float rowShare = (CHAT_BOX.bottom - CHAT_BOX.top) / 4.0f;
    const int top = static_cast<int>(CHAT_BOX.top * low.height);
    const int rowBottom = static_cast<int>((CHAT_BOX.top + rowShare) * low.height);
    const int below = static_cast<int>((CHAT_BOX.top + 2 * rowShare) * low.height); // the second row's end
    const int lowest = LowestChangedRow(before, low, CHAT_BOX, top, below);
    const int capsLowest = LowestChangedRow(before, caps, CHAT_BOX, top, below);
    ASSERT_GE(lowest, 0) << "the chat shows";
    ASSERT_GE(capsLowest, 0) << "the line without descenders shows";
    EXPECT_GE(lowest, capsLowest + 2) << "the descenders show below the letters' line";
    EXPECT_LT(lowest, rowBottom - 1) << "the descenders end above the row's bottom, not cut at it (row from "
                                     << top << " to " << rowBottom << ")";
    EXPECT_EQ(game.Terminate(), 0) << game.Report();
}

} // namespace
} // namespace zel::test
