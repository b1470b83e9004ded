// Camera entities: the degree property "fov", the members through a level's XML and a save
// game, the snapshot's float coding against a baseline, the blend of a received transform
// and the script methods.
#include <cmath>
#include <string>

#include "game/entities/EntityContainer.h"
#include "game/logic/CameraEntity.h"
#include "kernel/SystemPaths.h"
#include "kernel/Variant.h"
#include "logic/LogicTestUtil.h"
#include "net/BitStream.h"
#include "net/NetDeltaContext.h"

namespace zel::ai::test {
namespace {

// Boots a level with one camera and a plain entity, then checks the camera's members through each
// way they can be set or carried: the level's XML, properties, a save game, network snapshots and
// script. The fixture leaves the running camera in cam, which the tests change directly and then
// read back through another path. Angles need care: the member, the level file and the script
// methods use radians, while the property "fov" uses degrees. The snapshot test passes streams
// from a writer to a reader that must both start from the same baseline.
constexpr const char* CAMERA_TEST_DEFS = "Def = { ScenePhysicsEntity = { class = \"ScenePhysicsEntity\" },\n"
                                         "  CameraEntity = { class = \"CameraEntity\" },\n"
                                         "  Thing = { class = \"BaseEntity\" } }\n";

class CameraEntityTest : public LogicTest {
protected:
    void SetUp() override
    {
        LogicTest::SetUp();
        WriteBootFiles();
        Write("GameData/def/main.lua", CAMERA_TEST_DEFS);
        ASSERT_NE(Boot(), nullptr);
        m_level = WriteLevel("cams", "Mission = {}\n",
                             "<Scene><EntityContainer>"
                             "<Entity Name=\"truck\" Def=\"Thing\" Pos=\"0 0 -20\"/>"
                             "<Entity Name=\"cine_cam\" Def=\"CameraEntity\" Pos=\"0 5 0\" fov=\"1.047\" "
                             "aimObj=\"truck\" dof=\"1\" dofFarPlane=\"250\" dofMaxBlur=\"0.5\"/>"
                             "</EntityContainer></Scene>");
        ASSERT_TRUE(logic->ResetLevel());
        ASSERT_TRUE(logic->LoadMap(m_level.c_str(), false, false, false, false));
        logic->StartLevel();
        // The cast itself checks nothing, so the null test and IsA come right after it. A fatal
        // failure in SetUp keeps gtest from running the test body, so no test works on an entity
        // of another class.
        cam = static_cast<CameraEntity*>(EntityContainer::Get()->FindEntityByName("cine_cam"));
        ASSERT_NE(cam, nullptr);
        ASSERT_TRUE(cam->IsA(&CameraEntity::s_classDesc));
    }
    std::string m_level;
    CameraEntity* cam = nullptr;
};

TEST_F(CameraEntityTest, TheLevelsMembersAreReadAndTheDefaultsFillTheRest)
{
    EXPECT_NEAR(cam->GetFov(), 1.047f, 1e-6f) << "the member is radians as the file stands";
    EXPECT_STREQ(cam->GetAimObjectName(), "truck");
    EXPECT_TRUE(cam->m_dof);
    EXPECT_FLOAT_EQ(cam->m_dofFarPlane, 250.0f);
    // The level sets neither the near nor the focus plane, so 80 and 120 are the class's defaults,
    // while 250 and 0.5 come from the XML.
    EXPECT_FLOAT_EQ(cam->m_dofNearPlane, 80.0f);
    EXPECT_FLOAT_EQ(cam->m_dofFocusPlane, 120.0f);
    EXPECT_FLOAT_EQ(cam->m_dofMaxBlur, 0.5f);
    EXPECT_FALSE(cam->m_flags & ENTITY_UPDATING) << "a camera has no frame update";
    EXPECT_EQ(CameraEntity::Find(cam->GetId()), cam);
    // Find answers only for cameras: the truck's id is valid, but it belongs to a BaseEntity and
    // gives null.
    EXPECT_EQ(CameraEntity::Find(EntityContainer::Get()->FindEntityByName("truck")->GetId()), nullptr);
}

TEST_F(CameraEntityTest, TheFovPropertyIsInDegreesAndTheRestGoesToTheBase)
{
    // Text set through the property is converted: 90 degrees is stored as 90 * pi / 180 = 1.5708,
    // and GetProperty turns it back into 90.
    ASSERT_TRUE(cam->SetProperty("fov", "90"));
    EXPECT_NEAR(cam->GetFov(), 1.5708f, 1e-4f);
    Variant v;
    ASSERT_TRUE(cam->GetProperty("fov", v));
    EXPECT_NEAR(v.ToFloat(), 90.0f, 1e-3f);
    ASSERT_TRUE(cam->SetProperty("dofNearPlane", "12.5"));
    EXPECT_FLOAT_EQ(cam->m_dofNearPlane, 12.5f);
    ASSERT_TRUE(cam->SetProperty("aimObj", "other"));
    EXPECT_STREQ(cam->GetAimObjectName(), "other");
}

TEST_F(CameraEntityTest, ASaveGameKeepsTheMembers)
{
    // These four values differ from the level's own (1.047, "truck", 120 and 0 5 0), so a reload
    // that only read the XML again would fail the checks below.
    cam->SetFov(0.5f);
    cam->SetAimObjectName("elsewhere");
    cam->m_dofFocusPlane = 33.0f;
    cam->SetPosition(Vec3(4.0f, 6.0f, 8.0f));
    // The id is kept as a plain number because the level reset comes between; afterwards the
    // camera is looked up again and cam is no longer used.
    const i32 id = cam->GetId().value;
    ASSERT_TRUE(logic->SaveGame());
    const std::string save = std::string(GetSystemPaths().userFolder.CStr()) + "/Saves/test.sav";
    ASSERT_TRUE(logic->ResetLevel());
    ASSERT_TRUE(logic->LoadMap(m_level.c_str(), false, false, false, true));
    ASSERT_TRUE(logic->LoadGame(save.c_str(), FILE_ACCESS_TRUSTED));
    CameraEntity* back = CameraEntity::Find(EntityId(id));
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(back->GetFov(), 0.5f);
    EXPECT_STREQ(back->GetAimObjectName(), "elsewhere");
    EXPECT_FLOAT_EQ(back->m_dofFocusPlane, 33.0f);
    EXPECT_TRUE(back->m_dof);
    EXPECT_LT((back->GetPosition() - Vec3(4.0f, 6.0f, 8.0f)).Length(), 1e-4f);
}

TEST_F(CameraEntityTest, UnchangedDepthOfFieldCostsOneBitPerFloatAndTheReaderTakesIt)
{
    // The baseline both ends hold: the camera as it is.
    BitStream base, scratch;
    // With no baseline set, this write gives the full cost in bits and fills base, from which
    // every later writer and reader here gets its own copy. A stream carries its read position, so
    // sharing one would let one pass disturb the next.
    NetDeltaContext first;
    first.newBaseline = &base;
    first.deltaOut = &scratch;
    cam->WriteSnapshot(first);
    const i32 bareBits = scratch.GetBitsUsed();

    BitStream serverBase = base, next, message;
    NetDeltaContext writer;
    writer.baseline = &serverBase;
    writer.newBaseline = &next;
    writer.deltaOut = &message;
    cam->WriteSnapshot(writer);
    const i32 unchanged = message.GetBitsUsed();
    EXPECT_FALSE(writer.changed);

    // Only the far plane moves: one float more, 32 bits of difference.
    cam->m_dofFarPlane = 260.0f;
    BitStream serverBase2 = base, next2, message2;
    NetDeltaContext writer2;
    writer2.baseline = &serverBase2;
    writer2.newBaseline = &next2;
    writer2.deltaOut = &message2;
    cam->WriteSnapshot(writer2);
    // The changed float still has its one bit and adds 32 bits of difference; the other three
    // floats stay at one bit each.
    EXPECT_EQ(message2.GetBitsUsed(), unchanged + 32);
    EXPECT_GT(bareBits, unchanged);

    // The four floats themselves cost four bits: the same stream without them is four
    // bits shorter (transform and flag unchanged).
    BitStream tb = base, tn, tm;
    NetDeltaContext transformOnly;
    transformOnly.baseline = &tb;
    transformOnly.newBaseline = &tn;
    transformOnly.deltaOut = &tm;
    const Matrix4& w = cam->GetWorldMatrix();
    // The writes follow the order translation, rotation, flag, and leave out the four floats. The
    // far plane was already moved to 260 above, but it is not written here, so the count can still
    // be compared with the unchanged message.
    ASSERT_TRUE(transformOnly.WriteVec3(w.GetTranslation()) && transformOnly.WriteQuat(w.ToQuaternion()) &&
                transformOnly.WriteBool(cam->m_dof));
    EXPECT_EQ(unchanged, tm.GetBitsUsed() + 4);

    // A client's copy at another place with other values: t 0 keeps its transform and takes
    // the depth of field.
    CameraEntity* client = static_cast<CameraEntity*>(EntityContainer::Get()->SpawnEntity("CameraEntity", "copy"));
    ASSERT_NE(client, nullptr);
    client->SetPosition(Vec3(-3.0f, 1.0f, 2.0f));
    client->m_dof = false;
    client->m_dofFarPlane = 1.0f;
    // The reader needs the baseline the message was written against. The far plane arrives as a
    // difference from the baseline's 250, not from the client's own 1, and so ends at 260.
    BitStream clientBase = base, clientNext;
    message2.SetReadOffset(0);
    NetDeltaContext reader;
    reader.baseline = &clientBase;
    reader.newBaseline = &clientNext;
    reader.deltaIn = &message2;
    client->ReadSnapshot(reader, 0.0f);
    EXPECT_LT((client->GetPosition() - Vec3(-3.0f, 1.0f, 2.0f)).Length(), 1e-5f);
    EXPECT_TRUE(client->m_dof);
    EXPECT_FLOAT_EQ(client->m_dofFarPlane, 260.0f);
    EXPECT_FLOAT_EQ(client->m_dofMaxBlur, 0.5f);

    // t 1 takes the transform exactly.
    BitStream clientBase2 = base, clientNext2;
    // The first read used up the message, so it is rewound, and the reader gets a fresh copy of
    // the baseline.
    message2.SetReadOffset(0);
    NetDeltaContext reader2;
    reader2.baseline = &clientBase2;
    reader2.newBaseline = &clientNext2;
    reader2.deltaIn = &message2;
    client->ReadSnapshot(reader2, 1.0f);
    EXPECT_LT((client->GetPosition() - cam->GetPosition()).Length(), 1e-2f);
}

TEST_F(CameraEntityTest, ScriptMethodsReadAndWriteTheFovAndTheAimObject)
{
    // Lua text that finds the camera by name each time it runs; the tests append a method call to
    // it.
    const std::string self = "SystemGetGlobalObject('EntityContainer'):FindEntityByName('cine_cam')";
    EXPECT_EQ(Eval(self + ":GetAimObjectName()"), "truck");
    // The script method takes radians, unlike the property: 0.25 is stored unconverted. It is also
    // exact in binary, so it prints back as "0.25".
    ASSERT_TRUE(RunScript(self + ":SetFov(0.25)"));
    EXPECT_FLOAT_EQ(cam->GetFov(), 0.25f);
    EXPECT_EQ(Eval(self + ":GetFov()"), "0.25");
    ASSERT_TRUE(RunScript(self + ":SetAimObjectName('crate')"));
    EXPECT_STREQ(cam->GetAimObjectName(), "crate");
    // Passing nil clears the name, and both C++ and script then read an empty string rather than
    // null or nil.
    ASSERT_TRUE(RunScript(self + ":SetAimObjectName(nil)"));
    EXPECT_STREQ(cam->GetAimObjectName(), "");
    EXPECT_EQ(Eval(self + ":GetAimObjectName()"), "");
}

} // namespace
} // namespace zel::ai::test
