// Effect instances and the storage: the effect clock, distance suspension, reset, effects
// by name with the default as fallback, spawned effects and their save records, and the
// refusals that keep hostile files and records inside their limits.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ParticleEmitter.h"
#include "engine/ParticleTestUtil.h"
#include "engine/ParticleTrails.h"
#include "kernel/FileStream.h"
#include "kernel/MathMatrix.h"
#include "kernel/Timer.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

namespace {

// The clock runs out at 0.5 s while the single listed particle lives 1 s, so the instance has to
// outlive its own playback. The retirement test counts its steps on that gap.
const char* kOneShot = "effect { playback_mode once cycle_time 0.5 system a { lifetime 1 "
                       "particles 1 { 0 (0 0 0) (0 0 0) } } }";
// Rate 10 times lifetime 0.5 s settles at about five live particles, few enough for one chunk; the
// save tests that compute offsets into the record rely on that.
const char* kLooped = "effect { cycle_time 1 system a { lifetime 0.5 move_type full_inherit } "
                      "omni_emitter e { rate 10 velocity 1 } binders { e a } }";

// The scene starts out unattached. A test that wants it calls SetScene after Start and sets null
// again before it ends, so the storage does not keep a pointer to a scene that is going away.
// Effect files are added before Start as well.
class ParticleStorageTest : public ParticleTest {
protected:
    // Writes bytes to a file of the test folder and opens it for reading.
    FileHandle ReadHandle(const std::vector<u8>& bytes)
    {
        // The same file is rewritten on every call, so one handle has to be gone before the next
        // record is written; LoadSpawned keeps its handle local for that. The string is built from
        // a range, not from a C string, because records contain zero bytes.
        const std::string path = m_data.File("record.sav");
        WriteFile(path, std::string(bytes.begin(), bytes.end()));
        return FileServer::Get()->Open(path.c_str(), FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
    }
    std::vector<u8> SaveSpawned()
    {
        const std::string path = m_data.File("spawned.sav");
        {
            // The inner block ends the handle's life before ReadFile opens the same path, so the
            // bytes compared later are those of a finished file.
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            EXPECT_TRUE(out.IsOpen());
            EXPECT_TRUE(storage->SaveSpawnedEffects(out));
        }
        const std::string text = ReadFile(path);
        return std::vector<u8>(text.begin(), text.end());
    }
    // Loads on top of whatever is spawned and clears nothing itself. Each caller clears first,
    // otherwise the spawned counts checked afterwards would mix old and loaded instances.
    bool LoadSpawned(const std::vector<u8>& bytes)
    {
        FileHandle in = ReadHandle(bytes);
        return storage->LoadSpawnedEffects(in);
    }
    FakeScene scene;
};

} // namespace

// Covers both ends of a cycle: a looped effect wraps its clock and keeps the rest, a one-shot
// stops and sets its clock back to zero.
TEST_F(ParticleStorageTest, CycleFractionsAndOneShotStop)
{
    Start();
    ParticleEffectInstance* looped = Instance(Def(kLooped));
    std::vector<float> fractions;
    for (int i = 0; i < 3; ++i) {
        // With a cycle of 1 s the clock reads 0.4, 0.8 and then 1.2, which wraps to 0.2. Resetting
        // to 0 at the wrap would lose that rest and fail the third check.
        looped->Update(0.4f);
        fractions.push_back(looped->GetCycleFraction());
    }
    EXPECT_NEAR(fractions[0], 0.4f, 1e-5f);
    EXPECT_NEAR(fractions[1], 0.8f, 1e-5f);
    EXPECT_NEAR(fractions[2], 0.2f, 1e-5f);
    // Ten million cycles in one step. Floats of this size are a whole second apart, so the old
    // fraction cannot survive the addition; the test therefore asks for a finite clock below one
    // cycle and not for an exact value.
    looped->Update(1e7f);
    EXPECT_TRUE(std::isfinite(looped->effectTime));
    EXPECT_LT(looped->effectTime, 1.0f) << "whole cycles are removed, however many";

    // Steps of 0.5 are exact in binary, so the fourth update lands on 2.0 precisely. Three updates
    // reach 1.5 and must still play; reaching the cycle time, without passing it, is enough to
    // stop.
    ParticleEffectInstance* once = Instance(Def("effect { playback_mode once cycle_time 2 system a { } }"));
    for (int i = 1; i <= 3; ++i) {
        once->Update(0.5f);
        EXPECT_TRUE(once->playing) << i;
    }
    once->Update(0.5f);
    EXPECT_FALSE(once->playing);
    EXPECT_EQ(once->effectTime, 0.0f);
}

// Twenty systems each emitting a billion particles a second once froze frames for 30 s:
// one effect holds at most PARTICLE_MAX_PER_EFFECT particles, and one frame makes at most
// PARTICLE_MAX_NEW_PER_FRAME new ones over all effects.
TEST_F(ParticleStorageTest, EmissionIsBoundedPerEffectAndPerFrame)
{
    // The lifetime of 100 s outlasts both frames, so no particle dies and the counts show emission
    // alone. The names s0 to s19 and e0 to e19 let the binder loop pair each emitter with its own
    // system.
    std::string text = "effect { cycle_time 10 ";
    for (int i = 0; i < 20; ++i)
        text += "system s" + std::to_string(i) + " { lifetime 100 } ";
    for (int i = 0; i < 20; ++i)
        text += "omni_emitter e" + std::to_string(i) + " { rate 1000000000 velocity 1 } ";
    text += "binders { ";
    for (int i = 0; i < 20; ++i)
        text += "e" + std::to_string(i) + " s" + std::to_string(i) + "\n"; // one binder a line
    text += "} }";
    Start();
    ParticleEffect* def = Def(text);
    ASSERT_NE(def, nullptr);
    std::vector<ParticleEffectInstance*> effects;
    for (int i = 0; i < 6; ++i)
        effects.push_back(Instance(def));
    // The budget is shared by all instances, and this call marks the start of a frame. Without it
    // the second round would find the budget already spent and the last effect would stay empty.
    Emitter::ResetFrameBudget();
    for (ParticleEffectInstance* e : effects)
        e->Update(0.1f);
    u32 total = 0;
    // Effects are served in update order, so the first ones fill up and the last gets nothing in
    // this frame. The sum is compared for equality: a smaller total would mean that budget was
    // left over while effects still had room.
    for (ParticleEffectInstance* e : effects) {
        EXPECT_LE(e->GetParticleCount(), PARTICLE_MAX_PER_EFFECT);
        total += e->GetParticleCount();
    }
    EXPECT_EQ(total, PARTICLE_MAX_NEW_PER_FRAME) << "four full effects, the rest of the frame's budget gone";
    EXPECT_EQ(effects[0]->GetParticleCount(), PARTICLE_MAX_PER_EFFECT);
    EXPECT_EQ(effects[5]->GetParticleCount(), 0u);
    // The next frame goes on where the last one stopped; full effects stay full.
    Emitter::ResetFrameBudget();
    for (ParticleEffectInstance* e : effects)
        e->Update(0.1f);
    for (ParticleEffectInstance* e : effects)
        EXPECT_LE(e->GetParticleCount(), PARTICLE_MAX_PER_EFFECT);
    // Effects that are already full take nothing from the second frame's budget, so it reaches the
    // end of the queue and fills the last one too.
    EXPECT_EQ(effects[5]->GetParticleCount(), PARTICLE_MAX_PER_EFFECT);
}

// A storm of effects whose particles twenty attractors each move: no frame's updates pass
// the frame's particle work (one WARNING), an instance that does not fit waits, the
// instances that waited longest go first so that none waits more than the frames the
// storm's work needs, and an instance that waited runs its waited time at its next update:
// every instance's clock has advanced by every frame's time.
TEST_F(ParticleStorageTest, ParticleWorkIsBoundedPerFrameAndWaitingLosesNoTime)
{
    // The lifetime of 1000 s keeps every particle alive and makes ageing easy to predict: age is a
    // fraction of the lifetime, so a second adds 0.001. The cycle of 10 s is longer than the whole
    // test, so the clocks do not wrap and can be compared with the elapsed time.
    std::string text = "effect { cycle_time 10 system s { lifetime 1000 } "
                       "omni_emitter e { rate 1000000000 velocity 1 } ";
    for (int i = 0; i < 20; ++i)
        text += "velocity_value_mult a" + std::to_string(i) + " { value 0.999 } ";
    text += "binders { e s\n";
    for (int i = 0; i < 20; ++i)
        text += "a" + std::to_string(i) + " s\n";
    text += "} }";
    Start();
    ParticleEffect* def = Def(text);
    ASSERT_NE(def, nullptr);
    std::vector<ParticleEffectInstance*> effects;
    // A system instance holds PARTICLE_LIST_MAX particles: 80 full ones are well past a
    // frame's work.
    for (int i = 0; i < 80; ++i)
        effects.push_back(Instance(def));
    // A particle costs one unit for itself and one for each of the 20 attractors, hence 21. With
    // 4,096 particles in a list a full instance costs 86,016 units, and 80 of them 6,881,280.
    const u64 full = u64(PARTICLE_LIST_MAX) * 21;
    const u64 demand = full * effects.size();
    // A precondition for the rest: if the limit were raised until the storm fitted into one frame,
    // nothing would wait and the checks below would prove nothing. Raise the number of effects
    // along with the limit.
    ASSERT_GT(demand, PARTICLE_MAX_FRAME_WORK + PARTICLE_MAX_FRAME_WORK / 2);
    // The frames an instance may have to wait in a row: those the whole storm's work needs.
    const u32 longestWait = u32((demand + PARTICLE_MAX_FRAME_WORK - 1) / PARTICLE_MAX_FRAME_WORK) + 1;
    // Capturing starts before the first frame and spans all 30, so the count at the end shows that
    // the warning is not repeated frame after frame.
    LogCapture log;
    std::vector<u32> waits(effects.size(), 0);
    std::vector<u32> updates(effects.size(), 0);
    constexpr int FRAMES = 30;
    constexpr float DT = 1.0f / 30.0f;
    u32 busyFrames = 0;
    for (int frame = 0; frame < FRAMES; ++frame) {
        // One pass of the loop stands for one frame, so the timer and the emission budget both
        // move on before the first instance updates. The work read after the inner loop is then
        // that of this frame alone.
        Timer::Tick();
        Emitter::ResetFrameBudget();
        for (size_t i = 0; i < effects.size(); ++i) {
            // Update returns false when the instance has to wait. Its waiting count must be zero
            // exactly when it ran, and since a run sets it back, the longest streak is collected
            // here as a maximum.
            const bool updated = effects[i]->Update(DT);
            updates[i] += updated ? 1 : 0;
            waits[i] = std::max(waits[i], effects[i]->GetWaitedUpdates());
            EXPECT_EQ(effects[i]->GetWaitedUpdates() == 0, updated) << frame << " " << i;
        }
        ASSERT_LE(ParticleEffectInstance::GetFrameWork(), PARTICLE_MAX_FRAME_WORK) << frame;
        // A frame counts as busy when less than one full instance's work is left, so another full
        // one would not have fitted. This catches a scheduler that keeps the bound by simply doing
        // too little.
        busyFrames += ParticleEffectInstance::GetFrameWork() > PARTICLE_MAX_FRAME_WORK - full ? 1 : 0;
    }
    EXPECT_GT(busyFrames, u32(FRAMES) / 2) << "the frames were filled up to their bound";
    for (size_t i = 0; i < effects.size(); ++i) {
        EXPECT_LE(waits[i], longestWait) << "instance " << i;
        // Waiting at most longestWait frames in a row means running at least once in longestWait +
        // 1 frames. If that wait were 3, for example, 30 frames would require 30 / 4, so 7
        // updates.
        EXPECT_GE(updates[i], u32(FRAMES) / (longestWait + 1)) << "instance " << i;
        // Nothing of the 30 frames' second is lost, waited for or run.
        EXPECT_NEAR(effects[i]->effectTime + effects[i]->GetOwedTime(), FRAMES * DT, 1e-4f) << "instance " << i;
        // Each list did fill up, so the work assumed for the storm above was really asked for.
        EXPECT_EQ(effects[i]->GetParticleCount(), PARTICLE_LIST_MAX) << "instance " << i;
    }
    u32 warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.text.find("particle updates are spent") != std::string::npos;
    EXPECT_EQ(warnings, 1u);

    // Once the storm is gone, an instance that waited runs all its time at once: its
    // particles have aged by it.
    ParticleEffectInstance* waiting = nullptr;
    for (ParticleEffectInstance* e : effects)
        if (e->GetOwedTime() > 0.0f)
            waiting = e;
    ASSERT_NE(waiting, nullptr);
    const float owed = waiting->GetOwedTime();
    // Read before the update as the baseline. The first particle of the first chunk stays in its
    // slot because nothing dies here.
    const float age = waiting->systems[0]->particles.chunks[0].particles[0].age;
    // A fresh frame in which this one instance updates, so its work fits and it cannot be made to
    // wait again.
    Timer::Tick();
    Emitter::ResetFrameBudget();
    ASSERT_TRUE(waiting->Update(DT));
    EXPECT_EQ(waiting->GetOwedTime(), 0.0f);
    EXPECT_NEAR(waiting->effectTime, FRAMES * DT + DT, 1e-4f);
    // The owed time and the new frame are run together, and age is a fraction of the 1000 s
    // lifetime, so it grows by (owed + DT) / 1000. Dropping the owed time would leave the clock
    // check or this one short.
    EXPECT_NEAR(waiting->systems[0]->particles.chunks[0].particles[0].age, age + (owed + DT) / 1000.0f, 1e-6f);
}

// Both instances stand at the origin with a limit of 200 and differ in staticBehaviour alone. At
// 250 the ordinary one is suspended, at 150 it resumes by itself, with no call to Start.
TEST_F(ParticleStorageTest, DistanceSuspendsAndResumesUnlessStatic)
{
    Start();
    storage->SetScene(&scene);
    scene.viewer = Vec3(250, 0, 0);
    ParticleEffect* def = Def(kLooped);
    ParticleEffectInstance* inst = Instance(def, Matrix4(), 200.0f);
    ParticleEffectInstance* fixed = Instance(def, Matrix4(), 200.0f);
    // Set before the first update, since a single update beyond the limit is enough to suspend an
    // instance.
    fixed->staticBehaviour = 1;
    inst->Update(0.1f);
    fixed->Update(0.1f);
    EXPECT_FALSE(inst->playing);
    EXPECT_TRUE(inst->distanceSuspended);
    EXPECT_TRUE(fixed->playing) << "a static instance plays on";
    scene.viewer = Vec3(150, 0, 0);
    inst->Update(0.1f);
    EXPECT_TRUE(inst->playing);
    EXPECT_FALSE(inst->distanceSuspended);

    // A static instance whose item was not seen does not advance at all.
    fixed->sceneItem = 5;
    scene.hidden.insert(5);
    // Compared with its own earlier clock, because this instance kept running through both updates
    // above. Equality shows a complete standstill and not just a missing draw.
    const float t = fixed->effectTime;
    fixed->Update(0.1f);
    EXPECT_EQ(fixed->effectTime, t);
    storage->SetScene(nullptr);

    // Without a scene the viewer position comes from the setter.
    storage->SetViewerPosition(Vec3(0, 0, 300));
    // The distance is now 300 against the limit of 200, while the scene's last viewer stood at
    // 150. Suspension therefore proves that the setter's position is the one in use.
    inst->Update(0.1f);
    EXPECT_TRUE(inst->distanceSuspended);
}

TEST_F(ParticleStorageTest, ResetLeavesAnEmptyStoppedInstanceAndAnEmptyOneSavesOneByte)
{
    Start();
    ParticleEffectInstance* inst = Instance(Def(kLooped));
    for (int i = 0; i < 10; ++i)
        inst->Update(0.1f);
    ASSERT_GT(inst->GetParticleCount(), 0u);
    inst->Reset();
    EXPECT_EQ(inst->GetParticleCount(), 0u);
    EXPECT_FALSE(inst->playing);
    EXPECT_EQ(inst->effectTime, 0.0f);
    // At rate 10 a playing instance would make about one particle in this step, so a count of zero
    // shows that Reset also stopped emission.
    inst->Update(0.1f);
    EXPECT_EQ(inst->GetParticleCount(), 0u) << "stopped: nothing new";

    // Made without a definition, so the record ends after its has-definition flag: one zero byte.
    ParticleEffectInstance empty;
    const std::string path = m_data.File("empty.sav");
    {
        FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        ASSERT_TRUE(empty.Save(out));
    }
    // The expected string is built by length; a plain literal would end at its zero and compare as
    // having no bytes.
    EXPECT_EQ(ReadFile(path), std::string(1, '\0'));
}

TEST_F(ParticleStorageTest, EffectsByNameLoadOnceAndFallBackToTheDefault)
{
    AddFile("particles/smoke.fx", kLooped);
    AddFile("particles/broken.fx", "effect { system }");
    Start();
    // Taken as a baseline because the storage may already hold effects after Start, the default
    // among them. The checks below count the difference.
    const u32 before = storage->GetEffectCount();
    // Case and slash direction do not tell names apart: the two spellings loaded here and the
    // third one looked up below share one entry, so the count rises by one.
    EXPECT_TRUE(storage->LoadEffect("Particles/Smoke.FX"));
    EXPECT_TRUE(storage->LoadEffect("particles\\smoke.fx"));
    EXPECT_EQ(storage->GetEffectCount(), before + 1);
    ParticleEffect* smoke = storage->FindEffect("PARTICLES/smoke.fx");
    EXPECT_NE(smoke, storage->GetDefaultEffect());
    EXPECT_EQ(smoke->cycleTime, 1.0f);

    // A file that does not parse, one that does not exist, and two paths that lead out of the data
    // folders. All four end in the same refusal and the same error line.
    for (const char* bad : {"particles/broken.fx", "particles/missing.fx", "../outside.fx", "/etc/passwd"}) {
        LogCapture log;
        EXPECT_FALSE(storage->LoadEffect(bad)) << bad;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to load particle effect")) << bad;
    }
    const std::string tooLong = "particles/smoke.fx" + std::string(300, ' ');
    EXPECT_FALSE(storage->LoadEffect(tooLong.c_str())) << "a name longer than a path is not cut to another";
    EXPECT_EQ(storage->GetEffectCount(), before + 1) << "failed loads keep nothing";
    // The lookup runs twice with a new capture each time, so the error has to appear on the second
    // miss as well as on the first.
    for (int i = 0; i < 2; ++i) {
        LogCapture log;
        EXPECT_EQ(storage->FindEffect("particles/missing.fx"), storage->GetDefaultEffect());
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Effect 'particles/missing.fx' not precached or unavailable"));
    }
}

// One include climbs out by relative steps and the other names an absolute path. Either one fails
// the whole load; the effect written after it is not kept on its own.
TEST_F(ParticleStorageTest, IncludesStayInsideTheDataSources)
{
    AddFile("particles/inc.fx", "#include \"../../../../../../etc/hostname\"\neffect { }");
    AddFile("particles/abs.fx", "#include \"/etc/hostname\"\neffect { }");
    Start();
    EXPECT_FALSE(storage->LoadEffect("particles/inc.fx"));
    EXPECT_FALSE(storage->LoadEffect("particles/abs.fx"));
}

TEST_F(ParticleStorageTest, DefaultEffectRunsHeadless)
{
    Start();
    SetParticleRandom(nullptr);
    storage->SpawnEffectAt("default_effect", Vec3(1, 2, 3));
    // Two seconds at 60 frames a second, twice the particle lifetime, so births and deaths have
    // balanced before the count is taken. Drawing runs in the same loop to exercise it without a
    // real device.
    for (int i = 0; i < 120; ++i) {
        storage->UpdateEffects(1.0f / 60.0f);
        storage->DrawEffects();
    }
    const u32 n = storage->CountParticles();
    EXPECT_GE(n, 18u);
    EXPECT_LE(n, 22u) << "20 per second, living one second";
    const ParticleEffectInstance* inst = storage->GetSpawned(0);
    const ParticleList& list = inst->systems[0]->particles;
    for (u32 c = 0; c < list.chunkCount; ++c)
        for (u32 i = 0; i < list.chunks[c].count; ++i) {
            const Particle& p = list.chunks[c].particles[i];
            EXPECT_TRUE(IsFinite(p.position) && IsFinite(p.velocity));
            // Directions are random but the speed is not: each velocity must have length 3
            // whichever way it points.
            EXPECT_NEAR(p.velocity.Length(), 3.0f, 1e-3f);
        }
}

TEST_F(ParticleStorageTest, SpawnedEffectsRetireFreezeAndRefuseBeyondTheCap)
{
    AddFile("fx/once.fx", kOneShot);
    AddFile("fx/loop.fx", kLooped);
    Start();
    storage->SetScene(&scene);
    ASSERT_TRUE(storage->LoadEffect("fx/once.fx"));
    ASSERT_TRUE(storage->LoadEffect("fx/loop.fx"));
    storage->SpawnEffectAt("fx/once.fx", Vec3(0, 0, 0));
    storage->SpawnEffectAt("fx/loop.fx", Vec3(5, 0, 0));
    EXPECT_EQ(scene.live.size(), 2u);
    // The scene remembers the last box it was given. The second spawn is at (5, 0, 0) and the box
    // reaches 1 to each side, so it runs from (4, -1, -1) to (6, 1, 1).
    EXPECT_EQ(scene.lastMin, Vec3(4, -1, -1));
    EXPECT_EQ(scene.lastMax, Vec3(6, 1, 1));

    // Three seconds pass with effects switched off. The one-shot would be long gone by then, so
    // two spawns and a clock at zero show that updates were skipped as a whole.
    CVar::Find("g_drawEffects")->SetText("0");
    for (int i = 0; i < 30; ++i)
        storage->UpdateEffects(0.1f);
    EXPECT_EQ(storage->GetSpawnedCount(), 2u);
    EXPECT_EQ(storage->GetSpawned(0)->effectTime, 0.0f) << "frozen";
    CVar::Find("g_drawEffects")->SetText("2");
    int steps = 0;
    // The one-shot's particle dies after about ten steps of 0.1 s, and the upper bound leaves two
    // more for rounding and for the removal itself. The limit of 100 keeps a spawn that never
    // retires from hanging the test.
    while (storage->GetSpawnedCount() == 2 && steps < 100) {
        storage->UpdateEffects(0.1f);
        ++steps;
    }
    EXPECT_EQ(storage->GetSpawnedCount(), 1u);
    EXPECT_GE(steps, 10) << "the one-shot stopped at 0.5 s but its particle lived 1 s";
    EXPECT_LE(steps, 12);
    EXPECT_EQ(scene.live.size(), 1u) << "its scene item went with it";
    for (int i = 0; i < 50; ++i)
        storage->UpdateEffects(0.1f);
    EXPECT_EQ(storage->GetSpawnedCount(), 1u) << "a looped spawn runs until cleared";

    LogCapture log;
    // One looped effect is still there, so 11 of these spawns are over the cap. No update runs in
    // between, so all the refusals fall into one frame and share one warning.
    for (u32 i = 0; i < PARTICLE_MAX_SPAWNED + 10; ++i)
        storage->SpawnEffectAt("fx/loop.fx", Vec3(0, 0, 0));
    EXPECT_EQ(storage->GetSpawnedCount(), PARTICLE_MAX_SPAWNED);
    u32 warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.level == LOG_WARNING && line.text.find("refused") != std::string::npos;
    EXPECT_EQ(warnings, 1u) << "one warning per frame";
    storage->ClearSpawnedEffects();
    EXPECT_EQ(storage->GetSpawnedCount(), 0u);
    EXPECT_TRUE(scene.live.empty());
    storage->SetScene(nullptr);
}

TEST_F(ParticleStorageTest, SpawnedEffectsSaveClearAndLoadWithNewSceneItems)
{
    AddFile("fx/loop.fx", kLooped);
    Start();
    storage->SetScene(&scene);
    ASSERT_TRUE(storage->LoadEffect("fx/loop.fx"));
    for (int i = 0; i < 3; ++i)
        storage->SpawnEffectAt("fx/loop.fx", Vec3(float(i), 0, 0));
    // Only the middle instance gets a tint, so a load that mixed up the order or dropped the field
    // would show.
    storage->GetSpawned(1)->tint = 0x11223344u;
    for (int i = 0; i < 20; ++i)
        storage->UpdateEffects(0.05f);
    const u32 particles = storage->CountParticles();
    ASSERT_GT(particles, 0u);
    const std::vector<u8> bytes = SaveSpawned();
    // The record opens with a 32-bit count whose low byte comes first, so at least four bytes must
    // exist before the first is read as 3.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], 3u);
    storage->ClearSpawnedEffects();
    const std::set<i32> oldItems = {1, 2, 3};
    ASSERT_TRUE(LoadSpawned(bytes));
    ASSERT_EQ(storage->GetSpawnedCount(), 3u);
    EXPECT_EQ(storage->CountParticles(), particles);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(oldItems.count(storage->GetSpawned(i)->sceneItem), 0u) << "a new item";
        EXPECT_NEAR(storage->GetSpawned(i)->transform.GetTranslation().x, float(i), 1e-6f);
    }
    EXPECT_EQ(storage->GetSpawned(1)->tint, 0x11223344u);
    // The scene items have just been checked to differ, yet the bytes are equal. The item numbers
    // are therefore not part of the record, and they must stay out of it for this to hold.
    EXPECT_EQ(SaveSpawned(), bytes) << "a loaded record saves the same bytes";
    storage->SetScene(nullptr);
}

