// Body panels and the vehicle's panel records.
#include "game/vehicles/Panel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "engine/RenderModel.h"
#include "game/entities/AutoFadeRemoveList.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SaveRecord.h"
#include "kernel/Log.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"
#include "physics/PhysicsModel.h"
#include "physics/PhysicsShared.h"
#include "physics/PhysicsWorld.h"
#include "platform/physics/SdkActor.h"
#include "CrewDefs.h"

namespace zel::ai {

namespace {

constexpr float PANEL_DEG_TO_RAD = 0.017453292f;
// Handed to AutoFadeRemoveList::Add by Fall, so it applies to debris panels alone.
constexpr float PANEL_FADE_DELAY = 10.0f;
constexpr float PANEL_JOINT_SPRING = 10.0f;
constexpr float PANEL_JOINT_DAMPER = 20.0f;
constexpr float PANEL_PROJECTION_DISTANCE = 0.1f;
constexpr float PANEL_SHAPE_MASS = 0.001f;
constexpr u32 PANEL_SAVE_VERSION = 1;
// A saved hinge farther than this from its vehicle body's origin (metres) is refused.
constexpr float PANEL_HINGE_REACH = 50.0f;

// Gives null when memory runs out instead of throwing.
zelUnk* CreatePanelObject()
{
    return new (std::nothrow) Panel();
}

// Null stands for a missing entity, a missing render model or a render model without collision
// data, so callers need a single test.
const PhysicsModel* PanelCollision(const BaseEntity* e)
{
    const RenderModel* model = e ? e->GetModelData() : nullptr;
    return model ? model->GetCollisionModel() : nullptr;
}

// Every shape of the actor but the entity's bounds box goes to the group.
void PanelRegroup(PhysicsActor* actor, u16 group)
{
    if (actor)
        PhysicsActor::SetShapesGroupKeepGroup2(actor, group);
}

// Hanging panels get PANEL_HANGING_DOMINANCE and Update sets the group back to 0 when the joint
// goes.
void PanelSetDominance(PhysicsActor* actor, u16 group)
{
    if (actor && actor->actor)
        actor->actor->SetDominanceGroup(group);
}

// The body's mass frame and mass, to be given back after its shapes changed.
struct PanelMassState {
    // Body-local mass frame as it stood at construction.
    sdk::Mat34 cmass;
    // FLT_MAX stays for a missing, static or kinematic body. Restore does not use it then, because
    // dynamic is false.
    float mass = FLT_MAX;
    bool dynamic = false;

