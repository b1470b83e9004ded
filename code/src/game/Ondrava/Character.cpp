// BaseCharacter: controller body, gravity and pushing, eye point and view cone, hit boxes.
#include "game/Ondrava/BaseCharacter.h"

#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "game/Ondrava/Hull.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/DebugPrimitives.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameMaterial.h"
#include "game/entities/Members.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkScene.h"
#include "platform/physics/SdkTypes.h"

namespace zel::ai {

// Keeps a character's physics controller, entity pose and hit boxes in step. Spawn works out the
// hull, the eye and view values and the offset between the entity's position and the controller's;
// CreatePhysics reads them, so Spawn goes first. Move runs the controller, and touched shapes come
// back through the shared contact report into OnControllerContact, which fills the contact arrays
// that Move then turns into pushes. SyncFromActor carries the new position back to the entity and
// its hit boxes; UpdatePhysicsPose carries it the other way. Hit boxes are separate actors whose
// records tell ApplyHitBoxScale how to scale damage.
CVar char_skinWidth("char_skinWidth", CVAR_FLOAT, "0.15", CVAR_NOSAVE);
CVar char_stepOffsetTerm("char_stepOffsetTerm", CVAR_FLOAT, "1.0", CVAR_NOSAVE);
CVar char_drawCC("char_drawCC", CVAR_INT, "0", CVAR_NOSAVE);
CVar ai_debugHitBoxes("ai_debugHitBoxes", CVAR_INT, "0", CVAR_NOSAVE);

namespace {

// Added to a squared length before the root, so two entities at the same spot do not cause a
// division by zero.
constexpr float CHAR_DIR_EPSILON = 1.1920929e-7f;
constexpr float CHAR_MIN_MOVE = 0.001f;
// About 37 degrees from straight up: a contact whose normal is steeper than this counts as floor
// and gets no push.
constexpr float CHAR_FLOOR_COS = 0.8f;
constexpr float CHAR_PUSH_TERM = 0.1f;

// The one report all characters share: the touched shape's contact goes to the
// character that owns the controller.
class CharacterContactReport : public IControllerContactReport {
public:
    // Finds the character through the owner pointer that CreatePhysics sets on the controller's
    // actor. A contact without controller, actor or character owner is dropped.
    void OnShapeHit(const ControllerShapeContact& contact) override
    {
        PhysicsActor* own = contact.controller ? contact.controller->GetActor() : nullptr;
        auto* character = own ? dynamic_cast<BaseCharacter*>(own->owner) : nullptr;
        if (character)
            character->OnControllerContact(contact);
    }
};

// Holds no state, so one instance can serve all controllers. They are given its address, so it
// must outlive them.
CharacterContactReport g_characterReport;

BaseEntity* CharacterEntityOf(PhysicsActor* actor)
{
    return actor ? dynamic_cast<BaseEntity*>(actor->owner) : nullptr;
}

bool CharacterFinite(const Vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

zelUnk* CreateBaseCharacterObject()
{
    return BaseCharacter::Create();
}

// Fields listed here are marked as saved. The controller, the contacts and the hit box records are
// runtime state and stay out of the table.
const MemberInfo CHARACTER_MEMBERS[] = {
    ZEL_MEMBER_ACTION(BaseCharacter, Die),
    ZEL_MEMBER_FIELD(BaseCharacter, m_hullType, MEMBER_INT, MEMBER_SAVED, "m_hullType"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_eyeOffset, MEMBER_FLOAT, MEMBER_SAVED, "m_eyeOffset"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_eyeBone, MEMBER_INT, MEMBER_SAVED, "m_eyeBone"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_halfAngleCos, MEMBER_FLOAT, MEMBER_SAVED, "m_halfAngleCos"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_verticalSpeed, MEMBER_FLOAT, MEMBER_SAVED, "m_verticalSpeed"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_bGravityEnabled, MEMBER_BOOL, MEMBER_SAVED, "m_bGravityEnabled"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_bIsStandingOnCollision, MEMBER_BOOL, MEMBER_SAVED, "m_bIsStandingOnCollision"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_moving, MEMBER_BOOL, MEMBER_SAVED, "m_moving"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_compensationalTranslationDown, MEMBER_VECTOR, MEMBER_SAVED,
                     "m_compensationalTranslationDown"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_clipMask, MEMBER_INT, MEMBER_SAVED, "m_clipMask"),
    ZEL_MEMBER_FIELD(BaseCharacter, m_collisionEnabled, MEMBER_BOOL, MEMBER_SAVED, "m_collisionEnabled"),
};

} // namespace

BaseCharacter* BaseCharacter::s_currentPlayer = nullptr;

ClassDesc BaseCharacter::s_classDesc = {"BaseCharacter", sizeof(BaseCharacter), &CreateBaseCharacterObject,
                                        &zelUnk::Destroy, &AnimatedEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                        nullptr};

const MemberList BaseCharacter::s_members = {CHARACTER_MEMBERS, sizeof(CHARACTER_MEMBERS) / sizeof(CHARACTER_MEMBERS[0]),
                                             "BaseCharacter", &AnimatedEntity::s_members};

// Returns null instead of throwing when the allocation fails.
BaseEntity* BaseCharacter::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) BaseCharacter;
}

