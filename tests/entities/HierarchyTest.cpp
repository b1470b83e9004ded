// The entity hierarchy: child lists, bone binding, transforms through the tree, pivots,
// bounds, relationship groups, hierarchy membership and the lazy bone-matrix cache.
#include <random>

#include "engine/RenderModel.h"
#include "game/entities/EntityCamera.h"
#include "kernel/CVar.h"
#include "entities/EntitiesTestUtil.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkScene.h"

namespace zel::ai::test {
namespace {

// Builds small trees of probe entities and checks what linking, moving, grouping and removing do
// to parents, children and bones. A test adds its probes through the base fixture, links them with
// AddChild or BindChildToBone and reads the results from the links or through ExpectPos. The trace
// test sets up a physics world of its own and takes it down again at its end. The last test drives
// an entity's cached bones and a plain reference model with the same random steps and compares
// every matrix after each one.
class Hierarchy : public EntityTest {
protected:
    void ExpectPos(BaseEntity* e, const Vec3& p, const char* what)
    {
        const Vec3 at = e->GetPosition();
        EXPECT_NEAR(at.x, p.x, 1e-4f) << what;
        EXPECT_NEAR(at.y, p.y, 1e-4f) << what;
        EXPECT_NEAR(at.z, p.z, 1e-4f) << what;
    }
};

TEST_F(Hierarchy, ChildListLinksThroughAddAndRemove)
{
    Probe* p = Add("p");
    Probe* a = Add("a");
    Probe* b = Add("b");
    Probe* c = Add("c");
    p->AddChild(a);
    p->AddChild(b);
    p->AddChild(c);
    EXPECT_EQ(p->GetFirstChild(), a);
    EXPECT_EQ(p->m_lastChild.GetEntity(), c);
    EXPECT_EQ(a->GetNextSibling(), b);
    EXPECT_EQ(b->GetNextSibling(), c);
    EXPECT_EQ(c->m_prevSibling.GetEntity(), b);
    EXPECT_EQ(p->m_childCount, 3);

    // The order covers the three relinking cases: taking out the middle joins a to c, taking out
    // the first moves the head to c, and taking out the last one left empties both ends.
    p->RemoveChild(b);
    EXPECT_EQ(a->GetNextSibling(), c);
    EXPECT_EQ(c->m_prevSibling.GetEntity(), a);
    EXPECT_EQ(b->GetParent(), nullptr);
    EXPECT_EQ(b->m_parentBone, -1);
    p->RemoveChild(a);
    EXPECT_EQ(p->GetFirstChild(), c);
    EXPECT_EQ(c->m_prevSibling, ENTITY_ID_NONE);
    p->RemoveChild(c);
    EXPECT_EQ(p->m_firstChild, ENTITY_ID_NONE);
    EXPECT_EQ(p->m_lastChild, ENTITY_ID_NONE);
    EXPECT_EQ(p->m_childCount, 0);
}

TEST_F(Hierarchy, AncestorsAreRefusedAndAChildMovesFromItsOldParent)
{
    Probe* a = Add("a");
    Probe* b = Add("b");
    Probe* c = Add("c");
    a->AddChild(b);
    b->AddChild(c);
    LogCapture log;
    c->AddChild(a); // would close a loop
    c->AddChild(c);
    // Both calls leave the links as they were: a is still a root and c still has no children.
    EXPECT_TRUE(log.Contains(LOG_ERROR, "cannot be its child"));
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(c->m_childCount, 0);

    // Re-parenting unlinks first and keeps the bone; walks and Remove end.
    Probe* d = Add("d");
    c->m_parentBone = 0;
    d->AddChild(c);
    EXPECT_EQ(b->m_childCount, 0);
    EXPECT_EQ(b->m_firstChild, ENTITY_ID_NONE);
    EXPECT_EQ(c->GetParent(), d);
    a->SetWorldMatrix(Matrix4::Translation(Vec3(1, 2, 3)));
    a->Remove();
    // Remove reaches whatever hangs below a at that moment. That is still b, while c now belongs
    // to d and is spared.
    EXPECT_TRUE(b->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(c->HasFlags(ENTITY_REMOVED));
}

TEST_F(Hierarchy, BonesOfChildrenAndMovesThroughTheTree)
{
    // A chain of three bones, 1 below 0 in the tree and 2 below 1. The positions are measured from
    // the entity, not from the parent bone, so bone 2 sits at y 2 and not at 1 + 2 = 3.
    RenderModel* three = KeepModel(MakeBoneModel({-1, 0, 1}, {Vec3(0, 0, 0), Vec3(0, 1, 0), Vec3(0, 2, 0)}, 0x1));
    Probe* parent = Add("parent");
    parent->SetBoneModel(three);
    Probe* plain = Add("plain");
    parent->AddChild(plain);
    EXPECT_EQ(plain->m_parentBone, 0);

    Probe* onTop = Add("onTop");
    BaseEntity::BindChildToBone(parent, onTop, 2);
    EXPECT_EQ(onTop->m_parentBone, 2);
    ExpectPos(onTop, Vec3(0, 2, 0), "placed on its bone at once");

    LogCapture log;
    Probe* bad = Add("bad");
    BaseEntity::BindChildToBone(parent, bad, 5);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "parent: Child 'bad' bind on invalid bone"));
    // An index past the last bone is logged and replaced by bone 0.
    EXPECT_EQ(bad->m_parentBone, 0);

