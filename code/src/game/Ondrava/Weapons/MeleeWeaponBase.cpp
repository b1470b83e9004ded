// MeleeWeaponBase: the blade's spawn, its swing's hit test, blood and the lying blade.
#include "game/Ondrava/Weapons/MeleeWeaponBase.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

#include "engine/RenderEntity.h"
#include "engine/RenderModel.h"
#include "game/Ondrava/AISoundPool.h"
#include "game/Ondrava/Weapons/HandWeaponPlayer.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/EntityEffects.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "game/entities/SaveGame.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "platform/physics/SdkActor.h"

namespace zel::ai {

// Carries a blade through its life: spawning, being swung, dropping to the ground and being picked
// up again. Spawn derives a hit box in the space of one bone, and StartAttack opens a time window
// and notes where the blade is. While that window is open Update calls HitTest, which overlaps the
// box with the physics world, picks victims and deals damage that shrinks with each hit of the
// swing. A blade without an owner also offers itself to the player from Update. The hit counter,
// the last blade position and the last contact stamp link one HitTest to the next.
CVar cl_debugMelee("cl_debugMelee", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

// A squared distance: the blade centre must move more than 0.01 to count as moving.
constexpr float BLADE_STILL_SQ = 0.0001f;
constexpr float BLADE_SWING_TIME = 3.0f;
constexpr float BLADE_PUSH = 100.0f;
constexpr u32 BLADE_GREEN = 0xFF00FF00u;
constexpr u32 BLADE_RED = 0xFFFF0000u;

zelUnk* CreateMeleeWeaponObject()
{
    return MeleeWeaponBase::Create();
}

#define ZEL_BLADE_SAVED(field, type) ZEL_MEMBER_FIELD(MeleeWeaponBase, field, type, MEMBER_SAVED, #field)

// These fields go into a save by name and type. The hit box is not among them, so SaveBinary and
// LoadBinary handle it themselves.
const MemberInfo BLADE_MEMBERS[] = {
    ZEL_BLADE_SAVED(m_owner, MEMBER_ENTITY_HANDLE),
    ZEL_BLADE_SAVED(m_attacking, MEMBER_BOOL),
    ZEL_BLADE_SAVED(m_attackStopTime, MEMBER_FLOAT),
    ZEL_BLADE_SAVED(m_damage, MEMBER_FLOAT),
    ZEL_BLADE_SAVED(m_damageCoef, MEMBER_FLOAT),
    ZEL_BLADE_SAVED(m_numHits, MEMBER_INT),
    ZEL_BLADE_SAVED(m_lastFrameCollided, MEMBER_INT),
    ZEL_BLADE_SAVED(m_prevHitPos, MEMBER_VECTOR),
    ZEL_BLADE_SAVED(m_hitBone, MEMBER_INT),
    ZEL_BLADE_SAVED(m_tailBone, MEMBER_INT),
    ZEL_BLADE_SAVED(m_bloodSkinIdx, MEMBER_INT),
    ZEL_BLADE_SAVED(m_bloodDropsRate, MEMBER_FLOAT),
    ZEL_BLADE_SAVED(m_bloodDrops, MEMBER_ENTITY_HANDLE),
};

#undef ZEL_BLADE_SAVED

// Judges an actor by its first shape only and falls back to the default material. Null is still
// possible, for an actor without shapes or when there is no material manager, so callers test for
// it.
GameMaterial* BladeMaterialOf(PhysicsActor* actor)
{
    if (!actor || !actor->actor || actor->actor->GetShapeCount() == 0)
        return nullptr;
    GameMaterial* gm = PhysicsShared::GetShapeGameMaterial(*actor->actor->GetShapes()[0]);
    if (!gm && GameMaterialManager::Get())
        gm = GameMaterialManager::Get()->GetDefault();
    return gm;
}

bool BladeFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

} // namespace

ClassDesc MeleeWeaponBase::s_classDesc = {"MeleeWeaponBase", sizeof(MeleeWeaponBase), &CreateMeleeWeaponObject,
                                          &zelUnk::Destroy, &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                          nullptr};

const MemberList MeleeWeaponBase::s_members = {BLADE_MEMBERS, sizeof(BLADE_MEMBERS) / sizeof(BLADE_MEMBERS[0]),
                                               "MeleeWeaponBase", &AnimatedEntity::s_members};

BaseEntity* MeleeWeaponBase::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) MeleeWeaponBase;
}

MeleeWeaponBase::MeleeWeaponBase()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* MeleeWeaponBase::GetMembers() const
{
    return &s_members;
}

