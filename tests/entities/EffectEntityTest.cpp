// The effect entity: its pool, the life of its effect in the update table, its
// transforms, properties, level XML and script methods, and the spawning paths that make
// it (definitions, definition keys, animation events).
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/ParticleAttractor.h"
#include "engine/ParticleEffect.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "entities/EntityBehaviourUtil.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

namespace zel::ai::test {

namespace {

// The update step shared by Run and by the tolerances below, so a bound such as 2 * FRAME means
// two updates of slack.
constexpr float FRAME = 1.0f / 60.0f;

// One second, played once, of half-second particles; and a looped puff that moves with
// its effect.
const char* ONE_SHOT = "effect { playback_mode once cycle_time 1 system a { lifetime 0.5 } "
                       "omni_emitter e { rate 30 velocity 1 } binders { e a } }";
// Velocity 0 keeps the particles still relative to the effect, so a shift between two readings
// comes from moving the entity. At 30 per second and half a second of life, about 15 live at once.
const char* LOOPED = "effect { cycle_time 1 system a { lifetime 0.5 move_type full_inherit } "
                     "omni_emitter e { rate 30 velocity 0 } binders { e a } }";

// Gives each test a null graphics device, a fresh particle storage, two effect files and the
// definitions that name them.
class EffectEntityTest : public BehaviourTest {
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        ASSERT_TRUE(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()));
        ASSERT_TRUE(rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false));
        ASSERT_TRUE(ParticlesStorage::Create());
        storage = ParticlesStorage::Get();
        // Distance to the viewer can suspend an effect, so each test starts with the camera at the
        // origin.
        storage->SetViewerPosition(Vec3());
        WriteData("fx/oneshot.fx", ONE_SHOT);
        WriteData("fx/looped.fx", LOOPED);
        // Sparky spells Looped's file in another case for the save comparison, Looped has a key
        // that must survive binding the effect, and Truck carries an effect key on a class that is
        // no effect entity.
        Defs("Def = {\n"
             " EffectEntity = { class = 'EffectEntity' },\n"
             " OneShot = { class = 'EffectEntity', effect = 'fx/oneshot.fx' },\n"
             " Looped = { class = 'EffectEntity', effect = 'fx/looped.fx', staticBehaviour = 'yes' },\n"
             " Sparky = { class = 'EffectEntity', effect = 'Fx/Looped.fx' },\n"
             " Truck = { class = 'BaseEntity', fx = 'fx/oneshot.fx' },\n"
             "}\n");
    }
    void TearDown() override
    {
        // The base goes first here too, not last: entities hold pointers to the storage's
        // definitions, so they should be gone before the storage is.
        BehaviourTest::TearDown();
        ParticlesStorage::Destroy();
        rend::Shutdown();
    }
    EffectEntity* Spawn(const char* def)
    {
        // A value-returning function cannot use ASSERT, so a failed spawn is only recorded here
        // and the null still reaches the caller.
        EffectEntity* e = SpawnEffectEntity(def);
        EXPECT_NE(e, nullptr) << def;
        return e;
    }
    // Frames of the game update: purge, then every updating entity.
    void Run(float seconds)
    {
        // The 1e-4 slack absorbs the rounding of the summed steps. Run(FRAME) gives exactly one
        // update: 0 is below 0.0166, and the next t, 0.0167, is not.
        for (float t = 0.0f; t < seconds - 1e-4f; t += FRAME) {
            // Purging before the update leaves an entity removed in the last update readable after
            // Run returns; it goes at the next purge.
            container->PurgeRemoved();
            container->UpdateEntities(FRAME);
        }
    }
    static bool Updating(const BaseEntity* e) { return e->m_updateId != ENTITY_ID_NONE; }

    // Borrowed from the singleton in SetUp, and not valid after TearDown destroys it.
    ParticlesStorage* storage = nullptr;
};

