// A hand-built model collision data set, a game material table and an entity with bones,
// for the tests of bodies, joints, ragdolls and multi-bodies built from models.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "physics/IPhysicsBodyEntity.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsTestUtil.h"
#include "script/ScriptServer.h"
#include "script/ScriptTable.h"

namespace zel::test {

// Game materials by name; "tire" only when asked for.
struct FakeMaterials : IGameMaterialLookup {
    std::map<std::string, u16> indices;
    bool GetPhysMaterialIndex(const char* name, u16& index) override
    {
        auto it = indices.find(name);
        if (it == indices.end())
            return false;
        index = it->second;
        return true;
    }
};

// A model built body by body; shapes and joints are kept in vectors that must not grow
// after Finish.
struct ModelFixture {
    std::vector<std::vector<PhysicsModelShape>> shapes;
    std::vector<PhysicsModelBody> bodies;
    std::vector<PhysicsModelJoint> joints;
    std::vector<std::string> names; // reserved up front: their texts must not move
    PhysicsModel model;

    ModelFixture() { names.reserve(512); }
    const char* Name(const std::string& text)
    {
        names.push_back(text);
        return names.back().c_str();
    }
    // A body at (x, y, z) of the layer's space with n boxes of half extent 0.2 side by side.
    u32 AddBody(const std::string& name, const std::string& bone, const sdk::Vec3& at, u32 boxes = 1,
                const std::string& material = "Default")
    {
        shapes.emplace_back();
        for (u32 i = 0; i < boxes; ++i) {
            PhysicsModelShape s;
            s.type = sdk::SHAPE_BOX;
            s.dimensions[0] = s.dimensions[1] = s.dimensions[2] = 0.2f;
            s.localPose.t = sdk::Vec3(0.4f * float(i), 0, 0);
            s.name = Name(name + "_shape" + std::to_string(i));
            s.material = Name(material);
            shapes.back().push_back(s);
        }
        PhysicsModelBody b;
        b.pose.t = at;
        b.name = Name(name);
        b.boneName = Name(bone);
        bodies.push_back(b);
        return u32(bodies.size() - 1);
    }
    void AddShape(u32 body, const PhysicsModelShape& s) { shapes[body].push_back(s); }
    // A ball joint (x, y, z locked, angles free) between two bodies at an anchor midway.
    void AddJoint(const std::string& name, i32 b0, i32 b1, u32 motions = 0xA80)
    {
        PhysicsModelJoint j;
        j.name = Name(name);
        j.bodies[0] = b0;
        j.bodies[1] = b1;
        j.motions = motions;
        const sdk::Vec3 p0 = b0 >= 0 ? bodies[u32(b0)].pose.t : sdk::Vec3();
        const sdk::Vec3 p1 = b1 >= 0 ? bodies[u32(b1)].pose.t : sdk::Vec3();
        const sdk::Vec3 mid = (p0 + p1) * 0.5f;
        for (int i = 0; i < 2; ++i) {
            j.localAxis[i] = sdk::Vec3(1, 0, 0);
            j.localNormal[i] = sdk::Vec3(0, 1, 0);
        }
        j.localAnchor[0] = mid - p0;
        j.localAnchor[1] = mid - p1;
        joints.push_back(j);
    }
    const PhysicsModel& Finish()
    {
        u32 total = 0;
        for (size_t i = 0; i < bodies.size(); ++i) {
            bodies[i].shapes = shapes[i].data();
            bodies[i].shapeCount = u32(shapes[i].size());
            total += bodies[i].shapeCount;
        }
        model.bodies = bodies.data();
        model.bodyCount = u32(bodies.size());
        model.shapeCount = total;
        model.joints = joints.data();
        model.jointCount = u32(joints.size());
        return model;
    }
};

// An entity with named bones at the identity pose.
struct FakeBodyEntity : IPhysicsBodyEntity {
    const PhysicsModel* model = nullptr;
    Matrix4 world;
    ScriptDict definition;
    std::vector<std::string> boneNames;
    std::vector<Matrix4> bones;
    FakeOwner owner;
    int resets = 0;

    i32 FindBone(const char* name) const override
    {
        for (size_t i = 0; i < boneNames.size(); ++i)
            if (boneNames[i] == name)
                return i32(i);
        return -1;
    }
    IPhysicsOwner* GetPhysicsOwner() override { return &owner; }
    const PhysicsModel* GetPhysicsModel() const override { return model; }
    Matrix4 GetPhysicsWorldPose() const override { return world; }
    const ScriptDict& GetPhysicsDefinition() const override { return definition; }
    Matrix4 GetBoneWorldMatrix(i32 bone) const override { return bones[size_t(bone)]; }
    void ResetBones() override
    {
        ++resets;
        for (Matrix4& m : bones)
            m = Matrix4();
    }
    void SetBoneWorldMatrix(i32 bone, const Matrix4& m) override { bones[size_t(bone)] = m; }
};

class PhysicsModelTest : public PhysicsWorldTest {
protected:
    static void SetUpTestSuite()
    {
        if (!ScriptServer::Get()->GetState())
            ASSERT_TRUE(ScriptServer::Get()->Initialize());
    }
    void SetUp() override
    {
        PhysicsWorldTest::SetUp();
        sdk::MaterialDesc m;
        m.dynamicFriction = 0.8f;
        for (const char* name : {"Default", "metal", "wood"})
            materials.indices[name] = scene->CreateMaterial(m)->GetIndex();
        PhysicsShared::SetGameMaterialLookup(&materials);
    }
    void TearDown() override
    {
        PhysicsShared::SetGameMaterialLookup(nullptr);
        PhysicsWorldTest::TearDown();
    }
    // The table of a script expression.
    static ScriptDict Table(const std::string& lua)
    {
        EXPECT_TRUE(ScriptServer::Get()->RunString(("__m = " + lua).c_str(), "test"));
        ScriptDict globals, out;
        ScriptServer::Get()->GetGlobals(globals);
        globals.GetDict("__m", out);
        return out;
    }
    // Keeps a built wrapper for the fixture's tear-down.
    PhysicsActor* Keep(PhysicsActor* w)
    {
        if (w)
            wrappers.push_back(w);
        return w;
    }

    FakeMaterials materials;
};

} // namespace zel::test
