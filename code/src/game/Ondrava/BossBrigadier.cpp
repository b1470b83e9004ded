// BossBrigadier: appearing, turning to the player, the strike with its hostile locations,
// pain, teleport and the end in rage.
#include "game/Ondrava/BossBrigadier.h"

#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/Tentacles.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/entities/ScreenEffects.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Variant.h"
#include "script/ScriptTable.h"

namespace zel::ai {

namespace {

constexpr i32 BOSS_WAIT = STATE_RESULT_WAIT;
// Returned once a state has handed the thread on with ChangeState, or when it has nothing left to
// do.
constexpr i32 BOSS_DONE = 2;
// Encodes the stage in which the same state continues. BossStage(0) repeats it from the start, as
// StateWait does.
constexpr i32 BossStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}
constexpr float BOSS_TIMER_EPSILON = 1e-6f;
constexpr float BOSS_TURN_SPEED = 5.0f; // radians a second
constexpr float BOSS_DIR_EPSILON = 1.1920929e-7f;
// Dealt by the boss to itself, at most once in each strike, when its tentacles come up in a
// hostile location.
constexpr float BOSS_HOSTILE_DAMAGE = 10.0f;

constexpr i32 BOSS_ACT_OPEN = 7;
constexpr i32 BOSS_ACT_STAND_ATTACK = 20;
constexpr i32 BOSS_ACT_PAIN = 73;
constexpr i32 BOSS_ACT_AGGRESSIVE_IDLE = 82;
constexpr i32 BOSS_ACT_TELEPORT_START = 84;
constexpr i32 BOSS_ACT_TELEPORT_FINISH = 85;
constexpr i32 BOSS_ACT_ATTACK_STEP1 = 86;
constexpr i32 BOSS_ACT_ATTACK_STEP2 = 87;
constexpr i32 BOSS_ACT_ATTACK_STEP3 = 88;

zelUnk* CreateBossBrigadierObject()
{
    return BossBrigadier::Create();
}

const MemberInfo BOSS_MEMBERS[] = {
    ZEL_MEMBER_ACTION(BossBrigadier, BossAppear),
    ZEL_MEMBER_ACTION(BossBrigadier, DisableAttack),
    ZEL_MEMBER_ACTION(BossBrigadier, EnableAttack),
    ZEL_MEMBER_ACTION(BossBrigadier, ForceAttack),
    ZEL_MEMBER_STATE(BossBrigadier, Appear, 1000),
    ZEL_MEMBER_STATE(BossBrigadier, Wait, 1001),
    ZEL_MEMBER_STATE(BossBrigadier, Attack, 1002),
    ZEL_MEMBER_STATE(BossBrigadier, Pain, 1003),
    ZEL_MEMBER_STATE(BossBrigadier, Teleport, 1004),
    ZEL_MEMBER_STATE(BossBrigadier, Rage, 1005),
    ZEL_MEMBER_STATE(BossBrigadier, ForceAttack, 1006),
    ZEL_MEMBER_OUTPUT(BossBrigadier, m_diedEvent, "OnDie"),
    ZEL_MEMBER_FIELD(BossBrigadier, m_tagPrefix, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "tag_prefix"),
};

// Overwrites the value only with a finite number from the table. A missing or unusable key leaves
// the default that the caller put there.
void BossShakeValue(const ScriptDict& shake, const char* key, float& value)
{
    float v = value;
    if (shake.GetFloat(key, v) && std::isfinite(v))
        value = v;
}

// The boss's state that is not a reflected member: its handles, switches and timers.
struct BossSavedState {
    // The record is written and read as raw bytes, so the order, types and sizes of these fields
    // are the save format. A change to them makes older saves unreadable or shifts their values.
    // This field holds the plain value of the entity handle.
    i32 tentacles;
    u8 waiting, attackEnabled, hitHostile, applyShake;
    float timer;
    float attackPoint[3];
    float teleportTarget[3];
    float teleportStartHeight;
};

} // namespace

