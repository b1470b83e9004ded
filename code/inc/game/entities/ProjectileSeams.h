// What a projectile of one game library asks of a shield or an emplacement of another,
// without linking it: the raised shield that sends projectiles back, and the projectile
// told which entity fired it. The classes implement these next to their entity base and
// are found with dynamic_cast.
//
//     if (auto* shield = dynamic_cast<IReflectingShield*>(hit); shield && shield->IsRaised())
//         dir = shield->GetReflectDir(position);
#pragma once

#include "game/entities/EntityId.h"
#include "kernel/MathVec3.h"

namespace zel::ai {

class IReflectingShield {
public:
    virtual ~IReflectingShield() = default;
    virtual bool IsRaised() const = 0;
    // The direction a projectile that struck at the origin flies back in.
    virtual Vec3 GetReflectDir(const Vec3& origin) = 0;
    // The share of a projectile's damage it keeps on its way back.
    virtual float GetReturnDamageScale() const = 0;
};

class IOwnedProjectile {
public:
    virtual ~IOwnedProjectile() = default;
    virtual void SetProjectileOwner(EntityId owner) = 0;
};

} // namespace zel::ai