    // A grandchild follows too, and one with its own physics follows SetWorldMatrix.
    Probe* grand = Add("grand");
    onTop->AddChild(grand);
    // With this set, onTop follows its parent when the whole entity is placed, but not when a
    // single bone changes further down.
    onTop->m_ownPhysics = 1;
    parent->SetWorldMatrix(Matrix4::Translation(Vec3(10, 0, 0)));
    ExpectPos(plain, Vec3(10, 0, 0), "child on bone 0");
    ExpectPos(onTop, Vec3(10, 2, 0), "child on bone 2");
    ExpectPos(grand, Vec3(10, 2, 0), "grandchild");
    // The matrix is the new place and not a step: from x 10 the tree goes to 20, not to 30.
    parent->MoveWorldMatrix(Matrix4::Translation(Vec3(20, 0, 0)));
    ExpectPos(grand, Vec3(20, 2, 0), "grandchild after a move");

    // Physics moving bone 1 carries bone 2 and its plain children, not own-physics ones.
    Probe* second = Add("second");
    BaseEntity::BindChildToBone(parent, second, 2);
    // The pose is in world space. Bone 1 goes to y 5 and bone 2 keeps its distance of 1 above it,
    // hence y 6.
    parent->SetBodyPose(1, Matrix4::Translation(Vec3(20, 5, 0)));
    ExpectPos(second, Vec3(20, 6, 0), "plain child of the moved bone");
    ExpectPos(onTop, Vec3(20, 2, 0), "own physics stays");
    // This matrix is relative to the parent bone: bone 1 stands at y 5, so bone 2 comes to 5 + 3 =
    // 8.
    parent->SetBoneMatrixAndUpdate(2, Matrix4::Translation(Vec3(0, 3, 0)));
    ExpectPos(second, Vec3(20, 8, 0), "animation moves it too");
    ExpectPos(onTop, Vec3(20, 2, 0), "own physics still stays");
}

TEST_F(Hierarchy, PivotsDirectionAndBounds)
{
    Probe* multi = Add("multi");
    // The model has two chains, 0-1-2 and 3-4-5, and their roots 0 and 3 are the pivots.
    multi->SetBoneModel(KeepModel(MakeSixBoneModel()));
    EXPECT_EQ(multi->m_boneCount, 6u);
    EXPECT_EQ(multi->m_pivotCount, 2u);
    // Physics places the pivot bodies; the entity sits at their mean.
    multi->SetBodyBoneMatrix(0, Matrix4::Translation(Vec3(0, 0, 0)));
    multi->SetBodyBoneMatrix(3, Matrix4::Translation(Vec3(2, 0, 0)));
    ExpectPos(multi, Vec3(1, 0, 0), "mean of the pivots");
    multi->SetWorldMatrix(Matrix4::Translation(Vec3(0, 0, 5)));
    ExpectPos(multi, Vec3(0, 0, 5), "placed");
    // Placing the entity leaves its bone matrices alone: bone 3 still reads x 2 although the
    // entity now stands at x 0, and bone 5 sits two links up its chain at y 2.
    EXPECT_NEAR(multi->GetBoneMatrix(3).GetTranslation().x, 2.0f, 1e-5f);
    EXPECT_NEAR(multi->GetBoneMatrix(5).GetTranslation().y, 2.0f, 1e-5f);
    // Unit boxes round each pivot, relative to the entity's frame.
    const Vec3* box = multi->GetBoundingBox();
    // The pivots lie at x 0 and x 2 and their boxes reach 1 to each side, so the joined box runs
    // from 0 - 1 = -1 to 2 + 1 = 3.
    EXPECT_NEAR(box[0].x, -1.0f, 1e-5f);
    EXPECT_NEAR(box[1].x, 3.0f, 1e-5f);
    EXPECT_EQ(multi->FindBone("bone4"), 4);
    EXPECT_EQ(multi->FindBone("nope"), -1);

    Probe* plain = Add("plain");
    const Vec3 d = plain->GetDirection();
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.0f);
    EXPECT_EQ(d.z, -1.0f);
    // The index -1, which an unparented entity has as its parent bone, must give the identity and
    // not read in front of the matrices.
    EXPECT_EQ(plain->GetBoneMatrix(-1), Matrix4::Identity());
    EXPECT_EQ(plain->GetBoneLocalMatrix(-1), Matrix4::Identity());
    plain->SetPosition(Vec3(10, 0, 0));
    Vec3 lo, hi;
    plain->GetWorldBounds(lo, hi);
    EXPECT_EQ(lo.x, 9.0f);
    EXPECT_EQ(lo.y, -1.0f);
    EXPECT_EQ(lo.z, -1.0f);
    EXPECT_EQ(hi.x, 11.0f);
    EXPECT_EQ(hi.y, 1.0f);
    EXPECT_EQ(hi.z, 1.0f);
    EXPECT_EQ(plain->GetBoundsCenter().x, 10.0f);
    plain->SetBoneModel(nullptr);
    ExpectPos(plain, Vec3(10, 0, 0), "dropping the model keeps the place");
}

