// BaseMonster: registration, spawn, the frame update and think, dormancy, activation,
// script actions, frame commands, turning and the saved state.
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/MeleeMonsterClasses.h"
#include "game/Ondrava/MonsterSpawner.h"
#include "game/Ondrava/MonsterTeam.h"
#include "game/Ondrava/Weapons/WeaponBase.h"

#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/Ondrava/AIManager.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/Hull.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityView.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/MonsterControl.h"
#include "game/entities/SimpleGib.h"
#include "kernel/CVar.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Random.h"
#include "kernel/Variant.h"
#include "physics/PhysicsActor.h"
#include "platform/physics/SdkController.h"
#include "platform/physics/SdkTypes.h"
#include "rendersystem/DebugText.h"
#include "script/ScriptObject.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

// Drives a monster through its life: class registration, set-up from a def, the per-frame update,
// script commands and saving. Update decides whether the monster is awake, calls Think for senses,
// state and route, then animates and moves it. Script actions, frame commands and other callers
// steer it mostly by naming a state for m_thread, which Think runs. The flags in aiFlags tie these
// paths together: they stop the update, hold back state requests during pain or scripted moves,
// and mark the frames that do less thinking.
extern CVar ai_monsterThink;
// Distance from the viewer within which a monster stays awake even when it is not near the camera.
// Update squares it, so the default of 30 is compared as 900.
CVar ai_monsterDistToUpdate("ai_monsterDistToUpdate", CVAR_FLOAT, "30", CVAR_NOSAVE);
CVar npc_dbgDormantState("npc_dbgDormantState", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

constexpr float MONSTER_PI = 3.14159265f;
constexpr float MONSTER_DEG = MONSTER_PI / 180.0f;
constexpr float MONSTER_DIR_EPSILON = 1.1920929e-7f;

// Handed out by reference through GetMonsterWorldHooks, so a hook set there takes effect at the
// next call that reads it.
MonsterWorldHooks g_monsterHooks;

zelUnk* CreateBaseMonsterObject()
{
    return BaseMonster::Create();
}

BaseMonster* MonsterSelf(IScriptCall& call)
{
    return static_cast<BaseMonster*>(call.GetObject(0, &BaseMonster::s_classDesc));
}

// Argument 0 is the object itself, so the script's first own argument is number 1. An object that
// does not resolve to a monster is ignored.
int MonsterScript_SetActive(IScriptCall& call)
{
    BaseMonster* m = MonsterSelf(call);
    const bool on = call.GetBool(1);
    if (m)
        m->SetActive(on);
    return 0;
}

// The row of nulls ends the table: s_classDesc takes only a pointer to it and no count, so new
// methods must go above that row.
const ScriptMethodRecord MONSTER_METHODS[] = {
    {"SetActive", &MonsterScript_SetActive, "void", "bool active", "switch the monster on or off"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Brings an angle in degrees into -180..180 by whole turns; both ends are left as they are. For
// example 340 becomes -20 and -340 becomes 20.
float MonsterWrap180(float a)
{
    while (a > 180.0f)
        a -= 360.0f;
    while (a < -180.0f)
        a += 360.0f;
    return a;
}

// Folds a missing call, absent parameters and empty text into one null result, so the actions need
// a single test for a missing name.
const char* MonsterParamText(const ActionCall* call)
{
    if (!call || call->params.IsNone())
        return nullptr;
    const char* text = call->params.ToString();
    return (text && *text) ? text : nullptr;
}

// The field's identifier doubles as its table name through #field. The two map properties below
// are written out in full because they carry names of their own and an extra flag.
#define ZEL_MONSTER_SAVED(field, type) ZEL_MEMBER_FIELD(BaseMonster, field, type, MEMBER_SAVED, #field)

// The state rows carry the names that ChangeState is given as text throughout this class, so
// renaming a state means changing those strings too. aiFlags, the state thread, the death damage
// and the enemy candidates are not listed here; SaveBinary and LoadBinary handle them.
const MemberInfo MONSTER_MEMBERS[] = {
    ZEL_MEMBER_OUTPUT(BaseMonster, m_diedEvent, "OnDie"),
    ZEL_MEMBER_OUTPUT(BaseMonster, m_onLoad, "OnLoad"),
    ZEL_MEMBER_OUTPUT(BaseMonster, m_goalReachedEvent, "OnGoalReached"),
    ZEL_MEMBER_OUTPUT(BaseMonster, m_attackedEvent, "OnAttacked"),
    ZEL_MEMBER_ACTION(BaseMonster, ActivateMonster),
    ZEL_MEMBER_ACTION(BaseMonster, DeactivateMonster),
    ZEL_MEMBER_ACTION(BaseMonster, ScriptRunTo),
    ZEL_MEMBER_ACTION(BaseMonster, Threat),
    ZEL_MEMBER_ACTION(BaseMonster, ScriptRotateTo),
    ZEL_MEMBER_ACTION(BaseMonster, SetEnemy),
    ZEL_MEMBER_ACTION(BaseMonster, SetActivity),
    ZEL_MEMBER_ACTION(BaseMonster, SetActivityLooped),
    ZEL_MEMBER_STATE(BaseMonster, Idle, 1000),
    ZEL_MEMBER_STATE(BaseMonster, Combat, 1001),
    ZEL_MEMBER_STATE(BaseMonster, Approaching, 1002),
    ZEL_MEMBER_STATE(BaseMonster, Investigate, 1003),
    ZEL_MEMBER_STATE(BaseMonster, Seek, 1004),
    ZEL_MEMBER_STATE(BaseMonster, Flee, 1005),
    ZEL_MEMBER_STATE(BaseMonster, Attack, 1006),
    ZEL_MEMBER_STATE(BaseMonster, Pain, 1007),
    ZEL_MEMBER_STATE(BaseMonster, Dissolve, 1008),
    ZEL_MEMBER_STATE(BaseMonster, Undissolve, 1009),
    ZEL_MEMBER_STATE(BaseMonster, Roam, 1010),
    ZEL_MEMBER_STATE(BaseMonster, Evade, 1011),
    ZEL_MEMBER_STATE(BaseMonster, ScriptRunTo, 1012),
    ZEL_MEMBER_STATE(BaseMonster, Threat, 1013),
    ZEL_MEMBER_STATE(BaseMonster, Sideways, 1014),
    ZEL_MEMBER_STATE(BaseMonster, PlayActivity, 1015),
    ZEL_MONSTER_SAVED(m_stateTimer, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_nextNoticeTime, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_minNoticeTimeout, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_maxNoticeTimeout, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_minLoseNoticeTimeout, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_maxLoseNoticeTimeout, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_memory, MEMBER_INT),
    ZEL_MEMBER_FIELD(BaseMonster, m_startInactive, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "start_inactive"),
    ZEL_MEMBER_FIELD(BaseMonster, m_ignoreDormant, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "ignore_dormant"),
    ZEL_MONSTER_SAVED(m_lastDamageTime, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_distToAttack, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_distToFlee, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_distToAware, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_distToFeel, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_heightToIgnore, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_damageToThrowImpulse, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_minDotProductToFace, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_meleeEvadeProbability, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_rangeEvadeProbability, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_rangeEvadeDistance, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_team, MEMBER_ENTITY_HANDLE),
    ZEL_MONSTER_SAVED(m_enemy, MEMBER_ENTITY_HANDLE),
    ZEL_MONSTER_SAVED(m_distToEnemy, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_distToEnemy2d, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_enemyLastKnownPos, MEMBER_VECTOR),
    ZEL_MONSTER_SAVED(m_hitFromAngle, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_moveFromPlayer, MEMBER_BOOL),
    ZEL_MONSTER_SAVED(m_nextMeleeAttackTime, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_painTimeout, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_nextPainTime, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_timeBetweenAttacks, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_distBetweenAttacks, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_dormantTimer, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_dissolveLastPinValue, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_hearingSensitivity, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_damage, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_timePathRebuildFail, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_timePathRebuildNext, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_nextSimplifyTime, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_bDeathPose, MEMBER_BOOL),
    ZEL_MONSTER_SAVED(m_corpseChestBone, MEMBER_INT),
    ZEL_MONSTER_SAVED(m_corpseCharge, MEMBER_FLOAT),
    ZEL_MONSTER_SAVED(m_corpseUser, MEMBER_ENTITY_HANDLE),
    // The phase of its full thinks among the others' (drawn at random when it is made).
    ZEL_MONSTER_SAVED(m_nextThinkTime, MEMBER_FLOAT),
};

#undef ZEL_MONSTER_SAVED

} // namespace

MonsterWorldHooks& GetMonsterWorldHooks()
{
    return g_monsterHooks;
}

// Links to the parent through the address of BaseCharacter::s_classDesc, which is valid whichever
// of the two objects is initialised first.
ClassDesc BaseMonster::s_classDesc = {"BaseMonster", sizeof(BaseMonster), &CreateBaseMonsterObject, &zelUnk::Destroy,
                                      &BaseCharacter::s_classDesc, -1, -1, 0xFFFFFFFFu, MONSTER_METHODS};

// The count comes from the array itself, so this table needs no end row, unlike MONSTER_METHODS.
const MemberList BaseMonster::s_members = {MONSTER_MEMBERS, sizeof(MONSTER_MEMBERS) / sizeof(MONSTER_MEMBERS[0]),
                                           "BaseMonster", &BaseCharacter::s_members};

// The allocation does not throw; when memory runs out the result is null and the caller has to
// test for it.
BaseEntity* BaseMonster::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) BaseMonster;
}

