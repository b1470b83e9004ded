// PlayerCharacter: the hero on foot that the local player controls. A BaseCharacter with
// a firearm and a blade, a shield, three animated camera rigs, a healing-energy store
// counted in pills, harvested soul energy, demon mode, an alien view, a mutant look, the
// use of devices and turrets, and fourteen states run by its state thread.
//
// There is one current character: the newest one made, cleared when any character goes.
// The console controls, the character camera, the weapons and the devices act on it:
//
//     if (PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter())
//         pc->GetMoveInput().Press(CHAR_KEY_FORWARD);
//
// The controls only set requests (jump, attack, aim, ...); the states turn them into
// animations. The held weapons and pending swaps are entity handles resolved on use, so
// a weapon removed by anything else is never touched.
#pragma once

#include <string>

#include "game/Ondrava/BaseCharacter.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityStateThread.h"
#include "game/entities/PlayerCharacter.h"
#include "rendersystem/AnimatedCamera.h"

namespace zel::ai {

class WeaponBase;
class MeleeWeaponBase;
class SlashTail;
class Shield;
class EffectEntity;
class BaseMonster;

// The healing-energy store: 25 units, 5 to a pill.
struct HealingEnergy {
    u32 units = 0;
    i32 pillCharge = 0; // units % 5
    i32 level = 0;      // units / 25
    i32 pills = 0;      // (units % 25) / 5

    void Add(u32 n);
    void UsePill();
    bool TryUsePill();
    bool HasPill() const { return units >= 5; }

private:
    void Derive();
};
static_assert(sizeof(HealingEnergy) == 16, "the save block is 16 bytes");

// Movement key codes.
enum CharacterMoveKey : i32 { CHAR_KEY_FORWARD = 1, CHAR_KEY_BACK = 2, CHAR_KEY_LEFT = 3, CHAR_KEY_RIGHT = 4 };

// The movement keys on two axes (forward/back, left/right): with both keys of an axis
// held, the one pressed last wins.
struct CharacterMoveInput {
    struct Axis {
        i32 firstKey;
        i32 secondKey;
        bool firstHeld = false;
        bool secondHeld = false;
        bool secondLast = false;
        // 0 idle, 1 the first key, 2 the second.
        i32 Resolve() const;
    };
    Axis forward{CHAR_KEY_FORWARD, CHAR_KEY_BACK};
    Axis side{CHAR_KEY_LEFT, CHAR_KEY_RIGHT};
    i32 previousDirection = 0;
    float moveYaw = 0.0f; // degrees

    void Press(i32 key);
    void Release(i32 key);
    bool IsActive() const;
    bool IsMovingBack() const { return forward.Resolve() == 2; }
    // The move angle (degrees) and direction code of the held keys.
    float GetMoveAngle() const;
    i32 GetMoveDirection() const;
    // Turns the move yaw toward the keys' angle: a snap between forward and back, a
    // start from rest at 0, else at most 360 degrees a second; f is the frame time.
    void UpdateMoveYaw(float f);
};
static_assert(sizeof(CharacterMoveInput) == 32, "the save block is 32 bytes");

// Turn-in-place requests.
enum CharacterRotation : i32 { CHAR_ROT_NONE = 0, CHAR_ROT_LEFT = 1, CHAR_ROT_RIGHT = 2 };

class PlayerCharacter : public BaseCharacter, public IPlayerCharacter {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    PlayerCharacter();
    ~PlayerCharacter() override;

    // The current character; null without one.
    static PlayerCharacter* GetCurrentCharacter() { return s_current; }

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    void Update() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void TakeDamage(const DamageInfo& info) override;
    void Killed(const DamageInfo& info) override;
    void OnDamaged(const DamageInfo& info) override;
    void ModifyDamage(BaseEntity* target, const DamageInfo& info, float* value) override;
    bool CreatePhysics() override;
    int GetActorBone(PhysicsActor* actor) override;
    void HandleSequenceEvent(const FrameCommand& event, const char* text) override;
    void OnTouch(BaseEntity* other) override;

    // IPlayerCharacter (the turret's side).
    BaseEntity* GetCharacterEntity() override { return this; }
    BaseEntity* GetTurretEntity() override { return m_turret.GetEntity(); }
    void EnterTurret(BaseEntity* turret) override;

    // ---- frame, controls, aiming ----
    CharacterMoveInput& GetMoveInput() { return m_moveInput; }
    HealingEnergy& GetHealingEnergy() { return m_healingEnergy; }
    void UpdateMovementPose(float dt);
    void UpdateTurnFromCamera(const Vec3& cameraDirection);
    // The current rig's offsets from its start; false (outputs untouched) without one.
    bool GetCameraOffsets(Vec3& position, Vec3& target, Vec3& up) const;
    void SetCurrentCamera(rend::AnimatedCamera* rig, bool loop);
    void PlaceAt(const Vec3& point, const Vec3& direction);
    // Room for this character to stand near a point (stepping out of a vehicle): the
    // ground under the point within 1.5 m above and 3 m below it, where his hull fits;
    // false without such ground or room. out: 5 cm over that ground.
    bool FindStandPoint(const Vec3& point, Vec3& out);
    void ApplyAirControl();
    // This frame's root motion (character-local), turned the way the move keys point.
    Vec3 MoveMotion() const;
    void UpdateAimTarget();
    void UpdateDepthOfField();
    float GetAccuracy();
    // The aim ray's length for the held firearm.
    float GetAimRange();
    void DrawCrosshair(float realFrameTime);
    // The crosshair's two alphas (outer marks, centre) for a smoothed accuracy.
    static void GetCrosshairAlphas(float accuracy, float& outer, float& centre);
    bool IsCrosshairShown();
    void StartMeleeAttack();
    void StartHeavyAttack();
    bool IsAimingAny() const { return m_isAiming || m_isAimOnly; }

