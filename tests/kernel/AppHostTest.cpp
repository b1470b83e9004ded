#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kernel/Kernel.h"

using namespace zel;

TEST(AppHost, EmptyCommandLine)
{
    AppHost host;
    host.SetCommandLine("");
    EXPECT_EQ(host.GetArgCount(), 0);
    EXPECT_EQ(host.FindArg("-s;--scene"), -1);
    host.SetCommandLine(nullptr);
    EXPECT_EQ(host.GetArgCount(), 0);
}

TEST(AppHost, FindArgAndValues)
{
    AppHost host;
    host.SetCommandLine("-dev --scene levels/test \"-ds\" 'my sources.txt' -skiplogos -s");
    ASSERT_EQ(host.GetArgCount(), 7);
    EXPECT_STREQ(host.GetArg(4), "my sources.txt");

    struct Case {
        const char* names;
        int index;
        const char* value;
    } cases[] = {
        {"-s;--scene", 6, nullptr}, // names are tried in order: "-s" is found, last, without a value
        {"--scene;-s", 1, "levels/test"},
        {"--scene", 1, "levels/test"},
        {"-ds", 3, "my sources.txt"},
        {"-dev", 0, "--scene"},
        {"-noMenu", -1, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host.FindArg(c.names), c.index) << c.names;
        const char* value = host.GetArgValue(c.names);
        if (c.value)
            EXPECT_STREQ(value, c.value) << c.names;
        else
            EXPECT_EQ(value, nullptr) << c.names;
    }
    EXPECT_EQ(host.FindArg("-dev|-x", "|"), 0);
}

TEST(AppHost, LimitsOfTheCommandLine)
{
    AppHost host;
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "-a" + std::to_string(i) + " ";
    host.SetCommandLine(many.c_str());
    EXPECT_EQ(host.GetArgCount(), 32);
    EXPECT_STREQ(host.GetArg(31), "-a31");

    // Cut at 1024 characters before splitting: a switch past the limit is not seen.
    std::string longLine(1030, 'x');
    longLine += " -late";
    host.SetCommandLine(longLine.c_str());
    EXPECT_EQ(host.FindArg("-late"), -1);
    EXPECT_EQ(host.GetArgCount(), 1);
    EXPECT_LE(std::string(host.GetArg(0)).size(), 1023u);
}

// The process entry joins its arguments so that the kernel's split gives them back.
TEST(ProcessEntry, JoinedArgumentsSplitBackAsGiven)
{
    struct Case {
        std::vector<const char*> args;
        const char* joined;
    };
    const Case cases[] = {
        {{}, ""},
        {{"-dev"}, "-dev"},
        {{"-s", "levels/test", ""}, "-s levels/test "},
        {{"-ds", "my sources.txt"}, "-ds \"my sources.txt\""},
        {{"-concmd", "say \"hi there\""}, "-concmd 'say \"hi there\"'"},
        {{"tab\there", "line\nbreak"}, "\"tab\there\" \"line\nbreak\""},
        {{"a\"b", "it's"}, "'a\"b' \"it's\""},
    };
    for (const Case& c : cases) {
        char out[256];
        const u32 n = JoinArguments(static_cast<int>(c.args.size()), c.args.data(), out, sizeof(out));
        EXPECT_STREQ(out, c.joined);
        EXPECT_EQ(n, std::strlen(c.joined));
        // An empty argument leaves no trace in the command line; every other comes back.
        if (std::none_of(c.args.begin(), c.args.end(), [](const char* a) { return *a == 0; })) {
            AppHost host;
            host.SetCommandLine(out);
            ASSERT_EQ(host.GetArgCount(), static_cast<int>(c.args.size())) << c.joined;
            for (size_t i = 0; i < c.args.size(); ++i)
                EXPECT_STREQ(host.GetArg(static_cast<int>(i)), c.args[i]);
        }
    }
    // Cut to the buffer, always terminated; the result is the whole length.
    const char* many[] = {"-aaaa", "-bbbb", "-cccc"};
    char small[8];
    EXPECT_EQ(JoinArguments(3, many, small, sizeof(small)), 17u);
    EXPECT_STREQ(small, "-aaaa -");
}

// The application main of this test program, reached through ProcessMain in a child
// process: it shows the arguments it got and returns the number after "-exit".
namespace zel {
int AppMain(AppHost& host)
{
    std::string shown;
    for (int i = 0; i < host.GetArgCount(); ++i)
        shown += std::string("[") + host.GetArg(i) + "]";
    std::fprintf(stderr, "args %s\n", shown.c_str());
    const char* code = host.GetArgValue("-exit");
    return code ? std::atoi(code) : 0;
}
} // namespace zel

TEST(ProcessEntryDeathTest, ArgumentsReachTheApplicationAndItsResultIsTheExitCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // _exit: the child ends with the code itself, without the leak report of an exit.
    const char* argv[] = {"brakmor", "-exit", "7", "my level", "say \"hi\"", nullptr};
    EXPECT_EXIT(_exit(ProcessMain(5, argv)), ::testing::ExitedWithCode(7),
                "args \\[-exit\\]\\[7\\]\\[my level\\]\\[say \"hi\"\\]");
    const char* quiet[] = {"brakmor", nullptr};
    EXPECT_EXIT(_exit(ProcessMain(1, quiet)), ::testing::ExitedWithCode(0), "args \n");
}

TEST(Kernel, GameNameIsCutAt127Characters)
{
    std::string name(200, 'n');
    Kernel::SetGameName(name.c_str());
    EXPECT_EQ(std::string(Kernel::GetGameName()), std::string(127, 'n'));
    Kernel::SetGameName("Brakmor");
    EXPECT_STREQ(Kernel::GetGameName(), "Brakmor");
}
