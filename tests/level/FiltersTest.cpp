// Entity filters on their own: the name rule, classes exact and derived, player vehicles
// and what each answers for nobody.
#include <memory>
#include <string>

#include "game/entities/GameClasses.h"
#include "game/level/Filters.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/ClassRegistry.h"
#include "level/LevelTestUtil.h"

namespace zel::ai::test {
namespace {

// Asks entity filters about entities of known name, class and control, and about null, by calling
// PassesFilter directly. For the class filter it brings a vehicle subclass of its own, with a
// descriptor that names Vehicle as the parent. The descriptor is declared ahead because the
// class's constructor uses it, while its definition needs the finished class for sizeof.
extern ClassDesc g_bigTruckDesc;
class BigTruck : public Vehicle {
public:
    // Runs after the Vehicle constructor, so this descriptor is the one that stays on the object.
    BigTruck() { SetClassDesc(&g_bigTruckDesc); }
};
zelUnk* CreateBigTruck()
{
    return new BigTruck();
}
ClassDesc g_bigTruckDesc = {"FilterTestBigTruck", sizeof(BigTruck), &CreateBigTruck, &zelUnk::Destroy,
                            &Vehicle::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

using Filters = LevelTest;

TEST_F(Filters, NamesMatchUpToTheStar)
{
    struct Case {
        const char* pattern;
        const char* name; // null: an unnamed entity
        bool passes;
    };
    // Letters must match in case, and the text after a star is ignored, so "a*c" accepts "abd". An
    // empty pattern accepts even an unnamed entity, whereas "*" asks for a name.
    const Case cases[] = {
        {"enemy*", "enemy", true},    {"enemy*", "enemy_01", true},  {"enemy*", "enemyTruck", true},
        {"enemy*", "Enemy_01", false}, {"enemy*", "my_enemy", false}, {"a*c", "abd", true},
        {"a*c", "b", false},           {"exact", "exact", true},      {"exact", "exactly", false},
        {"", nullptr, true},           {"", "anyone", true},          {"*", nullptr, false},
        {"*", "anyone", true},
    };
    FilterName* f = Make<FilterName>("FilterName", "by_name");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + (c.name ? c.name : "(unnamed)"));
        BaseEntity* e = Make("BaseEntity", c.name);
        f->m_entityName.Assign(c.pattern);
        EXPECT_EQ(f->PassesFilter(e), c.passes);
        e->Remove();
        Frame(1);
    }
    // With null there is no name to compare, so the answer depends on the pattern alone: a set one
    // refuses, an empty one accepts.
    f->m_entityName.Assign("enemy*");
    EXPECT_FALSE(f->PassesFilter(nullptr));
    f->m_entityName.Clear();
    EXPECT_TRUE(f->PassesFilter(nullptr));
}

TEST_F(Filters, ClassesExactOrDerived)
{
    // The registry can outlive one run of this test, so the class is registered just when it is
    // not there yet. The index alone may be out of date, hence the comparison of the entry found
    // at it.
    if (g_bigTruckDesc.typeIndex < 0 || ClassRegistry::GetAt(u32(g_bigTruckDesc.typeIndex)) != &g_bigTruckDesc)
        ASSERT_TRUE(ClassRegistry::Register(&g_bigTruckDesc));
    FilterClass* f = Make<FilterClass>("FilterClass", "vehicles");
    // These two are not added to the container; the unique_ptrs own them.
    auto plain = std::make_unique<Vehicle>();
    auto big = std::make_unique<BigTruck>();
    BaseEntity* other = Make("LogicCounter", "counter");
    // A fresh filter is of BaseEntity: everybody passes.
    EXPECT_TRUE(f->PassesFilter(other));
    EXPECT_TRUE(f->PassesFilter(big.get()));
    EXPECT_FALSE(f->PassesFilter(nullptr));
    ASSERT_TRUE(f->SetProperty("filter_class", "Vehicle"));
    EXPECT_TRUE(f->PassesFilter(plain.get()));
    EXPECT_TRUE(f->PassesFilter(big.get()));
    EXPECT_FALSE(f->PassesFilter(other));
    f->m_testExact = 1;
    EXPECT_TRUE(f->PassesFilter(plain.get()));
    EXPECT_FALSE(f->PassesFilter(big.get()));

    LogCapture log;
    EXPECT_FALSE(f->SetProperty("filter_class", "NoSuchClass"));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_STREQ(f->m_className.CStr(), "Vehicle");
    // Writes the field directly, past the check in SetProperty, so that PostSpawn is the one to
    // meet the unknown name.
    f->m_className.Assign("NoSuchClass");
    EXPECT_FALSE(f->PostSpawn());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Bad class name 'NoSuchClass' for filter 'vehicles'"));
    // The filter keeps the class it had.
    EXPECT_TRUE(f->PassesFilter(plain.get()));
    EXPECT_FALSE(f->PassesFilter(big.get()));
}

TEST_F(Filters, PlayerVehicleAndPlayerCharacter)
{
    FilterPlayerVehicle* f = Make<FilterPlayerVehicle>("FilterPlayerVehicle", "player_only");
    Vehicle* truck = MakeTruck("ai_truck", Vec3(0, 0.8f, 0));
    ASSERT_NE(truck, nullptr);
    EXPECT_FALSE(f->PassesFilter(truck));
    truck->SetPlayerControlled(true);
    EXPECT_TRUE(f->PassesFilter(truck));
    EXPECT_FALSE(f->PassesFilter(nullptr));
    EXPECT_FALSE(f->PassesFilter(Make("LogicCounter", "counter")));
    FilterPlayer* p = Make<FilterPlayer>("FilterPlayer", "on_foot");
    EXPECT_FALSE(p->PassesFilter(nullptr));
    // The truck is under player control by now and still fails: this filter wants the character,
    // not his vehicle.
    EXPECT_FALSE(p->PassesFilter(truck));
    BaseFilter* all = Make<BaseFilter>("BaseFilter", "all");
    EXPECT_TRUE(all->PassesFilter(nullptr));
    EXPECT_TRUE(all->PassesFilter(truck));
}

} // namespace
} // namespace zel::ai::test
