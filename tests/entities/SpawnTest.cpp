// SpawnFromDef from a definition: the keys every entity reads, models and skins, children
// and their joints, nesting that never ends, precaching, definition sounds and effects,
// and the render entity that a model brings.
#include "entities/EntityBehaviourUtil.h"
#include "game/entities/EntityEffects.h"
#include "kernel/Kernel.h"
#include "kernel/Message.h"

namespace zel::ai::test {
namespace {

class SpawnFromDef : public BehaviourTest {
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        // 'Nowhere' and 'no_such_bone' name nothing on purpose, and the first child of Parent has
        // no def at all. Loop lists itself, which would nest without end if it were followed.
        Defs("Def = {\n"
             " Healthy = { class = 'BaseEntity', health = -50 },\n"
             " Fragile = { class = 'BaseEntity', damageable = true },\n"
             " Sixty = { class = 'BaseEntity', health = 60 },\n"
             " Odd = { class = 'BaseEntity', physics = { solid_type = 7 } },\n"
             " Flags = { class = 'BaseEntity', damaging = true, physics = { solid_type = 2, static = true,"
             " wheel_collision = true, dbg_wakeup = false } },\n"
             " Skinned = { class = 'BaseEntity', model = 'models/test/six', skin = 'chrome' },\n"
             " Gun = { class = 'BaseEntity' },\n"
             " Parent = { class = 'BaseEntity', model = 'models/test/six', children = {\n"
             "   { joint = 'bone4' }, { def = 'Nowhere' }, { def = 'Gun', joint = 'bone4' },\n"
             "   { def = 'Gun', joint = 'no_such_bone' }, { def = 'Gun' } } },\n"
             " Loop = { class = 'BaseEntity', children = { { def = 'Loop' } } },\n"
             " Sounds = { class = 'BaseEntity', empty = '', fx = 'sparks' },\n"
             "}");
    }
    // A failed spawn is recorded here but null is still returned, so callers that go on to use the
    // entity need an ASSERT of their own.
    BaseEntity* Spawn(const char* def)
    {
        BaseEntity* e = container->SpawnEntity(def, nullptr);
        EXPECT_NE(e, nullptr) << def;
        return e;
    }
};

// A health of -50 is read as 50 and brings the maximum with it. A damageable entity without health
// gets 100 and a message, and a solid type of 7 falls back to 0.
TEST_F(SpawnFromDef, KeysEveryEntityReads)
{
    const struct {
        const char* def;
        float health;
        float maxHealth;
        i32 solid;
        const char* log; // a line that must be there, or null for none at WARNING or above
    } cases[] = {
        {"Healthy", 50, 50, 0, nullptr},
        {"Fragile", 100, 100, 0, "Fragile: entity is defined damageable, but 'health' property not found!"},
        {"Odd", 0, 0, 0, "Invalid solid type 'Def.Odd.physics.solid_type=7'"},
        {"Flags", 0, 0, 2, nullptr},
    };
    for (const auto& c : cases) {
        // A capture for each case, so the messages of one definition cannot satisfy or spoil the
        // check of the next.
        LogCapture log;
        BaseEntity* e = Spawn(c.def);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_health, c.health) << c.def;
        EXPECT_EQ(e->m_maxHealth, c.maxHealth) << c.def;
        EXPECT_EQ(e->m_solidType, c.solid) << c.def;
        if (c.log) {
            EXPECT_TRUE(log.ContainsAny(c.log)) << c.def;
        } else {
            for (const auto& line : log.Lines())
                EXPECT_LT(line.level, LOG_WARNING) << c.def << ": " << line.text;
        }
    }

    // A maximum already above the definition's health stays.
    Probe* p = Add("p");
    // The definition raises the maximum when its health is higher but does not lower it: with 80
    // set beforehand, a health of 60 leaves 80 in place.
    p->m_maxHealth = 80;
    p->Spawn(EntityDefs::Get()->FindDef("Sixty")->table);
    EXPECT_EQ(p->m_health, 60);
    EXPECT_EQ(p->m_maxHealth, 80);

    Probe* f = Add("f");
    f->Spawn(EntityDefs::Get()->FindDef("Flags")->table);
    EXPECT_TRUE(f->HasFlags(ENTITY_DAMAGING));
    // The whole word is compared, so a stray flag fails too. The key dbg_wakeup is turned round on
    // its way in: false sets the flag that forbids the wake.
    EXPECT_EQ(f->m_physicsFlags, u32(ENTITY_PHYS_STATIC | ENTITY_PHYS_WHEEL_COLLISION | ENTITY_PHYS_NO_DEBUG_WAKE));
    EXPECT_TRUE(f->m_physicsDef.IsValid());
}

