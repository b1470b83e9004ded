// Vec3 and Quaternion script values: a table of script snippets and what they give.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "script/ScriptTestUtil.h"

using namespace zel::test;

namespace {

// The components of a vector or quaternion expression as "%g %g %g[ %g]". Reading w of
// a vector is an error, so it is read under pcall.
std::string Components(const std::string& expression)
{
    // The expression runs once, inside a function called on the spot, so v stays local to it. The
    // pcall result picks the format: a vector gives three numbers and a quaternion four. %g keeps
    // six significant digits, which hides float rounding (0.6 stored as a float still prints as
    // 0.6), but a negative zero would show as -0 and fail a comparison. If the expression itself
    // raises an error, the caller gets the "<error: ...>" text of EvalText, which matches no
    // expected components.
    return EvalText("(function() local v = " + expression +
                    " local isQuat, w = pcall(function() return v.w end)"
                    " if not isQuat then return string.format('%g %g %g', v.x, v.y, v.z) end"
                    " return string.format('%g %g %g %g', v.x, v.y, v.z, w) end)()");
}

// Scripts cannot reach the Vec3 metatable (it is locked); the tests of its metamethods'
// own checks hand it over as the global VecMeta.
void ExposeVectorMetatable()
{
    lua_State* L = State();
    // Fetches the metatable by its registry reference, bypassing the lock scripts meet.
    // lua_setglobal pops it again, so the stack is left as it was.
    lua_rawgeti(L, LUA_REGISTRYINDEX, Scripts()->GetVectorMetatableRef());
    lua_setglobal(L, "VecMeta");
}

} // namespace

TEST(ScriptVectorTest, ExpressionsGiveTheirValues)
{
    struct Case {
        const char* expression;
        const char* components;
    };
    // Some rows pin a rule rather than plain arithmetic. Changing w after Vec3(v) or v + Vec3(0,
    // 0, 0) must leave v alone, so both yield new values. The product of quaternions depends on
    // order: x times y gives z, y times x gives minus z. Normalizing a zero vector keeps it zero,
    // while a zero quaternion becomes 0 0 0 1. Quat(0, 0, 1, 0) is a half turn about z, so VecRot
    // takes 1 0 0 to -1 0 0.
    const Case cases[] = {
        {"Vec3(1, nil, 3)", "1 0 3"},
        {"Vec3(Vec3(1, 2, 3))", "1 2 3"},
        {"Vec3('1', '2', '3')", "1 2 3"},
        {"Vec3(1, 2, 3) * 2", "2 4 6"},
        {"Vec3(1, 2, 3) * '2'", "2 4 6"},
        {"Vec3(1, 2, 3) + Vec3(1, 1, 1)", "2 3 4"},
        {"Vec3(1, 2, 3) - Vec3(1, 1, 1)", "0 1 2"},
        {"-Vec3(1, -2, 3)", "-1 2 -3"},
        {"CrossProduct(Vec3(1, 0, 0), Vec3(0, 1, 0))", "0 0 1"},
        {"Vec3(0, 0, 0):GetNormalized()", "0 0 0"},
        {"Vec3(3, 0, 4):GetNormalized()", "0.6 0 0.8"},
        {"(function() local v = Vec3(1, 2, 3) v.x = '2' v.z = 0.5 return v end)()", "2 2 0.5"},
        {"(function() local v = Vec3(1, 2, 3) v:Zero() return v end)()", "0 0 0"},
        {"(function() local v = Vec3(1, 2, 3) local w = Vec3(v) w.x = 9 return v end)()", "1 2 3"},
        {"(function() local v = Vec3(1, 2, 3) local w = v + Vec3(0, 0, 0) w.y = 9 return v end)()", "1 2 3"},
        {"Quat(0, 0, 0, 1) * Quat(1, 2, 3, 4)", "1 2 3 4"},
        {"Quat(1, 2, 3, 4) * Quat(0, 0, 0, 1)", "1 2 3 4"},
        {"Quat(1, 0, 0, 0) * Quat(0, 1, 0, 0)", "0 0 1 0"},
        {"Quat(0, 1, 0, 0) * Quat(1, 0, 0, 0)", "0 0 -1 0"},
        {"Quat(1, 2, 3, 4) + Quat(1, 1, 1, 1)", "2 3 4 5"},
        {"Quat(1, 2, 3, 4):GetConjugate()", "-1 -2 -3 4"},
        {"Quat(1, 2, 3, 4):GetInversed()", "-1 -2 -3 4"},
        {"Quat(Quat(1, 2, 3, 4))", "1 2 3 4"},
        {"Quat(nil, nil, nil, 1)", "0 0 0 1"},
        {"Quat(0, 0, 0, 0):GetNormalized()", "0 0 0 1"},
        {"Quat(0, 0, 0, 2):GetNormalized()", "0 0 0 1"},
        {"(function() local q = Quat(1, 2, 3, 4) q:Identity() return q end)()", "0 0 0 1"},
        {"(function() local q = Quat(1, 2, 3, 4) q.w = '0.5' return q end)()", "1 2 3 0.5"},
        {"Quat(0, 0, 1, 0):VecRot(Vec3(1, 0, 0))", "-1 0 0"},
        {"Quat(0, 0, 0, 1):VecRot(Vec3(1, 2, 3))", "1 2 3"},
    };
    // A mismatch does not stop the loop, so one run reports every failing row, each labelled with
    // its expression.
    for (const Case& c : cases)
        EXPECT_EQ(Components(c.expression), c.components) << c.expression;
}

