// BaseCharacter: the base of every creature on foot (the player character, every
// monster, the boss). An AnimatedEntity whose body is a physics character controller
// sized by its hull, with an eye point and a view cone, gravity and a per-frame Move that
// pushes loose objects, optional kinematic hit boxes that follow model bones and scale
// incoming damage, and the script action "Die".
//
//     BaseCharacter* c = BaseCharacter::Cast(entity);
//     if (c && c->IsInViewCone(target)) c->Move(step, dt);
//
// Subclasses set m_hullType before Spawn; BaseMonster creates the hit boxes. Contact and
// hit box records live in fixed arrays inside the character: Move allocates nothing.
#pragma once

#include "game/entities/AnimatedEntity.h"
#include "physics/PhysicsController.h"

namespace zel {
class PhysicsController;
}

namespace zel::ai {

struct DamageInfo;

constexpr u32 CHARACTER_MAX_CONTACTS = 8;
constexpr u32 CHARACTER_MAX_HIT_BOXES = 32;
constexpr u32 CHARACTER_CLIP_MASK = 0x12003;     // groups 0, 1, 13 and 16
constexpr u16 CHARACTER_CONTROLLER_GROUP = 16;
constexpr u16 CHARACTER_HIT_BOX_GROUP = 18;
constexpr u16 CHARACTER_INACTIVE_GROUP = 14;
constexpr float CHARACTER_CONTROLLER_MASS = 50.0f;

class BaseCharacter : public AnimatedEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    struct HitBoxRecord {
        PhysicsActor* actor = nullptr;
        i32 hitBox = -1;   // index of the model's hit box
        float damageScale = 1.0f;
    };

    BaseCharacter();
    ~BaseCharacter() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;
    void DebugDraw() override;
    bool CreatePhysics() override;
    void DestroyPhysics() override;
    void SyncFromActor(PhysicsActor* actor) override;
    void UpdatePhysicsPose() override;
    void MovePhysicsPose() override {}
    void MovePhysicsPoseIf(u32*) override {}

    // New operations.
    virtual Vec3 GetAimPoint();
    virtual void OnTouch(BaseEntity* other) {}
    virtual void ApplyHitBoxScale(DamageInfo& damage);
    virtual void OnHitBoxHit(i32 hitBox, u32 damageType) {}

    // The eye bone's translation, else the position raised by the eye offset.
    Vec3 GetEyePos();
    // Whether the other entity lies strictly inside the view cone (-Z is forward).
    bool IsInViewCone(BaseEntity* other);
    // Moves the controller by the displacement with gravity over dt (see Character.cpp).
    void Move(const Vec3& displacement, float dt);

    void CreateHitBoxes(const char* defaultMaterial);
    void UpdateHitBoxes();
    void DestroyHitBoxes();
    void SetHitBoxesActive(bool active);

    // The entity when it is a BaseCharacter, else null.
    static BaseCharacter* Cast(BaseEntity* entity);

    // The current player character: set by the on-foot player's class, null without one.
    static BaseCharacter* GetCurrentPlayer() { return s_currentPlayer; }
    static void SetCurrentPlayer(BaseCharacter* player) { s_currentPlayer = player; }

    void ActionDie(ActionCall* call);

    PhysicsController* GetController() const { return m_controller; }
    u32 GetContactCount() const { return m_contactCount; }
    PhysicsActor* GetContactActor(u32 i) const { return m_contactActors[i]; }
    u32 GetHitBoxCount() const { return m_hitBoxCount; }
    const HitBoxRecord& GetHitBoxRecord(u32 i) const { return m_hitBoxes[i]; }
    // The hull index the controller uses (a value outside the table counts as HUMAN_HULL).
    i32 GetHullIndex() const;

    // Fields in the order of the class's layout.
    i32 m_hullType = 4;
    PhysicsController* m_controller = nullptr;
    float m_eyeOffset = 0.0f;
    i32 m_eyeBone = -1;
    float m_halfAngleCos = 0.0f;
    float m_verticalSpeed = 0.0f;
    bool m_bGravityEnabled = true;
    bool m_bIsStandingOnCollision = false;
    bool m_moving = false;
    Vec3 m_compensationalTranslationDown;
    i32 m_clipMask = static_cast<i32>(CHARACTER_CLIP_MASK);
    u32 m_contactCount = 0;
    Vec3 m_contactPoints[CHARACTER_MAX_CONTACTS];
    Vec3 m_contactNormals[CHARACTER_MAX_CONTACTS];
    PhysicsActor* m_contactActors[CHARACTER_MAX_CONTACTS] = {};
    bool m_collisionEnabled = true;
    u32 m_hitBoxCount = 0;
    HitBoxRecord m_hitBoxes[CHARACTER_MAX_HIT_BOXES];

    // The shared report's work for this character (engine space).
    void OnControllerContact(const ControllerShapeContact& contact);

private:
    static BaseCharacter* s_currentPlayer;
};

// The character classes' descriptors into the game's class list (before registration).
bool RegisterCharacterClasses();

} // namespace zel::ai
