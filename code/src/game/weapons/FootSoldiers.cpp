// The foot soldiers: the AI states, path and goal walking by root motion, the enemy scan,
// the shots on the firing animation's beats and the death blow that makes a ragdoll.
#include "game/weapons/FootSoldiers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityView.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/WalkPath.h"
#include "game/weapons/Gun.h"
#include "game/weapons/Shell.h"
#include "game/weapons/Tracer.h"
#include "game/weapons/WeaponUtil.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "physics/TraceHelpers.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

// Soldiers run by a small state machine whose steps and shots come from their animations. Update
// first runs the animation, then the handler of the current state: idle looks for enemies, path
// and goal redirect the animation's step towards a point, attack turns to the target. Shots come
// from a sequence event, which calls the Fire of the derived class: MachineGunner traces a bullet,
// Rocketeer spawns a projectile. A fatal blow ends in Killed, which records the push; the next
// Update swaps the body for a ragdoll and stops updating.
constexpr float HUMAN_EPS = 1.1920929e-7f;
constexpr float HUMAN_DEG_TO_RAD = 0.017453292f;
constexpr i32 HUMAN_ACT_NONE = 0;
constexpr i32 HUMAN_ACT_IDLE = 1;
constexpr i32 HUMAN_ACT_WALK = 9;
constexpr i32 HUMAN_ACT_RUN = 10;
constexpr i32 HUMAN_ACT_FIRE = 15;
constexpr i32 HUMAN_FIRE_EVENT = 7;
constexpr float HUMAN_SCAN_EMPTY = 1.5f;
constexpr float HUMAN_SCAN_FULL = 5.0f;
constexpr float HUMAN_UNSEEN_LIMIT = 10.0f;
constexpr float HUMAN_PATH_DROP = 0.5f;

// The small term under the root avoids a division by zero: a zero vector comes out as zero, and
// one of ordinary size comes out practically at length 1.
Vec3 HumanNormalize(const Vec3& v)
{
    return v * (1.0f / std::sqrt(v.LengthSquared() + HUMAN_EPS));
}

bool HumanFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

const char* HumanDefName(const BaseEntity* e)
{
    return e->GetDefName() ? e->GetDefName() : "";
}

const char* HumanName(const BaseEntity* e)
{
    return e->GetName() ? e->GetName() : "";
}

BaseEntity* HumanEntityOf(IPhysicsOwner* owner)
{
    return EntityOfOwner(owner);
}

zelUnk* CreateHumanObject()
{
    return new (std::nothrow) HumanEntity();
}

zelUnk* CreateMachineGunnerObject()
{
    return new (std::nothrow) MachineGunner();
}

zelUnk* CreateRocketeerObject()
{
    return new (std::nothrow) Rocketeer();
}

HumanEntity* HumanSelf(IScriptCall& call)
{
    return static_cast<HumanEntity*>(call.GetObject(0, &HumanEntity::s_classDesc));
}

int Script_HumanGoToPos(IScriptCall& call)
{
    HumanEntity* h = HumanSelf(call);
    const Vec3* pos = call.GetVec3(1);
    if (h && pos)
        h->GoToPos(*pos);
    return 0;
}

int Script_HumanSetPathByName(IScriptCall& call)
{
    HumanEntity* h = HumanSelf(call);
    const char* name = call.GetString(1);
    if (h)
        h->SetPathByName(name);
    return 0;
}

int Script_HumanEnableAi(IScriptCall& call)
{
    HumanEntity* h = HumanSelf(call);
    const bool on = call.GetBool(1);
    if (h)
        h->EnableAi(on);
    return 0;
}

int Script_HumanAttack(IScriptCall& call)
{
    HumanEntity* h = HumanSelf(call);
    const char* name = call.GetString(1);
    if (h)
        h->Attack(name);
    return 0;
}

