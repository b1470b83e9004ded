// The local player's driving, turret and character commands. A key's binding turns its
// press into the "+" command and its release into the "-" twin; the command writes the
// local player's held controls, which the Player hands on to its vehicle, turret or
// guided missile. Without a local player (or turret, or character) a command does
// nothing; the hot-start gauge hears the driving keys even then.
#include <cmath>

#include "AppCommandsInternal.h"
#include "game/entities/DamageInfo.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/Ondrava/Weapons/WeaponBase.h"
#include "game/logic/GameLogic.h"
#include "kernel/CVar.h"
#include "game/logic/Player.h"
#include "kernel/Str.h"
#include "net/BitStream.h"

namespace zel::appcmd {

using ai::GameLogic;
using ai::GetPlayerPeers;
using ai::Player;
using ai::PlayerPeers;

namespace {

// Looked up afresh for each command, so no player pointer is kept between key events. The result
// is null both when there is no game logic and when the logic has no local player; each caller
// tests it before use.
Player* LocalPlayer()
{
    GameLogic* logic = GameLogic::Get();
    return logic ? logic->GetLocalPlayer() : nullptr;
}

// Only the first character counts: anything but a plus sign, even an unsigned name, reads as a
// release. The same function can therefore serve both twins of a key.
bool IsPress(const ConCmdArgs& args)
{
    return args.Argv(0)[0] == '+';
}

// The first argument as a decimal number (0 for text), or the default without one.
int IntArg(const ConCmdArgs& args, int fallback)
{
    return args.Argc() > 1 ? StrToInt(args.Argv(1)) : fallback;
}

// The four steer and throttle pairs and the hand brake: which control, the value of a
// press, the control whose hold turns the release value round, and the hot-start input.
struct DrivingKey {
    const char* name; // without the sign
    int control;
    // Opposite keys carry the same size with opposite signs, so the negated value of one key is
    // exactly the press value of the other. The release code depends on this.
    float pressValue;
    int opposite;     // -1: none; the release sends 0
    int hotStart;     // -1: none
};
// The rows of a pair must name each other's control as opposite; a new pair with only one side
// filled in would send 0 on one release even while the other key is held. The hand brake has
// neither an opposite nor a hot-start input, hence its two -1 entries.
constexpr DrivingKey DRIVING_KEYS[] = {
    {"veh_steerLeft", ai::PLAYER_CONTROL_LEFT, -1.0f, ai::PLAYER_CONTROL_RIGHT, ai::HOTSTART_LEFT},
    {"veh_steerRight", ai::PLAYER_CONTROL_RIGHT, 1.0f, ai::PLAYER_CONTROL_LEFT, ai::HOTSTART_RIGHT},
    {"veh_throttleFwd", ai::PLAYER_CONTROL_THROTTLE, 1.0f, ai::PLAYER_CONTROL_BRAKE, ai::HOTSTART_FORWARD},
    {"veh_throttleBack", ai::PLAYER_CONTROL_BRAKE, -1.0f, ai::PLAYER_CONTROL_THROTTLE, ai::HOTSTART_BACK},
    {"veh_handBrake", ai::PLAYER_CONTROL_HANDBRAKE, 1.0f, -1, -1},
};

// Turret keys: the bit, the field (pitch or yaw), the press value, the opposite key.
struct TurretKey {
    const char* name;
    u8 bit;
    bool pitch;
    float pressValue;
    u8 opposite;
};
constexpr TurretKey TURRET_KEYS[] = {
    {"turret_up", ai::PLAYER_TURRET_UP, true, 1.0f, ai::PLAYER_TURRET_DOWN},
    {"turret_down", ai::PLAYER_TURRET_DOWN, true, -1.0f, ai::PLAYER_TURRET_UP},
    {"turret_left", ai::PLAYER_TURRET_LEFT, false, -1.0f, ai::PLAYER_TURRET_RIGHT},
    {"turret_right", ai::PLAYER_TURRET_RIGHT, false, 1.0f, ai::PLAYER_TURRET_LEFT},
};

} // namespace

void DrivingControl(const ConCmdArgs& args)
{
    // The table holds bare names, so the sign is stepped over. A command routed here must carry
    // one, or its first letter would be lost and no row would match.
    const char* name = args.Argv(0) + 1;
    const bool press = IsPress(args);
    for (const DrivingKey& k : DRIVING_KEYS) {
        if (!StrIEqual(k.name, name))
            continue;
        PlayerPeers& peers = GetPlayerPeers();
        // This comes before the player test because that test returns; placed after it, the gauge
        // would miss keys whenever there is no local player.
        if (k.hotStart >= 0 && peers.IsHotStartActive())
            peers.SetHotStartInput(k.hotStart, press ? 1.0f : 0.0f);
        Player* p = LocalPlayer();
        if (!p)
            return;
        // For example, with left held (-1), pressing right sends 1. Releasing right while left is
        // still down sends -1, so the steering goes back to left rather than to the centre; with
        // left up it sends 0.
        float value = press ? k.pressValue : 0.0f;
        // A release while the other side is held leaves that side's direction.
        if (!press && k.opposite >= 0 && p->IsControlHeld(k.opposite))
            value = -k.pressValue;
        p->SetControlParam(k.control, press, value);
        return;
    }
}

void VehAttack(const ConCmdArgs& args)
{
    // The press and the release must carry the same argument, since each changes only the flag it
    // names. Without an argument both fall back to all guns.
    const int bit = IntArg(args, ai::PLAYER_FIRE_ALL_GUNS);
    Player* p = LocalPlayer();
    if (p)
        p->SetControlFlag(bit, IsPress(args));
}

void VehPrimaryFire(const ConCmdArgs& args)
{
    const bool press = IsPress(args);
    PlayerPeers& peers = GetPlayerPeers();
    if (Player* p = LocalPlayer())
        p->SetPrimaryFire(press);
    // Only the press counts as a hot-start button press, and it is passed on with or without a
    // local player. The release just ends the primary fire.
    if (press && peers.IsHotStartActive())
        peers.HotStartButtonPress();
}

void VehSecondaryFire(const ConCmdArgs& args)
{
    if (Player* p = LocalPlayer())
        p->SetSecondaryFire(IsPress(args));
}

void VehBoost(const ConCmdArgs& args)
{
    if (Player* p = LocalPlayer())
        p->SetBoost(IsPress(args));
}

void VehChangeFightMode(const ConCmdArgs&)
{
    Player* p = LocalPlayer();
    ai::BaseEntity* v = p ? p->GetControlledVehicle() : nullptr;
    if (!v)
        return;
    PlayerPeers& peers = GetPlayerPeers();
    // The command is a toggle: the wanted mode is the reverse of what the peers report now.
    const bool wanted = !peers.IsInFightMode(v);
    // The call's result is compared with the wanted mode, and on a mismatch the function stops
    // here, so the server is not told of a change that did not take place.
    if (peers.ChangeFightMode(v, wanted) != wanted)
        return;
    GameLogic* logic = GameLogic::Get();
    if (logic && logic->IsClient()) {
        BitStream message;
        // The message is nine bits long: this type in a whole byte, then one bit for the mode. The
        // reader must take them in the same order and widths.
        const u8 type = 5;
        message.WriteBits(&type, 8);
        message.WriteBit(wanted);
        peers.SendToServer(message);
    }
}

void VehToggleLight(const ConCmdArgs&)
{
    Player* p = LocalPlayer();
    if (ai::BaseEntity* v = p ? p->GetControlledVehicle() : nullptr)
        GetPlayerPeers().SwitchHeadlight(v, !GetPlayerPeers().IsHeadlightOn(v));
}

void TurretFire(const ConCmdArgs& args)
{
    if (Player* p = LocalPlayer()) {
        // The button is stored first because the update call takes no argument and is not told the
        // new state.
        p->m_turretButton = IsPress(args);
        p->UpdateTurretFire();
    }
}

void TurretTurn(const ConCmdArgs& args)
{
    Player* p = LocalPlayer();
    ai::BaseEntity* t = p ? p->GetTurret() : nullptr;
    if (!t)
        return;
    PlayerPeers& peers = GetPlayerPeers();
    const char* name = args.Argv(0);
    // Quadrants run from 0 to 3 and wrap. Adding 3 is one step back without going below zero: from
    // 0 a left turn gives 3, and from 3 a right turn gives 0. The reset names go straight to 2 for
    // backward and to 0 otherwise.
    if (StrIEqual(name, "turret_turnLeft"))
        peers.SetTurretQuadrant(t, (peers.GetTurretQuadrant(t) + 3) % 4);
    else if (StrIEqual(name, "turret_turnRight"))
        peers.SetTurretQuadrant(t, (peers.GetTurretQuadrant(t) + 1) % 4);
    else
        peers.ResetTurretYaw(t, StrIEqual(name, "turret_resetBackward") ? 2 : 0);
}

// Works like the driving keys, but the held keys are bits in the player's own mask. Only the
// player is tested, not a turret, so the mask and the values change even when he has none.
void TurretKeyCommand(const ConCmdArgs& args)
{
    Player* p = LocalPlayer();
    if (!p)
        return;
    const bool press = IsPress(args);
    for (const TurretKey& k : TURRET_KEYS) {
        if (!StrIEqual(k.name, args.Argv(0) + 1))
            continue;
        // The mask is updated before the value is worked out. With up held, pressing down gives
        // -1, as the latest press wins; releasing down clears its bit, finds up still set and
        // gives 1 again.
        p->m_turretKeys = press ? (p->m_turretKeys | k.bit) : (p->m_turretKeys & ~k.bit);
        const float value = press ? k.pressValue : ((p->m_turretKeys & k.opposite) ? -k.pressValue : 0.0f);
        (k.pitch ? p->m_turretPitch : p->m_turretYaw) = value;
        return;
    }
}

namespace {

using ai::PlayerCharacter;

// The character commands by name; each acts on the current character.
struct CharacterCommand {
    const char* name;
    // A plain function pointer, so the lambdas in the table must not capture anything. The
    // arguments are passed along for the commands that read a number or the sign.
    void (*act)(PlayerCharacter& pc, const ConCmdArgs& args);
};

void CharAttackPress(PlayerCharacter& pc, const ConCmdArgs&)
{
    // The same key has two meanings, chosen at the moment of the press: a held attack while
    // aiming, a melee blow otherwise.
    if (pc.IsAimingAny())
        pc.SetAttack(true);
    else
        pc.StartMeleeAttack();
}

void CharAttackRelease(PlayerCharacter& pc, const ConCmdArgs&)
{
    // During a hit or a jump stage other than 0, or when not aiming, the release leaves the firing
    // flag as it stands.
    if (pc.IsAimingAny() && !pc.m_isHitting && pc.m_jumpStage == 0)
        pc.m_isFiring = false;
}

void CharAimPress(PlayerCharacter& pc, const ConCmdArgs&)
{
    if (!pc.IsAimingAny()) {
        pc.StartHeavyAttack();
        return;
    }
    // The old state is kept so that the timer starts only when camera aim is actually lost, which
    // happens when the current weapon index is 0. Without the variable the time is 1.5.
    const bool was = pc.m_cameraAim;
    pc.m_cameraAim = pc.m_curWeaponIdx != 0;
    if (was && !pc.m_cameraAim)
        pc.m_lastFireTimer = CVar::Find("char_timeToAim") ? CVar::Find("char_timeToAim")->GetFloat() : 1.5f;
}

void CharAimRelease(PlayerCharacter& pc, const ConCmdArgs&)
{
    // A press that became a heavy attack did not turn camera aim on, so its release normally ends
    // here and leaves the timer alone.
    if (!pc.m_cameraAim)
        return;
    pc.m_cameraAim = false;
    pc.m_lastFireTimer = CVar::Find("char_timeToAim") ? CVar::Find("char_timeToAim")->GetFloat() : 1.5f;
}

void CharReload(PlayerCharacter& pc, const ConCmdArgs&)
{
    if (pc.IsAimingAny())
        if (ai::WeaponBase* gun = pc.GetRangedWeapon())
            gun->StartReload();
}

void CharTestRangeFire(PlayerCharacter& pc, const ConCmdArgs& args)
{
    // Both signed rows lead here, and the sign sets the trigger. Unlike the attack key, this needs
    // a ranged weapon but no aiming.
    if (ai::WeaponBase* gun = pc.GetRangedWeapon())
        gun->SetTrigger(IsPress(args));
}

// A positive amount heals; a negative one hurts the hero as a blow of that much would, so
// that health brought to nothing kills him (his death, its box) rather than leaving him
// walking at none.
void CharAddHealth(PlayerCharacter& pc, const ConCmdArgs& args)
{
    if (args.Argc() < 2)
        return;
    const float amount = StrToFloat(args.Argv(1));
    // The finite test comes first because NaN fails every comparison and would otherwise fall
    // through to the damage below.
    if (!std::isfinite(amount) || amount >= 0.0f) {
        pc.Heal(amount);
        return;
    }
    if (pc.HasFlags(ai::ENTITY_DEAD))
        return;
    ai::DamageInfo hurt;
    hurt.position = pc.GetPosition();
    // Damage is given as a positive amount: an argument of -25 becomes a blow of 25.
    hurt.value = -amount;
    hurt.type = ai::DMG_GENERIC;
    pc.TakeDamage(hurt);
}

// Names here include their sign and are compared whole, so a press and its release are separate
// rows. Unsigned names act once and have no release.
const CharacterCommand CHARACTER_COMMANDS[] = {
    {"+char_move_fwd", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Press(ai::CHAR_KEY_FORWARD); }},
    {"-char_move_fwd", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Release(ai::CHAR_KEY_FORWARD); }},
    {"+char_move_back", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Press(ai::CHAR_KEY_BACK); }},
    {"-char_move_back", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Release(ai::CHAR_KEY_BACK); }},
    {"+char_move_left", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Press(ai::CHAR_KEY_LEFT); }},
    {"-char_move_left", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Release(ai::CHAR_KEY_LEFT); }},
    {"+char_move_right", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Press(ai::CHAR_KEY_RIGHT); }},
    {"-char_move_right",
     [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetMoveInput().Release(ai::CHAR_KEY_RIGHT); }},
    {"char_jump", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.m_bMustJump = true; }},
    {"+char_attack", &CharAttackPress},
    {"-char_attack", &CharAttackRelease},
    {"+char_aim", &CharAimPress},
    {"-char_aim", &CharAimRelease},
    {"char_reload", &CharReload},
    {"+char_block", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.StartBlock(); }},
    {"-char_block", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.m_isBlocking = false; }},
    {"+use", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.m_using = true; }},
    {"-use", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.m_using = false; }},
    {"+char_harvest", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.SetHarvest(true); }},
    {"-char_harvest", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.m_isHarvesting = false; }},
    {"char_toggleMonsterMode", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.SetDemonMode(!pc.demonMode); }},
    {"char_addMonsterEnergy", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.GetHealingEnergy().Add(100); }},
    {"char_alienView", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.SetAlienView(!pc.m_alienView); }},
    {"char_mutant", [](PlayerCharacter& pc, const ConCmdArgs& a) { pc.SetMutant(IntArg(a, 0) > 0); }},
    {"char_addHealth", &CharAddHealth},
    {"char_weapon", [](PlayerCharacter& pc, const ConCmdArgs& a) { pc.SelectWeaponSlot(IntArg(a, 0)); }},
    {"char_prevWeapon", [](PlayerCharacter& pc, const ConCmdArgs&) { pc.SelectWeaponSlot(pc.m_prevWeaponIdx); }},
    {"char_drop_weapon",
     [](PlayerCharacter& pc, const ConCmdArgs&) {
         if (pc.IsAimingAny())
             pc.DropWeapon();
     }},
    {"+char_fireTurret",
     [](PlayerCharacter& pc, const ConCmdArgs&) {
         // The three turret rows do nothing unless the character has a turret entity.
         if (pc.GetTurretEntity())
             pc.SetTurretFire(true);
     }},
    {"-char_fireTurret",
     [](PlayerCharacter& pc, const ConCmdArgs&) {
         if (pc.GetTurretEntity())
             pc.SetTurretFire(false);
     }},
    {"char_leaveTurret",
     [](PlayerCharacter& pc, const ConCmdArgs&) {
         if (pc.GetTurretEntity())
             pc.LeaveTurret();
     }},
    {"+testRangeFire", &CharTestRangeFire},
    {"-testRangeFire", &CharTestRangeFire},
};

} // namespace

// Works on the current character rather than the local player, and tests it once here, so the
// table's functions can take a reference. The first matching row runs and ends the search; an
// unknown name does nothing.
void CharacterControl(const ConCmdArgs& args)
{
    PlayerCharacter* pc = PlayerCharacter::GetCurrentCharacter();
    if (!pc)
        return;
    for (const CharacterCommand& c : CHARACTER_COMMANDS)
        if (StrIEqual(c.name, args.Argv(0))) {
            c.act(*pc, args);
            return;
        }
}

} // namespace zel::appcmd
