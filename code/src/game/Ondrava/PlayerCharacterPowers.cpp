// PlayerCharacter: damage and pain, healing, the explosion ring, being cast away, demon
// mode, the alien view, harvesting corpses and the mutant look.
#include <algorithm>
#include <cmath>

#include "engine/RenderEntity.h"
#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameHooks.h"
#include "game/entities/GameMaterial.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/Message.h"
#include "kernel/Log.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"
#include "rendersystem/Pins.h"
#include "script/ScriptServer.h"
#include "sound/Soundscape.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

// Applies damage to the player and runs his timed powers: the explosion ring, demon mode, the
// alien view, harvesting and the mutant look. Each power has a flag that its starting call sets
// and an update method that runs it down. Several of them share the sound pitch, the soundscapes'
// pause and the slow motion, so each must put these back when it ends. Demon mode, the alien view
// and harvesting refuse to start over one another, and the first two are paid for with pills from
// m_healingEnergy, which a completed harvest adds to.
CVar game_monsterTime("game_monsterTime", CVAR_FLOAT, "5.0", CVAR_ARCHIVE);
CVar game_slomoScaleMonster("game_slomoScaleMonster", CVAR_FLOAT, "0.5", CVAR_ARCHIVE);
CVar game_monsterDamageMul("game_monsterDamageMul", CVAR_FLOAT, "4", CVAR_ARCHIVE);
CVar game_monsterOnKillTimeScale("game_monsterOnKillTimeScale", CVAR_FLOAT, "0.1", CVAR_ARCHIVE);
CVar game_monsterOnKillTimeout("game_monsterOnKillTimeout", CVAR_FLOAT, "0.2", CVAR_ARCHIVE);
CVar game_alienViewTime("game_alienViewTime", CVAR_FLOAT, "10.0", CVAR_ARCHIVE);
CVar game_timeToHarvest("game_timeToHarvest", CVAR_FLOAT, "3.0", CVAR_ARCHIVE);
CVar game_playerHarvestRadius("game_playerHarvestRadius", CVAR_FLOAT, "1.5", CVAR_ARCHIVE);
CVar game_slomoScaleHarvest("game_slomoScaleHarvest", CVAR_FLOAT, "0.25", CVAR_ARCHIVE);
CVar game_explosionRingDuration("game_explosionRingDuration", CVAR_FLOAT, "2.5", CVAR_ARCHIVE);

namespace {

constexpr u32 PCP_CAST_AWAY_BIT = 1u << 23;

void PcpSetTimeScale(float scale)
{
    if (CVar* v = CVar::Find("timer_timeScale"))
        v->SetFloat(scale);
}

void PcpPauseSoundscapes(bool pause)
{
    SoundSystem* sound = SoundSystem::Get();
    if (SoundscapeManager* scapes = sound ? sound->GetSoundscapes() : nullptr)
        scapes->Pause(pause);
}

void PcpSetPitch(float pitch)
{
    if (SoundSystem* sound = SoundSystem::Get())
        sound->SetPitchMultiplier(pitch);
}

// Does nothing if there is no script server, no PostEffects table or no such method; an error is
// logged only when the call itself fails.
void PcpCallPostEffects(const char* method)
{
    ScriptServer* scripts = ScriptServer::Get();
    if (!scripts)
        return;
    ScriptDict globals, post;
    scripts->GetGlobals(globals);
    if (globals.GetDict("PostEffects", post) && post.BeginMethodCall(method) && !post.CallVoid())
        Log::ConsolePrintf("Script error: %s", scripts->GetLastError());
}

// Looks the corpse up again at each use, because it can be removed between frames. Callers must
// expect null.
BaseMonster* PcpCorpse(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && e->IsA(&BaseMonster::s_classDesc) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<BaseMonster*>(e)
                                                                                    : nullptr;
}

// The chest bone's place if the model has that bone, otherwise the entity's own position. The
// index is checked against the bone count before it is used.
Vec3 PcpHarvestPoint(BaseMonster* m)
{
    if (m->m_corpseChestBone >= 0 && u32(m->m_corpseChestBone) < m->m_boneCount)
        return m->GetBoneMatrix(m->m_corpseChestBone).GetTranslation();
    return m->GetPosition();
}

// Judges by the material of the actor's first shape, so it must have at least one.
bool PcpStruckFlesh(const DamageInfo& info)
{
    if (!info.actor || !info.actor->actor || info.actor->actor->GetShapeCount() == 0)
        return false;
    GameMaterial* m = PhysicsShared::GetShapeGameMaterialByIndex(info.actor->actor->GetShapes()[0]->GetMaterial());
    return m && StrCmp(m->GetName(), "Flesh") == 0;
}

} // namespace

