/*
 * Places a particle effect in the world as an entity and drives it from scripts, map actions,
 * properties and network snapshots. Binding an effect makes the entity visible and starts its
 * updates; Update then advances the effect until nothing is left alive, and either removes the
 * entity or stops updating it. The playback calls also record their last operation in m_netState,
 * which a snapshot carries so that the receiver can repeat it. Moving the entity moves the effect
 * with it, through an optional local transform. The objects live in a shared pool whose pages are
 * freed only when no entity is live.
 */
#include "game/entities/EffectEntity.h"

#include "net/NetDeltaContext.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/ParticleEffect.h"
#include "engine/ParticleSystem.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"
#include "kernel/Variant.h"
#include "kernel/XmlFile.h"
#include "rendersystem/HelperDraw.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

constexpr u32 DEBUG_BOX_COLOUR = 0xff009900u;

// Pool of 32 KB blocks; a freed object links the free list through its first word.
ParticlePool s_pool;
// Create raises this count and Destroy lowers it; ReleasePool refuses to free the pages until it
// is zero.
u32 s_live = 0;

// Create runs this before each allocation, so the pool's Init has to accept repeated calls with
// the same size.
void InitPool()
{
    s_pool.Init(u32(sizeof(EffectEntity)));
}

zelUnk* CreateEffectObject()
{
    return EffectEntity::Create();
}

// Effect names longer than the storage keeps would be cut and name another file.
bool NameFits(const char* name, const char* caller)
{
    // A null name counts as length 0 and passes, so callers that need a name must test for it
    // themselves.
    const size_t length = name ? std::strlen(name) : 0;
    if (length <= PARTICLE_NAME_MAX)
        return true;
    ZEL_LOG_ERROR("%s: an effect name of %u characters is too long (at most %u)", caller, unsigned(length),
                  PARTICLE_NAME_MAX);
    return false;
}

// A half extent: its size whatever its sign, 1 when it is not a number.
float Extent(float v)
{
    return std::isfinite(v) ? std::fabs(v) : 1.0f;
}

float Offset(float v)
{
    // A value that is not finite becomes 0, so one bad component cannot spoil the bounds.
    return std::isfinite(v) ? v : 0.0f;
}

// Argument 0 is the object the script called on. The result can be null, so the script functions
// test it before use.
EffectEntity* Self(IScriptCall& call)
{
    return static_cast<EffectEntity*>(call.GetObject(0, &EffectEntity::s_classDesc));
}

int Script_IsPlayed(IScriptCall& call)
{
    EffectEntity* e = Self(call);
    // A null object reports false rather than leaving the script without a value.
    call.PushBool(e && e->IsPlayed());
    return 1;
}

int Script_Start(IScriptCall& call)
{
    if (EffectEntity* e = Self(call))
        e->Start(call.GetBool(1));
    return 0;
}

int Script_Restart(IScriptCall& call)
{
    if (EffectEntity* e = Self(call))
        e->Restart(call.GetBool(1));
    return 0;
}

int Script_Stop(IScriptCall& call)
{
    if (EffectEntity* e = Self(call))
        e->Stop();
    return 0;
}

int Script_SetEffect(IScriptCall& call)
{
    EffectEntity* e = Self(call);
    const char* name = call.GetString(1);
    // This only looks the name up among the effects in storage; unlike the "effect" property, it
    // does not load the file.
    if (e && name)
        e->CreateEffect(name);
    return 0;
}

int Script_SetRate(IScriptCall& call)
{
    if (EffectEntity* e = Self(call))
        e->SetRate(call.GetFloat(1));
    return 0;
}

