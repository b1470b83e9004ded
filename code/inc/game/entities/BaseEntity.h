// BaseEntity: the root of every game object (vehicles, guns, shells, monsters, triggers,
// lights, sounds, effects). It carries what every entity shares: its handles in the
// container, its place in the parent/child hierarchy, name and definition, model state,
// world and bone matrices, health and damage flags, physics actor, network state,
// subscribers and reflected members. Its 44 virtual operations (slots 0..43, in the
// order declared below) are the contract through which the container, the level loader,
// save games, the network, physics and the game drive every entity; derived classes
// override them, usually calling the BaseEntity operation of the same slot, and append
// their own after slot 43.
//
// Lifecycle: created through the class registry, named and added to the container,
// precached, spawned (or loaded), updated while its updating flag is set and its think
// delay has run out, removed (marked and queued), destroyed at the container's next purge.
//
//     class Blinker : public BaseEntity {
//         void Think() { ... m_thinkDelay = 0.5f; }
//     public:
//         void Start() { SetThink(static_cast<ThinkFn>(&Blinker::Think)); }
//     };
#pragma once

#include <vector>

#include "game/entities/Bitset256.h"
#include "game/entities/EntityId.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FixedString.h"
#include "kernel/MathMatrix.h"
#include "kernel/MathQuaternion.h"
#include "kernel/MathVec3.h"
#include "physics/IPhysicsOwner.h"
#include "physics/PhysicsEvents.h"
#include "script/ScriptTable.h"
#include "sound/SoundChannel.h"

namespace zel {
class FileHandle;
class XmlFileNode;
class Variant;
class NetDeltaContext;
class RenderEntity;
class PhysicsActor;
class RenderModel;
} // namespace zel

namespace zel::ai {

struct EntityDef;
class DefTexts;
class EffectEntity;
struct DamageInfo;
struct GameEvent;
struct MemberList;
struct MemberInfo;
struct ActionCall;
struct MissionArg;

// Entity flag bits (m_flags).
enum EntityFlags : u16 {
    ENTITY_DEAD = 0x1,
    ENTITY_NOT_A_TARGET = 0x2,
    ENTITY_DAMAGING = 0x4,
    ENTITY_DAMAGEABLE = 0x8,
    ENTITY_REMOVED = 0x10,
    ENTITY_ATTACHED_PART = 0x20,
    ENTITY_HIDDEN = 0x40,
    ENTITY_NOT_RENDERABLE = 0x80,
    ENTITY_USABLE = 0x100,
    ENTITY_UPDATING = 0x200,
    ENTITY_ALWAYS_VISIBLE = 0x400,
};

// The flags BaseEntity::UpdateVisibility and the render pass test.
constexpr u16 ENTITY_DRAW_FLAGS = ENTITY_HIDDEN | ENTITY_NOT_RENDERABLE | ENTITY_REMOVED | ENTITY_ALWAYS_VISIBLE;

// An entity's flag word (EntityFlags), read and written as a u16. It also links the
// entity to the render pass's packed copy of what the pass draws it by (EntityDrawPlace):
// a change of a drawing flag, or ForgetDrawPlace, clears that copy's kept mark, so that
// the pass calls the entity again.
class EntityFlagWord {
public:
    operator u16() const { return m_bits; }
    EntityFlagWord& operator=(u16 bits)
    {
        Store(bits);
        return *this;
    }
    EntityFlagWord& operator|=(u16 bits)
    {
        Store(static_cast<u16>(m_bits | bits));
        return *this;
    }
    EntityFlagWord& operator&=(u16 bits)
    {
        Store(static_cast<u16>(m_bits & bits));
        return *this;
    }
    // The render pass kept the draw place of the main table's slot.
    void KeepDrawPlace(u32 slot) { m_drawSlot = static_cast<u16>(slot + 1); }
    // Its draw place is no longer current.
    void ForgetDrawPlace()
    {
        if (m_drawSlot == 0)
            return;
        const u32 slot = m_drawSlot - 1u;
        m_drawSlot = 0;
        ForgetEntityDrawPlace(slot);
    }
    // Unlinks without touching the place (the entity joins a draw list anew).
    void DropDrawPlace() { m_drawSlot = 0; }

private:
    void Store(u16 bits)
    {
        const u16 changed = static_cast<u16>(m_bits ^ bits);
        m_bits = bits;
        if (changed & ENTITY_DRAW_FLAGS)
            ForgetDrawPlace();
    }