// A skin name the model lacks is an error in the log, not a failed spawn: the entity keeps its
// model and shows skin 0.
TEST_F(SpawnFromDef, WrongSkinFallsBackToSkinZero)
{
    LogCapture log;
    BaseEntity* e = Spawn("Skinned");
    ASSERT_NE(e->m_renderEntity, nullptr);
    EXPECT_EQ(e->GetModelData(), modelManager->FindModel("models/test/six"));
    EXPECT_EQ(e->m_renderEntity->GetRequestedSkin(), 0);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong skin name 'chrome' of model 'models/test/six'"));
    EXPECT_EQ(e->m_boneCount, 6u) << "the model's bones come with it";
    EXPECT_EQ(e->m_pivotCount, 2u);
    EXPECT_GE(e->m_sceneItem, 0);
    // The scene item has to name the same render entity as the entity itself, or the scene would
    // draw something the entity no longer controls.
    EXPECT_EQ(scene->GetItem(e->m_sceneItem).renderEntity, e->m_renderEntity);
}

TEST_F(SpawnFromDef, ChildrenAttachToTheirJointsAndBadEntriesAreSkipped)
{
    LogCapture log;
    BaseEntity* parent = Spawn("Parent");
    ASSERT_NE(parent, nullptr);
    // Five entries give three children: the one without def and the one with an unknown def drop
    // out, and the rest are still spawned after them.
    EXPECT_EQ(parent->m_childCount, 3);
    std::vector<i32> bones;
    for (BaseEntity* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
        bones.push_back(c->m_parentBone);
        EXPECT_TRUE(c->HasFlags(ENTITY_ATTACHED_PART));
    }
    // The siblings come in the order of the definition: bone4, then the unknown joint, then the
    // entry with no joint. The last two both end at bone 0.
    EXPECT_EQ(bones, (std::vector<i32>{4, 0, 0})) << "a joint the model lacks gives bone 0";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'Parent': Can't spawn child Entity with def 'Nowhere'"));
    int errors = 0;
    // Counts just the errors that mention a child, so other messages from the spawn do not matter.
    for (const auto& line : log.Lines())
        errors += line.level == LOG_ERROR && line.text.find("child") != std::string::npos;
    EXPECT_EQ(errors, 1) << "the entry without def is skipped silently";
}

TEST_F(SpawnFromDef, SelfListingDefinitionStops)
{
    LogCapture log;
    BaseEntity* e = Spawn("Loop");
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "'Loop': child EntityDef 'Loop' is the entity's own definition"));
    EXPECT_EQ(container->GetEntityCount(), 1) << "the cycle is refused at its first step";

    log.Clear();
    // Precaching reports the cycle once and still succeeds, since the definition itself exists.
    // False is kept for a definition that cannot be found or a null table.
    EXPECT_TRUE(PrecacheDef("Loop"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PrecacheDef: EntityDef 'Loop' lists itself among its descendants"));
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_FALSE(PrecacheDef("Nowhere"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "PrecacheDef: Failed to find EntityDef 'Nowhere'"));
    EXPECT_FALSE(PrecacheDefTable(nullptr));
}

// Sixteen levels of definitions, each listing the next four times: 4^15 entities
// without a budget. One spawn makes at most MAX_SPAWN_CHILDREN children with one ERROR,
// and a precache visits each definition once; the work done is counted, not timed.
TEST_F(SpawnFromDef, ChildFanOutStopsAtTheBudget)
{
    std::string defs = "Def = {\n";
    for (int i = 0; i < 16; ++i) {
        defs += " F" + std::to_string(i) + " = { class = 'BaseEntity'";
        // The last definition, F15, lists no children, so the nesting ends by itself and only its
        // width has to be held back by the budget.
        if (i < 15) {
            const std::string child = "{ def = 'F" + std::to_string(i + 1) + "' }";
            defs += ", children = { " + child + ", " + child + ", " + child + ", " + child + " }";
        }
        defs += " },\n";
    }
    Defs(defs + "}");
    LogCapture log(LOG_ERROR);
    ASSERT_NE(Spawn("F0"), nullptr);
    // The root does not count against the budget, so the total is 256 children plus F0. The budget
    // spans all levels below the root, not each parent on its own, and running out is reported
    // once.
    EXPECT_EQ(container->GetEntityCount(), int(MAX_SPAWN_CHILDREN) + 1);
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "more than 256 children under one spawned entity"));
    // A second spawn has a budget of its own.
    log.Clear();
    // F14 has four F15 children, so this spawn adds five entities. Were the spent budget carried
    // over, they would be refused and an error logged.
    ASSERT_NE(Spawn("F14"), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(container->GetEntityCount(), int(MAX_SPAWN_CHILDREN) + 1 + 5);

    log.Clear();
    EXPECT_TRUE(PrecacheDef("F0"));
    EXPECT_TRUE(log.Lines().empty()) << "sixteen definitions, each visited once";
}