    // ---- states ----
    bool ChooseNextState();
    bool ChooseWeaponState();
    i32 GetStandAimActivity();
    i32 GetRunAimActivity();
    i32 GetStandJumpActivity();
    bool HasStandJumpActivity() { return GetStandJumpActivity() != 0; }
    i32 GetStandLandingActivity();
    i32 GetLandingActivity();
    const char* GetJumpState();
    // Entry x of the held firearm's holder activities (the base table without one).
    i32 HolderActivity(int x);

    i32 StateIdle(StateRecord* s);
    i32 StateAim(StateRecord* s);
    i32 StateAimFire(StateRecord* s);
    i32 StateFall(StateRecord* s);
    i32 StateRotate(StateRecord* s);
    i32 StateMove(StateRecord* s);
    i32 StateJump(StateRecord* s);
    i32 StateJumpUp(StateRecord* s);
    i32 StateHit(StateRecord* s);
    i32 StateBlock(StateRecord* s);
    i32 StateHarvest(StateRecord* s);
    i32 StateChangingRanged(StateRecord* s);
    i32 StatePickingUpWeapon(StateRecord* s);
    i32 StateCastedAway(StateRecord* s);

    void ActionEnableBlock(ActionCall*);
    void ActionDisableBlock(ActionCall*);
    void ActionStartAimOnly(ActionCall*);
    void ActionEndAimOnly(ActionCall*);
    void ActionEnableHarvest(ActionCall*);
    void ActionDisableHarvest(ActionCall*);

    // ---- use, weapons, turret, block ----
    WeaponBase* GetRangedWeapon() const;
    MeleeWeaponBase* GetMeleeWeapon() const;
    WeaponBase* GetNewRangedWeapon() const;
    MeleeWeaponBase* GetNextMeleeWeapon() const;
    Shield* GetShield() const;
    SlashTail* GetSlashTail() const;
    bool TryUse();
    bool CanActivate(BaseEntity* device);
    bool SetUseTarget(BaseEntity* offered);
    void ClearUseTarget(BaseEntity* entity);
    static bool IsFacing(BaseEntity* e, const Vec3& point, const Vec3& direction, float* dot = nullptr);
    bool HasLineOfSight(BaseEntity* e, const Vec3& eye);
    static std::string GetWeaponDisplayName(BaseEntity* weapon);
    bool CanPickUpWeapon(BaseEntity* weapon);
    void OfferRangedWeapon(WeaponBase* w);
    void ShowMeleeWeaponPrompt(MeleeWeaponBase* b);
    void PickUpRangedWeapon(WeaponBase* w);
    void PickUpMeleeWeapon(MeleeWeaponBase* b);
    void DropWeapon();
    void FinishWeaponSwap();
    void SetRangedWeapon(WeaponBase* w);
    void SetMeleeWeapon(MeleeWeaponBase* b);
    bool SelectWeaponSlot(i32 slot);
    bool PrepareRangedSwitch();
    void StartAiming();
    void StopAiming();
    void UpdateWeaponVisibility();
    void SetAttack(bool pressed);
    void HandleEmptyWeapon();
    bool AddAmmo(const char* className, i32 bullets);
    void RefillAmmo();
    WeaponBase* SpawnDefaultWeapon();
    void LeaveTurret();
    void SetTurretFire(bool on);
    void StartBlock();
    void ActivateBlock();
    void DeactivateBlock();
    // A "SlashTail" entity, or a blade of the definition (null when it is no blade); the
    // marauders spawn theirs the same way.
    static SlashTail* SpawnSlashTail();
    static MeleeWeaponBase* SpawnMeleeWeapon(const char* def);
    Shield* SpawnShield();
    // The blade of the definition with its slash tail, and the shield, as children of a
    // new hero (not of one restored from a save, whose record names his own).
    void SpawnOwnEquipment(const ScriptDict& def);

    // ---- powers, harvest, damage ----
    bool Heal(float amount);
    void StartExplosionRing(const DamageInfo& damage);
    void UpdateExplosionRing();
    void CastAway(const DamageInfo& damage);
    void SetDemonMode(bool on);
    void StartDemon();
    void StopDemon();
    void UpdateDemonMode();
    void SetAlienView(bool on);
    void UpdateAlienView();
    bool CanHarvest(BaseEntity* corpse);
    void OfferHarvestCorpse(BaseEntity* corpse);
    void SetHarvest(bool on);
    void StartHarvest();
    void UpdateHarvest();
    void CompleteHarvest();
    void CancelHarvest();
    void EndHarvest();
    void UpdateHarvestLoopFade();
    void SetMutant(bool on);
    void UpdateMutantModel();
    i32 GetSoulEnergy() const;
    // Puts back the engine-wide time scale, pitch and soundscapes that the ring, demon
    // mode and harvesting change (the slow motion itself stays with the game).
    static void RestoreEngineEffects();

