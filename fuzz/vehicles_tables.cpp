// The vehicle readers over generated script tables: the bytes choose the keys of the
// motor table, the engine sample table, "tire_friction" and a wheeled definition with its
// "wheels" entries (any Lua type for each value, arrays up to 20 elements). Each table
// goes to Motor::Init, MotorSoundSet::Load, TireFriction::Read and the wheel
// configuration of a four-wheel body. Checks that
//   - the motor keeps 1..10 ratios of each kind, none 0 or not finite, and thresholds
//     within 0..1000 engine speed units, and its update answers finite numbers,
//   - the sample set holds at most 10 samples, each with a positive natural rpm,
//   - the body configures at most 12 wheels, each offset within [-travel, 0],
//   - the down force for any speed is finite (a negative strength lifts: the data's choice),
// and that nothing crashes.
#include <cmath>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Motor.h"
#include "game/vehicles/MotorSoundSet.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ClassRegistry.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

// Every choice the generators below make is read from here, in the order they ask. Past the last
// byte Next answers 0 without moving, so a short input still gives complete tables: loop counts
// become 0, Any takes its number case and Number gives "0".
struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
};

// The text is Lua source, not a parsed value: 0/0 becomes NaN and 1/0 infinity once the script
// runs. Case 4 spans -1000 to 24500 (a byte of 15 gives 500), and the default spans 0 to 31.875 in
// steps of an eighth.
std::string Number(Bytes& b)
{
    switch (b.Next() % 8) {
    case 0: return "0";
    case 1: return "0/0";
    case 2: return "1/0";
    case 3: return "-1/0";
    case 4: return std::to_string(int(b.Next()) * 100 - 1000);
    default: return std::to_string(float(b.Next()) / 8.0f);
    }
}

// A value of a type the bytes choose; the wanted text comes most often.
std::string Any(Bytes& b, const std::string& wanted)
{
    // Callers build the wanted text first, so its bytes are spent even when another case replaces
    // it. Remainders 4, 5 and 6 keep it, about three times in seven.
    switch (b.Next() % 7) {
    case 0: return Number(b);
    case 1: return "\"t" + std::to_string(b.Next() % 4) + "\"";
    case 2: return b.Next() % 2 ? "true" : "false";
    case 3: return "{}";
    default: return wanted;
    }
}

// An element of "#" asks for a fresh number in each place; other text is repeated as it is.
std::string Array(Bytes& b, const std::string& element)
{
    std::string t = "{";
    // The count reaches 20, twice the ten ratios a motor keeps, so overlong arrays are covered
    // too.
    for (u32 i = 0, n = b.Next() % 21; i < n; ++i)
        t += Any(b, element == "#" ? Number(b) : element) + ", ";
    return t + "}";
}

std::string MotorTable(Bytes& b)
{
    std::string t = "{";
    // Up to four entries are drawn with repeats, so a key may come twice or not at all. CheckMotor
    // still wants a ratio of each kind, so Motor::Init must cope with a table that names none.
    for (u32 i = 0, n = b.Next() % 5; i < n; ++i) {
        switch (b.Next() % 4) {
        case 0: t += "forward_ratios = " + Any(b, Array(b, "#")) + ", "; break;
        case 1: t += "reverse_ratios = " + Any(b, Array(b, "#")) + ", "; break;
        case 2: t += "gear_up = " + Any(b, Number(b)) + ", "; break;
        default: t += "gear_down = " + Any(b, Number(b)) + ", "; break;
        }
    }
    return t + "}";
}

std::string Sample(Bytes& b)
{
    return "{ on_load = " + Any(b, "\"engine\"") + ", start = " + Any(b, Number(b)) + ", length = " +
           Any(b, Number(b)) + ", natural = " + Any(b, Number(b)) + " }";
}

std::string SoundTable(Bytes& b)
{
    std::string t = "{ min_rpm = " + Any(b, Number(b)) + ", max_rpm = " + Any(b, Number(b)) + ", ";
    // Samples are positional entries beside the two named limits. Up to 20 are offered against the
    // ten the set may hold.
    for (u32 i = 0, n = b.Next() % 21; i < n; ++i)
        t += Any(b, Sample(b)) + ", ";
    return t + "}";
}