namespace {

// What level logic asks of the monsters (the animation list), answered by BaseMonster.
class MonsterControlOfBaseMonster final : public IMonsterControl {
public:
    bool PlayActivity(BaseEntity* e, const char* activity, bool looped) override
    {
        BaseMonster* m = Monster(e);
        return m && m->PlayScriptedActivity(activity, looped);
    }
    bool HasEnemy(BaseEntity* e) override
    {
        BaseMonster* m = Monster(e);
        return m && m->HasEnemy();
    }
    // The flag ResetToIdle clears: the senses are off while a list plays.
    void SetIgnoreEnemies(BaseEntity* e, bool ignore) override
    {
        if (BaseMonster* m = Monster(e))
            m->SetAIFlag(AIF_SENSES_OFF, ignore);
    }
    void ResetToIdle(BaseEntity* e) override
    {
        if (BaseMonster* m = Monster(e))
            m->ResetToIdle();
    }

private:
    // The class test comes before the cast, so null and entities of other kinds give null. The
    // queries above then answer false and the commands do nothing.
    static BaseMonster* Monster(BaseEntity* e)
    {
        return e && e->IsA(&BaseMonster::s_classDesc) ? static_cast<BaseMonster*>(e) : nullptr;
    }
};

// SetMonsterControl receives the address of this object, so it has static lifetime rather than
// living inside the registering function.
MonsterControlOfBaseMonster s_monsterControl;

} // namespace

