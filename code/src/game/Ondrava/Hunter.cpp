// Hunter: claws, bite, the scripted leap, the head turn, the corpse glow and the search,
// pull and devouring of corpses.
#include "game/Ondrava/Hunter.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "rendersystem/Pins.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/Hull.h"
#include "game/Ondrava/MeleeMonsterClasses.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

// Runs a monster that claws, bites, leaps on command and drags corpses to its mouth to devour
// them. StateAttack picks a blow with ChooseAttack, which sets the bone and box that
// ApplyAttackHits tests while the hit tracker's time window is open; frame commands open and close
// that window. Without an enemy, TrySpecialAction looks for a corpse and StateConsume walks to it,
// claims it and feeds, while frame commands grab and release the chest body that PullCorpse moves.
// The corpse is held by handle and looked up again at each use, because it can vanish at any time.
extern CVar ai_monsterThink;

namespace {

constexpr float HUNTER_PI = 3.14159265f;
constexpr float HUNTER_DEG = HUNTER_PI / 180.0f;
constexpr i32 HUNTER_WAIT = STATE_RESULT_WAIT;
constexpr i32 HUNTER_DONE = 2;

constexpr i32 HUNTER_RUN = 10;
constexpr i32 HUNTER_WALK = 9;
constexpr i32 HUNTER_FALL = 13;
constexpr i32 HUNTER_STAND_JUMP = 17;
constexpr i32 HUNTER_STAND_JUMP_STOP = 18;
constexpr i32 HUNTER_STAND_LANDING = 19;
constexpr i32 HUNTER_STAND_ATTACK = 20;
constexpr i32 HUNTER_STAND_ATTACK2 = 21;
constexpr i32 HUNTER_STAND_ATTACK3 = 22;
constexpr i32 HUNTER_KNOCK_DOWN_LEFT = 32;
constexpr i32 HUNTER_KNOCK_DOWN_RIGHT = 33;
constexpr i32 HUNTER_EVADE = 78;
constexpr i32 HUNTER_AGGRESSIVE_IDLE = 82;
constexpr i32 HUNTER_THREAT = 83;
constexpr i32 HUNTER_DEVOUR = 99;

constexpr i32 HUNTER_CMD_START_PULL = 13;
constexpr i32 HUNTER_CMD_STOP_PULL = 14;
constexpr i32 HUNTER_CMD_ATTACK_START = 23;
constexpr i32 HUNTER_CMD_ATTACK_STOP = 24;

constexpr const char* HUNTER_PAIN_SOUND = "monster_persecutor_pain";

// The number added here is the case that the state's switch on stage takes next.
constexpr i32 HunterStage(i32 n)
{
    return STATE_RESULT_CONTINUE + n;
}

zelUnk* CreateHunterObject()
{
    return Hunter::Create();
}

// Brings an angle into the range -180 to 180: 270 becomes -90 and -190 becomes 170. NaN and
// infinity give 0, so a bad angle can't stick in the head pose.
float HunterWrap180(float a)
{
    if (!std::isfinite(a))
        return 0.0f;
    a = std::fmod(a, 360.0f);
    if (a > 180.0f)
        a -= 360.0f;
    if (a < -180.0f)
        a += 360.0f;
    return a;
}

// No call, no parameter and an empty text all give null, so the actions need a single test.
const char* HunterParamText(const ActionCall* call)
{
    if (!call || call->params.IsNone())
        return nullptr;
    const char* text = call->params.ToString();
    return (text && *text) ? text : nullptr;
}

float HunterDefFloat(const ScriptDict& def, const char* key, float fallback)
{
    float v = fallback;
    def.GetFloat(key, v);
    return std::isfinite(v) ? v : fallback;
}

void HunterStopNav(MonsterNavigation& nav)
{
    NavGoal stop;
    nav.SetGoal(stop, 0);
}

// The "sword" impact of the material of the actor's first shape.
void HunterImpact(PhysicsActor* actor, const Vec3& at, const Vec3& normal, BaseEntity* hit, i32 bone)
{
    GameMaterialManager* materials = GameMaterialManager::Get();
    // An impact is decoration, so a missing actor, shape or material manager just means no effect.
    if (!actor || !actor->actor || actor->actor->GetShapeCount() == 0 || !materials)
        return;
    GameMaterial* gm = PhysicsShared::GetShapeGameMaterial(*actor->actor->GetShapes()[0]);
    if (!gm)
        gm = materials->GetDefault();
    if (gm)
        materials->PlayEffect(gm, at, normal, "sword", hit, bone, 7u);
}

// The saved name is the field's own text, so renaming a field also changes its name in saved
// games.
#define ZEL_HUNTER_SAVED(field, type) ZEL_MEMBER_FIELD(Hunter, field, type, MEMBER_SAVED, #field)

const MemberInfo HUNTER_MEMBERS[] = {
    ZEL_HUNTER_SAVED(m_attackActivity, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_lastCorpseSearchTime, MEMBER_FLOAT),
    ZEL_HUNTER_SAVED(m_attackBone, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_isPullingCorpse, MEMBER_BOOL),
    ZEL_HUNTER_SAVED(m_isShotDown, MEMBER_BOOL),
    ZEL_HUNTER_SAVED(m_distToSenseCorpses, MEMBER_FLOAT),
    ZEL_HUNTER_SAVED(m_jumpSpeed, MEMBER_VECTOR),
    ZEL_HUNTER_SAVED(m_biteProbability, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_rightClawBoneIdx, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_leftClawBoneIdx, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_tongueBoneIdx, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_lastFrameEnemyCollided, MEMBER_INT),
    ZEL_HUNTER_SAVED(m_corpseToConsume, MEMBER_ENTITY_HANDLE),
    ZEL_HUNTER_SAVED(m_watchEntity, MEMBER_ENTITY_HANDLE),
    ZEL_HUNTER_SAVED(m_pullStartDist, MEMBER_FLOAT),
    ZEL_HUNTER_SAVED(m_pullOrigin, MEMBER_VECTOR),
    ZEL_HUNTER_SAVED(m_pullDestination, MEMBER_VECTOR),
    ZEL_HUNTER_SAVED(m_pullStartTime, MEMBER_FLOAT),
    ZEL_HUNTER_SAVED(m_bKnockedInJump, MEMBER_BOOL),
    ZEL_HUNTER_SAVED(m_glowFadeoutTimer, MEMBER_FLOAT),
    ZEL_MEMBER_STATE(Hunter, Attack, 0),
    ZEL_MEMBER_STATE(Hunter, AfterAttack, 1),
    ZEL_MEMBER_STATE(Hunter, JumpAttack, 2),
    ZEL_MEMBER_STATE(Hunter, Consume, 3),
    ZEL_MEMBER_ACTION(Hunter, ConsumeMonster),
    ZEL_MEMBER_ACTION(Hunter, JumpAndAttack),
    ZEL_MEMBER_ACTION(Hunter, WatchEntity),
};

#undef ZEL_HUNTER_SAVED

} // namespace