TEST_F(ParticleStorageTest, ChangingTheSceneMovesSpawnedEffectsToItsItems)
{
    AddFile("fx/loop.fx", kLooped);
    Start();
    ASSERT_TRUE(storage->LoadEffect("fx/loop.fx"));
    storage->SpawnEffectAt("fx/loop.fx", Vec3(3, 0, 0)); // no scene: no item
    EXPECT_EQ(storage->GetSpawned(0)->sceneItem, -1);
    storage->SetScene(&scene);
    storage->SpawnEffectAt("fx/loop.fx", Vec3(0, 0, 0));
    EXPECT_EQ(scene.live, (std::set<i32>{storage->GetSpawned(0)->sceneItem, storage->GetSpawned(1)->sceneItem}))
        << "the earlier spawn took an item too";

    // Another scene numbers its items apart: the old ones go back, new ones are taken.
    FakeScene other;
    other.next = 1; // the same numbers as the first scene's, meaning other items
    storage->SetScene(&other);
    EXPECT_TRUE(scene.live.empty());
    EXPECT_EQ(other.live.size(), 2u);
    // The last box is that of the second spawn at the origin, not of the first at (3, 0, 0): items
    // are taken in spawn order.
    EXPECT_EQ(other.lastMin, Vec3(-1, -1, -1)) << "bounds around the second";
    storage->ClearSpawnedEffects();
    EXPECT_TRUE(other.live.empty());
    EXPECT_TRUE(scene.live.empty()) << "nothing removed from the wrong scene";

    storage->SpawnEffectAt("fx/loop.fx", Vec3(0, 0, 0));
    // The scene is detached before the local object goes out of scope, and the storage hands back
    // its item during this call, while the scene still exists.
    storage->SetScene(nullptr);
    EXPECT_TRUE(other.live.empty()) << "its item went back before the scene left";
    EXPECT_EQ(storage->GetSpawned(0)->sceneItem, -1);
    storage->ClearSpawnedEffects();
}