    // Takes the snapshot, so the object has to be built before the first shape is added to or
    // released from the body. CreateCollision and ProcessReleases both do it ahead of their loops
    // and call Restore once after them.
    explicit PanelMassState(PhysicsActor* body)
    {
        sdk::Actor* a = body ? body->actor : nullptr;
        if (!a)
            return;
        cmass = a->GetCMassLocalPose();
        dynamic = a->IsDynamic() && !a->IsKinematic();
        mass = dynamic ? a->GetMass() : FLT_MAX;
    }
    // Does nothing for a body that was not dynamic when the snapshot was taken.
    void Restore(PhysicsActor* body) const
    {
        sdk::Actor* a = body ? body->actor : nullptr;
        if (!a || !dynamic)
            return;
        // Density 0 with an explicit total keeps the old mass whatever shapes the body has now.
        // The saved mass frame goes in afterwards, so it is what the body ends up with and not a
        // frame worked out from the changed shapes.
        a->UpdateMassFromShapes(0.0f, mass);
        a->SetCMassOffsetLocalPose(cmass);
    }
};

// The body's pose, engine space (not the cached one: a body just moved has not synced it).
Matrix4 PanelBodyPose(const PhysicsActor* body)
{
    // Without a body the default-constructed matrix is returned.
    Matrix4 m;
    if (body && body->actor)
        PhysicsWorld::MatrixFromNx(body->actor->GetGlobalPose(), m);
    return m;
}

// Tests the wrapper and the SDK actor inside it, so a result that is not null can be used for
// poses and joints without further checks.
PhysicsActor* PanelVehicleBody(const BaseEntity* vehicle)
{
    return vehicle && vehicle->m_actor && vehicle->m_actor->actor ? vehicle->m_actor : nullptr;
}

} // namespace

ClassDesc Panel::s_classDesc = {"Panel", sizeof(Panel), &CreatePanelObject, &zelUnk::Destroy,
                                &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

// Can be called again: once the slot holds this descriptor it reports success and changes nothing.
bool RegisterPanelClasses()
{
    if (&GetGameClassDesc(GameClass::Panel) == &Panel::s_classDesc)
        return true;
    return SetGameClassDesc(GameClass::Panel, &Panel::s_classDesc);
}

Panel::Panel()
{
    SetClassDesc(&s_classDesc);
}

// A joint still held would keep this panel as its listener after the object is gone.
Panel::~Panel()
{
    ReleaseJoint();
}

// Keys that the definition lacks leave the members at their defaults, since each one is written
// only when its lookup succeeds. The joint type is read as a float and truncated to an integer.
void Panel::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    float v = 0.0f;
    if (crew::Number(def, "joint_type", v))
        m_jointType = i32(v);
    if (crew::Number(def, "angle", v))
        m_angle = v;
    if (crew::Number(def, "force", v))
        m_jointForce = v;
    if (crew::Number(def, "torque", v))
        m_jointTorque = v;
    if (crew::Number(def, "unlock", v))
        m_unlock = v;
    if (crew::Number(def, "release", v))
        m_release = v;
    crew::Flag(def, "debris", m_debris);
    // OnPanelHit takes the same amount from both budgets, so equal budgets run out together and
    // the panel drops without a hanging stage. With unlock 30 and release 20, unlock becomes 20,
    // and a hit of 20 brings both to 0. A joint type that MakeJoint cannot build is treated the
    // same way.
    if (m_unlock > m_release || (m_jointType != PANEL_JOINT_SPHERICAL && m_jointType != PANEL_JOINT_REVOLUTE))
        m_unlock = m_release;
}

// The order of the cases matters. A hanging panel still has its vehicle as parent, so m_rehang has
// to be tested before GetParent, or it would be left without a body. True does not promise a body:
// a panel attached to a vehicle succeeds with none of its own.
bool Panel::CreatePhysics()
{
    // A loaded hanging panel has its body back now; its joint waits for the vehicle's body
    // (OnSaveLoaded).
    if (m_rehang) {
        // A second call while the joint is still pending keeps the body already made.
        if (m_actor)
            return true;
        if (!CreateOwnBody(m_bodyShape))
            return false;
        PanelRegroup(m_actor, PANEL_HANGING_GROUP);
        PanelSetDominance(m_actor, PANEL_HANGING_DOMINANCE);
        return true;
    }
    // On a vehicle the panel's shapes belong to the vehicle's body.
    if (GetParent())
        return true;
    // A panel that fell off its vehicle had a body of its own, made from the vehicle's
    // shape: a saved one gets it back, as debris (its fade is in the saved fade list).
    if (EntityContainer::RestoringSave() && m_solidType == 0) {
        if (!CreateOwnBody(m_bodyShape))
            return false;
        if (m_debris)
            PanelRegroup(m_actor, PANEL_DEBRIS_GROUP);
        return true;
    }
    // Only CreateOwnBody sets this to 1; here the body comes from the base class.
    m_ownPhysics = 0;
    return BaseEntity::CreatePhysics();
}

// The joint ties this body to the vehicle's, so it goes before the body does.
void Panel::DestroyPhysics()
{
    ReleaseJoint();
    BaseEntity::DestroyPhysics();
}

// Does nothing without a joint, which lets the destructor, DestroyPhysics, MakeJoint and Update
// all call it freely.
void Panel::ReleaseJoint()
{
    if (!m_joint)
        return;
    // Cleared before the release, so that nothing the joint reports while it goes away reaches
    // this panel.
    m_joint->listener = nullptr;
    PhysicsJoint::Release(m_joint);
    m_joint = nullptr;
}

// Builds a body from one of the two shapes in the panel's collision model, at the panel's current
// world matrix. On failure it logs, returns false and leaves m_ownPhysics as it was.
bool Panel::CreateOwnBody(u32 shapeIndex)
{
    const PhysicsModel* collision = PanelCollision(this);
    if (!collision) {
        ZEL_LOG_ERROR("%s: No collision model for entity def '%s'", GetName(), crew::DefNameOf(this));
        return false;
    }
    const EntityDef* def = GetDef();
    // An entity without a definition passes an empty table.
    const ScriptDict table = def ? def->table : ScriptDict();
    PhysicsActor* actor = PhysicsShared::CreateShapeBody(shapeIndex, *collision, GetWorldMatrix(), table);
    if (!actor) {
        ZEL_LOG_ERROR("%s: Failed to initialize physics for entity def '%s'", GetName(), crew::DefNameOf(this));
        return false;
    }
    AttachPhysicsActor(this, actor);
    m_ownPhysics = 1;
    return true;
}

// Turns a panel that was part of the vehicle into a body of its own; ProcessReleases calls it
// after the vehicle has given up the panel's shapes. What is left of m_release decides between
// hanging on a joint and falling. False means only that no body could be made: a panel that falls
// because its joint failed still returns true.
bool Panel::CreateAttachedBody(PhysicsActor* vehicleBody, u32 shapeIndex)
{
    m_comingOff = false;
    m_bodyShape = shapeIndex;
    if (!CreateOwnBody(shapeIndex))
        return false;
    // Read before Fall can detach the panel from its parent.
    const Matrix4 world = GetWorldMatrix();
    if (m_release > 0.0f && vehicleBody && MakeJoint(vehicleBody, world))
        m_hinge = world * PanelBodyPose(vehicleBody).InverseAffine();
    else
        Fall();
    if (vehicleBody && m_actor->actor) {
        const Vec3 massCentre = m_actor->GetMassGlobalPosition();
        // The velocity is that of the vehicle at the panel's mass centre, so a spinning vehicle
        // throws its panels outwards and does not merely pass on its own forward speed.
        m_actor->SetLinearVelocity(vehicleBody->GetPointVelocity(massCentre));
    }
    return true;
}

// Any earlier joint is released first. A joint type other than the two known ones leaves m_joint
// null and gives false. The collision group and dominance change only once a joint exists, so
// after a failure the caller can go straight to Fall.
bool Panel::MakeJoint(PhysicsActor* vehicleBody, const Matrix4& at)
{
    ReleaseJoint();
    if (m_jointType == PANEL_JOINT_SPHERICAL)
        CreateSphericalJoint(vehicleBody, at);
    else if (m_jointType == PANEL_JOINT_REVOLUTE)
        CreateRevoluteJoint(vehicleBody, at);
    if (!m_joint)
        return false;
    PanelRegroup(m_actor, PANEL_HANGING_GROUP);
    PanelSetDominance(m_actor, PANEL_HANGING_DOMINANCE);
    m_joint->listener = this;
    return true;
}

// Hinges the panel at its own origin, with row 0 of its matrix as the joint axis and row 1 as the
// swing axis. m_angle is in degrees and its sign is dropped, so -90 gives a swing limit of about
// 1.571 radians. The parameter block points at the local limit and spring objects, which therefore
// have to outlive the create call.
bool Panel::CreateSphericalJoint(PhysicsActor* vehicleBody, const Matrix4& world)
{
    const float swing = std::fabs(m_angle) * PANEL_DEG_TO_RAD;
    JointLimitPairParams twist;
    JointLimitParams swingLimit;
    swingLimit.value = swing;
    JointSpringParams spring{PANEL_JOINT_SPRING, PANEL_JOINT_DAMPER, 0.0f};
    SphericalJointParams p;
    p.name = GetName();
    p.globalAnchor = world.GetTranslation();
    p.globalAxis = world.GetRow(0);
    // The joint needs directions only, so any scale in the matrix is taken out.
    p.globalAxis.Normalize();
    p.swingAxis = world.GetRow(1);
    p.swingAxis.Normalize();
    p.maxForce = m_jointForce;
    p.maxTorque = m_jointTorque;
    p.twistLimit = &twist;
    p.swingLimit = &swingLimit;
    p.swingSpring = &spring;
    p.projectionMode = 1;
    p.projectionDistance = PANEL_PROJECTION_DISTANCE;
    m_joint = PhysicsShared::CreateSphericalJoint(m_actor, vehicleBody, p);
    if (!m_joint)
        ZEL_LOG_ERROR("Failed to create spherical joint for 'Def.%s'!", crew::DefNameOf(this));
    return m_joint != nullptr;
}

// Same anchor and axis as the spherical joint, but it turns about row 0 alone. The limit is
// symmetric: an m_angle of 45 allows about -0.785 to 0.785 radians. Limit and spring are passed by
// address here too.
bool Panel::CreateRevoluteJoint(PhysicsActor* vehicleBody, const Matrix4& world)
{
    const float angle = std::fabs(m_angle) * PANEL_DEG_TO_RAD;
    JointLimitPairParams limit;
    limit.low.value = -angle;
    limit.high.value = angle;
    JointSpringParams spring{PANEL_JOINT_SPRING, PANEL_JOINT_DAMPER, 0.0f};
    RevoluteJointParams p;
    p.name = GetName();
    p.globalAnchor = world.GetTranslation();
    p.globalAxis = world.GetRow(0);
    p.globalAxis.Normalize();
    p.maxForce = m_jointForce;
    p.maxTorque = m_jointTorque;
    p.limit = &limit;
    p.spring = &spring;
    p.projectionMode = 1;
    p.projectionDistance = PANEL_PROJECTION_DISTANCE;
    m_joint = PhysicsShared::CreateRevoluteJoint(m_actor, vehicleBody, p);
    if (!m_joint)
        ZEL_LOG_ERROR("Failed to create revolute joint for 'Def.%s'!", crew::DefNameOf(this));
    return m_joint != nullptr;
}

// Cuts the tie to the vehicle, after which GetState reports the panel as loose. It leaves the
// joint alone, so a caller that has one releases it first, as Update does. Only debris panels
// change group and go on the fade list.
void Panel::Fall()
{
    if (BaseEntity* parent = GetParent())
        parent->RemoveChild(this);
    if (m_debris) {
        PanelRegroup(m_actor, PANEL_DEBRIS_GROUP);
        AutoFadeRemoveList::Add(this, PANEL_FADE_DELAY, -1.0f);
    }
}

// Wears down a hanging panel; without a joint the contact does not touch the budget.
void Panel::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    BaseEntity::OnPhysicsContact(pair, side);
    if (!m_joint)
        return;
    // Force times step time is an impulse: 600 over a step of 0.02 takes 12 off the budget.
    const float amount = pair.sumNormalForce.Length() * PhysicsWorld::GetStepTime();
    // A NaN taken off m_release would stick, and the test against zero below would then stay false
    // for good.
    if (!std::isfinite(amount))
        return;
    m_release -= amount;
    // The joint is not released inside the contact report. Update does it at the next think.
    if (m_release <= 0.0f)
        SetThink(&BaseEntity::Update);
}

