// The vehicle's damage: which points of a contact report count, what a contact does to
// the vehicle (body-contact flag, hit sparks, crush, decal and dents, damage, rumble and
// shake, collision sound, the collected forces) and to what its spikes touch; how a hit is
// weighed by its side; death, the blow-up, suicide and paralysis.
//
// The vehicle's report replaces the base entity's: the collision sound of a vehicle is
// its own, played from the contact damage. A hit also reaches the crew: the panels' share
// of a point (PanelManager::OnPanelHit), the HUD portrait's and cabin's bits and the
// driver's pain flag; a death plays the driver's killed sound and kills the trailer with
// its vehicle (the driver's ejection is Vehicle_Crew.cpp's).
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/RenderEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/FeedbackManager.h"
#include "game/entities/GameHooks.h"
#include "game/entities/ScreenEffects.h"
#include "game/vehicles/Cabin.h"
#include "game/vehicles/JetBooster.h"
#include "game/vehicles/VehicleCrew.h"
#include "game/vehicles/SpikeGun.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameMaterial.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Random.h"
#include "net/BitStream.h"
#include "kernel/FixedString.h"
#include "kernel/Log.h"
#include "kernel/CVar.h"
#include "kernel/Str.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsEvents.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {
// Compared with the absolute angle in ModifyDamage, so the target may be up to 20 degrees to
// either side.
constexpr float CABIN_TAUNT_ANGLE = 0.34906584f; // 20 degrees
constexpr float CABIN_TAUNT_INTERVAL = 5.0f;
constexpr float PORTRAIT_CRASH_DELTA_VELOCITY = 13.888889f; // 50 km/h
} // namespace

// 0 logs nothing. For contacts, 2 keeps only static or kinematic others, 3 only dynamic ones, 4
// only those involving a player and 5 only damage of at least 0.01; other values log them all. Any
// value but 0 also turns on the log in TakeDamage.
CVar veh_damageDebug("veh_damageDebug", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

// Squared speed from which a vehicle's hits throw sparks (5 m/s).
constexpr float HIT_SPARKS_SPEED_SQ = 25.000002f;
// A hit effect still showing more particles than this keeps its effect.
constexpr u32 HIT_EFFECT_BUSY_PARTICLES = 5;
// Time after a collision sound before the next hard hit crushes again.
constexpr float CRUSH_INTERVAL = 0.2f;
// m_warpImpulseThreshold is given in thousands: a setting of 5 means an impulse of 5000.
constexpr float WARP_IMPULSE_UNIT = 1000.0f;
constexpr float VEHICLE_PI = 3.14159265f;

// Null for an id that no longer resolves, for an entity of another class and for an effect already
// marked as removed, so callers need one test only.
EffectEntity* EffectOf(EntityId id)
{
    BaseEntity* e = id.GetEntity();
    return e && e->IsA(&EffectEntity::s_classDesc) && !e->HasFlags(ENTITY_REMOVED) ? static_cast<EffectEntity*>(e)
                                                                                    : nullptr;
}

// The game material of the other body's shape, the default one when it has none.
GameMaterial* MaterialOf(const sdk::Shape* shape)
{
    // The result can still be null when there is no material manager, so callers check it.
    GameMaterial* material = shape ? PhysicsShared::GetShapeGameMaterial(*shape) : nullptr;
    if (!material)
        if (GameMaterialManager* materials = GameMaterialManager::Get())
            material = materials->GetDefault();
    return material;
}

bool IsWheelShape(const sdk::Shape* shape)
{
    return shape && shape->IsWheel();
}

// The unit vector of v; false when v has no usable length.
bool UnitOf(const Vec3& v, Vec3& out)
{
    const float length = v.Length();
    // Written as a negated comparison so that a NaN length fails too. On false, out keeps its old
    // value.
    if (!(length > 1e-6f) || !std::isfinite(length))
        return false;
    out = v * (1.0f / length);
    return true;
}

// Places the effect of a vehicle's child at the point with its y axis along the
// direction. The child stays bound to the vehicle: the frame becomes the effect's local
// transform, so the effect rides along with the body it came from.
void PlaceEffect(EffectEntity& effect, const Vec3& point, const Vec3& direction)
{
    const Matrix4 world = effect.GetWorldMatrix();
    // Multiplying this local transform by world gives the wanted frame back, which is why world is
    // stored again unchanged below.
    effect.m_localTransform = GameMaterialManager::EffectTransform(point, direction) * world.InverseAffine();
    effect.m_hasLocalTransform = true;
    effect.SetWorldMatrix(world);
}

// A body that is not dynamic, or whose mass is unusable, counts as immensely heavy. Dividing an
// impulse by the result then gives practically no change of speed, and the result is never zero.
float MassOf(const PhysicsActor* actor)
{
    if (!actor || !actor->IsDynamic())
        return PHYSICS_LARGEST_FLOAT;
    const float mass = actor->GetMass();
    return mass > 0.0f && std::isfinite(mass) ? mass : PHYSICS_LARGEST_FLOAT;
}

} // namespace

