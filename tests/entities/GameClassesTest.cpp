// The game's classes in the registry.
#include "entities/EntitiesTestUtil.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"

namespace zel::ai::test {
namespace {

// Checks the registry's ancestry answers and that registering the game classes a second time
// changes nothing. IsA resolves both names first, so a false result covers an unknown name as well
// as an unrelated class. The tests count on the game classes being in the registry before they
// start.
bool IsA(const char* name, const char* ancestor)
{
    const ClassDesc* d = ClassRegistry::FindByName(name);
    const ClassDesc* a = ClassRegistry::FindByName(ancestor);
    return d && a && ClassRegistry::IsA(d->typeIndex, a);
}

TEST(GameClasses, AncestryChains)
{
    for (const char* a : {"Vehicle", "Wheeled", "AnimatedEntity", "BaseEntity", "zelUnk"})
        EXPECT_TRUE(IsA("Vehicle", a)) << a;
    EXPECT_FALSE(IsA("Vehicle", "Gun"));
    EXPECT_FALSE(IsA("Wheeled", "Vehicle"));
    for (const char* a : {"SentryGun", "BaseMonster", "BaseCharacter", "AnimatedEntity", "BaseEntity"})
        EXPECT_TRUE(IsA("Disrupter", a)) << a;
    EXPECT_FALSE(IsA("EntityContainer", "BaseEntity"));
    EXPECT_TRUE(IsA("ForceField", "BaseEntity"));
}

TEST(GameClasses, RegisteredOnceInOrder)
{
    const u32 count = ClassRegistry::GetCount();
    const i32 vehicle = ClassRegistry::FindByName("Vehicle")->typeIndex;
    const i32 first = GetGameClassDesc(GameClass::EntityContainer).typeIndex;
    EXPECT_TRUE(RegisterGameClasses());
    EXPECT_EQ(ClassRegistry::GetCount(), count);
    EXPECT_EQ(ClassRegistry::FindByName("Vehicle")->typeIndex, vehicle);
    // The classes take consecutive type indices from EntityContainer to ForceField: with 142 of
    // them and a first index of 10, the last would be 151.
    EXPECT_EQ(GetGameClassDesc(GameClass::ForceField).typeIndex, first + i32(GAME_CLASS_COUNT) - 1);
    EXPECT_EQ(GAME_CLASS_COUNT, 142u);
    EXPECT_EQ(&GetGameClassDesc(GameClass::BaseEntity), &BaseEntity::s_classDesc);
    EXPECT_EQ(GetGameClassDesc(GameClass::Vehicle).create, nullptr);
    EXPECT_FALSE(SetGameClassDesc(GameClass::Vehicle, &BaseEntity::s_classDesc)) << "too late once registered";
}

} // namespace
} // namespace zel::ai::test