void MeleeWeaponBase::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    SetFlags(ENTITY_USABLE | ENTITY_UPDATING);
    SetUpdating(true);
    m_damage = 1.0f;
    float v = 0.0f;
    // The value must be stored as a float and be finite; otherwise damage stays at 1.
    if (def.GetType("damage") == ScriptValueType::Float && def.GetFloat("damage", v) && std::isfinite(v))
        m_damage = v;
    RenderModel* model = GetModelData();
    if (!model)
        return;
    // A negative index turns off both the flesh check and the skin change in HitTest.
    m_bloodSkinIdx = model->GetSkinIndex("bloody");
    m_hitBone = 0;
    const Vec3* box = GetBoundingBox();
    // Copied, so the scaling below leaves the entity's own bounding box as it was.
    m_bladeBox[0] = box[0];
    m_bladeBox[1] = box[1];
    const char* name = GetName() ? GetName() : (GetDefName() ? GetDefName() : "");
    const char* hitBone = DefTableText(def, "hit_bone");
    if (hitBone) {
        m_hitBone = FindBone(hitBone);
        if (m_hitBone < 0) {
            ZEL_LOG_ERROR("'%s': joint '%s' not found! weapon won't be able to hit!", name, hitBone);
            // Bone 0 stands in for an unknown joint, so the index stays valid for the bone
            // lookups.
            m_hitBone = 0;
        }
    }
    Vec3 scale;
    if (def.GetVec3("box_scale", scale) && BladeFinite(scale)) {
        // Scales about the bone's origin, not the box's centre, so the box can shift as well as
        // grow: x from 1 to 3 with a scale of 2 becomes 2 to 6.
        for (Vec3& corner : m_bladeBox) {
            corner.x *= scale.x;
            corner.y *= scale.y;
            corner.z *= scale.z;
        }
    }
    // Without this key the last bone is taken: index 4 of 5 bones, or -1 when there are none.
    if (const char* tail = DefTableText(def, "tail_bone"))
        m_tailBone = FindBone(tail);
    else
        m_tailBone = i32(m_boneCount) - 1;
    if (const char* drops = DefTableText(def, "blood_drops")) {
        effects::LoadEffect(drops);
        if (EffectEntity* fx = SpawnDefEffect("blood_drops", false)) {
            fx->SetFlags(ENTITY_ATTACHED_PART);
            // The effect is attached but gives no drops until SetBloodDropsRate or
            // EnableBloodDrops sets a rate.
            fx->SetRate(0.0f);
            // FindBone gives a negative index for an unknown joint, and the outer max turns that
            // into bone 0.
            BindChildToBone(this, fx, std::max(hitBone ? FindBone(hitBone) : 0, 0));
            m_bloodDrops = fx->GetId();
        }
    }
}

bool MeleeWeaponBase::CreatePhysics()
{
    return CreateLyingPhysics();
}

void MeleeWeaponBase::Use(BaseEntity* activator, BaseEntity*, int)
{
    IHandWeaponPlayer& player = GetHandWeaponPlayer();
    // Use by anything other than the player's character is ignored.
    if (activator && activator == player.GetCharacter())
        player.PickUpMeleeWeapon(this);
}

void MeleeWeaponBase::SetHidden(bool hidden)
{
    if (hidden)
        SetFlags(ENTITY_HIDDEN);
    else
        ClearFlags(ENTITY_HIDDEN);
    EnableBloodDrops(!hidden);
}

void MeleeWeaponBase::StartAttack()
{
    m_attacking = true;
    // Starting from zero gives the first victim of the new swing full damage again.
    m_numHits = 0;
    // Movement is measured from the start of this swing, not from where the previous one ended.
    m_prevHitPos = GetBladeCentre();
    // Hit tests end at this time even if m_attacking is still set.
    m_attackStopTime = EntityContainer::s_time + BLADE_SWING_TIME;
}

void MeleeWeaponBase::Drop()
{
    m_attacking = false;
    if (BaseEntity* e = m_bloodDrops.GetEntity(); e && e->IsA(&EffectEntity::s_classDesc))
        static_cast<EffectEntity*>(e)->StopImmediately();
    // Clearing the owner is what makes Update start offering the blade for pick-up.
    m_owner = EntityId();
    SetFlags(ENTITY_UPDATING);
    SetUpdating(true);
    // Must come before CreatePhysics, so the lying blade is not built as a static body.
    m_physicsFlags &= ~u32(ENTITY_PHYS_STATIC);
    CreatePhysics();
    ClearFlags(ENTITY_HIDDEN);
}