// Reduces a contact pair to one VehicleContact: the strongest point that no wheel is part of, plus
// the pair's summed force. Panels and spikes are served point by point on the way. The argument
// side tells which of the two actors this vehicle is, and normals and forces are flipped
// accordingly.
void Vehicle::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    if (side < 0 || side > 1)
        return;
    PhysicsActor* other = side == 0 ? pair.actor1 : pair.actor0;
    BaseEntity* otherOwner = other ? dynamic_cast<BaseEntity*>(other->owner) : nullptr;
    // The vehicle's own attachments (guns, cabin, trailer bodies) do not hit it.
    if (otherOwner && otherOwner->GetParent() == this)
        return;

    VehicleContact contact;
    contact.other = other;
    contact.startTouch = (pair.events & CONTACT_START_TOUCH) != 0;
    const bool touching = (pair.events & (CONTACT_START_TOUCH | CONTACT_TOUCH)) != 0;
    float largest = -FLT_MAX;
    bool remembered = false;
    for (i32 i = 0; pair.points && i < pair.pointCount; ++i) {
        const ContactPointRecord& p = pair.points[i];
        const sdk::Shape* own = side == 0 ? p.shape0 : p.shape1;
        const sdk::Shape* theirs = side == 0 ? p.shape1 : p.shape0;
        if (IsWheelShape(own) || IsWheelShape(theirs))
            continue;
        if (Panel* panel = PanelManager::PanelOfShape(own)) {
            const Vec3 normal = side == 0 ? p.normal : -p.normal;
            // A point without a force of its own borrows the whole pair's. With a sum of 6000 and
            // a step of 0.02 the panel is hit with an impulse of 120.
            const float force = p.normalForce > 0.0f ? p.normalForce : pair.sumNormalForce.Length();
            m_panelManager.OnPanelHit(panel, p.position, normal, force * PhysicsWorld::GetStepTime());
        }
        // The flag makes the first usable point count whatever its force, so contact.point is
        // filled as soon as pointCount is above zero.
        if (!remembered || p.normalForce > largest) {
            largest = p.normalForce;
            contact.point = p.position;
            // The layer's normal pushes actor 0 away from actor 1.
            contact.normal = side == 0 ? p.normal : -p.normal;
            contact.otherShape = theirs;
            remembered = true;
        }
        // Spikes work only while the touch starts or lasts, and a PlayerClip is not something they
        // can hit.
        if (touching && !m_spikes.empty() && !(otherOwner && IsGameClass(otherOwner, GameClass::PlayerClip)))
            SpikeContact(p, side, other, otherOwner, contact.startTouch);
        ++contact.pointCount;
    }
    // Changed only by contact with another vehicle, so a later scrape along a wall keeps the last
    // answer. EjectDriver passes it to the mission.
    if (remembered && otherOwner && !m_playerControlled && IsGameClass(otherOwner, GameClass::Vehicle))
        m_hitByPlayer = static_cast<Vehicle*>(otherOwner)->IsPlayerControlled();

    // Only wheels touched, or the touch ended: no contact for the vehicle's body.
    if (remembered && !(pair.events & CONTACT_END_TOUCH)) {
        // The summed force is the one on actor 0.
        contact.force = side == 0 ? pair.sumNormalForce : -pair.sumNormalForce;
        // Opposing forces can cancel to nothing; the direction is then zero rather than a division
        // by zero.
        if (!UnitOf(contact.force, contact.direction))
            contact.direction = Vec3(0.0f, 0.0f, 0.0f);
        ContactDamage(contact);
    }
}