ClassDesc BossBrigadier::s_classDesc = {"BossBrigadier", sizeof(BossBrigadier), &CreateBossBrigadierObject,
                                        &zelUnk::Destroy, &BaseCharacter::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList BossBrigadier::s_members = {BOSS_MEMBERS, sizeof(BOSS_MEMBERS) / sizeof(BOSS_MEMBERS[0]),
                                             "BossBrigadier", &BaseCharacter::s_members};

BaseEntity* BossBrigadier::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) BossBrigadier;
}

BossBrigadier::BossBrigadier()
{
    SetClassDesc(&s_classDesc);
    m_hullType = 0; // the human hull
}

// The actions linked to the death event are released through ActionList, so the list has to be
// cleared here.
BossBrigadier::~BossBrigadier()
{
    ActionList::Clear(m_diedEvent);
    m_tagPrefix.clear();
    m_thread.Clear();
}

const MemberList* BossBrigadier::GetMembers() const
{
    return &s_members;
}

Tentacles* BossBrigadier::GetTentacles() const
{
    return Tentacles::Of(m_tentacles);
}

// Prepares the boss but leaves it hidden and idle. The thread is already put into Appear, yet
// Update does not run it until BossAppear clears m_waitingToAppear.
void BossBrigadier::Spawn(const ScriptDict& def)
{
    BaseCharacter::Spawn(def);
    // Defaults go in first and the definition then overrides them. The same pattern serves the
    // attack delay below.
    m_distToTeleport = 80.0f;
    def.GetFloat("dist_to_teleport", m_distToTeleport);
    m_timeBeforeAttack = 2.0f;
    def.GetFloat("time_before_attack", m_timeBeforeAttack);
    // The definition may name the boss's tag points; a map's "tag_prefix" comes later and wins.
    const char* prefix = nullptr;
    if (def.GetString("tag_prefix", prefix) && prefix)
        m_tagPrefix = prefix;
    m_waitingToAppear = true;
    m_thread.SetOwner(this);
    m_thread.ChangeState("Appear", 0.0f, 0.0f);
    m_applyShake = false;
    const char* tentacles = nullptr;
    if (def.GetString("tentacles", tentacles) && tentacles && *tentacles)
        m_tentacles = Tentacles::SpawnFor(this, tentacles);
    // The shake belongs to the tentacle strike, so its settings are read only if the tentacles
    // were really created. They come from the entity's own definition table when there is one,
    // otherwise from the dictionary passed in.
    if (GetTentacles()) {
        const ScriptDict* table = GetDef() ? &GetDef()->table : &def;
        table->GetBool("apply_shake", m_applyShake);
        if (m_applyShake) {
            m_shakeRadius = 10.0f;
            m_shakeAmplitude = 5.0f;
            m_shakeFrequency = 50.0f;
            m_shakeDuration = 1.0f;
            ScriptDict shake;
            if (table->GetDict("shake", shake)) {
                BossShakeValue(shake, "radius", m_shakeRadius);
                BossShakeValue(shake, "amplitude", m_shakeAmplitude);
                BossShakeValue(shake, "frequency", m_shakeFrequency);
                BossShakeValue(shake, "duration", m_shakeDuration);
            }
        }
    }
    SetFlags(ENTITY_HIDDEN);
    SetActivity(ANIM_ACTIVITY_NONE, false, true);
}

// Puts the boss into a still pose for the time before it appears. StateAppear later starts the
// same activity again, and then it plays at its normal course.
bool BossBrigadier::PostSpawn()
{
    if (!AnimatedEntity::PostSpawn())
        return false;
    RenderModel* model = GetModelData();
    // Frozen in the first frame of its rising: the next update poses it and reports the
    // activity finished.
    if (model && model->HasActivity(BOSS_ACT_OPEN)) {
        SetActivity(BOSS_ACT_OPEN, false, true);
        // SetActivity may not have taken the activity, so the freeze is applied only when it is
        // really the current one. Otherwise the zero speed would stop some other activity.
        if (m_currentActivity == BOSS_ACT_OPEN) {
            m_localTime = m_prevLocalTime = 0.0f;
            m_speedFactor = 0.0f;
            m_cycled = false;
            m_lastFrame = false;
            m_playOneFrame = true;
        }
    }
    return true;
}

bool BossBrigadier::CreatePhysics()
{
    return BaseCharacter::CreatePhysics();
}