// ClassDesc takes this table without a count, so the record of nulls has to stay last.
const ScriptMethodRecord HUMAN_METHODS[] = {
    {"GoToPos", &Script_HumanGoToPos, "void", "Vec3 pos", "start moving into specified position"},
    {"SetPathByName", &Script_HumanSetPathByName, "void", "const char* name", "set path for vehicle to human along"},
    {"EnableAi", &Script_HumanEnableAi, "void", "bool enable", "turn on/off ai for human"},
    {"Attack", &Script_HumanAttack, "void", "const char* targetName", "start attack target"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const MemberInfo HUMAN_MEMBERS[] = {
    ZEL_MEMBER_OUTPUT(HumanEntity, m_diedEvent, "OnDie"),
    ZEL_MEMBER_OUTPUT(HumanEntity, m_targetReachedEvent, "TargetReached"),
    ZEL_MEMBER_ACTION(HumanEntity, EnableAI),
    ZEL_MEMBER_ACTION(HumanEntity, DisableAI),
    ZEL_MEMBER_ACTION(HumanEntity, SetPath),
    ZEL_MEMBER_ACTION(HumanEntity, Die),
    ZEL_MEMBER_ACTION(HumanEntity, Attack),
};

// An action without a parameter becomes an empty string, which SetPathByName and Attack take as an
// order to stop.
const char* HumanActionText(ActionCall* call)
{
    return call && !call->params.IsNone() ? call->params.ToString() : "";
}

} // namespace

ClassDesc HumanEntity::s_classDesc = {"HumanEntity", sizeof(HumanEntity), &CreateHumanObject, &zelUnk::Destroy,
                                      &RagdollEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, HUMAN_METHODS};
ClassDesc MachineGunner::s_classDesc = {"MachineGunner", sizeof(MachineGunner), &CreateMachineGunnerObject,
                                        &zelUnk::Destroy, &HumanEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc Rocketeer::s_classDesc = {"Rocketeer", sizeof(Rocketeer), &CreateRocketeerObject, &zelUnk::Destroy,
                                    &HumanEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList HumanEntity::s_members = {HUMAN_MEMBERS, sizeof(HUMAN_MEMBERS) / sizeof(HUMAN_MEMBERS[0]),
                                           "HumanEntity", &AnimatedEntity::s_members};

BaseEntity* HumanEntity::Create()
{
    return new (std::nothrow) HumanEntity();
}

BaseEntity* MachineGunner::Create()
{
    return new (std::nothrow) MachineGunner();
}

BaseEntity* Rocketeer::Create()
{
    return new (std::nothrow) Rocketeer();
}

HumanEntity::HumanEntity()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING;
}

MachineGunner::MachineGunner()
{
    // HumanEntity's constructor has already set its own descriptor, so this one must replace it,
    // or the object would pass for a plain HumanEntity.
    SetClassDesc(&s_classDesc);
    m_armed = true;
}

Rocketeer::Rocketeer()
{
    SetClassDesc(&s_classDesc);
    m_armed = true;
}

HumanEntity::~HumanEntity()
{
    ActionList::Clear(m_diedEvent);
    ActionList::Clear(m_targetReachedEvent);
}

const MemberList* HumanEntity::GetMembers() const
{
    return &s_members;
}

void HumanEntity::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    if (!m_armed)
        return;
    float v = 0.0f;
    if (WeaponReadFloat(def, "shot_dispersion", v))
        m_shotDispersion = v * HUMAN_DEG_TO_RAD;
    WeaponReadFloat(def, "firing_range", m_firingRange);
    m_firingRange = std::clamp(m_firingRange, 0.0f, 300.0f);
    WeaponReadFloat(def, "shell_speed", m_shellSpeed);
    // A plasma bunch lives range / speed seconds: no shot crawls along for ever.
    m_shellSpeed = std::clamp(m_shellSpeed, HUMAN_MIN_SHELL_SPEED, HUMAN_MAX_SHELL_SPEED);
    WeaponReadFloat(def, "shell_mass", m_shellMass);
    WeaponReadFloat(def, "shell_damage", m_shellDamage);
    const char* name = HumanDefName(this);
    const char* joint = nullptr;
    if (!def.GetString("barrel_end_joint_name", joint) || !joint) {
        ZEL_LOG_ERROR("'%s': 'barrel_end_joint_name' not found", name);
        return;
    }
    if (!*joint)
        return;
    m_barrelBone = FindBone(joint);
    if (m_barrelBone < 0)
        ZEL_LOG_ERROR("'%s': joint '%s' not found! Human will not be able to fire!", name, joint);
}

bool HumanEntity::CreatePhysics()
{
    m_solidType = 2;
    PhysicsActor* actor = CreateStaticPhysics();
    if (!actor)
        return false;
    AttachPhysicsActor(this, actor);
    // A vehicle that runs into the soldier must be heard of even though the pair's
    // groups report nothing.
    if (actor->actor)
        actor->actor->SetContactReportFlags(actor->actor->GetContactReportFlags() | CONTACT_START_TOUCH);
    return true;
}

// Animation and state must change together: the walking states take their step from the
// animation's motion, and shots come from the firing animation but count only in the attack state.
// A goal state without a walking animation would have no step to redirect.
void HumanEntity::SetState(i32 state, i32 activity)
{
    SetActivity(activity, activity != HUMAN_ACT_NONE, true);
    m_state = state;
}

// Clearing the timer gives the soldier the full 10 unseen seconds again before UpdateIdle makes it
// inactive.
void HumanEntity::GoIdle()
{
    SetState(HUMAN_IDLE, HUMAN_ACT_IDLE);
    m_idleTimer = 0.0f;
}

void HumanEntity::GoToPos(const Vec3& pos)
{
    // A goal that is no place (a script's NaN) leaves the soldier as it is.
    if (!HumanFinite(pos))
        return;
    m_goal = pos;
    if (IsAlive())
        SetState(HUMAN_GOAL, HUMAN_ACT_WALK);
}

// An empty name ends a path walk and leaves other states alone. An unknown name, or that of an
// entity that is no path, logs an error and the soldier goes on as before. A valid path starts
// from its first point, even if it is the one being walked.
void HumanEntity::SetPathByName(const char* name)
{
    if (!name || !*name) {
        if (m_state == HUMAN_PATH && IsAlive())
            GoIdle();
        return;
    }
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->FindEntityByName(name) : nullptr;
    if (!e || e->GetClassDesc() != &GetGameClassDesc(GameClass::PathObject) || !dynamic_cast<IWalkPath*>(e)) {
        ZEL_LOG_ERROR("'%s' cant find path '%s'", HumanName(this), name);
        return;
    }
    if (IsAlive()) {
        SetActivity(HUMAN_ACT_RUN, true, true);
        m_pathPoint = 0;
        m_state = HUMAN_PATH;
    }
    m_path = e->GetId();
}

// Switching on affects just an inactive soldier, so a repeated call does not break off a walk or
// an attack. Switching off works from whatever state a living soldier is in.
void HumanEntity::EnableAi(bool on)
{
    if (!IsAlive())
        return;
    if (!on) {
        SetState(HUMAN_INACTIVE, HUMAN_ACT_NONE);
        return;
    }
    if (m_state == HUMAN_INACTIVE)
        GoIdle();
}

// A found name becomes the fixed target, which UpdateAttack prefers to the scanned list. A change
// of target during an attack keeps the firing animation running instead of starting it over. An
// empty or unknown name drops the target and sends the soldier back to idle.
void HumanEntity::Attack(const char* name)
{
    if (!m_armed || !IsAlive())
        return;
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = name && *name && container ? container->FindEntityByName(name) : nullptr;
    if (e) {
        m_target = e->GetId();
        if (m_state != HUMAN_ATTACK)
            SetState(HUMAN_ATTACK, HUMAN_ACT_FIRE);
        return;
    }
    if (name && *name)
        ZEL_LOG_ERROR("'%s': Unknown target '%s'", HumanName(this), name);
    GoIdle();
    m_target = EntityId();
}

// With m_armed false UpdateIdle no longer scans and Attack refuses, so the soldier cannot get back
// into the attack state.
void HumanEntity::Disarm()
{
    m_armed = false;
    if (IsAlive())
        SetState(HUMAN_INACTIVE, HUMAN_ACT_NONE);
}

void HumanEntity::ActionEnableAI(ActionCall*)
{
    EnableAi(true);
}

void HumanEntity::ActionDisableAI(ActionCall*)
{
    EnableAi(false);
}

void HumanEntity::ActionSetPath(ActionCall* call)
{
    SetPathByName(HumanActionText(call));
}

void HumanEntity::ActionAttack(ActionCall* call)
{
    Attack(HumanActionText(call));
}

// Death without a push: the value of 0 makes the recorded blow zero, so the ragdoll simply drops.
// The activator is credited as the attacker.
void HumanEntity::ActionDie(ActionCall* call)
{
    if (!IsAlive())
        return;
    DamageInfo info;
    info.InitWithDirection(nullptr, call ? call->activator : nullptr, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f),
                           0.0f, DMG_GENERIC);
    Killed(info);
}

