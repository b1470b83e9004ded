// Multi-body set pieces: breakable constructions and their cascade, breaking joints, loose
// breakables and gib sets.
#include "game/level/MultiBodies.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/ParticlesStorage.h"
#include "game/entities/EntityDefs.h"
#include "game/level/BreakableEntity.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "physics/PhysicsJoint.h"

namespace zel::ai {

namespace {

// Link weights are kept within this, so that no sum of them can overflow.
constexpr i32 MULTIBODY_WEIGHT_LIMIT = 1000000;

// Factory for the class descriptors below. The tag object lives until the return, so the
// allocation happens inside its scope, and the nothrow form makes a failed allocation come back as
// null instead of an exception.
template <class T>
zelUnk* CreateMultiBodyObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) T;
}

// A part counts as held while it cannot move by itself: it is static, or dynamic but switched to
// kinematic. The cascade uses this to pass over parts that are already loose.
bool MultiBodyHeld(const PhysicsActor* a)
{
    return !a->IsDynamic() || a->IsKinematic();
}

// Freezes a body in place by making it kinematic. Static actors and controllers are left as they
// are; SelfDestructor::OnImpact tests the same condition when it lets a part go, so the two must
// stay in step.
void MultiBodyHold(PhysicsActor* a)
{
    if (a->IsDynamic() && !(a->flags & PhysicsActor::STATE_CONTROLLER))
        a->SetKinematic(true);
}

// Takes 64 bits so that callers can add or subtract two 32-bit weights first and clamp afterwards:
// 900000 + 300000 arrives as 1200000 and leaves as 1000000.
i32 MultiBodyClampWeight(i64 w)
{
    return w > MULTIBODY_WEIGHT_LIMIT ? MULTIBODY_WEIGHT_LIMIT : (w < -MULTIBODY_WEIGHT_LIMIT ? -MULTIBODY_WEIGHT_LIMIT : i32(w));
}

// Returns the index of the first part with this name, or -1 for a null or unknown name. Parts
// without a name are passed over, and where several parts share one, links resolve to the first.
int MultiBodyPartByName(const SelfDestructor& d, const char* name)
{
    if (!name)
        return -1;
    for (i32 i = 0; i < d.count; ++i)
        if (d.parts[i].actor->name && std::strcmp(d.parts[i].actor->name, name) == 0)
            return i;
    return -1;
}

// Gives null for a null actor and also for an owner that is not a BaseEntity. OnPhysicsContact
// relies on that to tell level geometry from entities.
BaseEntity* MultiBodyOwner(const PhysicsActor* a)
{
    return a ? dynamic_cast<BaseEntity*>(a->owner) : nullptr;
}

