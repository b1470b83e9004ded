/*
 * Checks the string helpers, the wildcard matcher, the text formatters, a temporary buffer that
 * moves between inline and heap storage, and the small containers. Most string tests pin down the
 * edges: null and empty input, text that is cut, numbers that overflow. Where a helper has many
 * cases, a local table drives one loop that prints the failing input. The container tests share
 * one counted object whose destructor records its id in a number owned by the test, so a single
 * integer shows which objects died and in what order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kernel/Containers.h"
#include "kernel/Str.h"
#include "kernel/TempBuffer.h"

namespace zel {
namespace {

TEST(StrTest, StrToFloatParsesByHand)
{
    struct Case {
        const char* text;
        float expected;
    };
    // Parsing stops at the first character that does not fit and keeps what was read: "1.5abc"
    // gives 1.5, while " 1" gives 0 because leading blanks are not skipped. An exponent mark
    // without digits is dropped, so "3e" is 3. Exponents too long for an int must still end in
    // infinity or zero.
    const Case cases[] = {
        {"-.5", -0.5f},   {"1e3", 1000.0f}, {"2.5E-1", 0.25f}, {" 1", 0.0f},    {"1.5abc", 1.5f},
        {".", 0.0f},      {"+7", 7.0f},     {"12.", 12.0f},    {"3e", 3.0f},    {"3e+2", 300.0f},
        {"abc", 0.0f},    {"", 0.0f},       {"0.125", 0.125f}, {"-2e-2", -0.02f}, {"1.5e1x", 15.0f},
        {"1e99999999999", INFINITY},        {"1e-99999999999", 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(StrToFloat(c.text), c.expected) << "'" << c.text << "'";
    EXPECT_EQ(StrToFloat(nullptr), 0.0f);
}

TEST(StrTest, StrIsNumber)
{
    struct Case {
        const char* text;
        bool expected;
    };
    // True does not promise a digit: empty text, a lone minus and a lone dot all pass. A plus sign
    // or an exponent fails, although StrToFloat reads both.
    const Case cases[] = {
        {"", true},     {"-", true},     {".", true},     {"-.", true},   {"12", true},   {"-1.5", true},
        {"1.2.3", false}, {"+1", false}, {"1e3", false},  {"--1", false}, {" 1", false},  {"1-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StrIsNumber(c.text), c.expected) << "'" << c.text << "'";
    EXPECT_FALSE(StrIsNumber(nullptr));
}

TEST(StrTest, ComparisonsTreatNullAsEmpty)
{
    EXPECT_EQ(StrCmp(nullptr, ""), 0);
    EXPECT_EQ(StrCmp(nullptr, "a"), -1);
    EXPECT_EQ(StrCmp("a", nullptr), 1);
    // StrCmp is held to exactly -1, 0 or 1; the unequal results of StrICmp and StrNCmp are checked
    // more loosely.
    EXPECT_EQ(StrCmp("abc", "abd"), -1);
    // Unsigned bytes: a byte above 127 sorts after ASCII.
    EXPECT_EQ(StrCmp("\xE0", "z"), 1);

    EXPECT_EQ(StrICmp("Hello", "hELLO"), 0);
    // By raw bytes 'B' (66) sorts before 'a' (97), so this holds only if case is folded before
    // ordering.
    EXPECT_LT(StrICmp("apple", "Banana"), 0);
    EXPECT_EQ(StrICmp(nullptr, ""), 0);

    EXPECT_EQ(StrNCmp("abcX", "abcY", 3), 0);
    EXPECT_NE(StrNCmp("abcX", "abcY", 4), 0);
    EXPECT_EQ(StrNCmp("a", "b", 0), 0);
    EXPECT_EQ(StrNCmp(nullptr, nullptr, 5), 0);

    EXPECT_TRUE(StrNEqual(nullptr, "", 3));
    EXPECT_FALSE(StrNEqual(nullptr, "a", 3));
    EXPECT_TRUE(StrNEqual("x", "y", 0));
    EXPECT_TRUE(StrIEqual(nullptr, nullptr));
    EXPECT_TRUE(StrIEqual(nullptr, ""));
    EXPECT_FALSE(StrIEqual(nullptr, "a"));
    EXPECT_TRUE(StrIEqual("DataSources.TXT", "datasources.txt"));
}

TEST(StrTest, CopyAndCatCutAtCapacity)
{
    char buf[6];
    // A cut copy still returns the buffer, so the result does not reveal the cut. Null is kept for
    // a zero capacity, a null destination or a null source.
    EXPECT_EQ(StrCopy(buf, sizeof(buf), "abcdefgh"), buf);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(StrCopy(buf, 0, "a"), nullptr);
    EXPECT_EQ(StrCopy(nullptr, 4, "a"), nullptr);
    EXPECT_EQ(StrCopy(buf, 4, nullptr), nullptr);

    EXPECT_EQ(StrCopyN(buf, sizeof(buf), "abcdef", 2), buf);
    EXPECT_STREQ(buf, "ab");
    // A count of zero is refused, not treated as a copy of empty text.
    EXPECT_EQ(StrCopyN(buf, sizeof(buf), "abc", 0), nullptr);

    StrCopy(buf, sizeof(buf), "ab");
    EXPECT_EQ(StrCat(buf, sizeof(buf), "cdefg"), buf);
    EXPECT_STREQ(buf, "abcde");
    // No terminator within the capacity: refused, nothing read or written past it.
    char full[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(StrCat(full, sizeof(full), "x"), nullptr);
    EXPECT_EQ(std::memcmp(full, "abcd", 4), 0);
}

TEST(StrTest, SearchAndConversions)
{
    const char* text = "models/car.body.dff";
    EXPECT_EQ(StrStr(text, "body"), text + 11);
    EXPECT_EQ(StrStr("", "a"), nullptr);
    EXPECT_EQ(StrStr(nullptr, "a"), nullptr);
    EXPECT_EQ(StrStr(text, nullptr), nullptr);

    // The result counts from the start of the text, not from the start index. With no dot left it
    // is the text's length, 3 for "abc"; a start at the end, a negative start or null text gives
    // -1.
    EXPECT_EQ(StrFindDot(text, 0), 10);
    EXPECT_EQ(StrFindDot(text, 11), 15);
    EXPECT_EQ(StrFindDot("abc", 0), 3);
    EXPECT_EQ(StrFindDot("abc", 3), -1);
    EXPECT_EQ(StrFindDot("abc", -1), -1);
    EXPECT_EQ(StrFindDot(nullptr, 0), -1);

    EXPECT_EQ(StrToInt("-42xyz"), -42);
    EXPECT_EQ(StrToInt(nullptr), 0);
    EXPECT_EQ(StrToInt("99999999999"), 2147483647);
    EXPECT_EQ(StrToUInt("4000000000"), 4000000000u);
    // A minus sign wraps round, so "-1" gives the same value as an overflow and a caller cannot
    // tell them apart.
    EXPECT_EQ(StrToUInt("-1"), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUInt("99999999999"), 0xFFFFFFFFu);
    EXPECT_EQ(StrToUInt(nullptr), 0u);

    EXPECT_TRUE(StrToBool("YES"));
    EXPECT_TRUE(StrToBool("True"));
    EXPECT_TRUE(StrToBool("1"));
    EXPECT_FALSE(StrToBool("on"));
    EXPECT_FALSE(StrToBool("2"));
    EXPECT_FALSE(StrToBool(nullptr));

    EXPECT_EQ(StrLen(nullptr), 0u);
    EXPECT_TRUE(StrIsEmpty(nullptr));
    EXPECT_TRUE(StrIsEmpty(""));
    EXPECT_FALSE(StrIsEmpty(" "));

    char path[] = "Data/Textures/Stone.DDS";
    // "Data/Textures" is exactly 13 characters, so the slash at index 13 and the capitals after it
    // stay.
    StrLowerBackslash(path, 13); // only the first 13 characters
    EXPECT_STREQ(path, "data\\textures/Stone.DDS");
}

TEST(StrTest, WildcardMatch)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool expected;
    };
    // The pattern must cover the whole text: "*a*b" fails on "xaxxbc" because of the trailing c. A
    // '*' may match nothing, a '?' needs exactly one character.
    const Case cases[] = {
        {"*.lua", "scripts/zelsys.lua", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"*", "", true},
        {"", "", true},
        {"", "a", false},
        {"a*", "a", true},
        {"*a*b", "xaxxb", true},
        {"*a*b", "xaxxbc", false},
        {"a*b*c", "abbbc", true},
        {"*.lua", "x.luac", false},
        {"*.LUA", "x.lua", false}, // case-sensitive
        {"**?", "q", true},
        {"ab*", "a", false},
        {"*ab", "aab", true}, // the '*' must give back a character it tried to keep
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.text), c.expected) << c.pattern << " vs " << c.text;
}

TEST(StrTest, SPrintfReportsCuts)
{
    char buf[8];
    EXPECT_EQ(SPrintf(buf, sizeof(buf), "%d", 1234), 4);
    EXPECT_STREQ(buf, "1234");
    // A cut is reported by a negative result, yet the buffer still holds the first 7 characters
    // and a terminator.
    EXPECT_LT(SPrintf(buf, sizeof(buf), "%s", "0123456789"), 0);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_EQ(SPrintf(nullptr, 8, "x"), -1);

    char big[300];
    std::memset(big, 'x', sizeof(big));
    SPrintf256(big, "%s", std::string(400, 'a').c_str());
    EXPECT_EQ(std::strlen(big), 255u);
    EXPECT_EQ(big[256], 'x'); // nothing written past the 256 bytes
}

TEST(StrTest, FormatRotatesSixteenBuffers)
{
    EXPECT_EQ(Format(nullptr), nullptr);
    const char* first = Format("call %d", 1);
    EXPECT_STREQ(first, "call 1");
    const char* results[FORMAT_BUFFER_COUNT];
    results[0] = first;
    // Starts at 1 because the call above already took a buffer.
    for (u32 i = 1; i < FORMAT_BUFFER_COUNT; ++i) {
        results[i] = Format("call %u", i + 1);
        EXPECT_NE(results[i], first);
    }
    // The first text stays valid through 15 further calls...
    EXPECT_STREQ(first, "call 1");
    // ...and the 17th call reuses its buffer.
    const char* seventeenth = Format("call %d", 17);
    // This compares addresses, so one more Format call anywhere earlier in this test would shift
    // the rotation and break it.
    EXPECT_EQ(seventeenth, first);
    EXPECT_STREQ(first, "call 17");

    const std::string longText(2000, 'z');
    EXPECT_EQ(std::strlen(Format("%s", longText.c_str())), FORMAT_BUFFER_SIZE - 1);
}

// Tells the storage apart by address: inline data lies within the bytes of the buffer object
// itself, a heap block lies outside them.
template <u32 N>
bool IsInline(const TempBuffer<N>& buffer)
{
    const u8* self = reinterpret_cast<const u8*>(&buffer);
    return buffer.Data() >= self && buffer.Data() < self + sizeof(buffer);
}

TEST(TempBufferTest, InlineUpToCapacityHeapAbove)
{
    TempBuffer<16> buffer(16);
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 16u);
    EXPECT_TRUE(IsInline(buffer));

    buffer.Allocate(17);
    ASSERT_NE(buffer.Data(), nullptr);
    EXPECT_EQ(buffer.Size(), 17u);
    EXPECT_FALSE(IsInline(buffer));
    std::memset(buffer.Data(), 0xAB, 17); // the sanitizers check that all 17 bytes are ours

    // Going back below N frees the heap block (the leak checker would see it otherwise).
    buffer.Allocate(4);
    EXPECT_TRUE(IsInline(buffer));
    TempBuffer<16> scoped(3000);
    std::memset(scoped.Data(), 0, 3000); // freed by the destructor
}

// The count starts at 0, so the first owner brings it to 1. Release deletes the object at zero, so
// a counted instance must come from new.
struct Counted {
    explicit Counted(int* deletedOrder, int id) : order(deletedOrder), id(id) {}
    // Appends the id as a decimal digit: deleting 5, 4 and 1 takes the number from 0 to 5, 54 and
    // 541. Ids must stay single digits.
    virtual ~Counted() { *order = *order * 10 + id; }
    virtual void AddRef() { ++refs; }
    virtual void Release()
    {
        if (--refs == 0)
            delete this;
    }
    int* order;
    int id;
    int refs = 0;
};

TEST(ContainersTest, PtrArrayEraseRangeAndDeleteAll)
{
    int order = 0;
    PtrArray<Counted> array;
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(array.Add(new Counted(&order, i)));
    // EraseRange drops the pointers without deleting the objects, so the test keeps them to delete
    // itself.
    Counted* second = array[1];
    Counted* third = array[2];
    // The end index is exclusive: indices 1 and 2 go, 3 stays.
    array.EraseRange(1, 3); // removes the 2nd and 3rd
    ASSERT_EQ(array.Count(), 3u);
    EXPECT_EQ(array[0]->id, 1);
    EXPECT_EQ(array[1]->id, 4);
    EXPECT_EQ(array[2]->id, 5);
    delete second;
    delete third;
    // The two deletes above left 23 here.
    order = 0;
    array.DeleteAll();
    EXPECT_EQ(array.Count(), 0u);
    EXPECT_EQ(order, 541); // the last first
}

TEST(ContainersTest, BitArrayResizeStartsFromZero)
{
    BitArray bits;
    ASSERT_TRUE(bits.Resize(9));
    EXPECT_EQ(bits.GetBitCount(), 9u);
    bits.Set(8, true);
    bits.Set(9, true); // past the end: ignored
    EXPECT_TRUE(bits.Get(8));
    EXPECT_FALSE(bits.Get(9));
    ASSERT_TRUE(bits.Resize(16));
    // Growing does not keep old bits: bit 8 was set before and is still in range, but reads as
    // clear.
    EXPECT_FALSE(bits.Get(8));
    ASSERT_TRUE(bits.Resize(0));
    EXPECT_EQ(bits.GetBytes(), nullptr);
}

TEST(ContainersTest, RefPtrSelfAssignKeepsObject)
{
    int order = 0;
    Counted* object = new Counted(&order, 7);
    {
        RefPtr<Counted> a(object);
        // Releasing first would take the count from 1 to 0 and delete the object being assigned.
        a.Assign(object); // adds before it releases: the object survives
        EXPECT_EQ(object->refs, 1);
        RefPtr<Counted> b = a;
        EXPECT_EQ(object->refs, 2);
        b.Assign(nullptr);
        EXPECT_EQ(object->refs, 1);
        EXPECT_EQ(order, 0);
    }
    // The object is gone once the block ends, so only the recorded number may be read here.
    EXPECT_EQ(order, 7);
}

TEST(ContainersTest, SimpleListAndPtrVector)
{
    SimpleList<int> list;
    EXPECT_EQ(list.ResetAndFront(), nullptr);
    for (int i = 0; i < 20; ++i)
        list.Add(i * 2);
    int sum = 0;
    // The list holds its own cursor: ResetAndFront rewinds it, Next moves it on, and null ends the
    // walk.
    for (int* p = list.ResetAndFront(); p; p = list.Next())
        sum += *p;
    EXPECT_EQ(sum, 380);

    int order = 0;
    PtrVector<Counted> vec;
    vec.push_back(new Counted(&order, 1));
    vec.push_back(nullptr);
    vec.push_back(new Counted(&order, 3));
    // The null entry is passed over and deletion runs from the back: 3, then 1, gives 31.
    vec.DeleteAll();
    EXPECT_TRUE(vec.empty());
    EXPECT_EQ(order, 31);
}

} // namespace
} // namespace zel
