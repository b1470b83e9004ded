// Particle lists, system instances and emitters over the storage's chunks: chunking and
// removal, ageing and death, emission timing, move types, creation attractors and the
// emitters' rates, shapes and draw order.
#include <cmath>
#include <vector>

#include "engine/ParticleTestUtil.h"
#include "kernel/MathMatrix.h"

namespace zel::test {

namespace {

// Records every Apply call.
class RecordingAttractor : public ParticleAttractor {
public:
    // The chunk is identified by its particle array, and the range is half-open: end is one past
    // the last particle.
    struct Call {
        Particle* base;
        u32 first, end;
    };
    bool Parse(Lexan&) override { return true; }
    // Notes the ranges in call order, so a test can tell which chunk was visited first and where
    // each range began.
    void Apply(ParticleChunk& chunk, const Matrix4&, u32 first, u32 end, float, float) override
    {
        calls.push_back({chunk.particles, first, end});
        for (u32 i = first; i < end; ++i)
            chunk.particles[i].propPP = 1.0f;
    }
    std::vector<Call> calls;
};

// The storage is started in SetUp, so tests can use lists at once. Effects come from text given to
// Def and not from files, which would have to be added before Start.
class ParticleSystemTest : public ParticleTest {
protected:
    void SetUp() override
    {
        ParticleTest::SetUp();
        Start();
    }
    // The lifetime of 100 s keeps the particle alive through the short updates here, and propPP
    // serves as a label that tells particles apart.
    Particle Marked(float i)
    {
        Particle p{};
        p.lifetime = 100.0f;
        p.propPP = i;
        return p;
    }
};

} // namespace

TEST_F(ParticleSystemTest, ChunksOpenAndReturnAndRemovalKeepsOrder)
{
    Particle templ{};
    templ.color = 0x12345678u;
    // Chunks in use: the storage makes them as they are first asked for.
    auto inUse = [&] { return storage->GetChunkCount() - storage->GetFreeChunkCount(); };
    // Chunk use is compared with this baseline, and the last check returns to it: a list that kept
    // a chunk after ReleaseAll would show up there.
    const u32 usedBefore = inUse();
    ParticleList list;
    ASSERT_TRUE(list.Init(templ));
    // One more than the 128 a chunk holds, so the last particle opens a second chunk and stays
    // alone in it.
    for (u32 i = 0; i < 129; ++i) {
        Particle* p = list.Add();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->color, templ.color) << "a new particle starts as the template";
        p->propPP = static_cast<float>(i);
    }
    EXPECT_EQ(list.chunkCount, 2u);
    EXPECT_EQ(inUse(), usedBefore + 2);
    std::vector<u32> all(128);
    for (u32 i = 0; i < 128; ++i)
        all[i] = i;
    // The first argument is the chunk, and the indices are slots in it, in ascending order.
    list.RemoveIndices(0, all.data(), 128);
    // Emptied chunks go back to the storage in this step. The remaining chunk then moves down to
    // index 0, so chunk numbers taken before the call no longer hold.
    list.ReturnEmptyChunks();
    ASSERT_EQ(list.chunkCount, 1u);
    EXPECT_EQ(list.total, 1u);
    EXPECT_EQ(list.chunks[0].particles[0].propPP, 128.0f) << "the second chunk remains";
    EXPECT_EQ(inUse(), usedBefore + 1);

    ParticleList five;
    ASSERT_TRUE(five.Init(templ));
    for (u32 i = 0; i < 5; ++i)
        five.Add()->propPP = static_cast<float>(i);
    // With slots 2 and 3 gone, particle 4 moves down into slot 2 and the order 0, 1, 4 is kept.
    // Filling the gap from the end would also pass here, but not in general keep the order.
    const u32 gone[] = {2, 3};
    five.RemoveIndices(0, gone, 2);
    ASSERT_EQ(five.chunks[0].count, 3u);
    EXPECT_EQ(five.chunks[0].particles[0].propPP, 0.0f);
    EXPECT_EQ(five.chunks[0].particles[1].propPP, 1.0f);
    EXPECT_EQ(five.chunks[0].particles[2].propPP, 4.0f);
    // The freed slots hold the template again, colour included, so nothing of a dead particle
    // carries over when they are next used.
    for (u32 slot : {3u, 4u}) {
        EXPECT_EQ(five.chunks[0].particles[slot].color, templ.color);
        EXPECT_EQ(five.chunks[0].particles[slot].propPP, 0.0f);
    }
    list.ReleaseAll();
    five.ReleaseAll();
    EXPECT_EQ(inUse(), usedBefore);
}