// Stands in for the effect system: it notes each name it is given, says that each load worked, and
// keeps the position of the latest spawn only.
struct CountingEffects : IEntityEffects {
    bool LoadEffect(const char* name) override
    {
        loaded.push_back(name);
        return true;
    }
    void SpawnEffect(const char* name, const Matrix4& m) override
    {
        spawned.push_back(name);
        at = m.GetTranslation();
    }
    std::vector<std::string> loaded, spawned;
    Vec3 at;
};

TEST_F(SpawnFromDef, DefinitionSoundsAndEffectsCheckTheirKeys)
{
    CountingEffects fx;
    SetEntityEffects(&fx);
    BaseEntity* e = Spawn("Sounds");
    // A key with an empty value and a key that is not there end alike, with the handle -1 for no
    // sound.
    EXPECT_EQ(e->PlayDefSound("empty", Vec3()).GetHandle(), -1);
    EXPECT_EQ(e->PlayDefSound("missing", Vec3()).GetHandle(), -1);
    e->PlayDefEffectAt("missing", Vec3());
    e->PlayDefEffectAt("fx", Vec3(1, 2, 3));
    // The second and last effect to reach the interface, which is why the position checked below
    // has z 6 and not 3. SpawnDefEffect adds no name to the list, as it works through an entity.
    e->PlayDefEffect("fx", Matrix4::Translation(Vec3(4, 5, 6)));
    EXPECT_EQ(e->SpawnDefEffect("missing", true), nullptr);
    // Without an "EffectEntity" definition no effect entity is made.
    EXPECT_EQ(e->SpawnDefEffect("fx", true), nullptr);
    EXPECT_EQ(fx.spawned, (std::vector<std::string>{"sparks", "sparks"}));
    EXPECT_EQ(fx.at.z, 6.0f);
    // Precaching has to bring in what a definition refers to: the effect goes to the interface by
    // name, and the model can be found afterwards without a spawn.
    Defs("Def = { Fx = { class = 'BaseEntity', effect = 'smoke', model = 'models/test/chain' } }");
    EXPECT_TRUE(PrecacheDef("Fx"));
    EXPECT_EQ(fx.loaded, (std::vector<std::string>{"smoke"}));
    EXPECT_NE(modelManager->FindModel("models/test/chain"), nullptr);
    // The effects object lives on this test's stack, so the pointer has to be taken back before
    // the function returns.
    SetEntityEffects(nullptr);
}

// Records message 121 and the model the render entity shows when it arrives.
class DrawWaitListener : public IMessageListener {
public:
    void HandleMessage(const KernelMessage& msg) override
    {
        if (msg.id != MSG_WAIT_DRAW_JOB)
            return;
        ++count;
        // The model is noted at the moment the message arrives, which lets the test tell whether
        // the wait came before or after the change.
        seen = watched && watched->m_renderEntity ? watched->m_renderEntity->GetModel() : nullptr;
    }
    BaseEntity* watched = nullptr;
    RenderModel* seen = nullptr;
    int count = 0;
};