// The record of nulls at the end marks where the table stops, so new methods go before it.
const ScriptMethodRecord EFFECT_METHODS[] = {
    {"IsPlayed", &Script_IsPlayed, "bool", "", "return true if effect now played"},
    {"Start", &Script_Start, "void", "bool KillAfterPlay", "start effect"},
    {"Restart", &Script_Restart, "void", "bool KillAfterPlay", "restart effect from begining"},
    {"Stop", &Script_Stop, "void", "", "stop effect, but not kill"},
    {"SetEffect", &Script_SetEffect, "void", "const char* name", "setup effect prototype to entity"},
    {"SetRate", &Script_SetRate, "void", "float rate", "setup effect rate relatively base rate [0..1]"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The map property "isPlayed" is bound to m_startupPlay, the wish to play at load, and not to the
// effect's current state. The saved m_hasLocalTransform decides whether a transform follows in the
// binary save.
const MemberInfo EFFECT_MEMBERS[] = {
    ZEL_MEMBER_FIELD(EffectEntity, m_startupPlay, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "isPlayed"),
    ZEL_MEMBER_FIELD(EffectEntity, m_boundScale, MEMBER_VECTOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "boundScale"),
    ZEL_MEMBER_FIELD(EffectEntity, m_boundOffset, MEMBER_VECTOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "boundOffset"),
    ZEL_MEMBER_FIELD(EffectEntity, m_hasLocalTransform, MEMBER_BOOL, MEMBER_SAVED, nullptr),
    ZEL_MEMBER_ACTION(EffectEntity, Start),
    ZEL_MEMBER_ACTION(EffectEntity, StartKillAfterPlay),
    ZEL_MEMBER_ACTION(EffectEntity, Stop),
    ZEL_MEMBER_ACTION(EffectEntity, StopImmediately),
    ZEL_MEMBER_ACTION(EffectEntity, Pause),
    ZEL_MEMBER_ACTION(EffectEntity, Toggle),
};

} // namespace

ClassDesc EffectEntity::s_classDesc = {"EffectEntity", sizeof(EffectEntity), &CreateEffectObject,
                                       &EffectEntity::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                       EFFECT_METHODS};

const MemberList EffectEntity::s_members = {EFFECT_MEMBERS, sizeof(EFFECT_MEMBERS) / sizeof(EFFECT_MEMBERS[0]),
                                            "EffectEntity", &BaseEntity::s_members};

// ---- Pool ----

EffectEntity* EffectEntity::Create()
{
    InitPool();
    void* memory = nullptr;
    {
        MemoryTagScope tag("AI/Entities/EffectEntity");
        memory = s_pool.Alloc();
    }
    if (!memory) {
        ZEL_LOG_ERROR("EffectEntity::Create: no memory for a pool block");
        return nullptr;
    }
    // Counted only once memory is in hand, so a failed allocation leaves the live count right.
    ++s_live;
    return new (memory) EffectEntity();
}

void EffectEntity::Destroy(zelUnk* object)
{
    if (!object)
        return;
    EffectEntity* e = static_cast<EffectEntity*>(object);
    // The object was built in pool memory, so the destructor is called by hand and the slot then
    // goes back to the pool; a plain delete would hand it to the wrong allocator.
    e->~EffectEntity();
    s_pool.Free(e);
    --s_live;
}

void EffectEntity::CreatePoolBlock()
{
    // With a page already present there is nothing to prepare, so repeated calls do no more work.
    if (s_pool.GetPageCount() != 0)
        return;
    InitPool();
    // The first object carved makes the block; it waits on the free list for its use.
    MemoryTagScope tag("AI/Entities/EffectEntity");
    s_pool.Free(s_pool.Alloc());
}

void EffectEntity::ReleasePool()
{
    if (s_live != 0) {
        // Another container still holds effect entities: their memory stays.
        ZEL_LOG_ERROR("EffectEntity::ReleasePool: %u effect entities still live; the pool is kept", s_live);
        return;
    }
    s_pool.FreePages();
}

u32 EffectEntity::GetPoolBlockCount() { return s_pool.GetPageCount(); }
u32 EffectEntity::GetLiveCount() { return s_live; }

// ---- Life ----

EffectEntity::EffectEntity()
{
    SetClassDesc(&s_classDesc);
    // Out of the visibility pass and not updating until an effect is bound.
    m_flags |= ENTITY_NOT_RENDERABLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
}

EffectEntity::~EffectEntity()
{
    // The particle systems are released here, before Destroy returns this object's memory to the
    // pool.
    m_effect.ReleaseSystems();
}

const MemberList* EffectEntity::GetMembers() const
{
    return &s_members;
}

// The flag is set in any case, but SetUpdating is called only for an entity that has an id and no
// update id yet. This keeps repeated calls from registering it twice.
void EffectEntity::StartUpdating()
{
    m_flags |= ENTITY_UPDATING;
    if (m_id != ENTITY_ID_NONE && m_updateId == ENTITY_ID_NONE)
        SetUpdating(true);
}

void EffectEntity::StopUpdating()
{
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    // The mirror of StartUpdating: only an entity that holds an update id is taken out.
    if (m_id != ENTITY_ID_NONE && m_updateId != ENTITY_ID_NONE)
        SetUpdating(false);
}

Matrix4 EffectEntity::EffectTransform(const Matrix4& world) const
{
    // The local transform goes on the left, so it acts within the entity's own space before the
    // world matrix places it.
    return m_hasLocalTransform ? m_localTransform * world : world;
}

const char* EffectEntity::GetEffectName() const
{
    return m_effect.definition ? m_effect.definition->name.CStr() : "";
}

// Binds an effect already in storage. A name that is too long, or a missing storage, leaves the
// current effect and the flags as they were.
void EffectEntity::CreateEffect(const char* name)
{
    if (!NameFits(name, "EffectEntity::CreateEffect"))
        return;
    ParticlesStorage* storage = ParticlesStorage::Get();
    if (!storage)
        return;
    ParticleEffect* def = storage->FindEffect(name ? name : "");
    const Matrix4 at = EffectTransform(GetWorldMatrix());
    // The effect starts at the entity's present place with its local transform included, the same
    // composition that SetWorldMatrix uses for later moves.
    m_effect.Init(def, m_sceneItem, at, m_maxViewDistance);
    StartUpdating();
    m_flags &= static_cast<u16>(~ENTITY_NOT_RENDERABLE);
}

void EffectEntity::LoadAndCreateEffect(const char* name)
{
    if (!NameFits(name, "EffectEntity::CreateEffect"))
        return;
    // Loading comes first because CreateEffect only searches the storage.
    if (ParticlesStorage* storage = ParticlesStorage::Get())
        storage->LoadEffect(name);
    CreateEffect(name);
}

void EffectEntity::Start(bool killAfterPlay)
{
    m_effect.Start(killAfterPlay);
    m_netState = EFFECT_NET_STARTED;
    // An entity whose effect had died out was dropped from updating, so each start has to bring it
    // back.
    StartUpdating();
}

void EffectEntity::Restart(bool killAfterPlay)
{
    m_effect.killAfterPlay = killAfterPlay ? 1 : 0;
    m_effect.playing = 1;
    // Unlike Start, this sets the playback fields directly, rewinding the clock to 0 and
    // restarting every system of the instance.
    m_effect.effectTime = 0.0f;
    for (u32 i = 0; i < m_effect.systemCount; ++i)
        m_effect.systems[i]->Restart();
    m_netState = EFFECT_NET_RESTARTED;
    StartUpdating();
}

// Updating is left on here, so particles still in the air can finish; Update switches it off when
// none remain.
void EffectEntity::Stop()
{
    m_effect.Stop();
    m_netState = EFFECT_NET_STOPPED;
}

void EffectEntity::StopImmediately()
{
    m_effect.Reset();
    m_netState = EFFECT_NET_STOPPED_IMMEDIATELY;
}

void EffectEntity::Pause()
{
    m_effect.playing = 0;
    // Update counts a distance-suspended effect as alive, so this mark is cleared along with
    // playing.
    m_effect.distanceSuspended = 0;
    for (u32 i = 0; i < m_effect.systemCount; ++i)
        m_effect.systems[i]->Stop();
    m_netState = EFFECT_NET_PAUSED;
}

void EffectEntity::KillAfterPlay()
{
    m_effect.killAfterPlay = 1;
    // Removal happens in Update, so an idle entity must be updating again for the request to be
    // carried out.
    StartUpdating();
}

// Keeps the rate within 0 to 1: 0.25 stays as it is, 3 becomes 1 and -1 becomes 0.
void EffectEntity::SetRate(float rate)
{
    // Written so that NaN fails the first test.
    m_effect.rate = rate > 0.0f ? (rate < 1.0f ? rate : 1.0f) : 0.0f;
}

void EffectEntity::ActionStart(ActionCall*) { Start(false); }
void EffectEntity::ActionStartKillAfterPlay(ActionCall*) { Start(true); }
void EffectEntity::ActionStop(ActionCall*) { Stop(); }
void EffectEntity::ActionStopImmediately(ActionCall*) { StopImmediately(); }
void EffectEntity::ActionPause(ActionCall*) { Pause(); }

void EffectEntity::ActionToggle(ActionCall*)
{
    // A paused or finished effect is not playing, so toggling it takes the Start branch.
    if (IsPlayed())
        Stop();
    else
        Start(false);
}

// ---- Entity operations ----

void EffectEntity::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    const char* effect = nullptr;
    // A definition without a string under "effect" leaves the entity unbound, and a later call can
    // still bind one.
    if (def.GetType("effect") == ScriptValueType::String && def.GetString("effect", effect))
        LoadAndCreateEffect(effect);
    // After the effect: binding one clears the flag.
    const char* text = nullptr;
    bool flag = false;
    // The definition may give this value as text or as a bool; any other type leaves it unchanged.
    if (def.GetType("staticBehaviour") == ScriptValueType::String && def.GetString("staticBehaviour", text))
        m_effect.staticBehaviour = StrToBool(text) ? 1 : 0;
    else if (def.GetType("staticBehaviour") == ScriptValueType::Bool && def.GetBool("staticBehaviour", flag))
        m_effect.staticBehaviour = flag ? 1 : 0;
}