float HumanEntity::RagdollMass() const
{
    // Starts negative so that a mass that was not read falls back to the default, as zero does
    // too.
    float mass = -1.0f;
    if (const EntityDef* def = GetDef())
        PhysicsShared::ReadMass(def->table, "mass", mass);
    return mass > 0.0f ? mass : HUMAN_DEFAULT_MASS;
}

// Marks the soldier dead, tells the listeners and records the push. The ragdoll itself is left to
// the next Update, as this method may be running inside OnPhysicsContact. Health is set to 0 by
// hand because ActionDie and DieOfBlow come here without having lowered it.
void HumanEntity::Killed(const DamageInfo& info)
{
    BaseEntity::Killed(info);
    m_health = 0.0f;
    SetState(HUMAN_INACTIVE, HUMAN_ACT_NONE);
    ActionList::FireForEntity(m_diedEvent, nullptr, this);
    // The blow pushes along its direction, bounded by what the ragdoll can take: the
    // soldier's own body is kinematic and sets no bound of its own.
    const float limit = RagdollMass() * HUMAN_MAX_BLOW_SPEED;
    // NaN is caught separately because std::clamp would pass it through; infinity ends up at the
    // limit. If mass and top speed were 80 and 10, the limit would be 800 and a blow of 5000 would
    // count as 800.
    const float value = std::isnan(info.value) ? 0.0f : std::clamp(info.value, 0.0f, limit);
    Vec3 dir = info.direction;
    if (!std::isfinite(dir.x) || !std::isfinite(dir.y) || !std::isfinite(dir.z))
        dir = Vec3(0.0f, 0.0f, 0.0f);
    m_deathBlow = RagdollHit();
    // Despite its name the field holds an impulse here, as the force mode set next says.
    m_deathBlow.velocityChange = dir * value;
    m_deathBlow.forceMode = sdk::IMPULSE;
    m_deathBlowSet = true;
    AutoFadeRemoveList::Add(this, 2.0f, 4.0f);
    const MissionArg args[] = {MissionArg::Object(this),
                               MissionArg::Int(info.attacker ? info.attacker->GetId().value : -1)};
    CallMission("OnHumanKilled", args, 2);
}

