// Value tables: the grammar of a definition and the lookup over time.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "kernel/Lexan.h"
#include "rendersystem/ValueTable.h"

namespace zel::test {

namespace {

bool ParseTable(const char* text, rend::ValueTable& table)
{
    Lexan lexer;
    if (!lexer.OpenBuffer(text, static_cast<u32>(std::strlen(text)), "tables.mmt", 0))
        return false;
    return table.Parse(lexer);
}

TEST(ValueTableTest, LookupInterpolatesSnapsAndClamps)
{
    struct Case {
        const char* text;
        float x;
        float expected;
    };
    const Case cases[] = {
        {"ramp { 4 { 0 1 2 3 } }", 0.5f, 1.5f},
        {"ramp { 4 snap { 0 1 2 3 } }", 0.5f, 1.0f},
        {"ramp { clamp 4 { 0 1 2 3 } }", 2.0f, 3.0f},
        {"ramp { clamp 4 { 0 1 2 3 } }", -1.0f, 0.0f},
        // Without clamp the index wraps every count - 1 steps.
        {"ramp { 4 { 0 1 2 3 } }", 1.5f, 1.5f},
        {"ramp { 3 { 0 -2 4 } }", 0.25f, -1.0f},
        // Values the count declares but the block leaves out are zero.
        {"ramp { 4 { 8 } }", 0.5f, 0.0f},
        {"ramp { 4 { 8 } }", 1.0f / 6.0f, 4.0f},
        {"one { 1 clamp { 7 } }", 0.9f, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.x));
        rend::ValueTable table;
        ASSERT_TRUE(ParseTable(c.text, table));
        EXPECT_FLOAT_EQ(table.Lookup(c.x), c.expected);
    }
}

TEST(ValueTableTest, ParseRefusesTablesThatCannotBeLookedUp)
{
    const char* const refused[] = {
        "one { 1 { 7 } }",      // one value without clamp: the wrap would divide by zero
        "one { 1 snap { 7 } }", // snap does not help
        "none { clamp }",       // no values at all
        "open 4 { 0 1 2 3 }",   // no "{" after the name
        "cut { 4 { 0 1",        // input ends inside
        "huge { 99999999 }",    // more values than any table may declare
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        rend::ValueTable table;
        EXPECT_FALSE(ParseTable(text, table));
    }

    // Too many values or a stray token in the block end it with an error but still give
    // a table of the declared count; an unknown keyword is skipped.
    rend::ValueTable table;
    ASSERT_TRUE(ParseTable("t { 2 { 1 2 3 4 } bogus clamp }", table));
    EXPECT_EQ(table.GetCount(), 2u);
    EXPECT_EQ(table.GetFlags(), rend::ValueTable::FLAG_CLAMP);
    EXPECT_FLOAT_EQ(table.Lookup(1.0f), 2.0f);
    ASSERT_TRUE(ParseTable("t { 3 { 1 x 5 } }", table));
    EXPECT_FLOAT_EQ(table.Lookup(0.25f), 0.5f);
    EXPECT_EQ(table.GetName(), "t");

    // A non-finite time gives a value of the table, not a wild index.
    ASSERT_TRUE(ParseTable("t { 3 { 1 2 3 } }", table));
    EXPECT_FLOAT_EQ(table.Lookup(std::numeric_limits<float>::infinity()), 1.0f);
}

} // namespace

} // namespace zel::test