TEST_F(EffectEntityTest, PoolCarvesBlocksReusesFreedObjectsAndEndsWithTheContainer)
{
    ASSERT_EQ(EffectEntity::GetLiveCount(), 0u);
    EXPECT_EQ(EffectEntity::GetPoolBlockCount(), 1u) << "the container starts the first block";
    // Objects per block: the page less 16 bytes, divided by the object size rounded up to a
    // multiple of 16. A 1000-byte object, for example, would take 1008 bytes.
    const u32 perBlock = (PARTICLE_POOL_PAGE_BYTES - 16) / ((u32(sizeof(EffectEntity)) + 15) / 16 * 16);
    ASSERT_GE(perBlock, 1u);
    std::vector<EffectEntity*> made;
    // Fills the first block exactly, so the single Create after it must open the second.
    for (u32 i = 0; i < perBlock; ++i)
        made.push_back(EffectEntity::Create());
    EXPECT_EQ(EffectEntity::GetPoolBlockCount(), 1u);
    made.push_back(EffectEntity::Create());
    EXPECT_EQ(EffectEntity::GetPoolBlockCount(), 2u);
    // A slot handed out twice would collapse in the set and make it smaller than the vector.
    std::set<EffectEntity*> distinct(made.begin(), made.end());
    EXPECT_EQ(distinct.size(), made.size());

    EffectEntity* freed = made[3];
    EffectEntity::Destroy(freed);
    // Since the same address comes back, made[3] is valid again and the loop further down destroys
    // each object once.
    EffectEntity* again = EffectEntity::Create();
    EXPECT_EQ(again, freed) << "a destroyed object is reused before new memory";
    // A reused slot must look newly constructed: right class, not renderable, and with no update
    // flag left from its earlier life.
    EXPECT_TRUE(again->IsA(&GetGameClassDesc(GameClass::EffectEntity)));
    EXPECT_TRUE(again->HasFlags(ENTITY_NOT_RENDERABLE));
    EXPECT_FALSE(again->HasFlags(ENTITY_UPDATING));

    // While objects live the pool stays whatever asks for it.
    LogCapture log;
    EffectEntity::ReleasePool();
    EXPECT_TRUE(log.Contains(LOG_ERROR, "EffectEntity::ReleasePool"));
    EXPECT_EQ(EffectEntity::GetPoolBlockCount(), 2u);
    for (EffectEntity* e : made)
        EffectEntity::Destroy(e);
    // Entities in the container go back through the class's destroy function.
    Spawn("Looped");
    Spawn("OneShot");
    EXPECT_EQ(EffectEntity::GetLiveCount(), 2u);
    // The container is ended early so that its effect on the pool can be measured, and a new one
    // is created at the end for TearDown to destroy.
    DestroyEntityContainer();
    container = nullptr;
    EXPECT_EQ(EffectEntity::GetLiveCount(), 0u);
    EXPECT_EQ(EffectEntity::GetPoolBlockCount(), 0u) << "the container's end frees every block";
    container = CreateEntityContainer();
}

TEST_F(EffectEntityTest, SpawnedEffectPlaysAndOneShotRemovesItselfAfterItsLastParticle)
{
    EffectEntity* e = Spawn("OneShot");
    EXPECT_TRUE(e->IsPlayed());
    EXPECT_TRUE(Updating(e));
    EXPECT_FALSE(e->HasFlags(ENTITY_NOT_RENDERABLE));
    EXPECT_STREQ(e->GetEffectName(), storage->FindEffect("fx/oneshot.fx")->name.CStr());

    // Restarts playback with kill-after-play set; without it the entity would outlive its effect,
    // as the stop test shows.
    e->Start(true);
    // The object is freed during the loop, so it is followed by id, which resolves to null once
    // the purge has taken it.
    const EntityId id = e->GetId();
    float removedAt = -1.0f;
    int removals = 0;
    e->Subscribe(EVENT_ENTITY_REMOVED, container->AddEntity(new Probe()));
    float t = 0.0f;
    // Written out instead of calling Run because the removed flag has to be seen between the
    // update that sets it and the purge that frees the entity.
    for (; t < 2.0f; t += FRAME) {
        container->PurgeRemoved();
        BaseEntity* live = id.GetEntity();
        if (!live)
            break;
        // This window lies well inside the one-second cycle, when particles must be alive.
        if (t > 0.5f && t < 0.9f)
            EXPECT_GT(static_cast<EffectEntity*>(live)->GetParticleCount(), 0u) << t;
        container->UpdateEntities(FRAME);
        if (live->HasFlags(ENTITY_REMOVED) && removedAt < 0.0f) {
            // The update has just advanced the effect to the end of this frame, hence t plus one
            // step.
            removedAt = t + FRAME;
            ++removals;
        }
    }
    EXPECT_EQ(removals, 1);
    EXPECT_GE(removedAt, 1.0f);
    // One second of emission plus half a second for the last particle to die gives 1.5, with two
    // frames of slack.
    EXPECT_LE(removedAt, 1.5f + 2 * FRAME);
    EXPECT_EQ(id.GetEntity(), nullptr);
}