// Health plays no part: a blow of whatever size is fatal, and its length becomes the value that
// Killed bounds.
void HumanEntity::DieOfBlow(const Vec3& impulse, BaseEntity* attacker)
{
    const float size = impulse.Length();
    DamageInfo info;
    info.InitWithDirection(nullptr, attacker, Vec3(0.0f, 0.0f, 0.0f), HumanNormalize(impulse), size, DMG_GENERIC);
    Killed(info);
}

void HumanEntity::OnImpact(PhysicsActor*, const Vec3& impulse, const Vec3&, BaseEntity*)
{
    if (IsAlive())
        DieOfBlow(impulse, nullptr);
}

// A living soldier dies of a contact that gets here, however light; the rest of the method just
// works out how hard it is thrown and by whom.
void HumanEntity::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    BaseEntity::OnPhysicsContact(pair, side);
    if (!IsAlive())
        return;
    PhysicsActor* other = side == 0 ? pair.actor1 : pair.actor0;
    BaseEntity* attacker = other ? HumanEntityOf(other->owner) : nullptr;
    // Force times step time gives the impulse: 6000 over a step of 1/60 s is 100. At a length of
    // 0.01 or less (0.0001 squared) the push is estimated instead from the other body's speed at
    // the contact point and its mass.
    Vec3 j = pair.sumNormalForce * PhysicsWorld::GetStepTime();
    if (j.LengthSquared() > 0.0001f) {
        DieOfBlow(j, attacker);
        return;
    }
    Vec3 v;
    if (other && pair.points && pair.pointCount > 0)
        v = other->GetPointVelocity(pair.points[pair.firstPoint].position);
    // A body that does not move freely counts as infinitely heavy; the death blow's
    // bound keeps the push finite.
    const bool free = other && other->IsDynamic() && !other->IsKinematic();
    const float mass = free ? other->GetMass() : FLT_MAX;
    DamageInfo info;
    const float speed = v.Length();
    info.InitWithDirection(nullptr, attacker, Vec3(0.0f, 0.0f, 0.0f), HumanNormalize(v),
                           speed > 0.0f ? speed * mass : 0.0f, DMG_GENERIC);
    Killed(info);
}