// A break reported for some other joint is ignored. m_joint stays set until Update runs, so
// GetState still answers hanging in between.
void Panel::OnJointBreak(PhysicsJoint* joint, float)
{
    if (joint != m_joint)
        return;
    SetThink(&BaseEntity::Update);
}

// Makes the joint of a panel that was loaded as hanging. The flag is cleared first, so from here
// on GetState judges by the joint itself.
void Panel::Rehang()
{
    m_rehang = false;
    PhysicsActor* vehicleBody = PanelVehicleBody(GetParent());
    // Without its body or the vehicle's it cannot hang: it falls, as a panel does whose
    // joint could not be made.
    if (!m_actor || !m_actor->actor || !vehicleBody) {
        Fall();
        return;
    }
    // The joint's frames are taken from the bodies' poses when it is made: made with the
    // panel at its hinge, the joint's rest pose is the saved one on the vehicle as it
    // stands now, and the panel keeps the swing it had.
    const Matrix4 saved = PanelBodyPose(m_actor);
    // Undoes the inverse applied in CreateAttachedBody, using the vehicle body's pose of now.
    const Matrix4 hinge = m_hinge * PanelBodyPose(vehicleBody);
    m_actor->Teleport(hinge);
    const bool hanging = MakeJoint(vehicleBody, hinge);
    // The panel goes back to its saved pose whether or not the joint was made, so a panel that
    // falls instead starts from where it was.
    m_actor->Teleport(saved);
    if (!hanging)
        Fall();
}