TEST_F(EffectEntityTest, StopPauseAndStopImmediatelyEndTheEffectTheirWays)
{
    // Stop: emission ends, live particles run out, then the entity leaves the table but stays.
    EffectEntity* stopped = Spawn("OneShot");
    // Half of the one-second cycle, so Stop interrupts an effect that would still be emitting.
    Run(0.5f);
    stopped->Stop();
    EXPECT_FALSE(stopped->IsPlayed());
    EXPECT_GT(stopped->GetParticleCount(), 0u);
    EXPECT_TRUE(Updating(stopped));
    // The youngest particle lives 0.5 seconds after Stop; the two extra frames let the entity
    // notice that it is empty and leave the table.
    Run(0.5f + 2 * FRAME);
    EXPECT_EQ(stopped->GetParticleCount(), 0u);
    EXPECT_FALSE(Updating(stopped));
    // Leaving the update table is not removal: kill-after-play was never set on this entity.
    EXPECT_FALSE(stopped->HasFlags(ENTITY_REMOVED));

    // StopImmediately: nothing left at once, out at the next update.
    EffectEntity* dropped = Spawn("OneShot");
    Run(0.3f);
    ASSERT_GT(dropped->GetParticleCount(), 0u);
    dropped->StopImmediately();
    EXPECT_EQ(dropped->GetParticleCount(), 0u);
    EXPECT_FALSE(dropped->IsPlayed());
    // One update is enough, because there are no particles left to wait for.
    Run(FRAME);
    EXPECT_FALSE(Updating(dropped));
    EXPECT_FALSE(dropped->HasFlags(ENTITY_REMOVED));

    // Pause: the effect time holds.
    EffectEntity* paused = Spawn("OneShot");
    Run(0.5f);
    paused->Pause();
    const float at = paused->m_effect.effectTime;
    EXPECT_NEAR(at, 0.5f, 2 * FRAME);
    Run(0.25f);
    // Compared exactly, since a paused effect must add no time at all, not merely little.
    EXPECT_EQ(paused->m_effect.effectTime, at);
    EXPECT_FALSE(paused->IsPlayed());

    // Toggle: a playing effect stops; a stopped one starts without kill-after-play.
    EffectEntity* toggled = Spawn("Looped");
    // Sets kill-after-play first, so that the second toggle has something to clear.
    toggled->Start(true);
    ASSERT_TRUE(toggled->AcceptEvent("Toggle", nullptr, nullptr, Variant()));
    EXPECT_FALSE(toggled->IsPlayed());
    EXPECT_EQ(toggled->m_netState, EFFECT_NET_STOPPED);
    ASSERT_TRUE(toggled->AcceptEvent("Toggle", nullptr, nullptr, Variant()));
    EXPECT_TRUE(toggled->IsPlayed());
    EXPECT_EQ(toggled->m_effect.killAfterPlay, 0);
    EXPECT_EQ(toggled->m_netState, EFFECT_NET_STARTED);
}

TEST_F(EffectEntityTest, NetworkStateRateAndDistanceSuspension)
{
    EffectEntity* e = Spawn("Looped");
    // Spawning starts the effect without recording a network state; only the explicit calls below
    // set one.
    EXPECT_EQ(e->m_netState, EFFECT_NET_NONE);
    struct Step {
        // The lambdas in the table capture nothing, so they convert to plain function pointers.
        void (*op)(EffectEntity*);
        i32 state;
    };
    // The rows run in order on one entity and depend on it: KillAfterPlay and CreateEffect set no
    // state of their own, so they are expected to keep what the row before left.
    const Step steps[] = {
        {[](EffectEntity* x) { x->Start(false); }, EFFECT_NET_STARTED},
        {[](EffectEntity* x) { x->KillAfterPlay(); }, EFFECT_NET_STARTED},
        {[](EffectEntity* x) { x->Restart(false); }, EFFECT_NET_RESTARTED},
        {[](EffectEntity* x) { x->CreateEffect("fx/oneshot.fx"); }, EFFECT_NET_RESTARTED},
        {[](EffectEntity* x) { x->Stop(); }, EFFECT_NET_STOPPED},
        {[](EffectEntity* x) { x->StopImmediately(); }, EFFECT_NET_STOPPED_IMMEDIATELY},
        {[](EffectEntity* x) { x->Pause(); }, EFFECT_NET_PAUSED},
    };
    for (const Step& s : steps) {
        s.op(e);
        EXPECT_EQ(e->m_netState, s.state);
    }

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The rate is clamped to 0..1, and NaN, which plain comparisons let through, must become 0.
    const std::pair<float, float> rates[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {nan, 0.0f}, {0.25f, 0.25f}};
    for (auto [in, out] : rates) {
        e->SetRate(in);
        EXPECT_EQ(e->m_effect.rate, out) << in;
    }

    // A camera beyond the maximum distance suspends the effect, which still counts as played.
    EffectEntity* far = Spawn("OneShot");
    far->m_effect.maxDistance = 200.0f;
    // The viewer is 250 units from the effect at the origin, past its limit of 200.
    storage->SetViewerPosition(Vec3(250.0f, 0.0f, 0.0f));
    Run(FRAME);
    EXPECT_TRUE(far->m_effect.distanceSuspended);
    // Suspension clears the playing flag, so IsPlayed has to count a suspended effect too, and the
    // entity has to stay in the update table.
    EXPECT_FALSE(far->m_effect.playing);
    EXPECT_TRUE(far->IsPlayed());
    EXPECT_TRUE(Updating(far));
}

