#include <gtest/gtest.h>

#include <string>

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

TEST(Kernel, GameNameIsCutAt127Characters)
{
    std::string name(200, 'n');
    Kernel::SetGameName(name.c_str());
    EXPECT_EQ(std::string(Kernel::GetGameName()), std::string(127, 'n'));
    Kernel::SetGameName("Brakmor");
    EXPECT_STREQ(Kernel::GetGameName(), "Brakmor");
}