// Reads a text key of the entity's definition and folds every way of having no text into null: no
// definition, another value type, a failed read or an empty string. Callers can therefore use the
// result as a plain presence test.
const char* MultiBodyDefText(const BaseEntity& e, const char* key)
{
    const char* s = nullptr;
    const EntityDef* def = e.GetDef();
    if (!def || def->table.GetType(key) != ScriptValueType::String || !def->table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

// Indexes the list of links of part k: the remaining weight is the sum of every link's
// weight, and each link to a part is remembered for the cascade.
void MultiBodyIndexLinks(SelfDestructor& d, i32 k, const ScriptDict& list)
{
    SelfDestructor::Part& part = d.parts[k];
    int counter = 0;
    if ((list.GetType("counter") == ScriptValueType::Int || list.GetType("counter") == ScriptValueType::Float) &&
        list.GetInt("counter", counter))
        part.counter = MultiBodyClampWeight(counter);
    // Summed in 64 bits, because a long list of links at the weight limit could pass the 32-bit
    // range before the clamp at the end.
    i64 total = 0;
    const int n = list.GetLength();
    for (int j = 0; j < n; ++j) {
        const char* name = nullptr;
        // A link given as a bare name weighs 1; a link given as a table holds the name first and
        // may hold a weight second. The links "a" and {"b", 3} make a total of 4.
        int weight = 1;
        const ScriptValueType type = list.GetTypeByIndex(j);
        if (type == ScriptValueType::String) {
            list.GetStringByIndex(j, name);
        } else if (type == ScriptValueType::Table) {
            // The name stays valid while the list holds the link's table.
            ScriptDict link;
            if (!list.GetDictByIndex(j, link) || link.GetTypeByIndex(0) != ScriptValueType::String ||
                !link.GetStringByIndex(0, name))
                continue;
            const ScriptValueType wt = link.GetTypeByIndex(1);
            if (wt == ScriptValueType::Int || wt == ScriptValueType::Float)
                link.GetIntByIndex(1, weight);
            weight = MultiBodyClampWeight(weight);
        } else {
            continue;
        }
        // The weight counts even when the name matches no part. Nothing in the cascade can take
        // such a weight away again, so it keeps holding the part.
        total += weight;
        const int src = MultiBodyPartByName(d, name);
        if (src >= 0) {
            // Bit k of a part's mask says that part k hangs on it. The mask has 64 bits, so
            // SELF_DESTRUCTOR_MAX_PARTS must not go above 64. Repeated links to the same part add
            // up in linkWeight, because the cascade visits the pair once per release.
            d.dependents[src] |= u64(1) << k;
            d.linkWeight[k][src] = MultiBodyClampWeight(i64(d.linkWeight[k][src]) + weight);
        }
    }
    part.weight = MultiBodyClampWeight(total);
}

} // namespace

// ---- SelfDestructor ----

int SelfDestructor::FindPart(const PhysicsActor* actor) const
{
    for (i32 i = 0; i < count; ++i)
        if (parts[i].actor == actor)
            return i;
    return -1;
}

// Rebuilds the part table from scratch and freezes the bodies. Null actors are skipped, so a
// part's index may differ from its body's index. The links pointer is kept rather than copied: the
// dictionary has to outlive d.
void SelfDestructor::Init(SelfDestructor& d, const ScriptDict* links, PhysicsActor** actors, int count,
                          float breakImpulse)
{
    // The part arrays have a fixed size. Actors past the limit are reported and then ignored: they
    // are neither frozen nor marked as parts.
    if (count > i32(SELF_DESTRUCTOR_MAX_PARTS)) {
        ZEL_LOG_ERROR("Too many breakable parts (%d but %d maximum allowed)", count, int(SELF_DESTRUCTOR_MAX_PARTS));
        count = i32(SELF_DESTRUCTOR_MAX_PARTS);
    }
    d.count = 0;
    d.breakImpulse = breakImpulse;
    d.links = links && links->IsValid() ? links : nullptr;
    std::memset(d.dependents, 0, sizeof(d.dependents));
    std::memset(d.linkWeight, 0, sizeof(d.linkWeight));
    for (int i = 0; i < count; ++i) {
        PhysicsActor* a = actors ? actors[i] : nullptr;
        if (!a)
            continue;
        // A body with this flag is frozen but never entered as a part, so the cascade cannot
        // release it, and a link that names it finds no part.
        if (a->userFlags & MULTIBODY_USER_HELD) {
            MultiBodyHold(a);
            continue;
        }
        a->userFlags |= MULTIBODY_USER_PART;
        MultiBodyHold(a);
        d.parts[d.count++] = Part{a, 0, 0, false};
    }
    if (!d.links)
        return;
    // Needs a second pass, because a list may name a part that comes later in the array. A part
    // without a name or a list gets no links and can come loose by a direct hit alone.
    for (i32 k = 0; k < d.count; ++k) {
        const char* name = d.parts[k].actor->name;
        ScriptDict list;
        if (name && d.links->GetType(name) == ScriptValueType::Table && d.links->GetDict(name, list))
            MultiBodyIndexLinks(d, k, list);
    }
}

// Releases the part that was hit and then whatever no longer has enough support, and returns how
// many parts were released. Released parts go through a stack; for each one the weights of its
// dependents are lowered, and a dependent that falls to its counter is pushed in turn. The lowered
// weights stay in d, so damage from earlier impacts adds up.
int SelfDestructor::OnImpact(const Vec3& impulse, SelfDestructor& d, BaseEntity* cause, PhysicsActor* hit)
{
    // The comparison is written negated so that an impulse that is not a number is turned away
    // too. Parts that are already loose take no further part.
    if (!hit || !MultiBodyHeld(hit) || !(hit->userFlags & MULTIBODY_USER_PART) || !(impulse.Length() >= d.breakImpulse))
        return 0;
    int first = MultiBodyPartByName(d, hit->name);
    if (first < 0)
        first = d.FindPart(hit);
    if (first < 0)
        return 0;
    // The marks belong to one run of the cascade and are set anew here. Parts loosened by earlier
    // impacts are recognised by MultiBodyHeld instead.
    for (i32 i = 0; i < d.count; ++i) {
        const char* name = d.parts[i].actor->name;
        d.parts[i].broken = name && hit->name ? std::strcmp(name, hit->name) == 0 : d.parts[i].actor == hit;
    }
    // Each part is pushed once at most (it is marked broken first), so the stack stays far
    // below its limit; the limit guards it all the same.
    i32 stack[SELF_DESTRUCTOR_MAX_PARTS + 1];
    u32 top = 0;
    stack[top++] = first;
    int released = 0;
    ScriptDict ai;
    const bool callback = MultiBodyEntity::FindAiFunction(ai, "OnBreakableConstruction");
    while (top > 0) {
        const i32 n = stack[--top];
        PhysicsActor* a = d.parts[n].actor;
        // The reverse of MultiBodyHold. A static part or a controller is not changed, yet it still
        // counts as released and still passes the loss of support on to its dependents.
        if (a->IsDynamic() && !(a->flags & PhysicsActor::STATE_CONTROLLER))
            a->SetKinematic(false);
        if (a->IsDynamic())
            a->WakeUp(0.4f);
        ++released;
        if (callback && ai.BeginMethodCall("OnBreakableConstruction")) {
            ai.PushObject(cause);
            ai.PushObject(MultiBodyOwner(a));
            ai.PushString(a->name);
            ai.PushVec3(a->pose.GetTranslation());
            ai.PushQuat(a->pose.ToQuaternion());
            ai.CallVoid();
        }
        // Walks the set bits from the lowest up: rest & (rest - 1) clears the lowest one, so a
        // mask of binary 10100 yields parts 2 and 4. The loop condition also keeps zero away from
        // __builtin_ctzll, whose result is undefined for it.
        for (u64 rest = d.dependents[n]; rest; rest &= rest - 1) {
            const i32 k = __builtin_ctzll(rest);
            Part& q = d.parts[k];
            if (q.broken || !MultiBodyHeld(q.actor))
                continue;
            q.weight = MultiBodyClampWeight(i64(q.weight) - d.linkWeight[k][n]);
            // With links weighing 1 and 3 and a counter of 1, losing the first leaves 3 and the
            // part holds; losing the second as well leaves 0 and it breaks. With the default
            // counter of 0 the whole weight has to go.
            if (q.counter >= q.weight) {
                q.broken = true;
                if (top < SELF_DESTRUCTOR_MAX_PARTS + 1 && top < SELF_DESTRUCTOR_MAX_STACK)
                    stack[top++] = k;
            }
        }
    }
    return released;
}

// ---- BreakableConstruction ----

ClassDesc BreakableConstruction::s_classDesc = {"BreakableConstruction", sizeof(BreakableConstruction),
                                                &CreateMultiBodyObject<BreakableConstruction>, &zelUnk::Destroy,
                                                &MultiBodyEntity::s_classDesc};

BreakableConstruction::BreakableConstruction()
{
    SetClassDesc(&s_classDesc);
}

BreakableConstruction::~BreakableConstruction() = default;

// Reads the impulse threshold and the link table. Both must be in place before CreatePhysics,
// which hands them to the SelfDestructor. A threshold that is absent or of another type leaves the
// present value.
void BreakableConstruction::Spawn(const ScriptDict& def)
{
    MultiBodyEntity::Spawn(def);
    float impulse = m_breakImpulse;
    if ((def.GetType("break_impulse") == ScriptValueType::Float || def.GetType("break_impulse") == ScriptValueType::Int) &&
        def.GetFloat("break_impulse", impulse)) {
        // A value that is not a number would break every part at the lightest touch.
        if (std::isnan(impulse))
            ZEL_LOG_ERROR("BreakableConstruction '%s': 'break_impulse' is not a number", GetDefName() ? GetDefName() : "");
        else
            m_breakImpulse = impulse;
    }
    if (def.GetType("breaking_links") == ScriptValueType::Table)
        def.GetDict("breaking_links", m_breakingLinks);
}

bool BreakableConstruction::CreatePhysics()
{
    if (!CreateMultiBodyPhysics(true))
        return false;
    SelfDestructor::Init(m_destructor, m_breakingLinks.IsValid() ? &m_breakingLinks : nullptr, m_parts.bodies,
                         m_parts.bodyCount, m_breakImpulse);
    return true;
}

void BreakableConstruction::OnImpact(PhysicsActor* actor, const Vec3& impulse, const Vec3&, BaseEntity* source)
{
    SelfDestructor::OnImpact(impulse, m_destructor, source, actor);
}

// ---- BreakableJoint ----

ClassDesc BreakableJoint::s_classDesc = {"BreakableJoint", sizeof(BreakableJoint),
                                         &CreateMultiBodyObject<BreakableJoint>, &zelUnk::Destroy,
                                         &MultiBodyEntity::s_classDesc};

BreakableJoint::BreakableJoint()
{
    SetClassDesc(&s_classDesc);
}

// The joints hold a plain pointer to this entity as their listener. It is cleared so that a joint
// that breaks later does not call into a destroyed object.
BreakableJoint::~BreakableJoint()
{
    for (i32 i = 0; i < m_parts.jointCount; ++i)
        if (m_parts.joints[i])
            m_parts.joints[i]->listener = nullptr;
}

// Clears the record of reported joints along with building new ones, so that rebuilt joints can
// report again. If the build fails, no listener is attached.
bool BreakableJoint::CreatePhysics()
{
    const bool ok = CreateMultiBodyPhysics(true);
    m_reported = 0;
    if (ok)
        for (i32 i = 0; i < m_parts.jointCount; ++i)
            if (m_parts.joints[i])
                m_parts.joints[i]->listener = this;
    return ok;
}

// Reports each joint once, by its bit in m_reported, so joint indexes must stay below 64. The
// break actions fire per joint, not once for the whole entity; a joint that does not belong to
// this entity is ignored.
void BreakableJoint::OnJointBreak(PhysicsJoint* joint, float)
{
    i32 index = -1;
    for (i32 i = 0; i < m_parts.jointCount; ++i)
        if (m_parts.joints[i] == joint)
            index = i;
    if (index < 0 || (m_reported & (u64(1) << index)))
        return;
    // Marked before the script and the actions run, so that a second break report for this joint
    // during them is dropped.
    m_reported |= u64(1) << index;
    ScriptDict ai;
    if (BeginAiCall(ai, "OnBreakableJoint")) {
        ai.PushObject(this);
        ai.PushString(joint->name);
        ai.CallVoid();
    }
    ActionList::FireForEntity(m_onBreak, nullptr, this);
}

// ---- BreakableSimple ----

ClassDesc BreakableSimple::s_classDesc = {"BreakableSimple", sizeof(BreakableSimple),
                                          &CreateMultiBodyObject<BreakableSimple>, &zelUnk::Destroy,
                                          &MultiBodyEntity::s_classDesc};

BreakableSimple::BreakableSimple()
{
    SetClassDesc(&s_classDesc);
}

// Besides loading the effect and sound, enters the entity with TrafficatorSigns when its
// definition asks for it. The entry is taken out on the first entity contact or in Remove.
void BreakableSimple::Precache()
{
    MultiBodyEntity::Precache();
    if (const char* effect = MultiBodyDefText(*this, "break_effect"))
        if (ParticlesStorage* storage = ParticlesStorage::Get())
            storage->LoadEffect(effect);
    if (MultiBodyDefText(*this, "break_sound"))
        PrecacheDefSound("break_sound");
    bool trafficator = false;
    if (m_def && m_def->table.GetType("trafficator") == ScriptValueType::Bool &&
        m_def->table.GetBool("trafficator", trafficator) && trafficator)
        TrafficatorSigns::Register(this);
}

bool BreakableSimple::CreatePhysics()
{
    return CreateMultiBodyPhysics(false);
}

// Takes note of the first impact and leaves the script call to Update. The breaker is kept by id,
// since the entity may be gone by then. An impact taken first also closes the contact path below,
// with its actions, effect and sound.
void BreakableSimple::OnImpact(PhysicsActor*, const Vec3&, const Vec3&, BaseEntity* source)
{
    if (m_broken || m_hit || m_released)
        return;
    m_breaker = source ? source->GetId() : EntityId();
    m_hit = true;
}

void BreakableSimple::OnPhysicsContact(const ContactPairRecord& pair, int side)
{
    MultiBodyEntity::OnPhysicsContact(pair, side);
    BaseEntity* other = MultiBodyOwner(side == 0 ? pair.actor1 : pair.actor0);
    // The level's own ground and walls (actors of no entity) hold the planks up from the
    // first step on: only a touch by an entity breaks.
    if (m_broken || !other || other == this || m_hit)
        return;
    // This block runs on the first touch. Further contacts before the next Update skip it and can
    // at most supply a breaker that is still missing.
    if (!m_released) {
        ActionList::FireForEntity(m_onBreak, nullptr, this);
        for (i32 i = 0; i < m_parts.bodyCount; ++i)
            if (m_parts.bodies[i] && m_parts.bodies[i]->IsDynamic())
                m_parts.bodies[i]->WakeUp(0.4f);
        const Matrix4 world = GetWorldMatrix();
        PlayDefEffect("break_effect", world);
        PlayDefSound("break_sound", world.GetTranslation());
        TrafficatorSigns::Unregister(this);
        m_released = true;
    }
    if (!m_breaker.GetEntity())
        m_breaker = other->GetId();
}

// Turns a noted hit or contact into one script call. The breaker's id is resolved here, so the
// script may receive null for it.
void BreakableSimple::Update()
{
    MultiBodyEntity::Update();
    if (m_broken || !(m_hit || m_released))
        return;
    // Marked first: the callback may reach this entity again.
    m_broken = true;
    ScriptDict ai;
    if (BeginAiCall(ai, "OnBreakableSimple")) {
        ai.PushObject(this);
        ai.PushObject(m_breaker.GetEntity());
        ai.CallVoid();
    }
}

// Unregisters without asking whether the entity was ever registered or has already been taken out,
// so Unregister has to accept both.
void BreakableSimple::Remove()
{
    TrafficatorSigns::Unregister(this);
    MultiBodyEntity::Remove();
}

// ---- Gibs ----

ClassDesc Gibs::s_classDesc = {"Gibs", sizeof(Gibs), &CreateMultiBodyObject<Gibs>, &zelUnk::Destroy,
                               &MultiBodyEntity::s_classDesc};

Gibs::Gibs()
{
    SetClassDesc(&s_classDesc);
}

bool Gibs::CreatePhysics()
{
    return CreateMultiBodyPhysics(false);
}

} // namespace zel::ai