ClassDesc Hunter::s_classDesc = {"Hunter", sizeof(Hunter), &CreateHunterObject, &zelUnk::Destroy,
                                 &BaseMonster::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList Hunter::s_members = {HUNTER_MEMBERS, sizeof(HUNTER_MEMBERS) / sizeof(HUNTER_MEMBERS[0]), "Hunter",
                                      &BaseMonster::s_members};

BaseEntity* Hunter::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) Hunter;
}

Hunter::Hunter()
{
    SetClassDesc(&s_classDesc);
    // Picks the row of the hull table that Hull::InitSmallHull can resize.
    m_hullType = SMALL_HULL;
    m_hitTracker.startTime = -1.0f;
    m_hitTracker.hitCount = 0;
    m_hitTracker.previousCount = 0;
    SetAttackBox(HUNTER_CLAW_BOX);
}

Hunter::~Hunter()
{
    m_hitTracker.hitCount = 0;
    m_hitTracker.previousCount = 0;
}

const MemberList* Hunter::GetMembers() const
{
    return &s_members;
}

// Taking the array by reference with its sizes makes the compiler reject a box that isn't two
// corners of three numbers.
void Hunter::SetAttackBox(const float (&box)[2][3])
{
    m_hitTracker.box[0] = Vec3(box[0][0], box[0][1], box[0][2]);
    m_hitTracker.box[1] = Vec3(box[1][0], box[1][1], box[1][2]);
}

void Hunter::Spawn(const ScriptDict& def)
{
    BaseMonster::Spawn(def);
    // A missing or empty name, or a monster without a model, gives -1, which the rest of the class
    // takes as no such bone.
    const auto bone = [this](const char* name) { return (name && *name && GetModelData()) ? FindBone(name) : -1; };
    const char* name = nullptr;
    m_rightClawBoneIdx = def.GetString("right_claw", name) ? bone(name) : -1;
    name = nullptr;
    m_leftClawBoneIdx = def.GetString("left_claw", name) ? bone(name) : -1;
    // The tongue bone's default name is "tonque", as the models spell it.
    name = "tonque";
    // A definition without the key gets the default bone. A key that is there but holds no usable
    // text gives -1, so a definition can switch the tongue off.
    if (def.GetType("tongue") == ScriptValueType::Null)
        m_tongueBoneIdx = bone(name);
    else
        m_tongueBoneIdx = def.GetString("tongue", name) ? bone(name) : -1;
    m_damage = HunterDefFloat(def, "damage", 1.0f);
    m_distToSenseCorpses = HunterDefFloat(def, "sense_dist", 20.0f);
    i32 bite = 50;
    def.GetInt("bite_probability", bite);
    // A percentage, compared with Rand() % 100 in ChooseAttack: 50 makes about half of the blows
    // at an enemy straight ahead bites.
    m_biteProbability = bite;
    m_lastFrameEnemyCollided = 0;
    m_isPullingCorpse = false;
}

