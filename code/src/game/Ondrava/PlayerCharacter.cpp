// PlayerCharacter: the class, its records, spawning, save and load, camera rigs, script
// methods, the current character and the hooks it installs for the weapons and monsters.
#include "game/Ondrava/PlayerCharacter.h"

#include <cmath>
#include <new>

#include "engine/ModelManager.h"
#include "engine/RenderModel.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Hull.h"
#include "game/Ondrava/Mover.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/Shield.h"
#include "game/Ondrava/Weapons/SlashTail.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "kernel/ConCmdSystem.h"
#include "kernel/FileServer.h"
#include "kernel/Message.h"
#include "kernel/Kernel.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/TraceHelpers.h"
#include "script/ScriptObject.h"
#include "script/ScriptServer.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

// Radians per degree: Spawn multiplies the rotation angles of the definition by it, so a value of
// 70 is kept as about 1.22.
constexpr float PC_DEG = 0.0174533f;
constexpr i32 PC_MSG_GAME_EVENT = 50005;
// FindStandPoint, in metres: the line for the ground starts this far above the point
// and ends this far below it; the hull is tried this far off the ground; the point found
// is this far over it (as PlaceAt's).
constexpr float PC_STAND_SEARCH_UP = 1.5f;
// With the line starting 1.5 above, a point at height 10 is searched from 11.5 down to 7; ground
// lower than that counts as no ground.
constexpr float PC_STAND_SEARCH_DOWN = 3.0f;
constexpr float PC_STAND_CLEARANCE = 0.2f;
constexpr float PC_STAND_LIFT = 0.05f;
// Collision groups 0, 1, 12, 16 and 22.
constexpr i32 PC_CLIP_MASK = (1 << 0) | (1 << 1) | (1 << 12) | (1 << 16) | (1 << 22);

// The factory s_classDesc points to. Create allocates with nothrow, so the result may be null.
zelUnk* CreatePlayerCharacterObject()
{
    return PlayerCharacter::Create();
}

// Argument 0 is the object the script method was called on. The result may be null, and each
// method below tests it before use.
PlayerCharacter* PcSelf(IScriptCall& call)
{
    return static_cast<PlayerCharacter*>(call.GetObject(0, &PlayerCharacter::s_classDesc));
}

// This and the getters below return 1, the number of values pushed. Without a character they still
// push a neutral value (0, null or false), so the script gets its one result either way.
int Script_PcGetHELevel(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushInt(pc ? pc->m_healingEnergy.level : 0);
    return 1;
}
int Script_PcGetHEPillsCount(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushInt(pc ? pc->m_healingEnergy.pills : 0);
    return 1;
}
int Script_PcGetHEPillCharge(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushInt(pc ? pc->m_healingEnergy.pillCharge : 0);
    return 1;
}
int Script_PcGetRangedWeapon(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushObject(pc ? pc->GetRangedWeapon() : nullptr);
    return 1;
}
int Script_PcGetMeleeWeapon(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushObject(pc ? pc->GetMeleeWeapon() : nullptr);
    return 1;
}
int Script_PcGetCurWeapon(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushInt(pc ? pc->m_curWeaponIdx : 0);
    return 1;
}
int Script_PcGetPrevWeapon(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushInt(pc ? pc->m_prevWeaponIdx : 0);
    return 1;
}
int Script_PcIsAiming(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushBool(pc && pc->IsAimingAny());
    return 1;
}
int Script_PcGetSoulEnergy(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    call.PushInt(pc ? pc->GetSoulEnergy() : 0);
    return 1;
}

// One result, the point, or none (nil) when there is no room there.
int Script_PcFindStandPoint(IScriptCall& call)
{
    PlayerCharacter* pc = PcSelf(call);
    // The point is argument 1 because argument 0 is the character himself.
    const Vec3* point = call.GetVec3(1);
    Vec3 at;
    // Returning 0 means that nothing was pushed, which the script sees as nil; pushing a zero
    // vector instead would look like a real place.
    if (!pc || !point || !pc->FindStandPoint(*point, at))
        return 0;
    call.PushVec3(at);
    return 1;
}