TEST_F(Hierarchy, RelationshipGroupsReachEveryDescendant)
{
    Probe* a = Add("a");
    Probe* b = Add("b");
    Probe* c = Add("c");
    a->m_relationshipGroup = 7;
    b->AddChild(c);
    // c was put under b before b came under a, so group 7 has to travel down two levels here.
    a->AddChild(b);
    EXPECT_EQ(c->m_relationshipGroup, 7) << "a new child takes its parent's group";
    LogCapture log;
    EXPECT_FALSE(a->SetRelationshipGroup(32));
    EXPECT_FALSE(a->SetRelationshipGroup(-1));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Cannot set relationshipGroup to entity a! Group index 32 is invalid!"));
    EXPECT_EQ(a->m_relationshipGroup, 7);
    EXPECT_TRUE(a->SetRelationshipGroup(5));
    EXPECT_EQ(b->m_relationshipGroup, 5);
    EXPECT_EQ(c->m_relationshipGroup, 5);
}

TEST_F(Hierarchy, IsInHierarchyOf)
{
    Probe* parent = Add("parent");
    Probe* child = Add("child");
    Probe* grand = Add("grand");
    Probe* sibling = Add("sibling");
    Probe* stranger = Add("stranger");
    parent->AddChild(child);
    parent->AddChild(sibling);
    child->AddChild(grand);
    // The relation runs straight up or down one line of the tree. A sibling shares the parent but
    // lies on another branch, so it doesn't count.
    const struct {
        const char* what;
        BaseEntity* other;
        bool expected;
    } cases[] = {
        {"itself", child, true},     {"parent", parent, true},      {"grandchild", grand, true},
        {"sibling", sibling, false}, {"unrelated", stranger, false}, {"null", nullptr, false},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(BaseEntity::IsInHierarchyOf(child, k.other), k.expected) << k.what;
        // The same cases go through the form that takes a physics owner. A null entity stays null
        // through the cast, so the last row covers this form too.
        EXPECT_EQ(child->IsInHierarchyOf(static_cast<const IPhysicsOwner*>(k.other)), k.expected) << k.what;
    }
    EXPECT_FALSE(BaseEntity::IsInHierarchyOf(nullptr, child));
}