void Hunter::Precache()
{
    BaseMonster::Precache();
    // Loads the pain sound ahead of time, so the first Pain doesn't have to.
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PrecacheScript(HUNTER_PAIN_SOUND);
}

void Hunter::Update()
{
    if (m_glowFadeoutTimer > 0.0f) {
        // The fresh corpse's soul glow, fading from 1 to 0: pin User3 has the models'
        // pattern add the glow alone (pin User2 would dissolve the body by the same value).
        m_glowFadeoutTimer -= EntityContainer::s_frameTime;
        if (m_renderEntity) {
            // The pin goes off in the same frame in which the timer runs out. The value beside it
            // is half the remaining time, 0.5 with one second left, and is held at 0 once the
            // timer drops below zero.
            m_renderEntity->SetPin(rend::PIN_USER3, m_glowFadeoutTimer > 0.0f ? 1 : 0);
            m_renderEntity->SetUserFloat(0, std::max(m_glowFadeoutTimer, 0.0f) * 0.5f);
        }
    }
    BaseMonster::Update();
}

bool Hunter::BecomeCorpse(const DamageInfo& damage)
{
    if (!BaseMonster::BecomeCorpse(damage))
        return false;
    // The glow starts only when the base class really made a corpse.
    m_glowFadeoutTimer = HUNTER_GLOW_TIME;
    return true;
}

bool Hunter::SaveBinary(FileHandle& out)
{
    // The tracker's data follows the base class's data, and LoadBinary must read them in this
    // order. A failure in the first part skips the second.
    return BaseMonster::SaveBinary(out) && m_hitTracker.SaveBinary(out);
}

bool Hunter::LoadBinary(FileHandle& in)
{
    // The held body part is not saved: a pull does not outlive a load.
    m_isPullingCorpse = false;
    return BaseMonster::LoadBinary(in) && m_hitTracker.LoadBinary(in);
}

void Hunter::Think()
{
    BaseMonster::Think();
    // An enemy cancels the order to watch something, so the head doesn't go back to it after the
    // fight.
    if (HasEnemy())
        m_watchEntity = EntityId();
}

bool Hunter::ShouldGib(const DamageInfo& damage)
{
    if (damage.type & DMG_NEVERGIB)
        return false;
    if (damage.type & DMG_ALWAYSGIB)
        return true;
    return m_health < -80.0f;
}

void Hunter::Pain()
{
    // Varies the pitch between 0.98 and 1.01 so that repeated cries don't sound alike.
    const float pitch = 0.98f + float(Rand()) * 0.03f / float(RAND_MAXIMUM);
    PlaySoundScript(HUNTER_PAIN_SOUND, GetPosition(), false, pitch, 1.0f, Vec3());
    BaseMonster::Pain();
}

i32 Hunter::GetDeathActivity(const DamageInfo&)
{
    // The sign of the hit angle picks the side; an angle of exactly 0 falls to the left.
    return m_hitFromAngle > 0.0f ? HUNTER_KNOCK_DOWN_RIGHT : HUNTER_KNOCK_DOWN_LEFT;
}

float Hunter::GetTurnSpeed()
{
    // Turns at a third of the usual rate while running, so a run bends in wide curves.
    return m_currentActivity == HUNTER_RUN ? 90.0f : 270.0f;
}

// --- the head ---