TEST_F(ParticleStorageTest, TrailNodesSaveAndLoadWithTheirParticles)
{
    AddFile("fx/trail.fx", "effect { cycle_time 1 system a { lifetime 0.5 trails { segment_length 0.1 } } "
                           "omni_emitter e { rate 10 velocity 1 } binders { e a } }");
    Start();
    ASSERT_TRUE(storage->LoadEffect("fx/trail.fx"));
    storage->SpawnEffectAt("fx/trail.fx", Vec3(0, 0, 0));
    for (int i = 0; i < 10; ++i)
        storage->UpdateEffects(0.05f);
    // Looks the block up afresh on every call. Clearing and loading replace the instance and its
    // particle list, so a pointer kept from before would be stale.
    auto block = [&]() {
        ParticleSystemInstance* si = storage->GetSpawned(0)->systems[0];
        return si->system->trails->FindBlock(si->particles);
    };
    const u32 n = block()->nodeCount;
    ASSERT_GT(n, 0u);
    ASSERT_EQ(n, storage->CountParticles());
    // A copy, because ClearSpawnedEffects below gives up the block that the nodes live in.
    const std::vector<ParticleTrailNode> nodes(block()->nodes, block()->nodes + n);
    const std::vector<u8> bytes = SaveSpawned();
    storage->ClearSpawnedEffects();
    ASSERT_TRUE(LoadSpawned(bytes));
    ASSERT_EQ(block()->nodeCount, n);
    EXPECT_EQ(std::memcmp(block()->nodes, nodes.data(), n * sizeof(ParticleTrailNode)), 0);
    EXPECT_EQ(SaveSpawned(), bytes);

    // The trails record closes the system record; the instance's own 48 bytes follow it.
    const size_t countAt = bytes.size() - 48 - 116 * n - 4;
    // Positions are counted back from the end of the record: 48 bytes of the instance, 116 for
    // each node, 4 for the node count. With five nodes the count would start 48 + 580 + 4 = 632
    // bytes before the end.
    struct Patch {
        const char* what;
        size_t at;
        u8 value;
    } patches[] = {{"301 nodes", countAt, 45}, {"ring index 8", countAt + 4 + 96, 8},
                   {"no points", countAt + 4 + 98, 0}, {"a NaN point", countAt + 4 + 3, 0xFF}};
    for (const Patch& p : patches) {
        std::vector<u8> bad = bytes;
        bad[p.at] = p.value;
        // Two cases need a second byte. The count becomes 45 + 1 * 256 = 301, and the float gets
        // 0xFF in both of its upper bytes, which sets every exponent bit and part of the mantissa
        // and so reads as NaN.
        if (p.at == countAt)
            bad[p.at + 1] = 1; // 45 + 256
        else if (p.value == 0xFF)
            bad[p.at - 1] = 0xFF;
        storage->ClearSpawnedEffects();
        LogCapture log;
        EXPECT_FALSE(LoadSpawned(bad)) << p.what;
    }
    storage->ClearSpawnedEffects();
}

