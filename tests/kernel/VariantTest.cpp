// Variant: storage of texts inline and on the heap, conversions between the types, the
// text form and its round trip, building from text, and the arithmetic table.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "kernel/Variant.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// These helpers build a value in a single expression, so that a table row can hold it. Each one
// goes through the public setter for its type.
Variant MakeInt(i32 v) { Variant x; x.SetInt(v); return x; }
Variant MakeUInt(u32 v) { Variant x; x.SetUInt(v); return x; }
Variant MakeFloat(float v) { Variant x; x.SetFloat(v); return x; }
Variant MakeBool(bool v) { Variant x; x.SetBool(v); return x; }
Variant MakeObj(i32 v) { Variant x; x.SetObj(v); return x; }
Variant MakeString(const char* v) { Variant x; x.SetString(v); return x; }
Variant MakePointF(float a, float b) { Variant x; x.SetPointF(a, b); return x; }
Variant MakePointI(i32 a, i32 b) { Variant x; x.SetPointI(a, b); return x; }
Variant MakeVec2(float a, float b) { Variant x; x.SetVec2(a, b); return x; }
Variant MakeVec3(float a, float b, float c) { Variant x; x.SetVec3(a, b, c); return x; }
Variant MakeVec4(float a, float b, float c, float d) { Variant x; x.SetVector4(a, b, c, d); return x; }
Variant MakeBounds(float a, float b, float c, float d) { Variant x; x.SetBounds(a, b, c, d); return x; }
Variant MakeQuat(float a, float b, float c, float d) { Variant x; x.SetQuaternion(a, b, c, d); return x; }

// ToString gives null for a Variant without a value, and a std::string must not be built from
// null. The copy also keeps the text after the Variant changes.
std::string Text(const Variant& v)
{
    const char* s = v.ToString();
    return s ? s : "(null)";
}

} // namespace

TEST(Variant, FifteenCharactersInlineSixteenOnTheHeap)
{
    // Fifteen characters and the terminator fill 16 bytes, the most that is kept inline. One
    // character more makes 17 bytes and moves the text to the heap.
    const char* fifteen = "abcdefghijklmno";
    const char* sixteen = "abcdefghijklmnop";
    Variant a;
    EXPECT_EQ(a.GetType(), VALUE_NONE);
    EXPECT_EQ(a.ToString(), nullptr);

    a.SetString(fifteen);
    EXPECT_EQ(a.GetType(), VALUE_STRING);
    EXPECT_FALSE(a.IsOnHeap());
    EXPECT_STREQ(a.ToString(), fifteen);
    // An inline text lives in the payload itself, so the pointer is good only while this Variant
    // exists and keeps its value. The casts make this a comparison of addresses.
    EXPECT_EQ(static_cast<const void*>(a.ToString()), static_cast<const void*>(a.GetWords())); // points into it

    a.SetString(sixteen);
    EXPECT_TRUE(a.IsOnHeap());
    // The type is the same for both kinds of storage; only IsOnHeap tells them apart.
    EXPECT_EQ(a.GetType(), VALUE_STRING);
    EXPECT_EQ(a.GetWords()[3], 17u); // byte size with the terminator
    EXPECT_STREQ(a.ToString(), sixteen);

    // The copy owns its own text: it survives the source's destruction (AddressSanitizer
    // reports a use after free otherwise).
    Variant copy;
    {
        // Held by pointer so that the source is destroyed at the end of this block while the copy
        // lives on.
        auto source = std::make_unique<Variant>();
        source->SetString(sixteen);
        copy.Assign(*source);
        EXPECT_NE(copy.ToString(), source->ToString());
    }
    EXPECT_STREQ(copy.ToString(), sixteen);

    // The copy constructor must duplicate the text as Assign does, or SetInt on the source would
    // free the block that both use.
    Variant constructed(copy);
    copy.SetInt(3); // frees the heap text
    EXPECT_STREQ(constructed.ToString(), sixteen);

    // Freeing the old text before copying would destroy the source here, since both sides are the
    // same object.
    constructed.Assign(constructed); // self-assignment keeps the text
    EXPECT_STREQ(constructed.ToString(), sixteen);

    // The move leaves its source at VALUE_NONE, so the text has one owner and is not freed twice.
    Variant moved(std::move(constructed));
    EXPECT_STREQ(moved.ToString(), sixteen);
    EXPECT_EQ(constructed.GetType(), VALUE_NONE);

    // Overwriting a heap text by a longer heap text, and by an inline one.
    const std::string long1(100, 'x'), long2(300, 'y');
    moved.SetString(long1.c_str());
    moved = MakeString(long2.c_str());
    EXPECT_EQ(Text(moved), long2);
    moved = MakeString("short");
    EXPECT_FALSE(moved.IsOnHeap());
    EXPECT_EQ(Text(moved), "short");

    // A text taken from the Variant itself.
    Variant self = MakeString(long1.c_str());
    // The new text is the tail of the old heap block: 100 characters from offset 50 leave 50. The
    // old block has to stay alive until the tail has been copied.
    self.SetString(self.ToString() + 50);
    EXPECT_EQ(Text(self), std::string(50, 'x'));
    Variant selfInline = MakeString("hello world");
    // The same inline: source and destination overlap within the payload, so clearing it before
    // the copy would lose "world".
    selfInline.SetString(selfInline.ToString() + 6);
    EXPECT_EQ(Text(selfInline), "world");

    // Null and empty texts are empty STRINGs; a string object works too.
    EXPECT_EQ(Text(MakeString(nullptr)), "");
    // A null text still sets the type, so it differs from a Variant that was never set.
    EXPECT_EQ(MakeString(nullptr).GetType(), VALUE_STRING);
    Variant fromView;
    // The view ends after 20 characters with no terminator there, so the length must come from the
    // view; reading on to the terminator would give all 26 letters.
    fromView.SetString(std::string_view("abcdefghijklmnopqrstuvwxyz", 20));
    EXPECT_EQ(Text(fromView), "abcdefghijklmnopqrst");

    // FreeData leaves no dangling pointer behind.
    Variant freed = MakeString(sixteen);
    freed.FreeData();
    EXPECT_FALSE(freed.IsOnHeap());
    // After FreeData the value still reads as an empty text; it takes Reset to bring the type back
    // to VALUE_NONE.
    EXPECT_EQ(Text(freed), "");
    freed.Reset();
    EXPECT_EQ(freed.GetType(), VALUE_NONE);
}