    u16 m_bits = 0;
    u16 m_drawSlot = 0; // the main table's slot + 1 whose draw place is kept; 0: none
};
static_assert(ENTITY_MAX_OBJECTS < 0xFFFFu, "a slot + 1 fits the flag word's link");

// Physics flag bits (m_physicsFlags).
enum EntityPhysicsFlags : u32 {
    ENTITY_PHYS_STATIC = 0x1,
    ENTITY_PHYS_TRIGGER = 0x2,
    ENTITY_PHYS_COLLISION_OFF = 0x4,
    ENTITY_PHYS_TRIGGER_SHAPES = 0x8,
    ENTITY_PHYS_WHEEL_COLLISION = 0x10,
    ENTITY_PHYS_NO_DEBUG_WAKE = 0x20,
};

constexpr u32 ENTITY_NAME_SIZE = 51;        // characters; the field holds a terminator too
constexpr u32 ENTITY_MAX_BONES = 256;
constexpr u32 ENTITY_NET_CLIENTS = 8;
constexpr u32 ENTITY_DESCRIPTION_SIZE = 200;
constexpr int ENTITY_MAX_ACTORS = 64;
constexpr float ENTITY_THINK_DUE = 0.000001f; // a think delay below this is due

// What a decal projection needs; the render entity interprets it.
struct DecalArgs {
    const char* name = nullptr;
    Vec3 position;
    Vec3 normal;
    Vec3 axis;
    float size = 0.0f;
    int bone = 0;
};

// The event ids an entity's subscribers listen to.
struct EntitySubscription {
    i32 eventId = 0;
    std::vector<EntityId> subscribers;
};

class BaseEntity : public zelUnk, public IContactListener, public IPhysicsOwner {
public:
    static ClassDesc s_classDesc;
    // The per-frame callback: an operation of the entity's own class.
    using ThinkFn = void (BaseEntity::*)();

    // The class's create function: a new entity from the global heap, null on failure.
    static BaseEntity* Create();

    BaseEntity();