bool RegisterCharacterClasses()
{
    SetMonsterControl(&s_monsterControl);
    if (!RegisterHandWeaponClasses() || !RegisterPlayerCharacterClass() || !RegisterMeleeMonsterClasses())
        return false;
    if (!RegisterYardMonsterClasses())
        return false;
    // Once both descriptors are in place a repeated call ends here with success, without setting
    // them again. The weapon, player and monster registrations above still run on each call.
    if (&GetGameClassDesc(GameClass::BaseCharacter) == &BaseCharacter::s_classDesc &&
        &GetGameClassDesc(GameClass::BaseMonster) == &BaseMonster::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::BaseCharacter, &BaseCharacter::s_classDesc) &&
           SetGameClassDesc(GameClass::BaseMonster, &BaseMonster::s_classDesc) && RegisterMonsterTeamClass();
}

bool RegisterMonsterClasses()
{
    return RegisterCharacterClasses();
}

// Each monster draws a random first think time within one AI_THINK_INTERVAL. Monsters made in the
// same frame therefore spread their full thinks over several frames instead of all falling due
// together. Registration with the AI manager is undone in the destructor.
BaseMonster::BaseMonster() : m_nav(*this)
{
    SetClassDesc(&s_classDesc);
    SetFlags(ENTITY_DAMAGING | ENTITY_DAMAGEABLE);
    m_hullType = HUMAN_HULL;
    m_candidates.m_memoryTime = ENEMY_MEMORY_TIME;
    m_listener.m_owner = this;
    m_heardSound = AISoundNode();
    m_nextThinkTime = EntityContainer::s_time + float(Rand()) * AI_THINK_INTERVAL / float(RAND_MAXIMUM);
    if (AIManager* manager = AIManager::Get())
        manager->Register(this);
}

BaseMonster::~BaseMonster()
{
    if (AIManager* manager = AIManager::Get())
        manager->Unregister(this);
    if (m_corpse.count > 0) {
        // m_actor may be the first body of the ragdoll. It is cleared before the ragdoll is
        // released so that it does not go on pointing at a body that is gone.
        if (m_actor == m_corpse.entries[0].body)
            m_actor = nullptr;
        PhysicsShared::ReleaseRagdoll(m_corpse);
    }
    ActionList::Clear(m_diedEvent);
    ActionList::Clear(m_goalReachedEvent);
    ActionList::Clear(m_onLoad);
    ActionList::Clear(m_attackedEvent);
    m_thread.Clear();
}

const MemberList* BaseMonster::GetMembers() const
{
    return &s_members;
}

// Reads the tuning values from the def and turns some into the form used at run time: degrees into
// a cosine, percentages into fractions. The state thread gets its owner before it is sent to Idle.
void BaseMonster::Spawn(const ScriptDict& def)
{
    BaseCharacter::Spawn(def);
    def.GetFloat("attack_dist", m_distToAttack);
    def.GetFloat("flee_dist", m_distToFlee);
    def.GetFloat("aware_dist", m_distToAware);
    def.GetFloat("ignore_height", m_heightToIgnore);
    def.GetFloat("dist_to_feel", m_distToFeel);
    def.GetFloat("damage_to_throw", m_damageToThrowImpulse);
    float sector = 90.0f;
    def.GetFloat("sector_to_face", sector);
    // Half the sector lies on each side of the facing, so the limit is the cosine of the half
    // angle. A sector of 90 gives cos(45), about 0.707, and a wider sector gives a smaller limit.
    m_minDotProductToFace = std::cos(sector * MONSTER_DEG * 0.5f);
    float evade = 50.0f;
    def.GetFloat("melee_evade", evade);
    m_meleeEvadeProbability = evade * 0.01f;
    // The variable is set back to 50 so that a melee_evade value from the def cannot carry over
    // into the range probability. 50 becomes 0.5.
    evade = 50.0f;
    def.GetFloat("range_evade", evade);
    m_rangeEvadeProbability = evade * 0.01f;
    def.GetFloat("range_evade_dist", m_rangeEvadeDistance);
    def.GetFloat("time_between_attacks", m_timeBetweenAttacks);
    def.GetFloat("dist_between_attacks", m_distBetweenAttacks);
    def.GetFloat("time_between_pain", m_painTimeout);
    def.GetFloat("time_to_notice_min", m_minNoticeTimeout);
    def.GetFloat("time_to_notice_max", m_maxNoticeTimeout);
    def.GetFloat("time_to_lose_notice_min", m_minLoseNoticeTimeout);
    def.GetFloat("time_to_lose_notice_max", m_maxLoseNoticeTimeout);
    SpawnWeapons();
    def.GetFloat("hearing_sensitivity", m_hearingSensitivity);
    // The listener holds its own copy of the sensitivity, so it has to be set after the def has
    // been read; a later change to m_hearingSensitivity alone does not reach it.
    m_listener.m_sensitivity = m_hearingSensitivity;
    m_listener.m_owner = this;
    m_thread.SetOwner(this);
    m_thread.ChangeState("Idle", 0.0f, 0.0f);
    // The corpse values come from the entity's own def table when it has one, and from the spawn
    // dictionary otherwise.
    const ScriptDict* table = GetDef() ? &GetDef()->table : &def;
    table->GetFloat("corpse_charge", m_corpseCharge);
    const char* chest = nullptr;
    // -1 stands for no chest bone and remains when the key is absent or empty or the monster has
    // no model to search.
    m_corpseChestBone = -1;
    if (table->GetString("chest_bone", chest) && chest && *chest && GetModelData())
        m_corpseChestBone = FindBone(chest);
}