// s_classDesc takes this table without a count, so the row of nulls marks its end. New methods go
// above that row.
const ScriptMethodRecord PC_METHODS[] = {
    {"GetHELevel", &Script_PcGetHELevel, "int", "", "get healing energy level"},
    {"GetHEPillsCount", &Script_PcGetHEPillsCount, "int", "", "get pills count"},
    {"GetHEPillCharge", &Script_PcGetHEPillCharge, "int", "", "get current pill charge"},
    {"GetRangedWeapon", &Script_PcGetRangedWeapon, "Gun*", "", "Returns the ranged weapon"},
    {"GetMeleeWeapon", &Script_PcGetMeleeWeapon, "AnimatedEntity*", "", "Returns the melee weapon"},
    {"GetCurWeapon", &Script_PcGetCurWeapon, "int", "", "return current weapon index"},
    {"GetPrevWeapon", &Script_PcGetPrevWeapon, "int", "", "return previous weapon index"},
    {"IsAiming", &Script_PcIsAiming, "bool", "", "Return true if player is aiming"},
    {"GetSoulEnergy", &Script_PcGetSoulEnergy, "int", "", "get harvested soul energy"},
    {"FindStandPoint", &Script_PcFindStandPoint, "vec3", "vec3", "where to stand near a point, nil without room"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Short form for a plain saved field, used only in the table below and undefined right after it.
#define PC_SAVED(field, type) ZEL_MEMBER_FIELD(PlayerCharacter, field, type, MEMBER_SAVED, nullptr)

// The named fields, outputs, actions and states of the character, on top of those of
// BaseCharacter, which s_members names as parent. The move input, the healing energy and the
// thread are not listed here: SaveBinary writes them itself after the base record. The two aim
// actions are spelled out in full because their outside names, StartAim and EndAim, differ from
// the method names.
const MemberInfo PC_MEMBERS[] = {
    PC_SAVED(godMode, MEMBER_BOOL),
    PC_SAVED(undying, MEMBER_BOOL),
    PC_SAVED(demonMode, MEMBER_BOOL),
    PC_SAVED(m_bMustJump, MEMBER_BOOL),
    PC_SAVED(m_jumpStage, MEMBER_INT),
    PC_SAVED(m_jumpStartHeight, MEMBER_FLOAT),
    PC_SAVED(m_rotDir, MEMBER_INT),
    PC_SAVED(m_isHitting, MEMBER_BOOL),
    PC_SAVED(m_bHitFrom3rdStep, MEMBER_BOOL),
    PC_SAVED(m_isFiring, MEMBER_BOOL),
    PC_SAVED(m_isBlocking, MEMBER_BOOL),
    PC_SAVED(m_isBlockActive, MEMBER_BOOL),
    PC_SAVED(m_isDamaging, MEMBER_BOOL),
    PC_SAVED(m_isAiming, MEMBER_BOOL),
    PC_SAVED(m_isAimOnly, MEMBER_BOOL),
    PC_SAVED(m_isHarvesting, MEMBER_BOOL),
    PC_SAVED(m_isChangingRanged, MEMBER_BOOL),
    PC_SAVED(m_isPickingUpMelee, MEMBER_BOOL),
    PC_SAVED(m_isPickingUpRanged, MEMBER_BOOL),
    PC_SAVED(m_isRotating, MEMBER_BOOL),
    PC_SAVED(m_isCastedAway, MEMBER_BOOL),
    PC_SAVED(m_wantAim, MEMBER_BOOL),
    PC_SAVED(m_cameraAim, MEMBER_BOOL),
    PC_SAVED(m_aimingEntity, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_isComboActivated, MEMBER_BOOL),
    PC_SAVED(m_startRotationAngle, MEMBER_FLOAT),
    PC_SAVED(m_stopRotationAngle, MEMBER_FLOAT),
    PC_SAVED(m_desiredAimYaw, MEMBER_FLOAT),
    PC_SAVED(m_currentAimYaw, MEMBER_FLOAT),
    PC_SAVED(m_currentAimPitch, MEMBER_FLOAT),
    PC_SAVED(m_blockAllowed, MEMBER_BOOL),
    PC_SAVED(m_harvestAllowed, MEMBER_BOOL),
    PC_SAVED(m_fallTime, MEMBER_FLOAT),
    PC_SAVED(m_airControlSpeed, MEMBER_FLOAT),
    PC_SAVED(m_stateTimer, MEMBER_FLOAT),
    PC_SAVED(m_lastFireTimer, MEMBER_FLOAT),
    PC_SAVED(m_lastMeleeHitFleshTime, MEMBER_FLOAT),
    PC_SAVED(m_meleeWeapon, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_nextMeleeWeapon, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_meleeSlashTail, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_rangedWeapon, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_newRangedWeapon, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_turret, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_shield, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_curWeaponIdx, MEMBER_INT),
    PC_SAVED(m_prevWeaponIdx, MEMBER_INT),
    PC_SAVED(m_additionalDisplacement, MEMBER_VECTOR),
    PC_SAVED(m_lastCameraPos, MEMBER_VECTOR),
    PC_SAVED(m_lastCameraAim, MEMBER_VECTOR),
    PC_SAVED(m_lastCameraUp, MEMBER_VECTOR),
    PC_SAVED(m_currentMoveRoll, MEMBER_FLOAT),
    PC_SAVED(m_desiredMoveRoll, MEMBER_FLOAT),
    PC_SAVED(m_cameraDeltaYaw, MEMBER_FLOAT),
    PC_SAVED(m_jumpSpeed, MEMBER_VECTOR),
    PC_SAVED(m_harvestCorpse, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_harvestTime, MEMBER_FLOAT),
    PC_SAVED(m_soulEnergy, MEMBER_FLOAT),
    PC_SAVED(m_justHarvested, MEMBER_FLOAT),
    PC_SAVED(m_harvestLoopSoundVol, MEMBER_FLOAT),
    PC_SAVED(m_harvestLoopSoundTimeToFade, MEMBER_FLOAT),
    PC_SAVED(m_harvestLoopEffect, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_isMutant, MEMBER_BOOL),
    PC_SAVED(m_mutantChanging, MEMBER_BOOL),
    PC_SAVED(m_mutantChangeTime, MEMBER_FLOAT),
    PC_SAVED(m_using, MEMBER_BOOL),
    PC_SAVED(m_usingEntity, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_lastUsingTime, MEMBER_FLOAT),
    PC_SAVED(m_wouldBeUsedEntity, MEMBER_ENTITY_HANDLE),
    PC_SAVED(m_monsterModeTimer, MEMBER_FLOAT),
    PC_SAVED(m_normalSlomoScale, MEMBER_FLOAT),
    PC_SAVED(m_slomoDeadlyStrikeTimeout, MEMBER_FLOAT),
    PC_SAVED(m_alienView, MEMBER_BOOL),
    PC_SAVED(m_alienViewStartTime, MEMBER_FLOAT),
    PC_SAVED(m_lastPainSoundTime, MEMBER_FLOAT),
    PC_SAVED(m_lastPainTime, MEMBER_FLOAT),
    PC_SAVED(m_explosionRing, MEMBER_BOOL),
    PC_SAVED(m_explosionRingStarted, MEMBER_FLOAT),
    ZEL_MEMBER_OUTPUT(PlayerCharacter, m_diedEvent, "OnDie"),
    ZEL_MEMBER_ACTION(PlayerCharacter, EnableBlock),
    ZEL_MEMBER_ACTION(PlayerCharacter, DisableBlock),
    MemberInfo{&CallMemberAction<PlayerCharacter, &PlayerCharacter::ActionStartAimOnly>, nullptr, 0, MEMBER_NONE,
               "ActionStartAimOnly", 1, MEMBER_ACTION, "StartAim"},
    MemberInfo{&CallMemberAction<PlayerCharacter, &PlayerCharacter::ActionEndAimOnly>, nullptr, 0, MEMBER_NONE,
               "ActionEndAimOnly", 1, MEMBER_ACTION, "EndAim"},
    ZEL_MEMBER_ACTION(PlayerCharacter, EnableHarvest),
    ZEL_MEMBER_ACTION(PlayerCharacter, DisableHarvest),
    ZEL_MEMBER_STATE(PlayerCharacter, Idle, 1000),
    ZEL_MEMBER_STATE(PlayerCharacter, Aim, 1001),
    ZEL_MEMBER_STATE(PlayerCharacter, AimFire, 1002),
    ZEL_MEMBER_STATE(PlayerCharacter, Fall, 1003),
    ZEL_MEMBER_STATE(PlayerCharacter, Rotate, 1004),
    ZEL_MEMBER_STATE(PlayerCharacter, Move, 1005),
    ZEL_MEMBER_STATE(PlayerCharacter, Jump, 1006),
    ZEL_MEMBER_STATE(PlayerCharacter, JumpUp, 1007),
    ZEL_MEMBER_STATE(PlayerCharacter, Hit, 1008),
    ZEL_MEMBER_STATE(PlayerCharacter, Block, 1010),
    ZEL_MEMBER_STATE(PlayerCharacter, Harvest, 1011),
    ZEL_MEMBER_STATE(PlayerCharacter, ChangingRanged, 1012),
    ZEL_MEMBER_STATE(PlayerCharacter, PickingUpWeapon, 1013),
    ZEL_MEMBER_STATE(PlayerCharacter, CastedAway, 1014),
};

#undef PC_SAVED

// What the hand weapons and the shield ask of the current character.
class PlayerCharacterWeaponSide : public IHandWeaponPlayer {
public:
    // Each method here looks up the current character at the moment of the call and keeps no
    // pointer, so the single object goes on working when one character is destroyed and another is
    // made. Without a character the requests do nothing and the questions get a neutral answer.
    BaseEntity* GetCharacter() override { return PlayerCharacter::GetCurrentCharacter(); }
    float GetAccuracy() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc ? pc->GetAccuracy() : 1.0f;
    }
    bool CanPickUpWeapon(BaseEntity* weapon) override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc && pc->CanPickUpWeapon(weapon);
    }
    void OfferRangedWeapon(WeaponBase* weapon) override
    {
        if (PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter())
            pc->OfferRangedWeapon(weapon);
    }
    void PickUpRangedWeapon(WeaponBase* weapon) override
    {
        if (PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter())
            pc->PickUpRangedWeapon(weapon);
    }
    void PickUpMeleeWeapon(MeleeWeaponBase* weapon) override
    {
        if (PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter())
            pc->PickUpMeleeWeapon(weapon);
    }
    // An empty id stands for no target as well as for no character.
    EntityId GetUseTarget() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc ? pc->m_wouldBeUsedEntity : EntityId();
    }
    bool SetUseTarget(BaseEntity* entity) override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc && pc->SetUseTarget(entity);
    }
    void ClearUseTarget() override
    {
        if (PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter())
            pc->m_wouldBeUsedEntity = EntityId();
    }
    // The use target can be any entity, so its class is checked before the cast; a target that is
    // gone or is no melee weapon shows no prompt.
    void ShowMeleeWeaponPrompt() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        if (!pc)
            return;
        BaseEntity* offered = pc->m_wouldBeUsedEntity.GetEntity();
        if (offered && offered->IsA(&MeleeWeaponBase::s_classDesc))
            pc->ShowMeleeWeaponPrompt(static_cast<MeleeWeaponBase*>(offered));
    }
    bool IsDemonMode() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc && pc->demonMode;
    }
    // Counts every pill in the store, including those that make up a full level. With 25 units
    // this gives 5, while the derived field pills is 0 and level is 1.
    int GetPills() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        return pc ? int(pc->m_healingEnergy.units / 5) : 0;
    }
    // HasPill is asked first because UsePill subtracts its five units without looking whether they
    // are there.
    void UsePill() override
    {
        PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
        if (pc && pc->m_healingEnergy.HasPill())
            pc->m_healingEnergy.UsePill();
    }
    void StopBlocking() override
    {
        if (PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter())
            pc->m_isBlocking = false;
    }
};