void Hunter::OnThink()
{
    // During the three blows the direction is measured from the body instead of the tongue bone,
    // which the animation carries along.
    const bool striking = m_currentActivity == HUNTER_STAND_ATTACK || m_currentActivity == HUNTER_STAND_ATTACK2 ||
                          m_currentActivity == HUNTER_STAND_ATTACK3;
    // Without a tongue bone the head turns about the body's position.
    const Vec3 from = (striking || m_tongueBoneIdx < 0) ? GetPosition() : GetBoneMatrix(m_tongueBoneIdx).GetTranslation();
    const Vec3 z = GetWorldMatrix().GetRow(2);
    // Row 2 of the matrix points backwards, hence the signs: a monster looking along -Z gets 0
    // degrees, and so does a target straight ahead of it below.
    const float facing = std::atan2(-z.x, z.z) / HUNTER_DEG;
    BaseEntity* target = HasEnemy() ? GetEnemy() : nullptr;
    // The enemy comes first, then the entity a script asked to watch, then the corpse being
    // approached.
    if (!target)
        target = m_watchEntity.GetEntity();
    if (!target)
        target = m_corpseToConsume.GetEntity();
    float wanted = facing;
    if (target) {
        const Vec3 d = target->GetPosition() - from;
        // A target directly above or below has no horizontal direction, so the head then keeps to
        // the body's facing.
        if (d.x * d.x + d.z * d.z > 1e-10f)
            wanted = std::atan2(d.x, -d.z) / HUNTER_DEG;
    }
    float d = HunterWrap180(facing - wanted);
    // The head turns at most 30 degrees: a target 50 degrees to the side gives 30, and one more
    // than 90 degrees away gives 0, so the head returns to the middle.
    d = std::fabs(d) > 90.0f ? 0.0f : std::clamp(d, -30.0f, 30.0f);
    float& aim = m_poseParameters[1];
    // Limits the head to 60 degrees per second, 3 degrees in a frame of 0.05 seconds, so a change
    // of target doesn't make it jump.
    const float limit = 60.0f * EntityContainer::s_frameTime;
    aim += std::clamp(HunterWrap180(d - aim), -limit, limit);
}

// --- corpses ---

BaseMonster* Hunter::GetCorpseToConsume() const
{
    BaseEntity* e = m_corpseToConsume.GetEntity();
    // The IsA test is what makes the cast below valid, since the handle could lead to any entity.
    if (!e || e->HasFlags(ENTITY_REMOVED) || !e->IsA(&BaseMonster::s_classDesc))
        return nullptr;
    return static_cast<BaseMonster*>(e);
}

PhysicsActor* Hunter::GetGrabbedActor() const
{
    // Gives an actor only during a pull, so callers must read m_isPullingCorpse as still set until
    // they are done with it.
    BaseMonster* corpse = m_isPullingCorpse ? GetCorpseToConsume() : nullptr;
    if (!corpse || corpse->m_corpseChestBone < 0)
        return nullptr;
    return corpse->GetCorpsePartActor(corpse->m_corpseChestBone);
}

bool Hunter::TrySpecialAction()
{
    if (HasEnemy())
        return false;
    BaseMonster* corpse = FindCorpse();
    if (!corpse)
        return false;
    // Stored before the change of state, because StateConsume gives up at once when it finds no
    // corpse.
    m_corpseToConsume = corpse->GetId();
    m_thread.ChangeState("Consume", 0.0f, 0.0f);
    return true;
}

BaseMonster* Hunter::FindCorpse()
{
    const float now = EntityContainer::s_time;
    if (HasAIFlags(AIF_LIGHT_THINK) || now - m_lastCorpseSearchTime < HUNTER_CORPSE_SEARCH_INTERVAL)
        return nullptr;
    // Noted before the search, so a search without result also waits out the interval.
    m_lastCorpseSearchTime = now;
    AIManager* manager = AIManager::Get();
    if (!manager)
        return nullptr;
    BaseMonster* found[AI_MAX_CORPSES_IN_RADIUS];
    const Vec3 me = GetPosition();
    const u32 n = manager->GetCorpsesInRadius(m_distToSenseCorpses, me, found);
    // Shuffles the list so that the first suitable corpse is a random one. With three entries, the
    // last is swapped with one of indices 0 to 2, then the middle one with 0 or 1.
    for (u32 i = n; i > 1; --i)
        std::swap(found[i - 1], found[u32(Rand()) % i]);
    for (u32 i = 0; i < n; ++i) {
        BaseMonster* c = found[i];
        // Skips itself, corpses already used up, those without a chest bone, those another monster
        // has claimed, and friends.
        if (c == this || !c->HasFlags(ENTITY_USABLE) || c->m_corpseChestBone == -1 || c->GetCorpseUser() ||
            IsFriendOf(this, c))
            continue;
        // A corpse more than 5 units higher or lower is taken to be on another level.
        if (std::fabs(c->GetPosition().y - me.y) <= 5.0f)
            return c;
    }
    return nullptr;
}

void Hunter::GrabCorpse()
{
    BaseMonster* corpse = GetCorpseToConsume();
    if (!corpse || corpse->m_corpseChestBone < 0)
        return;
    PhysicsActor* actor = corpse->GetCorpsePartActor(corpse->m_corpseChestBone);
    if (!actor)
        return;
    m_pullOrigin = actor->pose.GetTranslation();
    HunterImpact(actor, m_pullOrigin, Vec3(0.0f, 1.0f, 0.0f), corpse, corpse->m_corpseChestBone);
    // The body is brought to rest while it is still simulated; after the switch to kinematic
    // below, PullCorpse sets its position directly.
    if (actor->IsDynamic() && !actor->IsKinematic()) {
        actor->SetLinearVelocity(Vec3());
        actor->SetAngularVelocity(Vec3());
    }
    if (actor->IsDynamic() && !(actor->flags & PhysicsActor::STATE_CONTROLLER))
        actor->SetKinematic(true);
    // Set only now that a body was really found; GetGrabbedActor gives null without it.
    m_isPullingCorpse = true;
    const Vec3 tongue = m_tongueBoneIdx >= 0 ? GetBoneMatrix(m_tongueBoneIdx).GetTranslation() : GetPosition();
    // The first distance sets the speed of the pull in PullCorpse.
    m_pullStartDist = tongue.Distance(m_pullOrigin);
    m_pullStartTime = EntityContainer::s_time;
}

