// SimpleDoor, and the bodies, actions and motions that both doors share.
#include <algorithm>
#include <new>

#include "engine/RenderModel.h"
#include "game/entities/Members.h"
#include "game/level/Doors.h"
#include "game/level/UsableDevices.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "script/ScriptObject.h"

namespace zel::ai {

// ---- shared ---------------------------------------------------------------------------

bool door::CreatePhysics(MultiBodyEntity& e)
{
    // A failed build ends here, before GetParts is read.
    if (!e.CreateMultiBodyPhysics(false))
        return false;
    const MultiBodyParts& parts = e.GetParts();
    for (i32 i = 0; i < parts.bodyCount; ++i) {
        PhysicsActor* a = parts.bodies[i];
        // Dynamic bodies turn kinematic so that the animated bones drive them through MoveBodies,
        // not gravity or contacts. Null slots, bodies that are kinematic already and those flagged
        // STATE_CONTROLLER stay as they are.
        if (a && a->IsDynamic() && !a->IsKinematic() && !(a->flags & PhysicsActor::STATE_CONTROLLER))
            a->SetKinematic(true);
    }
    // The result comes from HasBodies, not from the build call alone, so a build that succeeds but
    // leaves the entity without bodies does not count as success.
    return e.HasBodies();
}

// Makes the bodies follow the pose. The flags are a bit set with one bit per bone, 32 bones to a
// word, and only bodies whose bone is marked get that bone's matrix as their kinematic target.
// Null flags or an entity without a multibody leave everything in place.
void door::MoveBodies(MultiBodyEntity& e, const u32* flags)
{
    if (!flags || !e.m_multiBody) {
        return;
    }
    const MultiBodyParts& parts = e.GetParts();
    for (i32 i = 0; i < parts.bodyCount; ++i) {
        PhysicsActor* b = parts.bodies[i];
        const i32 bone = parts.bones[i];
        // The limit of 256 keeps the read within the first eight words of flags (bone 255 reads
        // word 7), and the test against m_boneCount keeps the matrix lookup in range. A body
        // marked as held is not pulled back to its bone.
        if (!b || (b->userFlags & MULTIBODY_USER_HELD) || bone < 0 || bone >= 256 || u32(bone) >= e.m_boneCount)
            continue;
        // Bone 37, for example, is bit 5 (37 & 31) of word 1 (37 >> 5).
        if (flags[bone >> 5] & (1u << (bone & 31)))
            b->MoveKinematic(e.GetBoneMatrix(bone));
    }
}

// Asks for the opening motion unless the door is opening or open already, so a repeated call does
// not restart it. The value changes only when the Opening body takes its first turn, not here. A
// closing door passes the test and turns back.
void door::Open(EntityStateThread& thread, i32 value)
{
    if (value != DOOR_OPENING && value != DOOR_OPEN)
        thread.ChangeState("Opening", 0.0f, 0.0f);
}

// The mirror of Open: a door still opening may be sent back, while one closing or closed is left
// alone.
void door::Close(EntityStateThread& thread, i32 value)
{
    if (value != DOOR_CLOSING && value != DOOR_CLOSED)
        thread.ChangeState("Closing", 0.0f, 0.0f);
}

// Closed and closing both lead to "Opening", and opening and open both lead to "Closing", so a
// toggle in mid-motion reverses the door.
void door::Toggle(EntityStateThread& thread, i32 value)
{
    thread.ChangeState(value != DOOR_OPENING && value != DOOR_OPEN ? "Opening" : "Closing", 0.0f, 0.0f);
}

// One turn of the opening state. Stage 0 starts the animation and moves on to the next stage;
// later turns wait until the animation has ended, then record the open door and ask for the "Open"
// state. The value is the owner's own field, passed by reference.
i32 door::Opening(MultiBodyEntity& e, EntityStateThread& thread, i32& value, StateRecord* s, ActionList* started)
{
    // A door that is open already ends the state with no animation and no output.
    if (value == DOOR_OPEN)
        return DEVICE_STATE_DONE;
    if (s->stage == 0) {
        e.SetActivity(DEVICE_ACTIVITY_OPEN, false, true);
        // Set before the output fires, so an action connected to it sees a door in motion: a
        // Toggle made from there reads DOOR_OPENING and asks for "Closing".
        value = DOOR_OPENING;
        if (started)
            ActionList::FireForEntity(*started, nullptr, &e);
        return DEVICE_STATE_NEXT_STAGE;
    }
    if (DeviceAnimationPlays(e))
        return STATE_RESULT_WAIT;
    // No output for the fully open door fires here; SimpleDoor fires its own from the animation's
    // event in HandleSequenceEvent.
    value = DOOR_OPEN;
    thread.ChangeState("Open", 0.0f, 0.0f);
    return DEVICE_STATE_DONE;
}

// Works in the same stages as Opening, but takes no thread because it ends without asking for a
// further state, and it fires the finished output itself once the animation is over.
i32 door::Closing(MultiBodyEntity& e, i32& value, StateRecord* s, ActionList* started, ActionList* finished)
{
    if (value == DOOR_CLOSED)
        return DEVICE_STATE_DONE;
    if (s->stage == 0) {
        e.SetActivity(DEVICE_ACTIVITY_CLOSE, false, true);
        value = DOOR_CLOSING;
        if (started)
            ActionList::FireForEntity(*started, nullptr, &e);
        return DEVICE_STATE_NEXT_STAGE;
    }
    if (DeviceAnimationPlays(e))
        return STATE_RESULT_WAIT;
    // Stored before the finished output fires, so an Open called from that output already finds
    // the door closed and is accepted.
    value = DOOR_CLOSED;
    if (finished)
        ActionList::FireForEntity(*finished, nullptr, &e);
    return DEVICE_STATE_DONE;
}

// ---- SimpleDoor -----------------------------------------------------------------------

namespace {

zelUnk* CreateSimpleDoorObject()
{
    // Charges the allocation to the entities' memory tag while the scope lasts. The nothrow form
    // returns null when memory runs out instead of throwing.
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) SimpleDoor;
}

int Script_SimpleDoorOpen(IScriptCall& call)
{
    // A call whose object cannot be fetched as a SimpleDoor does nothing. The script enters
    // through the same action methods as the map, with a null call, which those methods ignore.
    if (auto* d = static_cast<SimpleDoor*>(call.GetObject(0, &SimpleDoor::s_classDesc)))
        d->ActionOpen(nullptr);
    return 0;
}

int Script_SimpleDoorClose(IScriptCall& call)
{
    if (auto* d = static_cast<SimpleDoor*>(call.GetObject(0, &SimpleDoor::s_classDesc)))
        d->ActionClose(nullptr);
    return 0;
}

// The null record ends the table; the class description takes it without a count.
const ScriptMethodRecord SIMPLE_DOOR_METHODS[] = {
    {"Open", &Script_SimpleDoorOpen, "void", "", "open door"},
    {"Close", &Script_SimpleDoorClose, "void", "", "close door"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only m_startOpened has a map name; m_state and m_playOpen are saved but cannot be set from the
// map. The state names are the ones the shared door functions pass to ChangeState as text, so a
// rename has to be made in both places.
const MemberInfo SIMPLE_DOOR_MEMBERS[] = {
    ZEL_MEMBER_FIELD(SimpleDoor, m_state, MEMBER_INT, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_FIELD(SimpleDoor, m_startOpened, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "startOpened"),
    ZEL_MEMBER_FIELD(SimpleDoor, m_playOpen, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_ACTION(SimpleDoor, Toggle),
    ZEL_MEMBER_ACTION(SimpleDoor, Open),
    ZEL_MEMBER_ACTION(SimpleDoor, Close),
    ZEL_MEMBER_STATE(SimpleDoor, Opening, 1000),
    ZEL_MEMBER_STATE(SimpleDoor, Open, 1001),
    ZEL_MEMBER_STATE(SimpleDoor, Closing, 1002),
    ZEL_MEMBER_STATE(SimpleDoor, Closed, 1003),
    ZEL_MEMBER_OUTPUT(SimpleDoor, m_startOpening, "OnStartOpening"),
    ZEL_MEMBER_OUTPUT(SimpleDoor, m_fullyOpen, "OnFullyOpen"),
    ZEL_MEMBER_OUTPUT(SimpleDoor, m_startClosing, "OnStartClosing"),
    ZEL_MEMBER_OUTPUT(SimpleDoor, m_fullyClosed, "OnFullyClose"),
};

} // namespace

ClassDesc SimpleDoor::s_classDesc = {"SimpleDoor", sizeof(SimpleDoor), &CreateSimpleDoorObject, &zelUnk::Destroy,
                                     &MultiBodyEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, SIMPLE_DOOR_METHODS};
const MemberList SimpleDoor::s_members = {SIMPLE_DOOR_MEMBERS,
                                          sizeof(SIMPLE_DOOR_MEMBERS) / sizeof(SIMPLE_DOOR_MEMBERS[0]), "SimpleDoor",
                                          &MultiBodyEntity::s_members};

SimpleDoor::SimpleDoor()
{
    SetClassDesc(&s_classDesc);
    m_thread.SetOwner(this);
}

SimpleDoor::~SimpleDoor()
{
    // The thread is emptied before the outputs. Each output list is cleared by hand, so a new
    // output needs its own line here.
    m_thread.Clear();
    ActionList::Clear(m_startOpening);
    ActionList::Clear(m_fullyOpen);
    ActionList::Clear(m_startClosing);
    ActionList::Clear(m_fullyClosed);
}

const MemberList* SimpleDoor::GetMembers() const
{
    return &s_members;
}

void SimpleDoor::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    // Every door begins closed; PostSpawn replaces this state when the map asks for an open one.
    m_thread.ChangeState("Closed", 0.0f, 0.0f);
    // A cube about the origin as large as the model's longest edge holds the leaf in
    // every position.
    if (const RenderModel* model = GetModelData()) {
        // The longest edge serves as the half extent: a model of 1 by 2 by 0.1 gives a half of 2
        // and a cube 4 wide, so a leaf hinged at the origin can reach its full length to either
        // side.
        const Vec3 size = model->GetBoundsMax() - model->GetBoundsMin();
        const float half = std::max(size.x, std::max(size.y, size.z));
        // Empty or inverted bounds, and sizes of 1.0e6 or more, are not used; the local bounds
        // then stay as they were.
        if (half > 0.0f && half < 1.0e6f)
            SetLocalBounds(Vec3(-half, -half, -half), Vec3(half, half, half));
    }
}

bool SimpleDoor::PostSpawn()
{
    BaseEntity::PostSpawn();
    if (m_startOpened) {
        // Starting open skips the Opening state, so neither the motion nor its start output
        // happens. The pose itself is left to the first Update.
        m_playOpen = true;
        m_state = DOOR_OPEN;
        m_thread.ChangeState("Open", 0.0f, 0.0f);
    }
    return true;
}

void SimpleDoor::Update()
{
    AnimatedEntity::Update();
    // Runs once after an open start. The flag is saved, so a door saved before its first update
    // still gets its pose after loading.
    if (m_playOpen) {
        const RenderModel* model = GetModelData();
        if (model && model->SelectWeightedSequence(DEVICE_ACTIVITY_OPEN)) {
            SetActivity(DEVICE_ACTIVITY_OPEN, false, true);
            // Local time goes straight to 1 and the speed to 0, which shows the end of the opening
            // sequence without playing it.
            m_localTime = m_prevLocalTime = 1.0f;
            m_speedFactor = 0.0f;
            m_cycled = false;
            m_lastFrame = false;
            m_playOneFrame = true;
            // The pose (and the leaf's bodies) stand open from this update on.
            ApplyPose();
        }
        // Cleared even when the model has no opening sequence, so the search is not repeated on
        // each update.
        m_playOpen = false;
    }
    // The states run after the animation's update, so their test of m_lastFrame sees what this
    // update left.
    m_thread.Run();
}

bool SimpleDoor::SaveBinary(FileHandle& out)
{
    // The base part comes first and the thread second; LoadBinary must read in the same order. A
    // failure in the base part stops before the thread.
    return AnimatedEntity::SaveBinary(out) && m_thread.SaveBinary(out);
}

bool SimpleDoor::LoadBinary(FileHandle& in)
{
    return AnimatedEntity::LoadBinary(in) && m_thread.LoadBinary(this, in);
}

bool SimpleDoor::CreatePhysics()
{
    return door::CreatePhysics(*this);
}

void SimpleDoor::MovePhysicsPoseIf(u32* flags)
{
    door::MoveBodies(*this, flags);
}

void SimpleDoor::HandleSequenceEvent(const FrameCommand& event, const char* text)
{
    // The fully open event becomes an output, types 1 to 4 go on to the base class, and other
    // types are dropped.
    if (event.type == DOOR_EVENT_FULLY_OPEN)
        ActionList::FireForEntity(m_fullyOpen, nullptr, this);
    else if (event.type >= 1 && event.type <= 4)
        AnimatedEntity::HandleSequenceEvent(event, text);
}

void SimpleDoor::ActionToggle(ActionCall*)
{
    door::Toggle(m_thread, m_state);
}

void SimpleDoor::ActionOpen(ActionCall*)
{
    door::Open(m_thread, m_state);
}

void SimpleDoor::ActionClose(ActionCall*)
{
    door::Close(m_thread, m_state);
}

i32 SimpleDoor::StateOpening(StateRecord* s)
{
    // m_state goes by reference, so the shared body changes the saved field directly.
    return door::Opening(*this, m_thread, m_state, s, &m_startOpening);
}

i32 SimpleDoor::StateOpen(StateRecord*)
{
    // Stays here until an action asks for another state.
    return STATE_RESULT_WAIT;
}

i32 SimpleDoor::StateClosing(StateRecord* s)
{
    return door::Closing(*this, m_state, s, &m_startClosing, &m_fullyClosed);
}

i32 SimpleDoor::StateClosed(StateRecord*)
{
    return STATE_RESULT_WAIT;
}

} // namespace zel::ai
