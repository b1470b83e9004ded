// One hit: who did it, who gets the credit, where, how hard and of what kind. Every
// weapon, shell, blast wave, ram and hurting trigger fills one and calls the victim's
// TakeDamage. The entities are held by pointer, so a record is valid only during the
// call chain that uses it; one kept longer goes to save games by handle.
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {
class FileHandle;
class PhysicsActor;
}

namespace zel::ai {

class BaseEntity;

// Kinds (the low seven bits, one expected) and modifiers.
enum DamageType : u32 {
    DMG_GENERIC = 1,
    DMG_SWORD = 2,
    DMG_BULLET = 4,
    DMG_CLUB = 8,
    DMG_EXPLOSION = 16,
    DMG_STEAM = 32,
    DMG_HEAT = 64,
    DMG_PLASMA = 128, // one weapon's plasma hits; no text of its own
    DMG_NEVERGIB = 0x100000,
    DMG_ALWAYSGIB = 0x200000,
    DMG_IGNORE_DAMAGE_SCALE = 0x400000,
    DMG_FROM_SERVER = 0x1000000, // a client applies it because the server said so
};

// Bytes of a record in a save game.
constexpr u32 DAMAGE_INFO_SAVE_SIZE = 44;

struct DamageInfo {
    BaseEntity* inflictor = nullptr; // what did it (the shell, the blast, the weapon)
    BaseEntity* attacker = nullptr;  // who is credited (the vehicle, the monster)
    Vec3 position;                   // world space; zero when unknown
    Vec3 direction;                  // zero when unknown
    float value = 0.0f;
    u32 type = 0;
    u32 reserved = 0;
    // The physics actor the hit struck (a character's hit box), null when unknown; valid
    // during the call chain only and not saved.
    PhysicsActor* actor = nullptr;

    void Init(BaseEntity* inflictor, BaseEntity* attacker, float value, u32 type);
    void InitAtPoint(BaseEntity* inflictor, BaseEntity* attacker, const Vec3& position, float value, u32 type);
    // The attacker's handle; without an attacker, the owner of an inflictor that has one
    // (a gun, shell, blast wave or mine, as the weapons answer); else none.
    EntityId GetAttackerId() const;
    void InitWithDirection(BaseEntity* inflictor, BaseEntity* attacker, const Vec3& position, const Vec3& direction,
                           float value, u32 type);

    // 44 bytes: inflictor and attacker handles (-1 for none), position, direction, value,
    // type and a zero word. False when the stream takes fewer bytes.
    bool SaveBinary(FileHandle& out) const;
    // Reads the same; handles that no longer resolve give null. False on a short read
    // (the record is left unchanged then).
    bool LoadBinary(FileHandle& in);
};

// The owner of a weapon entity that deals damage for someone (none for anything else);
// the weapons install it.
using InflictorOwnerFn = EntityId (*)(const BaseEntity* inflictor);
void SetInflictorOwnerFn(InflictorOwnerFn fn);

// "DMG_BULLET", "DMG_EXPLOSION|DMG_NEVERGIB", "<BAD TYPE>" ...: the first kind bit and
// the gib and scale modifiers. One shared buffer, valid until the next call.
const char* DamageTypeToString(u32 type);
// Prints one console line about a hit; unnamed or missing entities print as "n/a".
void LogDamage(const BaseEntity* victim, const DamageInfo& info);

} // namespace zel::ai