void BaseMonster::Precache()
{
    BaseCharacter::Precache();
    const char* sound = nullptr;
    if (GetDef() && GetDef()->table.GetString("death_sound", sound) && sound && *sound)
        PrecacheDefSound("death_sound");
    PrecacheGibsDef(GetDef());
}

bool BaseMonster::PostSpawn()
{
    if (!AnimatedEntity::PostSpawn())
        return false;
    // OnLoad fires only after the base step has succeeded, so its actions do not run for an entity
    // that failed to finish spawning.
    ActionList::FireForEntity(m_onLoad, nullptr, this);
    return true;
}

bool BaseMonster::HasActivity(i32 activity) const
{
    RenderModel* model = GetModelData();
    return model && model->HasActivity(activity);
}

// An installed hook replaces the scene test completely. Without one, the monster must have a scene
// item that is visible in the view's current frame; no scene or no item means not visible.
bool BaseMonster::IsRenderVisible()
{
    if (g_monsterHooks.isRenderVisible)
        return g_monsterHooks.isRenderVisible(this);
    Scene* scene = Scene::Get();
    return scene && m_sceneItem >= 0 && scene->IsItemVisible(m_sceneItem, GetEntityView().frame);
}

// The order matters: dormancy is settled first, then the think, then animation and movement, so a
// state picked in the think can already shape this frame's animation. A dead monster takes its own
// path before the tests for inactivity, the think switch and the frame length, so none of those
// stop DeadUpdate.
void BaseMonster::Update()
{
    if (IsDead()) {
        DeadUpdate();
        return;
    }
    const float frame = EntityContainer::s_frameTime;
    if (HasAIFlags(AIF_INACTIVE) || ai_monsterThink.GetInt() == 0 || frame < 1e-5f)
        return;
    const Vec3 pos = GetPosition();
    const float d2 = pos.DistanceSquared(GetEntityView().viewer);
    // Being visible is not enough; the monster must also be closer than its own view distance.
    // Distances are compared squared to save the square root.
    const bool nearCamera = IsRenderVisible() && d2 < m_maxViewDistance * m_maxViewDistance;
    SetAIFlag(AIF_NEAR_CAMERA, nearCamera);
    const float awakeDist = ai_monsterDistToUpdate.GetFloat();
    const bool awake = d2 < awakeDist * awakeDist || nearCamera;
    // Dormancy.
    if (!m_ignoreDormant) {
        if (awake) {
            if (HasAIFlags(AIF_DORMANT) && npc_dbgDormantState.GetInt() != 0)
                ZEL_LOG_DEBUG("AI(#%d): '%s' leave Dormant state", int(EntityContainer::s_updateStamp),
                              GetName() ? GetName() : "");
            ClearAIFlags(AIF_DORMANT);
            // Refilled on each awake frame, so dormancy starts only after 5 seconds of frame time
            // without one. With the default distance, a monster 40 units away that is not near the
            // camera begins to count down, and one step back inside 30 starts the count afresh.
            m_dormantTimer = 5.0f;
        } else {
            if (m_dormantTimer > 0.0f)
                m_dormantTimer -= frame;
            if (m_dormantTimer <= 0.0f && !HasAIFlags(AIF_DORMANT)) {
                SetAIFlags(AIF_DORMANT);
                if (npc_dbgDormantState.GetInt() != 0)
                    ZEL_LOG_DEBUG("AI(#%d): '%s' enter to Dormant state ", int(EntityContainer::s_updateStamp),
                                  GetName() ? GetName() : "");
            }
        }
    }
    const bool dormant = HasAIFlags(AIF_DORMANT);
    // Away from the camera an idle monster is not animated, though it still thinks. One playing
    // another activity is, because MonsterMove sits in the same branch and it would otherwise stop
    // on its way.
    const bool animate = nearCamera || (!dormant && m_currentActivity != ANIM_ACTIVITY_IDLE);
    if (!dormant) {
        // Each frame starts out as a light think, and the flag is taken off only when the full
        // think is due. Think reads it to decide whether to update the route.
        SetAIFlags(AIF_LIGHT_THINK);
        const float now = EntityContainer::s_time;
        // A think time the schedule put on a frame counts as due in that frame even when
        // the summed frame times fall a rounding error short of it.
        if (now + AI_THINK_DUE_SLACK >= m_nextThinkTime) {
            ClearAIFlags(AIF_LIGHT_THINK);
            // Adding the interval to the planned time, not to now, keeps the monster's phase, so a
            // late frame does not shift its later thinks.
            m_nextThinkTime += AI_THINK_INTERVAL;
            // After a long dormant spell the schedule lies far behind. With a planned time of 12,
            // now at 40 and an interval below 28, it jumps to 40, so the missed thinks are dropped
            // instead of being made up one per frame.
            if (m_nextThinkTime < now)
                m_nextThinkTime = now;
        }
        Think();
        // The think may have killed or removed the monster, in which case it must not be animated
        // or moved as a living one.
        if (IsDead() || HasFlags(ENTITY_REMOVED))
            return;
    }
    if (animate) {
        AnimatedEntity::Update();
        const Vec3 local = m_moverDeltaPosition;
        const Vec3 world = GetWorldMatrix().TransformVector(local);
        // Tiny steps are dropped while the monster stands on something: a squared length of 1e-5
        // is about 0.003 units. In the air the move is always made, however small the step.
        if (!(m_bIsStandingOnCollision && world.LengthSquared() <= 1e-5f))
            MonsterMove(world, frame);
    }
}