BaseCharacter::BaseCharacter()
{
    SetClassDesc(&s_classDesc);
}

// m_actor is only borrowed from the controller, so it is cleared before the release and no pointer
// to a released controller's actor stays behind. The comparison leaves alone an m_actor that came
// from elsewhere.
BaseCharacter::~BaseCharacter()
{
    DestroyHitBoxes();
    if (m_controller) {
        if (m_actor == m_controller->GetActor())
            m_actor = nullptr;
        PhysicsController::Release(m_controller);
        m_controller = nullptr;
    }
    if (s_currentPlayer == this)
        s_currentPlayer = nullptr;
}

const MemberList* BaseCharacter::GetMembers() const
{
    return &s_members;
}

// Falls back to the human hull without changing m_hullType, so a value outside the table never
// reaches Hull::Get through this method.
i32 BaseCharacter::GetHullIndex() const
{
    return (m_hullType >= 0 && m_hullType < HULL_COUNT) ? m_hullType : HUMAN_HULL;
}

void BaseCharacter::Spawn(const ScriptDict& def)
{
    AnimatedEntity::Spawn(def);
    // A hull outside the table (a plain BaseCharacter keeps 4) walks as a human.
    m_hullType = Hull::Resolve(m_hullType, GetDefName());
    const Hull& hull = Hull::Get(m_hullType);
    // The hull's height is the eye offset unless the definition gives its own.
    float eye = hull.GetHeight();
    def.GetFloat("eye_offset", eye);
    m_eyeOffset = eye;
    const char* bone = nullptr;
    m_eyeBone = -1;
    // The bone is looked up only when there is a model. In the other cases m_eyeBone stays -1, and
    // GetEyePos then uses the offset.
    if (def.GetString("eye_bone", bone) && bone && *bone && GetModelData()) {
        m_eyeBone = FindBone(bone);
        if (m_eyeBone < 0)
            ZEL_LOG_WARNING("Wrong eye bone \"%s\" specified for \"%s\", eye_offset used", bone, GetDefName());
    } else {
        ZEL_LOG_WARNING("Eye bone name not specified for \"%s\", eye_offset used", GetDefName());
    }
    float segment = 180.0f;
    def.GetFloat("view_segment", segment);
    // In double: 180 degrees gives exactly the front half space (the float cosine of a
    // float pi / 2 is slightly negative and would take in what lies exactly beside).
    m_halfAngleCos = static_cast<float>(std::cos(double(segment) * 3.14159265358979323846 / 180.0 * 0.5));
    int group = 0;
    if (def.GetInt("relationship_group", group))
        SetRelationshipGroup(group);
    // Runs from the controller's position to the entity's, so it is subtracted when placing the
    // controller and added when reading it back. With a hull offset of -0.9 and a skin of 0.15, y
    // is -1.05 and the controller sits 1.05 above the entity's position.
    m_compensationalTranslationDown = Vec3(0.0f, hull.halfHeightOffset - char_skinWidth.GetFloat(), 0.0f);
}

bool BaseCharacter::SaveBinary(FileHandle& out)
{
    return AnimatedEntity::SaveBinary(out);
}

bool BaseCharacter::LoadBinary(FileHandle& in)
{
    return AnimatedEntity::LoadBinary(in);
}