Vec3 HumanEntity::GetBarrelEnd()
{
    return GetBoneMatrix(m_barrelBone).GetTranslation();
}

// Shots go for the middle of the target's bounding box, brought into world space, and not for its
// origin.
Vec3 HumanEntity::AimPoint(BaseEntity* target)
{
    const Vec3* box = target->GetBoundingBox();
    return target->GetWorldMatrix().TransformPoint((box[0] + box[1]) * 0.5f);
}

BaseEntity* HumanEntity::FirstTarget()
{
    return m_targetCount > 0 ? m_targets[0].GetEntity() : nullptr;
}

// Each call drops targets that are gone, dead or out of range, but a new search runs only at
// intervals: 1.5 s without targets, 5 s with some. The interval follows the pruned count, so if
// the last target falls when 2 s have passed, the search runs at once and rebuilds the list.
void HumanEntity::ScanEnemies(float dt)
{
    m_scanTimer += dt;
    const Vec3 at = GetPosition();
    u32 kept = 0;
    for (u32 i = 0; i < m_targetCount; ++i) {
        BaseEntity* e = m_targets[i].GetEntity();
        if (!e || e->HasFlags(ENTITY_DEAD) || !((e->GetPosition() - at).Length() < m_firingRange))
            continue;
        m_targets[kept++] = m_targets[i];
    }
    m_targetCount = kept;
    const float interval = m_targetCount == 0 ? HUMAN_SCAN_EMPTY : HUMAN_SCAN_FULL;
    if (m_scanTimer < interval)
        return;
    m_targetCount = 0;
    m_scanTimer = 0.0f;
    OverlapResult found;
    PhysicsShared::OverlapSphere(at, m_firingRange, sdk::DYNAMIC_SHAPES, HUMAN_SCAN_GROUPS, true, found);
    for (i32 i = 0; i < found.count && m_targetCount < HUMAN_MAX_TARGETS; ++i) {
        auto* wrapper = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = HumanEntityOf(wrapper ? wrapper->owner : nullptr);
        if (!e || e->HasFlags(ENTITY_DEAD) || !IsEnemyOf(this, e))
            continue;
        const EntityId id = e->GetId();
        // An entity with several bodies in the sphere would otherwise take several places in the
        // short list.
        if (std::find(m_targets, m_targets + m_targetCount, id) != m_targets + m_targetCount)
            continue;
        m_targets[m_targetCount++] = id;
    }
}

