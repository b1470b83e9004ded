/*
 * Pins down the editing and path rules of the fixed-capacity string. Text that does not fit is cut
 * at the capacity, not refused, and positions past the end are clamped. The path tests walk tables
 * of inputs and expected results, printing the input on a mismatch, and a random test adds inputs
 * the normalisation table does not list.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kernel/FixedString.h"

namespace zel {
namespace {

TEST(FixedStringTest, EditsCutAtCapacity)
{
    // The capacity counts characters without the terminator: all five remain and CStr is still a
    // terminated string.
    FixedString<5> s("abcdefgh");
    EXPECT_STREQ(s.CStr(), "abcde");
    EXPECT_EQ(s.Length(), 5u);

    // An insertion pushes the tail out past N: the moved tail is dropped.
    s.InsertChar(1, 'X');
    EXPECT_STREQ(s.CStr(), "aXbcd");
    // The arguments are a first and an end position, not a position and a count: only index 1, the
    // 'X', goes.
    s.Erase(1, 2);
    EXPECT_STREQ(s.CStr(), "abcd");
    const char* xyz = "xyz";
    s.Replace(1, 3, xyz, xyz + 3); // "a" + "xyz" + "d", cut at 5
    EXPECT_STREQ(s.CStr(), "axyzd");
    // Covers the whole string with a single character, so the text shrinks from five to one.
    s.Replace(0, 5, xyz, xyz + 1);
    EXPECT_STREQ(s.CStr(), "x");
    s.Insert(99, xyz, xyz + 3); // a position past the end appends
    EXPECT_STREQ(s.CStr(), "xxyz");
    s.Erase(2, 99);
    EXPECT_STREQ(s.CStr(), "xx");

    FixedPath path;
    const std::string chunk(100, 'p');
    // Three chunks make 300 characters; the last one contributes only 60 before the path is full
    // at 260.
    for (int i = 0; i < 3; ++i)
        path.Append(chunk.c_str());
    EXPECT_EQ(path.Length(), 260u);
    EXPECT_EQ(std::string(path.CStr()), std::string(260, 'p'));
}

TEST(FixedStringTest, InsertFromItself)
{
    FixedString<8> s("abcd");
    // The source lies in the tail that the insertion moves. Shifting "abcd" by two first and then
    // copying from the old address would give "ababcd".
    s.Insert(0, s.Data() + 2, s.Data() + 4);
    EXPECT_STREQ(s.CStr(), "cdabcd");
    s.Assign(s.CStr() + 2);
    EXPECT_STREQ(s.CStr(), "abcd");
    // Index 1 is replaced by the string's own old text: "a" + "abcd" + "cd", seven characters
    // within the eight allowed.
    s.Replace(1, 2, s.Data(), s.Data() + 4);
    EXPECT_STREQ(s.CStr(), "aabcdcd");
}

TEST(FixedStringTest, Compare)
{
    FixedString<32> s("model");
    // Compares the first 5 characters of s with the first 5 of the argument. When one side is a
    // prefix of the other, the shorter sorts first; otherwise the first difference decides, as
    // with "zz" below.
    EXPECT_EQ(s.Compare(5, "model", 5), 0);
    EXPECT_EQ(s.Compare(5, "models", 6), -1);
    EXPECT_EQ(s.Compare(3, "mod", 3), 0);
    EXPECT_EQ(s.Compare(5, "mod", 3), 1);
    EXPECT_EQ(s.Compare(5, "zz", 2), -1);
    EXPECT_TRUE(s.EqualsCStr("model"));
    EXPECT_FALSE(s.EqualsCStr("mode"));
    EXPECT_FALSE(s.EqualsCStr("models"));
    // A null pointer counts as the empty string.
    EXPECT_TRUE(FixedString<4>().EqualsCStr(nullptr));
}

TEST(FixedStringTest, AppendPath)
{
    struct Case {
        const char* path;
        const char* component;
        const char* expected;
    };
    // Exactly one separator ends up between the parts: an existing one is kept in its own style, a
    // doubled one is merged, and a missing one becomes a backslash. With an empty left side the
    // component is taken unchanged, leading separator included.
    const Case cases[] = {
        {"a", "b", "a\\b"},    {"a\\", "\\b", "a\\b"}, {"a/", "b", "a/b"},   {"", "b", "b"},
        {"a", "", "a"},        {"a", "\\b", "a\\b"},   {"a/", "/b", "a/b"},  {"", "\\b", "\\b"},
    };
    for (const Case& c : cases) {
        FixedPath p(c.path);
        p.AppendPath(c.component);
        EXPECT_STREQ(p.CStr(), c.expected) << "'" << c.path << "' + '" << c.component << "'";
    }
    FixedPath p("dir");
    p.AppendPathN("file.txt and more", 8);
    EXPECT_STREQ(p.CStr(), "dir\\file.txt");
}

TEST(FixedStringTest, PathParts)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* fileName;
        const char* extension;
        const char* title;
    };
    // The extension starts at the last dot after the last separator, so the dot in "dir.x" does
    // not count. A drive root keeps its backslash as a directory, but only when a name follows it.
    // A lone trailing dot gives no extension, yet the title drops it.
    const Case cases[] = {
        {"c:\\file", "c:\\", "file", "", "file"},
        {"c:\\", "", "", "", ""},
        {"file", "", "file", "", "file"},
        {"a\\b\\c.txt", "a\\b", "c.txt", ".txt", "c"},
        {"\\x", "", "x", "", "x"},
        {"dir.x\\file", "dir.x", "file", "", "file"},
        {"file.", "", "file.", "", "file"},
        {"a.tar.gz", "", "a.tar.gz", ".gz", "a.tar"},
        {"levels/main/Scene.xml", "levels/main", "Scene.xml", ".xml", "Scene"},
        {"d:\\a\\b", "d:\\a", "b", "", "b"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        const FixedPath p(c.path);
        EXPECT_STREQ(p.GetDirectory().CStr(), c.directory) << c.path;
        EXPECT_STREQ(p.GetFileName().CStr(), c.fileName) << c.path;
        EXPECT_STREQ(p.GetExtension().CStr(), c.extension) << c.path;
        EXPECT_STREQ(p.GetFileTitle().CStr(), c.title) << c.path;
    }
}

TEST(FixedStringTest, SetExtension)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* expected;
    };
    // The leading dot is optional and null removes the extension. An empty path stays empty, while
    // a path ending in a separator does take one.
    const Case cases[] = {
        {"file", "dds", "file.dds"},          {"file.tga", ".dds", "file.dds"},
        {"file.tga", nullptr, "file"},        {"", "dds", ""},
        {"file", ".dds", "file.dds"},         {"file", nullptr, "file"},
        {"dir.d\\file", "x", "dir.d\\file.x"}, {"dir\\", "x", "dir\\.x"},
        {"dir\\", nullptr, "dir\\"},          {"a.b.c", "d", "a.b.d"},
    };
    for (const Case& c : cases) {
        FixedPath p(c.path);
        p.SetExtension(c.extension);
        // Streaming a null char pointer is undefined, so the word is printed instead.
        EXPECT_STREQ(p.CStr(), c.expected) << "'" << c.path << "' with " << (c.extension ? c.extension : "null");
    }
}

TEST(FixedStringTest, NormalizePath)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {" /Data//Textures\\Stone.DDS ", "data\\textures\\stone.dds"},
        {"    ", ""},
        {"a\\", "a\\"},
        {"\\\\//a", "a"},
        {" \\ \\b", "b"},
        {"A b/C ", "a b\\c"},
        {"\xC0Z", "\xC0z"}, // only ASCII letters fold
    };
    for (const Case& c : cases) {
        const FixedPath p(c.path);
        EXPECT_STREQ(p.GetNormalized().CStr(), c.expected) << "'" << c.path << "'";
    }
}

TEST(FixedStringTest, NormalizePathTwiceEqualsOnce)
{
    // The file server keys its index by the normal form: normalising a key again must not
    // change it, or a name found once would be missed the next time.
    const char alphabet[] = {' ', ' ', '/', '/', '\\', '\\', 'A', 'b', '.', ':', '\t', '\xE9'};
    // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> pick(0, sizeof(alphabet) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        for (int n = length(rng); n > 0; --n)
            text.push_back(alphabet[pick(rng)]);
        const FixedPath once = FixedPath(text.c_str()).GetNormalized();
        const FixedPath twice = once.GetNormalized();
        ASSERT_STREQ(twice.CStr(), once.CStr()) << "input '" << text << "'";
    }
}


TEST(FixedStringTest, WithExtensionAppendsTheSuffixCutAtAPath)
{
    EXPECT_STREQ(FixedString<32>::WithExtension("models\\car", ".mdl").CStr(), "models\\car.mdl");
    // SetExtension would turn "a.b" into "a.mdp"; here the suffix is simply added.
    EXPECT_STREQ(FixedPath::WithExtension("a.b", ".mdp").CStr(), "a.b.mdp"); // no extension is replaced
    const std::string longName(258, 'x');
    // 258 + 4 is 262, two over the path capacity, so only ".m" of the suffix survives.
    const FixedPath cut = FixedPath::WithExtension(longName.c_str(), ".mdl");
    EXPECT_EQ(cut.Length(), 260u);
    EXPECT_EQ(std::string(cut.CStr()).substr(256), "xx.m");
}

} // namespace
} // namespace zel