// Damage from the current player is dropped entirely. The boss is hurt through the hostile
// locations instead: RunStrike passes a DamageInfo in which it names no attacker. What gets
// through goes directly to BaseEntity, past the handling in BaseCharacter.
void BossBrigadier::TakeDamage(const DamageInfo& info)
{
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    if (player && info.attacker == player)
        return;
    BaseEntity::TakeDamage(info);
}

// Runs one frame in a fixed order: animation, movement, timer, state thread, then turning. While
// the boss waits to appear only the animation part runs, so neither its timer nor its states
// advance.
void BossBrigadier::Update()
{
    AnimatedEntity::Update();
    if (m_waitingToAppear || HasFlags(ENTITY_REMOVED))
        return;
    const float dt = EntityContainer::s_frameTime;
    // The mover's step is in the boss's own space. It is transformed as a vector, so it takes on
    // the boss's orientation but not its position.
    const Vec3 world = GetWorldMatrix().TransformVector(m_moverDeltaPosition);
    MoveBrigadierBody(*this, world, dt);
    // Cleared before every run of the thread, so a state has to ask for turning each frame.
    // StateWait does so, and turning stops by itself as soon as another state takes over.
    m_turnToPlayer = false;
    if (m_timer > 0.0f)
        m_timer -= dt;
    m_thread.Run();
    // A state may have removed the boss during the run, as StateRage does, and a removed entity
    // must not be turned any more.
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (m_turnToPlayer)
        TurnToPlayer(dt);
}

// Turns the boss toward the player by a limited angle each frame. Without a player it keeps its
// direction.
void BossBrigadier::TurnToPlayer(float dt)
{
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    if (!player)
        return;
    const Matrix4& world = GetWorldMatrix();
    const Vec3 d = BrigadierFacing(GetPosition(), player->GetPosition());
    const Vec3 local = world.InverseAffine().TransformVector(d);
    // Forward is the negative z axis, so a player straight ahead gives the local direction (0, 0,
    // -1) and an angle of atan2(0, 1) = 0. One along the local x axis gives atan2(1, 0), about
    // 1.57.
    float a = std::atan2(local.x, -local.z);
    // At a frame time of 0.02 seconds the step is 5 * 0.02 = 0.1 radians, so an angle of 1.57 is
    // cut to 0.1. A smaller angle than the step is used whole, which keeps the boss from swinging
    // past the player.
    const float step = BOSS_TURN_SPEED * dt;
    if (std::fabs(a) > step)
        a = a > 0.0f ? step : -step;
    Matrix4 turned = Matrix4::RotationY(-a) * world;
    // The old translation is put back after the multiplication, so that the turn changes the
    // orientation and leaves the boss where it stands.
    turned.SetTranslation(world.GetTranslation());
    SetPivotMatrices(turned);
}

// Picks the tag point farthest from the player among those the hook returns, and stores it in
// m_teleportTarget. With no player or no usable point it returns false and leaves the earlier
// target untouched.
bool BossBrigadier::FindTeleportSpot()
{
    BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
    if (!player)
        return false;
    const Vec3 p = player->GetPosition();
    BaseEntity* points[TAG_POINT_MAX_RESULTS];
    const int n = GetGameHooks().FindTagPoints(p, -1.0f, m_distToTeleport, m_tagPrefix.c_str(), points,
                                               TAG_POINT_MAX_RESULTS);
    const Vec3 self = GetPosition();
    bool found = false;
    float bestDistance = 0.0f;
    Vec3 best;
    for (int i = 0; i < n; ++i) {
        if (!points[i])
            continue;
        const Vec3 t = points[i]->GetPosition();
        const float dx = t.x - self.x;
        const float dz = t.z - self.z;
        // Points less than one unit away on the ground plane are skipped, since going there would
        // not move the boss. Height is left out: a point 0.6 off in both x and z gives 0.72 and is
        // dropped, whatever its y.
        if (dx * dx + dz * dz < 1.0f)
            continue;
        const float d = t.DistanceSquared(p);
        // Squared distances are enough for comparing. Of the values 9, 25 and 25 the second point
        // wins, because an equal distance does not replace the best one.
        if (!found || d > bestDistance) {
            found = true;
            best = t;
            bestDistance = d;
        }
    }
    if (found)
        m_teleportTarget = best;
    return found;
}

