/*
 * Checks console variables from text to value and back: parsing, limits, saturation, conversion
 * between types, change callbacks, the default test and the registry. Most tests make a local
 * CVar, set it and compare what the getters return. Registration is what applies a default text,
 * so a test that depends on the default registers the variable first or sets the value itself. The
 * registry is shared with the engine's own variables, so tests compare its size with a count taken
 * at their start, and local variables leave it when they are destroyed.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/CVar.h"
#include "kernel/Memory.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// Registered by the test main's start-up registration, like every engine variable.
int g_staticCallbackCalls = 0;
// Accepts each change and counts it. The start-up test expects exactly one call, made when
// registration applies the default "hello".
bool CountStaticCallback(CVar*, void*)
{
    ++g_staticCallbackCalls;
    return true;
}
// The default lies above the maximum on purpose: after start-up the value must be 2, not 7.5.
CVar s_staticFloat("cvartest_staticFloat", CVAR_FLOAT, "7.5", CVAR_NONE, 0.0f, 2.0f);
CVar s_staticString("cvartest_staticString", CVAR_STRING, "hello", CVAR_ARCHIVE, CountStaticCallback);
// These two names differ only in case, so start-up registration can keep just one of them.
CVar s_dupLower("cvartest_dupName", CVAR_INT, "1");
CVar s_dupUpper("CVARTEST_DUPNAME", CVAR_INT, "2");

// A change callback whose answer and observations the test controls.
struct CallbackProbe {
    // When false, OnChange refuses the change: the setter returns false and the variable gets its
    // previous value back.
    bool accept = true;
    int calls = 0;
    std::string seenText; // the variable's text while the callback ran

    // The probe arrives through the data pointer given to the CVar constructor, so it has to
    // outlive the variable. The new value is already in place during the call, which is why
    // GetText shows it here.
    static bool OnChange(CVar* var, void* data)
    {
        auto* probe = static_cast<CallbackProbe*>(data);
        ++probe->calls;
        probe->seenText = var->GetText();
        return probe->accept;
    }
};

// Returns a copy, so a text saved by a test stays as it was when the variable's own buffer
// changes.
std::string Text(CVar& var)
{
    return var.GetText();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Text to value

struct IntTextCase {
    const char* text;
    int minValue;
    int maxValue;
    bool ok;
    int value; // after the set; 5 (the value before) when it fails
};

TEST(CVarTest, IntTextParsesSaturatesAndRefusesValuesOutsideTheLimits)
{
    // The prefix picks the base: "010" is octal 8, and "08" stops at the 8, which is no octal
    // digit, and gives 0. Text after the number is ignored, so "12abc" is 12. At least one digit
    // is needed: "-" and "0x" are refused, while "0xg" counts as 0.
    const IntTextCase cases[] = {
        {"0x1F", INT_MIN, INT_MAX, true, 31},
        {"0X1f", INT_MIN, INT_MAX, true, 31},
        {"010", INT_MIN, INT_MAX, true, 8},
        {"08", INT_MIN, INT_MAX, true, 0},
        {"12abc", INT_MIN, INT_MAX, true, 12},
        {" \t\n42", INT_MIN, INT_MAX, true, 42},
        {"+7", INT_MIN, INT_MAX, true, 7},
        {"-12", INT_MIN, INT_MAX, true, -12},
        {"-0x10", INT_MIN, INT_MAX, true, -16},
        {"0xg", INT_MIN, INT_MAX, true, 0},
        {"-", INT_MIN, INT_MAX, false, 5},
        {"abc", INT_MIN, INT_MAX, false, 5},
        {"", INT_MIN, INT_MAX, false, 5},
        {"   ", INT_MIN, INT_MAX, false, 5},
        {"0x", INT_MIN, INT_MAX, false, 5},
        {"- 3", INT_MIN, INT_MAX, false, 5},
        // A value outside the variable's limits is refused (with a warning), not clamped.
        {"20000", 0, 10000, false, 5},
        {"-3", 0, 10000, false, 5},
        {"10000", 0, 10000, true, 10000},
        // Overflow saturates at the 32-bit limits, then the limits apply.
        {"2147483647", INT_MIN, INT_MAX, true, INT_MAX},
        {"2147483648", INT_MIN, INT_MAX, true, INT_MAX},
        {"99999999999999999999999", INT_MIN, INT_MAX, true, INT_MAX},
        {"-2147483648", INT_MIN, INT_MAX, true, INT_MIN},
        {"-2147483649", INT_MIN, INT_MAX, true, INT_MIN},
        {"4294967296", INT_MIN, INT_MAX, true, INT_MAX},
        {"040000000000", INT_MIN, INT_MAX, true, INT_MAX},
        {"-040000000000", INT_MIN, INT_MAX, true, INT_MIN},
        {"99999999999", 0, 100, false, 5},
        {"-99999999999", 0, 100, false, 5},
        // Hexadecimal texts of up to 32 bits are bit patterns; longer ones saturate.
        {"0xffffffff", INT_MIN, INT_MAX, true, -1},
        {"0x80000000", INT_MIN, INT_MAX, true, INT_MIN},
        {"0x00000000ffffffff", INT_MIN, INT_MAX, true, -1},
        {"0x100000000", INT_MIN, INT_MAX, true, INT_MAX},
        {"-0x100000000", INT_MIN, INT_MAX, true, INT_MIN},
        {"0xffffffffffffffffffff", INT_MIN, INT_MAX, true, INT_MAX},
        {"0x100000000", 0, 100, false, 5},
    };
    for (const IntTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        CVar var("cvartest_int", CVAR_INT, "5", CVAR_NONE, c.minValue, c.maxValue);
        // 5 lies inside the limits of every row, so it is stored unchanged and shows afterwards
        // whether a refused text left the value alone.
        ASSERT_TRUE(var.SetInt(5));
        // Opened after SetInt, so the lines counted below come from SetText alone.
        test::LogCapture log;
        EXPECT_EQ(var.SetText(c.text), c.ok);
        EXPECT_EQ(var.GetInt(), c.value);
        // A refusal says so once, naming the variable.
        EXPECT_EQ(log.Lines().size(), c.ok ? 0u : 1u);
        if (!c.ok && !log.Lines().empty()) {
            EXPECT_NE(log.Lines()[0].text.find("'cvartest_int'"), std::string::npos) << log.Lines()[0].text;
        }
    }
}

TEST(CVarTest, ParseIntReportsWhereTheNumberEnded)
{
    int value = 0;
    const char* end = nullptr;
    const char* text = "  12abc";
    ASSERT_TRUE(CVar::ParseInt(text, INT_MIN, INT_MAX, &value, &end));
    EXPECT_EQ(value, 12);
    // Two blanks and two digits were read, so the end is at offset 4, on the 'a'.
    EXPECT_EQ(end, text + 4);
    // A null text is a plain failure, and the end pointer may be left out.
    EXPECT_FALSE(CVar::ParseInt(nullptr, INT_MIN, INT_MAX, &value));
}

TEST(CVarTest, HexVariableShowsAndParsesThe32BitPattern)
{
    // With CVAR_HEX the limits 0 to 10 do not restrict texts: the default is kept as -1, and 0x1F,
    // which is 31, is accepted below. The text has eight lower-case digits.
    CVar var("cvartest_hexMask", CVAR_INT, "0xffffffff", CVAR_HEX, 0, 10);
    ASSERT_TRUE(CVarRegistry::Register(&var));
    EXPECT_EQ(var.GetInt(), -1);
    EXPECT_EQ(Text(var), "0xffffffff");
    EXPECT_TRUE(var.IsDefault());

    // Parsed without the variable's limits.
    EXPECT_TRUE(var.SetText("0x1F"));
    EXPECT_EQ(Text(var), "0x0000001f");
    EXPECT_FALSE(var.IsDefault());
    // A decimal text beyond the int range saturates rather than becoming a pattern.
    EXPECT_TRUE(var.SetText("4294967295"));
    EXPECT_EQ(Text(var), "0x7fffffff");
}

struct FloatTextCase {
    const char* text;
    float minValue;
    float maxValue;
    bool ok;
    float value; // 5 when it fails
};

TEST(CVarTest, FloatTextParsesAndRefusesValuesOutsideTheLimits)
{
    // A lone point counts as 0, but "e5" has no number before its exponent and is refused. An
    // exponent without digits is ignored, so "2e" is 2. Values too large for a float saturate at
    // FLT_MAX, and the two very long exponents check that counting the exponent does not overflow.
    const FloatTextCase cases[] = {
        {"30.0", -FLT_MAX, FLT_MAX, true, 30.0f},
        {"-0.25", -FLT_MAX, FLT_MAX, true, -0.25f},
        {"  +.5", -FLT_MAX, FLT_MAX, true, 0.5f},
        {".", -FLT_MAX, FLT_MAX, true, 0.0f},
        {"0.1", -FLT_MAX, FLT_MAX, true, 0.1f},
        {"1e3", -FLT_MAX, FLT_MAX, true, 1000.0f},
        {"1.5E-2", -FLT_MAX, FLT_MAX, true, 0.015f},
        {"2e", -FLT_MAX, FLT_MAX, true, 2.0f},
        {"7.25xyz", -FLT_MAX, FLT_MAX, true, 7.25f},
        {"1e39", -FLT_MAX, FLT_MAX, true, FLT_MAX},
        {"-1e99999999999", -FLT_MAX, FLT_MAX, true, -FLT_MAX},
        {"1e-99999999999", -FLT_MAX, FLT_MAX, true, 0.0f},
        // Refused: the value stays the 1 that SetFloat(5) clamped to.
        {"2", 0.0f, 1.0f, false, 1.0f},
        {"-1", 0.0f, 1.0f, false, 1.0f},
        {"0.5", 0.0f, 1.0f, true, 0.5f},
        {"", -FLT_MAX, FLT_MAX, false, 5.0f},
        {"-", -FLT_MAX, FLT_MAX, false, 5.0f},
        {"abc", -FLT_MAX, FLT_MAX, false, 5.0f},
        {"e5", -FLT_MAX, FLT_MAX, false, 5.0f},
    };
    for (const FloatTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        CVar var("cvartest_float", CVAR_FLOAT, "5", CVAR_NONE, c.minValue, c.maxValue);
        // SetFloat clamps where SetText refuses: with the limits 0 to 1 the 5 is stored as 1, and
        // the text "2" then leaves that 1 in place.
        ASSERT_TRUE(var.SetFloat(5.0f));
        EXPECT_EQ(var.SetText(c.text), c.ok);
        EXPECT_FLOAT_EQ(var.GetFloat(), c.value);
    }
}

TEST(CVarTest, FloatTextHasSixDecimals)
{
    // Rounding has to carry into the whole part, as 0.9999999 becomes "1.000000". The value
    // 123.456f prints as "123.456001" because that is the nearest float to six decimals.
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {30.0f, "30.000000"},
        {-0.25f, "-0.250000"},
        {0.9999999f, "1.000000"},
        {123.456f, "123.456001"},
        {0.0f, "0.000000"},
        {2147483520.0f, "2147483520.000000"},
        // Beyond the 32-bit range: the float's exact digits.
        {3.0e9f, "3000000000.000000"},
        {-4294967296.0f, "-4294967296.000000"},
        {FLT_MAX, "340282346638528859811704183484516925440.000000"},
    };
    for (const auto& c : cases) {
        // Enough for the longest text: FLT_MAX needs 39 digits, the point and six decimals, 46
        // characters in all.
        char out[64];
        CVar::FormatFloat(c.value, out, sizeof(out));
        EXPECT_STREQ(out, c.text) << c.value;
    }
}

// A value written to a configuration file and read back many times must not creep.
TEST(CVarTest, FloatTextSurvivesRepeatedSaveAndLoad)
{
    const float values[] = {14548.4717f, 13994.4316f, 50290.3125f, -493.663971f, 0.1f,
                            1234.5677f,  8388607.5f,  -3.0e9f,     FLT_MAX,      1.0e-5f};
    for (float v : values) {
        CVar var("cvartest_roundTrip", CVAR_FLOAT, "0");
        ASSERT_TRUE(var.SetFloat(v));
        // The text after 20 round trips is compared with this first one. Six decimals can lose
        // digits of a small float once, but the text must not change after that.
        const std::string first = Text(var);
        for (int cycle = 0; cycle < 20; ++cycle) {
            const std::string saved = Text(var);
            ASSERT_TRUE(var.SetText(saved.c_str()));
        }
        EXPECT_EQ(Text(var), first) << v;
        // In this list only 0.1f and 1.0e-5f are below 8, and for them the text comparison above
        // is the whole test.
        if (std::fabs(v) >= 8.0f) { // from there on six decimals tell every float apart
            EXPECT_EQ(var.GetFloat(), v) << first;
        }
    }
}

TEST(CVarTest, FloatDefaultAboveTheMaximumStartsAtTheMaximum)
{
    CVar var("cvartest_floatHigh", CVAR_FLOAT, "30.0", CVAR_NONE, 0.0f, 10.0f);
    ASSERT_TRUE(CVarRegistry::Register(&var));
    EXPECT_EQ(var.GetFloat(), 10.0f);
    // The value 10 is compared with the default text's 30, so a variable clamped at registration
    // does not count as default.
    EXPECT_FALSE(var.IsDefault());
    // The same for a record registered at start-up.
    EXPECT_EQ(s_staticFloat.GetFloat(), 2.0f);
}

TEST(CVarTest, IntLimitsOnAFloatVariableAreFloats)
{
    // Integer literals select int limits on a float variable, and they have to be converted by
    // value. Were their bits read as a float, the maximum would be close to 0 and the text "10"
    // refused below.
    CVar var("cvartest_floatIntLimits", CVAR_FLOAT, "0", CVAR_NONE, 0, 10);
    EXPECT_EQ(var.GetMaxFloat(), 10.0f);
    test::LogCapture log;
    EXPECT_FALSE(var.SetText("20"));
    EXPECT_EQ(var.GetFloat(), 0.0f);
    EXPECT_TRUE(var.SetText("10"));
    EXPECT_EQ(var.GetFloat(), 10.0f);
}

TEST(CVarTest, ColorTextNeedsFourClampedChannels)
{
    CVar var("cvartest_color", CVAR_COLOR, "0 0 0 200");
    ASSERT_TRUE(CVarRegistry::Register(&var));
    // The fourth channel is the top byte, followed by the first, second and third: 200 is 0xc8, so
    // "0 0 0 200" is 0xc8000000.
    EXPECT_EQ(var.GetUInt(), 0xc8000000u);
    EXPECT_TRUE(var.IsDefault());

    EXPECT_FALSE(var.SetText("255 128 0"));
    EXPECT_EQ(var.GetUInt(), 0xc8000000u);
    EXPECT_FALSE(var.SetText("1 2 x 4"));
    EXPECT_EQ(var.GetUInt(), 0xc8000000u);

    // A channel out of range is clamped, not refused: 300 becomes 255 and -5 becomes 0. The first
    // channel then fills the second-highest byte, giving 0xffff0000.
    EXPECT_TRUE(var.SetText("300 -5 0 255"));
    EXPECT_EQ(var.GetUInt(), 0xffff0000u);
    EXPECT_EQ(Text(var), "255 0 0 255");
    // Each channel is an int text of its own: hexadecimal and octal forms work.
    EXPECT_TRUE(var.SetText("0x10 010 7 99999999999"));
    // 0x10 is 16, 010 is octal 8, and the last number saturates as an int and is then clamped to
    // 255.
    EXPECT_EQ(Text(var), "16 8 7 255");
}

TEST(CVarTest, StringVariableKeepsItsText)
{
    CVar var("cvartest_string", CVAR_STRING, "abc");
    ASSERT_TRUE(CVarRegistry::Register(&var));
    EXPECT_EQ(Text(var), "abc");
    const std::string longText(1000, 'x');
    EXPECT_TRUE(var.SetText(longText.c_str()));
    EXPECT_EQ(Text(var), longText);
    // Its own text, handed back, stays intact.
    EXPECT_TRUE(var.SetText(var.GetText()));
    EXPECT_EQ(Text(var), longText);
    // The source points into the variable's own buffer, 10 characters before its end, so the set
    // has to cope with overlapping memory.
    EXPECT_TRUE(var.SetText(var.GetText() + 990));
    EXPECT_EQ(Text(var), "xxxxxxxxxx");
    // A null text sets the empty text and succeeds.
    EXPECT_TRUE(var.SetText(nullptr));
    EXPECT_EQ(Text(var), "");
    // Numeric getters on a string give nothing.
    EXPECT_TRUE(var.SetText("12"));
    EXPECT_EQ(var.GetInt(), 0);
    EXPECT_EQ(var.GetUInt(), 0u);
    EXPECT_EQ(var.GetFloat(), 0.0f);
    EXPECT_FALSE(var.GetBool());
}

TEST(CVarTest, TextBuffersAreChargedToTheKernelTag)
{
    MemoryTag* tag = MemoryTagRegistry::Get()->GetTag("Kernel");
    CVar var("cvartest_tagged", CVAR_STRING, "");
    // Read after the constructor, so the checks below count only what SetText allocates.
    const u32 allocations = tag->allocations.load();
    ASSERT_TRUE(var.SetText(std::string(300, 'k').c_str()));
    EXPECT_EQ(tag->allocations.load(), allocations + 1);
    // A shorter text reuses the buffer; saving a previous text of 300 characters went to
    // the scratch buffer's own tag.
    ASSERT_TRUE(var.SetText("short"));
    EXPECT_EQ(tag->allocations.load(), allocations + 1);
}

// ---------------------------------------------------------------------------------------
// Setting from numbers

enum class SetOp { Int, Float, Bool, UInt };

// One row of the conversion table: a number passed through one of the four setters to a variable
// of the given type, and the text it must then show.
struct ConversionCase {
    CVarType type;
    SetOp op;
    // A double holds every int and u32 exactly, so one field serves all four setters.
    double arg;
    const char* text;
};

// Each setter converts to the variable's own type and then applies its limits, except SetBool,
// which stores 1 in an int variable whose minimum is 5. For an int, 0xffffffff is -1 and is
// clamped to 5; for a float it is a large positive number and is clamped to 100. A colour takes
// the number as packed bits: 300.7 is cut to 300, or 0x12c, which gives "0 1 44 0".
TEST(CVarTest, NumberSettersConvertByType)
{
    // Int variables are limited to 5..100, float variables to -100..100.
    const ConversionCase cases[] = {
        {CVAR_INT, SetOp::Int, 500, "100"},
        {CVAR_INT, SetOp::Int, 50, "50"},
        {CVAR_INT, SetOp::Float, 7.9, "7"},
        {CVAR_INT, SetOp::Float, 1e20, "100"},
        {CVAR_INT, SetOp::Bool, 1, "1"}, // no clamp
        {CVAR_INT, SetOp::UInt, 0xffffffffu, "5"},
        {CVAR_INT, SetOp::UInt, 60, "60"},
        {CVAR_FLOAT, SetOp::Int, -3, "-3.000000"},
        {CVAR_FLOAT, SetOp::Int, 1000, "100.000000"},
        {CVAR_FLOAT, SetOp::Float, 2.5, "2.500000"},
        {CVAR_FLOAT, SetOp::Float, -1e30, "-100.000000"},
        {CVAR_FLOAT, SetOp::Bool, 1, "1.000000"},
        {CVAR_FLOAT, SetOp::UInt, 0xffffffffu, "100.000000"},
        {CVAR_FLOAT, SetOp::UInt, 7, "7.000000"},
        {CVAR_STRING, SetOp::Int, -42, "-42"},
        {CVAR_STRING, SetOp::Float, -0.25, "-0.250000"},
        {CVAR_STRING, SetOp::Bool, 1, "true"},
        {CVAR_STRING, SetOp::Bool, 0, "false"},
        {CVAR_STRING, SetOp::UInt, 0xff336699u, "51 102 153 255"},
        {CVAR_COLOR, SetOp::Int, -1, "255 255 255 255"},
        {CVAR_COLOR, SetOp::Float, 300.7, "0 1 44 0"},
        {CVAR_COLOR, SetOp::Bool, 1, "0 0 1 0"},
        {CVAR_COLOR, SetOp::UInt, 0x80ff0000u, "255 0 0 128"},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "type " << c.type << " op " << static_cast<int>(c.op) << " arg "
                                          << c.arg);
        // Held by pointer because the constructor differs with the type: int limits, float limits
        // or none.
        std::unique_ptr<CVar> var;
        if (c.type == CVAR_INT)
            var = std::make_unique<CVar>("cvartest_conv", c.type, "10", CVAR_NONE, 5, 100);
        else if (c.type == CVAR_FLOAT)
            var = std::make_unique<CVar>("cvartest_conv", c.type, "10", CVAR_NONE, -100.0f, 100.0f);
        else
            var = std::make_unique<CVar>("cvartest_conv", c.type, "");
        // Starts false, so an operation the switch does not handle would fail the check below.
        bool ok = false;
        switch (c.op) {
        case SetOp::Int: ok = var->SetInt(static_cast<int>(c.arg)); break;
        case SetOp::Float: ok = var->SetFloat(static_cast<float>(c.arg)); break;
        case SetOp::Bool: ok = var->SetBool(c.arg != 0); break;
        case SetOp::UInt: ok = var->SetUInt(static_cast<u32>(c.arg)); break;
        }
        EXPECT_TRUE(ok);
        EXPECT_EQ(Text(*var), c.text);
    }
}

TEST(CVarTest, GettersConvertByTypeAndSaturate)
{
    CVar f("cvartest_getFloat", CVAR_FLOAT, "0");
    ASSERT_TRUE(f.SetFloat(-7.9f));
    // The fraction is dropped towards zero, so -7.9 gives -7. GetUInt returns the bits of that
    // same int, 0xfffffff9.
    EXPECT_EQ(f.GetInt(), -7);
    EXPECT_EQ(f.GetUInt(), 0xfffffff9u);
    EXPECT_TRUE(f.GetBool());
    ASSERT_TRUE(f.SetFloat(3.0e38f));
    // The getter has to saturate itself, because converting a float outside the int range is
    // undefined in C++.
    EXPECT_EQ(f.GetInt(), INT_MAX);
    ASSERT_TRUE(f.SetFloat(-3.0e38f));
    EXPECT_EQ(f.GetInt(), INT_MIN);
    ASSERT_TRUE(f.SetFloat(0.0f));
    EXPECT_FALSE(f.GetBool());

    CVar c("cvartest_getColor", CVAR_COLOR, "0 0 0 255");
    ASSERT_TRUE(c.SetText("0 0 0 255"));
    // The same packed bits read two ways: GetInt gives them as a negative int, GetFloat as the
    // unsigned number 4278190080.
    EXPECT_EQ(c.GetInt(), static_cast<int>(0xff000000u));
    EXPECT_EQ(c.GetFloat(), 4278190080.0f);

    CVar i("cvartest_getInt", CVAR_INT, "0");
    ASSERT_TRUE(i.SetInt(-3));
    EXPECT_EQ(i.GetFloat(), -3.0f);
    EXPECT_EQ(i.GetUInt(), 0xfffffffdu);
}

// NaN compares false with both limits, so clamping alone would let it through, and converting it
// to an int is undefined. Each type therefore has to refuse it and keep its value.
TEST(CVarTest, NotANumberIsRefused)
{
    const CVarType types[] = {CVAR_INT, CVAR_FLOAT, CVAR_STRING, CVAR_COLOR};
    for (CVarType type : types) {
        CVar var("cvartest_nan", type, "0");
        // A value other than the default 0, so that a reset to the default would show up as a
        // change.
        ASSERT_TRUE(var.SetInt(1));
        const std::string before = Text(var);
        EXPECT_FALSE(var.SetFloat(NAN));
        EXPECT_EQ(Text(var), before);
    }
}

// ---------------------------------------------------------------------------------------
// Change callback

TEST(CVarTest, RejectingCallbackRestoresThePreviousValue)
{
    // Declared before the variable, so it is destroyed after it and the data pointer stays good.
    CallbackProbe probe;
    CVar var("cvartest_guarded", CVAR_INT, "3", CVAR_NONE, CallbackProbe::OnChange, &probe);
    ASSERT_TRUE(var.SetText("3"));
    // One call for one SetText: constructing the variable does not call the callback.
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.seenText, "3");

    // The text buffer still says "3" while the value moves on without a GetText.
    ASSERT_TRUE(var.SetInt(4));
    probe.accept = false;
    probe.calls = 0;
    // While the callback runs the variable holds 9; the refusal then puts back 4. The text has to
    // follow the value and not come from the stale "3" in the buffer.
    EXPECT_FALSE(var.SetInt(9));
    EXPECT_EQ(probe.calls, 1); // not called again for the restore
    EXPECT_EQ(probe.seenText, "9");
    EXPECT_EQ(var.GetInt(), 4);
    EXPECT_EQ(Text(var), "4");

    // Every other setter must restore in the same way, whatever type it converts from.
    EXPECT_FALSE(var.SetText("11"));
    EXPECT_FALSE(var.SetFloat(12.0f));
    EXPECT_FALSE(var.SetUInt(13));
    EXPECT_FALSE(var.SetBool(false));
    EXPECT_EQ(var.GetInt(), 4);
}

TEST(CVarTest, FailedParseStillCallsTheCallbackWithTheOldValue)
{
    CallbackProbe probe;
    CVar var("cvartest_parseFail", CVAR_COLOR, "1 2 3 4", CVAR_NONE, CallbackProbe::OnChange, &probe);
    ASSERT_TRUE(var.SetText("1 2 3 4"));
    probe.calls = 0;
    // Two channels do not parse, so the set fails although the callback accepts. The callback
    // still runs once and sees the unchanged colour.
    EXPECT_FALSE(var.SetText("9 9"));
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.seenText, "1 2 3 4");
    EXPECT_EQ(Text(var), "1 2 3 4");
}

TEST(CVarTest, RejectingCallbackRestoresTheOldString)
{
    CallbackProbe probe;
    CVar var("cvartest_guardedText", CVAR_STRING, "short", CVAR_NONE, CallbackProbe::OnChange, &probe);
    ASSERT_TRUE(var.SetText("short"));
    probe.accept = false;
    // The callback sees the whole long text before the short one comes back.
    EXPECT_FALSE(var.SetText(std::string(600, 'y').c_str()));
    EXPECT_EQ(probe.seenText, std::string(600, 'y'));
    EXPECT_EQ(Text(var), "short");

    // A previous text longer than the inline save buffer comes back too.
    probe.accept = true;
    const std::string longText(700, 'z');
    ASSERT_TRUE(var.SetText(longText.c_str()));
    probe.accept = false;
    // On a string variable these setters would write a colour text and "true"; after the refusal
    // the 700 characters must be back in full.
    EXPECT_FALSE(var.SetUInt(0xff336699u));
    EXPECT_EQ(Text(var), longText);
    EXPECT_FALSE(var.SetBool(true));
    EXPECT_EQ(Text(var), longText);
}

// ---------------------------------------------------------------------------------------
// Default test and display

TEST(CVarTest, IsDefaultFollowsEachTypesRule)
{
    // Int without the hex flag: the default is read as a plain decimal.
    CVar plain("cvartest_defInt", CVAR_INT, " -12");
    // Set by hand, because the variable is not registered and nothing has applied its default yet.
    ASSERT_TRUE(plain.SetText(plain.GetDefaultText()));
    EXPECT_TRUE(plain.IsDefault());
    CVar hexText("cvartest_defIntHexText", CVAR_INT, "0x10");
    ASSERT_TRUE(hexText.SetText("0x10"));
    // The value is 16, but the default "0x10" read as plain decimal stops at the x and gives 0. So
    // 16 is not the default, and 0 is.
    EXPECT_FALSE(hexText.IsDefault());
    ASSERT_TRUE(hexText.SetInt(0));
    EXPECT_TRUE(hexText.IsDefault());
    CVar nullDefault("cvartest_defNull", CVAR_INT, nullptr);
    EXPECT_TRUE(nullDefault.IsDefault());

    // Float: within 0.00001.
    CVar f("cvartest_defFloat", CVAR_FLOAT, "0.5");
    // 0.500005 differs from 0.5 by 0.000005 and is within the tolerance; 0.50002 below differs by
    // 0.00002 and is not.
    ASSERT_TRUE(f.SetFloat(0.500005f));
    EXPECT_TRUE(f.IsDefault());
    ASSERT_TRUE(f.SetFloat(0.50002f));
    EXPECT_FALSE(f.IsDefault());

    // String: exact, case-sensitive; a null default equals the empty text.
    CVar s("cvartest_defString", CVAR_STRING, "abc");
    ASSERT_TRUE(s.SetText("ABC"));
    EXPECT_FALSE(s.IsDefault());
    ASSERT_TRUE(s.SetText("abc"));
    EXPECT_TRUE(s.IsDefault());
    CVar sNull("cvartest_defStringNull", CVAR_STRING, nullptr);
    EXPECT_TRUE(sNull.IsDefault());

    // Colour: a default that does not parse counts as 0.
    CVar c("cvartest_defColor", CVAR_COLOR, "1 2 3");
    // Three channels do not parse, so the default counts as 0, which is also what the unset
    // variable holds. "1 2 3 0" below packs to 0x00010203 and differs.
    EXPECT_TRUE(c.IsDefault());
    ASSERT_TRUE(c.SetText("1 2 3 0"));
    EXPECT_FALSE(c.IsDefault());
}

TEST(CVarTest, SecretVariableHidesItsTextFromDisplays)
{
    CVar var("cvartest_password", CVAR_STRING, "", CVAR_SECRET);
    ASSERT_TRUE(var.SetText("hunter2"));
    // Only the display text is hidden; GetText still returns the real one, so code that prints a
    // variable has to use GetDisplayText.
    EXPECT_STREQ(var.GetDisplayText(), "****");
    EXPECT_STREQ(var.GetText(), "hunter2");
    CVar open("cvartest_open", CVAR_STRING, "");
    ASSERT_TRUE(open.SetText("visible"));
    EXPECT_STREQ(open.GetDisplayText(), "visible");
}

// ---------------------------------------------------------------------------------------
// Registry

TEST(CVarTest, NamesCompareIgnoringCaseWithNullFirst)
{
    EXPECT_LT(CVarRegistry::CompareNames(nullptr, ""), 0);
    EXPECT_GT(CVarRegistry::CompareNames("", nullptr), 0);
    EXPECT_EQ(CVarRegistry::CompareNames("joy_deadZone", "JOY_DEADZONE"), 0);
    // When one name is the beginning of the other, the shorter comes first.
    EXPECT_LT(CVarRegistry::CompareNames("ab", "ABC"), 0);
    // Shows that case is folded to lower: '_' sorts before 'b' but after 'B', so folding to upper
    // would turn this order round.
    EXPECT_LT(CVarRegistry::CompareNames("a_b", "aBc"), 0); // '_' below every lower-case letter
    EXPECT_GT(CVarRegistry::CompareNames("Zeta", "alpha"), 0);
}

// Find remembers its answers by the name's text: a name asked again, missing or found,
// follows every registration and removal, and a reused buffer is read afresh.
TEST(CVarTest, RepeatedLookUpsFollowTheRegistry)
{
    // One buffer serves all the look-ups and its text changes between steps, so an answer
    // remembered by address instead of by text would be wrong.
    char name[64];
    std::strcpy(name, "cvartest_lookUp");
    CVar var("cvartest_lookUp", CVAR_INT, "3");
    CVar other("cvartest_lookUpOther", CVAR_INT, "4");
    const char* const longName = "cvartest_aNameLongerThanTheLookUpsRemember";
    CVar longVar(longName, CVAR_INT, "5");
    struct Step {
        const char* what;
        // Runs before the step's two look-ups. An ASSERT inside it leaves only the lambda, and the
        // look-ups then show the failure.
        std::function<void()> change;
        CVar* expected;
    };
    const Step steps[] = {
        {"not registered yet", [] {}, nullptr},
        {"asked again", [] {}, nullptr},
        {"registered", [&] { ASSERT_TRUE(CVarRegistry::Register(&var)); }, &var},
        {"asked again", [] {}, &var},
        {"another name in the same buffer", [&] {
             ASSERT_TRUE(CVarRegistry::Register(&other));
             std::strcpy(name, "cvartest_lookUpOther");
         }, &other},
        {"the first name again in the buffer", [&] { std::strcpy(name, "CVARTEST_LOOKUP"); }, &var},
        {"removed", [&] { CVarRegistry::Unregister(&var); }, nullptr},
        {"a long name", [&] {
             ASSERT_TRUE(CVarRegistry::Register(&longVar));
             std::strcpy(name, longName);
         }, &longVar},
        {"the long name removed", [&] { CVarRegistry::Unregister(&longVar); }, nullptr},
    };
    for (const Step& step : steps) {
        step.change();
        // Asked twice: the first look-up may have to search, and the second must give the same
        // answer when it is remembered.
        EXPECT_EQ(CVar::Find(name), step.expected) << step.what;
        EXPECT_EQ(CVar::Find(name), step.expected) << step.what << ", twice";
    }
    // The steps have already removed the other two variables.
    CVarRegistry::Unregister(&other);
}

TEST(CVarTest, RegistryFindsIgnoringCaseAndStaysSorted)
{
    CVar dead("cvartest_joy_deadZone", CVAR_INT, "250");
    CVar early("cvartest_AAA", CVAR_INT, "1");
    CVar late("cvartest_zzz", CVAR_INT, "1");
    // Taken first because the engine's variables are already in the registry.
    const u32 before = CVarRegistry::GetCount();
    // Registered out of alphabetical order, so the sorted walk below shows that the registry puts
    // them in place.
    ASSERT_TRUE(CVarRegistry::Register(&late));
    ASSERT_TRUE(CVarRegistry::Register(&dead));
    ASSERT_TRUE(CVarRegistry::Register(&early));
    EXPECT_EQ(CVarRegistry::GetCount(), before + 3);
    EXPECT_EQ(dead.GetInt(), 250); // registration sets the default

    EXPECT_EQ(CVar::Find("CVARTEST_JOY_DEADZONE"), &dead);
    EXPECT_EQ(CVar::Find("cvartest_aaa"), &early);
    // Neither the beginning of a registered name nor a longer name that starts with it is a match.
    EXPECT_EQ(CVar::Find("cvartest_joy"), nullptr);
    EXPECT_EQ(CVar::Find("cvartest_joy_deadZone2"), nullptr);
    EXPECT_EQ(CVar::Find(nullptr), nullptr);
    // Starts at 1 to compare each entry with the one before it. Strictly less also means that no
    // name occurs twice.
    for (u32 i = 1; i < CVarRegistry::GetCount(); ++i)
        EXPECT_LT(CVarRegistry::CompareNames(CVarRegistry::GetAt(i - 1)->GetName(),
                                             CVarRegistry::GetAt(i)->GetName()),
                  0);
    EXPECT_EQ(CVarRegistry::GetAt(CVarRegistry::GetCount()), nullptr);

    // A name taken in another case is refused.
    CVar clash("CVARTEST_ZZZ", CVAR_INT, "7");
    {
        test::LogCapture log;
        EXPECT_FALSE(CVarRegistry::Register(&clash));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "CVARTEST_ZZZ"));
    }
    EXPECT_EQ(CVar::Find("cvartest_zzz"), &late);

    CVarRegistry::Unregister(&dead);
    EXPECT_EQ(CVar::Find("cvartest_joy_deadZone"), nullptr);
    EXPECT_EQ(CVarRegistry::GetCount(), before + 2);
    // The destructors of early and late leave the registry too.
}

TEST(CVarTest, StartUpRegistrationSetsDefaultsAndKeepsOneOfEachName)
{
    EXPECT_EQ(CVar::Find("cvartest_staticString"), &s_staticString);
    EXPECT_EQ(Text(s_staticString), "hello");
    EXPECT_EQ(g_staticCallbackCalls, 1);

    CVar* kept = CVar::Find("cvartest_dupname");
    ASSERT_NE(kept, nullptr);
    // Which of the two is registered depends on the start-up order, so either is accepted.
    EXPECT_TRUE(kept == &s_dupLower || kept == &s_dupUpper);
    u32 named = 0;
    for (u32 i = 0; i < CVarRegistry::GetCount(); ++i)
        named += CVarRegistry::CompareNames(CVarRegistry::GetAt(i)->GetName(), "cvartest_dupName") == 0;
    EXPECT_EQ(named, 1u);
    // The refused one still holds its default.
    EXPECT_EQ(s_dupLower.GetInt(), 1);
    EXPECT_EQ(s_dupUpper.GetInt(), 2);

    // Records made after start-up are not registered by themselves.
    CVar lateRecord("cvartest_lateRecord", CVAR_INT, "1");
    EXPECT_EQ(CVar::Find("cvartest_lateRecord"), nullptr);
}

TEST(CVarTest, RegistryRefusesThe513thVariable)
{
    const u32 start = CVarRegistry::GetCount();
    // At least one free place is needed, or the fill loop below would add nothing.
    ASSERT_LT(start, CVAR_MAX_VARIABLES);
    std::vector<std::string> names;
    // The variables are given pointers into these strings. Reserving the full size keeps the
    // vector from moving them as it grows, which would leave the earlier pointers dangling. Being
    // declared before vars, the strings are also destroyed after the variables.
    names.reserve(CVAR_MAX_VARIABLES);
    std::vector<std::unique_ptr<CVar>> vars;
    for (u32 i = start; i < CVAR_MAX_VARIABLES; ++i) {
        char name[32];
        std::snprintf(name, sizeof(name), "cvartest_fill%03u", i);
        names.emplace_back(name);
        vars.push_back(std::make_unique<CVar>(names.back().c_str(), CVAR_INT, "0"));
        ASSERT_TRUE(CVarRegistry::Register(vars.back().get()));
    }
    EXPECT_EQ(CVarRegistry::GetCount(), CVAR_MAX_VARIABLES);

    CVar extra("cvartest_oneTooMany", CVAR_INT, "0");
    test::LogCapture log;
    EXPECT_FALSE(CVarRegistry::Register(&extra));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cvartest_oneTooMany"));
    EXPECT_EQ(CVarRegistry::GetCount(), CVAR_MAX_VARIABLES);
    EXPECT_EQ(CVar::Find("cvartest_oneTooMany"), nullptr);

    // Destroying the variables takes them out of the registry, which gives later tests their room
    // back.
    vars.clear();
    EXPECT_EQ(CVarRegistry::GetCount(), start);
}