TEST_F(EffectEntityTest, LocalTransformPlacesTheEffectAndMovingCarriesItsParticles)
{
    EffectEntity* e = Spawn("Looped");
    e->m_hasLocalTransform = true;
    e->m_localTransform = Matrix4::Translation(Vec3(1.0f, 0.0f, 0.0f));
    // The local transform was written straight into the fields, so this move is what applies it:
    // (1, 0, 0) local at (0, 0, 5) puts the effect at (1, 0, 5).
    e->SetPosition(Vec3(0.0f, 0.0f, 5.0f));
    const Vec3 at = e->m_effect.transform.GetTranslation();
    EXPECT_NEAR(at.x, 1.0f, 1e-5f);
    EXPECT_NEAR(at.z, 5.0f, 1e-5f);
    Run(0.3f);
    // Particles are stored in chunks, each with its own count; reading them in storage order lets
    // before and after be compared index by index.
    auto positions = [e] {
        std::vector<Vec3> out;
        const ParticleList& p = e->m_effect.systems[0]->particles;
        for (u32 c = 0; c < p.chunkCount; ++c)
            for (u32 i = 0; i < p.chunks[c].count; ++i)
                out.push_back(p.chunks[c].particles[i].position);
        return out;
    };
    const std::vector<Vec3> before = positions();
    ASSERT_FALSE(before.empty());
    // No update runs between the two readings, so the move itself must shift the live particles: z
    // goes from 5 to 7, which is 2 for each.
    e->SetPosition(Vec3(0.0f, 0.0f, 7.0f));
    const std::vector<Vec3> after = positions();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_NEAR(after[i].z - before[i].z, 2.0f, 1e-4f) << i;
        EXPECT_NEAR(after[i].x, before[i].x, 1e-4f) << i;
    }
    EXPECT_NEAR(e->m_effect.transform.GetTranslation().z, 7.0f, 1e-5f);
}

