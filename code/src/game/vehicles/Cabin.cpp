// The vehicle's cabin.
#include "game/vehicles/Cabin.h"

#include <algorithm>
#include <new>
#include <string>

#include "engine/RenderModel.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "CrewDefs.h"

namespace zel::ai {

namespace {

// Drives the animated cabin of a vehicle: action bits set on the cabin become animations, blend
// weights and a steering pose. On each update one activity is chosen from the bits, the one-shot
// bits are cleared, and two weights and the steering angle go into the pose parameters before the
// base class update runs. Fight mode selects the second of each pair of activities and changes
// which bits feed the weights. An animation event, not the action bit itself, toggles the parent
// vehicle's headlight.
constexpr float CABIN_RAD_TO_DEG = 57.2958f;

zelUnk* CreateCabinObject()
{
    return new (std::nothrow) Cabin();
}

// The activities by name, looked up once.
struct CabinActivities {
    // Index 0 holds the peaceful variant and index 1 the fight variant, so m_fightMode picks the
    // slot directly.
    i32 handbrake[2], horn[2], headlight[2], taunt[2], pain[2], idle[2];
    CabinActivities()
    {
        auto pair = [](i32* out, const char* peace, const char* fight) {
            out[0] = i32(activity::FromName(peace));
            out[1] = i32(activity::FromName(fight));
        };
        pair(handbrake, "HANDBRAKE", "AGGR_HANDBRAKE");
        pair(horn, "HORN", "AGGR_HORN");
        pair(headlight, "HEADLIGHT", "AGGR_HEADLIGHT");
        pair(taunt, "TAUNT", "TAUNT1");
        pair(pain, "PAIN", "PAIN1");
        pair(idle, "IDLE", "AGGRESSIVE_IDLE");
    }
};

const CabinActivities& CabinActs()
{
    // Built on the first call, so the names are looked up at first use and not during static
    // initialisation.
    static const CabinActivities acts;
    return acts;
}

float CabinApproach(float weight, bool on, float dt)
{
    // The step scales with frame time, and the clamp stops overshoot: 0.95 plus a step of 0.1
    // gives 1.0, not 1.05.
    weight += on ? CABIN_WEIGHT_RISE * dt : -CABIN_WEIGHT_FALL * dt;
    return std::clamp(weight, 0.0f, 1.0f);
}

} // namespace

ClassDesc Cabin::s_classDesc = {"Cabin", sizeof(Cabin), &CreateCabinObject, &zelUnk::Destroy,
                                &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

bool RegisterCabinClasses()
{
    // A repeated call finds the descriptor already in place and succeeds without setting it again.
    if (&GetGameClassDesc(GameClass::Cabin) == &Cabin::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::Cabin, &Cabin::s_classDesc);
}

Cabin::Cabin()
{
    SetClassDesc(&s_classDesc);
}

Cabin::~Cabin() = default;

void Cabin::Spawn(const ScriptDict& def)
{
    AnimatedEntity::Spawn(def);
}

void Cabin::DestroyPhysics()
{
    AnimatedEntity::DestroyPhysics();
}

// The order of the tests is the priority: with handbrake and horn both set, the handbrake wins. A
// return of 0 tells Update to leave the current activity running.
i32 Cabin::ChooseActivity(bool& looped) const
{
    const CabinActivities& a = CabinActs();
    const int mode = m_fightMode ? 1 : 0;
    looped = false;
    if (m_actionBits & VEHICLE_CABIN_HANDBRAKE) {
        looped = true;
        return a.handbrake[mode];
    }
    if (m_actionBits & VEHICLE_CABIN_HORN) {
        looped = true;
        return a.horn[mode];
    }
    if (m_actionBits & VEHICLE_CABIN_HEADLIGHT)
        return a.headlight[mode];
    if (m_actionBits & VEHICLE_CABIN_TAUNT)
        return a.taunt[mode];
    if (m_actionBits & VEHICLE_CABIN_PAIN)
        return a.pain[mode];
    // A reaction that plays once runs to its end before the idle comes back.
    const i32 current = m_currentActivity;
    if ((current == a.taunt[mode] || current == a.pain[mode] || current == a.headlight[mode]) &&
        !IsActivityFinished())
        return 0;
    looped = true;
    return a.idle[mode];
}

void Cabin::Update()
{
    const float dt = EntityContainer::s_frameTime;
    if (m_currentActivity != ANIM_ACTIVITY_TRANSITION) {
        bool looped = false;
        const i32 next = ChooseActivity(looped);
        if (next > 0) {
            // The handbrake is still held and its activity is already current, so this is a repeat
            // and not a fresh start.
            if (next == m_currentActivity && (m_actionBits & VEHICLE_CABIN_HANDBRAKE))
                m_cycled = true;
            ChangeActivity(next, looped, true);
        }
    }
    // These requests last for one update; the handbrake and horn bits stay set, which keeps their
    // looped activities chosen.
    m_actionBits &= ~(VEHICLE_CABIN_HEADLIGHT | VEHICLE_CABIN_PAIN | VEHICLE_CABIN_TAUNT);
    // The two weights are shared between modes: firing bits drive them in a fight, boost and back
    // fire otherwise.
    const bool first = m_fightMode ? (m_actionBits & VEHICLE_CABIN_PRIMARY_FIRING) != 0
                                   : (m_actionBits & VEHICLE_CABIN_BOOSTING) != 0;
    const bool second = m_fightMode ? (m_actionBits & VEHICLE_CABIN_SPECIAL_FIRING) != 0
                                    : (m_actionBits & VEHICLE_CABIN_BACK_FIRING) != 0;
    m_weights[0] = CabinApproach(m_weights[0], first, dt);
    m_weights[1] = CabinApproach(m_weights[1], second, dt);
    m_poseParameters[CABIN_LAYER_PARAMETER] = m_weights[0];
    m_poseParameters[CABIN_LAYER_PARAMETER + 1] = m_weights[1];
    // m_steering is in radians and the pose parameter in degrees, so 0.5 becomes about 28.6.
    m_poseParameters[CABIN_STEERING_PARAMETER] = m_steering * CABIN_RAD_TO_DEG;
    AnimatedEntity::Update();
}

void Cabin::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    AnimatedEntity::HandleSequenceEvent(event, text);
    if (event.type != CABIN_HEADLIGHT_EVENT)
        return;
    BaseEntity* parent = GetParent();
    if (parent && IsGameClass(parent, GameClass::Vehicle)) {
        auto* v = static_cast<Vehicle*>(parent);
        // Flipping here ties the light to the event's moment in the animation.
        v->m_headlight = !v->m_headlight;
    }
}

void Cabin::SetFightMode(bool on)
{
    m_fightMode = on;
    // The idle is set at once, since ChooseActivity compares running reactions only with the
    // current mode's activities.
    SetActivity(CabinActs().idle[on ? 1 : 0], true, true);
}

void Cabin::AttachBossPanel()
{
    const EntityDef* def = GetDef();
    std::string name;
    if (!def || !crew::Text(def->table, "boss_panel", name)) {
        ZEL_LOG_ERROR("'%s' no set 'boss_panel'", crew::DefNameOf(this));
        return;
    }
    u32 steps = 0;
    // A child that already has the panel's name ends the call, so repeated calls add no duplicate;
    // the step limit bounds the walk.
    for (BaseEntity* c = GetFirstChild(); c && steps < ENTITY_MAX_OBJECTS; c = c->GetNextSibling(), ++steps)
        if (name == crew::DefNameOf(c))
            return;
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* panel = container ? container->SpawnEntity(name.c_str(), nullptr) : nullptr;
    if (!panel) {
        // A failed spawn is logged only outside a save restore.
        if (!EntityContainer::RestoringSave())
            ZEL_LOG_ERROR("Can't spawn '%s'", name.c_str());
        return;
    }
    BindChildToBone(this, panel, 0);
}

} // namespace zel::ai