void PlayerCharacter::RestoreEngineEffects()
{
    IGameHooks& hooks = GetGameHooks();
    // The time scale is left alone while slow motion is active; pitch and soundscapes are reset
    // either way.
    if (!hooks.IsSlowMotionActive())
        PcpSetTimeScale(1.0f);
    PcpSetPitch(1.0f);
    PcpPauseSoundscapes(false);
}

// God and demon mode refuse the hit before it has any effect. The ring and the throw come ahead of
// the test for his own damage, so his own explosion can deafen and throw him without costing
// health.
void PlayerCharacter::TakeDamage(const DamageInfo& info)
{
    if (godMode || demonMode)
        return;
    if (info.type & DMG_EXPLOSION)
        StartExplosionRing(info);
    if (info.type & PCP_CAST_AWAY_BIT)
        CastAway(info);
    if (const CVar* debug = CVar::Find("cl_debugDamage"); debug && debug->GetInt() != 0)
        LogDamage(this, info);
    if (info.inflictor == this || info.attacker == this)
        return;
    float value = info.value;
    // The attacker may change the amount. The copy is changed and info stays as it was, so the
    // pain path below has to pass the new value on.
    if (info.attacker)
        info.attacker->ModifyDamage(this, info, &value);
    // Written as a negation so that a value that is not a number is refused along with zero and
    // negative ones.
    if (!(value > 0.0f))
        return;
    m_health -= value;
    // With undying set, health 20 and a hit of 25 end at 1 instead of -5, so the hit goes on to
    // OnDamaged rather than Killed.
    if (undying && m_health < 1.0f)
        m_health = 1.0f;
    if (m_health <= 0.0f) {
        if (m_health < -9999.0f)
            m_health = -9999.0f;
        // A body already flagged dead can still lose health but is not killed a second time.
        if (!HasFlags(ENTITY_DEAD))
            Killed(info);
    } else {
        DamageInfo pain = info;
        pain.value = value;
        OnDamaged(pain);
    }
}

void PlayerCharacter::OnDamaged(const DamageInfo& info)
{
    const float now = EntityContainer::s_time;
    // Noted for each hit, ahead of the sound's limit, because GetAccuracy measures its second of
    // pain from here.
    m_lastPainTime = now;
    // Sound and script effect start at most once in three seconds, however many hits arrive.
    if (now <= m_lastPainSoundTime + 3.0f)
        return;
    m_lastPainSoundTime = now;
    // A thirtieth of the damage, kept within 0.3 to 2: a hit of 15 gives 0.5, one of 6 gives 0.3
    // and one of 90 gives 2.
    const float strength = std::clamp(info.value * 0.0333333f, 0.3f, 2.0f);
    CallScript("StartPain", &strength);
    if (!m_painChannel.IsPlaying())
        m_painChannel = PlayDefSound("pain_sound", GetPosition());
}

