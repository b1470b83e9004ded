// The bullet streak: pooled objects, a list of 32 reusable entities, the launch and the
// straight flight.
#include "game/weapons/Tracer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/ModelManager.h"
#include "engine/ParticlesStorage.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/weapons/Gun.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

ParticlePool s_tracerPool;
u32 s_tracerLive = 0;
u32 s_tracerListCount = 0;
EntityId s_tracerList[TRACER_LIST_SIZE];

zelUnk* CreateTracerObject()
{
    s_tracerPool.Init(u32(sizeof(Tracer)));
    void* memory = nullptr;
    {
        MemoryTagScope tag("AI/Entities/Tracer");
        memory = s_tracerPool.Alloc();
    }
    if (!memory)
        return nullptr;
    ++s_tracerLive;
    return new (memory) Tracer();
}

void DestroyTracerObject(zelUnk* object)
{
    if (!object)
        return;
    Tracer* t = static_cast<Tracer*>(object);
    t->~Tracer();
    s_tracerPool.Free(t);
    --s_tracerLive;
}

Tracer* SpawnTracerOf(const char* defName)
{
    EntityContainer* c = EntityContainer::Get();
    BaseEntity* e = c ? c->SpawnEntity(defName, nullptr) : nullptr;
    if (!e)
        return nullptr;
    if (!IsGameClass(e, GameClass::Tracer)) {
        e->Remove();
        return nullptr;
    }
    return static_cast<Tracer*>(e);
}

bool TracerIsListed(const Tracer* t)
{
    for (u32 i = 0; i < s_tracerListCount; ++i)
        if (s_tracerList[i] == t->GetId())
            return true;
    return false;
}

// An idle listed tracer, a fresh one in place of a stale handle or appended, or an
// unlisted one when all 32 are busy.
Tracer* TakeListedTracer()
{
    // From the first every time: which tracer a shot takes follows from what a save keeps.
    for (u32 i = 0; i < s_tracerListCount; ++i) {
        BaseEntity* e = s_tracerList[i].GetEntity();
        // Listed tracers are made of the class itself: the exact class answers before the
        // hierarchy is asked.
        const bool tracer = e && (e->GetClassDesc() == &Tracer::s_classDesc || IsGameClass(e, GameClass::Tracer));
        if (!tracer || e->HasFlags(ENTITY_REMOVED)) {
            Tracer* t = SpawnTracerOf("Tracer");
            s_tracerList[i] = t ? t->GetId() : EntityId();
            return t;
        }
        if (e->HasFlags(ENTITY_HIDDEN))
            return static_cast<Tracer*>(e);
    }
    Tracer* t = SpawnTracerOf("Tracer");
    if (t && s_tracerListCount < TRACER_LIST_SIZE)
        s_tracerList[s_tracerListCount++] = t->GetId();
    return t;
}

} // namespace

ClassDesc Tracer::s_classDesc = {"Tracer", sizeof(Tracer), &CreateTracerObject, &DestroyTracerObject,
                                 &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

Tracer::Tracer()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_UPDATING | ENTITY_GUN_PART;
}

void Tracer::Update()
{
    if (HasFlags(ENTITY_HIDDEN | ENTITY_REMOVED))
        return;
    Glide(m_speed * EntityContainer::s_frameTime);
    EndIfDue();
}

void Tracer::Glide(float distance)
{
    // A streak of one bone without a body or children: its world matrix is its only bone,
    // pose and cache in one (so no bone bookkeeping changes with it), and nothing else
    // follows it. Only the translation changes: it is written in place, and the draw place
    // and the scene item follow, as SetWorldMatrix would have them.
    if (m_boneCount == 1 && m_pivotCount == 1 && m_boneMatrices == &m_worldMatrix && !m_actor &&
        m_childCount == 0) {
        const Vec3 forward = -m_worldMatrix.GetRow(2);
        m_worldMatrix.SetTranslation(m_worldMatrix.GetTranslation() + forward * distance);
        ForgetDrawPlace();
        UpdateSceneItem();
        return;
    }
    Matrix4 m = GetWorldMatrix();
    const Vec3 forward = -m.GetRow(2);
    m.SetTranslation(m.GetTranslation() + forward * distance);
    SetWorldMatrix(m);
}

void Tracer::EndIfDue()
{
    if (EntityContainer::s_time < m_endTime)
        return;
    if (TracerIsListed(this)) {
        SetHidden(true);
        // Idle until launched again: the update pass need not visit it meanwhile.
        SetUpdating(false);
    } else {
        Remove();
    }
}

Tracer* Tracer::Launch(const Vec3& start, const Vec3& direction, float speed, float length, const char* defName)
{
    speed = std::min(speed, TRACER_MAX_SPEED);
    // A tracer that does not move would never end.
    if (!(speed > 0.0f) || !std::isfinite(length) || !std::isfinite(start.x + start.y + start.z) ||
        !std::isfinite(direction.x + direction.y + direction.z))
        return nullptr;
    const float dt = EntityContainer::s_frameTime;
    const float flight = length / speed;
    if (flight < 1.5f * dt)
        return nullptr;
    Tracer* t = defName ? SpawnTracerOf(defName) : TakeListedTracer();
    if (!t)
        return nullptr;
    t->SetHidden(false);
    t->SetUpdating(true);
    Matrix4 m = Matrix4::FromDirection(direction);
    const Vec3 f = -m.GetRow(2);
    const Vec3* box = t->GetBoundingBox();
    const float h = box ? box[1].z - box[0].z : 0.0f;
    // One model length ahead of the muzzle, then the launch frame's flight: placed once.
    const Vec3 ahead = start + f * h;
    m.SetTranslation(ahead + f * (speed * dt));
    t->SetWorldMatrix(m);
    t->m_speed = speed;
    t->m_endTime = EntityContainer::s_time + flight - h / speed - dt;
    t->EndIfDue();
    t->m_updateStamp = EntityContainer::s_updateStamp;
    return t;
}

void Tracer::PrecacheModel()
{
    const EntityDef* def = EntityDefs::Get() ? EntityDefs::Get()->FindDef("Tracer") : nullptr;
    const char* model = nullptr;
    if (def && def->table.GetType("model") == ScriptValueType::String && def->table.GetString("model", model) &&
        model && *model && ModelManager::Get())
        ModelManager::Get()->TryLoadModel(model);
}

void Tracer::CreatePool()
{
    if (s_tracerPool.GetPageCount() != 0)
        return;
    s_tracerPool.Init(u32(sizeof(Tracer)));
    MemoryTagScope tag("AI/Entities/Tracer");
    s_tracerPool.Free(s_tracerPool.Alloc());
}

void Tracer::FreePool()
{
    ClearList();
    if (s_tracerLive != 0) {
        ZEL_LOG_ERROR("Tracer::FreePool: %u tracers still live; the pool is kept", s_tracerLive);
        return;
    }
    s_tracerPool.FreePages();
}

u32 Tracer::GetPoolChunkCount()
{
    return s_tracerPool.GetPageCount();
}

u32 Tracer::GetPoolLiveCount()
{
    return s_tracerLive;
}

u32 Tracer::GetListCount()
{
    return s_tracerListCount;
}

EntityId Tracer::GetListed(u32 i)
{
    return i < s_tracerListCount ? s_tracerList[i] : EntityId();
}

void Tracer::ClearList()
{
    s_tracerListCount = 0;
    for (EntityId& id : s_tracerList)
        id = EntityId();
}

} // namespace zel::ai