TEST_F(Hierarchy, ShooterFilterSkipsTheWholeHierarchyInARealTrace)
{
    Probe* vehicle = Add("vehicle");
    Probe* gun = Add("gun");
    Probe* other = Add("other");
    vehicle->AddChild(gun);
    ASSERT_TRUE(PhysicsWorld::Init());
    sdk::SceneDesc desc;
    ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
    std::vector<PhysicsActor*> wrappers;
    // Puts a box into the scene and gives it a wrapper whose owner the trace will report. A failed
    // ASSERT_NE leaves just this lambda, not the whole test.
    auto box = [&](const Vec3& at, IPhysicsOwner* owner) {
        sdk::ShapeDesc s;
        s.type = sdk::SHAPE_BOX;
        s.dimensions = sdk::Vec3(0.5f, 0.5f, 0.5f);
        sdk::ActorDesc a;
        PhysicsWorld::MatrixToNx(Matrix4::Translation(at), a.globalPose);
        sdk::Actor* actor = PhysicsWorld::CreateActor(a, s);
        ASSERT_NE(actor, nullptr);
        PhysicsActor* w = PhysicsActor::Create();
        PhysicsActor::Bind(w, actor);
        w->owner = owner;
        wrappers.push_back(w);
    };
    box(Vec3(2, 0, 0), gun);
    box(Vec3(4, 0, 0), other);
    // The filter is given the vehicle, while the box in the way belongs to its child gun. Skipping
    // that box therefore has to go by hierarchy and not by comparing pointers.
    const TraceFilterShooter shooter(vehicle);
    TraceResult r;
    TraceHelpers::TraceLine(Vec3(0, 0, 0), Vec3(10, 0, 0), r, 3, 0xFFFFFFFF);
    EXPECT_EQ(r.entity, static_cast<IPhysicsOwner*>(gun)) << "unfiltered, the child is hit first";
    TraceHelpers::TraceLine(Vec3(0, 0, 0), Vec3(10, 0, 0), r, 3, 0xFFFFFFFF, &shooter);
    EXPECT_EQ(r.entity, static_cast<IPhysicsOwner*>(other));
    // The hit's owner turns back into the entity it is a base of; an owner that is no
    // entity, and none, into nothing.
    EXPECT_EQ(EntityOfOwner(r.entity), static_cast<BaseEntity*>(other));
    struct NotAnEntity : IPhysicsOwner {
        void SyncFromActor(PhysicsActor*) override {}
        bool IsInHierarchyOf(const IPhysicsOwner*) const override { return false; }
        bool IsHidden() const override { return false; }
        bool IsWheeled() const override { return false; }
        Vec3 GetVisibilityPoint() const override { return Vec3(); }
    } stranger;
    EXPECT_EQ(EntityOfOwner(&stranger), nullptr);
    EXPECT_EQ(EntityOfOwner(nullptr), nullptr);
    // The wrappers are released before the scene that holds their actors.
    for (PhysicsActor* w : wrappers)
        PhysicsActor::Release(w);
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
}