// Does nothing if a controller exists, so calling it again is harmless. A failed controller also
// returns true, and Move then leaves the character where it is.
bool BaseCharacter::CreatePhysics()
{
    if (m_controller)
        return true;
    const Hull& hull = Hull::Get(GetHullIndex());
    CharacterControllerParams p;
    p.name = "character";
    p.position = GetPosition() - m_compensationalTranslationDown;
    p.skinWidth = char_skinWidth.GetFloat();
    if (hull.shape == HULL_SHAPE_CAPSULE) {
        p.type = 1;
        p.capsuleRadius = hull.radius;
        // The length between the two round caps, not the full height: DebugDraw adds the radius to
        // half of it.
        p.capsuleHeight = hull.height;
    } else {
        p.type = 0;
        p.boxExtents = (hull.boxMax - hull.boxMin) * 0.5f;
    }
    p.stepOffset = hull.stepHeight * char_stepOffsetTerm.GetFloat();
    p.contactReport = &g_characterReport;
    m_controller = PhysicsShared::CreateController(p);
    if (!m_controller)
        return true; // no physics: the character stands where it is put
    PhysicsActor* actor = m_controller->GetActor();
    m_actor = actor;
    if (actor) {
        // The contact report finds the character through this pointer, so it has to be set before
        // the first Move.
        actor->owner = this;
        PhysicsActor::SetShapesGroup(actor, CHARACTER_CONTROLLER_GROUP);
        // The controller's body is kinematic: the mass moves nothing of its own, it sizes
        // the push the character gives loose objects.
        if (actor->IsDynamic())
            actor->SetMass(CHARACTER_CONTROLLER_MASS);
    }
    // Stays in use when the definition names no material.
    const char* materialName = "Flesh";
    if (const EntityDef* def = GetDef())
        def->table.GetString("char_material", materialName);
    GameMaterialManager* materials = GameMaterialManager::Get();
    GameMaterial* material = materials ? materials->FindMaterial(materialName) : nullptr;
    if (material) {
        material->LoadEffects();
        if (actor)
            PhysicsActor::SetShapesMaterial(actor, material->physMaterial);
    } else {
        ZEL_LOG_ERROR("Bad material name '%s' for EntityDef '%s'", materialName ? materialName : "", GetDefName());
    }
    return true;
}

// Releases the controller but leaves the hit boxes alone. Clearing m_controller lets CreatePhysics
// build a new one.
void BaseCharacter::DestroyPhysics()
{
    if (m_controller) {
        if (m_actor == m_controller->GetActor())
            m_actor = nullptr;
        PhysicsController::Release(m_controller);
        m_controller = nullptr;
    }
}

// Ignores its argument and takes the position from the controller. Only the translation is
// replaced, so the entity keeps its rotation. The hit boxes come after the body pose because they
// read the bone and world matrices.
void BaseCharacter::SyncFromActor(PhysicsActor*)
{
    if (!m_controller)
        return;
    Matrix4 world = GetWorldMatrix();
    world.SetTranslation(m_controller->GetPosition() + m_compensationalTranslationDown);
    SetBodyPose(0, world);
    UpdateHitBoxes();
    // The scene culls by the item's box: one left where the walk began hides the body.
    UpdateSceneItem();
}

// The reverse of SyncFromActor, for when the entity was placed by something other than Move. It
// sets the position directly, so m_verticalSpeed and the standing flag keep their values.
void BaseCharacter::UpdatePhysicsPose()
{
    if (!m_controller || !m_controller->controller)
        return;
    const sdk::Vec3 at = PhysicsWorld::ToSdk(GetPosition() - m_compensationalTranslationDown);
    const double p[3] = {double(at.x), double(at.y), double(at.z)};
    m_controller->controller->SetPosition(p);
}

Vec3 BaseCharacter::GetEyePos()
{
    // The unsigned comparison also rejects negative indices other than -1, which turn into huge
    // numbers.
    if (m_eyeBone != -1 && static_cast<u32>(m_eyeBone) < m_boneCount)
        return GetBoneMatrix(m_eyeBone).GetTranslation();
    return GetPosition() + Vec3(0.0f, m_eyeOffset, 0.0f);
}

// Three quarters of the way from the entity's position to the eyes: with eyes 1.6 above the
// position, the point is 1.2 above it.
Vec3 BaseCharacter::GetAimPoint()
{
    const Vec3 p = GetPosition();
    return p + (GetEyePos() - p) * 0.75f;
}

// Compares entity positions, not eye points, and tests the angle only, not distance or obstacles.
// A view segment of 90 degrees gives a threshold of about 0.707, so the other entity must lie
// within 45 degrees of forward. At the same spot the direction is zero, which fails for segments
// up to 180 degrees.
bool BaseCharacter::IsInViewCone(BaseEntity* other)
{
    if (!other)
        return false;
    const Vec3 d = other->GetPosition() - GetPosition();
    const Vec3 unit = d * (1.0f / std::sqrt(d.LengthSquared() + CHAR_DIR_EPSILON));
    // The character looks along the negative third row of its matrix.
    const Vec3 forward = -GetWorldMatrix().GetRow(2);
    return forward.Dot(unit) > m_halfAngleCos;
}