void Panel::OnSaveLoaded()
{
    BaseEntity::OnSaveLoaded();
    if (m_rehang)
        Rehang();
}

// The state is derived and not stored. A pending rehang counts as hanging, so a save made before
// the joint is back writes the same state again. Joint and rehang are tested first because a
// hanging panel still has a parent, which would otherwise make it look attached.
PanelState Panel::GetState() const
{
    if (m_joint || m_rehang)
        return PANEL_HANGING;
    if (!GetParent())
        return PANEL_LOOSE;
    return m_comingOff ? PANEL_COMING_OFF : PANEL_ON_VEHICLE;
}

// After the base record: u32 version (1), u32 state (PanelState), u32 body shape (0 or 1),
// f32 unlock and release budgets, then the hinge in the vehicle body's frame: f32 x3
// position, f32 x4 rotation (x, y, z, w). A hanging, coming-off or attached panel must have
// a parent (a vehicle for the first two), a loose one none.
bool Panel::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    SaveRecordWriter w(out);
    w.U32(PANEL_SAVE_VERSION);
    w.U32(GetState());
    w.U32(m_bodyShape);
    w.Float(m_unlock);
    w.Float(m_release);
    w.Vector(m_hinge.GetTranslation());
    // Only translation and rotation are written, so a scale in the hinge matrix does not survive a
    // save.
    const Quaternion q = m_hinge.ToQuaternion();
    w.Float(q.x);
    w.Float(q.y);
    w.Float(q.z);
    w.Float(q.w);
    return w.Ok();
}