TEST_F(ParticleSystemTest, AFullListRefusesAndAHugeRateCostsNothing)
{
    ParticleList list;
    ASSERT_TRUE(list.Init(Particle{}));
    // Fills 32 chunks of 128 particles, 4,096 in all.
    for (u32 i = 0; i < PARTICLE_LIST_MAX; ++i)
        ASSERT_NE(list.Add(), nullptr) << i;
    EXPECT_EQ(list.Add(), nullptr) << "the 4,097th particle is refused";
    EXPECT_EQ(list.total, PARTICLE_LIST_MAX);

    OmniEmitter e;
    // None of these rates may produce a count or leave a remainder that is not finite: the
    // remainder goes into the next frame's sum, where an infinity or NaN would stay.
    for (float rate : {1e30f, INFINITY, NAN}) {
        e.rate = rate;
        float remainder = 0.0f;
        EXPECT_EQ(e.Emit(list, 0.5f, Matrix4(), 1.0f, 1.0f, remainder), 0u) << rate;
        EXPECT_TRUE(std::isfinite(remainder));
    }
    list.ReleaseAll();
    ParticleList empty;
    ASSERT_TRUE(empty.Init(Particle{}));
    e.rate = 1e30f;
    // Starts at 0.5 to show that it is cleared. What the list had no room for is dropped; carried
    // over, it would pour out as soon as particles died.
    float remainder = 0.5f;
    EXPECT_EQ(e.Emit(empty, 0.5f, Matrix4(), 1.0f, 1.0f, remainder), PARTICLE_LIST_MAX) << "clamped to the room";
    EXPECT_EQ(remainder, 0.0f);
    empty.ReleaseAll();
}

TEST_F(ParticleSystemTest, ParticlesAgeAndDie)
{
    // The particle starts at the origin with velocity 1 along x. Three updates of 0.25 s put it at
    // 0.75, so it already moves in the update that creates it.
    ParticleEffect* def = Def("effect { system a { lifetime 1 particles 1 { 0 (0 0 0) (1 0 0) } } }");
    ParticleEffectInstance* inst = Instance(def);
    for (int step = 1; step <= 3; ++step) {
        inst->Update(0.25f);
        EXPECT_EQ(inst->GetParticleCount(), 1u) << step;
    }
    EXPECT_FLOAT_EQ(inst->systems[0]->particles.chunks[0].particles[0].position.x, 0.75f);
    inst->Update(0.25f);
    EXPECT_EQ(inst->GetParticleCount(), 0u) << "age 1.0 is dead on the 4th update";

    // Lifetimes of -1 and 0 and motion that overflows die at once, whatever the frame time.
    ParticleEffect* odd = Def("effect { system a { lifetime -1 particles 1 { 0 (0 0 0) (0 0 0) } }"
                              " system b { lifetime 0 particles 1 { 0 (0 0 0) (0 0 0) } }"
                              " system c { lifetime 5 particles 1 { 0 (3e38 0 0) (3e38 0 0) } } }");
    // System c overflows by position: 3e38 + 0.5 * 3e38 = 4.5e38 is beyond the largest float,
    // about 3.4e38, and becomes infinite.
    ParticleEffectInstance* o = Instance(odd);
    o->Update(0.5f);
    EXPECT_EQ(o->GetParticleCount(), 0u);
    ParticleEffectInstance* z = Instance(odd);
    // The clock is set by hand because an update of zero would not move it. System c is left out
    // of these checks: without time its position does not overflow.
    z->effectTime = 0.5f;
    z->Update(0.0f);
    EXPECT_EQ(z->systems[0]->particles.total, 0u);
    EXPECT_EQ(z->systems[1]->particles.total, 0u) << "a zero frame time never ages it to 1, yet it dies";
}