// Has no state of its own. RegisterPlayerCharacterClass hands out its address, so it has to live
// as long as the program.
PlayerCharacterWeaponSide g_pcWeaponSide;

// The monster hooks pass a BaseCharacter; this gives null for a null pointer or another class, so
// the hooks can treat both as "no player character".
PlayerCharacter* PcOf(BaseCharacter* c)
{
    return c && c->IsA(&PlayerCharacter::s_classDesc) ? static_cast<PlayerCharacter*>(c) : nullptr;
}

bool PcIsInDemonMode(BaseCharacter* player)
{
    PlayerCharacter* pc = PcOf(player);
    return pc && pc->demonMode;
}

// A harvest already running rules out a second one, whatever CanHarvest would say about the
// corpse.
bool PcCanHarvest(BaseCharacter* player, BaseMonster* corpse)
{
    PlayerCharacter* pc = PcOf(player);
    return pc && !pc->m_isHarvesting && pc->CanHarvest(corpse);
}

// The corpse must not be null, since its id is read below.
void PcOfferHarvest(BaseCharacter* player, BaseMonster* corpse)
{
    PlayerCharacter* pc = PcOf(player);
    if (!pc)
        return;
    pc->OfferHarvestCorpse(corpse);
    // The offer may not have been taken, so the hint appears only if this corpse is now the one he
    // would harvest.
    if (pc->m_harvestCorpse == corpse->GetId())
        ShowUiStringHint("player_harvest", "Press E to harvest a soul");
}

} // namespace