void Hunter::PullCorpse()
{
    PhysicsActor* actor = GetGrabbedActor();
    if (!actor) {
        // The corpse is gone or has let go of its bodies: nothing is held any more.
        m_isPullingCorpse = false;
        return;
    }
    // Starts from the body's own pose, so only its position changes and its rotation stays.
    Matrix4 pose = actor->pose;
    const Vec3 p = pose.GetTranslation();
    const Vec3 tongue = m_tongueBoneIdx >= 0 ? GetBoneMatrix(m_tongueBoneIdx).GetTranslation() : GetPosition();
    const Vec3 d = tongue - p;
    const float left = d.Length();
    // Covers the starting distance in half a second if the tongue keeps still: from 3 units away
    // it moves 6 per second, 0.3 in a frame of 0.05 seconds.
    const float step = m_pullStartDist * EntityContainer::s_frameTime * 2.0f;
    // At the tongue already, there is nothing to divide by. The smaller of step and distance keeps
    // the body from overshooting.
    if (left > 1e-6f)
        pose.SetTranslation(p + d * (std::min(step, left) / left));
    actor->MoveKinematic(pose);
    // Ends the pull after a set time even if no stop command comes.
    if (EntityContainer::s_time - m_pullStartTime > HUNTER_PULL_TIME)
        ReleaseCorpse();
}

void Hunter::ReleaseCorpse()
{
    // Undoes GrabCorpse in order: the body is handed back to the simulation first and then
    // stopped, so it drops instead of flying off. The flag is cleared last because GetGrabbedActor
    // depends on it.
    if (PhysicsActor* actor = GetGrabbedActor()) {
        if (actor->IsDynamic() && !(actor->flags & PhysicsActor::STATE_CONTROLLER))
            actor->SetKinematic(false);
        if (actor->IsDynamic() && !actor->IsKinematic()) {
            actor->SetLinearVelocity(Vec3());
            actor->SetAngularVelocity(Vec3());
        }
    }
    m_isPullingCorpse = false;
}

// --- attacks ---

void Hunter::ChooseAttack()
{
    BaseEntity* enemy = GetEnemy();
    const Vec3 d = enemy ? enemy->GetPosition() - GetPosition() : Vec3(0.0f, 0.0f, -1.0f);
    const Matrix4& w = GetWorldMatrix();
    // The enemy's angle in the body's own frame: 0 straight ahead, 90 along row 0, -90 on the
    // opposite side.
    const float a = std::atan2(w.GetRow(0).Dot(d), -w.GetRow(2).Dot(d)) / HUNTER_DEG;
    // A bite needs the enemy within 15 degrees of straight ahead and the random draw; in any other
    // case a claw is used.
    if (std::fabs(a) < 15.0f && Rand() % 100 < m_biteProbability) {
        SetActivity(HUNTER_STAND_ATTACK3, false, true);
        m_attackBone = m_tongueBoneIdx;
        SetAttackBox(HUNTER_BITE_BOX);
        return;
    }
    if (a >= 0.0f) {
        SetActivity(HUNTER_STAND_ATTACK, false, true);
        m_attackBone = m_leftClawBoneIdx;
    } else {
        SetActivity(HUNTER_STAND_ATTACK2, false, true);
        m_attackBone = m_rightClawBoneIdx;
    }
    // A former bite left its own box in the tracker, so the claws must put theirs back.
    SetAttackBox(HUNTER_CLAW_BOX);
}