// Puts the soldier at from and turns it about the vertical axis alone, so it stays upright
// whatever the height of the point. The signs fit a model that looks along -z when unturned: a
// heading of (0, 0, -1) gives an angle of 0, one of (1, 0, 0) gives -90 degrees.
void HumanEntity::FacePoint(const Vec3& from, const Vec3& to)
{
    const Vec3 n = HumanNormalize(to - from);
    Vec3 h(n.x, 0.0f, n.z);
    if (n.y < 0.9999f)
        h = HumanNormalize(h);
    Matrix4 m = GetWorldMatrix();
    // A point straight above or below (or the soldier's own place) gives no heading: the
    // soldier keeps its own instead of turning round.
    if (h.LengthSquared() > 1e-8f)
        m = Matrix4::RotationY(-std::atan2(h.x, -h.z));
    m.SetTranslation(from);
    MoveWorldMatrix(m);
}

// The animation's step is taken back from the current position and its length laid along the line
// to the target: from (0, 0, 0) towards (3, 0, 4) a step of 0.1 ends at (0.06, 0, 0.08). The
// animation thus sets the speed and the target the direction. The target counts as reached when it
// is under 1 unit from the starting point, and the step is taken even then.
bool HumanEntity::SteerTo(const Vec3& target)
{
    const Matrix4& world = GetWorldMatrix();
    const Vec3 m = world.TransformVector(m_moverDeltaPosition);
    const float length = m.Length();
    const Vec3 base = GetPosition() - m;
    const Vec3 d = target - base;
    const bool reached = d.LengthSquared() < 1.0f;
    FacePoint(base + d * (length / std::sqrt(d.LengthSquared() + HUMAN_EPS)), target);
    return reached;
}

void HumanEntity::UpdatePath()
{
    BaseEntity* e = m_path.GetEntity();
    IWalkPath* path = e ? dynamic_cast<IWalkPath*>(e) : nullptr;
    if (!path) {
        GoIdle();
        return;
    }
    const int count = path->GetNumPoints();
    const Matrix4& world = GetWorldMatrix();
    const Vec3 base = GetPosition() - world.TransformVector(m_moverDeltaPosition);
    const Vec3 drop(0.0f, HUMAN_PATH_DROP, 0.0f);
    Vec3 target = path->GetPointPos(int(m_pathPoint)) - drop;
    bool ended = count <= 0;
    // A path holds at most a few thousand points: the walk over them ends. A point that
    // is no place is passed over like one already reached.
    while (!ended && (!HumanFinite(target) || (target - base).LengthSquared() < 1.0f)) {
        ++m_pathPoint;
        if (m_pathPoint >= u32(count)) {
            ended = true;
            break;
        }
        target = path->GetPointPos(int(m_pathPoint)) - drop;
    }
    if (ended) {
        // Idle must come before the event: a listener may give a new order at once, and going idle
        // afterwards would wipe it out. A soldier still idle after the event takes one last step
        // towards the final point.
        GoIdle();
        ActionList::FireForEntity(m_targetReachedEvent, nullptr, this);
        if (count <= 0 || !HumanFinite(target) || HasFlags(ENTITY_REMOVED) || m_state != HUMAN_IDLE)
            return;
    }
    SteerTo(target);
}

void HumanEntity::UpdateGoal()
{
    if (SteerTo(m_goal)) {
        GoIdle();
        ActionList::FireForEntity(m_targetReachedEvent, nullptr, this);
    }
}

void HumanEntity::UpdateIdle(float dt)
{
    if (m_armed) {
        ScanEnemies(dt);
        if (m_targetCount > 0) {
            SetState(HUMAN_ATTACK, HUMAN_ACT_FIRE);
            return;
        }
    }
    // An idle soldier that has been out of view for more than 10 s goes inactive, armed or not.
    // Update does nothing for it from then on; it takes EnableAi, Attack or a walking order to
    // wake it.
    Scene* scene = Scene::Get();
    if (scene && m_sceneItem >= 0 && !scene->IsItemVisible(m_sceneItem, GetEntityView().frame)) {
        m_idleTimer += dt;
        if (m_idleTimer > HUMAN_UNSEEN_LIMIT)
            SetState(HUMAN_INACTIVE, HUMAN_ACT_NONE);
    } else {
        m_idleTimer = 0.0f;
    }
}