    // Slots 0..43, in order.
    ~BaseEntity() override;                                                   // 0
    virtual const MemberList* GetMembers() const;                             // 1
    virtual void Spawn(const ScriptDict& def);                                // 2
    virtual void Precache();                                                  // 3
    virtual void Update();                                                    // 4
    virtual void Remove();                                                    // 5
    virtual bool Save(XmlFileNode& node);                                     // 6
    virtual bool Load(const XmlFileNode& node);                               // 7
    virtual bool PostSpawn();                                                 // 8
    virtual bool SaveBinary(FileHandle& out);                                 // 9
    virtual bool LoadBinary(FileHandle& in);                                  // 10
    virtual void UpdateVisibility();                                          // 11
    // True for a class that draws through its own UpdateVisibility: the render pass then
    // calls it every frame, seen or not, instead of passing over an entity whose scene
    // item the frame did not see. Every class that overrides UpdateVisibility answers true.
    virtual bool HasOwnVisibility() const { return false; }
    virtual void DebugDraw();                                                 // 12
    virtual void UpdateRenderEntity(bool alwaysVisible);                      // 13
    virtual void AddChild(BaseEntity* child);                                 // 14
    virtual void RemoveChild(BaseEntity* child);                              // 15
    virtual bool SetProperty(const char* name, const char* value);            // 16
    virtual bool GetProperty(const char* name, Variant& out);                 // 17
    virtual bool AcceptEvent(const char* action, BaseEntity* activator, BaseEntity* caller,
                             const Variant& params);                          // 18
    virtual void SetWorldMatrix(const Matrix4& m);                            // 19
    virtual void MoveWorldMatrix(const Matrix4& m);                           // 20
    virtual void Use(BaseEntity* activator, BaseEntity* caller, int value);   // 21
    virtual void TakeDamage(const DamageInfo& info);                          // 22
    virtual void Killed(const DamageInfo& info);                              // 23
    virtual void OnDamaged(const DamageInfo& info);                           // 24
    virtual void ModifyDamage(BaseEntity* target, const DamageInfo& info, float* value); // 25
    virtual void OnKilledOther(BaseEntity* victim, const DamageInfo& info);   // 26
    virtual void AddDecal(const DecalArgs& args);                             // 27
    virtual bool CreatePhysics();                                             // 28
    virtual void DestroyPhysics();                                            // 29
    virtual int GetActors(PhysicsActor** out, int capacity);                  // 30
    virtual int GetActorBone(PhysicsActor* actor);                            // 31
    void SyncFromActor(PhysicsActor* actor) override;                         // 32
    virtual void OnImpact(PhysicsActor* actor, const Vec3& impulse, const Vec3& point,
                          BaseEntity* source);                                // 33
    virtual void UpdatePhysicsPose();                                         // 34
    virtual void MovePhysicsPose();                                           // 35
    virtual void MovePhysicsPoseIf(u32* flags);                               // 36
    virtual void WriteSnapshot(NetDeltaContext& ctx);                         // 37
    virtual void ReadSnapshot(NetDeltaContext& ctx, float time);              // 38
    virtual bool OnGameEvent(const GameEvent* event);                         // 39
    virtual bool SaveMembersXml(XmlFileNode& node);                           // 40
    virtual bool LoadMembersXml(const XmlFileNode& node);                     // 41
    virtual bool SaveMembersBinary(FileHandle& out);                          // 42
    virtual bool LoadMembersBinary(FileHandle& in);                           // 43
    // A sound restored from a save game (SavedSoundChannels) for the channel member the
    // class registered under the key; false when the class has no such member.
    virtual bool RestoreSoundChannel(u32 key, const SoundChannel& channel)
    {
        (void)key;
        (void)channel;
        return false;
    }
    // Once every entity of a save game was loaded and the bodies were made: what needs the
    // body or another entity's record (a body's saved velocities) is restored here. The
    // base puts its own free body's saved linear and angular velocity back (and wakes it),
    // and gives a kinematic body the velocities of its last move until it moves again.
    virtual void OnSaveLoaded();
    // Its own body, dynamic and not kinematic (a ragdoll's or a multi-body's bone is not).
    bool HasFreeBody() const;

    // The physics-contact interface.
    void OnPhysicsContact(const ContactPairRecord& pair, int side) override;
    // What physics asks of its owner.
    bool IsInHierarchyOf(const IPhysicsOwner* other) const override;
    bool IsHidden() const override { return (m_flags & ENTITY_HIDDEN) != 0; }
    bool IsWheeled() const override;
    bool IsGameEntity() const override { return true; }
    Vec3 GetVisibilityPoint() const override;

    // Reflected members: the class's list and the base actions.
    static const MemberList s_members;
    void ActionRemove(ActionCall* call);
    void ActionShow(ActionCall* call);
    void ActionHide(ActionCall* call);
    void ActionSetStatic(ActionCall* call);
    void ActionSetDynamic(ActionCall* call);
    void ActionEnableCollision(ActionCall* call);
    void ActionDisableCollision(ActionCall* call);
    void ActionSetRenderPin0(ActionCall* call);
    void ActionClearTargetEvents(ActionCall* call);
    // Stores the flag and passes it to every child.
    void SetShadowCaster(bool on);
    // Sets one member from text (the map-property conversions); false for an entity
    // reference or handle, or text that does not parse.
    static bool SetMemberFromText(BaseEntity* entity, const MemberInfo& info, const char* value);