// Watches the player's hits on monsters and leaves the amount unchanged. The lethal test compares
// with the target's present health, so it has to be called before the damage is subtracted.
void PlayerCharacter::ModifyDamage(BaseEntity* target, const DamageInfo& info, float* value)
{
    if (!target || !target->IsA(&BaseMonster::s_classDesc) || !value)
        return;
    MeleeWeaponBase* blade = GetMeleeWeapon();
    if (blade && info.inflictor == blade && PcpStruckFlesh(info))
        m_lastMeleeHitFleshTime = EntityContainer::s_time;
    const bool lethal = *value >= target->m_health;
    // A killing blow in demon mode deepens the slow motion for a moment: with the defaults and a
    // normal factor of 0.5 it becomes 0.05. While the timeout runs, further kills do not extend
    // it; UpdateDemonMode sets the normal factor back.
    if (demonMode && m_slomoDeadlyStrikeTimeout <= 0.0f && lethal) {
        GetGameHooks().SetSlowMotionFactor(game_monsterOnKillTimeScale.GetFloat() * m_normalSlomoScale);
        m_slomoDeadlyStrikeTimeout = game_monsterOnKillTimeout.GetFloat();
    }
}

// Returns whether health rose, so a caller can tell when the healing was of no use: at full health
// it gives false and plays no sound.
bool PlayerCharacter::Heal(float amount)
{
    if (demonMode || !std::isfinite(amount))
        return false;
    const float now = std::clamp(m_health + amount, 0.0f, m_maxHealth);
    const bool healed = now > m_health;
    if (healed)
        PlayDefSound("heal_sound", GetPosition());
    m_health = now;
    return healed;
}

void PlayerCharacter::StartExplosionRing(const DamageInfo& damage)
{
    if (godMode || demonMode || m_explosionRing)
        return;
    // The square of 10, compared with the squared distance. This sets the flag alone;
    // UpdateExplosionRing begins the effect.
    if ((damage.position - GetPosition()).LengthSquared() <= 100.0f)
        m_explosionRing = true;
}

// A negative m_explosionRingStarted means the ring is wanted but not begun. The effect holds for
// three quarters of the duration, fades in the last quarter and is then reset. With 2.5 the fade
// starts at 1.875.
void PlayerCharacter::UpdateExplosionRing()
{
    if (!m_explosionRing)
        return;
    const float now = EntityContainer::s_time;
    if (m_explosionRingStarted < 0.0f) {
        m_explosionRingChannel =
            PlaySoundScript("player_explosion_ring", GetPosition(), false, 1.0f, 1.0f, Vec3(0.0f, 0.0f, 0.0f));
        // If the sound cannot play, the ring is dropped before time, pitch or soundscapes are
        // touched, so there is nothing to undo.
        if (!m_explosionRingChannel.IsValid()) {
            m_explosionRing = false;
            m_explosionRingStarted = -1.0f;
            return;
        }
        m_explosionRingStarted = now;
        PcpSetTimeScale(0.5f);
        PcpPauseSoundscapes(true);
        PcpSetPitch(0.25f);
        return;
    }
    const float d = game_explosionRingDuration.GetFloat();
    if (now <= m_explosionRingStarted + 0.75f * d)
        return;
    if (now > m_explosionRingStarted + d) {
        m_explosionRing = false;
        m_explosionRingStarted = -1.0f;
        m_explosionRingChannel.Stop();
        PcpSetTimeScale(1.0f);
        PcpPauseSoundscapes(false);
        PcpSetPitch(1.0f);
        return;
    }
    // k is the time since the fade began, not a share of it. With a duration of 2.5 it reaches
    // 0.625, which gives a time scale of about 0.81, and the end branch above then sets the full
    // values.
    const float k = std::clamp(now - (m_explosionRingStarted + 0.75f * d), 0.0f, 1.0f);
    m_explosionRingChannel.SetVolume(1.0f - k, true);
    PcpSetTimeScale((k + 1.0f) * 0.5f);
    PcpSetPitch(0.75f * k + 0.25f);
}