// The senses run before the state, so the state acts on what was noticed in this frame. The route
// is updated only on full thinks, but the monster is steered along it on each think, which keeps
// its motion smooth between route updates.
void BaseMonster::Think()
{
    UpdateSenses();
    m_thread.Run();
    // A state may remove its own entity; nothing after this point should work on it.
    if (HasFlags(ENTITY_REMOVED))
        return;
    if (!HasAIFlags(AIF_LIGHT_THINK))
        m_nav.Update();
    if (m_nav.HasGoal() && !HasAIFlags(AIF_ROUTE_FAILED))
        UpdateLocomotion();
    OnThink();
    // Counts down on frames that think, so it stands still while the monster is dormant. It stops
    // once below zero, and a negative value therefore means it has run out.
    if (m_stateTimer >= 0.0f)
        m_stateTimer -= EntityContainer::s_frameTime;
}

// Switches visibility, collision, hit boxes and the update together, so the two branches must stay
// mirror images: whatever one turns off, the other has to turn on. The physics steps are guarded
// because a monster may have no controller or actor.
void BaseMonster::SetActive(bool active)
{
    PhysicsActor* actor = m_controller ? m_controller->GetActor() : nullptr;
    if (active) {
        SetHidden(false);
        OnActiveChanged(false);
        if (actor && actor->actor)
            actor->actor->ClearActorFlag(sdk::AF_DISABLE_COLLISION);
        m_collisionEnabled = true;
        if (actor)
            PhysicsActor::SetShapesGroup(actor, CHARACTER_CONTROLLER_GROUP);
        // The controller is told only after the collision flag and the shape group have changed,
        // so that it takes in the new situation rather than the old one.
        if (m_controller && m_controller->controller)
            m_controller->controller->ReportSceneChanged();
        SetHitBoxesActive(true);
        ClearAIFlags(AIF_INACTIVE);
    } else {
        SetHidden(true);
        OnActiveChanged(true);
        SetActivity(ANIM_ACTIVITY_NONE, false, true);
        if (actor && actor->actor)
            actor->actor->RaiseActorFlag(sdk::AF_DISABLE_COLLISION);
        m_collisionEnabled = false;
        if (actor)
            PhysicsActor::SetShapesGroup(actor, CHARACTER_INACTIVE_GROUP);
        SetHitBoxesActive(false);
        if (m_controller && m_controller->controller)
            m_controller->controller->ReportSceneChanged();
        SetAIFlags(AIF_INACTIVE);
    }
}

// The polite way to change state: it is refused, with false, while the monster is in pain or under
// a scripted move. Scripted actions such as ScriptRunTo call ChangeState directly and are not held
// back.
bool BaseMonster::RequestState(const char* state)
{
    if (HasAIFlags(AIF_IN_PAIN | AIF_SCRIPT_MOVE))
        return false;
    ClearAIFlags(AIF_DORMANT);
    m_thread.ChangeState(state, 0.0f, 0.0f);
    return true;
}

// Does not look at the pain or script flags, unlike RequestState. The result tells the caller
// whether the named state exists.
i32 BaseMonster::GoToState(const char* state)
{
    if (!EntityStateThread::FindStateMember(this, state)) {
        m_thread.ChangeState(state, 0.0f, 0.0f); // logs and leaves no state
        return STATE_RESULT_FAILED;
    }
    m_thread.ChangeState(state, 0.0f, 0.0f);
    return STATE_RESULT_QUEUED;
}