void EffectEntity::Update()
{
    // Without an effect nothing can live: a started empty entity does not stay in the table.
    const bool lives = m_effect.definition &&
                       (m_effect.playing || m_effect.distanceSuspended || m_effect.GetParticleCount() > 0);
    // An effect that has stopped emitting still lives while it has particles. Once nothing lives,
    // killAfterPlay chooses between removing the entity and merely resting it until the next
    // start.
    if (!lives) {
        if (m_effect.killAfterPlay)
            Remove();
        else
            StopUpdating();
        return;
    }
    m_effect.Update(EntityContainer::s_frameTime);
}

void EffectEntity::RebuildBounds()
{
    // The bounds are the offset plus and minus the extents. A scale of (2, -3, 1) with an offset
    // of (0, 1, 0) gives a box from (-2, -2, -1) to (2, 4, 1).
    const Vec3 half(Extent(m_boundScale.x), Extent(m_boundScale.y), Extent(m_boundScale.z));
    const Vec3 centre(Offset(m_boundOffset.x), Offset(m_boundOffset.y), Offset(m_boundOffset.z));
    SetLocalBounds(centre - half, centre + half);
    UpdateSceneItem();
}

void EffectEntity::WriteSnapshot(NetDeltaContext& ctx)
{
    const Matrix4& world = GetWorldMatrix();
    // The && chain stops at the first write that fails. Position, rotation and a 3-bit state go
    // out in the order ReadSnapshot expects.
    ctx.WriteVec3(world.GetTranslation()) && ctx.WriteQuat(world.ToQuaternion()) &&
        ctx.WriteBits(static_cast<u32>(m_netState) & 7u, 3);
}