// ---- records ------------------------------------------------------------------------------

void HealingEnergy::Derive()
{
    // All three values come from units, so they have to be derived again after each change. Five
    // units make a pill and 25 make a level: 17 units give charge 2, level 0 and 3 pills; 25 units
    // give charge 0, level 1 and no pills.
    pillCharge = i32(units % 5);
    level = i32(units / 25);
    pills = i32((units % 25) / 5);
}

// Adds units up to a ceiling of 25, so 20 plus 10 ends at 25. The second test catches a sum that
// wrapped round: an unsigned sum smaller than what was added has overflowed, and it counts as full
// too.
void HealingEnergy::Add(u32 n)
{
    units += n;
    if (units > 25 || units < n)
        units = 25;
    Derive();
}

// The caller makes sure that at least five units are there; the subtraction is unsigned and would
// wrap below zero. From 17 units it leaves 12, which is 2 pills and charge 2.
void HealingEnergy::UsePill()
{
    units -= 5;
    if (units > 25)
        units = 25;
    Derive();
}

// The checked way to spend a pill: with four units or fewer the division gives 0, nothing changes
// and the caller is told so.
bool HealingEnergy::TryUsePill()
{
    if (units / 5 == 0)
        return false;
    UsePill();
    return true;
}

// Gives 0 for no key, 1 for the first and 2 for the second. With both held, the key pressed last
// wins, so opposite keys never cancel out. The move table is indexed with these numbers.
i32 CharacterMoveInput::Axis::Resolve() const
{
    if (firstHeld && secondHeld)
        return secondLast ? 2 : 1;
    if (firstHeld)
        return 1;
    if (secondHeld)
        return 2;
    return 0;
}

// The order flag changes only while the opposite key is held, as it has no meaning for one key
// alone. Holding forward and then pressing back sets secondLast, so the axis resolves to 2;
// pressing forward again turns it back to 1.
void CharacterMoveInput::Press(i32 key)
{
    for (Axis* a : {&forward, &side}) {
        if (a->firstKey == key) {
            a->firstHeld = true;
            if (a->secondHeld)
                a->secondLast = false;
        } else if (a->secondKey == key) {
            a->secondHeld = true;
            if (a->firstHeld)
                a->secondLast = true;
        }
    }
}

// After a release at most one key of the axis is still held, so the order flag is cleared. The
// continue leaves the other axis alone: letting go of forward must not change which of left and
// right was pressed last.
void CharacterMoveInput::Release(i32 key)
{
    for (Axis* a : {&forward, &side}) {
        if (a->firstKey == key)
            a->firstHeld = false;
        else if (a->secondKey == key)
            a->secondHeld = false;
        else
            continue;
        a->secondLast = false;
    }
}

// Two opposite keys held together still count as movement, because Resolve picks one of them.
bool CharacterMoveInput::IsActive() const
{
    return forward.Resolve() != 0 || side.Resolve() != 0;
}

namespace {
struct PcMoveRow {
    float angle;
    i32 direction;
};
// Indexed by forward + 3 * side, each from 0 to 2; the rows must stay in that order. Forward with
// left is 1 + 3 * 1 = 4, giving -45 degrees and direction 6; back with right is 2 + 3 * 2 = 8,
// giving 135 and direction 7. Angles are in degrees, with left negative.
constexpr PcMoveRow PC_MOVE_TABLE[9] = {{0.0f, 0},     {0.0f, 1},   {-180.0f, 2}, {-90.0f, 3}, {-45.0f, 6},
                                        {-135.0f, 8}, {90.0f, 4}, {45.0f, 5},    {135.0f, 7}};
} // namespace

// Standing still and going forward both give 0 degrees; only GetMoveDirection tells them apart,
// with 0 and 1.
float CharacterMoveInput::GetMoveAngle() const
{
    return PC_MOVE_TABLE[forward.Resolve() + 3 * side.Resolve()].angle;
}

i32 CharacterMoveInput::GetMoveDirection() const
{
    return PC_MOVE_TABLE[forward.Resolve() + 3 * side.Resolve()].direction;
}