TEST(ScriptVectorTest, NumbersFromVectorsAndQuaternions)
{
    struct Case {
        const char* expression;
        double value;
        // Largest accepted difference; 0 demands the exact value.
        double tolerance;
    };
    // Magnitude is the root of 1 + 4 + 9 + 16 = 30, and CalcW gives sqrt(1 - 0.36) = 0.8. The
    // rotation setters use half the angle: RotZ(math.pi) gives z = sin(pi / 2) = 1 and w = cos(pi
    // / 2) = 0. The RotX rows start from 1 1 1 1 to show that the old components are replaced, not
    // combined with the rotation: x becomes sin(pi / 4), about 0.707, and y + z is exactly 0.
    const Case cases[] = {
        {"#Vec3(3, 4, 0)", 5, 0},
        {"Vec3(3, 4, 0):Length()", 5, 0},
        {"Vec3(3, 4, 0):LengthSq()", 25, 0},
        {"Vec3(0.1, 0, 0):LengthSq()", double(0.1f) * double(0.1f), 0}, // summed without rounding to float
        {"DotProduct(Vec3(1, 0, 0), Vec3(0, 1, 0))", 0, 0},
        {"DotProduct(Vec3(1, 2, 3), Vec3(4, 5, 6))", 32, 0},
        {"Vec3(1, 2, 3).y", 2, 0},
        {"Vec3(1.5, 2, 3)['x']", 1.5, 0},
        {"Quat(1, 2, 3, 4).w", 4, 0},
        {"Quat(1, 2, 3, 4):Magnitude()", std::sqrt(30.0), 1e-6},
        {"Quat(0.6, 0, 0, 0):CalcW()", 0.8, 1e-6},
        {"(function() local q = Quat(0, 0, 0, 1) q:RotZ(math.pi) return q.z end)()", 1, 1e-6},
        {"(function() local q = Quat(0, 0, 0, 1) q:RotZ(math.pi) return q.w end)()", 0, 1e-6},
        {"(function() local q = Quat(1, 1, 1, 1) q:RotX(math.pi / 2) return q.x end)()", std::sin(M_PI / 4), 1e-6},
        {"(function() local q = Quat(1, 1, 1, 1) q:RotX(math.pi / 2) return q.y + q.z end)()", 0, 0},
        {"(function() local q = Quat(0, 0, 0, 1) q:RotY(1) return q.y end)()", std::sin(0.5), 1e-6},
    };
    // An expression that fails to run evaluates to NaN, which is within no tolerance, so its row
    // fails too.
    for (const Case& c : cases)
        EXPECT_NEAR(EvalNumber(c.expression), c.value, c.tolerance) << c.expression;
}