TEST(Variant, SettersZeroThePayload)
{
    // A four-component value fills the whole payload, so anything SetInt failed to clear would
    // show up in the later words as leftover float bits.
    Variant v = MakeVec4(1, 2, 3, 4);
    v.SetInt(7);
    EXPECT_EQ(v.GetWords()[0], 7u);
    EXPECT_EQ(v.GetWords()[1], 0u);
    EXPECT_EQ(v.GetWords()[3], 0u);
    v.SetBool(true);
    EXPECT_EQ(v.GetWords()[0], 1u);
    EXPECT_EQ(v.GetType(), VALUE_BOOL);
}

TEST(Variant, ScalarConversions)
{
    struct Case {
        const char* what;
        Variant v;
        // A text gives its leading integer: "2.5e1" stops at the point and gives 2, and a text
        // without a leading number gives 0.
        i32 toInt;
        // The float reader understands exponents, so "2.5e1" is 25 here although it is 2 as an
        // integer.
        float toFloat;
        // Numbers are true unless zero, and NaN counts as true. For texts only the exact "1",
        // "true" and "yes" are true in these rows, so "-17xyz" is false although its integer value
        // is not zero.
        bool toBool;
    } cases[] = {
        {"int", MakeInt(-42), -42, -42.0f, true},
        {"int 0", MakeInt(0), 0, 0.0f, false},
        {"uint", MakeUInt(7), 7, 7.0f, true},
        {"uint above int range", MakeUInt(0xFFFFFFFFu), -1, -1.0f, true}, // read as signed
        {"float", MakeFloat(-2.75f), -2, -2.75f, true},                    // toward zero
        {"float 0", MakeFloat(0.0f), 0, 0.0f, false},
        {"float huge", MakeFloat(1e20f), 2147483647, 1e20f, true},          // saturated
        {"float nan", MakeFloat(std::nanf("")), 0, std::nanf(""), true},
        {"bool", MakeBool(true), 1, 1.0f, true},
        {"obj", MakeObj(12), 12, 12.0f, true},
        {"string int", MakeString("-17xyz"), -17, -17.0f, false},
        {"string blanks", MakeString("  -17"), -17, 0.0f, false}, // the float reader takes no blanks
        {"string float", MakeString("2.5e1"), 2, 25.0f, false},
        {"string none", MakeString("abc"), 0, 0.0f, false},
        {"string 1", MakeString("1"), 1, 1.0f, true},
        {"string true", MakeString("true"), 0, 0.0f, true},
        {"string yes", MakeString("yes"), 0, 0.0f, true},
        {"string Yes", MakeString("Yes"), 0, 0.0f, false},
        {"string TRUE", MakeString("TRUE"), 0, 0.0f, false},
        {"vector", MakeVec3(1, 2, 3), 0, 0.0f, false},
        {"pointi", MakePointI(5, 6), 0, 0.0f, false},
        {"none", Variant(), 0, 0.0f, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.v.ToInt(), c.toInt) << c.what;
        // NaN is unequal to itself, so an ordinary comparison would fail even on the right result.
        if (std::isnan(c.toFloat))
            EXPECT_TRUE(std::isnan(c.v.ToFloat())) << c.what;
        else
            EXPECT_FLOAT_EQ(c.v.ToFloat(), c.toFloat) << c.what;
        EXPECT_EQ(c.v.ToBool(), c.toBool) << c.what;
    }
}