void CharacterMoveInput::UpdateMoveYaw(float f)
{
    const i32 dir = GetMoveDirection();
    const i32 prev = previousDirection;
    if (dir != 0) {
        const float target = GetMoveAngle();
        // Starting backwards, or switching between straight forward and straight back, takes the
        // new angle at once, without sweeping through the side.
        if (((prev == 0 || prev == 1) && dir == 2) || (prev == 2 && dir == 1)) {
            moveYaw = target;
        } else if (prev == 0) {
            // Any other start begins at straight ahead, and the calls after it do the turning:
            // pressing left from rest gives 0 now and then steps towards -90.
            moveYaw = 0.0f;
        } else {
            // Shifts moveYaw by a full turn so that the step goes the short way. From -135 to 135
            // the difference is 270, so moveYaw becomes 225 and the remaining way is -90; with a
            // step of 36 it ends at 189. It can thus lie outside -180 to 180 until it reaches the
            // target.
            if (target - moveYaw > 180.0f)
                moveYaw += 360.0f;
            else if (target - moveYaw < -180.0f)
                moveYaw -= 360.0f;
            const float step = f * 360.0f;
            const float d = target - moveYaw;
            moveYaw = std::fabs(d) <= step ? target : moveYaw + (d > 0.0f ? step : -step);
        }
    }
    previousDirection = dir;
}

// ---- the class ----------------------------------------------------------------------------

PlayerCharacter* PlayerCharacter::s_current = nullptr;

// Ties the class to its factory, its parent class and its script methods. The address also serves
// as the identity of the class: the IsA tests and the registration compare against it.
ClassDesc PlayerCharacter::s_classDesc = {"PlayerCharacter", sizeof(PlayerCharacter), &CreatePlayerCharacterObject,
                                          &zelUnk::Destroy, &BaseCharacter::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                          PC_METHODS};

// The count is taken from the array itself, so a new row in PC_MEMBERS needs no other change and
// no end marker.
const MemberList PlayerCharacter::s_members = {PC_MEMBERS, sizeof(PC_MEMBERS) / sizeof(PC_MEMBERS[0]),
                                               "PlayerCharacter", &BaseCharacter::s_members};

// The tag scope covers the allocation below it. The result is null when memory runs out.
BaseEntity* PlayerCharacter::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) PlayerCharacter;
}

PlayerCharacter::PlayerCharacter()
{
    SetClassDesc(&s_classDesc);
    m_hullType = HUMAN_HULL;
    // PlaceAt and FindStandPoint trace with this mask too, so changing it also changes what counts
    // as ground for them.
    m_clipMask = PC_CLIP_MASK;
    // He is made current in three places: here, for the interface and for BaseCharacter. The
    // destructor has to undo all three, or callers would be left with a dangling pointer.
    s_current = this;
    IPlayerCharacter::SetCurrent(this);
    BaseCharacter::SetCurrentPlayer(this);
    // Only this line runs: the rest of the command buffer waits for its frame (a level
    // may be loading right now).
    ConCmdSystem::ExecuteLine("aim_off");
}

PlayerCharacter::~PlayerCharacter()
{
    s_current = nullptr;
    IPlayerCharacter::SetCurrent(nullptr);
    if (BaseCharacter::GetCurrentPlayer() == this)
        BaseCharacter::SetCurrentPlayer(nullptr);
    m_thread.Clear();
    ActionList::Clear(m_diedEvent);
    m_currentCamera = nullptr;
    // Engine effects are put back only if something that changes them was active. The test reads
    // the harvest loop channel, so it must come before the channels are stopped below.
    if (m_explosionRing || demonMode || m_isHarvesting || m_harvestLoopChannel.IsPlaying())
        RestoreEngineEffects();
    m_harvestLoopChannel.Stop();
    m_demonLoopChannel.Stop();
    m_explosionRingChannel.Stop();
}

const MemberList* PlayerCharacter::GetMembers() const
{
    return &s_members;
}

// Reads a number from the definition. A missing definition or key, a value of another type, and
// infinity or NaN all give the fallback, so callers can calculate with the result unchecked.
float PlayerCharacter::DefFloat(const char* key, float fallback) const
{
    float v = fallback;
    const EntityDef* def = GetDef();
    if (def && def->table.GetType(key) == ScriptValueType::Float && def->table.GetFloat(key, v) && std::isfinite(v))
        return v;
    return fallback;
}

void PlayerCharacter::Spawn(const ScriptDict& def)
{
    BaseCharacter::Spawn(def);
    SetShadowCaster(true);
    // The three arrays go together by index. A rig whose key is missing from the definition is
    // simply not loaded.
    rend::AnimatedCamera* rigs[3] = {&m_idleCamera, &m_runCamera, &m_jumpCamera};
    const char* rigKeys[3] = {"camera_idle", "camera_run", "camera_jump"};
    for (int i = 0; i < 3; ++i) {
        const char* file = DefTableText(def, rigKeys[i]);
        if (file)
            rigs[i]->LoadFile(file);
    }
    float v = 1.0f;
    m_airControlSpeed = def.GetFloat("aircontrol_speed", v) && std::isfinite(v) ? v : 1.0f;
    v = 70.0f;
    if (!def.GetFloat("start_rotation_angle", v) || !std::isfinite(v))
        v = 70.0f;
    // The definition gives degrees and the field holds radians. The start angle is capped at 70,
    // so 90 in the definition becomes 70 degrees, about 1.22; the stop angle below has no such
    // cap.
    m_startRotationAngle = std::min(v, 70.0f) * PC_DEG;
    v = 5.0f;
    if (!def.GetFloat("stop_rotation_angle", v) || !std::isfinite(v))
        v = 5.0f;
    m_stopRotationAngle = v * PC_DEG;

    // A hero restored from a save finds his blade, its tail and his shield among the saved
    // entities (his record names them); the container makes none while a save is restored.
    if (!EntityContainer::RestoringSave())
        SpawnOwnEquipment(def);
    KernelMessage msg;
    msg.id = PC_MSG_GAME_EVENT;
    if (Kernel* k = Kernel::Get())
        k->PostMessage(msg);
    SetFlags(0x0C);
    m_rotDir = CHAR_ROT_NONE;
    // The thread needs its owner before the first state change. The state is asked for by name,
    // which must match an entry in PC_MEMBERS.
    m_thread.SetOwner(this);
    m_thread.ChangeState("Idle", 0.0f, 0.0f);
}