std::string TireTable(Bytes& b)
{
    static const char* const KEYS[] = {"steerable_multiplier",
                                       "longitudal_extremum_slip",
                                       "longitudal_extremum_value",
                                       "lateral_asymptote_value",
                                       "steerable_lateral_extremum_value",
                                       "steerable_longitudal_asymptote_slip"};
    std::string t = "{";
    // The remainder must match the number of KEYS, which are six; a new key needs a new divisor.
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i)
        t += std::string(KEYS[b.Next() % 6]) + " = " + Any(b, Number(b)) + ", ";
    return t + "}";
}

std::string WheelEntry(Bytes& b)
{
    // Broken values come at two levels: each physics field may have the wrong type, and the line
    // after may replace the whole physics table.
    std::string physics = "{ mass = " + Any(b, Number(b)) + ", susp_travel = " + Any(b, Number(b)) +
                          ", susp_spring = " + Any(b, Number(b)) + ", susp_damper = " + Any(b, Number(b)) +
                          ", susp_target_value = " + Any(b, Number(b)) + " }";
    return "{ physics = " + Any(b, physics) + ", steerable = " + Any(b, "true") + ", driving = " + Any(b, "true") +
           ", joint_name = " + Any(b, "\"w\"") + ", skidmark_width = " + Any(b, Number(b)) + " }";
}

std::string WheeledDef(Bytes& b)
{
    std::string t = "{ down_force = " + Any(b, Number(b)) + ", down_force_velocity = " + Any(b, Number(b)) +
                    ", down_force_offset = " + Any(b, Number(b)) + ", traffic = " + Any(b, "false") +
                    ", tire_friction = " + Any(b, TireTable(b)) + ", wheels = {";
    // A remainder of 0 leaves the wheel out, so definitions with gaps occur. The names w0 to w3
    // must equal the shape names in MakeBody for a definition to have its shape.
    for (u32 i = 0; i < 4; ++i)
        if (b.Next() % 4)
            t += "w" + std::to_string(i) + " = " + Any(b, WheelEntry(b)) + ", ";
    return t + "} }";
}

// The using declaration makes AttachBody public, so that ZelFuzzOne can call it directly.
class FuzzWheeled : public Wheeled {
public:
    using Wheeled::AttachBody;
};

// A body of four wheel shapes "w0".."w3" and a chassis box, in the scene.
PhysicsActor* MakeBody()
{
    sdk::ShapeDesc box;
    box.type = sdk::SHAPE_BOX;
    box.dimensions = sdk::Vec3(1.0f, 0.3f, 2.0f);
    sdk::ShapeDesc wheels[4];
    const char* names[4] = {"w0", "w1", "w2", "w3"};
    // The box takes slot 0 and the loop fills the other four, which start as null; the 5 passed on
    // creation has to match this array.
    const sdk::ShapeDesc* list[5] = {&box};
    for (int i = 0; i < 4; ++i) {
        wheels[i].type = sdk::SHAPE_WHEEL;
        wheels[i].radius = 0.4f;
        wheels[i].name = names[i];
        // Odd wheels get positive x and the first two positive z: w0 sits at (-0.9, -0.2, 1.5) and
        // w3 at (0.9, -0.2, -1.5).
        wheels[i].localPose.t = sdk::Vec3(i % 2 ? 0.9f : -0.9f, -0.2f, i < 2 ? 1.5f : -1.5f);
        list[i + 1] = &wheels[i];
    }
    sdk::BodyDesc body;
    body.mass = 1000.0f;
    sdk::ActorDesc a;
    a.body = &body;
    a.globalPose.t = sdk::Vec3(0, 2, 0);
    sdk::Actor* actor = PhysicsWorld::CreateActorWithShapes(a, list, 5);
    if (!actor)
        return nullptr;
    PhysicsActor* w = PhysicsActor::Create();
    PhysicsActor::Bind(w, actor);
    return w;
}

bool Start()
{
    // Being static, this keeps the result of the full start: when StartKernelOnce answers false,
    // that result is returned without starting anything again.
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterVehicleClasses();
    RegisterGameClasses();
    sdk::SceneDesc desc;
    // The chain stops at the first failure, so no scene is created unless the scripts and the
    // physics world came up.
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize() && PhysicsWorld::Init() &&
            PhysicsWorld::CreateScene(desc);
    return ready;
}