// Reads the whole record into locals and checks it before any panel member changes, so a refused
// record leaves them as the base record left them. Each check is guarded by Ok, which keeps the
// first failure as the one reported. No body or joint is made here: the flags set at the end tell
// CreatePhysics, OnSaveLoaded and RequeueComingOff what to finish.
bool Panel::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    SaveRecordReader r(in, this, "Panel");
    u32 version = 0;
    u32 state = 0;
    u32 shape = 0;
    float unlock = 0.0f;
    float release = 0.0f;
    Vec3 at;
    float q[4] = {};
    r.U32(version);
    if (r.Ok() && version != PANEL_SAVE_VERSION)
        r.Fail("the record's version is not 1");
    r.U32(state);
    r.U32(shape);
    r.Float(unlock);
    r.Float(release);
    r.Vector(at);
    for (float& v : q)
        r.Float(v);
    if (r.Ok() && state >= PANEL_STATES)
        r.Fail("the panel's state is unknown");
    if (r.Ok() && shape > 1)
        r.Fail("the panel's body shape is not 0 or 1");
    // Read after the base record, since the state has to agree with the parent.
    const BaseEntity* parent = GetParent();
    const bool onVehicle = parent && IsGameClass(parent, GameClass::Vehicle);
    if (r.Ok() && state == PANEL_LOOSE && parent)
        r.Fail("a loose panel has a parent");
    if (r.Ok() && state == PANEL_ON_VEHICLE && !parent)
        r.Fail("an attached panel has no parent");
    if (r.Ok() && (state == PANEL_HANGING || state == PANEL_COMING_OFF) && !onVehicle)
        r.Fail("a hanging or coming-off panel has no vehicle as its parent");
    Quaternion rotation(q[0], q[1], q[2], q[3]);
    const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negated range so that NaN fails too. Four zeros have length 0 and are refused,
    // while a slightly drifted length such as 0.98 passes and is normalised below.
    if (r.Ok() && !(length > 0.5f && length < 2.0f))
        r.Fail("the hinge's rotation is not a rotation");
    // The negated comparison refuses a NaN distance as well.
    if (r.Ok() && !(at.Length() <= PANEL_HINGE_REACH))
        r.Fail("the hinge is out of its vehicle's reach");
    if (!r.Ok())
        return false;
    rotation.Normalize();
    m_hinge = rotation.ToMatrix();
    m_hinge.SetTranslation(at);
    m_unlock = unlock;
    m_release = release;
    m_bodyShape = shape;
    m_comingOff = state == PANEL_COMING_OFF;
    m_rehang = state == PANEL_HANGING;
    return true;
}

// Runs as the think that OnPhysicsContact or OnJointBreak asked for, and ends the hanging stage.
// Clearing the think first makes it run once per request. Dominance returns to 0 and the joint is
// gone before Fall detaches the panel.
void Panel::Update()
{
    SetThink(nullptr);
    PanelSetDominance(m_actor, 0);
    ReleaseJoint();
    Fall();
}

// ---- PanelManager -------------------------------------------------------------------