void Hunter::ApplyAttackHits(bool jumping)
{
    // Without a bone there is nothing to test, and a frame of zero length must not strike.
    if (m_attackBone < 0 || EntityContainer::s_frameTime == 0.0f)
        return;
    const Matrix4 bone = GetBoneMatrix(m_attackBone);
    if (!jumping) {
        StrikeNewMeleeHits(m_hitTracker, this, bone, m_damage, DMG_SWORD);
        return;
    }
    // The leap knocks monsters dead and passes through everything else.
    const i32 n = m_hitTracker.Update(bone, this);
    const Vec3 me = GetPosition();
    for (i32 i = 0; i < n; ++i) {
        BaseEntity* e = m_hitTracker.GetHit(i);
        // Skips dead and removed entities and whatever isn't a monster.
        if (!e || e->HasFlags(ENTITY_REMOVED | ENTITY_DEAD) || !e->IsA(&BaseMonster::s_classDesc))
            continue;
        const Vec3 to = e->GetPosition() - me;
        DamageInfo info;
        info.Init(this, this, 5.0f * m_damage, DMG_SWORD);
        info.direction = Vec3::NormalizedXZ(to.x, to.z);
        // Calls Die directly, so the victim falls whatever its health; the fivefold damage only
        // goes along in the info.
        static_cast<BaseMonster*>(e)->Die(info);
        // Tells StateJumpAttack to break off the leap.
        m_bKnockedInJump = true;
    }
}

// --- frame commands ---

void Hunter::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    BaseMonster::HandleSequenceEvent(event, text);
    switch (event.type) {
    case HUNTER_CMD_START_PULL:
        GrabCorpse();
        break;
    case HUNTER_CMD_STOP_PULL:
        // Without a valid corpse there is no body to let go, and PullCorpse clears the flag itself
        // when it finds none.
        if (GetCorpseToConsume())
            ReleaseCorpse();
        break;
    case HUNTER_CMD_ATTACK_START:
        m_hitTracker.Init();
        break;
    case HUNTER_CMD_ATTACK_STOP:
        // Shuts the window StateAttack tests: at time 20 the difference is 20 - (-1) = 21, far
        // above the limit of 1.
        m_hitTracker.startTime = -1.0f;
        break;
    default:
        break;
    }
}

// --- movement ---

void Hunter::UpdateLocomotion()
{
    // While the route is being rebuilt there is no direction to trust, so the monster idles on the
    // spot.
    if (HasAIFlags(AIF_ROUTE_REBUILD)) {
        KeepLooping(HUNTER_AGGRESSIVE_IDLE);
        return;
    }
    const Route& route = m_nav.GetRoute();
    if (route.count == 0)
        return;
    const Vec3 next = route.Back().position;
    // Turns on the spot first and walks on once it faces the next point.
    if (!m_nav.IsFacingNextPoint()) {
        KeepLooping(ChooseTurnActivity(next));
        return;
    }
    i32 move = m_nav.GetGoal().moveActivity;
    if (move == HUNTER_RUN) {
        const bool running = m_currentActivity == HUNTER_RUN;
        Vec3 goal;
        m_nav.GetGoalPosition(goal);
        const Vec3 me = GetPosition();
        const float dx = goal.x - me.x, dz = goal.z - me.z;
        // Two limits keep the gait from flickering near the goal. At a distance of 3.5 a running
        // monster goes on running, while a walking one keeps walking.
        const float near = running ? 3.0f : 4.0f;
        if (std::sqrt(dx * dx + dz * dz) < near && std::fabs(goal.y - me.y) < 2.0f) {
            move = HUNTER_WALK;
        } else {
            // The same idea for bends: a runner slows down above 40 degrees, but a walker starts
            // to run only at 20 or less.
            const float sharp = running ? 40.0f : 20.0f;
            move = std::fabs(YawTo(route.GetPointAhead(me))) > sharp ? HUNTER_WALK : HUNTER_RUN;
        }
    }
    // Set only on a change, or the loop would start anew on each call.
    if (m_currentActivity != move)
        SetActivity(move, true, true);
    const Vec3 me = GetPosition();
    const float dx = next.x - me.x, dz = next.z - me.z;
    // Standing on the point leaves no direction to normalize.
    if (dx * dx + dz * dz < 1e-8f)
        return;
    m_nav.Steer(Vec3::NormalizedXZ(dx, dz));
}

// --- actions ---

void Hunter::ActionConsumeMonster(ActionCall* call)
{
    if (IsDead()) {
        ZEL_LOG_WARNING("ConsumeMonster: can not command to corpse");
        return;
    }
    const char* name = HunterParamText(call);
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = name && container ? container->FindEntityByName(name) : nullptr;
    if (!e || !e->IsA(&BaseMonster::s_classDesc) || !e->GetModelData())
        return;
    auto* m = static_cast<BaseMonster*>(e);
    // StateConsume drags the body by its chest, so a monster without that bone is ignored. Unlike
    // FindCorpse, an order from a script isn't held to the distance or friendship rules.
    if (m->m_corpseChestBone == -1)
        return;
    m_corpseToConsume = m->GetId();
    m_thread.ChangeState("Consume", 0.0f, 0.0f);
}

void Hunter::ActionJumpAndAttack(ActionCall*)
{
    if (IsDead()) {
        ZEL_LOG_WARNING("JumpAndAttack: can not command to corpse");
        return;
    }
    // Drops the scripted movement, since the leap now decides where the monster goes.
    ClearAIFlags(AIF_SCRIPT_MOVE);
    m_thread.ChangeState("JumpAttack", 0.0f, 0.0f);
}