// Makes the tail, the blade and the shield and links them. The tail comes first so that it is
// there to be attached when the blade exists. Only entity ids are stored, so a part that is
// destroyed later leaves no dangling pointer. A part that can't be made is left out and the rest
// goes on.
void PlayerCharacter::SpawnOwnEquipment(const ScriptDict& def)
{
    SlashTail* tail = SpawnSlashTail();
    m_meleeSlashTail = tail ? tail->GetId() : EntityId();
    if (const char* bladeDef = DefTableText(def, "melee_weapon")) {
        if (MeleeWeaponBase* blade = SpawnMeleeWeapon(bladeDef)) {
            m_meleeWeapon = blade->GetId();
            // The definition may name the bone that holds the blade; otherwise it is LP_right.
            const char* lp = DefTableText(def, "melee_weapon_lp");
            BindChildToBone(this, blade, FindBone(lp ? lp : "LP_right"));
            blade->SetFlags(ENTITY_ATTACHED_PART);
            HandWeapon::AttachToOwner(blade, this);
            if (tail) {
                tail->AttachToWeapon(blade, blade->m_tailBone);
                // The tail is made a child of the blade, not of the character, so it belongs to
                // the weapon that draws it.
                blade->AddChild(tail);
            }
        }
    }
    // The shield starts deactivated, and it takes over his relationship group so that it sides
    // with him.
    if (Shield* shield = SpawnShield()) {
        AddChild(shield);
        shield->Deactivate();
        shield->SetRelationshipGroup(m_relationshipGroup);
        m_shield = shield->GetId();
    } else {
        ZEL_LOG_ERROR("Can't spawn player shield");
    }
}

void PlayerCharacter::Precache()
{
    BaseCharacter::Precache();
    PrecacheHandSounds(this, {"pain_sound", "heal_sound", "usedeny_sound", "demon_start_sound", "demon_loop_sound",
                              "demon_stop_sound", "demon_could_not_activate", "harvest_start_sound",
                              "harvest_loop_sound", "harvest_stop_sound"});
    if (SoundSystem* sound = SoundSystem::Get())
        sound->PrecacheScript("player_explosion_ring");
    if (const char* effect = HandWeaponDefText(this, "harvest_effect"))
        effects::LoadEffect(effect);
    // The mutant and transition models are loaded along with the normal one, so the change of
    // shape need not wait for a file. Keys missing from the definition are skipped.
    for (const char* key : {"model", "mutantModel", "transitionModel"})
        if (const char* model = HandWeaponDefText(this, key))
            if (ModelManager* models = ModelManager::Get())
                models->TryLoadModel(model);
}

// Writes four blocks in a fixed order: the entity record, the thread, the move input and the
// healing energy. LoadBinary reads them in the same order. The last two are raw memory, so
// changing the layout of either struct changes the save format. The first write that fails ends
// the chain.
bool PlayerCharacter::SaveBinary(FileHandle& out)
{
    return AnimatedEntity::SaveBinary(out) && m_thread.SaveBinary(out) &&
           out.Write(&m_moveInput, sizeof(m_moveInput)) == sizeof(m_moveInput) &&
           out.Write(&m_healingEnergy, sizeof(m_healingEnergy)) == sizeof(m_healingEnergy);
}

bool PlayerCharacter::LoadBinary(FileHandle& in)
{
    if (!AnimatedEntity::LoadBinary(in) || !m_thread.LoadBinary(this, in))
        return false;
    // Both blocks are read into locals, so a record that is cut short leaves the current input and
    // energy as they were. The entity part and the thread have already been loaded by then.
    CharacterMoveInput move;
    HealingEnergy energy;
    if (in.Read(&move, sizeof(move)) != sizeof(move) || in.Read(&energy, sizeof(energy)) != sizeof(energy)) {
        ZEL_LOG_ERROR("player character '%s': save record cut short", GetName() ? GetName() : "");
        return false;
    }
    // Raw blocks from a file: the keys and counts are brought back into their ranges.
    for (CharacterMoveInput::Axis* a : {&move.forward, &move.side}) {
        a->firstHeld = a->firstHeld != 0;
        a->secondHeld = a->secondHeld != 0;
        a->secondLast = a->secondLast != 0;
    }
    // The key bindings of the record are overwritten with the fixed ones. Which key is first and
    // which is second matters: PC_MOVE_TABLE relies on forward and left being the first keys.
    move.forward.firstKey = CHAR_KEY_FORWARD;
    move.forward.secondKey = CHAR_KEY_BACK;
    move.side.firstKey = CHAR_KEY_LEFT;
    move.side.secondKey = CHAR_KEY_RIGHT;
    if (!std::isfinite(move.moveYaw) || std::fabs(move.moveYaw) > 720.0f)
        move.moveYaw = 0.0f;
    m_moveInput = move;
    // Only units is taken from the record. Adding it to a fresh HealingEnergy derives level, pills
    // and charge again, so they can't disagree with it; a stored 40 becomes 25, one full level.
    const u32 units = energy.units > 25 ? 25 : energy.units;
    m_healingEnergy = HealingEnergy();
    m_healingEnergy.Add(units);
    return true;
}