// Adds gravity to the wanted step, moves the controller, pushes the loose bodies it touched, then
// updates the standing and moving state. The entity's own pose is not changed here; SyncFromActor
// does that.
void BaseCharacter::Move(const Vec3& displacement, float dt)
{
    if (!m_collisionEnabled || !m_controller)
        return;
    // A step of no time moves nothing (the gravity term and the push divide by it).
    if (!(dt > 0.0f))
        return;
    float g = 0.0f;
    if (m_bGravityEnabled)
        if (sdk::Scene* scene = PhysicsWorld::GetScene())
            g = scene->GetGravity().y;
    // Exact for constant gravity, because the speed is raised only afterwards. With g = -10, dt =
    // 0.1 and no speed, the first step falls 0.05 and the second 0.15, which together is the 0.2
    // of a 0.2 second fall.
    const float dy = displacement.y + (g * dt * 0.5f + m_verticalSpeed) * dt;
    m_verticalSpeed += g * dt;
    const Vec3 s(displacement.x, dy, displacement.z);
    // Tiny steps are skipped, but the speed gained above is kept, so a fall still gets going. At g
    // = -10 and dt = 0.02 the first step of 0.002 gives 0.0002 and is skipped; the next, 0.006,
    // gives 0.0018 and moves. The standing flag keeps its last value on a skipped step.
    if (s.LengthSquared() / dt <= 0.001f) {
        m_moving = false;
        return;
    }
    // Must come before the controller moves, since OnControllerContact fills the list during that
    // call.
    m_contactCount = 0;
    const u32 flags = m_controller->Move(s, static_cast<u32>(m_clipMask));
    PhysicsActor* own = m_controller->GetActor();
    // A body that is not dynamic pushes with an infinite mass: nothing sensible to give,
    // so it pushes nothing.
    const float mass = (own && own->IsDynamic()) ? own->GetMass() : PHYSICS_LARGEST_FLOAT;
    float frame = EntityContainer::s_frameTime;
    if (!(frame > 0.0f))
        frame = dt;
    // Grows with the step and the mass, and with a shorter frame: a step of 0.1 at mass 80 in a
    // 0.02 frame gives 40. A tiny frame can overflow this, hence the finite test below.
    const Vec3 push = s * (CHAR_PUSH_TERM * mass / frame);
    if (CharacterFinite(push) && mass < PHYSICS_LARGEST_FLOAT) {
        for (u32 i = 0; i < m_contactCount; ++i) {
            const Vec3& n = m_contactNormals[i];
            if (n.y > CHAR_FLOOR_COS)
                continue;
            PhysicsActor* actor = m_contactActors[i];
            // Touch handlers run while contacts are still being gathered, so an actor may have
            // begun its release since it was recorded.
            if (!actor || !actor->actor || actor->IsReleasing())
                continue;
            // Recorded normals face against the movement, so k is normally negative and the force
            // points away from the character. With normal (-1, 0, 0) and push (40, 0, 0), k is -40
            // and the force is +40 along x.
            const float k = n.Dot(push);
            Vec3 at = m_contactPoints[i];
            // Pushing at the height of the centre of mass keeps the horizontal force from tipping
            // the body over.
            at.y = actor->GetMassGlobalPosition().y;
            actor->AddForceAtPos(Vec3(n.x * k, 0.0f, n.z * k), at, 1);
        }
    }
    m_bIsStandingOnCollision = (flags & sdk::CONTROLLER_COLLISION_DOWN) != 0;
    // Without this, the speed gathered while standing would be released at the next ledge.
    if (m_bIsStandingOnCollision)
        m_verticalSpeed = 0.0f;
    // Hitting a ceiling ends the rise but leaves a downward speed alone.
    if ((flags & sdk::CONTROLLER_COLLISION_UP) && m_verticalSpeed > 0.0f)
        m_verticalSpeed = 0.0f;
    m_moving = true;
}