void PlayerCharacter::CastAway(const DamageInfo& damage)
{
    // The conjugate of the body's rotation turns the blow from world space into his own axes. A
    // push along his own +x gives 90 degrees, one straight ahead along -z gives 0.
    const Quaternion inv = GetWorldMatrix().ToQuaternion().GetConjugate();
    const Vec3 local = inv.RotateVector(damage.direction);
    const float yaw = std::atan2(local.x, -local.z) * 57.2958f;
    m_poseParameters[0] = std::isfinite(yaw) ? yaw : 0.0f;
    m_thread.ChangeState("CastedAway", 0.0f, 0.0f);
    // While this is set, UpdateMovementPose leaves parameter 0 alone, which keeps the direction
    // just stored.
    m_isCastedAway = true;
}

void PlayerCharacter::SetDemonMode(bool on)
{
    if (on == demonMode)
        return;
    if (!on) {
        StopDemon();
        GetGameHooks().StopSlowMotion();
        return;
    }
    if (m_isHarvesting || m_isBlocking || m_alienView)
        return;
    // Checked after the other refusals, so the failure sound is heard for a missing pill and not
    // when he is merely busy.
    if (!m_healingEnergy.HasPill()) {
        PlayDefSound("demon_could_not_activate", GetPosition());
        return;
    }
    m_healingEnergy.UsePill();
    m_monsterModeTimer = game_monsterTime.GetFloat();
    // Slow motion must begin before StartDemon, which reads the current factor as the one to
    // return to after a killing blow.
    GetGameHooks().StartSlowMotion(game_slomoScaleMonster.GetFloat());
    StartDemon();
}

void PlayerCharacter::StartDemon()
{
    demonMode = true;
    m_wantAim = false;
    // Raises the damage of the blade he holds now; StopDemon sets it back to 1. The lower bound
    // keeps a negative setting from turning damage around.
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->m_damageCoef = std::max(game_monsterDamageMul.GetFloat(), 0.0f);
    PlayDefSound("demon_start_sound", GetPosition());
    // The looping sound does not end by itself, so its channel is kept for StopDemon to stop.
    m_demonLoopChannel = PlayDefSound("demon_loop_sound", GetPosition(), true);
    PcpPauseSoundscapes(true);
    CallScript("StartDemon");
    m_normalSlomoScale = GetGameHooks().GetSlowMotionFactor();
    PcpSetPitch(0.25f);
}

// Undoes StartDemon's changes to blade, sound and script, but not the slow motion, which each
// caller here stops afterwards.
void PlayerCharacter::StopDemon()
{
    demonMode = false;
    SelectWeaponSlot(m_curWeaponIdx);
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->m_damageCoef = 1.0f;
    m_demonLoopChannel.Stop();
    m_demonLoopChannel = SoundChannel();
    PlayDefSound("demon_stop_sound", GetPosition());
    PcpPauseSoundscapes(false);
    CallScript("StopDemon");
    PcpSetPitch(1.0f);
}

void PlayerCharacter::UpdateDemonMode()
{
    if (!demonMode)
        return;
    const float dt = EntityContainer::s_frameTime;
    // Ends the deeper slow motion after a kill. It comes before the mode's own timer, so that a
    // mode ending in this frame stops slow motion last.
    if (m_slomoDeadlyStrikeTimeout > 0.0f) {
        m_slomoDeadlyStrikeTimeout -= dt;
        if (m_slomoDeadlyStrikeTimeout <= 0.0f)
            GetGameHooks().SetSlowMotionFactor(m_normalSlomoScale);
    }
    if (m_monsterModeTimer > 0.0f) {
        m_monsterModeTimer -= dt;
        if (m_monsterModeTimer <= 0.0f) {
            if (m_healingEnergy.HasPill()) {
                m_healingEnergy.UsePill();
                // Added rather than assigned, so the overshoot is kept: a timer at -0.01 goes on
                // from 4.99 with the default 5.
                m_monsterModeTimer += game_monsterTime.GetFloat();
            } else {
                StopDemon();
                GetGameHooks().StopSlowMotion();
            }
        }
    }
}