TEST_F(ParticleStorageTest, BadSaveRecordsFailAndKeepWhatWasRead)
{
    AddFile("fx/loop.fx", kLooped);
    Start();
    ASSERT_TRUE(storage->LoadEffect("fx/loop.fx"));
    storage->SpawnEffectAt("fx/loop.fx", Vec3(0, 0, 0));
    storage->SpawnEffectAt("fx/loop.fx", Vec3(1, 0, 0));
    for (int i = 0; i < 10; ++i)
        storage->UpdateEffects(0.05f);
    const std::vector<u8> good = SaveSpawned();
    storage->ClearSpawnedEffects();

    // Every cut of the record fails; what came before the cut stays.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Cleared on each pass, since a failed load keeps the instances it had finished. A
        // shortened record cannot hold both instances whole, which is why at most one may remain.
        storage->ClearSpawnedEffects();
        EXPECT_FALSE(LoadSpawned(std::vector<u8>(good.begin(), good.begin() + cut))) << cut;
        EXPECT_LE(storage->GetSpawnedCount(), 1u);
    }
    storage->ClearSpawnedEffects();

    // Field by field. Offsets: 0 count, then the first instance record: 4 has-definition,
    // 5 name length, 9 name, then the system count and the list's chunk count.
    const u32 nameLength = good[5];
    // For the name fx/loop.fx, ten characters long, the system count is at 19, the chunk count at
    // 23 and the first chunk's particle count at 27. A change to the record's layout has to be
    // followed here.
    const size_t systemsAt = 9 + nameLength;
    const size_t chunksAt = systemsAt + 4;
    const size_t firstChunkCountAt = chunksAt + 4;
    struct Patch {
        const char* what;
        size_t at;
        u32 value;
    };
    // Each value is one the loader must refuse before it finishes the first instance, so nothing
    // is kept. The limits follow from the list: 32 chunks of 128 particles make 4,096, so 33 and
    // 129 are each one too many.
    const Patch patches[] = {
        {"count beyond the bytes", 0, 1000},
        {"count beyond the cap", 0, PARTICLE_MAX_SPAWNED + 1},
        {"name of 261 bytes", 5, 261},
        {"more systems than the definition", systemsAt, 2},
        {"no chunk", chunksAt, 0},
        {"33 chunks", chunksAt, 33},
        {"129 particles in a chunk", firstChunkCountAt, 129},
        {"a NaN position", firstChunkCountAt + 4, 0x7FC00000u},
    };
    for (const Patch& p : patches) {
        std::vector<u8> bad = good;
        // All four bytes are written, lowest first, to match the record. Patching the low byte
        // alone could not express 1000 or the NaN pattern.
        bad[p.at] = u8(p.value);
        bad[p.at + 1] = u8(p.value >> 8);
        bad[p.at + 2] = u8(p.value >> 16);
        bad[p.at + 3] = u8(p.value >> 24);
        LogCapture log;
        storage->ClearSpawnedEffects();
        EXPECT_FALSE(LoadSpawned(bad)) << p.what;
        EXPECT_TRUE(log.Contains(LOG_ERROR, "LoadSpawnedEffects")) << p.what;
        EXPECT_EQ(storage->GetSpawnedCount(), 0u) << p.what;
    }
    // A bad second record keeps the first.
    std::vector<u8> tail = good;
    // Both instances ran the same effect for the same time, so their records are equally long and
    // the second starts halfway through what follows the 4-byte count. One byte of it is kept:
    // enough to begin reading, not enough to finish.
    const size_t second = 4 + (good.size() - 4) / 2;
    tail.resize(second + 1);
    storage->ClearSpawnedEffects();
    EXPECT_FALSE(LoadSpawned(tail));
    EXPECT_EQ(storage->GetSpawnedCount(), 1u);

    // A total that disagrees with the chunks fails too.
    std::vector<u8> total = good;
    // One byte is enough for the count because a chunk holds at most 128. The list's total follows
    // directly after the first chunk's particles, since there is no second chunk here.
    const u32 k = good[firstChunkCountAt];
    const size_t totalAt = firstChunkCountAt + 4 + size_t(k) * PARTICLE_RECORD_BYTES;
    // Flipping the lowest bit changes the total by one, 5 to 4 for example, while the chunks stay
    // correct. The loader has to compare the two and not trust either.
    total[totalAt] ^= 1;
    storage->ClearSpawnedEffects();
    EXPECT_FALSE(LoadSpawned(total));
    EXPECT_EQ(storage->GetSpawnedCount(), 0u);
}