TEST_F(ParticleSystemTest, AnyFieldThatStopsBeingFiniteEndsItsParticle)
{
    // The system has no emitter and no listed particles, so the list holds just what the test adds
    // by hand.
    ParticleEffect* def = Def("effect { system a { lifetime 10 } }");
    ParticleEffectInstance* inst = Instance(def);
    ParticleSystemInstance& si = *inst->systems[0];
    struct Case {
        const char* what;
        void (*spoil)(Particle&);
    } spoiled[] = {
        {"position x", [](Particle& p) { p.position.x = INFINITY; }},
        {"position z", [](Particle& p) { p.position.z = NAN; }},
        {"velocity y", [](Particle& p) { p.velocity.y = -INFINITY; }},
        {"acceleration", [](Particle& p) { p.acceleration.x = INFINITY; }},
        {"lifetime", [](Particle& p) { p.lifetime = INFINITY; }},
        {"age", [](Particle& p) { p.age = NAN; }},
        {"scale x", [](Particle& p) { p.scaleX = NAN; }},
        {"scale y", [](Particle& p) { p.scaleY = INFINITY; }},
        {"twist", [](Particle& p) { p.twist = -INFINITY; }},
        {"propPP", [](Particle& p) { p.propPP = NAN; }},
        {"frameIdx", [](Particle& p) { p.frameIdx = INFINITY; }},
    };
    // The colour is no number: bits that would read as inf or NaN keep their particle,
    // as do the largest finite values. Colours tell the survivors apart.
    const u32 kept[] = {0x7F800000u, 0xFFC00001u, 0xFFFFFFFFu};
    // The first two colours have the bit patterns of infinity and NaN. The positions are just
    // below the float maximum and the velocity is zero, so the update leaves them finite.
    for (u32 k = 0; k < 3; ++k) {
        Particle* p = si.particles.Add();
        ASSERT_NE(p, nullptr);
        p->color = kept[k];
        p->position = Vec3(3.4e38f, -3.4e38f, 0);
        p->twist = -3.4e38f;
    }
    // Every spoiled particle has the same colour, different from the three kept ones, so a wrong
    // survivor is recognised by its colour and not merely by the count.
    for (const Case& c : spoiled) {
        Particle* p = si.particles.Add();
        ASSERT_NE(p, nullptr);
        p->color = 0x00000001u;
        c.spoil(*p);
    }
    // A frame of 1/60 s is tiny against the 10 s lifetime, so no particle dies of age and each
    // loss comes from its spoiled field.
    si.Update(1.0f / 60, 0.5f, 0.5f, Matrix4(), 0, 1.0f);
    ASSERT_EQ(si.particles.total, 3u) << "each spoiled field ends its particle";
    for (u32 k = 0; k < 3; ++k)
        EXPECT_EQ(si.particles.chunks[0].particles[k].color, kept[k]);
}

TEST_F(ParticleSystemTest, StartTimeGatesEmissionToTheLateCycle)
{
    // The start time is a fraction of the cycle: 0.5 of 2 s opens emission after 1 s. Rate 8 gives
    // two particles a step, so a step that emits cannot be missed by rounding.
    ParticleEffect* def = Def("effect { cycle_time 2 system a { lifetime 100 start_time 0.5 } "
                              "omni_emitter e { rate 8 } binders { e a } }");
    ParticleEffectInstance* inst = Instance(def);
    std::vector<int> emittedAt;
    u32 before = 0;
    for (int step = 1; step <= 16; ++step) {
        inst->Update(0.25f);
        // The lifetime of 100 s means that the count never falls during the 4 s, so any growth is
        // emission. Step 4 lands on the fraction 0.5 exactly and does not emit: the gate opens
        // past the start time, not on it.
        if (inst->GetParticleCount() > before)
            emittedAt.push_back(step);
        before = inst->GetParticleCount();
    }
    // Effect time 1.25 .. 1.75 and 3.25 .. 3.75 emit; whole cycles (step 8 wraps to 0) do not.
    EXPECT_EQ(emittedAt, (std::vector<int>{5, 6, 7, 13, 14, 15}));
}