void EffectEntity::ReadSnapshot(NetDeltaContext& ctx, float blend)
{
    Vec3 position;
    Quaternion rotation;
    u32 state = 0;
    // The whole record is read before anything is applied, so a failed read changes nothing and a
    // zero blend still consumes its data.
    if (!(ctx.ReadVec3(position) && ctx.ReadQuat(rotation) && ctx.ReadBits(state, 3)))
        return;
    // Written this way so that a NaN blend also leaves the entity where it is.
    if (!(blend > 0.0f))
        return;
    const Matrix4& world = GetWorldMatrix();
    const Quaternion q = Quaternion::SlerpClamped(world.ToQuaternion(), rotation.GetNormalized(), blend);
    Matrix4 m = q.ToMatrix();
    // Position and rotation move only part of the way to the received values: from x 0 towards x
    // 10, a blend of 0.25 gives 2.5.
    m.SetTranslation(Vec3::Lerp(world.GetTranslation(), position, blend));
    SetWorldMatrix(m);
    // A state is replayed only when it differs from the local one. The operations below store
    // their own state, so the same snapshot value does not start the effect afresh each time.
    if (static_cast<i32>(state) == m_netState)
        return;
    switch (state) {
    case EFFECT_NET_STARTED: Start(false); break;
    case EFFECT_NET_RESTARTED: Restart(false); break;
    case EFFECT_NET_STOPPED: Stop(); break;
    case EFFECT_NET_STOPPED_IMMEDIATELY: StopImmediately(); break;
    case EFFECT_NET_PAUSED: Pause(); break;
    default: break; // 0 replays nothing; 6 and 7 name no operation
    }
}