void MeleeWeaponBase::SetBloodDropsRate(float rate)
{
    // The rate is stored as given and clamped only on its way to the effect: 1.5 is remembered as
    // 1.5 but applied as 1.
    m_bloodDropsRate = rate;
    if (BaseEntity* e = m_bloodDrops.GetEntity(); e && e->IsA(&EffectEntity::s_classDesc))
        static_cast<EffectEntity*>(e)->SetRate(std::clamp(rate, 0.0f, 1.0f));
}

void MeleeWeaponBase::EnableBloodDrops(bool on)
{
    BaseEntity* e = m_bloodDrops.GetEntity();
    if (!e || !e->IsA(&EffectEntity::s_classDesc))
        return;
    auto* fx = static_cast<EffectEntity*>(e);
    if (on) {
        fx->Start(false);
        // Showing the blade again brings back the remembered rate, since hiding it stopped the
        // effect.
        fx->SetRate(std::clamp(m_bloodDropsRate, 0.0f, 1.0f));
    } else {
        fx->StopImmediately();
    }
}

Vec3 MeleeWeaponBase::GetBladeCentre()
{
    const Vec3 local = (m_bladeBox[0] + m_bladeBox[1]) * 0.5f;
    // An index past the last bone falls back to bone 0, so the lookup stays in range. HitTest
    // picks its bone in the same way, which keeps centre and box together.
    return GetBoneMatrix(m_hitBone < i32(m_boneCount) ? m_hitBone : 0).TransformPoint(local);
}

void MeleeWeaponBase::Update()
{
    AnimatedEntity::Update();
    if (!GetOwner()) {
        IHandWeaponPlayer& player = GetHandWeaponPlayer();
        if (player.GetCharacter()) {
            if (player.CanPickUpWeapon(this)) {
                // The prompt appears only if the player accepts this blade as the use target.
                if (player.SetUseTarget(this))
                    player.ShowMeleeWeaponPrompt();
            } else if (player.GetUseTarget() == GetId()) {
                // Reached only when this blade is the current target, so a target set by something
                // else is kept.
                player.ClearUseTarget();
            }
        }
    }
    if (m_attacking && EntityContainer::s_time < m_attackStopTime)
        HitTest();
}