void BaseMonster::EnterCombat()
{
    RequestState("Combat");
}

void BaseMonster::Pain()
{
    // A model without a pain animation does not enter the Pain state at all.
    if (HasActivity(activity::FromName("PAIN")))
        RequestState("Pain");
}

bool BaseMonster::Flee()
{
    RequestState("Flee");
    return true;
}

// --- actions ---

void BaseMonster::ActionActivateMonster(ActionCall*)
{
    if (!IsDead())
        SetActive(true);
}

void BaseMonster::ActionDeactivateMonster(ActionCall*)
{
    if (!IsDead())
        SetActive(false);
}

void BaseMonster::ActionScriptRunTo(ActionCall* call)
{
    if (IsDead())
        return;
    const char* name = MonsterParamText(call);
    if (!name) {
        ZEL_LOG_ERROR("ScriptRunTo: target entity name not specified");
        return;
    }
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* target = container ? container->FindEntityByName(name) : nullptr;
    if (!target)
        return;
    NavGoal goal;
    goal.kind = NAV_GOAL_ENTITY;
    goal.position = target->GetPosition();
    goal.entity = target->GetId();
    const i32 run = i32(activity::FromName("RUN"));
    // Running is preferred, and WALK is the fallback for a model without a RUN activity.
    goal.moveActivity = HasActivity(run) ? run : i32(activity::FromName("WALK"));
    // The goal is set before the state changes, so ScriptRunTo already finds it when it first
    // runs.
    m_nav.SetGoal(goal, NAV_GOAL_BUILD_LATER);
    ClearAIFlags(AIF_DORMANT);
    m_thread.ChangeState("ScriptRunTo", 0.0f, 0.0f);
    OnScriptCommand();
}

void BaseMonster::ActionSetEnemy(ActionCall* call)
{
    if (IsDead())
        return;
    const char* name = MonsterParamText(call);
    if (!name) {
        ZEL_LOG_ERROR("SetEnemy: target entity name not specified");
        return;
    }
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* target = container ? container->FindEntityByName(name) : nullptr;
    // A name that finds nothing, or an entity marked as no target, leaves the current enemy as it
    // was; the script command is still reported below.
    if (target && !target->HasFlags(ENTITY_NOT_A_TARGET))
        m_enemy = target->GetId();
    OnScriptCommand();
}

void BaseMonster::ActionScriptRotateTo(ActionCall* call)
{
    if (IsDead()) {
        ZEL_LOG_WARNING("ScriptRotateTo: can not command to corpse");
        return;
    }
    const char* name = MonsterParamText(call);
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* target = name && container ? container->FindEntityByName(name) : nullptr;
    if (target) {
        const Vec3 pos = GetPosition();
        const Vec3 d = target->GetPosition() - pos;
        // A target straight above or below gives no horizontal direction to normalise, so the
        // monster keeps its facing.
        if (d.x * d.x + d.z * d.z > 1e-8f)
            SetPositionDirection(pos, Vec3::NormalizedXZ(d.x, d.z));
    }
    OnScriptCommand();
}

void BaseMonster::ActionThreat(ActionCall*)
{
    if (IsDead())
        return;
    if (!HasAIFlags(AIF_IN_PAIN | AIF_SCRIPT_MOVE)) {
        ClearAIFlags(AIF_DORMANT);
        m_thread.ChangeState("Threat", 0.0f, 0.0f);
    }
    OnScriptCommand();
}

void BaseMonster::ActionSetActivity(ActionCall* call)
{
    if (IsDead())
        return;
    AnimatedEntity::ActionSetActivity(call);
    OnScriptCommand();
    m_thread.ChangeState("PlayActivity", 0.0f, 0.0f);
}

void BaseMonster::ActionSetActivityLooped(ActionCall* call)
{
    if (IsDead())
        return;
    AnimatedEntity::ActionSetActivityLooped(call);
    OnScriptCommand();
    m_thread.ChangeState("PlayActivity", 0.0f, 0.0f);
}

// Shares the ScriptRunTo state with the action of that name, but heads for a fixed point instead
// of an entity and does not call OnScriptCommand.
void BaseMonster::GoTo(const Vec3& position)
{
    if (IsDead())
        return;
    NavGoal goal;
    goal.kind = NAV_GOAL_POSITION;
    goal.position = position;
    const i32 run = i32(activity::FromName("RUN"));
    goal.moveActivity = HasActivity(run) ? run : i32(activity::FromName("WALK"));
    m_nav.SetGoal(goal, NAV_GOAL_BUILD_LATER);
    ClearAIFlags(AIF_DORMANT);
    m_thread.ChangeState("ScriptRunTo", 0.0f, 0.0f);
}

// Adds the character to the enemy candidates at its present position instead of writing m_enemy,
// so this call does not itself choose the enemy. Entities that are not characters are ignored.
void BaseMonster::SetEnemyById(EntityId target)
{
    BaseEntity* e = target.GetEntity();
    if (BaseCharacter::Cast(e))
        m_candidates.Add(e->GetPosition(), e);
}

