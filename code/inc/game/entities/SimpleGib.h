// Gibs: the small physics pieces a monster bursts into. SpawnGibs reads the monster's
// definition: "gibs" lists the pieces ({model, joint, mass, fx, bindfx, decal}), each
// spawned from the definition "simple_gib" at its joint of the monster's model and
// thrown along (odd pieces) or against (even pieces) the push; at most ten. A SimpleGib
// bounces with "gib_bounce_sound" (at most every 2 s, above 3 m/s) and leaves blood decals
// ("blood_splat") on one static contact in three. Gibs fade away through the fade list.
//
//     PrecacheGibsDef(monster->GetDef());           // at precache
//     SpawnGibs(monster, hitDirection * 0.5f);      // when the blow tears it apart
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

constexpr int GIBS_MAX = 10;
constexpr float GIB_MASS_MIN = 1.0f;
constexpr float GIB_MASS_MAX = 500.0f;
constexpr float GIB_BOUNCE_SPEED = 3.0f;
constexpr float GIB_BOUNCE_INTERVAL = 2.0f;
constexpr u16 GIB_GROUP = 17;
constexpr const char* GIB_DEF = "simple_gib";

class SimpleGib : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    SimpleGib();
    ~SimpleGib() override;
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;

    // The definition of the entity that burst and the "gibs" element that made this gib.
    void Setup(const ScriptDict& sourceDef, const ScriptDict& gibDesc);

    static void CreatePool();
    static void FreePool();

    // Random draws of bounce decals (0..32767); null restores the game's generator.
    using RandomFn = int (*)();
    static void SetRandomSource(RandomFn fn);

    ScriptDict m_sourceDef;
    ScriptDict m_gibDesc;
    bool m_leaveDecals = true;
    float m_nextBounceSoundTime = 0.0f;
};

// Precaches the sounds, effect and every gib's model and effect of a definition.
void PrecacheGibsDef(const EntityDef* def);
// Bursts the entity into the gibs its definition describes; false (nothing spawned)
// when the definition has no "gibs" table.
bool SpawnGibs(BaseEntity* entity, const Vec3& push);

} // namespace zel::ai