void PlayerCharacter::SetAlienView(bool on)
{
    if (on == m_alienView)
        return;
    if (on) {
        // The pill is tried last in the chain, so it is not spent when one of the other conditions
        // refuses.
        if (demonMode || m_isBlocking || m_isHarvesting || !m_healingEnergy.TryUsePill())
            return;
        m_alienView = true;
        m_alienViewStartTime = EntityContainer::s_time;
        PcpCallPostEffects("StartAlienView");
    } else {
        m_alienView = false;
        PcpCallPostEffects("EndAlienView");
    }
}

// The view lasts for a stretch of s_time and renews itself while pills last. Renewal moves the
// start time alone, so the script effect runs on without being started again.
void PlayerCharacter::UpdateAlienView()
{
    if (!m_alienView || EntityContainer::s_time <= m_alienViewStartTime + game_alienViewTime.GetFloat())
        return;
    if (m_healingEnergy.HasPill()) {
        m_healingEnergy.UsePill();
        m_alienViewStartTime = EntityContainer::s_time;
    } else {
        SetAlienView(false);
    }
}

// The corpse must be a monster with charge left, not claimed by another user, with its chest
// within reach and not behind him. An entity offered for use takes precedence, so harvesting is
// refused while there is one.
bool PlayerCharacter::CanHarvest(BaseEntity* corpse)
{
    BaseMonster* m = corpse && corpse->IsA(&BaseMonster::s_classDesc) ? static_cast<BaseMonster*>(corpse) : nullptr;
    if (!m || !m_harvestAllowed || demonMode)
        return false;
    BaseEntity* offered = m_wouldBeUsedEntity.GetEntity();
    if (offered && !offered->HasFlags(ENTITY_REMOVED))
        return false;
    BaseEntity* user = m->GetCorpseUser();
    if ((user && user != this) || m->m_corpseCharge <= 0.0f)
        return false;
    const Vec3 point = PcpHarvestPoint(m);
    const Vec3 d = point - GetPosition();
    if (d.Length() > game_playerHarvestRadius.GetFloat())
        return false;
    const float len = d.Length();
    // Directly at the chest there is no direction to compare, so that counts as in front and the
    // division is avoided. A corpse exactly to the side passes too.
    return len < 1e-6f || GetDirection().Dot(d * (1.0f / len)) >= 0.0f;
}

// Keeps the present corpse while it can still be harvested, so several nearby bodies do not
// displace one another. A new one is stored unchecked; SetHarvest tests it.
void PlayerCharacter::OfferHarvestCorpse(BaseEntity* corpse)
{
    if (CanHarvest(m_harvestCorpse.GetEntity()))
        return;
    m_harvestCorpse = corpse ? corpse->GetId() : EntityId();
}

void PlayerCharacter::SetHarvest(bool on)
{
    // Switching off just clears the flag. The sound, slow motion and claim on the corpse are
    // released by EndHarvest.
    if (!on) {
        m_isHarvesting = false;
        return;
    }
    BaseEntity* offered = m_wouldBeUsedEntity.GetEntity();
    // A usable entity nearer than 2 units wins over the corpse, which is then forgotten.
    if (offered && !offered->HasFlags(ENTITY_REMOVED) &&
        (offered->GetPosition() - GetPosition()).LengthSquared() < 4.0f) {
        m_harvestCorpse = EntityId();
        return;
    }
    if (!CanHarvest(m_harvestCorpse.GetEntity())) {
        m_harvestCorpse = EntityId();
        return;
    }
    m_isHarvesting = true;
    m_wantAim = false;
}