void Vehicle::SpikeContact(const ContactPointRecord& p, int side, PhysicsActor* other, BaseEntity* otherOwner,
                           bool startTouch)
{
    const sdk::Shape* own = side == 0 ? p.shape0 : p.shape1;
    if (!own || !m_actor)
        return;
    // The point's normal out of the vehicle, towards what it touched.
    const Vec3 out = side == 0 ? -p.normal : p.normal;
    const Vec3 arm = p.position - m_actor->GetMassGlobalPosition();
    // Velocity of the touched point: linear velocity plus spin crossed with the arm from the
    // centre of mass. A spike at the tail of a spinning vehicle can thus be fast enough while the
    // vehicle itself hardly moves.
    const Vec3 pointVelocity = m_stepLinearVelocity + m_stepAngularVelocity.Cross(arm);
    for (const VehicleGunRecord& r : m_spikes) {
        // The spike is found by the collision shape that was touched, so other spikes on the
        // vehicle do not react.
        if (r.shape != own)
            continue;
        BaseEntity* e = r.id.GetEntity();
        if (!e || !IsGameClass(e, GameClass::SpikeGun) || e->HasFlags(ENTITY_REMOVED))
            continue;
        SpikeGun* spike = static_cast<SpikeGun*>(e);
        // The negated form also turns away a NaN speed.
        if (!(pointVelocity.Length() >= spike->m_damageVelocity))
            continue;
        Vec3 impulse;
        // Without a reported force the impulse is estimated as mass times the speed towards the
        // other body: 1500 at 10 m/s gives 15000. A point moving away gives 0.
        if (p.normalForce == 0.0f)
            impulse = out * (MassOf(m_actor) * std::max(0.0f, out.Dot(pointVelocity)));
        else
            impulse = out * (p.normalForce * PhysicsWorld::GetStepTime());
        if (otherOwner)
            otherOwner->OnImpact(other, impulse, p.position, this);
        spike->OnContact(otherOwner, other, p.position, impulse, startTouch);
    }
}

float Vehicle::ContactDamageValue(float impulse, float share, bool staticOther) const
{
    const DamageFunction& f = m_damageFunction;
    const float step = PhysicsWorld::GetStepTime();
    // Equal forces leave no range to weigh: no damage (rather than 0 / 0).
    if (!(f.maxForce != f.minForce) || !(step > 0.0f))
        return 0.0f;
    const float lo = f.minForce * step;
    const float hi = f.maxForce * step;
    // The min and max keep the clamp valid even when the definition has its two forces in reverse
    // order.
    const float x = std::clamp(share * impulse, std::min(lo, hi), std::max(lo, hi));
    float damage = (x - lo) / (hi - lo) * (f.maxDamage - f.minDamage) + f.minDamage;
    if (staticOther)
        damage *= m_staticDamageCoef;
    return std::isfinite(damage) ? damage : 0.0f;
}

