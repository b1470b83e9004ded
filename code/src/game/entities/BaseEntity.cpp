/*
 * Carries the behaviour shared by game entities: creation and removal, the parent and child tree,
 * pose changes, thinking, physics snapshots and events. Tree links are ids looked up on use, so an
 * entity needs its container id before it can be linked or put in the update table. A new pose
 * goes to the pivots, then physics, then the scene item, and then down to the children through
 * their bones. Remove takes an entity out of play and queues its id with the container, while the
 * destructor releases what the object still holds. Events go to the subscribers of that event id
 * and then to the parent.
 */
#include "game/entities/BaseEntity.h"

#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "net/BitStream.h"
#include "script/ScriptObject.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsShared.h"
#include "engine/RenderModel.h"
#include "engine/Scene.h"
#include "game/entities/RenderEntityPool.h"

namespace zel::ai {

namespace {

// Read once in each entity's constructor, so a later change does not reach entities that already
// exist.
CVar ai_maxViewDist("ai_maxViewDist", CVAR_FLOAT, "400.0", CVAR_ARCHIVE);

// Game message type of an entity removal, sent to the clients.
constexpr u8 GAME_MSG_ENTITY_REMOVED = 1;

zelUnk* CreateBaseEntity()
{
    return BaseEntity::Create();
}

} // namespace

// The script methods (BaseEntityScript.cpp).
extern const ScriptMethodRecord BASE_ENTITY_METHODS[];

ClassDesc BaseEntity::s_classDesc = {"BaseEntity", sizeof(BaseEntity), &CreateBaseEntity, &zelUnk::Destroy,
                                     &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu, BASE_ENTITY_METHODS};

// Returns null when memory runs out, because of the nothrow new.
BaseEntity* BaseEntity::Create()
{
    return new (std::nothrow) BaseEntity();
}

// Both bone pointers start at the entity's own world matrix, so bone 0 can be read before any bone
// array exists. The update stamp starts one behind the current one, so a new entity does not match
// it.
BaseEntity::BaseEntity()
    : m_maxViewDistance(ai_maxViewDist.GetFloat()),
      m_boneMatrices(&m_worldMatrix),
      m_updateStamp(EntityContainer::s_updateStamp - 1),
      m_boneLocalMatrices(&m_worldMatrix)
{
    // Derived classes' create functions set their own descriptor after construction.
    SetClassDesc(&s_classDesc);
    m_pivots.Set(0);
    m_localBounds[0] = Vec3(-1.0f, -1.0f, -1.0f);
    m_localBounds[1] = Vec3(1.0f, 1.0f, 1.0f);
}

BaseEntity::~BaseEntity()
{
    // The pointer may still aim at the member matrix, which must not be passed to delete[].
    if (m_boneMatrices != &m_worldMatrix)
        delete[] m_boneMatrices;
    m_boneMatrices = m_boneLocalMatrices = &m_worldMatrix;
    if (m_boneModel)
        m_boneModel->Release();
    m_boneModel = nullptr;
    // Only this entity's own actor: derived classes release the bodies they made.
    BaseEntity::DestroyPhysics();
    // The projectors it handed the scene this frame go with it: the scene reads their
    // textures in the next frame's render, and the entity's own release frees them.
    if (Scene* scene = Scene::Get()) {
        scene->RemoveProjectors(this);
        scene->RemoveItem(m_sceneItem);
    }
    SetSceneItem(-1);
    // The draw job of the frame may still read the render entity.
    if (m_renderEntity)
        *RenderEntityPool::QueueRelease() = m_renderEntity;
    m_renderEntity = nullptr;
    m_physicsDef.Release();
    m_subscriptions.clear();
}



void BaseEntity::Update()
{
    if (m_think)
        (this->*m_think)();
}

// Safe to call twice, since the flag ends the second call. The object is not deleted here: its id
// is queued with the container. Children go first, while the links to them still work.
void BaseEntity::Remove()
{
    if (m_flags & ENTITY_REMOVED)
        return;
    if (Scene* scene = Scene::Get())
        scene->RemoveProjectors(this); // a removed entity lights nothing from now on
    EntityContainer* container = EntityContainer::Get();
    // Children first, each with its own descendants.
    while (BaseEntity* child = m_firstChild.GetEntity()) {
        RemoveChild(child);
        // RemoveChild refuses a child whose parent link names another entity. The loop would then
        // find the same first child for ever, so the whole list is cut instead.
        if (m_firstChild.value == child->m_id.value && m_firstChild.GetEntity() == child) {
            ZEL_LOG_ERROR("BaseEntity::Remove: child '%s' of '%s' could not be unlinked", child->GetName(), GetName());
            m_firstChild = m_lastChild = ENTITY_ID_NONE;
            m_childCount = 0;
        }
        child->Remove();
    }
    // RemoveChild clears m_parent, so once this has run the dead and removed events below reach
    // subscribers but not the former parent.
    if (BaseEntity* parent = m_parent.GetEntity())
        parent->RemoveChild(this);
    // Posts nothing if the entity was already dead, so one killed earlier sends just the removed
    // event from here.
    MarkDead();
    m_flags |= ENTITY_REMOVED | ENTITY_NOT_RENDERABLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    // The table slot is given up and its id cleared here, so the destructor has no update entry to
    // deal with.
    if (m_id != ENTITY_ID_NONE && m_updateId != ENTITY_ID_NONE) {
        if (container)
            container->GetUpdateTable().Remove(m_updateId);
        m_updateId = ENTITY_ID_NONE;
    }
    if (m_id != ENTITY_ID_NONE) {
        if (container)
            container->QueueRemoval(m_id);
        GameEvent e;
        e.id = EVENT_ENTITY_REMOVED;
        e.from = m_id;
        PostEventToSubscribers(e);
    }
    IGameHooks& hooks = GetGameHooks();
    // Only the server side of a multiplayer game with a loaded level tells the clients, and only
    // for an entity that has a network id, since that id is what the message carries.
    if (m_networkId != ENTITY_ID_NONE && hooks.IsMultiplayer() && !hooks.IsClient() &&
        hooks.GetLevelState() == GAME_LEVEL_STATE_LOADED) {
        BitStream message;
        const u8 type = GAME_MSG_ENTITY_REMOVED;
        message.WriteBits(&type, 8);
        message.WriteInt32(m_networkId);
        hooks.SendToAllClients(message, GAME_NO_CLIENT_SLOT, 0);
    }
    PhysicsActor* actors[ENTITY_MAX_ACTORS];
    const int count = GetActors(actors, ENTITY_MAX_ACTORS);
    // The second bound keeps the loop inside the array even if GetActors reports more actors than
    // fit. Bodies are detached here; the entity's own actor is left to DestroyPhysics in the
    // destructor.
    for (int i = 0; i < count && i < ENTITY_MAX_ACTORS; ++i)
        PhysicsShared::DetachBody(actors[i]);
}

bool BaseEntity::PostSpawn()
{
    // The server numbers its networked entities; a client learns the ids from snapshots.
    if (m_netSync && m_networkId == ENTITY_ID_NONE && GetGameHooks().IsServer())
        if (EntityContainer* container = EntityContainer::Get())
            container->AddToNetwork(ENTITY_ID_NONE, this);
    return true;
}

// Unlike PostSpawn, this does not look at m_netSync, and it logs an error for a client or a second
// call where PostSpawn quietly does nothing.
void BaseEntity::AddToNetSync()
{
    if (!GetGameHooks().IsServer()) {
        ZEL_LOG_ERROR("BaseEntity::AddToNetSync MUST be called at server-side!");
        return;
    }
    if (m_networkId != ENTITY_ID_NONE) {
        FixedString<ENTITY_DESCRIPTION_SIZE> description;
        GetDebugDescription(description);
        ZEL_LOG_ERROR("Attempting to add entity to network list, but it's already there: %s", description.CStr());
        return;
    }
    if (EntityContainer* container = EntityContainer::Get())
        container->AddToNetwork(ENTITY_ID_NONE, this);
}

// Appends the child at the end of the list. Adding a child again to the same parent moves it to
// the end: A, B, C becomes B, C, A, and the count goes 3, 2, 3.
void BaseEntity::AddChild(BaseEntity* c)
{
    if (!c)
        return;
    // The links are stored as ids, so an entity without one could not be found again.
    if (m_id == ENTITY_ID_NONE || c->m_id == ENTITY_ID_NONE) {
        ZEL_LOG_ERROR("BaseEntity::AddChild: '%s' and '%s' must both be in the container", GetName(), c->GetName());
        return;
    }
    // A child that is this entity or one of its ancestors would close a loop through
    // which every walk down the tree runs for ever.
    u32 steps = 0;
    for (const BaseEntity* a = this; a && steps < ENTITY_MAX_OBJECTS; a = a->GetParent(), ++steps) {
        if (a == c) {
            ZEL_LOG_ERROR("BaseEntity::AddChild: '%s' is '%s' or one of its ancestors and cannot be its child",
                          c->GetName(), GetName());
            return;
        }
    }
    // A child of another parent (or of this one) is unlinked first, keeping its bone.
    if (BaseEntity* old = c->GetParent()) {
        // RemoveChild resets the bone to -1, so it is saved around the call.
        const i32 bone = c->m_parentBone;
        old->RemoveChild(c);
        c->m_parentBone = bone;
    }
    if (BaseEntity* last = m_lastChild.GetEntity()) {
        c->m_prevSibling = m_lastChild;
        last->m_nextSibling = c->m_id;
        m_lastChild = c->m_id;
    } else {
        c->m_prevSibling = ENTITY_ID_NONE;
        m_firstChild = m_lastChild = c->m_id;
    }
    c->m_nextSibling = ENTITY_ID_NONE;
    c->m_parent = m_id;
    // -1 stands for no bone chosen, and the child then hangs on bone 0. A bone set before AddChild
    // is kept.
    if (c->m_parentBone == -1)
        c->m_parentBone = 0;
    // Ambient boxes light a child like its parent.
    if (m_renderEntity && c->m_renderEntity && m_renderEntity->GetAmbientBoxCount())
        GetGameHooks().ApplyParentAmbientBoxes(this, c);
    c->SetRelationshipGroup(m_relationshipGroup);
    ++m_childCount;
}

// The child may be the only one, the first, the last or in the middle, and each case mends
// different links. Taking B out of A, B, C points A's next at C and C's previous at A, and leaves
// the first and last ids alone.
void BaseEntity::RemoveChild(BaseEntity* c)
{
    // Only a child of this entity is unlinked: a stray call must not break another list.
    if (!c || c->m_parent.value != m_id.value || m_id == ENTITY_ID_NONE)
        return;
    if (m_firstChild.value == c->m_id.value) {
        if (m_lastChild.value == c->m_id.value) {
            m_firstChild = m_lastChild = ENTITY_ID_NONE;
        } else {
            if (BaseEntity* next = c->m_nextSibling.GetEntity())
                next->m_prevSibling = ENTITY_ID_NONE;
            m_firstChild = c->m_nextSibling;
        }
    } else if (m_lastChild.value == c->m_id.value) {
        if (BaseEntity* prev = c->m_prevSibling.GetEntity())
            prev->m_nextSibling = ENTITY_ID_NONE;
        m_lastChild = c->m_prevSibling;
    } else {
        if (BaseEntity* prev = c->m_prevSibling.GetEntity())
            prev->m_nextSibling = c->m_nextSibling;
        if (BaseEntity* next = c->m_nextSibling.GetEntity())
            next->m_prevSibling = c->m_prevSibling;
    }
    // All links are cleared, so a second call for the same child stops at the parent test and the
    // count drops only once.
    c->m_parent = c->m_nextSibling = c->m_prevSibling = ENTITY_ID_NONE;
    c->m_parentBone = -1;
    --m_childCount;
}

// The pivots must be set first, because the children are placed from this entity's bone matrices.
// The call recurses, so the whole subtree is placed in the same way.
void BaseEntity::SetWorldMatrix(const Matrix4& m)
{
    SetPivotMatrices(m);
    UpdatePhysicsPose();
    UpdateSceneItem();
    ForEachChild([this](BaseEntity* c) {
        const Matrix4 bone = GetBoneMatrix(c->m_parentBone);
        c->SetWorldMatrix(bone);
    });
}

// The same walk as SetWorldMatrix, but each body goes through MovePhysicsPose instead of
// UpdatePhysicsPose, for this entity and its descendants alike.
void BaseEntity::MoveWorldMatrix(const Matrix4& m)
{
    SetPivotMatrices(m);
    MovePhysicsPose();
    UpdateSceneItem();
    ForEachChild([this](BaseEntity* c) {
        const Matrix4 bone = GetBoneMatrix(c->m_parentBone);
        c->MoveWorldMatrix(bone);
    });
}
void BaseEntity::Use(BaseEntity*, BaseEntity*, int) {}

// Returns how many actors were written, here 0 or 1; out is untouched when it returns 0.
int BaseEntity::GetActors(PhysicsActor** out, int capacity)
{
    if (!m_actor || capacity < 1)
        return 0;
    out[0] = m_actor;
    return 1;
}

int BaseEntity::GetActorBone(PhysicsActor*) { return 0; }
void BaseEntity::OnImpact(PhysicsActor*, const Vec3&, const Vec3&, BaseEntity*) {}

// Only bit 0 of the flags counts; a null pointer means do not move.
void BaseEntity::MovePhysicsPoseIf(u32* flags)
{
    if (flags && (*flags & 1u))
        MovePhysicsPose();
}

// The actor's pose, kind and velocities; an entity without an actor sends nothing here.
void BaseEntity::WriteSnapshot(NetDeltaContext& ctx)
{
    if (m_actor)
        PhysicsShared::SaveActorState(m_actor, ctx);
}

void BaseEntity::ReadSnapshot(NetDeltaContext& ctx, float t)
{
    if (!m_actor)
        return;
    // Written as a negation so that a NaN also lands here, where t > 0 fails and the entity is not
    // synced. With t = 0 the record is loaded but the entity stays put, 0.5 loads and syncs, and 1
    // goes on to the comparison below.
    if (!(t >= 1.0f)) {
        // Stored for later (0) or blended toward: the actor moves by the blend.
        PhysicsShared::LoadActorState(m_actor, ctx, t);
        if (t > 0.0f)
            SyncFromActor(m_actor);
        return;
    }
    // Copied before the load, which writes into the actor; afterwards there would be nothing to
    // compare with.
    const Matrix4 pose = m_actor->pose;
    const Vec3 linear = m_actor->GetLinearVelocity();
    const Vec3 angular = m_actor->GetAngularVelocity();
    PhysicsShared::LoadActorState(m_actor, ctx, t);
    // A record applied whole that leaves the actor as it was, on an entity whose body
    // already stands at that pose, would only move every child again to where it is (a
    // parked truck's guns and gadgets, each snapshot).
    const bool unchanged = m_actor->pose == pose && m_actor->GetLinearVelocity() == linear &&
                           m_actor->GetAngularVelocity() == angular;
    // An unchanged actor is not enough: bone 0 must also be set, not dirty and equal to the pose.
    // Otherwise the entity lags behind its actor and still needs the sync. The bone count is
    // tested before the bone is read.
    if (unchanged && m_boneCount > 0 && m_setBones.Test(0) && !m_dirtyBones.Test(0) && m_boneMatrices[0] == pose)
        return;
    SyncFromActor(m_actor);
}
bool BaseEntity::OnGameEvent(const GameEvent*) { return true; }


// An owner that is not a BaseEntity, or a null one, becomes null in the cast and is passed on as
// such.
bool BaseEntity::IsInHierarchyOf(const IPhysicsOwner* other) const
{
    return IsInHierarchyOf(this, dynamic_cast<const BaseEntity*>(other));
}

bool BaseEntity::IsWheeled() const
{
    return IsGameClass(this, GameClass::Wheeled);
}

Vec3 BaseEntity::GetVisibilityPoint() const
{
    return m_worldMatrix.GetTranslation();
}

// Null when the entity has no definition, so callers that print it need a substitute, as
// GetDebugDescription does.
const char* BaseEntity::GetDefName() const
{
    return m_def ? m_def->name.CStr() : nullptr;
}

// The flag changes even for an entity that has no id yet, but SetUpdating then returns without
// touching the table. Swapping one think function for another keeps the existing table entry.
void BaseEntity::SetThink(ThinkFn think)
{
    m_think = think;
    if (think)
        m_flags |= ENTITY_UPDATING;
    else
        m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(think != nullptr);
}

void BaseEntity::SetUpdating(bool updating)
{
    EntityContainer* container = EntityContainer::Get();
    if (m_id == ENTITY_ID_NONE || !container)
        return;
    if (updating) {
        // An entity that already has an update id is not added twice.
        if (m_updateId == ENTITY_ID_NONE)
            m_updateId = container->GetUpdateTable().Add(this);
    } else {
        container->GetUpdateTable().Remove(m_updateId);
        m_updateId = ENTITY_ID_NONE;
    }
}

void BaseEntity::MarkDead()
{
    if (m_flags & ENTITY_DEAD)
        return;
    // Set before posting, so the dead event goes out once however often this is called.
    m_flags |= ENTITY_DEAD;
    GameEvent e;
    e.id = EVENT_ENTITY_DEAD;
    e.from = m_id;
    PostEventToSubscribers(e);
}

void BaseEntity::GetDebugDescription(FixedString<ENTITY_DESCRIPTION_SIZE>& out) const
{
    const ClassDesc* desc = GetClassDesc();
    out.Assign(Format("Type: '%s', id: %d", desc ? desc->name : "(null)", m_id.value));
    if (m_networkId != ENTITY_ID_NONE)
        out.Append(Format(", networkId = %d", m_networkId.value));
    const char* defName = GetDefName();
    out.Append(Format(", def = '%s'", defName ? defName : "(null)"));
    if (!m_name.IsEmpty())
        out.Append(Format(", name = '%s'", m_name.CStr()));
}

// Returns an index, or -1 if there is none. Subscribe adds a record only after a failed search, so
// each event id has one record at most.
int BaseEntity::FindSubscription(i32 eventId) const
{
    for (size_t i = 0; i < m_subscriptions.size(); ++i)
        if (m_subscriptions[i].eventId == eventId)
            return static_cast<int>(i);
    return -1;
}

void BaseEntity::Subscribe(i32 eventId, EntityId subscriber)
{
    // The parent is sent every event anyway at the end of PostEventToSubscribers, so a
    // subscription would deliver it twice. For an entity with no parent, this test also turns away
    // ENTITY_ID_NONE.
    if (subscriber.value == m_parent.value)
        return;
    MemoryTagScope tag("AI/Events");
    const int at = FindSubscription(eventId);
    if (at < 0) {
        EntitySubscription record;
        record.eventId = eventId;
        record.subscribers.push_back(subscriber);
        m_subscriptions.push_back(std::move(record));
        return;
    }
    std::vector<EntityId>& list = m_subscriptions[static_cast<size_t>(at)].subscribers;
    for (EntityId s : list)
        if (s.value == subscriber.value)
            return;
    list.push_back(subscriber);
}

// The record stays even when its list becomes empty, and a later Subscribe for the same event
// reuses it. The other subscribers keep their order.
void BaseEntity::Unsubscribe(i32 eventId, EntityId subscriber)
{
    const int at = FindSubscription(eventId);
    if (at < 0)
        return;
    std::vector<EntityId>& list = m_subscriptions[static_cast<size_t>(at)].subscribers;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].value == subscriber.value) {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

void BaseEntity::PostEventToSubscribers(const GameEvent& event)
{
    GameEventManager* manager = GameEventManager::Get();
    if (!manager)
        return;
    // One copy serves all receivers, with only its target changed before each post; the caller's
    // event is left as it was.
    GameEvent copy = event;
    auto post = [&](EntityId to) {
        copy.to = to;
        // The stamp goes on the event that PostEvent returns, and is skipped when it returns null.
        // The factor turns an s_time of 2500 into 2.5.
        if (GameEvent* queued = manager->PostEvent(copy))
            queued->postTime = EntityContainer::s_time * 0.001f;
    };
    const int at = FindSubscription(event.id);
    if (at >= 0) {
        const std::vector<EntityId>& list = m_subscriptions[static_cast<size_t>(at)].subscribers;
        for (EntityId s : list)
            if (s != ENTITY_ID_NONE)
                post(s);
    }
    if (m_parent != ENTITY_ID_NONE)
        post(m_parent);
}

bool BaseEntity::CallMission(const char* name, const MissionArg* args, int count, bool* result)
{
    return GetGameHooks().CallMission(name, args, count, result);
}

} // namespace zel::ai