TEST(ScriptVectorTest, MisuseRaisesTheExactTexts)
{
    // Needed before the loop, since the rows calling VecMeta.__add, __unm and __len look up that
    // global. Calling them directly passes operands the Lua operators would never send there, such
    // as a single argument to __add.
    ExposeVectorMetatable();
    struct Case {
        const char* code;
        const char* error;
    };
    // Whole messages are compared, so they must carry no chunk name or line prefix. A vector
    // product needs the vector on the left: 2 * Vec3(1, 2, 3) still reaches the vector's
    // metamethod but is refused. Reading an unknown name gives "bad property name" for one
    // character and "bad object member name" for longer ones, while assigning gives the former
    // even for foo. The object counts as an argument, so both Length(1) called with a colon (two)
    // and Length() called with a dot (none) break the count check.
    const Case cases[] = {
        {"Vec3()", "invalid number of arguments to Vector3"},
        {"Vec3(1, 2)", "invalid number of arguments to Vector3"},
        {"Vec3({})", "invalid number of arguments to Vector3"},
        {"Vec3(Quat(0, 0, 0, 1))", "invalid number of arguments to Vector3"},
        {"Quat(1, 2, 3)", "invalid number of arguments to Quaternion"},
        {"Quat(Vec3(1, 2, 3))", "invalid number of arguments to Quaternion"},
        {"x = 2 * Vec3(1, 2, 3)",
         "bad arguments type to the *operator, expect Vector3 and float, got 'number' and 'userdata'"},
        {"x = Vec3(1, 2, 3) * Vec3(1, 2, 3)",
         "bad arguments type to the *operator, expect Vector3 and float, got 'userdata' and 'userdata'"},
        {"x = Vec3(1, 2, 3) * 'two'",
         "bad arguments type to the *operator, expect Vector3 and float, got 'userdata' and 'string'"},
        {"x = Vec3(1, 2, 3) + 1", "bad arguments type to the +operator, expect Vector3 types, got 'userdata' and 'number'"},
        {"x = Vec3(1, 2, 3) + Quat(0, 0, 0, 1)",
         "bad arguments type to the +operator, expect Vector3 types, got 'userdata' and 'userdata'"},
        {"x = Vec3(1, 2, 3) - {}", "bad arguments type to the -operator, expect Vector3 types, got 'userdata' and 'table'"},
        {"x = VecMeta.__add(1)",
         "bad arguments type to the +operator, expect Vector3 types, got 'number' and 'no value'"},
        {"x = VecMeta.__unm(5)",
         "bad arguments type to the unary -operator, expect Vector3 types, got 'number'"},
        {"x = VecMeta.__len({})", "bad arguments type to the #operator, expect Vector3 types, got 'table'"},
        {"x = Vec3(1, 2, 3).xy", "bad object member name 'xy'"},
        {"x = Vec3(1, 2, 3).length", "bad object member name 'length'"},
        {"x = Vec3(1, 2, 3).q", "bad property name 'q'"},
        {"x = Vec3(1, 2, 3).w", "bad property name 'w'"},
        {"x = Vec3(1, 2, 3)[1]", "bad property name '1'"},
        {"local v = Vec3(1, 2, 3) v.w = 1", "bad property name 'w'"},
        {"local v = Vec3(1, 2, 3) v.foo = 1", "bad property name 'foo'"},
        {"local q = Quat(0, 0, 0, 1) q.Identity = 1", "bad property name 'Identity'"},
        {"x = DotProduct(Vec3(1, 2, 3))", "invalid number of arguments to DotProduct"},
        {"x = DotProduct(Vec3(1, 2, 3), 5)",
         "bad arguments type to DotProduct, expect Vector3 types, got 'userdata' and 'number'"},
        {"x = CrossProduct(1, 2, 3)", "invalid number of arguments to CrossProduct"},
        {"x = CrossProduct(1, 2)", "bad arguments type to CrossProduct, expect Vector3 types, got 'number' and 'number'"},
        {"x = Vec3(1, 2, 3):Length(1)", "Vec3:Length must have 0 arguments"},
        {"x = Vec3(1, 2, 3).Length()", "Vec3:Length must have 0 arguments"},
        {"x = Vec3(1, 2, 3):LengthSq(1)", "Vec3:LengthSq must have 0 arguments"},
        {"x = Vec3(1, 2, 3):GetNormalized(1)", "Vec3:GetNormalized must have 0 arguments"},
        {"Vec3(1, 2, 3):Zero(1)", "Vec3:Zero must have 0 arguments"},
        {"x = Quat(1, 2, 3, 4) + Vec3(1, 2, 3)",
         "bad arguments type to the +operator, expect Quaternion types, got 'userdata' and 'userdata'"},
        {"x = Quat(1, 2, 3, 4) * 2",
         "bad arguments type to the +operator, expect Quaternion types, got 'userdata' and 'number'"},
        {"Quat(1, 2, 3, 4):Identity(1)", "Quaternion:Identity must have 0 arguments"},
        {"x = Quat(1, 2, 3, 4):Magnitude(1)", "Quaternion:Magnitude must have 0 arguments"},
        {"x = Quat(1, 2, 3, 4):GetNormalized(1)", "Quaternion:GetNormalized must have 0 arguments"},
        {"x = Quat(1, 2, 3, 4):GetConjugate(1)", "Quaternion:GetConjugate must have 0 arguments"},
        {"x = Quat(1, 2, 3, 4):GetInversed(1)", "Quaternion:GetInversed must have 0 arguments"},
        {"x = Quat(1, 2, 3, 4):CalcW(1)", "Quaternion:GetConjugate must have 0 arguments"},
        {"Quat(1, 2, 3, 4):RotX()", "Quaternion:RotX must have number 1 arguments"},
        {"Quat(1, 2, 3, 4):RotY(1, 2)", "Quaternion:RotY must have number 1 arguments"},
        {"Quat(1, 2, 3, 4):RotZ()", "Quaternion:RotZ must have number 1 arguments"},
        {"x = Quat(1, 2, 3, 4):VecRot()", "Quaternion:VecRot must have 1 argument!"},
        {"x = Quat(1, 2, 3, 4).v", "bad property name 'v'"},
        {"x = Quat(1, 2, 3, 4).Rot", "bad object member name 'Rot'"},
        {"x = Quat(1, 2, 3, 4).zero", "bad object member name 'zero'"},
    };
    // A snippet that runs without an error yields "<no error>", so misuse that is silently
    // accepted fails its row.
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.code), c.error) << c.code;
}