// --- actions ---

void BossBrigadier::ActionBossAppear(ActionCall*)
{
    ClearFlags(ENTITY_HIDDEN);
    // From the next update on the thread runs, and Appear begins at its stage 0.
    m_waitingToAppear = false;
}

void BossBrigadier::ActionDisableAttack(ActionCall*)
{
    // Only StateWait reads this switch. A strike already under way goes on to its end, and a
    // forced attack does not ask for it.
    m_attackEnabled = false;
}

void BossBrigadier::ActionEnableAttack(ActionCall*)
{
    m_attackEnabled = true;
}

// Sends the boss to strike at a named entity, whatever state it is in. Without a usable name, a
// container or a matching entity it only logs a warning, and the current state continues.
void BossBrigadier::ActionForceAttack(ActionCall* call)
{
    // A dead boss has to reach Rage, which fires the death event and removes it. A new strike
    // would pull it out of that sequence.
    if (IsDead()) {
        ZEL_LOG_WARNING("Can't command to dead body");
        return;
    }
    const char* name = call && !call->params.IsNone() ? call->params.ToString() : nullptr;
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* target = name && *name && container ? container->FindEntityByName(name) : nullptr;
    if (!target) {
        ZEL_LOG_WARNING("ForceAttack: '%s' names no entity; the boss '%s' ignores it", name ? name : "",
                        GetName() ? GetName() : GetDefName());
        return;
    }
    // Stored before the state change, because a forced strike does not choose a point of its own.
    // It is the position at the time of the command, so a target that moves afterwards is not
    // followed.
    m_attackPoint = target->GetPosition();
    m_thread.ChangeState("ForceAttack", 0.0f, 0.0f);
}

// --- states ---

i32 BossBrigadier::StateAppear(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        // Plays the rising from its beginning and replaces the frozen pose left by PostSpawn.
        SetActivity(BOSS_ACT_OPEN, false, true);
        return BossStage(1);
    case 1:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        m_thread.ChangeState("Wait", 0.0f, 0.0f);
        return BOSS_DONE;
    default:
        return BOSS_DONE;
    }
}

// The resting state between strikes. It turns to the player and looks once a second whether
// attacking is allowed.
i32 BossBrigadier::StateWait(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(ANIM_ACTIVITY_IDLE, true, true);
        m_timer = 1.0f;
        return BossStage(1);
    case 1:
        m_turnToPlayer = true;
        if (m_timer >= BOSS_TIMER_EPSILON)
            return BOSS_WAIT;
        if (m_attackEnabled) {
            m_thread.ChangeState("Attack", 0.0f, 0.0f);
            return BOSS_DONE;
        }
        // With attacks disabled the state starts over with a new second on the timer. Enabling
        // them therefore takes effect at the end of the running second, not at once.
        return BossStage(0);
    default:
        return BOSS_DONE;
    }
}