TEST_F(ParticleSystemTest, ExplicitListReEmitsOnlyAfterStopAndReArm)
{
    ParticleEffect* def = Def("effect { cycle_time 0.5 system a { lifetime 100 particles 3 "
                              "{ 0 (0 0 0) (0 0 0) 0 (1 0 0) (0 0 0) 0 (2 0 0) (0 0 0) } } }");
    const Matrix4 at = Matrix4::Translation(Vec3(10, 0, 0));
    ParticleEffectInstance* inst = Instance(def, at);
    // Six steps of 0.2 s make 1.2 s and pass the end of the 0.5 s cycle twice. Emitting on each
    // cycle would give more than three particles.
    for (int i = 0; i < 6; ++i)
        inst->Update(0.2f);
    EXPECT_EQ(inst->GetParticleCount(), 3u) << "not again on every cycle";
    EXPECT_FLOAT_EQ(inst->systems[0]->particles.chunks[0].particles[2].position.x, 12.0f)
        << "carried into the effect's frame";
    // Stopping alone emits nothing and removes nothing. It is the Start after it that arms the
    // list again, and the three old particles live on beside the new ones.
    inst->Stop();
    inst->Update(0.2f);
    EXPECT_EQ(inst->GetParticleCount(), 3u);
    inst->Start(false);
    inst->Update(0.2f);
    EXPECT_EQ(inst->GetParticleCount(), 6u);
}

TEST_F(ParticleSystemTest, MoveTypesCarryParticles)
{
    struct Case {
        const char* type;
        Vec3 after; // the particle at (1, 0, 0) after the move
    };
    // Turn by 90 degrees about Z around the effect's position (5, 0, 0), then shift by (10, 0, 0).
    const Matrix4 oldT = Matrix4::Translation(Vec3(5, 0, 0));
    // The turned position is worked out with the engine's own matrix functions, so the expectation
    // follows their sense of rotation. The particle lies 4 to the left of the effect, and that
    // offset is turned and then added to the new position.
    Matrix4 newT = Matrix4::RotationZ(1.5707964f);
    newT.SetTranslation(Vec3(15, 0, 0));
    const Vec3 turned = Matrix4::RotationZ(1.5707964f).TransformVector(Vec3(-4, 0, 0)) + Vec3(15, 0, 0);
    // The effect moves by 10 along x. Inheriting the position takes 1 to 11, a free particle stays
    // at 1, and full inheritance turns the offset as well.
    const Case cases[] = {{"inherit_position", Vec3(11, 0, 0)}, {"free", Vec3(1, 0, 0)}, {"full_inherit", turned}};
    for (const Case& c : cases) {
        ParticleEffect* def = Def(std::string("effect { system a { lifetime 100 move_type ") + c.type +
                                  " particles 1 { 0 (-4 0 0) (0 0 0) } } }");
        ParticleEffectInstance* inst = Instance(def, oldT);
        // The first update creates the particle in the old frame: -4 in the effect's space, with
        // the effect at 5, puts it at 1. It has no velocity, so what follows is due to MoveTo.
        inst->Update(0.01f);
        ASSERT_EQ(inst->GetParticleCount(), 1u);
        inst->MoveTo(newT, oldT);
        const Vec3 p = inst->systems[0]->particles.chunks[0].particles[0].position;
        EXPECT_NEAR(p.x, c.after.x, 1e-4f) << c.type;
        EXPECT_NEAR(p.y, c.after.y, 1e-4f) << c.type;
        EXPECT_NEAR(p.z, c.after.z, 1e-4f) << c.type;
    }
}