TEST(Variant, VectorConversions)
{
    struct Case {
        const char* what;
        Variant v;
        // Filled from sources with four components: bounds, vector4, quaternion or a text of four
        // tokens. Empty braces in a row are what a getter returns when the source does not fit it.
        Float4 bounds;
        // Any source with two components fits, integer or float, and so does a text of two tokens.
        // A longer source is not cut down: three tokens give no pair.
        Float2 vec2;
        // Each component is cut toward zero, so (3.9, -0.9) becomes (3, 0) and the text "1.9 -2.9"
        // becomes (1, -2).
        Int2 pointI;
        Vec3 vec3;
    } cases[] = {
        {"bounds", MakeBounds(1, 2, 3, 4), {1, 2, 3, 4}, {}, {}, {}},
        {"vector4", MakeVec4(1, 2, 3, 4), {1, 2, 3, 4}, {}, {}, {}},
        {"quaternion", MakeQuat(0, 0, 1, 0), {0, 0, 1, 0}, {}, {}, {}},
        {"pointf", MakePointF(1.5f, -2.5f), {}, {1.5f, -2.5f}, {1, -2}, {}},
        {"vector2", MakeVec2(3.9f, -0.9f), {}, {3.9f, -0.9f}, {3, 0}, {}},
        {"pointi", MakePointI(3, -4), {}, {3, -4}, {3, -4}, {}},
        {"vector3", MakeVec3(1, 2.5f, -3), {}, {}, {}, {1, 2.5f, -3}},
        {"four tokens", MakeString("1 2 3 4"), {1, 2, 3, 4}, {}, {}, {}},
        {"three tokens", MakeString("1\t2\n3"), {}, {}, {}, {1, 2, 3}},
        {"two tokens", MakeString(" 7 -8 "), {}, {7, -8}, {7, -8}, {}},
        {"quoted token", MakeString("\"1 2\" 3"), {}, {1, 3}, {1, 3}, {}}, // "1 2" reads as 1
        {"float text as ints", MakeString("1.9 -2.9"), {}, {1.9f, -2.9f}, {1, -2}, {}},
        {"int", MakeInt(5), {}, {}, {}, {}},
        {"none", Variant(), {}, {}, {}, {}},
    };
    // Every getter is called on every row, so a value is also checked against the getters that
    // must not accept it.
    for (const Case& c : cases) {
        const Float4 b = c.v.GetBounds();
        EXPECT_EQ(b.x, c.bounds.x) << c.what;
        EXPECT_EQ(b.y, c.bounds.y) << c.what;
        EXPECT_EQ(b.z, c.bounds.z) << c.what;
        EXPECT_EQ(b.w, c.bounds.w) << c.what;
        const Float2 v2 = c.v.GetVec2();
        EXPECT_FLOAT_EQ(v2.x, c.vec2.x) << c.what;
        EXPECT_FLOAT_EQ(v2.y, c.vec2.y) << c.what;
        const Int2 pi = c.v.GetPointI();
        EXPECT_EQ(pi.x, c.pointI.x) << c.what;
        EXPECT_EQ(pi.y, c.pointI.y) << c.what;
        EXPECT_EQ(c.v.GetVec3(), c.vec3) << c.what;
    }
}