void Hunter::ActionWatchEntity(ActionCall* call)
{
    if (IsDead()) {
        ZEL_LOG_WARNING("WatchEntity: can not command to corpse");
        return;
    }
    // Think would clear the watched entity at once while there is an enemy.
    if (HasEnemy())
        return;
    const char* name = HunterParamText(call);
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = name && container ? container->FindEntityByName(name) : nullptr;
    // An unknown or empty name clears the watch, which lets a script end it.
    m_watchEntity = e ? e->GetId() : EntityId();
}

// --- states ---

i32 Hunter::StateAttack(StateRecord* s)
{
    const float now = EntityContainer::s_time;
    switch (s->stage) {
    case 0:
        ChooseAttack();
        return HunterStage(1);
    case 1:
        // The animation ended without an open window, so no blow was struck and the fight goes on.
        if (IsActivityFinished()) {
            m_hitTracker.startTime = -1.0f;
            return GoToState("Combat");
        }
        // Waits for the attack start command. The window counts as open for less than a second
        // after the tracker's start time.
        return now - m_hitTracker.startTime < 1.0f ? HunterStage(2) : HUNTER_WAIT;
    case 2:
        if (!IsActivityFinished() && now - m_hitTracker.startTime < 1.0f) {
            ApplyAttackHits(false);
            return HUNTER_WAIT;
        }
        m_hitTracker.startTime = -1.0f;
        // After half of the blows the monster backs off or threatens instead of attacking again
        // straight away.
        return GoToState((Rand() & 1) ? "AfterAttack" : "Combat");
    default:
        return GoToState("Combat");
    }
}

i32 Hunter::StateAfterAttack(StateRecord* s)
{
    const bool front = HasAIFlags(AIF_ENEMY_IN_FRONT);
    switch (s->stage) {
    case 0:
        // With the enemy in front and still within reach it evades first and threatens after; out
        // of reach it threatens straight away. An enemy no longer in front ends the state.
        if (HasAIFlags(AIF_ENEMY_IN_ATTACK_RANGE)) {
            if (!front)
                return GoToState("Combat");
            SetActivity(HUNTER_EVADE, false, true);
            return HunterStage(1);
        }
        if (!front)
            return GoToState("Combat");
        SetActivity(HUNTER_THREAT, false, true);
        return HunterStage(2);
    case 1:
        if (!IsActivityFinished())
            return HUNTER_WAIT;
        if (!front)
            return GoToState("Combat");
        SetActivity(HUNTER_THREAT, false, true);
        return HunterStage(2);
    case 2:
        return IsActivityFinished() ? GoToState("Combat") : HUNTER_WAIT;
    default:
        return GoToState("Combat");
    }
}

i32 Hunter::StateJumpAttack(StateRecord* s)
{
    switch (s->stage) {
    case 0:
        HunterStopNav(m_nav);
        // The leap strikes with the tongue bone, set here because ChooseAttack doesn't run for it.
        m_attackBone = m_tongueBoneIdx;
        m_bKnockedInJump = false;
        SetActivity(HUNTER_STAND_JUMP, false, true);
        return HunterStage(1);
    case 1:
        if (m_currentActivity == HUNTER_STAND_JUMP && !IsActivityFinished() && !m_bKnockedInJump) {
            // Noted on each call, since the animation's velocity is needed after the jump activity
            // has ended.
            m_jumpSpeed = GetWorldMoverVelocity();
            ApplyAttackHits(true);
            return HUNTER_WAIT;
        }
        // Already on the ground, so it lands without a fall.
        if (HasAIFlags(AIF_WAS_STANDING)) {
            SetActivity(HUNTER_STAND_LANDING, false, true);
            return HunterStage(4);
        }
        // Gravity takes over from the animation with the last vertical speed, so the arc continues
        // without a jolt.
        m_verticalSpeed = m_jumpSpeed.y;
        m_bGravityEnabled = true;
        if (m_bKnockedInJump) {
            SetActivity(HUNTER_STAND_JUMP_STOP, false, true);
            return HunterStage(2);
        }
        SetActivity(HUNTER_FALL, true, true);
        return HunterStage(3);
    case 2:
        // The broken-off leap has touched down, so the fall speed is cleared before it can build
        // up.
        if (HasAIFlags(AIF_WAS_STANDING)) {
            m_bGravityEnabled = true;
            m_verticalSpeed = 0.0f;
        }
        return IsActivityFinished() ? GoToState("Combat") : HUNTER_WAIT;
    case 3:
        // The falling loop has no end of its own; ground contact is what finishes it.
        if (!HasAIFlags(AIF_WAS_STANDING))
            return HUNTER_WAIT;
        SetActivity(HUNTER_STAND_LANDING, false, true);
        return HunterStage(4);
    case 4:
        return IsActivityFinished() ? GoToState("Combat") : HUNTER_WAIT;
    default:
        return GoToState("Combat");
    }
}

