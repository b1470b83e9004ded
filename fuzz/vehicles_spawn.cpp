// Spawning the truck from generated definitions in the headless container (null renderer,
// the generated truck model, the shipped definitions): the bytes choose the keys a vehicle
// reads (motor, damage tuning, signals, exhausts, alarm, crush effect, glass, headlight,
// panels, damage curve, "VehicleParams" with its steering) and the Lua type of each value.
// Each definition is spawned, then every parameter set it names is loaded. Checks that
//   - the headlight's fields of view end within 25..165 degrees and its min_dist at 0.01
//     or more,
//   - at most eight panels and at most two lights of each signal table are attached,
//   - a loaded parameter set leaves finite steering,
// and that nothing crashes.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "engine/ModelManager.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"
#include "rendersystem/MaterialManager.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
};

// Stand-ins for the light and panel classes the game does not have yet, so that the
// signal and panel tables spawn real entities.
extern ClassDesc g_flareDesc;
extern ClassDesc g_panelDesc;
class StandIn : public BaseEntity {
public:
    explicit StandIn(ClassDesc* desc) { SetClassDesc(desc); }
};
zelUnk* CreateFlare()
{
    return new StandIn(&g_flareDesc);
}
zelUnk* CreatePanel()
{
    return new StandIn(&g_panelDesc);
}
ClassDesc g_flareDesc = {"Flare", sizeof(StandIn), &CreateFlare, &zelUnk::Destroy, &BaseEntity::s_classDesc,
                         -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc g_panelDesc = {"Panel", sizeof(StandIn), &CreatePanel, &zelUnk::Destroy, &BaseEntity::s_classDesc,
                         -1, -1, 0xFFFFFFFFu, nullptr};

const char* const JOINTS[] = {"wheel_fl", "wheel_fr", "wheel_rl", "wheel_rr", "nope", ""};

std::string Number(Bytes& b)
{
    switch (b.Next() % 8) {
    case 0: return "0";
    case 1: return "0/0";
    case 2: return "1/0";
    case 3: return "-1/0";
    case 4: return std::to_string(int(b.Next()) * 4 - 500);
    default: return std::to_string(float(b.Next()) / 4.0f);
    }
}

// A value of a type the bytes choose; the wanted text comes most often.
std::string Any(Bytes& b, const std::string& wanted)
{
    switch (b.Next() % 7) {
    case 0: return Number(b);
    case 1: return "\"t" + std::to_string(b.Next() % 4) + "\"";
    case 2: return b.Next() % 2 ? "true" : "false";
    case 3: return "{}";
    default: return wanted;
    }
}

std::string Joint(Bytes& b)
{
    return std::string("\"") + JOINTS[b.Next() % std::size(JOINTS)] + "\"";
}

std::string DefName(Bytes& b)
{
    switch (b.Next() % 4) {
    case 0: return "\"FuzzFlare\"";
    case 1: return "\"FuzzPanel\"";
    case 2: return "\"Missing\"";
    default: return "\"Truck\"";
    }
}

// Joint = definition entries, up to 6.
std::string Signals(Bytes& b)
{
    std::string t = "{";
    for (u32 i = 0, n = b.Next() % 7; i < n; ++i)
        t += "[" + Any(b, Joint(b)) + "] = " + Any(b, DefName(b)) + ", ";
    return t + "}";
}

std::string Panels(Bytes& b)
{
    std::string t = "{";
    for (u32 i = 0, n = b.Next() % 13; i < n; ++i)
        t += Any(b, "{ bone = " + Any(b, Joint(b)) + ", def = " + Any(b, DefName(b)) + " }") + ", ";
    return t + "}";
}

std::string Fields(Bytes& b, const char* const* keys, size_t count)
{
    std::string t = "{";
    for (u32 i = 0, n = b.Next() % (count + 1); i < n; ++i)
        t += std::string(keys[b.Next() % count]) + " = " + Any(b, Number(b)) + ", ";
    return t + "}";
}

std::string Headlight(Bytes& b)
{
    static const char* const KEYS[] = {"fov_x", "fov_y", "min_dist", "max_dist", "side_shift"};
    return Fields(b, KEYS, std::size(KEYS));
}

std::string DamageFunction(Bytes& b)
{
    static const char* const KEYS[] = {"min_force", "min_damage", "max_force", "max_damage"};
    return Fields(b, KEYS, std::size(KEYS));
}

std::string Steering(Bytes& b)
{
    static const char* const KEYS[] = {"min_velocity", "max_velocity", "min_linear", "max_linear", "max_angle"};
    return Fields(b, KEYS, std::size(KEYS));
}

std::string Params(Bytes& b)
{
    std::string t = "{";
    for (u32 i = 0, n = b.Next() % 4; i < n; ++i) {
        std::string set = "{ steering = " + Any(b, Steering(b)) + ", brake_coeff = " + Any(b, Number(b)) +
                          ", motor_power = " + Any(b, Number(b)) + " }";
        t += "P" + std::to_string(b.Next() % 3) + " = " + Any(b, set) + ", ";
    }
    return t + "}";
}

std::string Motor(Bytes& b)
{
    switch (b.Next() % 3) {
    case 0: return "Def.Truck.motor";
    case 1: return "{ forward_ratios = { " + Number(b) + ", " + Number(b) + " }, gear_up = " + Number(b) + " }";
    default: return "{ sounds = " + Any(b, "\"Missing\"") + ", forward_ratios = " + Any(b, "{}") + " }";
    }
}

// One vehicle definition over the truck's model and wheels; each key present or not.
std::string VehicleDef(Bytes& b)
{
    std::string t = "{ class = \"Vehicle\", model = \"models/vehicles/truck\", mass = 1500, "
                    "wheels = Def.Truck.wheels, ";
    const u32 keys = u32(b.Next()) | u32(b.Next()) << 8;
    // A value is made only for a key that is present, so that each byte has one use.
    auto add = [&](u32 bit, const char* key, auto make) {
        if (keys & (1u << bit)) {
            const std::string value = make();
            t += std::string(key) + " = " + Any(b, value) + ", ";
        }
    };
    add(0, "motor", [&] { return Motor(b); });
    add(1, "damage_delta_velocity", [&] { return Number(b); });
    add(2, "front_damage_coef", [&] { return Number(b); });
    add(3, "stop_signals", [&] { return Signals(b); });
    add(4, "rear_signals", [&] { return Signals(b); });
    add(5, "light_signals", [&] { return Signals(b); });
    add(6, "exhaust_effects", [&] { return "{ [" + Joint(b) + "] = { idle = " + Any(b, "\"smoke\"") + " } }"; });
    add(7, "alarm", [&] { return "{ effect = " + Any(b, "\"alarm\"") + ", sound = " + Any(b, "\"alarm\"") + " }"; });
    add(8, "crush_effect", [&] { return std::string("\"crush\""); });
    add(9, "glass", [&] { return "{ effect = " + Any(b, "\"glass\"") + ", impulse = " + Any(b, Number(b)) + " }"; });
    add(10, "headlight", [&] { return Headlight(b); });
    add(11, "panel_defs", [&] { return Panels(b); });
    add(12, "damage_function", [&] { return DamageFunction(b); });
    add(13, "VehicleParams", [&] { return Params(b); });
    add(14, "health", [&] { return Number(b); });
    add(15, "time_to_blow", [&] { return Number(b); });
    return t + "}";
}

bool WriteText(const std::string& path, const std::string& text)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The file server over the shipped game data and the generated models, the null
// renderer, the model manager and the shipped definitions.
bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    static char root[] = "/tmp/brakmor_fuzz_vehicles_XXXXXX";
    if (!zel::fuzz::MakeTempFolder(root))
        return false;
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    });
    const std::string source = ZEL_SOURCE_DIR;
    const std::string list = std::string(root) + "/DataSources.txt";
    if (!WriteText(std::string(root) + "/data/readme.txt", "fuzz data\n") ||
        !WriteText(list, "data\n" + source + "/data/gamedata\n" + source + "/data_gen\n"))
        return false;
    char previous[4096];
    if (!::getcwd(previous, sizeof(previous)) || ::chdir(root) != 0)
        return false;
    const bool files = FileServer::Get()->Initialize("DataSources.txt");
    if (::chdir(previous) != 0 || !files || !FileServer::Get()->FileExists("models/vehicles/truck.mdl")) {
        std::fprintf(stderr, "vehicles_spawn: the generated truck is not found (is data_gen/ made?)\n");
        std::abort();
    }
    SetGameClassDesc(GameClass::Flare, &g_flareDesc);
    SetGameClassDesc(GameClass::Panel, &g_panelDesc);
    ClassRegistry::Init();
    if (!ScriptServer::Get()->Initialize() || !RegisterVehicleClasses() || !RegisterGameClasses())
        return false;
    if (!rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 320, 240, false))
        return false;
    rend::MaterialManager::Get()->LoadPatterns();
    ModelManager::Create();
    EntityDefs::Create();
    if (!EntityDefs::Get()->Load("GameData/def/main.lua") ||
        !ScriptServer::Get()->RunString("Def.FuzzFlare = { class = 'Flare' } Def.FuzzPanel = { class = 'Panel' }",
                                        "fuzz vehicles"))
        return false;
    ready = true;
    return ready;
}

