// What the entity framework needs of the game logic and of the level entities, without
// linking either: the game's role flags and level state, calls of mission script
// methods by name, reliable messages to the clients, and the per-level lists of the
// level entities (tag points, trafficator signs, pooled classes). The game logic installs
// its implementation at boot (SetGameHooks); until then, and in tests that install
// nothing, a hook object answers "single player, no level" and does nothing.
//
//     MissionArg args[] = {MissionArg::Bool(jumping)};
//     GetGameHooks().CallMission("OnPlayerJump", args, 1, nullptr);
#pragma once

#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {
class BitStream;
class zelUnk;
} // namespace zel

namespace zel::ai {

class BaseEntity;

// The level state of a loaded level.
constexpr int GAME_LEVEL_STATE_LOADED = 3;
// Client slot for "leave no client out".
constexpr int GAME_NO_CLIENT_SLOT = 8;
// Tag points one search gives at most.
constexpr int TAG_POINT_MAX_RESULTS = 50;

// One argument of a mission script method.
struct MissionArg {
    enum Kind : u8 { BOOL, INT, FLOAT, OBJECT, STRING, VECTOR };
    Kind kind = INT;
    bool b = false;
    int i = 0;
    float f = 0.0f;
    zelUnk* object = nullptr; // null passes nil
    const char* text = nullptr; // valid during the call; null passes ""
    Vec3 v;

    static MissionArg Bool(bool v) { MissionArg a; a.kind = BOOL; a.b = v; return a; }
    static MissionArg Int(int v) { MissionArg a; a.kind = INT; a.i = v; return a; }
    static MissionArg Float(float v) { MissionArg a; a.kind = FLOAT; a.f = v; return a; }
    static MissionArg Object(zelUnk* v) { MissionArg a; a.kind = OBJECT; a.object = v; return a; }
    static MissionArg String(const char* v) { MissionArg a; a.kind = STRING; a.text = v; return a; }
    static MissionArg Vector(const Vec3& v) { MissionArg a; a.kind = VECTOR; a.v = v; return a; }
};

class IGameHooks {
public:
    virtual ~IGameHooks() = default;

    // Game logic role and state.
    virtual bool IsServer() const { return false; }
    virtual bool IsClient() const { return false; }
    virtual bool IsMultiplayer() const { return false; }
    virtual int GetLevelState() const { return 0; }

    // Calls Mission:name(args...) when the mission table has such a function. True when
    // it was called; *result (when given) receives a bool result and is left unchanged
    // when the function returns none.
    virtual bool CallMission(const char* name, const MissionArg* args, int count, bool* result) { return false; }

    // A game message sent reliably to every connected client but one (GAME_NO_CLIENT_SLOT
    // for none) on a channel.
    virtual void SendToAllClients(const BitStream& message, int excludeSlot, int channel) {}

    // Level entities.
    virtual void CreateClassPools() {}     // the pooled classes' first blocks
    virtual void FreeClassPools() {}
    virtual void OnLevelLoaded() {}        // tag points sort their names, tracers precache
    virtual void OnTagPointRenamed(BaseEntity* entity) {}
    virtual void UpdateLevelLists(float frameTime) {} // trafficator signs
    virtual void ClearLevelLists() {}      // the tag-point and trafficator-sign lists

    // The vehicle of the local player (action targets named "!player"); null without one.
    virtual BaseEntity* GetLocalPlayerVehicle() { return nullptr; }
    // The player's character on foot; null while the player drives or has none.
    virtual BaseEntity* GetPlayerCharacter() { return nullptr; }
    // The game's slow motion, which the character on foot starts for demon mode and
    // harvesting (factor: the world's time scale while it runs).
    virtual void StartSlowMotion(float factor) {}
    virtual void StopSlowMotion() {}
    virtual void SetSlowMotionFactor(float factor) {}
    virtual bool IsSlowMotionActive() { return false; }
    virtual float GetSlowMotionFactor() { return 1.0f; }
    // An item the character on foot touched picks itself up.
    virtual void TouchItem(BaseEntity* item, BaseEntity* character) {}
    // A taken bonus lights the local player's HUD portrait: when the entity is the local
    // player, raises the bits in its portrait's flag word. False for anyone else.
    virtual bool RaiseLocalPortraitBits(BaseEntity* player, u32 bits) { return false; }
    // The level's tag points around a centre whose names begin with the prefix (null:
    // any name), in name order, at most TAG_POINT_MAX_RESULTS and capacity: those closer
    // than maxDistance when minDistance is negative, else those strictly between the two.
    virtual int FindTagPoints(const Vec3& centre, float minDistance, float maxDistance, const char* prefix,
                              BaseEntity** out, int capacity) { return 0; }
    // Takes the entity out of every level volume that lists it; each volume reports the
    // leave as the physics would (a picked-up hand weapon leaves its volumes this way).
    virtual void RemoveFromVolumes(BaseEntity* entity) {}
    // A child just attached takes the light of the ambient boxes its parent lies in
    // (each box of the parent's list applied in turn).
    virtual void ApplyParentAmbientBoxes(BaseEntity* parent, BaseEntity* child) {}
    // A snapshot names a vehicle's owner: the player of that network id (when it is one)
    // takes the vehicle unless it drives it already.
    virtual void BindPlayerVehicle(i32 playerNetworkId, BaseEntity* vehicle) {}
    // A server's vehicle died (its Killed): the multiplayer rules count it.
    virtual void OnPlayerVehicleKilled(BaseEntity* vehicle, BaseEntity* attacker) {}
    // The participant slot (0..7) of a player entity; GAME_NO_CLIENT_SLOT for anything else.
    virtual int GetPlayerSlot(const BaseEntity* player) { return GAME_NO_CLIENT_SLOT; }

    // The loading screen's progress (2 per loaded item).
    virtual void ReportLoadingProgress(u32 amount) {}

    // The fade-out list of dead entities: a server's dead entity joins it with the
    // seconds it lies before fading and the fade's length (negative: the list's own).
    virtual void AddToAutoFade(BaseEntity* entity, float delay, float fadeTime) {}
    virtual void UpdateAutoFade(float frameTime) {}
    virtual void ClearAutoFade() {}

    // The local participant: whether there is one, its god mode, and its guided missile.
    virtual bool HasLocalPlayer() { return false; }
    virtual bool IsLocalGodMode() { return false; }
    // The local participant launches a guided missile of the definition from its
    // vehicle; false when it cannot.
    virtual bool LaunchGuidedMissile(const char* defName) { return false; }
    // The local participant's guided missile in flight; null without one.
    virtual BaseEntity* GetLocalGuidedMissile() { return nullptr; }
};

// What the weapons use of a vehicle without linking the vehicle library, which installs
// its implementation when it registers its classes. Every operation takes any entity:
// one that is no vehicle reads as "not player-controlled" and is not paralysed.
class IVehicleHooks {
public:
    virtual ~IVehicleHooks() = default;
    virtual bool IsPlayerControlled(BaseEntity* vehicle) { return false; }
    // Stuns the vehicle for the seconds (scaled by its weakness).
    virtual void Paralyze(BaseEntity* vehicle, float seconds) {}
};
IVehicleHooks& GetVehicleHooks();
void SetVehicleHooks(IVehicleHooks* hooks);

// The installed hooks, or the neutral ones.
IGameHooks& GetGameHooks();
// Installs hooks (null restores the neutral ones); the caller keeps them alive.
void SetGameHooks(IGameHooks* hooks);

} // namespace zel::ai