bool EffectEntity::PostSpawn()
{
    // The scale and offset may have been set as plain members, so the bounds are rebuilt from them
    // before the base class finishes the spawn.
    RebuildBounds();
    return BaseEntity::PostSpawn();
}

void EffectEntity::UpdateVisibility()
{
    // Hiding only withholds the effect from rendering; Update does not look at this flag, so the
    // particles still age.
    if (!(m_flags & ENTITY_HIDDEN))
        m_effect.SubmitForRender();
}

void EffectEntity::UpdateRenderEntity(bool alwaysVisible)
{
    BaseEntity::UpdateRenderEntity(alwaysVisible);
    // Read after the base call, which may change the scene item, so that the effect does not keep
    // an outdated pointer.
    m_effect.sceneItem = m_sceneItem;
}

bool EffectEntity::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out) || !m_effect.Save(out))
        return false;
    // The transform is written last and only when the flag is set. LoadBinary relies on the same
    // order and the same condition.
    return !m_hasLocalTransform || out.WriteTransform(m_localTransform);
}

bool EffectEntity::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    if (!m_effect.LoadFrom(in)) {
        ZEL_LOG_ERROR("EffectEntity::LoadBinary: the effect of '%s' (id %d) does not read from '%s'",
                      GetName() ? GetName() : "", m_id.value, in.GetName());
        return false;
    }
    // The scene item is this run's own pointer, so it is set again after the effect has been read.
    m_effect.sceneItem = m_sceneItem;
    if (m_hasLocalTransform) {
        // Seven 32-bit floats make the 28 bytes: three for the position, then four for the
        // rotation.
        u8 bytes[28];
        float v[7];
        if (in.Read(bytes, sizeof bytes) != sizeof bytes) {
            ZEL_LOG_ERROR("EffectEntity::LoadBinary: the local transform of '%s' (id %d) is cut short in '%s'",
                          GetName() ? GetName() : "", m_id.value, in.GetName());
            return false;
        }
        for (u32 i = 0; i < 7; ++i) {
            // The bytes are joined lowest first, whatever the machine's own order. For example, 00
            // 00 80 3F becomes 0x3F800000, which is 1.0.
            const u32 bits = u32(bytes[i * 4]) | (u32(bytes[i * 4 + 1]) << 8) | (u32(bytes[i * 4 + 2]) << 16) |
                             (u32(bytes[i * 4 + 3]) << 24);
            std::memcpy(&v[i], &bits, 4);
            // A NaN or infinity is refused here, before it can reach the matrix and every position
            // derived from it.
            if (!std::isfinite(v[i])) {
                ZEL_LOG_ERROR("EffectEntity::LoadBinary: the local transform of '%s' (id %d) is not finite in '%s'",
                              GetName() ? GetName() : "", m_id.value, in.GetName());
                return false;
            }
        }
        Quaternion q(v[3], v[4], v[5], v[6]);
        // Stored values may be slightly off unit length, and the matrix should hold a pure
        // rotation.
        q.Normalize();
        m_localTransform = q.ToMatrix();
        m_localTransform.SetTranslation(Vec3(v[0], v[1], v[2]));
    }
    return true;
}