i32 Hunter::StateConsume(StateRecord* s)
{
    BaseMonster* corpse = GetCorpseToConsume();
    // Tested on each call in all stages, so a new enemy, a vanished corpse or one used up
    // meanwhile breaks the meal off.
    if (HasEnemy() || !corpse || !corpse->HasFlags(ENTITY_USABLE)) {
        // A body part still held is let go, or it would hang where the tongue left it.
        if (m_isPullingCorpse)
            ReleaseCorpse();
        // Stage 4 is the one in which this hunter holds the claim. Checking the user keeps it from
        // freeing a corpse that another monster holds.
        if (corpse && s->stage == 4 && corpse->GetCorpseUser() == this)
            corpse->SetCorpseUser(nullptr);
        m_corpseToConsume = EntityId();
        return GoToState("Combat");
    }
    switch (s->stage) {
    case 0:
        SetActivity(HUNTER_AGGRESSIVE_IDLE, true, true);
        m_stateTimer = 1.0f;
        return HunterStage(1);
    case 1: {
        if (m_stateTimer > 0.0f)
            return HUNTER_WAIT;
        NavGoal g;
        g.kind = NAV_GOAL_POSITION;
        // Heads for the chest, which may lie away from the corpse's own position.
        g.position = corpse->m_corpseChestBone >= 0 ? corpse->GetBoneMatrix(corpse->m_corpseChestBone).GetTranslation()
                                                    : corpse->GetPosition();
        g.moveActivity = HUNTER_WALK;
        float arrive = 1.5f;
        if (const EntityDef* def = GetDef())
            arrive = HunterDefFloat(def->table, "consume_dist", 1.5f);
        g.arriveDistance = arrive;
        m_nav.SetGoal(g, 0);
        return HunterStage(2);
    }
    case 2: {
        Vec3 goal;
        m_nav.GetGoalPosition(goal);
        const Vec3 tongue = m_tongueBoneIdx >= 0 ? GetBoneMatrix(m_tongueBoneIdx).GetTranslation() : GetPosition();
        const float dx = goal.x - tongue.x, dz = goal.z - tongue.z;
        // The tongue being close is enough too: a squared distance below 0.1 means within about
        // 0.32 units on the ground, with less than 0.5 in height.
        if (HasAIFlags(AIF_GOAL_REACHED) || (dx * dx + dz * dz < 0.1f && std::fabs(goal.y - tongue.y) < 0.5f)) {
            HunterStopNav(m_nav);
            return HunterStage(3);
        }
        if (HasAIFlags(AIF_ROUTE_FAILED)) {
            // Forgets a corpse it can't reach; the next search may pick another.
            m_corpseToConsume = EntityId();
            return GoToState("Combat");
        }
        return HUNTER_WAIT;
    }
    case 3:
        // Another monster claimed the corpse during the walk, so this one leaves it alone.
        if (corpse->GetCorpseUser()) {
            m_corpseToConsume = EntityId();
            return GoToState("Combat");
        }
        // Claims the corpse, which makes FindCorpse skip it for other hunters.
        corpse->SetCorpseUser(this);
        SetActivity(HUNTER_DEVOUR, false, true);
        return HunterStage(4);
    case 4:
        if (!IsActivityFinished()) {
            // The flag is set by the frame command that grabs the body, so the pull begins partway
            // through the animation.
            if (m_isPullingCorpse)
                PullCorpse();
            return HUNTER_WAIT;
        }
        // If the animation ended before the stop command, the body would otherwise stay kinematic.
        if (m_isPullingCorpse)
            ReleaseCorpse();
        // Devoured: no hunter takes it again, and the player has nothing left to harvest.
        corpse->ClearFlags(ENTITY_USABLE);
        // The claim must not outlast the meal.
        corpse->SetCorpseUser(nullptr);
        m_corpseToConsume = EntityId();
        return GoToState("Combat");
    default:
        return GoToState("Combat");
    }
}

// --- debug drawing ---

void Hunter::DebugDraw()
{
    BaseMonster::DebugDraw();
    if (IsDead() || HasAIFlags(AIF_INACTIVE) || ai_monsterThink.GetInt() == 0)
        return;
    // A line to the corpse it is after, ending half a unit above it.
    if (BaseEntity* corpse = m_corpseToConsume.GetEntity())
        DebugPrimitives::AddLine(GetPosition(), corpse->GetPosition() + Vec3(0.0f, 0.5f, 0.0f), 0.0f, 0xFFFF00FFu);
}

} // namespace zel::ai