// Called through the contact report. OnTouch goes to the touched entity's contact before any
// filter, so static bodies count as touched too; the tests after it only decide what Move may
// push.
void BaseCharacter::OnControllerContact(const ControllerShapeContact& c)
{
    BaseEntity* other = CharacterEntityOf(c.actor);
    if (other)
        OnTouch(other);
    PhysicsActor* a = c.actor;
    // Only freely moving bodies can be pushed; the controller flag keeps out other characters'
    // bodies.
    if (!a || !a->IsDynamic() || a->IsKinematic() || (a->flags & PhysicsActor::STATE_CONTROLLER))
        return;
    if (!CharacterFinite(c.point) || !CharacterFinite(c.normal) || !CharacterFinite(c.direction) ||
        !std::isfinite(c.length))
        return;
    // The movement must go into the surface, not along it: with unit vectors, -0.1 allows up to
    // about 84 degrees from head-on.
    if (!(c.length > CHAR_MIN_MOVE) || c.direction.Dot(c.normal) > -0.1f)
        return;
    if (m_contactCount >= CHARACTER_MAX_CONTACTS)
        return;
    // One push per body and move, however many of its shapes are touched; the first contact wins.
    for (u32 i = 0; i < m_contactCount; ++i)
        if (m_contactActors[i] == a)
            return;
    m_contactPoints[m_contactCount] = c.point;
    m_contactNormals[m_contactCount] = c.normal;
    m_contactActors[m_contactCount] = a;
    ++m_contactCount;
}

// Rebuilds the whole set, so it can be called again after a model change. Entries of the
// definition's hit_boxes table are matched to the model's boxes by index, and a missing entry
// means scale 1 and the default material.
void BaseCharacter::CreateHitBoxes(const char* defaultMaterial)
{
    DestroyHitBoxes();
    RenderModel* model = GetModelData();
    if (!model)
        return;
    ScriptDict table;
    if (const EntityDef* def = GetDef())
        def->table.GetDict("hit_boxes", table);
    GameMaterialManager* materials = GameMaterialManager::Get();
    GameMaterial* fallback = materials ? materials->FindMaterial(defaultMaterial) : nullptr;
    u32 count = model->GetHitBoxCount();
    // Keeps the record array from being overrun.
    if (count > CHARACTER_MAX_HIT_BOXES) {
        ZEL_LOG_WARNING("'%s': the model has %u hit boxes, the first %u are used", GetDefName(), count,
                        CHARACTER_MAX_HIT_BOXES);
        count = CHARACTER_MAX_HIT_BOXES;
    }
    for (u32 i = 0; i < count; ++i) {
        const HitBox& hb = model->GetHitBox(i);
        float scale = 1.0f;
        GameMaterial* material = fallback;
        ScriptDict entry;
        if (table.IsValid() && table.GetDictByIndex(static_cast<int>(i), entry)) {
            entry.GetFloat("damage_scale", scale);
            const char* name = nullptr;
            if (entry.GetString("material", name) && name && materials)
                if (GameMaterial* m = materials->FindMaterial(name))
                    material = m;
        }
        PhysicsBodyParams params;
        params.name = "hitbox";
        params.mass = 1.0f;
        params.shapeGroup = CHARACTER_HIT_BOX_GROUP;
        if (material && material->physMaterial != PHYSICS_INVALID_MATERIAL)
            params.materialIndex = material->physMaterial;
        // The box's offset goes into the shape, so the actor's own pose equals the bone's and
        // UpdateHitBoxes can copy the bone matrix as it is.
        const Matrix4 shapePose = Matrix4::Translation(hb.origin);
        const Matrix4 boneWorld = hb.bone >= 0 && static_cast<u32>(hb.bone) < m_boneCount ? GetBoneMatrix(hb.bone)
                                                                                            : GetWorldMatrix();
        PhysicsActor* actor = PhysicsShared::CreateBoxActor(&params, hb.extents, boneWorld, &shapePose, true);
        if (!actor)
            continue;
        actor->owner = this;
        PhysicsActor::SetShapesGroup(actor, CHARACTER_HIT_BOX_GROUP);
        if (actor->actor)
            actor->actor->RaiseActorFlag(sdk::AF_DISABLE_RESPONSE);
        // A failed actor leaves no gap in the records, so a record's position can differ from the
        // model's box index, which is stored separately.
        HitBoxRecord& r = m_hitBoxes[m_hitBoxCount++];
        r.actor = actor;
        r.hitBox = static_cast<i32>(i);
        r.damageScale = scale;
    }
}

