// The local player's driving, turret and character commands. A key's binding turns its
// press into the "+" command and its release into the "-" twin; the command writes the
// local player's held controls, which the Player hands on to its vehicle, turret or
// guided missile. Without a local player (or turret, or character) a command does
// nothing; the hot-start gauge hears the driving keys even then.
#include "AppCommandsInternal.h"
#include "game/logic/GameLogic.h"
#include "game/logic/Player.h"
#include "kernel/Str.h"
#include "net/BitStream.h"

namespace zel::appcmd {

using ai::GameLogic;
using ai::GetPlayerPeers;
using ai::Player;
using ai::PlayerCharacterControls;
using ai::PlayerPeers;

namespace {

Player* LocalPlayer()
{
    GameLogic* logic = GameLogic::Get();
    return logic ? logic->GetLocalPlayer() : nullptr;
}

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
    float pressValue;
    int opposite;     // -1: none; the release sends 0
    int hotStart;     // -1: none
};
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

constexpr const char* MOVE_KEYS[] = {"char_move_fwd", "char_move_back", "char_move_left", "char_move_right"};

// Presses or releases direction d (1..4) on the character's two movement axes; with both
// sides of an axis held the side pressed last wins.
void MoveDirection(PlayerCharacterControls& c, int d, bool press)
{
    for (int i = 0; i < 2; ++i) {
        ai::CharacterMoveAxis& a = c.axes[i];
        if (press) {
            if (a.dirA == d) {
                if (a.pressedB)
                    a.bLast = false;
                a.pressedA = true;
                if (i == 1)
                    return;
            } else if (a.dirB == d) {
                if (a.pressedA)
                    a.bLast = true;
                a.pressedB = true;
            }
        } else {
            if (a.dirA == d) {
                a.pressedA = false;
                a.bLast = false;
                if (i == 1)
                    return;
            } else if (a.dirB == d) {
                a.pressedB = false;
                a.bLast = false;
            }
        }
    }
}

} // namespace

void DrivingControl(const ConCmdArgs& args)
{
    const char* name = args.Argv(0) + 1;
    const bool press = IsPress(args);
    for (const DrivingKey& k : DRIVING_KEYS) {
        if (!StrIEqual(k.name, name))
            continue;
        PlayerPeers& peers = GetPlayerPeers();
        if (k.hotStart >= 0 && peers.IsHotStartActive())
            peers.SetHotStartInput(k.hotStart, press ? 1.0f : 0.0f);
        Player* p = LocalPlayer();
        if (!p)
            return;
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
    const bool wanted = !peers.IsInFightMode(v);
    if (peers.ChangeFightMode(v, wanted) != wanted)
        return;
    GameLogic* logic = GameLogic::Get();
    if (logic && logic->IsClient()) {
        BitStream message;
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
    if (StrIEqual(name, "turret_turnLeft"))
        peers.SetTurretQuadrant(t, (peers.GetTurretQuadrant(t) + 3) % 4);
    else if (StrIEqual(name, "turret_turnRight"))
        peers.SetTurretQuadrant(t, (peers.GetTurretQuadrant(t) + 1) % 4);
    else
        peers.ResetTurretYaw(t, StrIEqual(name, "turret_resetBackward") ? 2 : 0);
}

void TurretKeyCommand(const ConCmdArgs& args)
{
    Player* p = LocalPlayer();
    if (!p)
        return;
    const bool press = IsPress(args);
    for (const TurretKey& k : TURRET_KEYS) {
        if (!StrIEqual(k.name, args.Argv(0) + 1))
            continue;
        p->m_turretKeys = press ? (p->m_turretKeys | k.bit) : (p->m_turretKeys & ~k.bit);
        const float value = press ? k.pressValue : ((p->m_turretKeys & k.opposite) ? -k.pressValue : 0.0f);
        (k.pitch ? p->m_turretPitch : p->m_turretYaw) = value;
        return;
    }
}

void CharMove(const ConCmdArgs& args)
{
    PlayerCharacterControls* c = GetPlayerPeers().GetCharacterControls();
    if (!c)
        return;
    for (int d = 0; d < 4; ++d)
        if (StrIEqual(MOVE_KEYS[d], args.Argv(0) + 1))
            MoveDirection(*c, d + 1, IsPress(args));
}

void CharFlag(const ConCmdArgs& args)
{
    PlayerCharacterControls* c = GetPlayerPeers().GetCharacterControls();
    if (!c)
        return;
    const char* name = args.Argv(0);
    if (StrIEqual(name, "char_jump"))
        c->jump = true;
    else if (StrIEqual(name + 1, "use"))
        c->use = IsPress(args);
    else if (StrIEqual(name, "-char_block"))
        c->block = false;
    else if (StrIEqual(name, "-char_harvest"))
        c->harvest = false;
}

void CharAddMonsterEnergy(const ConCmdArgs&)
{
    PlayerCharacterControls* c = GetPlayerPeers().GetCharacterControls();
    if (!c)
        return;
    c->soulEnergy = c->soulEnergy + 100 > 25 ? 25 : c->soulEnergy + 100;
    c->energyCounters[0] = c->soulEnergy / 25;
    c->energyCounters[1] = (c->soulEnergy % 25) / 5;
    c->energyCounters[2] = c->soulEnergy % 5;
}

} // namespace zel::appcmd
