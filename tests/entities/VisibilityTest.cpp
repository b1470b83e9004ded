// Drawing entities on a one-leaf scene: the stamp test, the fade towards the view
// distance, always-visible entities, the deferred release of render entities, opacity,
// the developer overlay's choice of entities and label fading, and the projectors an
// entity takes with it when it goes.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/ModelFileWriter.h"
#include "engine/SceneFileWriter.h"
#include "entities/EntityBehaviourUtil.h"
#include "game/entities/EntityView.h"
#include "game/entities/GameClasses.h"
#include "kernel/CVar.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "rendersystem/DebugText.h"

namespace zel::ai::test {
namespace {

constexpr u32 FRAME = 7;

class Visibility : public BehaviourTest {
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        // One zone of one leaf over the whole test area.
        const std::vector<u8> tree = scenefile::WriteQuadTreeChunk(
            scenefile::MakeBoxZone("z", 0, Aabb(Vec3(-500, -500, -500), Vec3(500, 500, 500)), {}));
        const std::vector<u8> file = models::WriteModelFile({{SCENE_CHUNK_QUAD_TREE, tree}});
        WriteData("levels/viszone.mdl", std::string(file.begin(), file.end()));
        WriteData("levels/vis.map", "zone viszone\n");
        ASSERT_TRUE(scene->Load("levels/vis"));
        ASSERT_EQ(scene->GetZoneCount(), 1u);
        SetEntityView(FRAME, Vec3(0, 0, 0));
    }
    void TearDown() override
    {
        SetDebugWorldToScreen(nullptr);
        BehaviourTest::TearDown();
    }
    // The scene's visibility pass of the frame: every item in the leaf is seen.
    void MarkAllSeen(u32 frame)
    {
        SceneZone* zone = scene->GetZone(0);
        scene->StampLeafItems(zone->GetNode(zone->GetInnerCount()), frame, nullptr);
    }
    Probe* Modelled(const char* name, const Vec3& at)
    {
        Probe* e = Add(name);
        e->SetModelByName("models/test/chain", nullptr);
        e->SetPosition(at);
        return e;
    }
    // Whether the last UpdateVisibility drew: the draw takes the bones' reference position.
    static bool DrawnAt(const BaseEntity* e, const Vec3& at)
    {
        const float* ref = e->m_renderEntity->GetReferencePosition();
        return ref[0] == at.x && ref[1] == at.y && ref[2] == at.z;
    }
};

TEST_F(Visibility, OpacityFadesTowardsTheViewDistance)
{
    Probe* e = Modelled("e", Vec3(1, 0, 0));
    e->m_maxViewDistance = 100.0f;
    const struct {
        float distance;
        bool drawn;
        float opacity;
    } cases[] = {{40, true, 1.0f}, {60, true, 2800.0f / 3600.0f}, {85, true, 0.0f}, {100, false, 0.0f}};
    for (const auto& c : cases) {
        const Vec3 at(c.distance, 0, 0);
        e->SetPosition(at);
        MarkAllSeen(FRAME);
        e->UpdateVisibility();
        EXPECT_EQ(DrawnAt(e, at), c.drawn) << c.distance;
        if (c.drawn) {
            EXPECT_NEAR(e->m_renderEntity->GetTransparency(), c.opacity, 1e-4f) << c.distance;
        }
    }
    // Half opacity scales the fade.
    e->m_opacity = 0.5f;
    e->SetPosition(Vec3(10, 0, 0));
    MarkAllSeen(FRAME);
    e->UpdateVisibility();
    EXPECT_NEAR(e->m_renderEntity->GetTransparency(), 0.5f, 1e-6f);
}

TEST_F(Visibility, OnlyItemsSeenThisFrameDrawUnlessAlwaysVisible)
{
    Probe* seen = Modelled("seen", Vec3(5, 0, 0));
    MarkAllSeen(FRAME - 1);
    seen->UpdateVisibility();
    EXPECT_FALSE(DrawnAt(seen, Vec3(5, 0, 0))) << "seen last frame only";

    Probe* far = Modelled("far", Vec3(300, 0, 0));
    far->m_maxViewDistance = 100.0f;
    far->UpdateRenderEntity(true);
    EXPECT_EQ(far->m_sceneItem, scene->GetOwnItem());
    far->UpdateVisibility();
    EXPECT_TRUE(DrawnAt(far, Vec3(300, 0, 0))) << "always visible, whatever the distance";
    EXPECT_EQ(far->m_renderEntity->GetTransparency(), 1.0f);

    Probe* hidden = Modelled("hidden", Vec3(6, 0, 0));
    hidden->SetHidden(true);
    MarkAllSeen(FRAME);
    hidden->UpdateVisibility();
    EXPECT_FALSE(DrawnAt(hidden, Vec3(6, 0, 0)));

    // The container's pass skips entities flagged not renderable.
    Probe* off = Modelled("off", Vec3(7, 0, 0));
    off->SetFlags(ENTITY_NOT_RENDERABLE);
    Probe* on = Modelled("on", Vec3(8, 0, 0));
    MarkAllSeen(FRAME);
    container->UpdateVisibilities();
    EXPECT_FALSE(DrawnAt(off, Vec3(7, 0, 0)));
    EXPECT_TRUE(DrawnAt(on, Vec3(8, 0, 0)));
}

// A class with its own UpdateVisibility, which the pass calls every frame.
class SelfDrawn : public Probe {
public:
    bool HasOwnVisibility() const override { return true; }
    void UpdateVisibility() override
    {
        ++calls;
        if (onDraw)
            onDraw();
        Probe::UpdateVisibility();
    }
    int calls = 0;
    std::function<void()> onDraw;
};

// The pass passes over only the entities whose own UpdateVisibility would not draw, and
// judges each as it stands when its turn comes.
TEST_F(Visibility, ThePassSkipsOnlyWhatWouldNotDrawAndSeesChangesMadeOnTheWay)
{
    auto* self = new SelfDrawn;
    self->m_name.Assign("self");
    ASSERT_NE(container->AddEntity(self), ENTITY_ID_NONE);
    self->SetModelByName("models/test/chain", nullptr);
    self->SetPosition(Vec3(2, 0, 0));
    Probe* unseen = Modelled("unseen", Vec3(3, 0, 0));
    Probe* flagged = Modelled("flagged", Vec3(4, 0, 0));
    Probe* later = Modelled("later", Vec3(5, 0, 0));
    Probe* late = nullptr;
    flagged->SetFlags(ENTITY_ALWAYS_VISIBLE); // keeps its own item, which no frame sees
    self->onDraw = [&] {
        // An entity further on turns always visible, and one joins at the end.
        later->UpdateRenderEntity(true);
        late = Modelled("late", Vec3(6, 0, 0));
        late->UpdateRenderEntity(true);
    };
    MarkAllSeen(FRAME - 1);
    container->UpdateVisibilities();
    EXPECT_EQ(self->calls, 1) << "called although its item was not seen";
    EXPECT_FALSE(DrawnAt(self, Vec3(2, 0, 0)));
    EXPECT_FALSE(DrawnAt(unseen, Vec3(3, 0, 0)));
    EXPECT_TRUE(DrawnAt(flagged, Vec3(4, 0, 0))) << "always visible by its flag";
    EXPECT_TRUE(DrawnAt(later, Vec3(5, 0, 0))) << "made always visible earlier in the pass";
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(DrawnAt(late, Vec3(6, 0, 0))) << "added during the pass";

    self->onDraw = nullptr;
    MarkAllSeen(FRAME);
    container->UpdateVisibilities();
    EXPECT_EQ(self->calls, 2);
    EXPECT_TRUE(DrawnAt(self, Vec3(2, 0, 0)));
    EXPECT_TRUE(DrawnAt(unseen, Vec3(3, 0, 0)));
}

// The pass draws an entity it has called before from its packed copy of what
// BaseEntity::UpdateVisibility reads, as long as that is current; every change of it must
// show in the next pass as it would through the call.
TEST_F(Visibility, AnEntityDrawnFromItsDrawPlaceShowsEveryChangeInTheNextPass)
{
    constexpr float UNDRAWN = -2.0f;
    const struct {
        const char* change;
        Vec3 start;
        std::function<void(Probe*)> apply;
        bool drawn;
        Vec3 at;
        float transparency;
    } cases[] = {
        {"moved", Vec3(10, 0, 0), [](Probe* e) { e->SetPosition(Vec3(20, 0, 0)); }, true, Vec3(20, 0, 0), 1.0f},
        {"posed by animation", Vec3(10, 0, 0),
         [](Probe* e) { e->SetBoneMatrix(0, Matrix4::Translation(Vec3(30, 0, 0))); }, true, Vec3(30, 0, 0), 1.0f},
        {"moved by its body", Vec3(10, 0, 0),
         [](Probe* e) { e->SetBodyPose(0, Matrix4::Translation(Vec3(0, 0, 40))); }, true, Vec3(0, 0, 40), 1.0f},
        {"moved into the fade", Vec3(10, 0, 0), [](Probe* e) { e->SetPosition(Vec3(60, 0, 0)); }, true,
         Vec3(60, 0, 0), 2800.0f / 3600.0f},
        {"half opacity", Vec3(10, 0, 0), [](Probe* e) { e->SetOpacity(0.5f); }, true, Vec3(10, 0, 0), 0.5f},
        {"opacity written in place, the copy forgotten", Vec3(10, 0, 0),
         [](Probe* e) {
             e->m_opacity = 0.25f;
             e->ForgetDrawPlace();
         },
         true, Vec3(10, 0, 0), 0.25f},
        {"view distance set as a property", Vec3(10, 0, 0),
         [](Probe* e) { ASSERT_TRUE(e->SetProperty("maxViewDist", "5")); }, false, Vec3(), 0.0f},
        {"hidden", Vec3(10, 0, 0), [](Probe* e) { e->SetHidden(true); }, false, Vec3(), 0.0f},
        {"hidden by its flag alone", Vec3(10, 0, 0), [](Probe* e) { e->m_flags |= ENTITY_HIDDEN; }, false, Vec3(),
         0.0f},
        {"not renderable", Vec3(10, 0, 0), [](Probe* e) { e->m_flags |= ENTITY_NOT_RENDERABLE; }, false, Vec3(),
         0.0f},
        {"marked removed", Vec3(10, 0, 0), [](Probe* e) { e->m_flags |= ENTITY_REMOVED; }, false, Vec3(), 0.0f},
        // Shared with the scene's own item by the flag, before its draw key follows: drawn
        // as if beside the viewer, however far.
        {"always visible by its flag alone", Vec3(85, 0, 0), [](Probe* e) { e->m_flags |= ENTITY_ALWAYS_VISIBLE; },
         true, Vec3(85, 0, 0), 1.0f},
        // New bone arrays: the old ones are freed, and the place must not point at them.
        {"given another model", Vec3(10, 0, 0), [](Probe* e) { e->SetModelByName("models/test/six", nullptr); }, true,
         Vec3(10, 0, 0), 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        Probe* e = Modelled("e", c.start);
        e->m_maxViewDistance = 100.0f;
        // Called once, then drawn from its place.
        for (int pass = 0; pass < 2; ++pass) {
            MarkAllSeen(FRAME);
            container->UpdateVisibilities();
        }
        ASSERT_TRUE(DrawnAt(e, c.start));
        c.apply(e);
        MarkAllSeen(FRAME);
        e->m_renderEntity->SetTransparency(UNDRAWN);
        container->UpdateVisibilities();
        const float requested = e->m_renderEntity->GetRequestedTransparency();
        EXPECT_EQ(requested != UNDRAWN, c.drawn);
        if (c.drawn) {
            EXPECT_TRUE(DrawnAt(e, c.at));
            EXPECT_NEAR(requested, c.transparency, 1e-5f);
        }
        e->m_flags &= static_cast<u16>(~ENTITY_REMOVED);
        e->Remove();
        container->PurgeRemoved();
    }
}

// Packing the list moves each entity's draw place with it.
TEST_F(Visibility, DrawPlacesFollowTheirEntitiesWhenTheListIsPacked)
{
    std::vector<Probe*> all;
    for (int i = 0; i < 8; ++i)
        all.push_back(Modelled(("e" + std::to_string(i)).c_str(), Vec3(float(i + 1), 0, 0)));
    for (int pass = 0; pass < 2; ++pass) {
        MarkAllSeen(FRAME);
        container->UpdateVisibilities();
    }
    // Half the list freed: the next pass packs it first.
    for (int i = 0; i < 4; ++i)
        all[i]->Remove();
    container->PurgeRemoved();
    for (int i = 4; i < 8; ++i)
        all[i]->m_renderEntity->SetTransparency(-2.0f);
    MarkAllSeen(FRAME);
    container->UpdateVisibilities();
    EXPECT_EQ(container->GetMainTable().GetDrawGaps(), 0u);
    for (int i = 4; i < 8; ++i) {
        EXPECT_TRUE(DrawnAt(all[i], Vec3(float(i + 1), 0, 0))) << i;
        EXPECT_EQ(all[i]->m_renderEntity->GetRequestedTransparency(), 1.0f) << i;
    }
}

TEST_F(Visibility, RemovedEntitysRenderEntityLastsUntilReleaseAll)
{
    Probe* e = Modelled("e", Vec3(3, 0, 0));
    RenderEntity* re = e->m_renderEntity;
    RenderModel* model = e->GetModelData();
    const i32 refs = model->GetRefCount();
    e->Remove();
    container->PurgeRemoved();
    EXPECT_EQ(re->GetModel(), model) << "the previous frame's draw may still read it";
    EXPECT_EQ(RenderEntityPool::GetPendingCount(), 1u);
    RenderEntityPool::ReleaseAll();
    EXPECT_EQ(RenderEntityPool::GetPendingCount(), 0u);
    EXPECT_LT(model->GetRefCount(), refs);
}

TEST_F(Visibility, OpacityReachesChildrenWithRenderEntities)
{
    Probe* parent = Modelled("parent", Vec3());
    Probe* bare = Add("bare");
    Probe* grandchild = Modelled("grandchild", Vec3());
    Probe* child = Modelled("child", Vec3());
    parent->AddChild(bare);
    bare->AddChild(grandchild);
    parent->AddChild(child);
    parent->SetOpacity(0.25f);
    EXPECT_EQ(child->m_opacity, 0.25f);
    EXPECT_EQ(bare->m_opacity, 1.0f) << "no render entity: nothing changes";
    EXPECT_EQ(grandchild->m_opacity, 1.0f) << "skipped with its parent";
}

// The overlay places one name label per entity near enough and in front.
std::vector<Vec3> g_projected;
Vec3 Project(const Vec3& world)
{
    g_projected.push_back(world);
    return Vec3(world.x, 100.0f, 1.0f);
}

TEST_F(Visibility, OverlayModeFiveShowsVehiclesAndFadesNames)
{
    ClassDesc* vehicleDesc = &GetGameClassDesc(GameClass::Vehicle);
    // A vehicle's class has no code here: its registered descriptor marks it.
    Probe* truck = Modelled("truck", Vec3(0, 0, -10));
    truck->SetClassDesc(vehicleDesc);
    Probe* crate = Modelled("crate", Vec3(0, 0, -12));
    Probe* distant = Modelled("distant", Vec3(0, 0, -60));
    distant->SetClassDesc(vehicleDesc);
    EXPECT_TRUE(IsGameClass(truck, GameClass::Vehicle));
    EXPECT_FALSE(IsGameClass(crate, GameClass::Vehicle));

    // Which entities the mode chooses shows in their debug drawing: a derived probe counts.
    struct Counting : Probe {
        void DebugDraw() override { ++draws; }
        int draws = 0;
    };
    auto* counted = new Counting();
    counted->m_name.Assign("counted");
    ASSERT_NE(container->AddEntity(counted), ENTITY_ID_NONE);
    counted->SetModelByName("models/test/chain", nullptr);
    counted->SetPosition(Vec3(0, 0, -20));
    MarkAllSeen(FRAME);
    container->DrawDebugOverlay(5);
    EXPECT_EQ(counted->draws, 0) << "not a vehicle";
    container->DrawDebugOverlay(1);
    EXPECT_EQ(counted->draws, 1);
    counted->SetClassDesc(vehicleDesc);
    container->DrawDebugOverlay(5);
    EXPECT_EQ(counted->draws, 2);
    MarkAllSeen(FRAME + 1);
    container->DrawDebugOverlay(5);
    EXPECT_EQ(counted->draws, 2) << "an item unseen this frame is not shown";

    // Names: the vehicles within the name distance in front of the camera (looking down -z
    // from the origin without an active camera).
    SetDebugWorldToScreen(&Project);
    g_projected.clear();
    MarkAllSeen(FRAME + 2);
    SetEntityView(FRAME + 2, Vec3(0, 0, 0));
    container->DrawDebugOverlay(5);
    ASSERT_EQ(g_projected.size(), 2u) << "truck and counted; distant lies beyond 50";
    EXPECT_NEAR(g_projected[0].z, truck->GetBoundsCenter().z, 1e-4f);
}

TEST_F(Visibility, JointNamesAreLabelledAtTheirBones)
{
    Probe* e = Modelled("e", Vec3(0, 0, -5));
    SetDebugWorldToScreen(&Project);
    g_projected.clear();
    CVar::Find("ai_drawDebugJointsName")->SetInt(1);
    e->DebugDraw();
    CVar::Find("ai_drawDebugJointsName")->SetInt(0);
    ASSERT_EQ(g_projected.size(), 3u);
    EXPECT_NEAR(g_projected[2].y, 2.0f, 1e-5f) << "the third bone stands two units up";
    EXPECT_NEAR(g_projected[2].z, -5.0f, 1e-5f);
}

// An entity made from a definition with a model from the model writers gets a body,
// falls with it and is drawn where the body took it.
TEST_F(Visibility, SpawnedEntityIsMovedByItsBodyAndDrawnThere)
{
    ASSERT_TRUE(PhysicsWorld::Init());
    sdk::SceneDesc desc;
    ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
    Defs("Def = { Barrel = { class = 'BaseEntity', model = 'models/test/chain', physics = { solid_type = 2,"
         " mass = 20 } } }");
    BaseEntity* barrel = container->SpawnEntity("Barrel", "barrel");
    ASSERT_NE(barrel, nullptr);
    ASSERT_NE(barrel->m_renderEntity, nullptr);
    barrel->SetPosition(Vec3(3, 20, -4));
    ASSERT_TRUE(barrel->CreatePhysics());
    for (int i = 0; i < 30; ++i)
        PhysicsWorld::Update(1.0f / 60.0f);
    const Vec3 at = barrel->GetPosition();
    EXPECT_LT(at.y, 19.0f) << "it fell";
    EXPECT_NEAR(at.x, 3.0f, 1e-3f);
    MarkAllSeen(FRAME);
    container->UpdateVisibilities();
    EXPECT_TRUE(DrawnAt(barrel, at));
    barrel->Remove();
    container->PurgeRemoved();
    PhysicsWorld::ReleaseScene();
    PhysicsWorld::Shutdown();
}

// An entity that hands the scene a projector in its draw (a truck's headlight) and then
// goes, removed or destroyed, takes the record out of the list the next frame's render
// applies: the texture it named goes with the entity.
class Headlit : public Probe {
public:
    bool HasOwnVisibility() const override { return true; }
    void UpdateVisibility() override
    {
        Probe::UpdateVisibility();
        Matrix4 ahead;
        if (Scene* scene = Scene::Get())
            projector = scene->AddProjector(ahead, GetPosition(), 1.0f, 1.0f, 0.5f, 10.0f, nullptr, this);
    }
    i32 projector = -1;
};

TEST_F(Visibility, AnEntityThatGoesTakesItsProjectorsOutOfTheFramesList)
{
    for (const bool destroyed : {false, true}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "removed");
        scene->ClearProjectors(); // the frame's start
        auto* stays = new Headlit();
        EXPECT_NE(container->AddEntity(stays), ENTITY_ID_NONE);
        auto* goes = new Headlit();
        if (!destroyed)
            EXPECT_NE(container->AddEntity(goes), ENTITY_ID_NONE);
        stays->UpdateVisibility();
        goes->UpdateVisibility();
        ASSERT_EQ(scene->GetProjectorCount(), 2u);
        const u32 index = u32(goes->projector);
        EXPECT_EQ(scene->GetProjector(index).owner, static_cast<const BaseEntity*>(goes));
        if (destroyed) {
            zelUnk::Destroy(goes); // outside the container, as a refused save's entities
        } else {
            goes->Remove();
        }
        EXPECT_TRUE(scene->GetProjector(index).withdrawn);
        EXPECT_EQ(scene->GetProjector(index).owner, nullptr);
        EXPECT_FALSE(scene->GetProjector(u32(stays->projector)).withdrawn) << "the other entity's stays";
        stays->Remove();
        container->PurgeRemoved();
    }
}

TEST(EntityOverlay, NameAlphaFadesFromThreeQuartersOfTheNameDistance)
{
    const struct {
        float distance;
        float alpha;
    } cases[] = {{10, 1.0f}, {37.5f, 1.0f}, {45, 1.0f - (2025.0f - 1406.25f) / (2500.0f - 1406.25f)}, {50, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(EntityContainer::GetLabelAlpha(c.distance * c.distance, 50.0f), c.alpha, 1e-5f) << c.distance;
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

TEST_F(Visibility, UpdateAllRenderBoundsGivesEveryItemItsWorldBox)
{
    Probe* a = Modelled("a", Vec3(3, 0, 0));
    Probe* b = Modelled("b", Vec3(-4, 1, 2));
    for (Probe* e : {a, b}) {
        ASSERT_GE(e->m_sceneItem, 0);
        if (e->m_sceneItem != scene->GetOwnItem())
            scene->UpdateItem(e->m_sceneItem, Aabb(Vec3(100, 100, 100), Vec3(101, 101, 101)));
    }
    container->UpdateAllRenderBounds();
    for (Probe* e : {a, b}) {
        if (e->m_sceneItem == scene->GetOwnItem())
            continue;
        Vec3 lo, hi;
        e->GetWorldBounds(lo, hi);
        EXPECT_EQ(scene->GetItem(e->m_sceneItem).bounds.min, lo) << e->GetName();
        EXPECT_EQ(scene->GetItem(e->m_sceneItem).bounds.max, hi) << e->GetName();
    }
}

} // namespace
} // namespace zel::ai::test