TEST_F(ParticleSystemTest, CreationAttractorSeesOnlyNewParticlesAcrossAChunkBoundary)
{
    ParticleSystem sys;
    sys.lifetime = 100.0f;
    std::vector<Particle> burst(50, Marked(7));
    // The system borrows the vector's array and the two attractors on the stack. The pointer and
    // count are cleared again at the end, before the vector goes.
    sys.explicitParticles = burst.data();
    sys.explicitCount = 50;
    RecordingAttractor creation;
    RecordingAttractor update;
    sys.creationAttractors[sys.creationAttractorCount++] = &creation;
    sys.updateAttractors[sys.updateAttractorCount++] = &update;
    ParticleSystemInstance si;
    ASSERT_TRUE(si.Create(&sys));
    // 100 particles are there already, so the burst of 50 is split: 28 fill the first chunk from
    // slot 100 to 128, and 22 go into the second.
    for (u32 i = 0; i < 100; ++i)
        *si.particles.Add() = Marked(0);
    si.Update(0.01f, 0.5f, 0.3f, Matrix4(), 0, 1.0f);
    ASSERT_EQ(creation.calls.size(), 2u);
    EXPECT_EQ(creation.calls[0].base, si.particles.chunks[0].particles);
    EXPECT_EQ(creation.calls[0].first, 100u);
    EXPECT_EQ(creation.calls[0].end, 128u);
    EXPECT_EQ(creation.calls[1].base, si.particles.chunks[1].particles);
    EXPECT_EQ(creation.calls[1].first, 0u);
    EXPECT_EQ(creation.calls[1].end, 22u);
    ASSERT_EQ(update.calls.size(), 2u) << "update attractors see every live particle of each chunk";
    EXPECT_EQ(update.calls[0].first, 0u);
    EXPECT_EQ(update.calls[0].end, 128u);
    // The listed particles have been emitted and the list is not armed again, so this update
    // brings nothing new. An attractor called with an empty range would fail the check too.
    si.Update(0.01f, 0.6f, 0.3f, Matrix4(), 0, 1.0f);
    EXPECT_EQ(creation.calls.size(), 2u) << "nothing new, no creation call";
    sys.explicitParticles = nullptr;
    sys.explicitCount = 0;
    si.Release();
}

// ---- Emitters ----

TEST_F(ParticleSystemTest, EmitterRateCarriesTheRemainderAndCapsTheFrame)
{
    ParticleList list;
    ASSERT_TRUE(list.Init(Particle{}));
    OmniEmitter e;
    e.rate = 20.0f;
    float remainder = 0.0f;
    u32 n = 0;
    // Each frame is owed 20 / 60, a third of a particle, which on its own would round down to
    // none. The remainder collects the thirds, and the tolerance of one allows for rounding.
    for (int i = 0; i < 60; ++i)
        n += e.Emit(list, 0.5f, Matrix4(), 1.0f, 1.0f / 60.0f, remainder);
    EXPECT_NEAR(static_cast<double>(n), 20.0, 1.0);
    remainder = 0.0f;
    EXPECT_EQ(e.Emit(list, 0.5f, Matrix4(), 1.0f, 3.0f, remainder), 20u) << "a 3 s frame counts as 1 s";
    EXPECT_EQ(e.Emit(list, 0.5f, Matrix4(), 2.0f, 1.0f, remainder), 40u) << "the instance's rate scales it";

    OmniEmitter keyed;
    keyed.rate = 999.0f;
    // At cycle fraction 0.5 the rate lies halfway between the keys 0 and 100, so one second gives
    // 50. Using the rate of 999 or the scale of 3 would give a different number.
    float keys[] = {0.0f, 100.0f};
    keyed.rateKeys = keys;
    keyed.rateKeyCount = 2;
    remainder = 0.0f;
    EXPECT_EQ(keyed.Emit(list, 0.5f, Matrix4(), 3.0f, 1.0f, remainder), 50u) << "keys ignore rate and scale";
    // The keys are a local array, so the emitter lets go of them before it is destroyed.
    keyed.rateKeys = nullptr;
    keyed.rateKeyCount = 0;
    list.ReleaseAll();
}