    // Fields in the order of the class's layout.
    bool godMode = false;
    bool undying = false;
    bool demonMode = false;
    CharacterMoveInput m_moveInput;
    bool m_bMustJump = false;
    i32 m_jumpStage = 0;
    float m_jumpStartHeight = 0.0f;
    i32 m_rotDir = 0;
    bool m_isHitting = false;
    bool m_bHitFrom3rdStep = false;
    bool m_isFiring = false;
    bool m_isBlocking = false;
    bool m_isBlockActive = false;
    bool m_isDamaging = false;
    bool m_isAiming = false;
    bool m_isAimOnly = false;
    bool m_isHarvesting = false;
    bool m_isChangingRanged = false;
    bool m_isPickingUpMelee = false;
    bool m_isPickingUpRanged = false;
    bool m_isRotating = false;
    bool m_isCastedAway = false;
    bool m_wantAim = false;
    bool m_cameraAim = false;
    EntityId m_aimingEntity;
    bool m_isComboActivated = false;
    float m_startRotationAngle = 70.0f * 0.0174533f;
    float m_stopRotationAngle = 5.0f * 0.0174533f;
    float m_desiredAimYaw = 0.0f;
    float m_currentAimYaw = 0.0f;
    float m_currentAimPitch = 0.0f;
    bool m_blockAllowed = true;
    bool m_harvestAllowed = true;
    HealingEnergy m_healingEnergy;
    float m_fallTime = 1.0f;
    float m_airControlSpeed = 1.0f;
    float m_stateTimer = -1.0f;
    float m_lastFireTimer = -1.0f;
    float m_lastMeleeHitFleshTime = 0.0f;
    EntityId m_meleeWeapon;
    EntityId m_nextMeleeWeapon;
    EntityId m_meleeSlashTail;
    EntityId m_rangedWeapon;
    EntityId m_newRangedWeapon;
    EntityId m_turret;
    EntityId m_shield;
    i32 m_curWeaponIdx = 0;
    i32 m_prevWeaponIdx = 0;
    Vec3 m_additionalDisplacement;
    rend::AnimatedCamera* m_currentCamera = nullptr;
    rend::AnimatedCamera m_idleCamera;
    rend::AnimatedCamera m_runCamera;
    rend::AnimatedCamera m_jumpCamera;
    Vec3 m_lastCameraPos;
    Vec3 m_lastCameraAim;
    Vec3 m_lastCameraUp;
    float m_currentMoveRoll = 0.0f;
    float m_desiredMoveRoll = 0.0f;
    float m_cameraDeltaYaw = 0.0f;
    Vec3 m_jumpSpeed;
    EntityId m_harvestCorpse;
    float m_harvestTime = 0.0f;
    float m_soulEnergy = 0.0f;
    float m_justHarvested = 0.0f;
    SoundChannel m_harvestLoopChannel;
    float m_harvestLoopSoundVol = 0.0f;
    float m_harvestLoopSoundTimeToFade = -1.0f;
    EntityId m_harvestLoopEffect;
    bool m_isMutant = false;
    bool m_mutantChanging = false;
    float m_mutantChangeTime = 0.0f;
    ActionList m_diedEvent;
    EntityStateThread m_thread;
    bool m_using = false;
    EntityId m_usingEntity;
    float m_lastUsingTime = 0.0f;
    EntityId m_wouldBeUsedEntity;
    float m_monsterModeTimer = -1.0f;
    SoundChannel m_demonLoopChannel;
    float m_normalSlomoScale = 1.0f;
    float m_slomoDeadlyStrikeTimeout = -1.0f;
    bool m_alienView = false;
    float m_alienViewStartTime = 0.0f;
    SoundChannel m_painChannel;
    float m_lastPainSoundTime = 0.0f;
    float m_lastPainTime = 0.0f;
    bool m_explosionRing = false;
    float m_explosionRingStarted = -1.0f;
    SoundChannel m_explosionRingChannel;

private:
    static PlayerCharacter* s_current;
    float DefFloat(const char* key, float fallback) const;
    // Calls a global script function (with one number when given); "Script error: %s"
    // on failure.
    static void CallScript(const char* name, const float* arg = nullptr);
};

// UI:GetStringByName(name) (the fallback text when the call fails), each "%s" replaced by
// the next name, shown through UI:ShowInfoText for 0.1 s; nothing without the UI table.
void ShowCharacterPrompt(const char* name, const char* fallback, const char* a, const char* b);
void ShowUiStringHint(const char* name, const char* fallback);

// The character's classes into the game's class list and its hooks for the hand weapons.
bool RegisterPlayerCharacterClass();

} // namespace zel::ai