void PlayerCharacter::StartHarvest()
{
    m_justHarvested = 0.0f;
    BaseMonster* m = PcpCorpse(m_harvestCorpse);
    if (m) {
        // The claim makes CanHarvest refuse this corpse to another user until EndHarvest releases
        // it.
        m->SetCorpseUser(this);
        if (m->m_renderEntity) {
            m->m_renderEntity->SetPin(rend::PIN_USER2, 1);
            m->m_renderEntity->SetUserFloat(0, -0.1f);
        }
    }
    const Vec3 point = m ? PcpHarvestPoint(m) : GetPosition();
    PlayDefSound("harvest_start_sound", GetPosition());
    // The last harvest's loop may still be fading. It is stopped before its channel is
    // overwritten, and the timer is cleared so that the fade does not act on the new loop.
    if (m_harvestLoopSoundTimeToFade > 0.0f) {
        m_harvestLoopChannel.Stop();
        m_harvestLoopSoundTimeToFade = -1.0f;
    }
    m_harvestLoopChannel = PlayDefSound("harvest_loop_sound", GetPosition(), true);
    CallScript("StartHarvest");
    EffectEntity* fx = SpawnDefEffect("harvest_effect", true);
    m_harvestLoopEffect = fx ? fx->GetId() : EntityId();
    if (fx) {
        fx->SetPosition(point);
        // The player's Update steps this effect itself, which gives it his scaled frame time
        // during the slow motion.
        fx->SetUpdating(false);
    }
    if (MeleeWeaponBase* blade = GetMeleeWeapon())
        blade->SetHidden(true);
    PcpPauseSoundscapes(true);
    if (m && m->m_corpseChestBone >= 0)
        m_harvestTime = 0.0f;
    GetGameHooks().StartSlowMotion(game_slomoScaleHarvest.GetFloat());
    PcpSetPitch(0.25f);
}

void PlayerCharacter::UpdateHarvest()
{
    BaseMonster* m = PcpCorpse(m_harvestCorpse);
    // The corpse can vanish or lose its usable flag during the harvest; the flag is then dropped
    // and nothing more is gathered.
    if (!m || !m->HasFlags(ENTITY_USABLE)) {
        m_isHarvesting = false;
        return;
    }
    const float dt = EntityContainer::s_frameTime;
    const float total = std::max(game_timeToHarvest.GetFloat(), 0.001f);
    if (m->m_corpseCharge > 0.0f)
        m_justHarvested += m->m_corpseCharge / total * dt;
    m_harvestTime += dt;
    if (m->m_renderEntity)
        m->m_renderEntity->SetUserFloat(0, m_harvestTime / total);
}

void PlayerCharacter::CompleteHarvest()
{
    BaseMonster* m = PcpCorpse(m_harvestCorpse);
    if (m) {
        // Takes the exact charge in place of the sum of steps. If the corpse is gone, the sum
        // gathered so far is what counts.
        m_justHarvested = m->m_corpseCharge;
        m->ClearFlags(ENTITY_USABLE);
        if (m->m_corpseCharge > 0.0f)
            m_health = std::clamp(m_health + m_maxHealth * std::min(m->m_corpseCharge, 100.0f) * 0.01f, 0.0f,
                                  m_maxHealth);
    }
    m_soulEnergy += m_justHarvested;
    m_justHarvested = 0.0f;
    m_healingEnergy.Add(2);
    // Must come before the removal, because PcpCorpse no longer returns a removed corpse and its
    // user would not be cleared.
    EndHarvest();
    if (m)
        m->Remove();
}

void PlayerCharacter::CancelHarvest()
{
    // What was gathered is lost on a cancelled harvest.
    m_justHarvested = 0.0f;
    // Runs while m_harvestCorpse is still set, since it needs the id to release the corpse.
    EndHarvest();
    if (BaseMonster* m = PcpCorpse(m_harvestCorpse)) {
        // Leaves the corpse dissolved as far as the harvest got: 1.5 of 3 seconds gives 0.5.
        m->SetDissolve(m_harvestTime / std::max(game_timeToHarvest.GetFloat(), 0.001f));
        m_harvestCorpse = EntityId();
    }
}

