// The entity's physics actor on a real physics scene: bodies of the solid types, the
// pose both ways, velocities through the hierarchy, and collision sounds of contacts.
#include "entities/EntityBehaviourUtil.h"
#include "game/entities/GameMaterial.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"
#include "kernel/FileServer.h"

#include <cmath>
#include <cstdlib>

namespace zel::ai::test {
namespace {

// Copies what the handler passed, with the script name held as a std::string, so a request can
// still be read after the caller's char pointer has gone.
struct SoundRequest {
    std::string script;
    Vec3 position;
    float volume;
    int priority;
};

// Takes the place of the game's sound list: a collision sound becomes an entry in requests, in
// call order, and nothing is played. Break sounds are dropped, so these tests can't observe them.
struct RecordingSoundList : ICollisionSoundList {
    void AddCollisionSound(const char* script, const Vec3& position, float volume, int priority) override
    {
        requests.push_back({script, position, volume, priority});
    }
    void AddBreakSound(const char*, const Vec3&) override {}
    std::vector<SoundRequest> requests;
};

class PhysicsHooks : public BehaviourTest {
protected:
    void SetUp() override
    {
        BehaviourTest::SetUp();
        ASSERT_TRUE(PhysicsWorld::Init());
        sdk::SceneDesc desc;
        desc.gravity = sdk::Vec3(0, -9.81f, 0);
        ASSERT_TRUE(PhysicsWorld::CreateScene(desc));
        PhysicsWorld::GetScene()->SetActorGroupPairFlags(0, 0, 0x86);
        materials = GameMaterialManager::Create();
        // The two materials differ in their collision sound so that a recorded name tells which
        // one was looked up: 'thud' comes from Default and 'clang' from metal.
        ASSERT_TRUE(ScriptServer::Get()->RunString(
            "__m = { Default = { phys = {}, collision_sound = 'thud' }, metal = { phys = {}, collision_sound = "
            "'clang' } }",
            "test"));
        ScriptDict globals, table;
        ScriptServer::Get()->GetGlobals(globals);
        globals.GetDict("__m", table);
        // The entries have to be loaded before InitPhysMaterials, which works on the loaded table.
        // ContactSounds later reads physMaterial from the metal entry, so it depends on both steps
        // having run.
        ASSERT_TRUE(materials->LoadTable(table));
        materials->InitPhysMaterials();
        // The global setting keeps a plain pointer to a member of this fixture, which is why
        // TearDown clears it before anything else is taken down.
        SetCollisionSoundList(&sounds);
        EntityContainer::s_time = 10.0f;
    }
    void TearDown() override
    {
        SetCollisionSoundList(nullptr);
        // Entities release their actors before the scene goes.
        BehaviourTest::TearDown();
        // The order reverses SetUp: entities with their actors go first, then the materials, then
        // the scene, and the physics world last.
        GameMaterialManager::Destroy();
        PhysicsWorld::ReleaseScene();
        PhysicsWorld::Shutdown();
    }
    // An entity with the given solid type and physics table, at a position.
    Probe* Solid(const char* name, int solid, const Vec3& at, const char* physics = "{}")
    {
        Probe* e = Add(name);
        // The physics table is written as script text, run as the global __p and read back into
        // m_physicsDef. Each call overwrites __p.
        EXPECT_TRUE(ScriptServer::Get()->RunString((std::string("__p = ") + physics).c_str(), "test"));
        ScriptDict globals;
        ScriptServer::Get()->GetGlobals(globals);
        globals.GetDict("__p", e->m_physicsDef);
        // No body is made here. Tests change bounds or flags on the returned entity first and then
        // call CreatePhysics, because the body is built from what is set at that moment.
        e->m_solidType = solid;
        e->SetPosition(at);
        return e;
    }
    GameMaterialManager* materials = nullptr;
    RecordingSoundList sounds;
};

TEST_F(PhysicsHooks, SolidTypesAndTheirFailures)
{
    Probe* none = Solid("none", 0, Vec3());
    // Solid type 0 counts as success although there is no body, so a true result alone does not
    // mean that m_actor can be used.
    EXPECT_TRUE(none->CreatePhysics());
    EXPECT_EQ(none->m_actor, nullptr);

    const struct {
        int solid;
        // Null means that only the general failure message is checked for that solid type. Type 1
        // also has to name the missing collision model; '(null)' is printed because a probe made
        // by Add has no definition.
        const char* error;
    } failures[] = {{1, "model1: No collision model for entity def '(null)'"}, {4, nullptr}};
    for (const auto& f : failures) {
        // A capture per round keeps the messages of solid type 1 from satisfying the check for
        // type 4.
        LogCapture log;
        // The number goes into the name because the expected error starts with the entity's name,
        // as in 'model1: ...'.
        Probe* e = Solid(("model" + std::to_string(f.solid)).c_str(), f.solid, Vec3());
        EXPECT_FALSE(e->CreatePhysics()) << f.solid;
        EXPECT_EQ(e->m_actor, nullptr);
        if (f.error) {
            EXPECT_TRUE(log.Contains(LOG_ERROR, f.error)) << f.solid;
        }
        EXPECT_TRUE(log.Contains(LOG_ERROR, "Failed to initialize physics for entity def '(null)'")) << f.solid;
    }

    Probe* ball = Solid("ball", 3, Vec3(0, 10, 0));
    // The half extents are 1, 2 and 3, and the sphere takes the largest, so the radius expected
    // below is 3. The half diagonal would have been about 3.74.
    ball->SetLocalBounds(Vec3(-1, -2, -3), Vec3(1, 2, 3));
    ASSERT_TRUE(ball->CreatePhysics());
    ASSERT_NE(ball->m_actor, nullptr);
    // The body points back to its entity twice, as owner and as contact listener. The casts select
    // the matching base class, whose address may differ from that of the Probe object itself.
    EXPECT_EQ(ball->m_actor->owner, static_cast<IPhysicsOwner*>(ball));
    EXPECT_EQ(ball->m_actor->contactListener, static_cast<IContactListener*>(ball));
    const sdk::Actor* actor = ball->m_actor->actor;
    // This has to be an ASSERT because the lines below index shapes 0 and 1. The body shape comes
    // first and the bounds box, in group 2, second.
    ASSERT_GE(actor->GetShapeCount(), 2u) << "the body and the bounds box";
    EXPECT_EQ(actor->GetShapes()[0]->GetType(), sdk::SHAPE_SPHERE);
    EXPECT_FLOAT_EQ(actor->GetShapes()[0]->GetRadius(), 3.0f);
    EXPECT_EQ(actor->GetShapes()[1]->GetGroup(), 2);

    Probe* trigger = Solid("trigger", 2, Vec3(5, 0, 0), "{ static = true }");
    // The flags are replaced before CreatePhysics, which reads them to build a trigger.
    // TRIGGER_SHAPES is not among them: CreatePhysics adds it to the entity itself.
    trigger->m_physicsFlags = ENTITY_PHYS_STATIC | ENTITY_PHYS_TRIGGER | ENTITY_PHYS_WHEEL_COLLISION;
    ASSERT_TRUE(trigger->CreatePhysics());
    EXPECT_TRUE(trigger->m_physicsFlags & ENTITY_PHYS_TRIGGER_SHAPES);
    EXPECT_EQ(trigger->m_actor->actor->GetShapeCount(), 1u) << "trigger bodies get no bounds box";
    EXPECT_TRUE(trigger->m_actor->actor->GetShapes()[0]->IsTrigger());
    EXPECT_EQ(trigger->m_actor->actor->GetShapes()[0]->GetGroup(), 20);
    trigger->DestroyPhysics();
    EXPECT_EQ(trigger->m_actor, nullptr);
}

TEST_F(PhysicsHooks, DroppedBoxRestsOnThePlaneAndCarriesItsChild)
{
    // The plane is y = 0. Its two directions give (1,0,0) × (0,0,-1) = (0,1,0), which points up
    // towards the crate.
    PhysicsActor* ground = PhysicsShared::CreatePlaneActor(Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 0, -1));
    ASSERT_NE(ground, nullptr);
    Probe* crate = Solid("crate", 2, Vec3(0, 3, 0), "{ mass = 10 }");
    // The box is 1.5 high and centred on the entity, so at rest on y = 0 the entity's position is
    // half of that, 0.75. The bounds must be set before CreatePhysics builds the body.
    crate->SetLocalBounds(Vec3(-0.5f, -0.75f, -0.5f), Vec3(0.5f, 0.75f, 0.5f));
    Probe* lamp = Add("lamp");
    crate->AddChild(lamp);
    crate->SetWorldMatrix(Matrix4::Translation(Vec3(0, 3, 0)));
    ASSERT_TRUE(crate->CreatePhysics());
    // 240 steps of 1/60 s are 4 s. The crate's underside falls from 2.25 to 0, which takes about
    // 0.7 s at 9.81, and the rest of the time lets it settle.
    for (int i = 0; i < 240; ++i)
        PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_NEAR(crate->GetPosition().y, 0.75f, 0.01f);
    EXPECT_NEAR(lamp->GetPosition().y, 0.75f, 0.01f) << "the child follows its parent's body";
    // No entity owns the plane, so the test releases it itself, while the scene still exists.
    PhysicsActor::Release(ground);
}

TEST_F(PhysicsHooks, MovesReachTheBody)
{
    Probe* dyn = Solid("dyn", 2, Vec3(0, 50, 0));
    ASSERT_TRUE(dyn->CreatePhysics());
    // For a dynamic body SetWorldMatrix writes the pose at once: it is compared exactly and
    // without a simulation step in between.
    dyn->SetWorldMatrix(Matrix4::Translation(Vec3(7, 50, 0)));
    EXPECT_EQ(dyn->m_actor->pose.GetTranslation().x, 7.0f) << "a teleport";

    Probe* lift = Solid("lift", 2, Vec3(0, 0, 0), "{}");
    // The static flag on the entity is what makes this body kinematic; the physics table is empty.
    // It has to be set before CreatePhysics.
    lift->m_physicsFlags |= ENTITY_PHYS_STATIC;
    ASSERT_TRUE(lift->CreatePhysics());
    ASSERT_TRUE(lift->m_actor->IsKinematic());
    // Unlike the teleport above, this move is checked after a step: the simulation carries the
    // kinematic body to y = 2, and the entity must then report the same height as its body.
    lift->MoveWorldMatrix(Matrix4::Translation(Vec3(0, 2, 0)));
    PhysicsWorld::Update(1.0f / 60.0f);
    EXPECT_NEAR(lift->m_actor->pose.GetTranslation().y, 2.0f, 1e-4f);
    EXPECT_NEAR(lift->GetPosition().y, 2.0f, 1e-4f);
}

TEST_F(PhysicsHooks, VelocitiesThroughTheHierarchy)
{
    Probe* truck = Solid("truck", 2, Vec3(0, 20, 0));
    ASSERT_TRUE(truck->CreatePhysics());
    Probe* gun = Add("gun");
    Probe* wheel = Solid("wheel", 3, Vec3(2, 20, 0));
    ASSERT_TRUE(wheel->CreatePhysics());
    Probe* ragdoll = Solid("ragdoll", 2, Vec3(-2, 20, 0));
    ASSERT_TRUE(ragdoll->CreatePhysics());
    // From here on the body is treated as a ragdoll's. The flag goes on before the velocities are
    // set, since it decides whether the parent's spin reaches this body.
    ragdoll->m_actor->userFlags |= PhysicsActor::USER_RAGDOLL;
    truck->AddChild(gun);
    truck->AddChild(wheel);
    truck->AddChild(ragdoll);

    truck->SetLinearVelocity(Vec3(5, 0, 0));
    EXPECT_NEAR(gun->GetLinearVelocity().x, 5.0f, 1e-4f) << "a child without a body reports its vehicle's";
    truck->SetAngularVelocity(Vec3(0, 1, 0));
    EXPECT_NEAR(wheel->GetAngularVelocity().y, 1.0f, 1e-4f);
    EXPECT_NEAR(ragdoll->m_actor->GetAngularVelocity().y, 0.0f, 1e-4f) << "a ragdoll body is not the entity's own";
    EXPECT_NEAR(ragdoll->GetAngularVelocity().y, 1.0f, 1e-4f) << "so it reports the parent's";
    // Without a body and without a parent there is nothing to ask, and the answer is a zero
    // velocity.
    Probe* loose = Add("loose");
    EXPECT_EQ(loose->GetLinearVelocity().LengthSquared(), 0.0f);
}

// Feeds a hand-built contact record straight into the handler of a. The bodies and shapes are
// real, but no simulation step runs, so force, time and contact point are exactly what a test
// sets.
class ContactSounds : public PhysicsHooks {
protected:
    void SetUp() override
    {
        PhysicsHooks::SetUp();
        // The mass enters the volume: the tests expect force / mass × 0.002, so with 10 a force of
        // 4000 gives 0.8.
        a = Solid("a", 2, Vec3(0, 0, 0), "{ mass = 10 }");
        b = Solid("b", 2, Vec3(3, 0, 0), "{ mass = 10 }");
        ASSERT_TRUE(a->CreatePhysics());
        ASSERT_TRUE(b->CreatePhysics());
        // Only the shapes of a become metal. A recorded 'clang' therefore shows that the material
        // was taken from the side whose handler ran, not from the other body.
        PhysicsActor::SetShapesMaterial(a->m_actor, materials->FindMaterial("metal")->physMaterial);
        point.shape0 = a->m_actor->actor->GetShapes()[0];
        point.shape1 = b->m_actor->actor->GetShapes()[0];
        point.position = Vec3(1, 2, 3);
        pair.actor0 = a->m_actor;
        pair.actor1 = b->m_actor;
        pair.events = CONTACT_START_TOUCH;
        // The pair refers to the fixture's own point by address, so both must live together; a
        // test that wants a pair without points clears this pointer and the count.
        pair.points = &point;
        pair.pointCount = 1;
    }
    // A start of contact with this force at a time.
    void Touch(float force, float time)
    {
        // The clock must be set before the call because the handler reads it, both to space the
        // sounds and to stamp the other entity.
        EntityContainer::s_time = time;
        pair.sumNormalForce = Vec3(force, 0, 0);
        // Only a is told of the contact, with index 0 matching its place as actor0. Whatever
        // changes on b was therefore done by the handler of a.
        a->OnPhysicsContact(pair, 0);
    }
    Probe* a = nullptr;
    Probe* b = nullptr;
    ContactPointRecord point;
    ContactPairRecord pair;
};

TEST_F(ContactSounds, HardStartsSoundAtMostEveryFifthOfASecond)
{
    Touch(4000, 10.0f); // volume 4000 / 10 × 0.002 = 0.8
    Touch(4000, 10.1f);
    ASSERT_EQ(sounds.requests.size(), 1u) << "0.1 s later: one sound";
    EXPECT_EQ(sounds.requests[0].script, "clang") << "the material of this side's shape";
    EXPECT_NEAR(sounds.requests[0].volume, 0.8f, 1e-4f);
    EXPECT_EQ(sounds.requests[0].position.z, 3.0f);
    EXPECT_EQ(sounds.requests[0].priority, 0);
    Touch(4000, 10.3f);
    EXPECT_EQ(sounds.requests.size(), 2u) << "0.3 s after the first: two";
    // The formula gives 100000 / 10 × 0.002 = 20, and the volume is capped at 0.99. The 0.7 s
    // since the last sound keep the spacing rule out of the way.
    Touch(100000, 11.0f);
    EXPECT_NEAR(sounds.requests.back().volume, 0.99f, 1e-6f);

    // 9 s have passed and the force is the one that sounded before, so the event kind is the only
    // reason left for silence. The count stays at the three from 10.0, 10.3 and 11.0.
    pair.events = CONTACT_TOUCH;
    Touch(4000, 20.0f);
    EXPECT_EQ(sounds.requests.size(), 3u) << "only a start of contact sounds";
}

TEST_F(ContactSounds, LightTouchMarksTheOtherEntityAndPointlessPairsUseDefault)
{
    Touch(40, 10.0f); // volume 0.008
    EXPECT_TRUE(sounds.requests.empty());
    // A touch too quiet to sound still stamps the time on the other entity, and not on the one
    // that handled it.
    EXPECT_EQ(b->m_lastContactTime, 10.0f);
    EXPECT_EQ(a->m_lastContactTime, 0.0f);

    // Without points there is neither a shape to take a material from nor a place of contact. The
    // handler falls back to the Default material and to the entity's own position, here x = 4.
    pair.points = nullptr;
    pair.pointCount = 0;
    a->SetPosition(Vec3(4, 5, 6));
    Touch(4000, 12.0f);
    ASSERT_EQ(sounds.requests.size(), 1u);
    EXPECT_EQ(sounds.requests[0].script, "thud");
    EXPECT_EQ(sounds.requests[0].position.x, 4.0f);
}

} // namespace
} // namespace zel::ai::test

