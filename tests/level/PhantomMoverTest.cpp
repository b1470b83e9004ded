// The phantom entity's user-interface object during its visibility update, and the
// vehicle animation mover's attach and detach.
#include <string>
#include <vector>

#include "engine/RenderEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/PhantomEntity.h"
#include "game/level/VehicleAnimMover.h"
#include "game/vehicles/Vehicle.h"
#include "level/LevelTestUtil.h"
#include "physics/PhysicsActor.h"
#include "rendersystem/MeshRenderer.h"

namespace zel::ai::test {
namespace {

// Spawns entities from Lua definitions and checks which user-interface object is current while an
// entity's mesh is queued, and what a vehicle animation mover does to the vehicle it holds. A
// recording function takes the place of the render queue, so UpdateVisibility leaves its trace in
// this vector, one value per queued mesh. The fixture empties the vector and installs the function
// in SetUp, and takes the function out in TearDown. The mover test uses real truck bodies and
// reads the results from their actors and from the captured log.
std::vector<i32> g_queuedUiObjects;

// Ignores the mesh and copies the global UI object at the moment of the call. The value has to be
// taken here, because the global is back at 0 once the update is over.
void RecordUiObject(rend::MaterialInst*, rend::Geometry*, u16, u16, float)
{
    g_queuedUiObjects.push_back(rend::g_currentUiObject);
}

class PhantomMover : public LevelTest {
protected:
    void SetUp() override
    {
        LevelTest::SetUp();
        // The tables must exist in Lua before LoadDefsTable runs, since the tests spawn by these
        // names. The phantom's index 3 differs from the world's 0, so the two cannot be confused
        // in the recorded values.
        ASSERT_TRUE(RunLua("Def.TestPhantom = { class = 'PhantomEntity', model = 'models/props/crate', uiObjectIdx = 3 }\n"
                           "Def.TestPlainProp = { class = 'BaseEntity', model = 'models/props/crate' }\n"
                           "Def.TestMover = { class = 'VehicleAnimMover', model = 'models/characters/humanoid' }"));
        EntityDefs::Get()->LoadDefsTable();
        g_queuedUiObjects.clear();
        RenderEntity::SetQueueFunction(&RecordUiObject);
    }
    void TearDown() override
    {
        // The queue function is static state of RenderEntity and would otherwise stay installed
        // for the suites that run after this one.
        RenderEntity::SetQueueFunction(nullptr);
        LevelTest::TearDown();
    }
    // Places the mover before its physics is created, so the body is built at the pose that the
    // attached vehicle is later compared with.
    VehicleAnimMover* Mover(const Vec3& at)
    {
        auto* m = static_cast<VehicleAnimMover*>(container->SpawnEntity("TestMover", nullptr));
        EXPECT_NE(m, nullptr);
        m->SetPosition(at);
        EXPECT_TRUE(m->CreatePhysics());
        return m;
    }
};

TEST_F(PhantomMover, APhantomQueuesIntoItsUiObjectAndTheNextEntityIntoTheWorld)
{
    auto* phantom = static_cast<PhantomEntity*>(container->SpawnEntity("TestPhantom", nullptr));
    BaseEntity* plain = container->SpawnEntity("TestPlainProp", nullptr);
    ASSERT_NE(phantom, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(phantom->GetUiObject(), 3);
    ASSERT_NE(phantom->m_renderEntity, nullptr);
    // Keeps the camera out of the result: the count below needs the prop's mesh to be queued as
    // well.
    plain->SetFlags(ENTITY_ALWAYS_VISIBLE);
    phantom->UpdateVisibility();
    plain->UpdateVisibility();
    ASSERT_EQ(g_queuedUiObjects.size(), 2u) << "one mesh each";
    EXPECT_EQ(g_queuedUiObjects[0], 3);
    // The prop is updated straight after the phantom, so a phantom that left its 3 in the global
    // would show up here.
    EXPECT_EQ(g_queuedUiObjects[1], 0);
    EXPECT_EQ(rend::g_currentUiObject, 0);
}

TEST_F(PhantomMover, TheMoverHoldsOneVehicleAtItsPoseUntilDetached)
{
    Vehicle* truck = MakeTruck("carried", Vec3(10.0f, 1.0f, 0.0f));
    Vehicle* other = MakeTruck("second", Vec3(-10.0f, 1.0f, 0.0f));
    // The truck is given a speed so that the zero velocity after the attach proves that attaching
    // stops it.
    truck->m_actor->SetLinearVelocity(Vec3(3.0f, 0.0f, 0.0f));
    VehicleAnimMover* mover = Mover(Vec3(0.0f, 4.0f, 2.0f));
    ASSERT_TRUE(mover->AttachEntity(truck, "IDLE"));
    EXPECT_NE(mover->GetJoint(), nullptr);
    EXPECT_NEAR((truck->GetPosition() - Vec3(0.0f, 4.0f, 2.0f)).Length(), 0.0f, 1e-4f);
    EXPECT_FALSE(truck->m_autoBrakes);
    EXPECT_EQ(truck->m_actor->GetLinearVelocity().Length(), 0.0f);
    EXPECT_EQ(mover->m_currentActivity, 1) << "frozen at the activity's start";

    {
        LogCapture log;
        // The mover still holds the first truck, so a second attach must fail before it changes
        // anything on the other one.
        EXPECT_FALSE(mover->AttachEntity(other, "IDLE"));
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Other entity already attached!"));
        EXPECT_TRUE(other->m_autoBrakes) << "the second truck is left as it was";
    }
    mover->DetachEntity();
    EXPECT_EQ(mover->GetJoint(), nullptr);
    EXPECT_TRUE(truck->m_autoBrakes);
    {
        LogCapture log;
        mover->DetachEntity();
        EXPECT_TRUE(log.Contains(LOG_ERROR, "No entity attached to VehicleAnimMover"));
    }

    VehicleAnimMover* plain = Mover(Vec3(20.0f, 4.0f, 0.0f));
    ASSERT_TRUE(plain->AttachEntity(other, "NO_SUCH_ACTIVITY")) << "an unknown activity keeps the current pose";
    EXPECT_NEAR((other->GetPosition() - Vec3(20.0f, 4.0f, 0.0f)).Length(), 0.0f, 1e-4f);
    plain->DestroyPhysics();
    EXPECT_EQ(plain->GetJoint(), nullptr) << "the physics' end frees the joint";

    LogCapture log;
    // The mover was detached above and is free again, so this refusal comes from the null entity
    // and not from an occupied mover.
    EXPECT_FALSE(mover->AttachEntity(nullptr, "IDLE"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Attached entity is nil!"));
}

} // namespace
} // namespace zel::ai::test