// A named target is faced as long as its id resolves, with no range test and no scan. Otherwise
// the first scanned enemy is used, and an empty list ends the attack.
void HumanEntity::UpdateAttack(float dt)
{
    if (BaseEntity* t = m_target.GetEntity()) {
        FacePoint(GetPosition(), t->GetPosition());
        return;
    }
    ScanEnemies(dt);
    if (m_targetCount == 0) {
        GoIdle();
        return;
    }
    if (BaseEntity* first = FirstTarget())
        FacePoint(GetPosition(), first->GetPosition());
}

void HumanEntity::Update()
{
    const float dt = EntityContainer::s_frameTime;
    // The animation has to run first, since the walking states below work on the step it has just
    // made.
    AnimatedEntity::Update();
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (!IsAlive()) {
        if (HasRagdoll())
            return;
        // The old body has to go before the ragdoll appears, or the two would occupy the same
        // place. Without a ragdoll the soldier is removed; with one, updating is switched off, as
        // no state handler runs for the dead.
        DestroyPhysics();
        if (!CreateRagdoll(this, m_deathBlowSet ? &m_deathBlow : nullptr)) {
            Remove();
            return;
        }
        if (m_actor && m_actor->IsDynamic())
            m_actor->WakeUp(0.4f);
        ClearFlags(ENTITY_UPDATING);
        SetUpdating(false);
        return;
    }
    switch (m_state) {
    case HUMAN_IDLE:
        UpdateIdle(dt);
        break;
    case HUMAN_PATH:
        UpdatePath();
        break;
    case HUMAN_GOAL:
        UpdateGoal();
        break;
    case HUMAN_ATTACK:
        UpdateAttack(dt);
        break;
    default:
        break;
    }
}

void HumanEntity::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    AnimatedEntity::HandleSequenceEvent(event, text);
    // The firing animation sets the rate of fire, one shot per event; a beat outside the attack
    // state or after death is dropped. The named target goes before the scanned one.
    if (event.type != HUMAN_FIRE_EVENT || m_state != HUMAN_ATTACK || !IsAlive())
        return;
    BaseEntity* target = m_target.GetEntity();
    if (!target)
        target = FirstTarget();
    if (target)
        Fire(target);
}

void HumanEntity::Fire(BaseEntity*) {}

void HumanEntity::DebugDraw()
{
    BaseEntity::DebugDraw();
    if (!IsAlive() || m_state == HUMAN_INACTIVE)
        return;
    Vec3 mn, mx;
    GetWorldBounds(mn, mx);
    const Vec3 c = (mn + mx) * 0.5f;
    u32 colour = 0xFF00FF00u;
    if (m_state == HUMAN_PATH) {
        colour = 0xFF0000FFu;
        if (auto* path = dynamic_cast<IWalkPath*>(m_path.GetEntity()))
            rend::HelperDraw::Line(c, path->GetPointPos(int(m_pathPoint)), colour);
    } else if (m_state == HUMAN_GOAL) {
        colour = 0xFF5555FFu;
        rend::HelperDraw::Line(c, m_goal, colour);
    } else if (m_state == HUMAN_ATTACK) {
        colour = 0xFFFF0000u;
        BaseEntity* t = m_target.GetEntity();
        if (!t)
            t = FirstTarget();
        if (t)
            rend::HelperDraw::Line(c, t->GetPosition(), colour);
    }
    // Two crossing diagonals stand for the world bounds; their colour shows the state.
    rend::HelperDraw::Line(mn, mx, colour);
    rend::HelperDraw::Line(Vec3(mn.x, mx.y, mn.z), Vec3(mx.x, mn.y, mx.z), colour);
}