// Returns false, with nothing changed, for a dead monster or an unknown activity name. It does not
// test whether the model has the activity.
bool BaseMonster::PlayScriptedActivity(const char* name, bool looped)
{
    const u32 found = activity::FromName(name ? name : "");
    if (IsDead() || found == activity::NONE)
        return false;
    const i32 id = i32(found);
    SetActivity(id, looped, true);
    OnScriptCommand();
    m_thread.ChangeState("PlayActivity", 0.0f, 0.0f);
    return true;
}

void BaseMonster::ResetToIdle()
{
    // The senses flag is cleared for a dead monster as well; only the change to Idle needs a
    // living one.
    ClearAIFlags(AIF_SENSES_OFF);
    if (!IsDead())
        m_thread.ChangeState("Idle", 0.0f, 0.0f);
}

// --- frame commands ---

void BaseMonster::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    AnimatedEntity::HandleSequenceEvent(event, text);
    switch (event.type) {
    case FRAME_AI_BLOW:
        if (!HasAIFlags(AIF_IN_PAIN | AIF_SCRIPT_MOVE)) {
            ClearAIFlags(AIF_DORMANT);
            m_thread.ChangeState("Explode", 0.0f, 0.0f);
        }
        break;
    // The AI flag and the entity's damageable flag are switched as a pair here and in the next
    // case; changing one alone would leave them contradicting each other.
    case FRAME_AI_ENABLE_DMG_RCV:
        ClearAIFlags(AIF_DAMAGE_OFF);
        SetFlags(ENTITY_DAMAGEABLE);
        break;
    case FRAME_AI_DISABLE_DMG_RCV:
        SetAIFlags(AIF_DAMAGE_OFF);
        ClearFlags(ENTITY_DAMAGEABLE);
        break;
    case FRAME_AI_ENABLE_PAIN:
        ClearAIFlags(AIF_PAIN_OFF);
        break;
    case FRAME_AI_DISABLE_PAIN:
        SetAIFlags(AIF_PAIN_OFF);
        break;
    case FRAME_SND_FOOTSTEP:
        // The step is entered with the monster as its source, so a listener can tell who made it.
        // It stays in the pool for 0.2 seconds.
        if (AISoundPool* pool = AISoundPool::Get())
            pool->InsertSound(this, GetPosition(), 0.2f, AI_SOUND_FOOTSTEP, 0.2f, nullptr);
        break;
    case FRAME_AI_GRAVITY_DISABLE:
        m_bGravityEnabled = false;
        // The vertical speed is zeroed both when gravity goes off and when it comes back, so no
        // earlier fall speed carries over the switch.
        m_verticalSpeed = 0.0f;
        break;
    case FRAME_AI_GRAVITY_ENABLE:
        m_bGravityEnabled = true;
        m_verticalSpeed = 0.0f;
        break;
    default:
        break;
    }
}

// --- turning ---

float BaseMonster::GetYaw()
{
    const Vec3 z = GetWorldMatrix().GetRow(2);
    return std::atan2(-z.x, z.z) / MONSTER_DEG;
}

// Turns by at most the turn speed times the frame time, the short way round. From 170 towards -170
// the raw difference of -340 wraps to 20; with a step of 5 the new yaw is 175. The last step is
// cut to the remaining difference, so it does not overshoot.
void BaseMonster::TurnTowards(float target)
{
    const float current = GetYaw();
    const float step = GetTurnSpeed() * EntityContainer::s_frameTime;
    if (target == current || step == 0.0f)
        return;
    float diff = MonsterWrap180(target - current);
    if (diff > step)
        diff = step;
    if (diff < -step)
        diff = -step;
    // Upright: the facing of a yaw y is (sin y, 0, -cos y).
    const float yaw = (current + diff) * MONSTER_DEG;
    SetPositionDirection(GetPosition(), Vec3(std::sin(yaw), 0.0f, -std::cos(yaw)));
}

// Gives how far the facing is from the point as a signed angle in degrees, 0 when looking straight
// at it. A yaw of 170 and a point at -170 give 340, wrapped to -20.
float BaseMonster::YawTo(const Vec3& point)
{
    const Vec3 d = point - GetPosition();
    // The yaw of a direction measured like the facing: the facing is -Z, so Z = -d.
    const float toYaw = std::atan2(d.x, -d.z) / MONSTER_DEG;
    return MonsterWrap180(GetYaw() - toYaw);
}

