// The debugger's open documents: keys, the "Untitled" place, the limit, Ctrl+Tab and
// the recent files.
#include <gtest/gtest.h>

#include "tools/DebuggerDocs.h"

using namespace zel;

namespace {

TEST(DebuggerDocsTest, KeysTabsAndTheLimit)
{
    DebuggerDocList docs;
    ASSERT_EQ(docs.GetCount(), 1);
    EXPECT_EQ(DebuggerDocList::TabName(docs.Get(0).path), "Untitled");

    // The first file takes the place of "Untitled".
    const DebuggerDocOpen first = docs.Open("/d/x.lua");
    EXPECT_EQ(first.index, 0);
    EXPECT_TRUE(first.isNew);
    EXPECT_EQ(docs.GetCount(), 1);
    EXPECT_EQ(DebuggerDocList::TabName(docs.Get(0).path), "x.lua");
    EXPECT_EQ(DebuggerDocList::Title(docs.Get(0).path), "Script Debugger - /d/x.lua");

    // Backslashes and doubled separators name the same file; another letter case does not.
    const struct {
        const char* path;
        int index;
        bool isNew;
    } cases[] = {
        {"\\d\\x.lua", 0, false},
        {"/d//x.lua  ", 0, false},
        {"/d/X.lua", 1, true},
        {"/d/X.lua", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const DebuggerDocOpen r = docs.Open(c.path);
        EXPECT_EQ(r.index, c.index);
        EXPECT_EQ(r.isNew, c.isNew);
        EXPECT_FALSE(r.refused);
    }
    EXPECT_EQ(docs.GetCount(), 2);
    EXPECT_TRUE(docs.Open("").refused);

    for (int i = 2; i < 16; ++i)
        ASSERT_TRUE(docs.Open("/d/f" + std::to_string(i) + ".lua").isNew);
    const DebuggerDocOpen seventeenth = docs.Open("/d/seventeen.lua");
    EXPECT_TRUE(seventeenth.refused);
    EXPECT_EQ(seventeenth.index, -1);
    EXPECT_EQ(docs.GetCount(), 16);
    // An open one is still found at the limit.
    EXPECT_EQ(docs.Open("/d/f9.lua").index, 9);
}

TEST(DebuggerDocsTest, CtrlTabFlipsOrWalks)
{
    DebuggerDocList docs;
    for (const char* p : {"/a.lua", "/b.lua", "/c.lua", "/d.lua"})
        docs.Select(docs.Open(p).index);
    ASSERT_EQ(docs.GetSelected(), 3);
    ASSERT_EQ(docs.GetPrevious(), 2);

    // One press flips to the document shown before; after 600 ms again it flips back.
    u64 now = 10000;
    docs.Select(docs.NextDocument(now));
    EXPECT_EQ(docs.GetSelected(), 2);
    now += 600;
    docs.Select(docs.NextDocument(now));
    EXPECT_EQ(docs.GetSelected(), 3);
    // Presses 300 ms apart walk forward and wrap after the last tab.
    std::vector<int> walked;
    for (int i = 0; i < 5; ++i) {
        now += i == 0 ? 1000 : 300;
        docs.Select(docs.NextDocument(now));
        walked.push_back(docs.GetSelected());
    }
    EXPECT_EQ(walked, (std::vector<int>{2, 3, 0, 1, 2}));
}

TEST(DebuggerDocsTest, ClosingKeepsTheShownAndPreviousDocuments)
{
    DebuggerDocList docs;
    for (const char* p : {"/a.lua", "/b.lua", "/c.lua"})
        docs.Select(docs.Open(p).index);
    // Closing the shown last tab shows the one before it.
    ASSERT_TRUE(docs.Close(2));
    EXPECT_EQ(docs.GetSelected(), 1);
    EXPECT_EQ(docs.Get(1).path, "/b.lua");
    ASSERT_TRUE(docs.Close(0));
    EXPECT_EQ(docs.GetCount(), 1);
    EXPECT_EQ(docs.GetSelected(), 0);
    EXPECT_EQ(docs.Get(0).path, "/b.lua");
    // The last document stays.
    EXPECT_FALSE(docs.Close(0));
}

TEST(DebuggerDocsTest, RecentFilesKeepFourNewestFirst)
{
    DebuggerDocList docs;
    for (const char* p : {"/1.lua", "/2.lua", "/3.lua", "/4.lua"})
        docs.AddRecent(p);
    docs.AddRecent("/2.lua"); // listed already: stays where it is
    EXPECT_EQ(docs.GetRecent(), (std::vector<std::string>{"/4.lua", "/3.lua", "/2.lua", "/1.lua"}));
    docs.AddRecent("\\5.lua");
    EXPECT_EQ(docs.GetRecent(), (std::vector<std::string>{"/5.lua", "/4.lua", "/3.lua", "/2.lua"}));
    docs.RemoveRecent("/3.lua");
    EXPECT_EQ(docs.GetRecent(), (std::vector<std::string>{"/5.lua", "/4.lua", "/2.lua"}));
}

} // namespace