void PlayerCharacter::EndHarvest()
{
    PcpSetPitch(1.0f);
    GetGameHooks().StopSlowMotion();
    // The loop is not cut off here. UpdateHarvestLoopFade takes it down over 1.5 seconds from the
    // volume noted on the next line.
    m_harvestLoopSoundTimeToFade = 1.5f;
    m_harvestLoopSoundVol = m_harvestLoopChannel.IsPlaying() ? m_harvestLoopChannel.GetVolume() : 0.0f;
    BaseEntity* fx = m_harvestLoopEffect.GetEntity();
    if (fx && fx->IsA(&EffectEntity::s_classDesc))
        static_cast<EffectEntity*>(fx)->Stop();
    PcpPauseSoundscapes(false);
    CallScript("EndHarvest");
    if (BaseMonster* m = PcpCorpse(m_harvestCorpse))
        m->SetCorpseUser(nullptr);
    SelectWeaponSlot(m_curWeaponIdx);
    UpdateWeaponVisibility();
}

void PlayerCharacter::UpdateHarvestLoopFade()
{
    if (m_harvestLoopSoundTimeToFade <= 0.0f)
        return;
    m_harvestLoopSoundTimeToFade -= EntityContainer::s_frameTime;
    if (m_harvestLoopSoundTimeToFade <= 0.0f) {
        m_harvestLoopChannel.Stop();
        m_harvestLoopChannel = SoundChannel();
        m_harvestLoopSoundTimeToFade = -1.0f;
        return;
    }
    // Works out as the time left over 1.5, times the starting volume: with 0.75 left the loop
    // plays at half of it.
    m_harvestLoopChannel.SetVolume((1.0f - (1.5f - m_harvestLoopSoundTimeToFade) * 0.666667f) * m_harvestLoopSoundVol,
                                   true);
}

void PlayerCharacter::SetMutant(bool on)
{
    if (on == m_isMutant)
        return;
    if (!m_mutantChanging) {
        m_mutantChanging = true;
        m_mutantChangeTime = -1.0f;
    } else {
        // Turning back midway mirrors the time so the look does not jump. At 0.3 towards the
        // mutant the blend is -0.4; mirrored to 0.7, the way back also gives 1 - 1.4 = -0.4.
        m_mutantChangeTime = 1.0f - m_mutantChangeTime;
    }
    m_isMutant = on;
}

// A negative time puts on the transition model, 0 to 1 blends it, and from 1 on the final model
// for the present m_isMutant goes on.
void PlayerCharacter::UpdateMutantModel()
{
    if (!m_mutantChanging)
        return;
    const auto change = [this](const char* key) {
        const char* model = HandWeaponDefText(this, key);
        if (!model)
            return;
        // The last frame's drawing may still use the old model's materials.
        KernelMessage wait;
        wait.id = MSG_WAIT_DRAW_JOB;
        if (Kernel* kernel = Kernel::Get())
            kernel->SendMessage(wait);
        // The place and the activity are taken over to the new model, so he neither moves nor
        // drops out of what he was doing.
        const Matrix4 world = GetWorldMatrix();
        SetModelByName(model, nullptr);
        SetWorldMatrix(world);
        const i32 current = m_currentActivity;
        SetActivity(current, m_cycled, false);
    };
    float& t = m_mutantChangeTime;
    if (t < 0.0f) {
        change("transitionModel");
        t = 0.0f;
        return;
    }
    if (t >= 1.0f) {
        change(m_isMutant ? "mutantModel" : "model");
        m_mutantChanging = false;
        return;
    }
    if (m_renderEntity)
        m_renderEntity->SetUserFloat(2, m_isMutant ? 2.0f * t - 1.0f : 1.0f - 2.0f * t);
    // The blend takes three seconds of the unscaled frame time, since Update calls this before it
    // applies the player's scale.
    t += EntityContainer::s_frameTime / 3.0f;
}

} // namespace zel::ai