u32 Attached(Vehicle* v, const EntityId* slots, u32 count)
{
    u32 n = 0;
    for (u32 i = 0; i < count; ++i)
        if (BaseEntity* e = slots[i].GetEntity()) {
            fuzz::Check(e->GetParent() == v);
            ++n;
        }
    return n;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    Bytes b{data, size};
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts->RunString(("Def.FuzzVehicle = " + VehicleDef(b)).c_str(), "fuzz vehicles"))
        return 0;
    // The definitions keep what an earlier load read: read the table afresh.
    EntityDefs::Get()->Clear();
    EntityDefs::Get()->LoadDefsTable();
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    BaseEntity* e = container->SpawnEntity("FuzzVehicle", nullptr);
    if (e && IsGameClass(e, GameClass::Vehicle)) {
        auto* v = static_cast<Vehicle*>(e);
        constexpr float DEG = 0.017453292f;
        const HeadlightParams& h = v->m_headlightParams;
        for (float fov : {h.fovX, h.fovY})
            fuzz::Check(fov >= 25.0f * DEG - 1e-5f && fov <= 165.0f * DEG + 1e-5f);
        fuzz::Check(h.minDist >= 0.01f);
        const PanelManager& panels = v->m_panelManager;
        fuzz::Check(panels.GetCount() <= PANEL_MAX);
        for (u32 i = 0; i < panels.GetCount(); ++i)
            fuzz::Check(Attached(v, &panels.GetRecord(i).panel, 1) <= 1);
        for (const EntityId* slots : {v->m_stopSignals, v->m_rearSignals, v->m_lightSignals})
            fuzz::Check(Attached(v, slots, VEHICLE_MAX_SIGNALS) <= VEHICLE_MAX_SIGNALS);
        for (const char* set : {"P0", "P1", "P2", "Race"})
            if (v->SetPhysParams(set))
                fuzz::Check(std::isfinite(v->GetSteeringRate()) && std::isfinite(v->m_steer.maxAngle));
    }
    DestroyEntityContainer();
    scripts->RunString("Def.FuzzVehicle = nil collectgarbage()", "fuzz vehicles");
    return 0;
}