Panel* PanelManager::SpawnPanel(const char* defName, i32 flareBone, const Matrix4& inPose, const Matrix4& outPose,
                                u16 material, u16 group)
{
    EntityContainer* container = EntityContainer::Get();
    if (container && container->IsRestoringSave()) {
        // The saved panel takes the record when the body is made (RebindToChildren).
        const EntityDefs* defs = EntityDefs::Get();
        const EntityDef* def = defs && defName ? defs->FindDef(defName) : nullptr;
        if (def && m_count < PANEL_MAX) {
            Record& r = m_records[m_count++];
            // The slot is reset first, so no panel id or shape pointer from an earlier use
            // remains.
            r = Record();
            r.def = def;
            r.flareBone = flareBone;
            r.group = group;
            r.material = material;
            r.inPose = inPose;
            r.outPose = outPose;
        }
        // Null is the normal answer while a save is being restored, not a sign of failure.
        return nullptr;
    }
    BaseEntity* e = container && defName ? container->SpawnEntity(defName, nullptr) : nullptr;
    // An entity of another class has already been spawned by now, so it is removed before the
    // failure is reported.
    if (e && !IsGameClass(e, GameClass::Panel)) {
        e->Remove();
        e = nullptr;
    }
    if (!e) {
        ZEL_LOG_ERROR("Failed to spawn panel Def.%s!", defName ? defName : "");
        return nullptr;
    }
    auto* panel = static_cast<Panel*>(e);
    panel->SetFlags(ENTITY_ATTACHED_PART);
    const PhysicsModel* collision = PanelCollision(panel);
    const char* failure = nullptr;
    if (!panel->GetModelData())
        failure = "Panel def '%s' without render model!";
    else if (!collision || collision->bodyCount == 0)
        failure = "Panel def '%s' without collision model!";
    else if (collision->bodies[0].shapeCount != 2)
        failure = "Collision body of panel def '%s' has invalid number of collision shapes! Must be 2!";
    if (!failure && m_count >= PANEL_MAX)
        failure = "Panel def '%s' is one panel too many for its vehicle!";
    if (failure) {
        ZEL_LOG_ERROR(failure, defName);
        panel->Remove();
        return nullptr;
    }
    // Reached only after every check has passed, so a refused panel leaves no record behind.
    Record& r = m_records[m_count++];
    r = Record();
    r.panel = panel->GetId();
    r.def = panel->GetDef();
    r.flareBone = flareBone;
    r.group = group;
    r.material = material;
    r.inPose = inPose;
    r.outPose = outPose;
    return panel;
}

// Matches records with the panels that really hang under the vehicle. A record whose panel is
// still a valid child keeps it; any other takes the first unclaimed plate of the same definition,
// or is removed. With two records of one definition and children A and B, the first takes A, and
// the second finds A claimed and takes B.
void PanelManager::RebindToChildren(const BaseEntity* vehicle)
{
    // Looks through every record, later ones included, so a panel that a later record already
    // holds is not taken away from it.
    const auto claimed = [&](EntityId id) {
        for (u32 k = 0; k < m_count; ++k)
            if (m_records[k].panel == id)
                return true;
        return false;
    };
    for (u32 i = 0; i < m_count;) {
        Record& r = m_records[i];
        BaseEntity* live = r.panel.GetEntity();
        if (live && !live->HasFlags(ENTITY_REMOVED) && live->GetParent() == vehicle &&
            IsGameClass(live, GameClass::Panel) && static_cast<const Panel*>(live)->IsPlate()) {
            ++i;
            continue;
        }
        BaseEntity* found = nullptr;
        // Bounds the walk, so a sibling list that loops back on itself cannot hang it.
        u32 steps = 0;
        for (BaseEntity* c = vehicle ? vehicle->GetFirstChild() : nullptr; c && !found && steps < ENTITY_MAX_OBJECTS;
             c = c->GetNextSibling(), ++steps)
            if (IsGameClass(c, GameClass::Panel) && !c->HasFlags(ENTITY_REMOVED) && c->GetDef() == r.def &&
                static_cast<const Panel*>(c)->IsPlate() && !claimed(c->GetId()))
                found = c;
        if (found) {
            r.panel = found->GetId();
            ++i;
        } else {
            // The last record moves into slot i, so i stays put and that record is examined next.
            RemoveRecord(i);
        }
    }
}

// Fills the gap with the last record, so the order is not kept. Removing slot 1 of 4 moves record
// 3 into slot 1 and clears slot 3. A loop that removes as it goes must look at the same index
// again.
void PanelManager::RemoveRecord(u32 i)
{
    if (i >= m_count)
        return;
    m_records[i] = m_records[m_count - 1];
    m_records[m_count - 1] = Record();
    --m_count;
}