TEST_F(SpawnFromDef, ModelChangesWaitForTheDrawAndRemovalGoesThroughThePool)
{
    // Loading a model waits for the draw job itself: load first, listen afterwards.
    RenderModel* six = modelManager->LoadModel("models/test/six");
    RenderModel* chain = modelManager->LoadModel("models/test/chain");
    DrawWaitListener listener;
    const i32 id = Kernel::Get()->RegisterListener(&listener);
    ASSERT_GE(id, 0);
    ASSERT_TRUE(Kernel::Get()->Subscribe(id, MSG_WAIT_DRAW_JOB));
    Probe* e = Add("e");
    listener.watched = e;
    // The message protects a model that a draw job may still be using, and an entity without a
    // render entity has none.
    e->SetModel(six, 0);
    EXPECT_EQ(listener.count, 0) << "a first model has no draw to wait for";
    RenderEntity* re = e->m_renderEntity;
    e->SetModel(chain, 0);
    EXPECT_EQ(listener.count, 1);
    // Seeing the old model proves the order: wait for the draw first, then swap. The other way
    // round, a running draw could meet a model that changes under it.
    EXPECT_EQ(listener.seen, six) << "sent before the model changed";
    EXPECT_EQ(e->m_renderEntity, re);
    EXPECT_EQ(e->m_boneCount, 3u);
    // The listener is a local object, so it must be unregistered before it goes out of scope; the
    // model changes below are also not counted.
    Kernel::Get()->UnregisterListener(id);

    // The pool is shared, so the check is made against the count before the removal instead of
    // against zero.
    const u32 pending = RenderEntityPool::GetPendingCount();
    e->SetModel(nullptr, 0);
    EXPECT_EQ(e->m_renderEntity, nullptr);
    EXPECT_EQ(RenderEntityPool::GetPendingCount(), pending + 1);
    EXPECT_EQ(e->m_boneCount, 1u);
    // The entity has let go of the record, but a draw may still hold it, so it is only queued.
    // After ReleaseAll the pointer re must not be used again.
    EXPECT_EQ(re->GetModel(), chain) << "the released render entity stays whole until ReleaseAll";
    RenderEntityPool::ReleaseAll();
    EXPECT_EQ(RenderEntityPool::GetPendingCount(), 0u);

    // Removing the model of an entity without one only registers its scene item again.
    const i32 item = e->m_sceneItem;
    ASSERT_GE(item, 0);
    e->SetModel(nullptr, 0);
    EXPECT_EQ(RenderEntityPool::GetPendingCount(), 0u);
    EXPECT_EQ(e->m_renderEntity, nullptr);
    // The index is read again from the entity, since a fresh registration need not return the slot
    // it had before.
    ASSERT_GE(e->m_sceneItem, 0);
    EXPECT_TRUE(scene->GetItem(e->m_sceneItem).inUse);
    EXPECT_EQ(scene->GetItem(e->m_sceneItem).owner, static_cast<void*>(e));
}

TEST_F(SpawnFromDef, PoolCarvesBlocksAndReusesRecords)
{
    const u32 perBlock = RenderEntityPool::GetRecordsPerBlock();
    ASSERT_GT(perBlock, 1u);
    const u32 blocks = RenderEntityPool::GetBlockCount();
    std::vector<void*> records;
    // One record more than a block holds, so they cannot all come out of a single block.
    for (u32 i = 0; i < perBlock + 1; ++i)
        records.push_back(RenderEntityPool::Alloc());
    EXPECT_GE(RenderEntityPool::GetBlockCount(), blocks + 1);
    // Alloc returns raw memory, so a RenderEntity is constructed in each record before it is
    // released. QueueRelease hands out the place in the queue where the pointer is to be stored.
    for (void* r : records)
        *RenderEntityPool::QueueRelease() = new (r) RenderEntity();
    RenderEntityPool::ReleaseAll();
    EXPECT_EQ(RenderEntityPool::GetFreeCount(), perBlock + 1);
    // Records are freed in the order they were queued and taken back from the other end, so the
    // last one queued is the first to be reused.
    EXPECT_EQ(RenderEntityPool::Alloc(), records.back()) << "the last freed record comes back first";
}

TEST_F(SpawnFromDef, SaveWritesModelAndSkinOnlyWhenTheyDiffer)
{
    Defs("Def = { Six = { class = 'BaseEntity', model = 'models/test/six' }, Bare = { class = 'BaseEntity' } }");
    BaseEntity* same = container->SpawnEntity("Six", "same");
    BaseEntity* other = container->SpawnEntity("Bare", "other");
    // Written with backslashes and capitals, to show that the name is matched to the loaded model
    // and that the save holds the model's own name, not this spelling.
    other->SetModelByName("models\\Test\\Chain", nullptr);
    XmlDoc doc;
    ASSERT_TRUE(doc.Parse("<Level><A/><B/></Level>"));
    XmlFileNode level = doc.Root("Level");
    XmlFileNode a(*level.FindChild("A")), b(*level.FindChild("B"));
    ASSERT_TRUE(same->Save(a));
    ASSERT_TRUE(other->Save(b));
    // This entity still has the model its definition gives, so nothing is written and a later
    // change to the definition would reach it on loading.
    EXPECT_EQ(a.GetAttribute("Model"), nullptr);
    EXPECT_EQ(a.GetAttribute("Skin"), nullptr);
    ASSERT_NE(b.GetAttribute("Model"), nullptr);
    EXPECT_STREQ(b.GetAttribute("Model"), other->GetModelData()->GetName());

    // Bare has no model of its own, so the one found after Load can only have come from the saved
    // attribute.
    BaseEntity* loaded = container->SpawnEntity("Bare", "loaded");
    ASSERT_TRUE(loaded->Load(b));
    EXPECT_EQ(loaded->GetModelData(), other->GetModelData());
}

} // namespace
} // namespace zel::ai::test