// Puts each box on its bone, or on the entity's world matrix when the model, box or bone index
// does not hold.
void BaseCharacter::UpdateHitBoxes()
{
    RenderModel* model = GetModelData();
    for (u32 i = 0; i < m_hitBoxCount; ++i) {
        PhysicsActor* a = m_hitBoxes[i].actor;
        if (!a || !a->IsDynamic())
            continue;
        const i32 bone = model && static_cast<u32>(m_hitBoxes[i].hitBox) < model->GetHitBoxCount()
                             ? model->GetHitBox(static_cast<u32>(m_hitBoxes[i].hitBox)).bone
                             : -1;
        const Matrix4 pose = bone >= 0 && static_cast<u32>(bone) < m_boneCount ? GetBoneMatrix(bone) : GetWorldMatrix();
        a->Teleport(pose);
        a->pose = pose;
    }
}

// Resets the records as well as the count, so no released actor stays reachable through them.
void BaseCharacter::DestroyHitBoxes()
{
    for (u32 i = 0; i < m_hitBoxCount; ++i)
        if (m_hitBoxes[i].actor)
            PhysicsActor::Release(m_hitBoxes[i].actor);
    for (u32 i = 0; i < m_hitBoxCount; ++i)
        m_hitBoxes[i] = HitBoxRecord();
    m_hitBoxCount = 0;
}

// Switches the collision group only: inactive boxes still exist and keep following their bones.
void BaseCharacter::SetHitBoxesActive(bool active)
{
    for (u32 i = 0; i < m_hitBoxCount; ++i)
        if (m_hitBoxes[i].actor)
            PhysicsActor::SetShapesGroup(m_hitBoxes[i].actor, active ? CHARACTER_HIT_BOX_GROUP : CHARACTER_INACTIVE_GROUP);
}

// Finds the struck box by its actor and scales the damage in place: 40 at scale 0.5 becomes 20.
// OnHitBoxHit runs before the scaling. Damage that matches no box stays unchanged.
void BaseCharacter::ApplyHitBoxScale(DamageInfo& damage)
{
    if ((damage.type & DMG_IGNORE_DAMAGE_SCALE) || !damage.actor)
        return;
    for (u32 i = 0; i < m_hitBoxCount; ++i) {
        const HitBoxRecord& r = m_hitBoxes[i];
        if (r.actor != damage.actor)
            continue;
        OnHitBoxHit(r.hitBox, damage.type);
        damage.value *= r.damageScale;
        if (ai_debugHitBoxes.GetInt() != 0) {
            RenderModel* model = GetModelData();
            if (model && static_cast<u32>(r.hitBox) < model->GetHitBoxCount()) {
                const HitBox& hb = model->GetHitBox(static_cast<u32>(r.hitBox));
                const Matrix4 bone =
                    hb.bone >= 0 && static_cast<u32>(hb.bone) < m_boneCount ? GetBoneMatrix(hb.bone) : GetWorldMatrix();
                DebugPrimitives::AddBox(DebugPrimitives::BoxFromAabb(hb.origin - hb.extents, hb.origin + hb.extents, bone),
                                        0.2f, 0xff00ff00u);
                Log::ConsolePrintf("HitBox: %s, Damage scale: %.3f", hb.boneName.CStr(), r.damageScale);
            }
        }
        return;
    }
}

// Calls Killed directly, so the 100 is not weighed against health here. The direction is the
// character's backward axis, the opposite of forward in IsInViewCone.
void BaseCharacter::ActionDie(ActionCall*)
{
    if (HasFlags(ENTITY_REMOVED))
        return;
    DamageInfo d;
    d.Init(nullptr, nullptr, 100.0f, DMG_GENERIC);
    d.direction = GetWorldMatrix().GetRow(2);
    Killed(d);
}

void BaseCharacter::DebugDraw()
{
    AnimatedEntity::DebugDraw();
    if (char_drawCC.GetInt() == 0 || !m_controller || !m_controller->controller)
        return;
    const Vec3 c = m_controller->GetPosition();
    const Hull& hull = Hull::Get(GetHullIndex());
    Vec3 half;
    // A capsule is shown by the box around it; the skin width is not included.
    if (hull.shape == HULL_SHAPE_CAPSULE)
        half = Vec3(hull.radius, hull.radius + hull.height * 0.5f, hull.radius);
    else
        half = (hull.boxMax - hull.boxMin) * 0.5f;
    DebugPrimitives::AddBox(DebugPrimitives::BoxFromAabb(c - half, c + half, Matrix4()), 0.0f, 0xffffff00u);
}

// The class test is what makes the unchecked static_cast valid.
BaseCharacter* BaseCharacter::Cast(BaseEntity* entity)
{
    return IsGameClass(entity, GameClass::BaseCharacter) ? static_cast<BaseCharacter*>(entity) : nullptr;
}

} // namespace zel::ai