namespace zel::ai::test {
namespace {

// The same contacts with the sound system on OpenAL Soft's wave output and no
// collision-sound list: each request plays at once. A play keeps the references its
// instance took, so the sound's count tells how often it played.
class ContactSoundsPlayed : public ContactSounds {
protected:
    void SetUp() override
    {
        // OpenAL Soft reads its configuration when the first device of the process opens.
        WriteData("alsoft.conf", "[general]\ndrivers = wave\n[wave]\nfile = " + TestRoot() + "/output.wav\n");
        ::setenv("ALSOFT_CONF", (TestRoot() + "/data/alsoft.conf").c_str(), 1);
        ::setenv("ALSOFT_DRIVERS", "wave", 1);
        WriteData("v/clang.wav", ToneWav());
        // The test's sound files stand in for the shipped ones of the same names.
        for (const char* name : {"sounds/sounds.snd", "sounds/soundscapes.sndscape", "sounds/playlist.lua"})
            FileServer::Get()->RemoveFromIndex(name);
        // Both collision sounds use the same file, so Plays counts either of them. 'voice' differs
        // by being global, which the definition-sound test needs.
        WriteData("sounds/sounds.snd", "Snd = { clang = { file = 'v/clang.wav' }, thud = { file = 'v/clang.wav' },"
                                       " voice = { file = 'v/clang.wav', global = true } }");
        WriteData("sounds/soundscapes.sndscape", "Sndscape = {}");
        WriteData("sounds/playlist.lua", "Music = {}");
        SoundSystem* sound = SoundSystem::Create();
        ASSERT_NE(sound, nullptr);
        ASSERT_TRUE(sound->Init());
        // The base fixture installs the recording list, so it is removed again straight after;
        // left in place, it would take the requests and nothing would reach the sound system.
        ContactSounds::SetUp();
        SetCollisionSoundList(nullptr);
    }
    void TearDown() override
    {
        ContactSounds::TearDown();
        // The sound system goes last, because the entities and materials taken down by the line
        // above may still hold sounds.
        SoundSystem::Destroy();
    }
    // A short 16-bit mono tone.
    static std::string ToneWav()
    {
        // 2205 frames at 22050 Hz last 0.1 s and, at two bytes each, make 4410 bytes of samples.
        const u32 frames = 2205;
        std::string s = "RIFF";
        // WAV stores numbers with the lowest byte first: 4410, which is 0x113A, is written as 3A
        // 11 00 00.
        auto u32le = [&](u32 v) {
            for (int i = 0; i < 4; ++i)
                s.push_back(char((v >> (8 * i)) & 0xFF));
        };
        auto u16le = [&](u32 v) {
            s.push_back(char(v & 0xFF));
            s.push_back(char((v >> 8) & 0xFF));
        };
        // The RIFF size counts what follows this field: 4 for 'WAVE', 24 for the format chunk with
        // its header, 8 for the data header and the samples, so 36 + 4410 = 4446.
        u32le(36 + frames * 2);
        s += "WAVEfmt ";
        // The format chunk has 16 bytes: PCM, one channel, 22050 frames a second, 44100 bytes a
        // second (22050 × 2), 2 bytes a frame and 16 bits a sample. A changed rate or width must
        // be changed in each field that depends on it.
        u32le(16);
        u16le(1);
        u16le(1);
        u32le(22050);
        u32le(44100);
        u16le(2);
        u16le(16);
        s += "data";
        u32le(frames * 2);
        // The peak of 8000 fits well into 16 bits. The value goes through i16 before u16 because
        // converting a negative float directly to an unsigned type is undefined.
        for (u32 i = 0; i < frames; ++i)
            u16le(u32(u16(i16(8000.0f * std::sin(0.1f * float(i))))));
        return s;
    }
    // The count is not a pure number of plays, since other holders of the sound are in it too;
    // tests compare it with an earlier reading. An unknown sound reads as 0.
    int Plays()
    {
        SoundSystem* sound = SoundSystem::Get();
        const SoundRecord* r = sound->FindSound(sound->FindSoundIdByFile("v/clang.wav"));
        return r ? r->refCount : 0;
    }
};

TEST_F(ContactSoundsPlayed, OneSoundWithinAFifthOfASecondTwoAfter)
{
    ASSERT_TRUE(SoundSystem::IsSoundOn());
    materials->FindMaterial("metal")->LoadEffects();
    // Read after LoadEffects, so that any reference taken by loading is already part of the
    // starting value and the differences below come from plays.
    const int before = Plays();
    Touch(4000, 10.0f);
    Touch(4000, 10.1f);
    EXPECT_EQ(Plays(), before + 1);
    Touch(4000, 10.3f);
    EXPECT_EQ(Plays(), before + 2);
}

TEST_F(ContactSoundsPlayed, WheelSoundStartsPausedAndDefinitionSoundsCheckTheirKind)
{
    ASSERT_TRUE(ScriptServer::Get()->RunString("__w = { tire_sound = 'clang', skidding_sound = 'clang' }", "test"));
    ScriptDict globals;
    ScriptServer::Get()->GetGlobals(globals);
    // This material is not in the manager, so the test fills its table and name itself and must
    // call LoadEffects and Release by hand.
    GameMaterial wet;
    globals.GetDict("__w", wet.table);
    wet.name.Assign("wet");
    wet.LoadEffects();
    SoundChannel wheel = wet.PlayWheelSound(1.0f, 0.5f);
    ASSERT_TRUE(wheel.IsValid());
    // The wheel sound is handed over paused, with its volume already set, and the caller has to
    // start it. The skid sound below is running when it is returned.
    EXPECT_TRUE(wheel.IsPaused());
    EXPECT_NEAR(wheel.GetVolume(), 0.5f, 1e-4f);
    SoundChannel skid = wet.PlaySkidSound(Vec3(1, 0, 0), 1.0f, 0.25f, Vec3());
    ASSERT_TRUE(skid.IsValid());
    EXPECT_FALSE(skid.IsPaused());
    wheel.Stop();
    skid.Stop();
    // The channels are stopped first, then the material gives up its sounds while the sound system
    // still exists.
    wet.Release();

    // 'near' names an ordinary sound and 'speech' a global one. Each has its own precache call,
    // and the kind has to match the call.
    Defs("Def = { Horn = { class = 'BaseEntity', near = 'clang', speech = 'voice', empty = '' } }");
    BaseEntity* horn = container->SpawnEntity("Horn", "horn");
    ASSERT_NE(horn, nullptr);
    LogCapture log;
    horn->PrecacheDefSound("near");
    horn->PrecacheGlobalDefSound("speech");
    horn->PrecacheDefSound("empty");
    EXPECT_TRUE(log.Lines().empty());
    // The same two keys with the calls swapped: each logs an error that names definition, key and
    // sound, and shows the value of global that did not fit.
    horn->PrecacheDefSound("speech");
    horn->PrecacheGlobalDefSound("near");
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Invalid value 'global=true' for sound script 'Horn.speech = voice'"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Invalid value 'global=false' for sound script 'Horn.near = clang'"));
    SoundChannel played = horn->PlayDefSound("near", Vec3(), false, 1.0f, 0.5f);
    EXPECT_TRUE(played.IsValid());
    EXPECT_NEAR(played.GetVolume(), 0.5f, 1e-4f);
    played.Stop();
}

} // namespace
} // namespace zel::ai::test