namespace {

// The bytes of one vertex of a geometry.
std::string VertexBytes(rend::Geometry* g, u32 vertex)
{
    // Locks a single vertex and no indices. A failed lock gives an empty string, so two failures
    // would compare equal; the caller checks that its reference is not empty before comparing.
    rend::VertexWriter* w = g->Lock(1, vertex, 0, 0, 0);
    if (!w || !w->GetVertexBase())
        return {};
    // Copied by length before Unlock, because the pointer belongs to the lock.
    std::string bytes(static_cast<const char*>(w->GetVertexBase()), w->GetStride());
    g->Unlock();
    return bytes;
}

} // namespace

TEST_F(ParticleStorageTest, SpriteQuadsCarryTheirRegisterIndices)
{
    Start();
    rend::Geometry* quads = storage->GetSpriteQuads();
    ASSERT_NE(quads, nullptr);
    // Six indices a quad give 1404 / 6 = 234 quads, numbered 0 to 233.
    EXPECT_EQ(quads->GetIndicesInUse(), 1404u);
    // A reference vertex the writer encodes for corner (1, 1) and element (466, 699).
    rend::Geometry* ref = rend::Geometry::Create(1, 0, rend::PRIM_TRIANGLES, quads->GetFormat());
    ASSERT_NE(ref, nullptr);
    ref->AddRef();
    // The reference has the same vertex format and goes through the same writer, so encoded bytes
    // can be compared without knowing how the format packs its values.
    rend::VertexWriter* w = ref->Lock(1, 0, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    w->WriteElement(rend::SLOT_POSITION, 1, 1, 0, 1);
    w->WriteElement(rend::SLOT_BLENDINDICES, 466, 699, 0, 1);
    ref->Unlock();
    const std::string expected = VertexBytes(ref, 0);
    ASSERT_FALSE(expected.empty());
    // Four vertices a quad put the first corner of quad 233 at vertex 932. Its indices are twice
    // and three times the quad's number: 466 and 699. The neighbouring quad must differ, or the
    // comparison would say nothing.
    EXPECT_EQ(VertexBytes(quads, 233 * 4), expected) << "quad 233 reads back (466, 699)";
    EXPECT_NE(VertexBytes(quads, 232 * 4), expected);
    ref->Release();
}

TEST_F(ParticleStorageTest, ANameFromASaveStaysInsideTheDataSources)
{
    Start();
    storage->SpawnEffectAt("default_effect", Vec3(0, 0, 0));
    std::vector<u8> bytes = SaveSpawned();
    const std::string name = "default_effect";
    const std::string outside = "../../etc/pwd"; // as long as the name, so the record stays whole
    ASSERT_EQ(outside.size() + 1, name.size());
    const std::string hostile = outside + "d";
    // Confirms that the name really starts at byte 9 before it is overwritten, so a changed layout
    // fails here and not in a confusing way later.
    ASSERT_EQ(std::string(bytes.begin() + 9, bytes.begin() + 9 + name.size()), name);
    std::copy(hostile.begin(), hostile.end(), bytes.begin() + 9);
    storage->ClearSpawnedEffects();
    LogCapture log;
    // The load succeeds although the name is refused: an effect that cannot be loaded is replaced
    // by the default. The rest of the record still fits because the default effect wrote it.
    ASSERT_TRUE(LoadSpawned(bytes));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to load particle effect '../../etc/pwdd'"));
    ASSERT_EQ(storage->GetSpawnedCount(), 1u);
    EXPECT_EQ(storage->GetSpawned(0)->definition, storage->GetDefaultEffect());
}

TEST_F(ParticleStorageTest, ChunksAndFrameBlocksComeFromReusedPools)
{
    Start();
    // Chunks are made when asked for, not up front.
    EXPECT_EQ(storage->GetChunkCount(), 0u);
    u8* a = storage->AllocFrameBlock();
    u8* b = storage->AllocFrameBlock();
    ASSERT_NE(a, nullptr);
    EXPECT_NE(a, b);
    // An update of zero seconds is enough to begin a new frame. It releases all frame blocks
    // together; there is no call to give one back.
    storage->UpdateEffects(0.0f);
    EXPECT_EQ(storage->AllocFrameBlock(), a) << "blocks are reused from the next frame on";
    EXPECT_EQ(storage->GetFrameBlockCount(), 2u);
    Particle* c = storage->AllocChunk();
    Particle* d = storage->AllocChunk();
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(storage->GetChunkCount(), 2u);
    storage->FreeChunk(c);
    // The chunk returned last is handed out first, so reuse works like a stack.
    EXPECT_EQ(storage->AllocChunk(), c) << "the most recently returned chunk first";
    EXPECT_EQ(storage->GetChunkCount(), 2u) << "a returned chunk is used again before a new one is made";
    storage->FreeChunk(c);
    storage->FreeChunk(d);

    // Grown on use up to the limit, with one WARNING past it.
    LogCapture log;
    std::vector<Particle*> all;
    // The two chunks returned above are taken again first, so the number collected equals the
    // number ever made, and both reach the limit exactly.
    while (Particle* p = storage->AllocChunk())
        all.push_back(p);
    EXPECT_EQ(all.size(), PARTICLE_MAX_CHUNKS);
    EXPECT_EQ(storage->GetChunkCount(), PARTICLE_MAX_CHUNKS);
    // The second refusal in a row, after the one that ended the loop. The single warning below
    // therefore covers repeated failures.
    EXPECT_EQ(storage->AllocChunk(), nullptr);
    u32 warnings = 0;
    for (const auto& line : log.Lines())
        warnings += line.text.find("particle chunks are in use") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    for (Particle* p : all)
        storage->FreeChunk(p);
}

} // namespace zel::test