TEST_F(EffectEntityTest, PropertiesBindEffectsStartStopAndShapeTheBounds)
{
    EffectEntity* e = Spawn("Looped");
    EXPECT_EQ(e->m_effect.staticBehaviour, 1) << "the definition's key after the effect";
    // Scale components count by size; the offset moves the box.
    for (const char* scale : {"1 2 3", "-1 2 3"}) {
        ASSERT_TRUE(e->SetProperty("boundScale", scale));
        ASSERT_TRUE(e->SetProperty("boundOffset", "0 1 0"));
        const Vec3* box = e->GetBoundingBox();
        EXPECT_EQ(box[0], Vec3(-1.0f, -1.0f, -3.0f)) << scale;
        EXPECT_EQ(box[1], Vec3(1.0f, 3.0f, 3.0f)) << scale;
    }
    // Non-finite values would break the scene's links: 1 for a scale, 0 for an offset.
    e->m_boundScale = Vec3(std::numeric_limits<float>::infinity(), 2.0f, 2.0f);
    e->m_boundOffset = Vec3(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
    // The fields were set directly, past SetProperty, so PostSpawn has to replace the bad
    // components: infinity becomes 1 in x and NaN becomes 0, giving -1..1 in x.
    ASSERT_TRUE(e->PostSpawn());
    EXPECT_EQ(e->GetBoundingBox()[0], Vec3(-1.0f, -2.0f, -2.0f));
    EXPECT_EQ(e->GetBoundingBox()[1], Vec3(1.0f, 2.0f, 2.0f));

    // Copied to a string, because the returned pointer may follow the entity's current effect and
    // would then compare equal to itself.
    const std::string bound = e->GetEffectName();
    // Empty and null names are refused and do not unbind the effect already there.
    EXPECT_FALSE(e->SetProperty("effect", ""));
    EXPECT_FALSE(e->SetProperty("effect", nullptr));
    EXPECT_EQ(e->GetEffectName(), bound);
    LogCapture log;
    // At 300 characters the name exceeds what can be stored, so both the property and CreateEffect
    // must refuse it whole.
    const std::string longName(300, 'a');
    EXPECT_FALSE(e->SetProperty("effect", longName.c_str()));
    e->CreateEffect(longName.c_str());
    EXPECT_TRUE(log.Contains(LOG_ERROR, "too long"));
    EXPECT_EQ(e->GetEffectName(), bound) << "a cut name would load another file";
    EXPECT_TRUE(e->SetProperty("effect", "fx/oneshot.fx"));
    EXPECT_EQ(e->m_effect.definition, storage->FindEffect("fx/oneshot.fx"));

    // Besides stopping the effect, the property clears the startup flag.
    EXPECT_TRUE(e->SetProperty("isPlayed", "no"));
    EXPECT_FALSE(e->IsPlayed());
    EXPECT_FALSE(e->m_startupPlay);
    EXPECT_TRUE(e->SetProperty("isPlayed", "Yes"));
    EXPECT_TRUE(e->IsPlayed());
    EXPECT_TRUE(e->SetProperty("staticBehaviour", "0"));
    EXPECT_EQ(e->m_effect.staticBehaviour, 0);

    Variant v;
    ASSERT_TRUE(e->GetProperty("effect", v));
    EXPECT_STREQ(v.ToString(), e->GetEffectName());
    ASSERT_TRUE(e->GetProperty("staticBehaviour", v));
    // The value was set from the text "0" but is read back as a bool.
    EXPECT_EQ(v.GetType(), VALUE_BOOL);
    EXPECT_FALSE(v.ToBool());
    // Other names reach the base entity.
    EXPECT_TRUE(e->SetProperty("pos", "1 2 3"));
    EXPECT_EQ(e->GetPosition(), Vec3(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(e->SetProperty("nonsense", "1"));

    // This definition has no effect key, so the entity stays unbound: empty name, not playing, not
    // renderable.
    EffectEntity* empty = Spawn("EffectEntity");
    ASSERT_TRUE(empty->GetProperty("effect", v));
    EXPECT_STREQ(v.ToString(), "");
    EXPECT_FALSE(empty->IsPlayed());
    EXPECT_TRUE(empty->HasFlags(ENTITY_NOT_RENDERABLE));
    // Started without an effect, it leaves the update table at once.
    empty->Start(false);
    Run(FRAME);
    EXPECT_FALSE(Updating(empty));
}

TEST_F(EffectEntityTest, LevelElementsLoadStoppedEffectsAndSaveOnlyWhatDiffers)
{
    EffectEntity* e = Spawn("EffectEntity");
    XmlDoc doc;
    // The element turns playing off and binds an effect, so the test catches a load that starts
    // the effect just because one was bound.
    ASSERT_TRUE(doc.Parse("<Entity Name='smoke' Def='EffectEntity' Pos='0 0 0' isPlayed='0' "
                          "Effect='fx/looped.fx' staticBehaviour='1'/>"));
    ASSERT_TRUE(e->Load(doc.Root("Entity")));
    EXPECT_EQ(e->m_effect.definition, storage->FindEffect("fx/looped.fx"));
    EXPECT_EQ(e->m_effect.staticBehaviour, 1);
    EXPECT_FALSE(e->IsPlayed()) << "a loaded stopped effect does not claim to play";
    EXPECT_FALSE(Updating(e));
    // Loading counts as no network event, even though it settles whether the effect plays.
    EXPECT_EQ(e->m_netState, EFFECT_NET_NONE);
    Run(10 * FRAME);
    EXPECT_EQ(e->GetParticleCount(), 0u);
    // The loaded effect is stopped but complete: one toggle starts it and particles follow.
    ASSERT_TRUE(e->AcceptEvent("Toggle", nullptr, nullptr, Variant()));
    EXPECT_TRUE(e->IsPlayed());
    Run(0.2f);
    EXPECT_GT(e->GetParticleCount(), 0u);

    // The definition's effect in another case and slash style is no difference.
    EffectEntity* same = Spawn("Sparky");
    container->SetEntityName(same->GetId(), "same");
    XmlDoc out;
    ASSERT_TRUE(out.Parse("<Entity/>"));
    XmlFileNode node = out.Root("Entity");
    ASSERT_TRUE(same->Save(node));
    EXPECT_EQ(node.GetAttribute("Effect"), nullptr);
    EXPECT_EQ(node.GetAttribute("staticBehaviour"), nullptr);
    // Now both saved values differ from the definition, so both attributes must be written.
    same->CreateEffect("fx/oneshot.fx");
    same->m_effect.staticBehaviour = 1;
    XmlDoc out2;
    ASSERT_TRUE(out2.Parse("<Entity/>"));
    XmlFileNode node2 = out2.Root("Entity");
    ASSERT_TRUE(same->Save(node2));
    ASSERT_NE(node2.GetAttribute("Effect"), nullptr);
    EXPECT_STREQ(node2.GetAttribute("Effect"), same->GetEffectName());
    EXPECT_STREQ(node2.GetAttribute("staticBehaviour"), "1");

    // The saved element loads back into the same effect.
    EffectEntity* back = Spawn("Sparky");
    // Sparky's definition binds the looped effect, so a match with the one-shot below can only
    // come from the saved element.
    ASSERT_TRUE(back->Load(node2));
    EXPECT_EQ(back->m_effect.definition, same->m_effect.definition);
    EXPECT_EQ(back->m_effect.staticBehaviour, 1);
    EXPECT_TRUE(back->IsPlayed());

    // A name too long for the storage keeps the effect bound.
    LogCapture log;
    XmlDoc bad;
    ASSERT_TRUE(bad.Parse("<Entity Name='bad' Def='EffectEntity' Pos='0 0 0' Effect='" + std::string(300, 'b') +
                          "'/>"));
    // Load still succeeds: a bad effect name costs an error line, not the entity.
    ASSERT_TRUE(back->Load(bad.Root("Entity")));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "too long"));
    EXPECT_EQ(back->m_effect.definition, same->m_effect.definition);
}

TEST_F(EffectEntityTest, ScriptMethods)
{
    EffectEntity* e = Spawn("Looped");
    ScriptDict globals;
    // The order of calls matters. SetRate comes before SetEffect to show that binding resets the
    // rate, and Start(true) before Restart(false) to show that the restart clears kill-after-play.
    // The calls with nil in place of the entity must raise no script error, or the run would fail.
    ASSERT_TRUE(RunScriptWith("F", e,
                              "F:Stop()\n"
                              "stopped = F:IsPlayed()\n"
                              "F:Start(true)\n"
                              "kill = F:IsPlayed()\n"
                              "F:SetRate(0.5)\n"
                              "F:SetEffect('fx/oneshot.fx')\n"
                              "F:Restart(false)\n"
                              "local played = F.IsPlayed\n"
                              "nilPlayed = played(nil)\n"
                              "F.Stop(nil) F.Start(nil, true) F.Restart(nil, true) F.SetEffect(nil, 'x') F.SetRate(nil, 1)\n",
                              globals));
    // Starts as true so that the first false has to come from the script's own value.
    bool value = true;
    EXPECT_TRUE(globals.GetBool("stopped", value));
    EXPECT_FALSE(value);
    EXPECT_TRUE(globals.GetBool("kill", value));
    EXPECT_TRUE(value);
    EXPECT_TRUE(globals.GetBool("nilPlayed", value));
    EXPECT_FALSE(value);
    EXPECT_EQ(e->m_effect.rate, 1.0f) << "SetEffect binds afresh at rate 1";
    EXPECT_EQ(e->m_effect.definition, storage->FindEffect("fx/oneshot.fx"));
    EXPECT_EQ(e->m_effect.killAfterPlay, 0);
    EXPECT_EQ(e->m_netState, EFFECT_NET_RESTARTED);
}

TEST_F(EffectEntityTest, SpawningPathsMakeOnlyEffectEntities)
{
    LogCapture log;
    const i32 before = container->GetEntityCount();
    EXPECT_EQ(SpawnEffectEntity("Truck"), nullptr);
    // The rejected truck is only marked for removal, so the count is back to its old value after a
    // purge.
    container->PurgeRemoved();
    EXPECT_EQ(container->GetEntityCount(), before) << "the truck is removed again";
    EXPECT_EQ(SpawnEffectEntity("Nowhere"), nullptr);

    BaseEntity* truck = container->SpawnEntity("Truck", "truck");
    ASSERT_NE(truck, nullptr);
    EXPECT_EQ(truck->SpawnDefEffect("missing", true), nullptr);
    // The key is looked up in the truck's own definition, and true asks for kill-after-play, as
    // the checks below confirm.
    EffectEntity* fx = truck->SpawnDefEffect("fx", true);
    ASSERT_NE(fx, nullptr);
    EXPECT_TRUE(fx->IsPlayed());
    EXPECT_EQ(fx->m_effect.killAfterPlay, 1);
    EXPECT_EQ(fx->m_netState, EFFECT_NET_STARTED);
    EXPECT_EQ(fx->m_effect.definition, storage->FindEffect("fx/oneshot.fx"));
    EXPECT_TRUE(Updating(fx));
}

// A parent that removes itself in its own update takes its playing effect child along in
// that same pass; the purge then ends both (AddressSanitizer watches the child's memory).
TEST_F(EffectEntityTest, KillAfterPlayChildEndsInTheUpdateThatRemovesItsParent)
{
    BaseEntity* truck = container->SpawnEntity("Truck", "truck");
    ASSERT_NE(truck, nullptr);
    // The chain is driver, truck, effect, so the removal has to pass through a middle entity to
    // reach the effect.
    Probe* driver = Add("driver", true);
    driver->AddChild(truck);
    EffectEntity* fx = truck->SpawnDefEffect("fx", true);
    ASSERT_NE(fx, nullptr);
    truck->AddChild(fx);
    const EntityId fxId = fx->GetId();
    // Well inside the one-second cycle, so the effect is still playing when its ancestor goes.
    Run(0.2f);
    ASSERT_GT(fx->GetParticleCount(), 0u);
    driver->onThink = [driver] { driver->Remove(); };
    Run(FRAME);
    // The child still resolves because Run purges before it updates; only the purge below frees
    // it.
    BaseEntity* child = fxId.GetEntity();
    ASSERT_NE(child, nullptr);
    EXPECT_TRUE(child->HasFlags(ENTITY_REMOVED));
    EXPECT_FALSE(Updating(child));
    container->PurgeRemoved();
    EXPECT_EQ(fxId.GetEntity(), nullptr);
    // Further frames would show a freed entity left behind in the update table.
    Run(3 * FRAME);
}

// The test track's smoke stack, read from the shipped level with the shipped definition
// and effect: it rises at once, and the preview commands leave it alone.
TEST_F(EffectEntityTest, ShippedSmokeStackEmitsAndPreviewCommandsLeaveIt)
{
    // The fixture's definitions are dropped so that only the shipped ones can answer for the
    // level's entity.
    EntityDefs::Get()->Clear();
    ASSERT_TRUE(EntityDefs::Get()->Load("GameData/def/main.lua"));
    XmlFile level;
    ASSERT_TRUE(level.Load("levels/testtrack/testtrack/Scene.xml"));
    XmlFileNode::ConstIterT scene = level.FindChild("Scene");
    ASSERT_NE(scene, level.ChildrenEnd());
    XmlFileNode::ConstIterT list = scene->FindChild("EntityContainer");
    ASSERT_NE(list, scene->ChildrenEnd());
    EntityId id = ENTITY_ID_NONE;
    for (auto it = list->FindChild("Entity"); it != list->ChildrenEnd(); it.NextNamed("Entity"))
        if (StrCmp(it->GetAttribute("Name"), "smoke_stack") == 0)
            id = container->ReadEntity(*it);
    BaseEntity* read = id.GetEntity();
    ASSERT_NE(read, nullptr);
    // The cast below is unchecked, so the class is asserted first.
    ASSERT_TRUE(read->IsA(&EffectEntity::s_classDesc));
    auto* stack = static_cast<EffectEntity*>(read);
    // Called by hand here, since the entity was read on its own and not as part of a level load.
    ASSERT_TRUE(stack->PostSpawn());
    LogCapture log;
    // The log capture opens just before this lookup, so a missing or faulty effect file would
    // leave a line and fail the next check.
    EXPECT_EQ(stack->m_effect.definition, storage->FindEffect("particles/fx/smoke_column.fx"));
    EXPECT_TRUE(log.Lines().empty()) << "the shipped effect is loaded";
    EXPECT_EQ(stack->m_effect.definition->playbackMode, PARTICLE_PLAYBACK_LOOPED);
    const Vec3* box = stack->GetBoundingBox();
    // The box stands on the entity's origin, 12 units tall and 3 to each side, not centred on it
    // in height.
    EXPECT_EQ(box[0], Vec3(-3.0f, 0.0f, -3.0f));
    EXPECT_EQ(box[1], Vec3(3.0f, 12.0f, 3.0f));
    EXPECT_EQ(FindParticlePreview(), nullptr);
    // With no preview present, Stop must find no target; the stack playing a second later proves
    // it was not hit.
    RunParticlePreviewCommand(ParticlePreviewCommand::Stop);
    Run(1.0f);
    EXPECT_TRUE(stack->IsPlayed());
    EXPECT_GT(stack->GetParticleCount(), 0u);
}

TEST_F(EffectEntityTest, PreviewEntityAnswersItsCommandsAndTheStatisticsCountIt)
{
    // Without a preview the commands and the tint do nothing.
    EffectEntity* other = Spawn("Looped");
    RunParticlePreviewCommand(ParticlePreviewCommand::Stop);
    // The other entity plays a looped effect, so a command sent to the wrong entity would show in
    // its state or its tint.
    TintParticlePreview(0xFF404040u);
    EXPECT_TRUE(other->IsPlayed());
    EXPECT_EQ(other->m_effect.tint, 0u);
    EXPECT_EQ(FindParticlePreview(), nullptr);

    EffectEntity* preview = SpawnParticlePreview("fx/looped.fx");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(FindParticlePreview(), preview);
    EXPECT_STREQ(preview->GetName(), "particleCom");
    EXPECT_EQ(preview->m_effect.definition, storage->FindEffect("fx/looped.fx"));
    EXPECT_EQ(preview->GetPosition(), Vec3());
    Run(0.5f);
    const u32 live = preview->GetParticleCount();
    EXPECT_GT(live, 0u);
    // The total covers effect entities of both kinds, so the other entity's particles are part of
    // it.
    EXPECT_EQ(CountEffectEntityParticles(), live + other->GetParticleCount());

    RunParticlePreviewCommand(ParticlePreviewCommand::Stop);
    // Longer than the half-second particle life, so whatever was alive at Stop is gone.
    Run(0.6f);
    EXPECT_EQ(preview->GetParticleCount(), 0u) << "the live particles die out";
    // The preview must outlive its particles, or the Start below would have nothing to act on.
    EXPECT_FALSE(preview->HasFlags(ENTITY_REMOVED));
    RunParticlePreviewCommand(ParticlePreviewCommand::Start);
    Run(0.2f);
    EXPECT_GT(preview->GetParticleCount(), 0u);
    RunParticlePreviewCommand(ParticlePreviewCommand::Restart);
    EXPECT_EQ(preview->GetParticleCount(), 0u) << "a restart drops the particles";
    Run(0.2f);
    EXPECT_GT(preview->GetParticleCount(), 0u);

    TintParticlePreview(0xFF404040u);
    // The top byte of the colour is dropped: 0xFF404040 is kept as 0x00404040.
    EXPECT_EQ(preview->m_effect.tint, 0x00404040u);
    EXPECT_EQ(other->m_effect.tint, 0u);

    // A second preview cannot take the name.
    LogCapture log;
    EXPECT_EQ(SpawnParticlePreview("fx/looped.fx"), nullptr);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't create 'EffectEntity'"));
}

// The save record: the base record, the effect instance and the local transform come back
// on an entity created as a save creates it (no Spawn), which goes on updating.
TEST_F(EffectEntityTest, SaveRecordRestoresTheRunningEffect)
{
    EffectEntity* e = Spawn("Looped");
    ASSERT_NE(e, nullptr);
    e->m_hasLocalTransform = true;
    e->m_localTransform = Matrix4::Identity();
    e->m_localTransform.SetTranslation(Vec3(0.0f, 2.0f, 0.0f));
    e->SetPosition(Vec3(3.0f, 0.0f, 1.0f));
    Run(0.5f);
    ASSERT_GT(e->GetParticleCount(), 0u);
    const std::string path = TestRoot() + "/effect.bin";
    {
        // The inner block closes the file before it is read back.
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(e->SaveBinary(out));
    }
    const std::string bytes = zel::test::ReadFile(path);
    // The id is chosen by the caller, as a save would dictate it, and must not be in use; the cut
    // copy below takes 16001.
    auto* f = static_cast<EffectEntity*>(container->CreateEntityFromSave("Looped", "copy", EntityId(16000)));
    ASSERT_NE(f, nullptr);
    {
        FileHandle in(MemoryFile::Create(bytes.data(), u32(bytes.size()), 0, false), "effect.bin");
        ASSERT_TRUE(f->LoadBinary(in));
        // Loading must consume the record to its last byte, or whatever follows it in a save would
        // be read from the wrong place.
        EXPECT_EQ(in.Tell(), u32(bytes.size()));
    }
    EXPECT_STREQ(f->GetEffectName(), e->GetEffectName());
    EXPECT_EQ(f->m_effect.effectTime, e->m_effect.effectTime);
    EXPECT_EQ(f->GetParticleCount(), e->GetParticleCount());
    EXPECT_EQ(f->IsPlayed(), e->IsPlayed());
    EXPECT_TRUE(f->m_hasLocalTransform);
    EXPECT_NEAR(f->m_localTransform.GetTranslation().y, 2.0f, 1e-6f);
    // The scene item must be the copy's own; a pointer taken from the saved instance would tie it
    // to the other entity.
    EXPECT_EQ(f->m_effect.sceneItem, f->m_sceneItem);
    EXPECT_NE(f->m_updateId, EntityId()) << "a living effect goes on updating";
    Run(0.25f);
    EXPECT_GT(f->GetParticleCount(), 0u);

    // A cut effect record is refused.
    const std::string cut = bytes.substr(0, bytes.size() - 30);
    auto* g = static_cast<EffectEntity*>(container->CreateEntityFromSave("Looped", "cut", EntityId(16001)));
    LogCapture log;
    FileHandle in(MemoryFile::Create(cut.data(), u32(cut.size()), 0, false), "cut.bin");
    EXPECT_FALSE(g->LoadBinary(in));
    EXPECT_TRUE(log.ContainsAny("EffectEntity::LoadBinary"));
}

} // namespace

} // namespace zel::ai::test