    // Models. SetModelByName loads the model (the model manager's default when it does
    // not load) and finds the skin by name (a wrong name: skin 0 and an ERROR). SetModel
    // takes a render entity from the pool for the first model, waits for the draw job
    // (kernel message 121) before changing a live one's model, takes the model's bones
    // and bounds and registers the scene item again; null removes the model.
    void SetModelByName(const char* model, const char* skin);
    void SetModel(RenderModel* model, int skin);
    RenderModel* GetModelData() const;
    // Spawns the definitions listed in a "children" table and attaches them (to the
    // named joint of this entity's model when there is one). A child whose definition is
    // this entity's own or one of its spawning parents' is refused with an ERROR, and one
    // top-level spawn makes at most MAX_SPAWN_CHILDREN children in all.
    void SpawnChildren(const ScriptDict& children);
    // The sound script under the definition's key, precached; an ERROR when it is global
    // (PrecacheDefSound) or positional (PrecacheGlobalDefSound).
    void PrecacheDefSound(const char* key);
    void PrecacheGlobalDefSound(const char* key);
    // -1 when the definition has no text under the key.
    SoundChannel PlayDefSound(const char* key, const Vec3& position, bool loop = false, float pitch = 1.0f,
                              float volume = 1.0f, const Vec3& velocity = Vec3(0.0f, 0.0f, 0.0f));
    // Effects named under a definition key: free-standing at a position or a matrix, or
    // an effect entity of the definition "EffectEntity" showing it.
    void PlayDefEffectAt(const char* key, const Vec3& position);
    void PlayDefEffect(const char* key, const Matrix4& transform);
    EffectEntity* SpawnDefEffect(const char* key, bool killAfterPlay);
    // Registers the scene item (the scene's shared item when always visible).
    void RegisterSceneItem();
    // Every change of m_sceneItem goes through here, so that the render pass's copy follows.
    void SetSceneItem(i32 item);
    // What the render pass gates this entity's UpdateVisibility on (EntityInnerContainer's
    // draw list): its own scene item while UpdateVisibility is BaseEntity's and the entity
    // is not always visible, since that call does nothing in a frame that did not see the
    // item; ENTITY_DRAW_ALWAYS otherwise. RefreshDrawKey hands it to the container.
    i32 GetDrawKey() const;
    void RefreshDrawKey();
    // Moves the scene item to the entity's world bounds.
    void UpdateSceneItem();

    // Physics: the body of the solid type, kinematic (static) or dynamic; null for none.
    PhysicsActor* CreateStaticPhysics();
    PhysicsActor* CreateDynamicPhysics();
    // Binds an actor the entity made to it: owner, contact listener and, unless the
    // entity's shapes are triggers, a bounds box shape.
    static void AttachPhysicsActor(BaseEntity* entity, PhysicsActor* actor);
    // The actor's velocities, else the parent's (a gun reports its vehicle's), else zero.
    Vec3 GetLinearVelocity();
    Vec3 GetAngularVelocity();
    // Sets the velocity of a dynamic actor of its own, then of every child.
    void SetLinearVelocity(const Vec3& velocity);
    void SetAngularVelocity(const Vec3& velocity);

    // Drawing. Opacity reaches the render entity and children with render entities.
    void SetOpacity(float opacity);
    // Draws the model as the user interface's 3-D item of that index (0 to 14, in the
    // ui pass's group of the index, posed at its own world matrix in front of that pass's
    // fixed camera) in place of the world; -1 puts it back into the world.
    void ShowInUiItem(i32 index);
    i32 GetUiItem() const { return m_uiItem; }
    // Lights a top-level entity that no light entity lights with the global light.
    void ApplyGlobalLit();