void EffectEntity::SetWorldMatrix(const Matrix4& m)
{
    // From where the instance is (its local transform included) to where it goes.
    const Matrix4 previous = m_effect.transform;
    m_effect.MoveTo(EffectTransform(m), previous);
    BaseEntity::SetWorldMatrix(m);
}

void EffectEntity::MoveWorldMatrix(const Matrix4& m)
{
    // A copy, not a reference, so the old place stays available even if MoveTo overwrites the
    // effect's transform.
    const Matrix4 previous = m_effect.transform;
    m_effect.MoveTo(EffectTransform(m), previous);
    BaseEntity::MoveWorldMatrix(m);
}

void EffectEntity::DebugDraw()
{
    Vec3 lo, hi;
    GetWorldBounds(lo, hi);
    rend::HelperDraw::Box(lo, hi, Matrix4(), DEBUG_BOX_COLOUR);
    rend::HelperDraw::Axes(GetWorldMatrix());
}

bool EffectEntity::SetProperty(const char* name, const char* value)
{
    if (!name)
        return false;
    if (StrCmp(name, "effect") == 0) {
        // An empty or overlong name is refused, and the effect already bound stays.
        if (StrIsEmpty(value) || !NameFits(value, "EffectEntity::SetProperty"))
            return false;
        LoadAndCreateEffect(value);
        return true;
    }
    if (StrCmp(name, "isPlayed") == 0) {
        const bool on = StrToBool(value);
        if (on)
            Start(false);
        else
            Stop();
        // Besides acting at once, the choice is kept in the member that Load tests and that is
        // saved with the entity.
        m_startupPlay = on;
        return true;
    }
    if (StrCmp(name, "staticBehaviour") == 0) {
        m_effect.staticBehaviour = StrToBool(value) ? 1 : 0;
        return true;
    }
    // The base class stores the value first; only then can the bounds be rebuilt from the new
    // scale or offset.
    const bool taken = BaseEntity::SetProperty(name, value);
    if (StrCmp(name, "boundScale") == 0 || StrCmp(name, "boundOffset") == 0)
        RebuildBounds();
    return taken;
}

bool EffectEntity::GetProperty(const char* name, Variant& out)
{
    if (name && StrCmp(name, "effect") == 0) {
        // With no effect bound this gives an empty string and still reports the property as known.
        out.SetString(GetEffectName());
        return true;
    }
    if (name && StrCmp(name, "staticBehaviour") == 0) {
        out.SetBool(m_effect.staticBehaviour != 0);
        return true;
    }
    return BaseEntity::GetProperty(name, out);
}

bool EffectEntity::Load(const XmlFileNode& element)
{
    if (!BaseEntity::Load(element))
        return false;
    XmlFileNode node(element);
    const char* effect = node.GetAttribute("Effect");
    if (!StrIsEmpty(effect))
        LoadAndCreateEffect(effect);
    const char* staticText = node.GetAttribute("staticBehaviour");
    // Read after the effect is bound, because binding resets this setting. A missing attribute
    // leaves the value as it is.
    if (!StrIsEmpty(staticText))
        m_effect.staticBehaviour = StrToBool(staticText) ? 1 : 0;
    m_effect.maxDistance = m_maxViewDistance;
    if (!m_startupPlay) {
        // Bound but not playing: nothing advances until an action or call starts it, and
        // IsPlayed tells the truth.
        m_effect.Stop();
        StopUpdating();
    }
    return true;
}

bool EffectEntity::Save(XmlFileNode& node)
{
    if (!BaseEntity::Save(node))
        return false;
    const char* defEffect = nullptr;
    if (m_def && m_def->table.GetType("effect") == ScriptValueType::String &&
        m_def->table.GetString("effect", defEffect) && m_effect.definition) {
        // FixedPath keeps the first 260 characters.
        FixedPath wanted(defEffect);
        // Both paths are normalised before they are compared, so a mere difference in spelling
        // does not count as a different effect.
        wanted.NormalizePath();
        FixedPath bound(GetEffectName());
        bound.NormalizePath();
        if (StrCmp(wanted.CStr(), bound.CStr()) != 0)
            node.SetAttribute("Effect", GetEffectName());
    }
    if (m_effect.staticBehaviour)
        node.SetAttribute("staticBehaviour", "1");
    return true;
}

