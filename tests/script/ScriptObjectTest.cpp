// Engine objects as script values: method dispatch, class checks, object life, and the
// kinds of script values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel/ClassRegistry.h"
#include "kernel/MathQuaternion.h"
#include "script/ScriptCallContext.h"
#include "script/ScriptTestUtil.h"

using namespace zel;
using namespace zel::test;

namespace {

// The constructor stores the class descriptor in the object, and that is what the class checks and
// the method lookup go by. A new test class needs the same line, or its objects would pass for
// their parent's class.
class TestAnimal : public zelUnk {
public:
    static ClassDesc s_classDesc;
    TestAnimal() { SetClassDesc(&s_classDesc); }
    int legs = 4;
};

class TestDog : public TestAnimal {
public:
    static ClassDesc s_classDesc;
    // Runs after the TestAnimal constructor has set its own descriptor, so the descriptor of the
    // most derived class is the one that stays.
    TestDog() { SetClassDesc(&s_classDesc); }
};

// Shares only the root class with the animals, so it serves as the object of the wrong class.
class TestRock : public zelUnk {
public:
    static ClassDesc s_classDesc;
    TestRock() { SetClassDesc(&s_classDesc); }
};

int Animal_GetLegs(IScriptCall& call)
{
    // Argument 0 is the object before the colon. GetObject raises a script error for a value of
    // another class, and this check is what makes the static_cast valid.
    auto* self = static_cast<TestAnimal*>(call.GetObject(0, &TestAnimal::s_classDesc));
    call.PushInt(self->legs);
    return 1;
}

int Animal_SetLegs(IScriptCall& call)
{
    auto* self = static_cast<TestAnimal*>(call.GetObject(0, &TestAnimal::s_classDesc));
    // GetInt raises an error for text that is no number before anything is assigned, so a failed
    // call leaves legs as it was.
    self->legs = call.GetInt(1);
    return 0;
}

int Animal_Describe(IScriptCall& call)
{
    // The result is not used, but the call must stay: it is the check that rejects an object of
    // the wrong class.
    call.GetObject(0, &TestAnimal::s_classDesc);
    call.PushString("animal");
    return 1;
}

// Reports what the getters make of its arguments: (int, uint, float, bool, string, missing bool).
int Animal_Probe(IScriptCall& call)
{
    // Every argument is read before the first push: pushes land above the arguments.
    call.GetObject(0, &TestAnimal::s_classDesc);
    const int i = call.GetInt(1);
    const u32 u = call.GetUInt(2);
    const float f = call.GetFloat(3);
    const bool b = call.GetBool(4);
    const char* s = call.GetString(5);
    // The tests pass at most five arguments after the object, so index 6 shows what a getter makes
    // of an argument that is not there.
    const bool missing = call.GetBool(6);
    call.PushInt(i);
    call.PushUInt(u);
    call.PushFloat(f);
    call.PushBool(b);
    call.PushString(s);
    call.PushBool(missing);
    // A null string reaches the script as nil, yet it still counts as a result: six values and two
    // nulls make the 8 returned.
    call.PushString(nullptr);
    call.PushObject(nullptr);
    return 8;
}

// Whether argument 1, an animal or nil, reached the native as null.
int Animal_IsNull(IScriptCall& call)
{
    call.GetObject(0, &TestAnimal::s_classDesc);
    // A nil argument comes back as a null pointer without an error, so a native that takes an
    // optional object has to test for null itself.
    call.PushBool(call.GetObject(1, &TestAnimal::s_classDesc) == nullptr);
    return 1;
}

// Adds (1, 1, 1) to a Vec3 argument in place and returns its rotation by a quaternion.
int Animal_Move(IScriptCall& call)
{
    call.GetObject(0, &TestAnimal::s_classDesc);
    // The pointer leads into the script's own value, so the addition below changes the variable
    // the script passed in.
    Vec3* v = call.GetVec3(1);
    *v += Vec3(1, 1, 1);
    const Quaternion* q = call.GetQuat(2);
    call.PushVec3(q->RotateVector(*v));
    call.PushQuat(*q);
    return 2;
}

// Claims more results than it pushed.
int Animal_Overclaim(IScriptCall& call)
{
    call.PushInt(1);
    // The count is limited to what the stack holds. With the object and one pushed number that is
    // 2, so the script receives two results and not 1000.
    return 1000;
}

int Dog_Describe(IScriptCall& call)
{
    call.GetObject(0, &TestDog::s_classDesc);
    call.PushString("dog");
    return 1;
}

int Dog_Chase(IScriptCall& call)
{
    call.GetObject(0, &TestDog::s_classDesc);
    // The class check comes before the comparison, so a rock raises an error here and does not
    // give false.
    call.PushBool(call.GetObject(1, &TestDog::s_classDesc) != nullptr);
    return 1;
}

// The row of nulls marks the end of the table, so new methods must go above it. The three texts
// after the function may be null.
const ScriptMethodRecord g_animalMethods[] = {
    {"GetLegs", &Animal_GetLegs, "int", "void", "number of legs"},
    {"SetLegs", &Animal_SetLegs, "void", "int legs", nullptr},
    {"Describe", &Animal_Describe, "string", "void", nullptr},
    {"Probe", &Animal_Probe, nullptr, nullptr, nullptr},
    {"IsNull", &Animal_IsNull, nullptr, nullptr, nullptr},
    {"Move", &Animal_Move, nullptr, nullptr, nullptr},
    {"Overclaim", &Animal_Overclaim, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Lists only what the dog adds or replaces. GetLegs and SetLegs are found through the parent link
// in its descriptor.
const ScriptMethodRecord g_dogMethods[] = {
    {"Describe", &Dog_Describe, "string", "void", nullptr},
    {"Chase", &Dog_Chase, "bool", "Dog other", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The descriptors form a chain by their parent pointers: TestDog, TestAnimal, zelUnk. Class checks
// and method lookup follow it, so a dog is accepted where an animal is asked for, but not the
// other way round.
ClassDesc TestAnimal::s_classDesc = {"TestAnimal", sizeof(TestAnimal), nullptr, nullptr, &zelUnk::s_classDesc,
                                     -1,           -1,                 0xFFFFFFFFu, g_animalMethods};
ClassDesc TestDog::s_classDesc = {"TestDog", sizeof(TestDog), nullptr,     nullptr, &TestAnimal::s_classDesc,
                                  -1,        -1,              0xFFFFFFFFu, g_dogMethods};
ClassDesc TestRock::s_classDesc = {"TestRock", sizeof(TestRock), nullptr, nullptr, &zelUnk::s_classDesc};

// Covers the second kind of native, which is given a ScriptCallContext. Its argument index starts
// at 0, so index 0 is reported as argument #1 in errors.
int Native_ObjectArg(const ScriptCallContext& ctx)
{
    ctx.GetObjectArg(0);
    lua_pushboolean(ctx.state, 1);
    return 0;
}

// The three objects are members of the fixture, so each test gets new ones with four legs and no
// script value yet. SetUp registers their classes and makes them the globals that the script
// snippets use.
class ScriptObjectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClassRegistry::Init();
        ASSERT_TRUE(ClassRegistry::Register(&TestAnimal::s_classDesc));
        ASSERT_TRUE(ClassRegistry::Register(&TestDog::s_classDesc));
        ASSERT_TRUE(ClassRegistry::Register(&TestRock::s_classDesc));
        SetGlobal("Animal", &animal);
        SetGlobal("Dog", &dog);
        SetGlobal("Rock", &rock);
    }

    // Makes the object's script value the global of that name.
    void SetGlobal(const char* name, zelUnk* object)
    {
        // PushObject leaves the value on the stack and lua_setglobal pops it, so the stack ends as
        // it began.
        ScriptServer::PushObject(State(), object);
        lua_setglobal(State(), name);
    }

    TestAnimal animal;
    TestDog dog;
    TestRock rock;
};

} // namespace

TEST_F(ScriptObjectTest, AnObjectHasOneScriptValue)
{
    lua_State* L = State();
    ScriptServer::PushObject(L, &animal);
    ScriptServer::PushObject(L, &animal);
    // A raw comparison of userdata is by identity and calls no metamethod, so this proves that the
    // second push gave the same value and not an equal copy.
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    EXPECT_EQ(GetScriptValueType(L, -1), ScriptValueType::Object);
    lua_pop(L, 2);
    EXPECT_EQ(EvalText("Animal == Dog"), "false");
    EXPECT_NE(animal.GetScriptRef(), SCRIPT_REF_NONE);
}

TEST_F(ScriptObjectTest, MethodsDispatchByClassAndOwnMethodsWin)
{
    // The colon passes the object as argument 0; Animal:GetLegs() is short for
    // Animal.GetLegs(Animal).
    EXPECT_EQ(EvalNumber("Animal:GetLegs()"), 4.0);
    EXPECT_EQ(EvalText("Animal:Describe()"), "animal");
    EXPECT_EQ(EvalText("Dog:Describe()"), "dog") << "the class's own method replaces the parent's";
    EXPECT_EQ(EvalNumber("Dog:GetLegs()"), 4.0) << "inherited";
    ASSERT_TRUE(RunLua("Dog:SetLegs(3.9)"));
    EXPECT_EQ(dog.legs, 3) << "IScriptCall::GetInt truncates";
    // Reading an unknown name gives nil and raises nothing, so scripts can test whether an object
    // has a method.
    EXPECT_EQ(EvalText("Rock.GetLegs"), "nil") << "a name the class does not have";
    EXPECT_EQ(EvalText("Dog:Chase(Dog)"), "true");
    EXPECT_EQ(EvalText("select('#', Animal:Overclaim())"), "2")
        << "a native may claim at most what the stack holds (object, result)";
    EXPECT_EQ(EvalText("type(Animal.GetLegs)"), "function") << "method values are functions";
}

TEST_F(ScriptObjectTest, WrongCallsRaiseTheExactTexts)
{
    // With a dot no object is passed, so argument 0 is missing; in the next line it is a number.
    // Both give the same text.
    EXPECT_EQ(ErrorOf("Animal.GetLegs()"), SCRIPT_ERROR_NOT_AN_OBJECT);
    EXPECT_EQ(ErrorOf("Animal.GetLegs(5)"), SCRIPT_ERROR_NOT_AN_OBJECT);
    // The parent's object is refused by the child's method, since an animal need not be a dog.
    EXPECT_EQ(ErrorOf("Dog.Describe(Animal)"), "TestDog object type expected, got TestAnimal");
    EXPECT_EQ(ErrorOf("Dog:Chase(Rock)"), "TestDog object type expected, got TestRock");
    EXPECT_EQ(ErrorOf("Animal.GetLegs(Rock)"), "TestAnimal object type expected, got TestRock");
    EXPECT_EQ(ErrorOf("Animal:Move(5, Quat(0, 0, 0, 1))"), SCRIPT_ERROR_VEC3_EXPECTED);
    EXPECT_EQ(ErrorOf("Animal:Move(Vec3(0, 0, 0), Vec3(0, 0, 0))"), SCRIPT_ERROR_QUAT_EXPECTED);
    EXPECT_NE(ErrorOf("Animal:SetLegs('many')").find("number expected, got string"), std::string::npos);
    // A method value taken out and called on something else checks what it was given.
    EXPECT_EQ(ErrorOf("local m = Animal.SetLegs m(Quat(1, 2, 3, 4), 2)"), SCRIPT_ERROR_NOT_AN_OBJECT);
    EXPECT_EQ(ErrorOf("local m = Animal.SetLegs m(newproxy(), 2)"), SCRIPT_ERROR_NOT_AN_OBJECT);
    // Each SetLegs call above failed before its assignment, so the count is still the initial 4.
    EXPECT_EQ(animal.legs, 4);
}

TEST_F(ScriptObjectTest, GettersAndPushesOfTheCall)
{
    // Each argument tests one conversion: -2.7 is cut to -2, -1 wraps to 4294967295 as unsigned,
    // the text '0.5' is read as a number, 0 counts as true by Lua's rule, and 12 is returned as
    // text.
    ASSERT_TRUE(RunLua("P = { Animal:Probe(-2.7, -1, '0.5', 0, 12) }"));
    EXPECT_EQ(EvalNumber("P[1]"), -2.0) << "toward zero";
    EXPECT_EQ(EvalNumber("P[2]"), 4294967295.0);
    EXPECT_EQ(EvalNumber("P[3]"), 0.5);
    EXPECT_EQ(EvalText("P[4]"), "true") << "0 is true to scripts";
    EXPECT_EQ(EvalText("P[5]"), "12");
    EXPECT_EQ(EvalText("P[6]"), "false") << "a missing argument";
    EXPECT_EQ(EvalText("select('#', Animal:Probe(1, 2, 3, 4, 's'))"), "8");
    EXPECT_EQ(EvalText("select(7, Animal:Probe(1, 2, 3, 4, 's'))"), "nil");

    EXPECT_EQ(EvalText("Animal:IsNull(nil)"), "true");
    EXPECT_EQ(EvalText("Animal:IsNull(Dog)"), "false");

    // (0, 0, 1) plus (1, 1, 1) is (1, 1, 2), hence "112". The quaternion is the identity, so the
    // rotated copy in R has the same components.
    ASSERT_TRUE(RunLua("V = Vec3(0, 0, 1) R, Q = Animal:Move(V, Quat(0, 0, 0, 1))"));
    EXPECT_EQ(EvalText("V.x .. V.y .. V.z"), "112") << "GetVec3 points into the script's value";
    EXPECT_EQ(EvalText("R.x .. R.y .. R.z"), "112");
    EXPECT_EQ(EvalText("Q.w"), "1");
}

TEST_F(ScriptObjectTest, ADestroyedObjectRaisesAnErrorInsteadOfBeingUsed)
{
    // Allocated on the heap so that it can be deleted in the middle of the test while scripts
    // still refer to it.
    auto* doomed = new TestAnimal();
    SetGlobal("Doomed", doomed);
    ASSERT_TRUE(RunLua("Keep = { Doomed }"));
    EXPECT_EQ(EvalNumber("Doomed:GetLegs()"), 4.0);
    delete doomed;

    // Each way to reach the object needs its own check: as the object before the colon, as an
    // argument of a method, and through ScriptCallContext.
    EXPECT_EQ(ErrorOf("Doomed:GetLegs()"), SCRIPT_ERROR_DESTROYED_OBJECT);
    EXPECT_EQ(ErrorOf("Animal:IsNull(Doomed)"), SCRIPT_ERROR_DESTROYED_OBJECT);
    Scripts()->RegisterFunction("ObjectArg", "", "", &Native_ObjectArg);
    EXPECT_EQ(ErrorOf("ObjectArg(Doomed)"), SCRIPT_ERROR_DESTROYED_OBJECT);
    EXPECT_NE(ErrorOf("ObjectArg(5)").find("bad argument #1 to 'ObjectArg' (Object expected, got number)"),
              std::string::npos);
    EXPECT_EQ(EvalText("type(Keep[1])"), "userdata") << "the value itself lives on";
    ScriptDict keep;
    ASSERT_TRUE(Scripts()->Globals().GetDict("Keep", keep));
    // Starts out pointing at rock to show that a failed read leaves the output untouched. Index 0
    // here is Keep[1] in Lua.
    zelUnk* out = &rock;
    EXPECT_FALSE(keep.GetObjectByIndex(0, out));
    EXPECT_EQ(out, &rock);
    // Drops both references and forces a collection, so the value of the deleted object is
    // released within this test, when its object is already gone.
    ASSERT_TRUE(RunLua("Doomed = nil Keep = nil collectgarbage()"));
}

TEST_F(ScriptObjectTest, ObjectsThatOutliveAStateGetANewValueInTheNext)
{
    // The generation tells which Lua state the class's metatable was made for. A restart makes
    // that metatable invalid, so the next push has to build another one and store the new number.
    const u32 oldGeneration = TestAnimal::s_classDesc.scriptGeneration;
    EXPECT_EQ(oldGeneration, Scripts()->GetGeneration());
    RestartScriptServer();
    EXPECT_EQ(animal.GetScriptRef(), SCRIPT_REF_NONE) << "the closed state's reference is forgotten";
    EXPECT_EQ(dog.GetScriptRef(), SCRIPT_REF_NONE);
    // The globals went away with the closed state, so the object is pushed again; it is the same
    // C++ object and still has its 4 legs.
    SetGlobal("Animal", &animal);
    EXPECT_NE(TestAnimal::s_classDesc.scriptGeneration, oldGeneration) << "a new metatable for the new state";
    EXPECT_EQ(EvalNumber("Animal:GetLegs()"), 4.0);
}

TEST(ScriptValueTypeTest, KindsAndNames)
{
    struct Case {
        const char* expression;
        ScriptValueType type;
    };
    // Script numbers are reported as Float even when whole, since the Lua type does not tell them
    // apart. Coroutines and foreign userdata have no kind of their own and come out as Invalid.
    const Case cases[] = {
        {"3", ScriptValueType::Float},          {"nil", ScriptValueType::Null},
        {"'s'", ScriptValueType::String},       {"true", ScriptValueType::Bool},
        {"{}", ScriptValueType::Table},         {"print", ScriptValueType::Function},
        {"Vec3(1, 2, 3)", ScriptValueType::Vec3}, {"Quat(0, 0, 0, 1)", ScriptValueType::Quat},
        {"newproxy(true)", ScriptValueType::Invalid}, {"coroutine.create(function() end)", ScriptValueType::Invalid},
    };
    lua_State* L = State();
    for (const Case& c : cases) {
        ASSERT_TRUE(RunLua(std::string("Kind = ") + c.expression)) << c.expression;
        lua_getglobal(L, "Kind");
        EXPECT_EQ(GetScriptValueType(L, -1), c.type) << c.expression;
        lua_pop(L, 1);
    }
    // One past the top of the stack holds no value at all, which Lua keeps apart from nil; the
    // result is Invalid and not Null.
    EXPECT_EQ(GetScriptValueType(L, lua_gettop(L) + 1), ScriptValueType::Invalid) << "no value";

    // A foreign userdata given a binding metatable (only C code can) is still not of the
    // kind: its block has another size.
    ASSERT_TRUE(RunLua("Kind = newproxy()"));
    lua_getglobal(L, "Kind");
    // The C API sets a metatable regardless of its "locked" field, which stops only the script
    // function setmetatable.
    lua_rawgeti(L, LUA_REGISTRYINDEX, Scripts()->GetVectorMetatableRef());
    lua_setmetatable(L, -2);
    EXPECT_EQ(GetScriptValueType(L, -1), ScriptValueType::Invalid);
    lua_pop(L, 1);
    EXPECT_NE(ErrorOf("local p = Kind; return p.x").find("Vec3 expected"), std::string::npos);
    // Userdata the size of an object value, with a class metatable and the object's own
    // bytes, is no object either: the block's seal depends on its own address.
    TestAnimal stray;
    ScriptServer::PushObject(L, &stray);
    const void* genuine = lua_touserdata(L, -1);
    // The same size as a genuine object value, so the size check cannot tell them apart and the
    // seal has to decide.
    void* fake = lua_newuserdata(L, 3 * sizeof(void*));
    std::memcpy(fake, genuine, 3 * sizeof(void*));
    // The genuine value is at -2 and the fake at -1. Pushing the metatable moves the fake to -2,
    // which is why the next line uses the same index for another value.
    lua_getmetatable(L, -2);
    lua_setmetatable(L, -2);
    EXPECT_EQ(GetScriptValueType(L, -1), ScriptValueType::Invalid);
    EXPECT_EQ(GetScriptValueType(L, -2), ScriptValueType::Object);
    // Pops the fake, and the pop below removes the genuine value, so the stack is balanced again.
    lua_setglobal(L, "FakeAnimal");
    lua_pop(L, 1);
    EXPECT_EQ(ErrorOf("FakeAnimal:GetLegs()"), SCRIPT_ERROR_NOT_AN_OBJECT);

    EXPECT_STREQ(GetScriptValueTypeName(ScriptValueType::Void), "void");
    EXPECT_STREQ(GetScriptValueTypeName(ScriptValueType::Int), "int");
    EXPECT_STREQ(GetScriptValueTypeName(ScriptValueType::Object), "object");
    EXPECT_STREQ(GetScriptValueTypeName(ScriptValueType::Quat), "Quat");
    EXPECT_STREQ(GetScriptValueTypeName(ScriptValueType::Invalid), "#invalid");
    // Numbers outside the enumeration, on either side, need a fallback name so that a bad cast
    // cannot read past the names. Invalid is a real enumerator and keeps its own.
    EXPECT_STREQ(GetScriptValueTypeName(static_cast<ScriptValueType>(12)), "#unknown");
    EXPECT_STREQ(GetScriptValueTypeName(static_cast<ScriptValueType>(-1)), "#unknown");
}

TEST_F(ScriptObjectTest, EngineMetatablesAreLockedAndUnreachable)
{
    // The metatables answer "locked" and cannot be replaced; no key of an object value
    // leads to its metatable or its method table.
    const char* const locked[] = {"getmetatable(Animal)", "getmetatable(Vec3(1, 2, 3))", "getmetatable(Quat(0, 0, 0, 1))"};
    for (const char* expression : locked)
        EXPECT_EQ(EvalText(expression), "locked") << expression;
    EXPECT_EQ(EvalText("getmetatable(Animal.GetLegs)"), "nil");
    // Keys of an object are looked up among its methods only, so the metatable's own fields read
    // as nil like other unknown names.
    EXPECT_EQ(EvalText("Animal.__index"), "nil");
    EXPECT_EQ(EvalText("Animal.__metatable"), "nil");
    EXPECT_NE(ErrorOf("setmetatable(Animal, {})").find("table expected"), std::string::npos);
    // The attack on the old tag field: rawset into a method value's metatable.
    EXPECT_NE(ErrorOf("rawset(getmetatable(Animal.GetLegs), 'ZEL_SCRIPT_TYPE_TAG', 'OBJECT_TAG')").find("bad argument #1 to 'rawset'"),
              std::string::npos);
    // getmetatable returns the string "locked" here, so rawset fails on its first argument and the
    // method table is never touched.
    EXPECT_NE(ErrorOf("rawset(getmetatable(Animal), 'GetLegs', print)").find("bad argument #1 to 'rawset'"),
              std::string::npos);
    // After the refused changes the method must still be the original one and return 4.
    EXPECT_EQ(EvalText("Animal:GetLegs()"), "4");
}