// Switching to another rig restarts it and keeps its first pose as the reference for
// GetCameraOffsets. Passing the rig already in use changes nothing, not even its looping, so it
// can be called repeatedly without restarting the animation. Null turns the rig off.
void PlayerCharacter::SetCurrentCamera(rend::AnimatedCamera* rig, bool loop)
{
    if (rig && rig != m_currentCamera) {
        rig->SetTime(0.0f);
        rig->SetSpeed(1.0f);
        rig->SetLooping(loop);
        rig->SetPlaying(true);
        // The update has to come after SetTime and before the reads below, so that the reference
        // is the pose at time zero and not the one where the rig last stopped.
        rig->Update();
        m_lastCameraPos = rig->GetPosition();
        m_lastCameraAim = rig->GetTarget();
        m_lastCameraUp = rig->GetUpVector();
    }
    m_currentCamera = rig;
}

// The offsets are differences from the pose the rig started in, so a new rig begins with no offset
// and the view does not jump. If the rig was at height 1.60 at its start and is at 1.65 now, the
// offset is 0.05. Without a rig the outputs are left untouched.
bool PlayerCharacter::GetCameraOffsets(Vec3& position, Vec3& target, Vec3& up) const
{
    if (!m_currentCamera)
        return false;
    position = m_currentCamera->GetPosition() - m_lastCameraPos;
    target = m_currentCamera->GetTarget() - m_lastCameraAim;
    up = m_currentCamera->GetUpVector() - m_lastCameraUp;
    return true;
}

// Drops the point onto the ground up to 20 below it and stands him 0.05 above the hit. If nothing
// is hit he is put at the point itself. Whether there is room for him is not tested here;
// FindStandPoint does that.
void PlayerCharacter::PlaceAt(const Vec3& point, const Vec3& direction)
{
    TraceResult hit;
    TraceFilterIgnoreEntity skip(this);
    TraceHelpers::TraceLine(point, point - Vec3(0.0f, 20.0f, 0.0f), hit, 3, u32(m_clipMask), &skip);
    Vec3 at = point;
    if (hit.hitCount > 0)
        at = hit.point + Vec3(0.0f, 0.05f, 0.0f);
    Vec3 dir = direction;
    // A direction of zero length can't be normalized, and a NaN passes the first comparison, so
    // both tests are needed before he is turned to face -Z instead.
    if (dir.LengthSquared() < 1e-8f || !std::isfinite(dir.LengthSquared()))
        dir = Vec3(0.0f, 0.0f, -1.0f);
    Matrix4 m = Matrix4::FromDirection(dir.GetNormalized());
    m.SetTranslation(at);
    SetWorldMatrix(m);
    // The body comes along, or its next report would put him back.
    UpdatePhysicsPose();
}

// Two steps: find the ground under the point, then check that his hull fits there. out is written
// only on success. He is not moved; the caller gets a place to use.
bool PlayerCharacter::FindStandPoint(const Vec3& point, Vec3& out)
{
    // The point can come straight from a script, so NaN and infinity are turned away before they
    // reach the physics.
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z))
        return false;
    // The ground: what he collides with, first met by a line down through the point; a
    // low wall there is ground too, its top.
    TraceResult hit;
    // His own body must not count as ground when the point is near where he stands.
    TraceFilterIgnoreEntity skip(this);
    TraceHelpers::TraceLine(point + Vec3(0.0f, PC_STAND_SEARCH_UP, 0.0f), point - Vec3(0.0f, PC_STAND_SEARCH_DOWN, 0.0f),
                            hit, 3, u32(m_clipMask), &skip);
    if (hit.hitCount <= 0)
        return false;
    // The room: his hull a little off that ground (a slope under his feet is no wall)
    // touches nothing that would hold a walk.
    const MoveRequest request(static_cast<BaseCharacter*>(this));
    // The hull is tried 0.2 above the ground, but the point given back is only 0.05 above it, so
    // he ends up 0.15 lower than the place tested.
    if (Mover::OverlapBlocked(hit.point + Vec3(0.0f, PC_STAND_CLEARANCE, 0.0f), Vec3(0.0f, 0.0f, 1.0f), 0.0f, request))
        return false;
    out = hit.point + Vec3(0.0f, PC_STAND_LIFT, 0.0f);
    return true;
}

// The hit boxes are added only once the base class has its physics; a failure there is passed on
// and no hit boxes are made.
bool PlayerCharacter::CreatePhysics()
{
    if (!BaseCharacter::CreatePhysics())
        return false;
    CreateHitBoxes("FleshPlayer");
    return true;
}

// Finds the bone a hit belongs to by looking up the actor among his hit boxes. Gives -1 for an
// actor that is not his, without a model, or when the record's hit box index lies outside the
// model's range.
int PlayerCharacter::GetActorBone(PhysicsActor* actor)
{
    RenderModel* model = GetModelData();
    for (u32 i = 0; i < m_hitBoxCount; ++i) {
        const HitBoxRecord& r = m_hitBoxes[i];
        if (r.actor != actor)
            continue;
        if (model && r.hitBox >= 0 && u32(r.hitBox) < model->GetHitBoxCount())
            return model->GetHitBox(u32(r.hitBox)).bone;
        return -1;
    }
    return -1;
}

// Only items react to his touch; what happens then is left to the game hook.
void PlayerCharacter::OnTouch(BaseEntity* other)
{
    if (other && IsGameClass(other, GameClass::ItemBase))
        GetGameHooks().TouchItem(other, this);
}