// Carries out a strike for both Attack and ForceAttack: wind-up, a looped delay, the tentacles'
// blow, then recovery. The two differ only in the source of the point, which a forced strike has
// already received in m_attackPoint.
i32 BossBrigadier::RunStrike(StateRecord* s, bool forced)
{
    switch (s->stage) {
    case 0:
        // Cleared once per strike, so that each strike can hurt the boss again but only one time.
        m_hitHostileLocation = false;
        SetActivity(BOSS_ACT_ATTACK_STEP1, false, true);
        return BossStage(1);
    case 1: {
        if (!IsActivityFinished())
            return BOSS_WAIT;
        m_timer = m_timeBeforeAttack;
        if (!forced) {
            BaseCharacter* player = BaseCharacter::GetCurrentPlayer();
            if (!player) {
                m_thread.ChangeState("Wait", 0.0f, 0.0f);
                return BOSS_DONE;
            }
            // The player's position is taken here, before the delay, and is not refreshed. With
            // the default of 2 seconds the player has that long to leave the spot.
            m_attackPoint = player->GetPosition();
        }
        SetActivity(BOSS_ACT_ATTACK_STEP2, true, true);
        return BossStage(2);
    }
    case 2: {
        if (m_timer >= BOSS_TIMER_EPSILON)
            return BOSS_WAIT;
        // The tentacles are an entity of their own and are looked up anew in each stage that uses
        // them, since they can be gone by then. Without them the strike is given up and the boss
        // goes back to Wait.
        Tentacles* t = GetTentacles();
        if (!t) {
            m_thread.ChangeState("Wait", 0.0f, 0.0f);
            return BOSS_DONE;
        }
        t->Show(m_attackPoint, GetRotation());
        t->SetActivity(BOSS_ACT_STAND_ATTACK, false, true);
        if (m_applyShake)
            if (ScreenEffects* fx = ScreenEffects::Get())
                fx->AddShake(m_attackPoint, m_shakeDuration, m_shakeRadius, m_shakeAmplitude, m_shakeFrequency);
        return BossStage(3);
    }
    case 3: {
        Tentacles* t = GetTentacles();
        if (!t) {
            m_thread.ChangeState("Wait", 0.0f, 0.0f);
            return BOSS_DONE;
        }
        // Tested on every run while the tentacles are out, so a hit may also come late in their
        // activity. The flag is set before the damage and stops a second hit in the following
        // frames.
        if (!m_hitHostileLocation && t->IsInHostileLocation()) {
            m_hitHostileLocation = true;
            // No attacker is filled in, so that the boss's own TakeDamage does not drop this as
            // damage from the player.
            DamageInfo self;
            self.direction = Vec3(0.0f, 1.0f, 0.0f);
            self.position = GetPosition();
            self.value = BOSS_HOSTILE_DAMAGE;
            self.type = DMG_CLUB;
            TakeDamage(self);
        }
        // The tentacles finish their activity even after a hostile hit. Only then are they hidden
        // and the outcome decided.
        if (!t->IsActivityFinished())
            return BOSS_WAIT;
        t->Hide();
        // Pain plays the recovery activity itself, so stage 4 is passed over on this path.
        if (m_hitHostileLocation) {
            m_thread.ChangeState("Pain", 0.0f, 0.0f);
            return BOSS_DONE;
        }
        SetActivity(BOSS_ACT_ATTACK_STEP3, false, true);
        return BossStage(4);
    }
    case 4:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        m_thread.ChangeState("Wait", 0.0f, 0.0f);
        return BOSS_DONE;
    default:
        m_thread.ChangeState("Wait", 0.0f, 0.0f);
        return BOSS_DONE;
    }
}

i32 BossBrigadier::StateAttack(StateRecord* s)
{
    return RunStrike(s, false);
}

i32 BossBrigadier::StateForceAttack(StateRecord* s)
{
    return RunStrike(s, true);
}

i32 BossBrigadier::StatePain(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(BOSS_ACT_PAIN, false, true);
        return BossStage(1);
    case 1:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        SetActivity(BOSS_ACT_ATTACK_STEP3, false, true);
        return BossStage(2);
    case 2:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        // RunStrike does not test whether its damage killed the boss. That is decided here, after
        // the pain and the recovery have played: a dead boss goes into Rage, a living one
        // teleports.
        m_thread.ChangeState(IsDead() ? "Rage" : "Teleport", 0.0f, 0.0f);
        return BOSS_DONE;
    default:
        return BOSS_DONE;
    }
}

i32 BossBrigadier::StateTeleport(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        // The search comes before any change to the body, so a failure can return to Wait with
        // nothing to undo.
        if (!FindTeleportSpot()) {
            m_thread.ChangeState("Wait", 0.0f, 0.0f);
            return BOSS_DONE;
        }
        // Remembered before the sinking starts, because stage 1 needs to know how far the activity
        // has carried the boss down.
        m_teleportStartHeight = GetPosition().y;
        SetActivity(BOSS_ACT_TELEPORT_START, false, true);
        SwitchBrigadierBody(*this, false);
        return BossStage(1);
    case 1: {
        if (!IsActivityFinished())
            return BOSS_WAIT;
        Vec3 to = m_teleportTarget;
        // Places the boss as far below the target as it sank below its start. Starting at 10 and
        // now at 7, it has sunk 3, so a target height of 2 gives -1, and the rising activity
        // begins from there.
        to.y -= m_teleportStartHeight - GetPosition().y;
        if (BaseCharacter* player = BaseCharacter::GetCurrentPlayer())
            SetPositionDirection(to, BrigadierFacing(to, player->GetPosition()));
        else
            SetPosition(to);
        SetActivity(BOSS_ACT_TELEPORT_FINISH, false, true);
        return BossStage(2);
    }
    case 2:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        m_thread.ChangeState("Wait", 0.0f, 0.0f);
        // The state change is already made, but this function still runs to its end. The final
        // height and the body have to be restored here, as Wait does neither.
        FinishBrigadierRise(*this, m_teleportTarget.y);
        SwitchBrigadierBody(*this, true);
        return BOSS_DONE;
    default:
        return BOSS_DONE;
    }
}