TEST_F(Hierarchy, MountedCameraFollowsItsEntity)
{
    Probe* truck = Add("truck");
    EntityCamera camera(4.0f / 3.0f, 0.8f);
    camera.SetPosition(Vec3(7, 7, 7));
    camera.Update();
    EXPECT_EQ(camera.GetPosition().x, 7.0f) << "no offsets: nothing happens";
    const EntityCamera::Offsets offsets{Vec3(0, -2, -5), Vec3(0, 0, 1)};
    camera.m_offsets = &offsets;
    camera.Update();
    EXPECT_EQ(camera.GetPosition().x, 7.0f) << "no entity: nothing happens";
    camera.m_entity = truck->m_id;
    // Turned half a circle about y and placed at (10, 0, 0): the eye offset (0, -2, -5)
    // turns into (0, -2, 5), subtracted gives (10, 2, -5).
    truck->SetPositionRotation(Vec3(10, 0, 0), Quaternion(0, 1, 0, 0));
    // Cleared so that a dirty view further down can only come from the Update that follows.
    camera.ClearViewDirty();
    camera.Update();
    EXPECT_NEAR(camera.GetPosition().x, 10.0f, 1e-4f);
    EXPECT_NEAR(camera.GetPosition().y, 2.0f, 1e-4f);
    EXPECT_NEAR(camera.GetPosition().z, -5.0f, 1e-4f);
    // The target offset (0, 0, 1) turns into (0, 0, -1) and is subtracted like the eye offset: 0 +
    // 1 = 1.
    EXPECT_NEAR(camera.GetTarget().z, 1.0f, 1e-4f);
    EXPECT_TRUE(camera.IsViewDirty());
    EXPECT_NEAR(camera.GetUpVector().y, 1.0f, 1e-4f);
    CVar* fixedUp = CVar::Find("cam_fixedUp");
    ASSERT_NE(fixedUp, nullptr);
    // At 0 the camera takes its up vector from the entity, so a truck on its roof gives y -1. The
    // variable is set back to 1 right after the Update.
    fixedUp->SetInt(0);
    truck->SetPositionRotation(Vec3(10, 0, 0), Quaternion(0, 0, 1, 0)); // upside down about z
    camera.Update();
    fixedUp->SetInt(1);
    EXPECT_NEAR(camera.GetUpVector().y, -1.0f, 1e-3f);
}

// The lazy cache against a reference that recomputes every world matrix at each step.
struct EagerBones {
    // The parent's index, or -1 for a root. A parent must come before its children, because the
    // loops below go through the bones once in rising order.
    std::vector<int> parent;
    std::vector<bool> pivot;
    // pose is relative to the parent bone, except for a pivot, whose pose is already its world
    // matrix.
    std::vector<Matrix4> pose, world;
    // True once physics has written a bone's world matrix. For a bone that is no pivot, pose is
    // then out of date until Localize works it out again.
    std::vector<bool> set;

    // Walks up from j, so a bone does not count as being below itself.
    bool Below(int j, int i) const
    {
        for (int p = parent[size_t(j)]; p >= 0; p = parent[size_t(p)])
            if (p == i)
                return true;
        return false;
    }
    Matrix4 ParentWorld(int j) const { return parent[size_t(j)] < 0 ? Matrix4::Identity() : world[size_t(parent[size_t(j)])]; }
    // Works out the pose that gives the present world matrix under the parent's present one: a
    // bone at y 6 under a parent at y 5 gets a pose of y 1. What it means for the bone depends on
    // the moment: called before the parent moves, the bone will ride along, and called after, it
    // stays where it is.
    void Localize(int j)
    {
        if (set[size_t(j)] && !pivot[size_t(j)]) {
            pose[size_t(j)] = world[size_t(j)] * ParentWorld(j).InverseAffine();
            set[size_t(j)] = false;
        }
    }
    // Rebuilds bone i and everything below it. One pass is enough, as a parent's world matrix is
    // finished before its children read it.
    void Recompute(int i)
    {
        for (int j = 0; j < int(parent.size()); ++j) {
            if (j != i && !Below(j, i))
                continue;
            if (j != i && set[size_t(j)] && !pivot[size_t(j)]) {
                Localize(j); // a physics bone keeps its place when its parent is animated
                continue;
            }
            world[size_t(j)] = pivot[size_t(j)] ? pose[size_t(j)] : pose[size_t(j)] * ParentWorld(j);
        }
    }
    void SetBone(int i, const Matrix4& m)
    {
        pose[size_t(i)] = m;
        // Animation takes the bone back from physics. With the flag left set, a later Localize
        // would derive the pose from the world matrix again.
        set[size_t(i)] = false;
        Recompute(i);
    }
    void SetBody(int i, const Matrix4& m)
    {
        // The descendants are localized against the old world matrices, before bone i is written,
        // so that they move along with it. After the write they would be pinned in place.
        for (int j = 0; j < int(parent.size()); ++j)
            if (Below(j, i))
                Localize(j);
        world[size_t(i)] = m;
        // Localize passes over pivots, so the pose is written here. Otherwise the next recompute
        // would bring the old place back.
        if (pivot[size_t(i)])
            pose[size_t(i)] = m;
        set[size_t(i)] = true;
        for (int j = 0; j < int(parent.size()); ++j)
            if (Below(j, i))
                world[size_t(j)] = pivot[size_t(j)] ? pose[size_t(j)] : pose[size_t(j)] * ParentWorld(j);
    }
};

