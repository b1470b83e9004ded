/*
 * Checks class registration, ancestor tests, casts and creation by name on a small class tree,
 * then a separate registry of named objects. Each tree class has a static descriptor that links to
 * its parent's, and its constructor points m_desc at that descriptor. The fixture calls Init and
 * registers the four descriptors, parents first, before a test body runs, and calls Init again
 * afterwards. Both registries are reached through static calls, so their state outlives a single
 * test and has to be reset around it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kernel/ClassRegistry.h"
#include "support/TestUtil.h"

using namespace zel;

namespace {

// A small hierarchy: Entity <- Vehicle <- Truck, Entity <- Pickup.
class Entity : public zelUnk {
public:
    static ClassDesc s_classDesc;
    Entity() { m_desc = &s_classDesc; }
};
class Vehicle : public Entity {
public:
    static ClassDesc s_classDesc;
    // Base constructors run first, so m_desc already points to Entity's descriptor here and this
    // write replaces it. A Truck goes through one more write and ends with its own.
    Vehicle() { m_desc = &s_classDesc; }
};
class Truck : public Vehicle {
public:
    static ClassDesc s_classDesc;
    Truck() { m_desc = &s_classDesc; }
};
class Pickup : public Entity {
public:
    static ClassDesc s_classDesc;
    Pickup() { m_desc = &s_classDesc; }
};

// Gives every class a creator of the same signature for its descriptor. The caller owns the new
// object and has to destroy it.
template <class T>
zelUnk* Make()
{
    return new T();
}

ClassDesc Entity::s_classDesc = {"Entity", sizeof(Entity), &Make<Entity>, &zelUnk::Destroy, &zelUnk::s_classDesc};
ClassDesc Vehicle::s_classDesc = {"Vehicle", sizeof(Vehicle), &Make<Vehicle>, &zelUnk::Destroy, &Entity::s_classDesc};
ClassDesc Truck::s_classDesc = {"Truck", sizeof(Truck), &Make<Truck>, &zelUnk::Destroy, &Vehicle::s_classDesc};
ClassDesc Pickup::s_classDesc = {"Pickup", sizeof(Pickup), &Make<Pickup>, &zelUnk::Destroy, &Entity::s_classDesc};

int BitCount(const u8* row)
{
    int n = 0;
    for (u32 i = 0; i < CLASS_MATRIX_ROW_BYTES; ++i)
        n += __builtin_popcount(row[i]);
    return n;
}

class ClassRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClassRegistry::Init();
        // Order matters: a descriptor whose parent is not registered is refused, so Vehicle has to
        // precede Truck. The root, zelUnk, is not listed because Init already provides it.
        for (ClassDesc* d : {&Entity::s_classDesc, &Vehicle::s_classDesc, &Truck::s_classDesc, &Pickup::s_classDesc})
            ASSERT_TRUE(ClassRegistry::Register(d));
    }
    void TearDown() override { ClassRegistry::Init(); }
};

} // namespace

TEST_F(ClassRegistryTest, RowsHoldExactlyTheAncestors)
{
    const ClassDesc* all[] = {&zelUnk::s_classDesc, &Entity::s_classDesc, &Vehicle::s_classDesc, &Truck::s_classDesc,
                              &Pickup::s_classDesc};
    struct Row {
        const ClassDesc* cls;
        std::vector<const ClassDesc*> ancestors;
    } rows[] = {
        {&zelUnk::s_classDesc, {&zelUnk::s_classDesc}},
        {&Entity::s_classDesc, {&zelUnk::s_classDesc, &Entity::s_classDesc}},
        {&Vehicle::s_classDesc, {&zelUnk::s_classDesc, &Entity::s_classDesc, &Vehicle::s_classDesc}},
        {&Truck::s_classDesc,
         {&zelUnk::s_classDesc, &Entity::s_classDesc, &Vehicle::s_classDesc, &Truck::s_classDesc}},
        {&Pickup::s_classDesc, {&zelUnk::s_classDesc, &Entity::s_classDesc, &Pickup::s_classDesc}},
    };
    EXPECT_EQ(zelUnk::s_classDesc.typeIndex, 0);
    for (const Row& r : rows) {
        // The count catches stray bits at type indexes that none of the five classes own, which
        // the IsA loop cannot see. Truck's row must have 4 bits, Pickup's 3.
        EXPECT_EQ(BitCount(ClassRegistry::GetRow(r.cls->typeIndex)), static_cast<int>(r.ancestors.size())) << r.cls->name;
        for (const ClassDesc* c : all) {
            bool expected = std::find(r.ancestors.begin(), r.ancestors.end(), c) != r.ancestors.end();
            EXPECT_EQ(ClassRegistry::IsA(r.cls->typeIndex, c), expected) << r.cls->name << " is-a " << c->name;
        }
    }
}

TEST_F(ClassRegistryTest, CastsAndCreationByName)
{
    const ClassDesc* desc = ClassRegistry::FindByName("Truck");
    ASSERT_NE(desc, nullptr);
    zelUnk* truck = desc->create();
    zelUnk* pickup = ClassRegistry::FindByName("Pickup")->create();
    EXPECT_EQ(DynamicCast<Vehicle>(truck), truck);
    EXPECT_EQ(DynamicCast<Entity>(truck), truck);
    // Pickup and Vehicle share only the parent Entity, so a cast between the branches gives null.
    EXPECT_EQ(DynamicCast<Vehicle>(pickup), nullptr);
    EXPECT_EQ(DynamicCast<Truck>(static_cast<zelUnk*>(nullptr)), nullptr);
    desc->destroy(truck);
    zelUnk::Destroy(pickup);
    zelUnk::Destroy(nullptr);

    EXPECT_EQ(ClassRegistry::FindByName("truck"), nullptr); // case-sensitive
    EXPECT_EQ(ClassRegistry::FindByName(nullptr), nullptr);
}

TEST_F(ClassRegistryTest, RegistrationErrors)
{
    test::LogCapture log;
    EXPECT_FALSE(ClassRegistry::Register(&Truck::s_classDesc)); // twice
    // Init empties the registry, so Entity, the parent that Vehicle needs, is gone for the next
    // call.
    ClassRegistry::Init();
    EXPECT_FALSE(ClassRegistry::Register(&Vehicle::s_classDesc)); // parent missing
    EXPECT_TRUE(log.Contains(LOG_ERROR, "is not registered"));
    // SetUp had given Vehicle an index; after Init and the refused call it must read -1, not the
    // old value.
    EXPECT_EQ(Vehicle::s_classDesc.typeIndex, -1);
}

TEST(GlobalObjectRegistry, RegisterFindErase)
{
    GlobalObjectRegistry::Clear();
    int a = 0, b = 0;
    EXPECT_TRUE(GlobalObjectRegistry::Register("UiManager", &a));
    EXPECT_FALSE(GlobalObjectRegistry::Register("UiManager", &b));
    EXPECT_TRUE(GlobalObjectRegistry::Register("FontManager", &b));
    // A name of 32 characters is too long and is refused, not shortened.
    EXPECT_FALSE(GlobalObjectRegistry::Register(std::string(32, 'n').c_str(), &b));
    GlobalObjectRegistry::Entry* e = GlobalObjectRegistry::Find("UiManager");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->object, &a);
    GlobalObjectRegistry::Erase(e);
    EXPECT_EQ(GlobalObjectRegistry::Find("UiManager"), nullptr);
    EXPECT_EQ(GlobalObjectRegistry::Find("FontManager")->object, &b);
    EXPECT_TRUE(GlobalObjectRegistry::Register("UiManager", &b));
    GlobalObjectRegistry::Clear();
}