// Where the library's own checks apply, its argument error names the position.
TEST(ScriptVectorTest, LibraryArgumentErrors)
{
    // The row that passes a quaternion to VecMeta.__index depends on this global.
    ExposeVectorMetatable();
    struct Case {
        const char* code;
        // Text that must occur somewhere in the message; the rest of it is not compared.
        const char* part;
    };
    // The positions are those of the metamethod's arguments: v.x = {} calls __newindex with v, 'x'
    // and the table, so the value is #3, and in a read the key is #2. Assigning nil is an error,
    // although Vec3(1, nil, 3) takes nil as 0. Length(5) with a dot passes the count check with
    // one argument and then fails on its type. Vectors and quaternions are both userdata, yet each
    // one's methods refuse the other. The last two messages are Lua's own, raised because
    // quaternions have no unary minus or length operator.
    const Case cases[] = {
        {"x = Vec3(1, 'x', 3)", "bad argument #2 to 'Vec3' (number expected, got string)"},
        {"x = Quat(1, 2, 3, {})", "bad argument #4 to 'Quat' (number expected, got table)"},
        {"local v = Vec3(1, 2, 3) v.x = {}", "bad argument #3"},
        {"local v = Vec3(1, 2, 3) v.x = nil", "bad argument #3"},
        {"x = Vec3(1, 2, 3)[{}]", "bad argument #2"},
        {"x = Quat(1, 2, 3, 4):RotZ('a')", "number expected, got string"},
        {"x = Quat(1, 2, 3, 4):VecRot(5)", "Vec3 expected, got number"},
        {"x = Vec3(1, 2, 3).Length(5)", "Vec3 expected, got number"},
        {"x = Quat(1, 2, 3, 4).Magnitude(Vec3(1, 2, 3))", "Quaternion expected, got userdata"},
        {"x = VecMeta.__index(Quat(0, 0, 0, 1), 'x')", "Vec3 expected, got userdata"},
        {"x = -Quat(1, 2, 3, 4)", "attempt to perform arithmetic on a userdata value"},
        {"x = #Quat(1, 2, 3, 4)", "attempt to get length of a userdata value"},
    };
    // The second ErrorOf runs the snippet again, but only when the check has failed and its
    // message is being built.
    for (const Case& c : cases)
        EXPECT_NE(ErrorOf(c.code).find(c.part), std::string::npos) << c.code << " gave " << ErrorOf(c.code);
}