i32 BossBrigadier::StateRage(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        SetActivity(BOSS_ACT_AGGRESSIVE_IDLE, false, true);
        return BossStage(1);
    case 1:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        SetActivity(BOSS_ACT_TELEPORT_START, false, true);
        // The body is not switched back as in Teleport, because the boss is removed at the end of
        // this activity.
        SwitchBrigadierBody(*this, false);
        return BossStage(2);
    case 2:
        if (!IsActivityFinished())
            return BOSS_WAIT;
        // The event is fired while the boss is still in place and can be passed as its source.
        // Removal follows afterwards.
        ActionList::FireForEntity(m_diedEvent, nullptr, this);
        Remove();
        // The tentacles are a separate entity and would stay behind if they were not removed with
        // the boss. The handle is cleared so that nothing looks them up again.
        if (Tentacles* t = GetTentacles())
            t->Remove();
        m_tentacles = EntityId();
        return BOSS_DONE;
    default:
        return BOSS_DONE;
    }
}

// --- save games ---

bool BossBrigadier::SaveBinary(FileHandle& out)
{
    // The order is base class, record, thread. LoadBinary reads in the same order, so a change in
    // one has to be made in the other.
    if (!BaseCharacter::SaveBinary(out))
        return false;
    BossSavedState st = {};
    st.tentacles = m_tentacles.value;
    st.waiting = m_waitingToAppear;
    st.attackEnabled = m_attackEnabled;
    st.hitHostile = m_hitHostileLocation;
    st.applyShake = m_applyShake;
    st.timer = m_timer;
    for (int i = 0; i < 3; ++i) {
        // Indexing from the address of x relies on x, y and z lying next to each other as floats.
        st.attackPoint[i] = (&m_attackPoint.x)[i];
        st.teleportTarget[i] = (&m_teleportTarget.x)[i];
    }
    st.teleportStartHeight = m_teleportStartHeight;
    if (out.Write(&st, sizeof(st)) != sizeof(st))
        return false;
    return m_thread.SaveBinary(out);
}

bool BossBrigadier::LoadBinary(FileHandle& in)
{
    if (!BaseCharacter::LoadBinary(in))
        return false;
    BossSavedState st = {};
    // The record is read completely before any member is set, so a short read changes none of the
    // fields below.
    if (in.Read(&st, sizeof(st)) != sizeof(st)) {
        ZEL_LOG_ERROR("'%s': the saved boss is cut short", GetDefName());
        return false;
    }
    m_tentacles = EntityId(st.tentacles);
    m_waitingToAppear = st.waiting != 0;
    m_attackEnabled = st.attackEnabled != 0;
    m_hitHostileLocation = st.hitHostile != 0;
    m_applyShake = st.applyShake != 0;
    // An infinite timer would never count down and would hold a state in its waiting stage for
    // good. Zero lets the wait end at the next run.
    m_timer = std::isfinite(st.timer) ? st.timer : 0.0f;
    m_attackPoint = Vec3(st.attackPoint[0], st.attackPoint[1], st.attackPoint[2]);
    m_teleportTarget = Vec3(st.teleportTarget[0], st.teleportTarget[1], st.teleportTarget[2]);
    m_teleportStartHeight = st.teleportStartHeight;
    // The owner is set before the thread is read, as Spawn does before its first state change.
    m_thread.SetOwner(this);
    return m_thread.LoadBinary(this, in);
}

} // namespace zel::ai