Panel* PanelManager::PanelOfShape(const sdk::Shape* shape)
{
    if (!shape || !shape->userData)
        return nullptr;
    // The user data of a panel's shape on the vehicle is the panel's handle plus one (a
    // handle may be 0); a stale handle resolves to nothing.
    const EntityId id(i32(u32(reinterpret_cast<uintptr_t>(shape->userData) - 1u)));
    BaseEntity* e = id.GetEntity();
    return e && IsGameClass(e, GameClass::Panel) ? static_cast<Panel*>(e) : nullptr;
}

// Adds both shapes of every panel to the vehicle's body. Shape pointers in the records are
// overwritten, so none may be live when this is called. False can mean that there was no body or
// that some panel was dropped; in the second case the remaining panels still have their shapes.
bool PanelManager::CreateCollision(PhysicsActor* vehicleBody)
{
    if (m_count == 0)
        return true;
    if (!vehicleBody || !vehicleBody->actor)
        return false;
    const PanelMassState mass(vehicleBody);
    bool ok = true;
    for (u32 i = 0; i < m_count;) {
        Record& r = m_records[i];
        BaseEntity* e = r.panel.GetEntity();
        const PhysicsModel* collision = PanelCollision(e);
        sdk::Shape* shapes[2] = {nullptr, nullptr};
        if (collision && collision->bodyCount > 0 && collision->bodies[0].shapeCount == 2) {
            for (u32 k = 0; k < 2; ++k) {
                const PhysicsModelShape& source = collision->bodies[0].shapes[k];
                // Leaving the loop here keeps at least one shape pointer null, which drops the
                // panel below.
                if (source.type == sdk::SHAPE_WHEEL || source.type == sdk::SHAPE_MESH ||
                    source.type == sdk::SHAPE_PLANE)
                    break;
                sdk::ShapeDesc desc = PhysicsShared::MakeShapeDesc(source);
                sdk::Mat34 pose;
                PhysicsWorld::MatrixToNx(k == 0 ? r.inPose : r.outPose, pose);
                // Carries the shape from its place in the panel's model to the panel's place on
                // the vehicle.
                desc.localPose = pose * source.localPose;
                desc.group = r.group;
                desc.materialIndex = r.material;
                desc.flags |= sdk::SF_POINT_CONTACT_FORCE;
                // The plates add no weight of their own: the body's mass stays spread as
                // its own shapes spread it.
                desc.mass = PANEL_SHAPE_MASS;
                desc.userData = reinterpret_cast<void*>(uintptr_t(u32(r.panel.value)) + 1u);
                shapes[k] = vehicleBody->actor->CreateShape(desc);
                if (!shapes[k])
                    break;
            }
        }
        if (shapes[0] && shapes[1]) {
            r.inShape = shapes[0];
            r.outShape = shapes[1];
            ++i;
            continue;
        }
        // If the second shape failed, the first is already on the body and has to come off again.
        for (sdk::Shape* s : shapes)
            if (s)
                vehicleBody->actor->ReleaseShape(*s);
        ZEL_LOG_ERROR("Invalid collision shapes for panel Def.%s!", crew::DefNameOf(e));
        RemoveRecord(i);
        ok = false;
    }
    // Runs after both additions and releases, so one restore covers them all.
    mass.Restore(vehicleBody);
    m_hitsEnabled = true;
    return ok;
}

// Both shapes of a panel stay on the body and only their collision flag changes, which makes
// switching cheap. Mode 0 enables the in shapes, any other value the out shapes.
void PanelManager::SetPoseMode(i32 mode, i32 other)
{
    (void)other;
    m_poseMode = mode;
    for (u32 i = 0; i < m_count; ++i) {
        Record& r = m_records[i];
        sdk::Shape* on = mode == 0 ? r.inShape : r.outShape;
        sdk::Shape* off = mode == 0 ? r.outShape : r.inShape;
        if (off)
            off->SetFlag(sdk::SF_DISABLE_COLLISION, true);
        if (on)
            on->SetFlag(sdk::SF_DISABLE_COLLISION, false);
    }
}