TEST_F(ParticleSystemTest, EmitterShapes)
{
    ParticleList list;
    ASSERT_TRUE(list.Init(Particle{}));
    const Vec3 origin(3, 4, 5);
    ScriptedRandom::Set({}, 0);
    // The multiplier is odd, so the 4000 products stay distinct modulo 32768 and spread over the
    // whole range. The shapes get varied draws that are the same in every run.
    std::vector<int> values;
    for (int i = 0; i < 4000; ++i)
        values.push_back((i * 7919) % 32768);
    ScriptedRandom::Set(values);

    OmniEmitter omni;
    // Equal minimum and maximum distances leave no choice, so each particle starts exactly 1 from
    // the origin whatever its direction.
    omni.minDistance = omni.maxDistance = 1.0f;
    omni.EmitParticles(list, 100, 0.0f, Matrix4::Translation(origin));
    for (u32 i = 0; i < list.chunks[0].count; ++i)
        EXPECT_NEAR(list.chunks[0].particles[i].position.Distance(origin), 1.0f, 1e-4f);
    list.Clear();

    DirectEmitter jet;
    jet.velocity = 2.0f;
    jet.direction = Vec3(0, 1, 0);
    Matrix4 turned = Matrix4::RotationZ(1.5707964f);
    jet.EmitParticles(list, 50, 0.0f, turned);
    const Vec3 axis = turned.TransformVector(Vec3(0, 1, 0));
    for (u32 i = 0; i < list.chunks[0].count; ++i) {
        const Vec3 v = list.chunks[0].particles[i].velocity;
        EXPECT_NEAR(v.Length(), std::sqrt(1.01f) * 2.0f, 1e-4f);
        // The dot product with a unit axis equals the length only when the velocity points along
        // that axis, so this one check covers the direction completely.
        EXPECT_NEAR(v.Dot(axis), v.Length(), 1e-4f) << "along the turned direction";
    }
    list.Clear();

    DirectEmitter wide;
    wide.velocity = 1.0f;
    wide.spread = 1.0f;
    wide.direction = Vec3(0, 0, 1);
    // Exactly one chunk's worth; the loop below reads chunk 0 alone and would miss anything beyond
    // 128.
    wide.EmitParticles(list, 128, 0.0f, Matrix4());
    float minForward = 10.0f, minSide = 10.0f, maxSide = -10.0f;
    for (u32 i = 0; i < list.chunks[0].count; ++i) {
        const Vec3 v = list.chunks[0].particles[i].velocity;
        minForward = std::fmin(minForward, v.z);
        minSide = std::fmin(minSide, v.x);
        maxSide = std::fmax(maxSide, v.x);
    }
    EXPECT_GE(minForward, 0.1f - 1e-5f);
    EXPECT_LT(minSide, -0.5f) << "the directions fill the hemisphere";
    EXPECT_GT(maxSide, 0.5f);
    list.ReleaseAll();
}

TEST_F(ParticleSystemTest, EmitterDrawsLifetimeDirectionSpeedDistanceInOrder)
{
    ParticleList list;
    Particle templ{};
    templ.lifetime = 2.0f;
    ASSERT_TRUE(list.Init(templ));
    OmniEmitter e;
    e.lifetimeRandomRange = 1.0f;
    e.velocity = 5.0f;
    e.velocityRandomRange = 2.0f;
    e.minDistance = 1.0f;
    e.maxDistance = 3.0f;
    // lifetime +, direction z -1 y +1 x +1, speed -, distance max
    ScriptedRandom::Set({32767, 0, 32767, 32767, 0, 32767});
    // The script has six draws for one particle. Changing the order of the draws in the emitter
    // gives a value to the wrong property and moves the numbers below.
    ASSERT_EQ(e.EmitParticles(list, 1, 0.0f, Matrix4()), 1u);
    const Particle& p = list.chunks[0].particles[0];
    // The range is centred on the base value: a range of 1 reaches 0.5 to either side, so the
    // highest draw gives 2 + 0.5. The lowest speed draw likewise gives 5 - 1 = 4.
    EXPECT_NEAR(p.lifetime, 2.5f, 1e-5f);
    // The three draws are corners of a cube and are brought to length 1, so each component is
    // about 0.577. That makes 2.309 for the velocity along x and 1.732 for the position.
    const Vec3 d = Vec3(1, 1, -1) / std::sqrt(3.0f);
    EXPECT_NEAR(p.velocity.x, d.x * 4.0f, 1e-4f);
    EXPECT_NEAR(p.velocity.z, d.z * 4.0f, 1e-4f);
    EXPECT_NEAR(p.position.x, d.x * 3.0f, 1e-4f);
    EXPECT_NEAR(p.position.z, d.z * 3.0f, 1e-4f);
    list.ReleaseAll();
}

} // namespace zel::test