// Gives a rotation with a shift and no scale, since the quaternion is normalised before it becomes
// a matrix.
Matrix4 RandomRigid(std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    Quaternion q(u(rng), u(rng), u(rng), u(rng));
    q.Normalize();
    Matrix4 m = q.ToMatrix();
    m.SetTranslation(Vec3(u(rng), u(rng), u(rng)));
    return m;
}

TEST_F(Hierarchy, LazyBoneMatricesEqualAnEagerRecompute)
{
    Probe* e = Add("bones");
    e->SetBoneModel(KeepModel(MakeSixBoneModel()));
    EagerBones ref;
    // These two tables repeat the layout of the six-bone model and have to change along with it.
    ref.parent = {-1, 0, 1, -1, 3, 4};
    ref.pivot = {true, false, false, true, false, false};
    ref.set.assign(6, false);
    // The reference starts from what the entity reports, so the comparison is about the changes
    // made from here on.
    for (int i = 0; i < 6; ++i) {
        ref.world.push_back(e->GetBoneMatrix(i));
        ref.pose.push_back(e->GetBoneLocalMatrix(i));
    }
    // The fixed seed lets the same build repeat a failure at the step and bone named in the
    // message.
    std::mt19937 rng(1234);
    for (int step = 0; step < 400; ++step) {
        const int bone = int(rng() % 6);
        const Matrix4 m = RandomRigid(rng);
        switch (rng() % 3) {
        case 0:
            e->SetBoneMatrix(bone, m);
            ref.SetBone(bone, m);
            break;
        case 1:
            e->SetBodyBoneMatrix(bone, m);
            ref.SetBody(bone, m);
            break;
        default: {
            Bitset256 s;
            for (int j = 0; j < 6; ++j)
                if (rng() & 1) {
                    s.Set(u32(j));
                    // The order of these calls doesn't matter, because Localize changes no world
                    // matrix that another bone reads.
                    ref.Localize(j);
                }
            e->LocalizeSetBones(s);
        }
        }
        // Chooses between the two ways of reading. After UpdateAnimatedBones no bone may be dirty,
        // so the stored array is read directly; otherwise GetBoneMatrix has to bring each bone up
        // to date when asked.
        const bool viaUpdate = (rng() & 1) != 0;
        if (viaUpdate) {
            e->UpdateAnimatedBones();
            EXPECT_FALSE(e->m_dirtyBones.Any());
        }
        for (int i = 0; i < 6; ++i) {
            const Matrix4& got = viaUpdate ? e->m_boneMatrices[i] : e->GetBoneMatrix(i);
            // Results are fed back into later steps through inverses and products, so rounding
            // differs a little between the two sides and needs this margin.
            for (int k = 0; k < 16; ++k)
                ASSERT_NEAR(got.m[k], ref.world[size_t(i)].m[k], 2e-3f) << "step " << step << " bone " << i;
        }
    }
}

} // namespace
} // namespace zel::ai::test