void Vehicle::ContactDamage(const VehicleContact& contact)
{
    if (contact.pointCount <= 0)
        return;
    // Set for any contact that gets this far, however light, before the damage threshold is looked
    // at.
    m_bodyContact = true;
    const float force = contact.force.Length();
    const float impulse = std::isfinite(force) ? force * PhysicsWorld::GetStepTime() : 0.0f;
    const float massV = MassOf(m_actor);
    // An impulse of 30000 on a mass of 1500 is a change of 20 m/s. The damage threshold, the shake
    // and the sound below are all judged by this value rather than by the force.
    const float deltaVelocity = impulse / massV;
    PhysicsActor* other = contact.other;
    // A kinematic body does not yield to the push, so it is treated like a static one.
    const bool otherDynamic = other && other->IsDynamic() && !other->IsKinematic();
    const float massO = otherDynamic ? MassOf(other) : PHYSICS_LARGEST_FLOAT;
    BaseEntity* otherOwner = other ? dynamic_cast<BaseEntity*>(other->owner) : nullptr;
    const float now = EntityContainer::s_time;

    StartHitSparks(contact);
    // A crash above 50 km/h along the vehicle makes the portrait wince.
    if (massV > 0.0f && std::fabs((contact.force * (PhysicsWorld::GetStepTime() / massV)).Dot(GetDirection())) >
                            PORTRAIT_CRASH_DELTA_VELOCITY)
        CrewPortraitBits(PORTRAIT_BIT_CRASH);
    // Against a dynamic body a sound is due when a touch starts, even below the damage threshold.
    // Against a static one it becomes due only together with a crush, further down.
    bool soundDue = otherDynamic && contact.startTouch && now - m_lastContactTime > CRUSH_INTERVAL;
    if (deltaVelocity > m_damageDeltaVelocity) {
        if (impulse > m_warpImpulseThreshold * WARP_IMPULSE_UNIT) {
            // Decal, crush effect and static sound wait out the interval, while the dent after
            // this block is applied on each contact strong enough.
            if (now - m_lastContactTime > CRUSH_INTERVAL) {
                GameMaterial* material = MaterialOf(contact.otherShape);
                if (GameMaterialManager* materials = GameMaterialManager::Get(); materials && material) {
                    Vec3 normal;
                    if (UnitOf(contact.normal, normal))
                        materials->SpawnDecal(material, "vehicle_hit", contact.point, normal, this, 0);
                }
                StartCrush(contact);
                if (!otherDynamic)
                    soundDue = true;
            }
            const int bone = otherOwner && other ? otherOwner->GetActorBone(other) : 0;
            // The factor scales impulses down to a warp strength: 60000 with a force factor of 1
            // gives 0.6, which is above the 0.4 at which Deform breaks lights.
            Deform(contact, m_warpForceFactor * impulse * 0.00001f, bone);
        }
        float damage = 0.0f;
        // Friends do each other no damage, but dents, sparks, sound and shake still happen.
        const bool friendly = otherOwner && BaseEntity::IsFriendOf(otherOwner, this);
        if (!friendly) {
            // The heavier the other body, the larger this vehicle's share: 4500 against 1500 gives
            // 0.75. Against a static body the huge stand-for mass brings it to practically 1.
            const float share = massO / (massO + massV);
            damage = ContactDamageValue(impulse, std::isfinite(share) ? share : 1.0f, !otherDynamic);
        }
        const int filter = veh_damageDebug.GetInt();
        const bool player = m_playerControlled ||
                            (otherOwner && IsGameClass(otherOwner, GameClass::Vehicle) &&
                             static_cast<Vehicle*>(otherOwner)->IsPlayerControlled());
        if (!friendly && filter != 0 &&
            !(filter == 2 && otherDynamic) && !(filter == 3 && !otherDynamic) && !(filter == 4 && !player) &&
            !(filter == 5 && damage < 0.01f)) {
            const char* otherName = otherOwner && otherOwner->GetName() ? otherOwner->GetName() : "unknown";
            if (!otherDynamic)
                ZEL_LOG_INFO("Contact '%s' with '%s'(static >> damage * %0.2f )", NameText(), otherName,
                             double(m_staticDamageCoef));
            else
                ZEL_LOG_INFO("Contact '%s' with '%s'", NameText(), otherName);
            const float before = m_stepLinearVelocity.Length();
            ZEL_LOG_INFO("\tforce: %.0f, impulse: %.0f, deltaSpeed: %0.2f", double(force), double(impulse),
                         double(deltaVelocity * 3.6f));
            ZEL_LOG_INFO("\tmain  speed befor: %0.2f, after: %0.2f", double(before * 3.6f),
                         double(std::max(before - deltaVelocity, 0.0f) * 3.6f));
            ZEL_LOG_INFO("\tdamageAmount: %0.2f, damage: %0.2f", double(impulse), double(damage));
        }
        if (damage > 0.0f) {
            DamageInfo info;
            // There is no inflictor, so ImpactType reports a crash; DMG_CLUB makes TakeDamage
            // weigh the hit by side.
            info.InitWithDirection(nullptr, otherOwner, contact.point, contact.direction, damage, DMG_CLUB);
            TakeDamage(info);
        }
        if (GetGameHooks().GetLocalPlayerVehicle() == this)
            ShakeLocalPlayer(deltaVelocity, otherDynamic);
    }
    if (soundDue) {
        // Held between 50 and 100 km/h, so the value passed to the sound runs from 0.5 to 1.0 and
        // light bumps are still heard.
        const float speed = std::clamp(deltaVelocity, 13.888889f, 27.777779f);
        if (GameMaterial* material = MaterialOf(contact.otherShape))
            material->PlayCollisionSound(contact.point, speed * 0.036f, true, IsPlayerControlled() ? 1 : 0);
        // Only a body with an owner restarts the interval that limits both sounds and crushes.
        if (otherOwner)
            m_lastContactTime = now;
    }
    // Collected for light and friendly contacts too; DriverStep reads the impulse sum to decide on
    // the ejection.
    m_contactForce = m_contactForce + contact.force;
    m_contactImpulse = m_contactImpulse + contact.force * PhysicsWorld::GetStepTime();
}

void Vehicle::ShakeLocalPlayer(float deltaVelocity, bool dynamicOther)
{
    // Expresses the speed change as a fraction of 100 km/h: 13.9 m/s gives 0.5, doubled to 1.0
    // against a dynamic body. Rumble therefore needs about 5.6 m/s against a wall and the screen
    // shake about 19.4, or half of that against something that moves.
    float shake = deltaVelocity * 0.036f;
    if (dynamicOther)
        shake *= 2.0f;
    if (!std::isfinite(shake))
        return;
    const float k = std::clamp(shake, 0.0f, 1.0f);
    if (shake > 0.2f)
        if (FeedbackManager* pad = FeedbackManager::Get())
            pad->Push(0.2f, u16(k * 65535.0f), u16(k * 65535.0f));
    if (shake > 0.7f)
        if (ScreenEffects* screen = ScreenEffects::Get())
            screen->AddImpactShake(GetPosition(), k * 0.7f, k * 20.0f);
}