// Turns generated text into a dictionary by way of the global __f, which each call overwrites. If
// the script fails, the dictionary returned is empty, so the readers are also tried on that.
ScriptDict Table(const std::string& lua)
{
    ScriptDict globals, out;
    if (ScriptServer::Get()->RunString(("__f = " + lua).c_str(), "fuzz vehicles")) {
        ScriptServer::Get()->GetGlobals(globals);
        globals.GetDict("__f", out);
    }
    return out;
}

void CheckMotor(const Motor& m)
{
    // Counts are checked before the loops that use them as array limits.
    fuzz::Check(m.forwardCount >= 1 && m.forwardCount <= MOTOR_MAX_RATIOS);
    fuzz::Check(m.reverseCount >= 1 && m.reverseCount <= MOTOR_MAX_RATIOS);
    for (u32 i = 0; i < m.forwardCount; ++i)
        fuzz::Check(m.forwardRatios[i] != 0.0f && std::isfinite(m.forwardRatios[i]));
    for (u32 i = 0; i < m.reverseCount; ++i)
        fuzz::Check(m.reverseRatios[i] != 0.0f && std::isfinite(m.reverseRatios[i]));
    // Comparisons with NaN are false, so a NaN threshold fails here as well.
    fuzz::Check(m.gearUp >= 0.0f && m.gearUp <= 1000.0f && m.gearDown >= 0.0f && m.gearDown <= 1000.0f);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    Bytes b{data, size};

    Motor motor;
    motor.Init(Table(MotorTable(b)));
    CheckMotor(motor);
    for (int i = 0; i < 8; ++i) {
        // Throttle runs from -1.28 to 1.27, a little past full on both sides, and speed from -128
        // to 127. The motor keeps its state over the eight updates.
        const float throttle = float(int(b.Next()) - 128) / 100.0f;
        const float v = float(int(b.Next()) - 128);
        fuzz::Check(std::isfinite(motor.Update(throttle, 1.0f / 60.0f, v)) && std::isfinite(motor.rpm));
        fuzz::Check(motor.rpm >= 1000.0f);
    }
    // No check reads the motor after this, so the call is tried for crashes alone.
    motor.ModifyForwardRatios(Table(MotorTable(b)), int(b.Next() % 4), float(b.Next()) / 16.0f);

    // Sound is off here: the numbers are still checked.
    MotorSoundSet sounds;
    sounds.Load(Table(SoundTable(b)));
    fuzz::Check(sounds.GetCount() <= MOTOR_MAX_SAMPLES);
    for (u32 i = 0; i < sounds.GetCount(); ++i)
        fuzz::Check(sounds.GetSample(i).natural > 0.0f);
    // Must hold with no samples loaded and for speeds up to 25500.
    fuzz::Check(std::isfinite(sounds.SoundRpm(float(b.Next()) * 100.0f)));

    TireFriction tires;
    tires.Read(Table(TireTable(b)));

    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    auto* e = new FuzzWheeled();
    container->AddEntity(e);
    // Spawn comes before the shapes so that the wheel definitions have been read when
    // CreateWheelShapes runs.
    e->Spawn(Table(WheeledDef(b)));
    if (PhysicsActor* actor = MakeBody()) {
        e->CreateWheelShapes(actor);
        e->AttachBody(actor);
        fuzz::Check(e->GetWheelCount() <= WHEELED_MAX_WHEELS);
        for (u32 i = 0; i < e->GetWheelCount(); ++i) {
            const WheelRecord& w = e->GetWheel(i);
            // Passing also proves that travel is not negative or NaN, since no offset could then
            // satisfy both sides.
            fuzz::Check(w.suspensionOffset >= -w.travel && w.suspensionOffset <= 0.0f);
        }
        PhysicsWorld::Update(1.0f / 60.0f);
        e->RefreshWheels();
        e->ApplyDownForce(1.0f / 60.0f);
        // The square of 1e30 overflows a float, so a formula with squared speed has to limit it
        // first; infinity and NaN must give finite forces too.
        for (float s : {0.0f, 100.0f, 1e30f, INFINITY, NAN}) {
            const float f = e->DownForce(s, 1.0f / 60.0f);
            fuzz::Check(std::isfinite(f));
        }
    }
    DestroyEntityContainer();
    // Clearing __f lets the collector take the last table, so that script memory does not grow
    // from input to input.
    ScriptServer::Get()->RunString("__f = nil collectgarbage()", "fuzz vehicles");
    return 0;
}