// The base class handles the death first, so whatever is connected to OnDie runs after that. He is
// passed both as the source and as the one who set it off.
void PlayerCharacter::Killed(const DamageInfo& info)
{
    BaseEntity::Killed(info);
    ActionList::FireForEntity(m_diedEvent, this, this);
}

// An entity of the wrong class is removed again, as the cast below would be invalid and nothing
// else would hold it. The two functions after this one work in the same way.
SlashTail* PlayerCharacter::SpawnSlashTail()
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c ? c->SpawnEntity("SlashTail", nullptr) : nullptr;
    if (e && !e->IsA(&SlashTail::s_classDesc)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<SlashTail*>(e);
}

// The name comes from his definition and could name any entity, so the class check decides whether
// it really is a melee weapon.
MeleeWeaponBase* PlayerCharacter::SpawnMeleeWeapon(const char* def)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c && def ? c->SpawnEntity(def, nullptr) : nullptr;
    if (e && !e->IsA(&MeleeWeaponBase::s_classDesc)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<MeleeWeaponBase*>(e);
}

Shield* PlayerCharacter::SpawnShield()
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c ? c->SpawnEntity("PlayerShield", nullptr) : nullptr;
    if (e && !e->IsA(&Shield::s_classDesc)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<Shield*>(e);
}

// The handle may point to nothing, or to a weapon already marked for removal; both count as having
// no weapon. The three weapon getters below apply the same rule.
WeaponBase* PlayerCharacter::GetRangedWeapon() const
{
    BaseEntity* e = m_rangedWeapon.GetEntity();
    return e && e->IsA(&WeaponBase::s_classDesc) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<WeaponBase*>(e)
                                                                                   : nullptr;
}

WeaponBase* PlayerCharacter::GetNewRangedWeapon() const
{
    BaseEntity* e = m_newRangedWeapon.GetEntity();
    return e && e->IsA(&WeaponBase::s_classDesc) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<WeaponBase*>(e)
                                                                                   : nullptr;
}

MeleeWeaponBase* PlayerCharacter::GetMeleeWeapon() const
{
    BaseEntity* e = m_meleeWeapon.GetEntity();
    return e && e->IsA(&MeleeWeaponBase::s_classDesc) && !e->HasFlags(ENTITY_REMOVED)
               ? static_cast<MeleeWeaponBase*>(e)
               : nullptr;
}

MeleeWeaponBase* PlayerCharacter::GetNextMeleeWeapon() const
{
    BaseEntity* e = m_nextMeleeWeapon.GetEntity();
    return e && e->IsA(&MeleeWeaponBase::s_classDesc) && !e->HasFlags(ENTITY_REMOVED)
               ? static_cast<MeleeWeaponBase*>(e)
               : nullptr;
}

// Unlike the weapon getters, this one and GetSlashTail do not look at ENTITY_REMOVED.
Shield* PlayerCharacter::GetShield() const
{
    BaseEntity* e = m_shield.GetEntity();
    return e && e->IsA(&Shield::s_classDesc) ? static_cast<Shield*>(e) : nullptr;
}

SlashTail* PlayerCharacter::GetSlashTail() const
{
    BaseEntity* e = m_meleeSlashTail.GetEntity();
    return e && e->IsA(&SlashTail::s_classDesc) ? static_cast<SlashTail*>(e) : nullptr;
}

void PlayerCharacter::ActionEnableBlock(ActionCall*)
{
    m_blockAllowed = true;
}
// Also ends a block in progress; forbidding new ones alone would leave the shield up.
void PlayerCharacter::ActionDisableBlock(ActionCall*)
{
    m_blockAllowed = false;
    m_isBlocking = false;
}
void PlayerCharacter::ActionStartAimOnly(ActionCall*)
{
    m_isAimOnly = true;
}
void PlayerCharacter::ActionEndAimOnly(ActionCall*)
{
    m_isAimOnly = false;
}
void PlayerCharacter::ActionEnableHarvest(ActionCall*)
{
    m_harvestAllowed = true;
}
// Clears the permission only. m_isHarvesting is not touched, so this does not by itself end a
// harvest that has begun.
void PlayerCharacter::ActionDisableHarvest(ActionCall*)
{
    m_harvestAllowed = false;
}

i32 PlayerCharacter::GetSoulEnergy() const
{
    return i32(m_soulEnergy + m_justHarvested);
}

// Calls a global script function by name, with one number or, when arg is null, with none. A
// function the scripts don't define is passed over silently, so scripts may leave it out; an error
// inside it is printed to the console.
void PlayerCharacter::CallScript(const char* name, const float* arg)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict globals;
    scripts->GetGlobals(globals);
    if (!globals.BeginFieldCall(name))
        return;
    if (arg)
        globals.PushFloat(*arg);
    if (!globals.CallVoid())
        Log::ConsolePrintf("Script error: %s", scripts->GetLastError());
}

// Connects the weapons and monsters to the character and enters his class in the game's table. A
// second call sets the same hooks again and returns true, because the class is already there.
bool RegisterPlayerCharacterClass()
{
    SetHandWeaponPlayer(&g_pcWeaponSide);
    MonsterWorldHooks& hooks = GetMonsterWorldHooks();
    hooks.isPlayerInDemonMode = &PcIsInDemonMode;
    hooks.canPlayerHarvest = &PcCanHarvest;
    hooks.offerHarvestCorpse = &PcOfferHarvest;
    if (&GetGameClassDesc(GameClass::PlayerCharacter) == &PlayerCharacter::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::PlayerCharacter, &PlayerCharacter::s_classDesc);
}

} // namespace zel::ai