    // Hierarchy. Each resolution counts one handle lookup; null for a stale handle.
    BaseEntity* GetParent() const { return m_parent.GetEntity(); }
    BaseEntity* GetFirstChild() const { return m_firstChild.GetEntity(); }
    BaseEntity* GetNextSibling() const { return m_nextSibling.GetEntity(); }
    // Binds the child to a bone of the parent (an invalid bone logs and binds bone 0) and
    // places it on that bone at once.
    static void BindChildToBone(BaseEntity* parent, BaseEntity* child, int bone);
    // The model's bone of that name, -1 without a model or such a bone.
    int FindBone(const char* name) const;
    // True when a is b, an ancestor of b or a descendant of b; false for a null a.
    static bool IsInHierarchyOf(const BaseEntity* a, const BaseEntity* b);
    // Whether b's relationship group regards a's as hostile (friendly), by the
    // relationship table. Entities of one hierarchy are friends and never enemies; with a
    // null entity or without a table the answer is false.
    static bool IsEnemyOf(const BaseEntity* a, const BaseEntity* b);
    static bool IsFriendOf(const BaseEntity* a, const BaseEntity* b);
    // Sets the AI relationship group (0..31) of the entity and all its descendants; out of
    // range logs and answers false.
    bool SetRelationshipGroup(int group);
    // Sets or clears the hidden flag of the entity and its descendants.
    void SetHidden(bool hidden);

    // World transform. Rows are axes, the fourth row the translation; forward is -z.
    const Matrix4& GetWorldMatrix();
    void GetWorldMatrix(Matrix4& out) { out = GetWorldMatrix(); }
    Vec3 GetPosition() { return GetWorldMatrix().GetTranslation(); }
    Quaternion GetRotation() { return GetWorldMatrix().ToQuaternion(); }
    Vec3 GetDirection() { return -GetWorldMatrix().GetRow(2); }
    void SetPosition(const Vec3& position);
    void SetRotation(const Quaternion& rotation);
    void SetPositionRotation(const Vec3& position, const Quaternion& rotation);
    void SetPositionDirection(const Vec3& position, const Vec3& direction);
    // Stores a world matrix into the pivot bones (several pivots: bind times world).
    void SetPivotMatrices(const Matrix4& world);

    // Bones. -1 reads the identity; other indices are below the bone count.
    const Matrix4& GetBoneMatrix(int bone);
    const Matrix4& GetBoneLocalMatrix(int bone);
    // A pose from animation: relative to the parent bone, world-space for a pivot.
    void SetBoneMatrix(int bone, const Matrix4& pose);
    // A world matrix from physics; set descendants are first localized so they follow.
    void SetBodyBoneMatrix(int bone, const Matrix4& world);
    // SetBodyBoneMatrix / SetBoneMatrix, then the children bound to the changed bones move
    // (those with their own physics stay).
    void SetBodyPose(int bone, const Matrix4& world);
    void SetBoneMatrixAndUpdate(int bone, const Matrix4& pose);
    void UpdateChildTransforms(const Bitset256& changed);
    // Turns directly set world matrices of these bones back into poses.
    void LocalizeSetBones(const Bitset256& bones);
    // Brings every dirty bone's cached world matrix up to date (before drawing).
    void UpdateAnimatedBones();
    // Takes the model's bones (null: back to one bone): the bone arrays, pivots and box;
    // every bone starts at its bind matrix and the entity keeps its world placement.
    void SetBoneModel(RenderModel* model);

    // Bounds in the entity's own frame (several pivots: recomputed from their bones).
    const Vec3* GetBoundingBox();
    void SetLocalBounds(const Vec3& min, const Vec3& max);
    void GetWorldBounds(Vec3& min, Vec3& max);
    Vec3 GetBoundsCenter();

    // The name, null when empty.
    const char* GetName() const { return m_name.IsEmpty() ? nullptr : m_name.CStr(); }
    // The definition's name, null without a definition.
    const char* GetDefName() const;
    const EntityDef* GetDef() const { return m_def; }
    void SetDef(const EntityDef* def) { m_def = def; }