// ---- Spawning ----

EffectEntity* SpawnEffectEntity(const char* defName)
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container && defName ? container->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    // The definition may belong to another class. The cast below would then be invalid, so the
    // entity is removed again and null returned.
    if (!e->IsA(&EffectEntity::s_classDesc)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<EffectEntity*>(e);
}

EffectEntity* SpawnStartedEffectEntity(const char* defName, const char* effect, bool killAfterPlay)
{
    EffectEntity* e = SpawnEffectEntity(defName);
    if (!e)
        return nullptr;
    // A null effect keeps whatever the definition bound. A given one is bound before Start, so
    // that Start acts on the new instance.
    if (effect)
        e->CreateEffect(effect);
    e->Start(killAfterPlay);
    return e;
}

u32 CountEffectEntityParticles()
{
    EntityContainer* container = EntityContainer::Get();
    if (!container)
        return 0;
    u32 n = 0;
    EntityInnerContainer& table = container->GetMainTable();
    // The table is a linked list of indices, and a negative index ends the walk. A node may hold
    // no object, hence the null test.
    for (i32 i = table.GetHead(); i >= 0; i = table.GetNode(i).next) {
        BaseEntity* e = table.GetNode(i).object;
        if (e && e->IsA(&EffectEntity::s_classDesc))
            n += static_cast<EffectEntity*>(e)->GetParticleCount();
    }
    return n;
}

// ---- The asset preview ----

EffectEntity* SpawnParticlePreview(const char* effect)
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* spawned = container ? container->SpawnEntity("EffectEntity", PARTICLE_PREVIEW_NAME) : nullptr;
    if (!spawned || !spawned->IsA(&EffectEntity::s_classDesc)) {
        // An entity of the wrong class is removed, so it does not stay behind under the preview's
        // name.
        if (spawned)
            spawned->Remove();
        ZEL_LOG_ERROR("Can't create 'EffectEntity'");
        return nullptr;
    }
    EffectEntity* e = static_cast<EffectEntity*>(spawned);
    // The preview's scene has no zones to see an item through: it is drawn always.
    e->UpdateRenderEntity(true);
    // The file is loaded before CreateEffect looks for it; without a storage both steps do nothing
    // and the entity is returned unbound.
    if (ParticlesStorage* storage = ParticlesStorage::Get())
        storage->LoadEffect(effect);
    e->CreateEffect(effect);
    e->SetPositionRotation(Vec3(0.0f, 0.0f, 0.0f), Quaternion());
    return e;
}

EffectEntity* FindParticlePreview()
{
    EntityContainer* container = EntityContainer::Get();
    BaseEntity* e = container ? container->FindEntityByName(PARTICLE_PREVIEW_NAME) : nullptr;
    // The lookup goes by name alone, so the class is checked before the cast.
    return e && e->IsA(&EffectEntity::s_classDesc) ? static_cast<EffectEntity*>(e) : nullptr;
}

void RunParticlePreviewCommand(ParticlePreviewCommand command)
{
    EffectEntity* e = FindParticlePreview();
    // With no preview in the scene, the command is quietly ignored.
    if (!e)
        return;
    switch (command) {
    case ParticlePreviewCommand::Stop:
        e->Stop();
        break;
    case ParticlePreviewCommand::Start:
        e->Start(false);
        break;
    case ParticlePreviewCommand::Restart:
        e->Restart(false);
        break;
    }
}

void TintParticlePreview(u32 colour)
{
    if (EffectEntity* e = FindParticlePreview()) {
        // The top byte is masked off, so 0xFF336699 is kept as 0x00336699. The entity and its
        // effect both receive the result, so the two stay in step.
        e->m_color = colour & 0x00FFFFFFu;
        e->m_effect.tint = e->m_color;
    }
}

} // namespace zel::ai
