// Shield: the energy shield the player character raises in front of itself, a child of
// the character. Raised it shows at half opacity and is solid (group 18): damage that
// strikes it reaches the holder scaled by "damage_scale", absorbed damage costs the
// holder a healing pill every "damage_to_pills" points, and bullets of hand weapons and
// sentry guns fly back towards the point the holder aims at after the time they would
// have needed to fly (at most 8 wait). Lowered it is hidden, not solid and passes damage
// on unchanged.
#pragma once

#include "game/entities/BaseEntity.h"
#include "game/entities/ProjectileSeams.h"

namespace zel::ai {

constexpr u32 SHIELD_MAX_RETURN_SHOTS = 8;
constexpr u16 SHIELD_GROUP = 18;

struct ShieldReturnShot {
    float damage = 0.0f;
    float speed = 0.0f;
    float mass = 0.0f;
    float fireTime = 0.0f;
    float range = 0.0f;
    u32 damageType = 0;
    Vec3 origin;
};

class Shield : public BaseEntity, public IReflectingShield {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    Shield();
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Update() override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void TakeDamage(const DamageInfo& info) override;
    bool CreatePhysics() override;

    void Activate();
    void Deactivate();
    Vec3 GetReflectDir(const Vec3& origin) override;
    bool IsRaised() const override { return m_active; }
    float GetReturnDamageScale() const override { return m_returnDamageScale; }

    u32 GetReturnShotCount() const { return m_returnShotCount; }
    const ShieldReturnShot& GetReturnShot(u32 i) const { return m_returnShots[i]; }

    bool m_active = false;
    Vec3 m_aimingPoint;
    float m_damageScale = 0.1f;
    float m_damageToPills = 3.4028235e38f;
    float m_damageReceived = 0.0f;
    float m_returnDamageScale = 0.5f;
    float m_shotDispersion = 0.0349066f;

private:
    void QueueReturnShot(const DamageInfo& info);
    void FireReturnShot(const ShieldReturnShot& shot);

    u32 m_returnShotCount = 0;
    ShieldReturnShot m_returnShots[SHIELD_MAX_RETURN_SHOTS];
};

} // namespace zel::ai