void Vehicle::Deform(const VehicleContact& contact, float strength, int bone)
{
    if (!(strength > 0.0f) || !std::isfinite(strength))
        return;
    // More touching points make a wider dent: four of them give a radius of 1.8.
    const float radius = float(contact.pointCount) * 0.1f + 1.4f;
    const u32 b = u32(std::max(bone, 0));
    if (m_renderEntity)
        m_renderEntity->Warp(contact.point, radius, strength, b);
    u32 visited = 0;
    BaseEntity* child = GetFirstChild();
    while (child && visited++ < ENTITY_MAX_BONES) {
        // Fetched before the child may be removed, since its sibling link cannot be relied on
        // afterwards. The visited counter ends the walk even if the list is damaged.
        BaseEntity* next = child->GetNextSibling();
        if (IsGameClass(child, GameClass::Flare)) {
            // A light inside the dent breaks.
            if (strength > 0.4f && child->GetPosition().Distance(contact.point) < radius)
                child->Remove();
        } else if (child->m_renderEntity) {
            child->m_renderEntity->Warp(contact.point, radius, strength, b);
        }
        child = next;
    }
}

// ---- Hits, death and the blow-up ------------------------------------------------------------

const char* Vehicle::DefString(const char* key) const
{
    // The type is checked before the read, and an empty string counts as missing, so callers can
    // treat any result other than null as usable.
    const EntityDef* def = GetDef();
    const char* s = nullptr;
    if (!def || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

// Signed angle in the vehicle's own horizontal plane: 0 along local -z, positive towards local -x.
// A point at local (-1, 0, 0) gives +90 degrees. Points closer than 0.1 give 0, and so does one
// exactly behind, because the sign is then 0.
float Vehicle::GetAngleToPoint(const Vec3& point)
{
    Vec3 d = point - GetPosition();
    if (d.LengthSquared() < 0.01f)
        return 0.0f;
    d = d.GetNormalized();
    const Vec3 local = GetWorldMatrix().TransformColumn(d);
    Vec3 flat(local.x, 0.0f, local.z);
    flat = flat.GetNormalized();
    // Rounding may push the cosine slightly past 1, where acos would return NaN.
    const float c = std::clamp(-flat.z, -0.999999f, 0.999999f);
    const float sign = -flat.x > 0.0f ? 1.0f : -flat.x < 0.0f ? -1.0f : 0.0f;
    return sign * std::acos(c);
}

// Returns 1 for front, 4 for rear, 2 for a side hit at a negative angle and 3 for the opposite
// side, and sets the matching damage coefficient. ArmourOfSide compares the same numbers with a
// spike's m_armourSide.
int Vehicle::HitSide(const Vec3& blowDirection, float& coef, float& angle)
{
    // Stepping back against the blow gives a point on the side it came from. A zero direction
    // yields angle 0 and falls under the front.
    const Vec3 towards = GetPosition() - blowDirection;
    angle = GetAngleToPoint(towards);
    // A blow from exactly behind measures 0 like one from ahead: it is a rear hit.
    Vec3 d;
    if (angle == 0.0f && UnitOf(blowDirection, d) && GetWorldMatrix().TransformColumn(d).z < 0.0f)
        angle = VEHICLE_PI;
    const Vec3* box = GetBoundingBox();
    // The limits are the angles to the corners of the bounding box, so they follow the vehicle's
    // proportions. With a half width of 1 and z from -2 to 2 the front reaches to 26.6 degrees and
    // the rear begins at 153.4.
    const float frontLimit = std::atan2(box[1].x, -box[0].z);
    const float rearLimit = std::atan2(box[1].x, -box[1].z);
    const float a = std::fabs(angle);
    if (a < frontLimit) {
        coef = m_frontDamageCoef;
        return 1;
    }
    if (a > rearLimit) {
        coef = m_rearDamageCoef;
        return 4;
    }
    coef = m_sideDamageCoef;
    return angle < 0.0f ? 2 : 3;
}

// Spikes protect only in fight mode. The first one that covers the side decides, and further ones
// do not add up; 1 leaves the damage as it is.
float Vehicle::ArmourOfSide(int side) const
{
    if (!m_fightMode)
        return 1.0f;
    for (const VehicleGunRecord& r : m_spikes) {
        BaseEntity* e = r.id.GetEntity();
        if (e && IsGameClass(e, GameClass::SpikeGun) && static_cast<SpikeGun*>(e)->m_armourSide == side)
            return static_cast<SpikeGun*>(e)->m_armourCoef;
    }
    return 1.0f;
}

void Vehicle::TakeDamage(const DamageInfo& info)
{
    // Only DMG_CLUB hits are weighed by side; other damage goes to the base class unchanged.
    if (!(info.type & DMG_CLUB)) {
        Wheeled::TakeDamage(info);
        return;
    }
    float coef = 1.0f, angle = 0.0f, armour = 1.0f;
    // A client skips the weighing and passes the value on with a factor of 1.
    if (!GetGameHooks().IsClient()) {
        const int side = HitSide(info.direction, coef, angle);
        armour = ArmourOfSide(side);
    }
    const float factor = armour * coef;
    if (veh_damageDebug.GetInt() != 0 && !HasFlags(ENTITY_DEAD)) {
        const char* attacker = info.attacker && info.attacker->GetName() ? info.attacker->GetName() : "unknown";
        ZEL_LOG_INFO("Damage '%s' by '%s' with '%s':", NameText(), attacker, info.inflictor ? "spikeGun" : "crash");
        ZEL_LOG_INFO("\tangle: %0.2f, damage: %0.2f, damageCoef: %0.2f, armourCoef: %0.2f -> Damage done: %0.2f ",
                     double(angle * 57.29578f), double(info.value), double(coef), double(armour),
                     double(info.value * factor));
    }
    DamageInfo weighed = info;
    // A hit of 40 with a side coefficient of 0.5 and armour of 0.8 arrives as 16. The change is
    // made on a copy because the caller's info is const.
    weighed.value = info.value * factor;
    Wheeled::TakeDamage(weighed);
}

bool Vehicle::IsLocalGodVehicle() const
{
    return GetGameHooks().IsLocalGodMode() && GetGameHooks().GetLocalPlayerVehicle() == this;
}

// The name handed to the mission scripts. Being one's own attacker counts as suicide only for a
// death; for mere damage the same info gives "crash" or the inflictor's own impact_type.
const char* Vehicle::ImpactType(const DamageInfo& info, bool death) const
{
    if ((info.type & DMG_CLUB) || !info.inflictor)
        return death && info.attacker == this ? "suicide" : "crash";
    if (death && info.attacker == this)
        return "suicide";
    const EntityDef* def = info.inflictor->GetDef();
    const char* type = nullptr;
    if (def && def->table.GetType("impact_type") == ScriptValueType::String && def->table.GetString("impact_type", type) &&
        type)
        return type;
    return "unknown";
}

void Vehicle::OnDamaged(const DamageInfo& info)
{
    // In local god mode the damage is handed back to the health, while the pain call and the
    // crew's reactions still follow.
    if (IsLocalGodVehicle())
        m_health += info.value;
    if (m_playerControlled) {
        // Pain names only a real attacker: a shot without one is -1 here, although a death
        // credits the weapon's owner.
        const EntityId attacker = info.attacker ? info.attacker->GetId() : EntityId();
        MissionArg args[] = {MissionArg::Int(i32(attacker)), MissionArg::String(ImpactType(info, false)),
                             MissionArg::Vector(info.direction), MissionArg::Float(info.value)};
        CallMission("OnPlayerPain", args, 4);
    }
    if (m_playerControlled) {
        // With a maximum health of 500, a hit above 100 makes the cabin react and marks the
        // portrait as critical; exactly 100 is still ordinary damage.
        if (info.value > m_maxHealth * 0.2f)
            RequestCabin(VEHICLE_CABIN_PAIN);
        CrewPortraitBits(info.value > m_maxHealth * 0.2f ? PORTRAIT_BIT_CRIT_TAKEN : PORTRAIT_BIT_DAMAGE_TAKEN);
    } else {
        CrewDriverPain();
    }
}

void Vehicle::ModifyDamage(BaseEntity* target, const DamageInfo& info, float* value)
{
    Wheeled::ModifyDamage(target, info, value);
    if (!m_playerControlled || !(info.type & DMG_CLUB))
        return;
    // The base class has run first, so the script sees the value after its changes when a pointer
    // was given.
    MissionArg args[] = {MissionArg::Object(target), MissionArg::Float(value ? *value : info.value)};
    CallMission("OnPlayerPushVehicle", args, 2);
    // A ram straight ahead now and then makes the cabin taunt, at most once in 5 s.
    Cabin* cabin = GetCabinEntity();
    if (!cabin || !target)
        return;
    const float angle = std::fabs(GetAngleToPoint(target->GetPosition()));
    const float now = EntityContainer::s_time;
    // The random draw comes after the angle test, so only hits that are nearly straight ahead use
    // up a number; one in five of them may pass.
    if (angle < CABIN_TAUNT_ANGLE && Rand() % 5 == 0 && now - cabin->m_tauntTime >= CABIN_TAUNT_INTERVAL) {
        RequestCabin(VEHICLE_CABIN_TAUNT);
        cabin->m_tauntTime = now;
    }
}

// Ends the vehicle's control and crew activity and tells the mission, but does not destroy it:
// that is left to BlowUp, announced through m_blowPending. In local god mode the damage is
// returned and nothing else happens.
void Vehicle::Killed(const DamageInfo& info)
{
    if (IsLocalGodVehicle()) {
        m_health += info.value;
        return;
    }
    Wheeled::Killed(info);
    m_drive = 0.0f;
    m_steering = 0.0f;
    if (m_brake != 0.0f)
        SetHandBrake(false);
    ReleaseAllFire();
    if (BaseEntity* trailer = GetTrailer()) {
        // The check keeps a dead trailer from being killed twice. Its own remaining health is used
        // as the damage, while attacker and type are those of the vehicle's death.
        if (!trailer->HasFlags(ENTITY_DEAD)) {
            DamageInfo kill;
            kill.InitWithDirection(info.inflictor, info.attacker, Vec3(0.0f, 0.0f, 0.0f), info.direction,
                                   trailer->m_health, info.type);
            trailer->Killed(kill);
        }
        // With a trailer the waiting time before the blow-up is dropped, even when the trailer was
        // already dead.
        m_blowTimeout = 0.0f;
    }
    // EjectDriver kills the driver before it kills the vehicle, so a driver thrown out is meant to
    // be skipped here by the dead flag.
    if (VehicleDriver* driver = GetDriverEntity(); driver && !driver->HasFlags(ENTITY_DEAD))
        driver->PlayKilledSound();
    if (HudPortrait* portrait = GetPortraitEntity())
        portrait->m_animOn = false;
    if (JetBooster* booster = GetBooster())
        booster->m_active = false;
    MissionArg args[] = {MissionArg::Object(this), MissionArg::Int(i32(info.GetAttackerId())),
                         MissionArg::String(ImpactType(info, true)), MissionArg::Vector(info.direction),
                         MissionArg::Float(info.value)};
    CallMission("OnKillVehicle", args, 5);
    // Clients do not schedule the blow-up themselves; the server announces it with the message
    // sent in BlowUp.
    if (!GetGameHooks().IsClient())
        m_blowPending = true;
    m_curPoint = -1;
    m_health = 0.0f;
    m_onPath = false;
    m_path = EntityId();
    ActionList::FireForEntity(m_diedEvent, this, this);
    // A multiplayer server counts the kill and the death (the game logic's rules).
    if (GetGameHooks().IsServer())
        GetGameHooks().OnPlayerVehicleKilled(this, info.attacker);
}

void Vehicle::BlowUp()
{
    // Set first; from here on Paralyze refuses to act on this vehicle.
    m_blownUp = true;
    // The clients blow their copies up at once.
    IGameHooks& hooks = GetGameHooks();
    if (hooks.IsServer() && m_networkId != ENTITY_ID_NONE) {
        BitStream message;
        const u8 type = GAME_MSG_VEHICLE_BLOWN;
        const i32 id = m_networkId;
        // The message is 40 bits long, the 8-bit type followed by the 32-bit network id, and a
        // reader has to take them in this order and size.
        message.WriteBits(&type, 8);
        message.WriteBits(&id, 32);
        hooks.SendToAllClients(message, GAME_NO_CLIENT_SLOT, 0);
    }
    if (GetCabin())
        HideAttachments(false);
    // Attached flames and smoke play out where they are.
    u32 visited = 0;
    BaseEntity* child = GetFirstChild();
    while (child && visited++ < ENTITY_MAX_BONES) {
        // Taken before the effect is released, which may unlink it from this list.
        BaseEntity* next = child->GetNextSibling();
        if (child->IsA(&EffectEntity::s_classDesc) && !child->HasFlags(ENTITY_REMOVED))
            ReleaseEffectInPlace(static_cast<EffectEntity*>(child));
        child = next;
    }
    // The broken parts are spawned while the vehicle is still there to take them from, before
    // Remove below. The mission receives -1 when there is no wreck.
    BaseEntity* wreck = SpawnBrokenParts(this);
    MissionArg args[] = {MissionArg::Int(GetId()), MissionArg::Int(wreck ? i32(wreck->GetId()) : -1)};
    CallMission("OnBlowVehicle", args, 2);
    Remove();
    Blow(this);
    m_blowPending = false;
}

void Vehicle::Suicide()
{
    if (HasFlags(ENTITY_DEAD))
        return;
    DamageInfo info;
    // The vehicle is its own attacker, which makes ImpactType report "suicide".
    info.InitWithDirection(nullptr, this, Vec3(0.0f, 0.0f, 0.0f), Vec3(0.0f, 1.0f, 0.0f), 0.0f, DMG_GENERIC);
    Killed(info);
    // Set after Killed, so the blow-up follows without the usual wait.
    m_blowTimeout = 0.0f;
}

void Vehicle::Paralyze(float seconds)
{
    if (m_blownUp || !std::isfinite(seconds))
        return;
    const float before = m_paralyseTime;
    // Paralysis does not add up; the longer time wins. With a weakness of 0.5, 4 seconds become 2,
    // and a vehicle with 3 seconds left keeps its 3.
    m_paralyseTime = std::max(m_paralyseTime, m_paralyseWeakness * seconds);
    // Effect and sound start only on the change from free to paralysed; a further hit merely
    // extends the time.
    if (!(before == 0.0f && m_paralyseTime > 0.0f))
        return;
    if (EffectEntity* fx = EffectOf(m_paralyseEffect)) {
        fx->Restart(false);
    } else if (const char* effect = DefString("paralyze_effect")) {
        effects::LoadEffect(effect);
        if (EffectEntity* spawned = SpawnEffectEntity("EffectEntity")) {
            spawned->SetFlags(ENTITY_ATTACHED_PART);
            spawned->CreateEffect(effect);
            spawned->Start(false);
            BindChildToBone(this, spawned, 0);
            // The id is kept so that the next paralysis restarts this effect rather than spawning
            // another.
            m_paralyseEffect = spawned->GetId();
        }
    } else {
        ZEL_LOG_ERROR("'%s' : Cant find 'paralyze_effect'", DefText());
    }
    if (DefString("paralyze_sound"))
        m_paralyseSound = PlayDefSound("paralyze_sound", GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
    m_drive = 0.0f;
    m_steering = 0.0f;
}

void Vehicle::ParalysisStep(float dt)
{
    if (!(m_paralyseTime > 0.0f))
        return;
    // Cleared on each step, including the last, so that input arriving in between cannot move the
    // vehicle.
    m_drive = 0.0f;
    m_steering = 0.0f;
    m_paralyseTime = std::max(0.0f, m_paralyseTime - dt);
    if (m_paralyseTime > 0.0f) {
        if (dt != 0.0f && SoundSystem::Get()) {
            // A sound that ends before the paralysis does is started again; one still playing only
            // follows the vehicle. Steps with a dt of 0 leave it alone.
            if (m_paralyseSound.IsValid() && m_paralyseSound.IsPlaying())
                m_paralyseSound.Set3DAttributes(GetPosition(), GetLinearVelocity());
            else if (DefString("paralyze_sound"))
                m_paralyseSound =
                    PlayDefSound("paralyze_sound", GetPosition(), false, 1.0f, 1.0f, GetLinearVelocity());
        }
        return;
    }
    // Stopped but not removed, since m_paralyseEffect is used again by Paralyze.
    if (EffectEntity* fx = EffectOf(m_paralyseEffect))
        fx->Stop();
    if (SoundSystem::Get() && m_paralyseSound.IsValid())
        m_paralyseSound.Stop();
    m_paralyseSound = SoundChannel();
}

void Vehicle::StartHitSparks(const VehicleContact& contact)
{
    EffectEntity* hit = EffectOf(m_hitEffect);
    // An effect still playing is not restarted, so a long scrape does not reset the sparks on each
    // report.
    if (!hit || !m_actor || hit->IsPlayed())
        return;
    // The report comes after the step's solve, which has already stopped a head-on hit:
    // the hit is judged by how the body moved when the step began.
    if (!(m_stepLinearVelocity.LengthSquared() >= HIT_SPARKS_SPEED_SQ))
        return;
    if (GameMaterial* material = MaterialOf(contact.otherShape)) {
        // A material without an effect of its own carries the manager's placeholder.
        const char* effect = material->vehicleHitEffect;
        if (!effect || StrCmp(effect, GAME_MATERIAL_NO_VEHICLE_HIT_EFFECT) == 0) {
            // After this message the sparks still start, with whatever effect is loaded at the
            // moment.
            ZEL_LOG_ERROR("no 'vehicle hit effect' for material '%s'", material->GetName());
        } else {
            FixedPath wanted(effect);
            wanted.NormalizePath();
            // The path is normalized before the comparison, so a different spelling of the same
            // file does not reload the effect.
            if (StrCmp(wanted.CStr(), hit->GetEffectName()) != 0) {
                // Sparks of another surface still flying are left to finish.
                if (hit->GetParticleCount() > HIT_EFFECT_BUSY_PARTICLES)
                    return;
                hit->CreateEffect(effect);
            }
        }
    }
    const Vec3 arm = contact.point - m_actor->GetMassGlobalPosition();
    Vec3 direction;
    // Sparks fly along the motion of the touched point. If spin and travel cancel out there, the
    // vehicle's own velocity serves instead.
    if (!UnitOf(m_stepLinearVelocity + m_stepAngularVelocity.Cross(arm), direction) &&
        !UnitOf(m_stepLinearVelocity, direction))
        return;
    PlaceEffect(*hit, contact.point, direction);
    hit->Start(false);
}

// Unlike the sparks, the crush effect is aligned to the contact normal and does not depend on the
// material. One still playing is left to finish.
void Vehicle::StartCrush(const VehicleContact& contact)
{
    EffectEntity* crush = EffectOf(m_crushEffect);
    if (!crush || crush->IsPlayed())
        return;
    Vec3 normal;
    if (!UnitOf(contact.normal, normal))
        return;
    PlaceEffect(*crush, contact.point, normal);
    crush->Start(false);
}

} // namespace zel::ai