void MeleeWeaponBase::HitTest()
{
    BaseEntity* owner = GetOwner();
    const Vec3 centre = GetBladeCentre();
    const Vec3 move = centre - m_prevHitPos;
    const Vec3 dir = SafeNormalize(move);
    // Returns before m_prevHitPos is updated, so slow movement adds up. At 0.006 a frame the first
    // frame is skipped, and the second, 0.012 from the stored point, is tested.
    if (move.LengthSquared() <= BLADE_STILL_SQ)
        return;
    m_prevHitPos = centre;
    const Matrix4& bone = GetBoneMatrix(m_hitBone < i32(m_boneCount) ? m_hitBone : 0);
    const OrientedBox obb = DebugPrimitives::BoxFromAabb(m_bladeBox[0], m_bladeBox[1], bone);
    if (cl_debugMelee.GetInt() != 0)
        DebugPrimitives::AddBox(obb, 0.1f, BLADE_GREEN);
    OverlapResult found;
    PhysicsShared::OverlapBox(obb, 3u, BLADE_OVERLAP_GROUPS, true, found);

    struct Victim {
        BaseEntity* entity;
        PhysicsActor* actor;
    };
    Victim victims[BLADE_MAX_VICTIMS];
    u32 count = 0;
    BaseEntity* blocker = nullptr;
    PhysicsActor* blockerActor = nullptr;
    bool overlapped = false;
    bool flesh = false;
    const i32 frame = i32(EntityContainer::s_updateStamp);
    // Contact on the previous update stamp means the blade is still passing through, so no new
    // victims are added. Contact at stamp 10 blocks stamp 11; a stamp without contact makes the
    // blade ready to hit again.
    const bool stillInside = m_lastFrameCollided + 1 == frame;
    for (i32 i = 0; i < found.count; ++i) {
        auto* actor = found.actors[i] ? static_cast<PhysicsActor*>(found.actors[i]->userData) : nullptr;
        BaseEntity* e = actor ? EntityOfOwner(actor->owner) : nullptr;
        if (!e || e == this || e == owner)
            continue;
        // Scenery and static shields are only remembered, the last one found winning. They do not
        // count as contact and are used further down only if nothing else was hit.
        if ((actor->userFlags & PhysicsActor::USER_SCENE) || IsGameClass(e, GameClass::StaticShield)) {
            blocker = e;
            blockerActor = actor;
            continue;
        }
        if (count >= BLADE_MAX_VICTIMS)
            break;
        overlapped = true;
        // Checked before the stillInside test, so the blade can turn bloody even on a frame that
        // deals no damage.
        if (!flesh && m_bloodSkinIdx >= 0) {
            GameMaterial* gm = BladeMaterialOf(actor);
            flesh = gm && gm->GetName() && std::string_view(gm->GetName()) == "Flesh";
        }
        if (stillInside)
            continue;
        // An entity may have several actors in the box. It is hit once per test, through the first
        // actor found.
        bool known = false;
        for (u32 k = 0; k < count && !known; ++k)
            known = victims[k].entity == e;
        if (!known)
            victims[count++] = {e, actor};
    }
    if (flesh && m_bloodSkinIdx >= 0) {
        if (m_renderEntity)
            m_renderEntity->SetSkin(m_bloodSkinIdx);
        // The skin changes once. The saved -1 keeps later tests, also after loading, from checking
        // for flesh again.
        m_bloodSkinIdx = -1;
    }
    u32 type = DMG_SWORD;
    IHandWeaponPlayer& player = GetHandWeaponPlayer();
    if (owner && owner == player.GetCharacter() && player.IsDemonMode())
        type |= DMG_ALWAYSGIB | DMG_IGNORE_DAMAGE_SCALE;
    GameMaterialManager* materials = GameMaterialManager::Get();
    for (u32 k = 0; k < count; ++k) {
        BaseEntity* victim = victims[k].entity;
        PhysicsActor* actor = victims[k].actor;
        // Only the first hit of a swing makes the danger sound, because m_numHits goes up at the
        // end of this loop.
        if (m_numHits == 0)
            if (AISoundPool* pool = AISoundPool::Get())
                pool->InsertSound(this, centre, 1.0f, AI_SOUND_DANGER, 0.5f, victim);
        // The push and the material effect use the actor before TakeDamage runs, as damage may
        // change the victim.
        if (actor && actor->IsDynamic() && !actor->IsKinematic()) {
            actor->AddForceAtPos(dir * BLADE_PUSH, centre, sdk::IMPULSE);
            actor->WakeUp();
        }
        if (cl_debugMelee.GetInt() != 0)
            DebugPrimitives::AddLine(centre, centre + dir, 1.0f, BLADE_GREEN);
        if (GameMaterial* gm = BladeMaterialOf(actor); gm && materials)
            materials->PlayEffect(gm, centre, -dir, "sword", victim, 0, 7u);
        ++m_marks;
        DamageInfo info;
        // Each earlier hit of the swing halves the damage: 40 becomes 20, then 10. The cap of 30
        // keeps the shift within a 32-bit value.
        info.InitWithDirection(this, owner, centre, dir, m_damage * m_damageCoef / float(1u << std::min(m_numHits, 30)),
                               type);
        info.actor = actor;
        victim->TakeDamage(info);
        ++m_numHits;
    }
    if (count == 0 && m_numHits == 0 && blocker) {
        // Lets a swing strike a blocker once only. It also counts as a hit, so a victim reached
        // later in the same swing takes half damage.
        m_numHits = 1;
        if (AISoundPool* pool = AISoundPool::Get())
            pool->InsertSound(this, centre, 1.0f, AI_SOUND_DANGER, 0.5f, blocker);
        if (cl_debugMelee.GetInt() != 0)
            DebugPrimitives::AddLine(centre, centre + dir, 1.0f, BLADE_RED);
        if (GameMaterial* gm = BladeMaterialOf(blockerActor); gm && materials)
            materials->PlayEffect(gm, centre, -dir, "sword", blocker, 0, 7u);
        ++m_marks;
    }
    // Renewed on frames that added no victims too, so unbroken contact stays a single pass.
    if (overlapped)
        m_lastFrameCollided = frame;
}

bool MeleeWeaponBase::SaveBinary(FileHandle& out)
{
    if (!AnimatedEntity::SaveBinary(out))
        return false;
    // Six floats follow the base data, corner by corner. LoadBinary has to read them in this same
    // order.
    for (const Vec3& c : m_bladeBox)
        if (!SaveGame::WriteFloat(c.x, out) || !SaveGame::WriteFloat(c.y, out) || !SaveGame::WriteFloat(c.z, out))
            return false;
    return true;
}

bool MeleeWeaponBase::LoadBinary(FileHandle& in)
{
    if (!AnimatedEntity::LoadBinary(in))
        return false;
    // Read into a local copy first, so a read that fails halfway leaves the current box whole.
    Vec3 box[2];
    for (Vec3& c : box)
        if (!SaveGame::ReadFloat(in, c.x) || !SaveGame::ReadFloat(in, c.y) || !SaveGame::ReadFloat(in, c.z))
            return false;
    m_bladeBox[0] = box[0];
    m_bladeBox[1] = box[1];
    return true;
}

} // namespace zel::ai