// Works in the monster's own space, where a point straight ahead has angle 0. A local point (1, 0,
// -1) gives 45 and picks ROT_LEFT; (1, 0, 1) gives 135 and picks ROT_BACK_LEFT if the model has
// it.
i32 BaseMonster::ChooseTurnActivity(const Vec3& point)
{
    const Vec3 local = GetWorldMatrix().InverseAffine().TransformPoint(point);
    const float a = std::atan2(local.x, -local.z) / MONSTER_DEG;
    const i32 rotLeft = i32(activity::FromName("ROT_LEFT"));
    const i32 rotRight = i32(activity::FromName("ROT_RIGHT"));
    const i32 backLeft = i32(activity::FromName("ROT_BACK_LEFT"));
    const i32 backRight = i32(activity::FromName("ROT_BACK_RIGHT"));
    if (a > 0.0f) {
        // A turn already playing to the same side is kept even when the angle crosses 100, so the
        // monster does not flip between the short and the long turn halfway.
        if (m_currentActivity == backLeft || m_currentActivity == rotLeft)
            return m_currentActivity;
        return (a > 100.0f && HasActivity(backLeft)) ? backLeft : rotLeft;
    }
    if (m_currentActivity == backRight || m_currentActivity == rotRight)
        return m_currentActivity;
    return (a < -100.0f && HasActivity(backRight)) ? backRight : rotRight;
}

// Acts only when one of the four turn activities is playing, so other animations are not cut off
// by the idle.
void BaseMonster::StopTurning()
{
    for (const char* name : {"ROT_LEFT", "ROT_RIGHT", "ROT_BACK_LEFT", "ROT_BACK_RIGHT"})
        if (m_currentActivity == i32(activity::FromName(name))) {
            KeepAggressiveIdle();
            return;
        }
}

bool BaseMonster::IsNearLastKnownPos()
{
    // The limit is squared: 4 means closer than 2 units, with height counted in.
    return GetPosition().DistanceSquared(m_enemyLastKnownPos) < 4.0f;
}

void BaseMonster::KeepAggressiveIdle()
{
    const i32 aggressive = i32(activity::FromName("AGGRESSIVE_IDLE"));
    const i32 target = HasActivity(aggressive) ? aggressive : ANIM_ACTIVITY_IDLE;
    // Setting the activity only when it differs avoids asking for the same idle again on each
    // call.
    if (m_currentActivity != target)
        SetActivity(target, true, true);
}

Vec3 BaseMonster::GetMoveDirection()
{
    return -GetWorldMatrix().GetRow(2);
}

// --- corpse users ---

void BaseMonster::SetCorpseUser(BaseEntity* user)
{
    // Holds the user by id, not by pointer, which also lets it be saved as an entity handle.
    m_corpseUser = user ? user->GetId() : EntityId();
}

BaseEntity* BaseMonster::GetCorpseUser() const
{
    return m_corpseUser.GetEntity();
}

PhysicsActor* BaseMonster::GetCorpsePartActor(i32 bone) const
{
    // bones and entries run in parallel, so the index that matches the bone also gives its body. A
    // monster without a ragdoll has a count of 0 and gets null.
    for (i32 i = 0; i < m_corpse.count; ++i)
        if (m_corpse.bones[i] == bone)
            return m_corpse.entries[i].body;
    return nullptr;
}

// --- save games ---

bool BaseMonster::SaveBinary(FileHandle& out)
{
    if (!BaseCharacter::SaveBinary(out))
        return false;
    // aiFlags goes right after the base data, then the thread, the death damage and the
    // candidates. LoadBinary must read in exactly this order, and the first failure ends the save
    // with false.
    if (out.Write(&aiFlags, 4) != 4)
        return false;
    return m_thread.SaveBinary(out) && m_deathDamage.SaveBinary(out) && m_candidates.Save(out);
}

bool BaseMonster::LoadBinary(FileHandle& in)
{
    if (!BaseCharacter::LoadBinary(in))
        return false;
    u32 flags = 0;
    // The flags are read into a local first, so a short file leaves aiFlags untouched.
    if (in.Read(&flags, 4) != 4) {
        ZEL_LOG_ERROR("'%s': the saved monster is cut short", GetDefName());
        return false;
    }
    aiFlags = flags;
    // Candidates gathered before the load are dropped so they do not mix with the saved ones.
    m_candidates.Clear();
    return m_thread.LoadBinary(this, in) && m_deathDamage.LoadBinary(in) && m_candidates.Load(in);
}

// --- debug drawing ---

void BaseMonster::DebugDraw()
{
    // Living monsters that Update skips through these same two switches get no debug text.
    if (IsDead() || HasAIFlags(AIF_INACTIVE) || ai_monsterThink.GetInt() == 0)
        return;
    BaseCharacter::DebugDraw();
    WorldToScreenFn project = GetDebugWorldToScreen();
    if (!project)
        return;
    const Vec3 s = project(GetEyePos() + Vec3(0.0f, 0.3f, 0.0f));
    // Only labels with a projected depth between 0 and 15 are drawn, both ends excluded, which
    // leaves out distant monsters.
    if (s.z <= 0.0f || s.z >= 15.0f)
        return;
    if (HasAIFlags(AIF_DORMANT)) {
        rend::DebugText& dt = rend::DebugText::Get();
        dt.Printf(s.x, s.y + 10.0f, "^3Dormant");
    } else {
        m_thread.DebugDraw(s.x, s.y + 10.0f);
    }
    if (m_nav.HasGoal() && !HasAIFlags(AIF_ROUTE_FAILED))
        m_nav.DebugDraw();
}

} // namespace zel::ai