    // Stores the callback (null for none), sets or clears the updating flag with it and
    // joins or leaves the container's update table.
    void SetThink(ThinkFn think);
    ThinkFn GetThink() const { return m_think; }
    // Joins (true) or leaves the update table; nothing for an entity without a handle.
    // The caller keeps the updating flag itself.
    void SetUpdating(bool updating);

    // Sets the dead flag once and posts EVENT_ENTITY_DEAD to the subscribers.
    void MarkDead();
    // Gives the entity a network id at run time; on a server only, once (an ERROR
    // otherwise).
    void AddToNetSync();
    // "Type: '%s', id: %d[, networkId = %d], def = '%s'[, name = '%s']", cut at 200.
    void GetDebugDescription(FixedString<ENTITY_DESCRIPTION_SIZE>& out) const;

    // Subscriptions to this entity's game events. The parent gets every event anyway, so
    // subscribing it adds nothing; one entry per subscriber and event.
    void Subscribe(i32 eventId, EntityId subscriber);
    void Unsubscribe(i32 eventId, EntityId subscriber);
    // Index of the event's record, -1 for none.
    int FindSubscription(i32 eventId) const;
    // One copy to each subscriber of the event's id and one to the parent.
    void PostEventToSubscribers(const GameEvent& event);
    const std::vector<EntitySubscription>& GetSubscriptions() const { return m_subscriptions; }

    // Calls Mission:name(args...) through the game hooks (vehicles and weapons reach the
    // mission this way). True when the mission had the function.
    static bool CallMission(const char* name, const MissionArg* args, int count, bool* result = nullptr);

    // The render pass draws this entity from its own copy of what it draws it by until
    // this is called (see m_flags and the fields after it).
    void ForgetDrawPlace() { m_flags.ForgetDrawPlace(); }
    u16 GetFlags() const { return m_flags; }
    bool HasFlags(u16 flags) const { return (m_flags & flags) != 0; }
    void SetFlags(u16 flags)
    {
        m_flags |= flags;
        if (flags & ENTITY_ALWAYS_VISIBLE)
            RefreshDrawKey();
    }
    void ClearFlags(u16 flags)
    {
        m_flags &= static_cast<u16>(~flags);
        if (flags & ENTITY_ALWAYS_VISIBLE)
            RefreshDrawKey();
    }
    EntityId GetId() const { return m_id; }
    EntityId GetParentId() const { return m_parent; }
    float GetThinkDelay() const { return m_thinkDelay; }
    void SetThinkDelay(float seconds) { m_thinkDelay = seconds; }

