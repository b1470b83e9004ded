// The CTest entries cmake/TestSuitesDiscover.cmake writes, run by CTest itself over a
// stand-in test program: a test skipped for want of what the machine should offer
// (ZEL_SKIP_UNAVAILABLE) fails its entry, in the grouped entries and in "-C suites"; a skip
// by design, and a pass, do not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>

#include "support/TestUtil.h"

namespace zel::test {
namespace {

std::string SourceRoot()
{
    const char* data = std::getenv("ZEL_TEST_DATA");
    const std::filesystem::path base =
        data ? std::filesystem::path(data) : std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
    return std::filesystem::absolute(base / ".." / "..").lexically_normal().string();
}

// Runs a shell command line; its exit status.
int Shell(const std::string& line)
{
    const int status = std::system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(TestSuitesDiscoverTest, ASkipForWantOfTheMachinesNeedsFailsItsEntry)
{
    TempDir dir;
    // Answers --gtest_list_tests as a test program does, and prints for each suite what
    // GoogleTest prints for the test it ran: a skip tagged as unavailable, a skip by
    // design, or a pass. Every run exits with 0, as a skipping program does.
    const std::string fake = dir.File("fake_tests.sh");
    WriteFile(fake, std::string("#!/bin/sh\n"
                                "case \"$1\" in\n"
                                "--gtest_list_tests) printf 'Needs.\\n  Gl\\nDesign.\\n  Variant\\nPlain.\\n  Runs\\n' ;;\n"
                                "*Needs*) printf 'A.cpp:1: Skipped\\n") +
                        UNAVAILABLE_TAG +
                        "no OpenGL\\n[  SKIPPED ] Needs.Gl\\n' ;;\n"
                        "*Design*) printf 'A.cpp:2: Skipped\\nthe null device\\n[  SKIPPED ] Design.Variant\\n' ;;\n"
                        "*) printf '[       OK ] Plain.Runs\\n' ;;\n"
                        "esac\n"
                        "exit 0\n");
    ASSERT_EQ(::chmod(fake.c_str(), 0755), 0);
    const std::string entries = dir.File("fake_suites.cmake");
    // One test a group: each suite is an entry of its own in both sets.
    ASSERT_EQ(Shell("cmake -D EXE=" + fake + " -D TARGET=fake_tests -D MODULE=fake -D OUT=" + entries +
                    " -D WORKDIR=" + dir.Path() + " -D DATA=" + dir.Path() +
                    " -D TIMEOUT=30 -D GROUP=1 -D APART= -P " + SourceRoot() + "/cmake/TestSuitesDiscover.cmake > " +
                    dir.File("discover.txt") + " 2>&1"),
              0)
        << ReadFile(dir.File("discover.txt"));
    WriteFile(dir.File("CTestTestfile.cmake"), "include(\"" + entries + "\")\n");

    for (const std::string config : {"", "-C suites"}) {
        const std::string out = dir.File("ctest.txt");
        const int status = Shell("cd " + dir.Path() + " && ctest " + config + " > " + out + " 2>&1");
        const std::string text = ReadFile(out);
        EXPECT_NE(status, 0) << config << "\n" << text;
        const std::string needs = config.empty() ? "fake:1" : "fake:Needs";
        const std::string design = config.empty() ? "fake:2" : "fake:Design";
        const std::string plain = config.empty() ? "fake:3" : "fake:Plain";
        EXPECT_NE(text.find(needs + " (Failed)"), std::string::npos) << config << "\n" << text;
        EXPECT_EQ(text.find(design + " (Failed)"), std::string::npos) << config << "\n" << text;
        EXPECT_EQ(text.find(plain + " (Failed)"), std::string::npos) << config << "\n" << text;
        EXPECT_NE(text.find("1 tests failed out of 3"), std::string::npos) << config << "\n" << text;
    }
}

} // namespace
} // namespace zel::test