// Takes the hit from both budgets; the panel stays attached while unlock is above zero. With
// unlock 10 and release 25, two hits of 6 leave -2 and 13, so it comes off and hangs with 13 left
// for OnPhysicsContact to wear down. A panel already queued has no record any more, so further
// hits cannot queue it twice.
void PanelManager::OnPanelHit(Panel* panel, const Vec3& point, const Vec3& normal, float amount)
{
    (void)point;
    (void)normal;
    if (!m_hitsEnabled || !panel || !std::isfinite(amount))
        return;
    panel->m_unlock -= amount;
    panel->m_release -= amount;
    if (panel->m_unlock > 0.0f)
        return;
    for (u32 i = 0; i < m_count; ++i) {
        if (m_records[i].panel == panel->GetId()) {
            QueueRelease(i, m_poseMode < 0 ? 0 : m_poseMode);
            return;
        }
    }
}

// Moves a record to the release queue. Shape pointers are copied along because the shapes stay on
// the body until ProcessReleases takes them off.
void PanelManager::QueueRelease(u32 i, i32 pose)
{
    if (i >= m_count)
        return;
    const Record& r = m_records[i];
    if (m_releaseCount < PANEL_MAX) {
        Release& q = m_releases[m_releaseCount++];
        q.panel = r.panel;
        q.flareBone = r.flareBone;
        q.pose = pose;
        q.inShape = r.inShape;
        q.outShape = r.outShape;
        BaseEntity* e = r.panel.GetEntity();
        if (e && IsGameClass(e, GameClass::Panel)) {
            // Kept on the panel itself so that a save made before ProcessReleases runs stores both
            // the state and the shape to use.
            static_cast<Panel*>(e)->m_comingOff = true;
            static_cast<Panel*>(e)->m_bodyShape = u32(q.pose);
        }
    }
    // Has to be last: r refers to this slot, which is overwritten here.
    RemoveRecord(i);
}

// Puts panels loaded in the coming-off state back in the queue. The records need their panels and
// shapes by then, because QueueRelease copies both.
void PanelManager::RequeueComingOff()
{
    for (u32 i = 0; i < m_count;) {
        BaseEntity* e = m_records[i].panel.GetEntity();
        auto* panel = e && IsGameClass(e, GameClass::Panel) ? static_cast<Panel*>(e) : nullptr;
        // The shape of the mode it was hit loose in, which the save kept.
        if (panel && panel->m_comingOff && m_releaseCount < PANEL_MAX)
            QueueRelease(i, i32(panel->m_bodyShape));
        else
            ++i;
    }
}

// Carries out the queued releases. The vehicle's shapes go first, so the panel's new body does not
// start inside its own old plates. Without a vehicle body the panels still get bodies, but fall at
// once. A panel that no longer exists only has its shapes removed.
void PanelManager::ProcessReleases(PhysicsActor* vehicleBody)
{
    if (m_releaseCount == 0)
        return;
    const PanelMassState mass(vehicleBody);
    for (u32 i = 0; i < m_releaseCount; ++i) {
        Release& q = m_releases[i];
        if (vehicleBody && vehicleBody->actor) {
            if (q.inShape)
                vehicleBody->actor->ReleaseShape(*q.inShape);
            if (q.outShape)
                vehicleBody->actor->ReleaseShape(*q.outShape);
        }
        BaseEntity* e = q.panel.GetEntity();
        Panel* panel = e && IsGameClass(e, GameClass::Panel) ? static_cast<Panel*>(e) : nullptr;
        if (panel && !panel->HasFlags(ENTITY_REMOVED) && !panel->CreateAttachedBody(vehicleBody, u32(q.pose)))
            ZEL_LOG_ERROR("Failed to create collision for panel 'Def.%s'!", crew::DefNameOf(panel));
        q = Release();
    }
    m_releaseCount = 0;
    mass.Restore(vehicleBody);
}

// Drops the pointers without releasing anything, for when the shapes have gone with their body.
// Queued releases are cleared too, or ProcessReleases would release shapes that no longer exist.
// Hits are ignored until CreateCollision runs again.
void PanelManager::ForgetShapes()
{
    for (u32 i = 0; i < m_count; ++i)
        m_records[i].inShape = m_records[i].outShape = nullptr;
    for (u32 i = 0; i < m_releaseCount; ++i)
        m_releases[i].inShape = m_releases[i].outShape = nullptr;
    m_hitsEnabled = false;
}

} // namespace zel::ai