// The hit is decided at once by the trace. The tracer launched at the end just shows the shot, cut
// to the distance of the hit or drawn over the full range on a miss.
void MachineGunner::Fire(BaseEntity* target)
{
    if (m_barrelBone < 0 || !target)
        return;
    const Vec3 b = GetBarrelEnd();
    const Vec3 d = HumanNormalize(AimPoint(target) - b);
    const Vec3 s = RandomConeDir(d, m_shotDispersion);
    TraceResult r;
    TraceFilterShooter filter(this);
    TraceHelpers::TraceLine(b, b + s * m_firingRange, r, 3u, HUMAN_SHOT_GROUPS, &filter);
    float length = m_firingRange;
    if (r.hitCount > 0) {
        BaseEntity* hit = HumanEntityOf(r.entity);
        // The push is the momentum a shell would have, although none is spawned: mass 0.01 at
        // speed 800 gives 8.
        ApplyWeaponImpulse(r.actor, s * (m_shellMass * m_shellSpeed), r.point, this);
        if (r.shape && r.shape->GetMaterial() != 0) {
            const char* impact = WeaponDefString(this, "impact_type");
            if (!impact)
                ZEL_LOG_ERROR("'%s': no impact_type", HumanDefName(this));
            else
                PlayMaterialImpact(impact, r.point, r.normal, r.shape->GetMaterial(), hit,
                                   hit && r.actor ? hit->GetActorBone(r.actor) : 0);
        }
        if (hit && !HasFlags(ENTITY_REMOVED) && !IsFriendOf(hit, this)) {
            DamageInfo info;
            info.InitWithDirection(this, this, Vec3(0.0f, 0.0f, 0.0f), s, m_shellDamage, DMG_GENERIC);
            hit->TakeDamage(info);
        }
        length = r.distance;
    }
    Tracer::Launch(b, s, m_shellSpeed, length, WeaponDefString(this, "tracer"));
}

void Rocketeer::Fire(BaseEntity* target)
{
    if (m_barrelBone < 0 || !target)
        return;
    const char* name = HumanDefName(this);
    const char* ammo = WeaponDefString(this, "ammo");
    // Disarming ends the attack; otherwise the same error would be logged with shot after shot.
    if (!ammo) {
        ZEL_LOG_ERROR("'%s': 'ammo' not defined", name);
        Disarm();
        return;
    }
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->SpawnEntity(ammo, nullptr) : nullptr;
    if (!e) {
        ZEL_LOG_ERROR("'%s': Wrong 'ammo'", name);
        Disarm();
        return;
    }
    const Vec3 b = GetBarrelEnd();
    const Vec3 d = (AimPoint(target) - b).GetNormalized();
    // A plasma bunch gets the scatter and a flight time that ends it at the firing range: 150
    // units at speed 50 are 3 s.
    if (IsGameClass(e, GameClass::PlasmaBunch)) {
        auto* bunch = static_cast<PlasmaBunch*>(e);
        const Vec3 s = RandomConeDir(d, m_shotDispersion);
        bunch->m_mass = m_shellMass;
        bunch->SetOwner(this);
        bunch->SetDamage(1.0f, m_shellDamage);
        bunch->m_speed = m_shellSpeed;
        bunch->m_flightTime = m_firingRange / m_shellSpeed;
        Matrix4 m = Matrix4::FromDirection(s);
        m.SetTranslation(b);
        bunch->SetWorldMatrix(m);
        return;
    }
    // A rocket is given the target itself and starts without scatter. Its own maximum caps the
    // speed, so a shell speed of 200 with a maximum of 120 gives 120.
    if (IsGameClass(e, GameClass::Rocket)) {
        auto* rocket = static_cast<Rocket*>(e);
        rocket->m_mass = m_shellMass;
        rocket->SetOwner(this);
        rocket->SetDamage(1.0f, m_shellDamage);
        rocket->m_speed = std::min(m_shellSpeed, rocket->m_maxSpeed);
        rocket->SetTarget(target);
        Matrix4 m = Matrix4::FromDirection(d);
        m.SetTranslation(b);
        rocket->SetWorldMatrix(m);
        return;
    }
    // Ammo of another class has been spawned by now, so it must be taken out of the world before
    // the soldier is disarmed.
    e->Remove();
    ZEL_LOG_ERROR("'%s': Wrong 'ammo'", name);
    Disarm();
}

} // namespace zel::ai