    // Fields in the order of the base entity's layout, what drawing reads beside the
    // flags. Public to the framework: the container, loaders and the entity code of other
    // modules read and write them.
    EntityFlagWord m_flags;
    // What UpdateVisibility reads of every entity it draws, beside the flags. The render
    // pass keeps a copy of these, of the flags' meaning and of the position and bones
    // (EntityDrawPlace): whatever writes them other than through the operations here
    // (SetOpacity, SetModel, ShowInUiItem, the bone and world setters, reflected member
    // writes) calls ForgetDrawPlace.
    float m_maxViewDistance;
    RenderEntity* m_renderEntity = nullptr;
    float m_opacity = 1.0f;
    // The user interface's 3-D item the model is drawn as; -1 for the world.
    i32 m_uiItem = -1;
    // Written through SetSceneItem.
    i32 m_sceneItem = -1;
    // And what UpdateVisibility reads of a drawn entity, on the next two lines: the world
    // position (the first bone's matrix, or the pivots' mean) and the bones to bring up to
    // date.
    Matrix4* m_boneMatrices;
    Bitset256 m_dirtyBones;
    u32 m_boneCount = 1;
    u32 m_pivotCount = 1;
    bool m_worldDirty = false;
    Matrix4 m_worldMatrix;
    EntityId m_id;
    EntityId m_updateId;
    EntityId m_networkId;
    EntityId m_parent;
    EntityId m_firstChild;
    EntityId m_lastChild;
    EntityId m_nextSibling;
    EntityId m_prevSibling;
    i32 m_parentBone = -1;
    i32 m_childCount = 0;
    const EntityDef* m_def = nullptr;
    float m_thinkDelay = 0.0f;
    // The container's name map points into it: rename a contained entity only through
    // EntityContainer::SetEntityName.
    FixedString<ENTITY_NAME_SIZE> m_name;
    u32 m_color = 0xFFFFFFFFu;
    float m_health = 0.0f;
    float m_maxHealth = 0.0f;
    std::vector<EntitySubscription> m_subscriptions;
    ScriptDict m_physicsDef;
    PhysicsActor* m_actor = nullptr;
    i32 m_solidType = 0;
    u32 m_physicsFlags = 0;
    i32 m_ownPhysics = 0;
    u32 m_reserved[2] = {0, 0};
    i32 m_relationshipGroup = 0;
    u32 m_updateStamp;
    bool m_shadowCaster = true;
    void* m_netBaselines[ENTITY_NET_CLIENTS] = {};
    bool m_netSync = false;
    // The own body's velocities (m/s, rad/s) as a save holds them, a free body's motion or
    // a kinematic one's last move: SaveBinary takes them from the body, OnSaveLoaded gives
    // them back. Zero for no body.
    Vec3 m_savedLinearVelocity;
    Vec3 m_savedAngularVelocity;
    bool m_netReset = false;
    float m_netResetTime = 0.0f;
    float m_lastContactTime = 0.0f;
    ThinkFn m_think = nullptr;
    // The model bone's descendants (empty without a model).
    Bitset256 GetBoneDescendants(u32 bone) const;

    Matrix4* m_boneLocalMatrices;
    Bitset256 m_setBones;
    Bitset256 m_pivots;
    Vec3 m_localBounds[2];
    // The model whose bones the entity carries (SetBoneModel); null for one bone. Held
    // by one reference.
    RenderModel* m_boneModel = nullptr;

private:
    // Fills the saved velocities from the free body (zero without one).
    void TakeBodyVelocitiesForSave();
    // The model bone's parent (-1 for a root or without a model).
    int GetBoneParent(u32 bone) const;
    // The world matrix of the cache computed from the pose (pivot) or parent and pose.
    void ComputeBone(u32 bone);
    // Calls fn on each child, first to last; a stale handle ends the walk.
    template <typename Fn>
    void ForEachChild(Fn&& fn)
    {
        u32 steps = 0;
        for (BaseEntity* c = GetFirstChild(); c && steps < ENTITY_MAX_OBJECTS; ++steps) {
            // The next handle is read first: fn may move the child elsewhere.
            const EntityId next = c->m_nextSibling;
            fn(c);
            c = next.GetEntity();
        }
    }
    void MoveBoundChildren(const Bitset256& changed, bool skipOwnPhysics);
    // The children bound to the bone or one of its descendants.
    void MoveBoundChildren(int bone);
};

// The entity that owns a physics actor or was hit by a trace; null for none or an owner
// that is no entity.
inline BaseEntity* EntityOfOwner(IPhysicsOwner* owner)
{
    return owner && owner->IsGameEntity() ? static_cast<BaseEntity*>(owner) : nullptr;
}

// Children one top-level spawn makes at most, at every depth together.
constexpr u32 MAX_SPAWN_CHILDREN = 256;
// Definitions one precache visits at most; each is visited once however often it is named.
constexpr u32 MAX_PRECACHE_DEFS = 1024;

// Finds the definition and precaches what it names; false (with an ERROR) for an
// unknown name.
bool PrecacheDef(const char* name);
// Precaches the definition's model, children and effect; false for null.
bool PrecacheDefTable(const EntityDef* def);

// Plays one random variant of the sound script at the position (not paused); a volume
// scale other than 1 is applied to the channel. -1 when nothing played.
SoundChannel PlaySoundScript(const char* name, const Vec3& position, bool loop, float pitch, float volumeScale,
                             const Vec3& velocity);

} // namespace zel::ai