TEST(Variant, TextFormAndRoundTrip)
{
    struct Case {
        Variant v;
        // A single float prints six decimals and vector components print three. The vector rows
        // use values such as 0.125 that three decimals hold exactly; a finer value would lose
        // digits on the way through text.
        const char* text;
    } cases[] = {
        {MakeInt(-5), "-5"},
        {MakeUInt(4000000000u), "4000000000"},
        {MakeFloat(0.5f), "0.500000"},
        {MakeBool(true), "1"},
        {MakeBool(false), "0"},
        {MakeObj(77), "77"},
        {MakeString("hello there"), "hello there"},
        {MakeBounds(1, 2, 3, 4), "1.000 2.000 3.000 4.000"},
        {MakeVec4(-1, 0, 0.25f, 9), "-1.000 0.000 0.250 9.000"},
        {MakeQuat(0, 0, 0, 1), "0.000 0.000 0.000 1.000"},
        {MakePointF(1.5f, 2), "1.500 2.000"},
        {MakeVec2(0.125f, -8), "0.125 -8.000"},
        {MakePointI(3, -4), "3 -4"},
        {MakeVec3(1, 2.5f, -3), "1.000 2.500 -3.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.v), c.text);
        if (c.v.GetType() == VALUE_OBJ)
            continue; // handles are not built from text
        // Each text reads back to the same type and value.
        Variant back;
        // The type has to be passed in because the text does not carry it: "1" could be a bool, an
        // integer or a float.
        ASSERT_TRUE(Variant::FromText(c.v.ToString(), c.v.GetType(), back)) << c.text;
        EXPECT_EQ(back.GetType(), c.v.GetType()) << c.text;
        // Comparing the texts again covers the value for every type without a getter for each.
        EXPECT_EQ(Text(back), c.text);
    }
}

TEST(Variant, FromText)
{
    // Declared ahead of the table loop so that it records whatever any row logs.
    test::LogCapture log;
    struct Case {
        const char* text;
        VariantType type;
        // False means that no value was made: an empty or null text for a number, an array type,
        // or VALUE_NONE. Unreadable text is not a failure, so "x" as an integer succeeds with 0,
        // and a vector with the wrong number of tokens succeeds with zeros.
        bool ok;
        VariantType resultType;
        // A bool goes through the integer reader here, so "true" gives "0", unlike ToBool on a
        // string, which accepts that word.
        const char* resultText;
    } cases[] = {
        {"12", VALUE_INT, true, VALUE_INT, "12"},
        {"  -3", VALUE_INT, true, VALUE_INT, "-3"},
        {"x", VALUE_INT, true, VALUE_INT, "0"},
        {"", VALUE_INT, false, VALUE_NONE, "(null)"},
        {nullptr, VALUE_FLOAT, false, VALUE_NONE, "(null)"},
        {"", VALUE_STRING, true, VALUE_STRING, ""},
        {nullptr, VALUE_STRING, true, VALUE_STRING, ""},
        {"1", VALUE_BOOL, true, VALUE_BOOL, "1"},
        {"true", VALUE_BOOL, true, VALUE_BOOL, "0"}, // read as an integer
        {"5", VALUE_BOOL, true, VALUE_BOOL, "1"},
        {"1.25", VALUE_FLOAT, true, VALUE_FLOAT, "1.250000"},
        {"1 2 3", VALUE_VECTOR2, true, VALUE_VECTOR2, "0.000 0.000"}, // wrong count: zeros
        {"1 2", VALUE_POINTF, true, VALUE_POINTF, "1.000 2.000"},
        {"1 2", VALUE_POINTI, true, VALUE_POINTI, "1 2"},
        {"1 2 3 4", VALUE_BOUNDS, true, VALUE_BOUNDS, "1.000 2.000 3.000 4.000"},
        {"1 2 3 4", VALUE_QUATERNION, true, VALUE_QUATERNION, "1.000 2.000 3.000 4.000"},
        {"1 2 3", VALUE_VECTOR4, true, VALUE_VECTOR4, "0.000 0.000 0.000 0.000"},
        {"1 2 3", VALUE_VECTOR3, true, VALUE_VECTOR3, "1.000 2.000 3.000"},
        {"1 2 3", VALUE_INT_ARRAY, false, VALUE_NONE, "(null)"},
        {"1 2 3", VALUE_UINT_ARRAY, false, VALUE_NONE, "(null)"},
        {"1 2 3", VALUE_FLOAT_ARRAY, false, VALUE_NONE, "(null)"},
        {"1", VALUE_NONE, false, VALUE_NONE, "(null)"},
    };
    for (const Case& c : cases) {
        // Starts with a text long enough for the heap, so a failed conversion has to replace it:
        // the failing rows expect VALUE_NONE, not the old value.
        Variant result = MakeString("previous value that is long");
        EXPECT_EQ(Variant::FromText(c.text, c.type, result), c.ok) << (c.text ? c.text : "(null)") << " " << c.type;
        EXPECT_EQ(result.GetType(), c.resultType) << (c.text ? c.text : "(null)") << " " << c.type;
        EXPECT_EQ(Text(result), c.resultText) << (c.text ? c.text : "(null)") << " " << c.type;
    }
    EXPECT_TRUE(log.Lines().empty()); // the array types fail without a message

    Variant obj;
    // An object handle is refused like the array types, but this refusal is logged as an error.
    EXPECT_FALSE(Variant::FromText("5", VALUE_OBJ, obj));
    EXPECT_TRUE(obj.IsNone());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Converting Variant to VALUE_OBJ is not supported"));
}

TEST(Variant, TypeNames)
{
    // The order must match the enum, because the loop turns the index into a type. A type added to
    // the counted range needs its name at the same position here, or the loop compares the wrong
    // entries or runs past the array.
    const char* names[] = {"INT",     "UINT",    "FLOAT",   "STRING",     "BOOL",      "BOUNDS",     "POINTF",      "POINTI",
                           "VECTOR4", "VECTOR3", "VECTOR2", "QUATERNION", "INT_ARRAY", "UINT_ARRAY", "FLOAT_ARRAY", "OBJ"};
    for (u32 i = 0; i < VARIANT_TYPE_COUNT; ++i) {
        EXPECT_EQ(Variant::TypeFromName(names[i]), static_cast<VariantType>(i));
        EXPECT_STREQ(Variant::GetTypeName(static_cast<VariantType>(i)), names[i]);
    }
    // Ties a name to its enumerator directly; the loop alone would not notice an enum and a list
    // that were reordered together.
    EXPECT_EQ(Variant::TypeFromName("VECTOR3"), VALUE_VECTOR3);
    EXPECT_EQ(Variant::TypeFromName("vector3"), VALUE_NONE);
    // An empty, null or unknown name gives VALUE_NONE, which in turn has no name of its own, so
    // GetTypeName returns null for it.
    EXPECT_EQ(Variant::TypeFromName(""), VALUE_NONE);
    EXPECT_EQ(Variant::TypeFromName(nullptr), VALUE_NONE);
    EXPECT_EQ(Variant::GetTypeName(VALUE_NONE), nullptr);
}

TEST(Variant, Arithmetic)
{
    struct Case {
        const char* what;
        // Computed while the table is built, so all the operations have run before the first
        // check.
        Variant result;
        // The left operand decides the type: int 3 plus float 4.9 stays an int and gives 7, while
        // float 0.5 plus int 2 gives 2.5. Types outside the table, such as string or bounds, give
        // VALUE_NONE, and so does a left operand without a value.
        VariantType type;
        // Integer types cut the other operand to an integer before calculating. Scaling 10 by 0.5
        // therefore gives 0, not 5, and point (3, -4) by 2.7 uses 2 and gives (6, -8). A right
        // operand that cannot be converted counts as zero: vector (1, 2, 3) plus int 5 is
        // unchanged.
        const char* text;
    } cases[] = {
        {"scale int by 0.5", Variant::Scale(MakeInt(10), 0.5f), VALUE_INT, "0"},
        {"scale int by 2.9", Variant::Scale(MakeInt(10), 2.9f), VALUE_INT, "20"},
        {"scale uint", Variant::Scale(MakeUInt(10), 3.0f), VALUE_UINT, "30"},
        {"scale float", Variant::Scale(MakeFloat(10), 0.5f), VALUE_FLOAT, "5.000000"},
        {"scale pointf", Variant::Scale(MakePointF(1, -2), 1.5f), VALUE_POINTF, "1.500 -3.000"},
        {"scale pointi", Variant::Scale(MakePointI(3, -4), 2.7f), VALUE_POINTI, "6 -8"},
        {"scale vector3", Variant::Scale(MakeVec3(1, 2, 3), 2), VALUE_VECTOR3, "2.000 4.000 6.000"},
        {"scale vector2", Variant::Scale(MakeVec2(1, 2), -1), VALUE_VECTOR2, "-1.000 -2.000"},
        {"scale quaternion", Variant::Scale(MakeQuat(1, 2, 3, 4), 0.5f), VALUE_QUATERNION, "0.500 1.000 1.500 2.000"},
        {"scale string", Variant::Scale(MakeString("1"), 2), VALUE_NONE, "(null)"},
        {"scale bool", Variant::Scale(MakeBool(true), 2), VALUE_NONE, "(null)"},
        {"scale bounds", Variant::Scale(MakeBounds(1, 1, 1, 1), 2), VALUE_NONE, "(null)"},
        {"scale vector4", Variant::Scale(MakeVec4(1, 1, 1, 1), 2), VALUE_NONE, "(null)"},
        {"scale obj", Variant::Scale(MakeObj(1), 2), VALUE_NONE, "(null)"},

        {"add int", Variant::Add(MakeInt(3), MakeInt(4)), VALUE_INT, "7"},
        {"add int and float", Variant::Add(MakeInt(3), MakeFloat(4.9f)), VALUE_INT, "7"},
        {"add int and text", Variant::Add(MakeInt(3), MakeString("10")), VALUE_INT, "13"},
        {"add int wraps", Variant::Add(MakeInt(2147483647), MakeInt(1)), VALUE_INT, "-2147483648"},
        {"add uint", Variant::Add(MakeUInt(3), MakeUInt(4)), VALUE_UINT, "7"},
        {"add float", Variant::Add(MakeFloat(0.5f), MakeInt(2)), VALUE_FLOAT, "2.500000"},
        {"add pointf", Variant::Add(MakePointF(1, 2), MakePointI(10, 20)), VALUE_POINTF, "11.000 22.000"},
        {"add pointi", Variant::Add(MakePointI(1, 2), MakeVec2(0.9f, -1.9f)), VALUE_POINTI, "1 1"},
        {"add vector3", Variant::Add(MakeVec3(1, 2, 3), MakeString("1 1 1")), VALUE_VECTOR3, "2.000 3.000 4.000"},
        {"add vector3 and int", Variant::Add(MakeVec3(1, 2, 3), MakeInt(5)), VALUE_VECTOR3, "1.000 2.000 3.000"},
        {"add vector2", Variant::Add(MakeVec2(1, 2), MakeVec2(3, 4)), VALUE_VECTOR2, "4.000 6.000"},
        {"add quaternion", Variant::Add(MakeQuat(1, 2, 3, 4), MakeQuat(1, 1, 1, 1)), VALUE_QUATERNION, "2.000 3.000 4.000 5.000"},
        {"add string", Variant::Add(MakeString("a"), MakeString("b")), VALUE_NONE, "(null)"},
        {"add none", Variant::Add(Variant(), MakeInt(1)), VALUE_NONE, "(null)"},

        {"sub int", Variant::Sub(MakeInt(3), MakeInt(4)), VALUE_INT, "-1"},
        {"sub uint", Variant::Sub(MakeUInt(10), MakeUInt(4)), VALUE_UINT, "6"},
        {"sub float", Variant::Sub(MakeFloat(1), MakeFloat(0.25f)), VALUE_FLOAT, "0.750000"},
        {"sub pointf", Variant::Sub(MakePointF(1, 2), MakePointF(1, 1)), VALUE_POINTF, "0.000 1.000"},
        {"sub pointi", Variant::Sub(MakePointI(1, 2), MakePointI(3, 3)), VALUE_POINTI, "-2 -1"},
        {"sub vector3", Variant::Sub(MakeVec3(1, 2, 3), MakeVec3(1, 1, 1)), VALUE_VECTOR3, "0.000 1.000 2.000"},
        {"sub vector2", Variant::Sub(MakeVec2(1, 2), MakeVec2(3, 4)), VALUE_VECTOR2, "-2.000 -2.000"},
        {"sub quaternion", Variant::Sub(MakeQuat(1, 2, 3, 4), MakeQuat(1, 1, 1, 1)), VALUE_QUATERNION, "0.000 1.000 2.000 3.000"},
        {"sub bounds", Variant::Sub(MakeBounds(1, 2, 3, 4), MakeBounds(1, 1, 1, 1)), VALUE_NONE, "(null)"},
    };
    for (const Case& c : cases) {
        // The type is checked apart from the text because "7" reads the same for an int and an
        // unsigned int.
        EXPECT_EQ(c.result.GetType(), c.type) << c.what;
        EXPECT_EQ(Text(c.result), c.text) << c.what;
    }
}
