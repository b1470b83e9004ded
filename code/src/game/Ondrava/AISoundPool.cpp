// The AI sound pool.
#include "game/Ondrava/AISoundPool.h"

#include <new>

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityContainer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

// Keeps short-lived sounds for monsters to hear in a fixed array of nodes, threaded by index into
// a free list and a used list that both end at -1. Reset puts every node on the free list,
// InsertSound moves one to the used list, and Update moves the expired ones back. FindBest lets a
// listener choose among the used nodes. Nothing is allocated per sound, so a full pool refuses new
// ones.
AISoundPool* AISoundPool::s_instance = nullptr;

AISoundPool* AISoundPool::Create()
{
    Destroy();
    MemoryTagScope tag("AI");
    s_instance = new (std::nothrow) AISoundPool;
    return s_instance;
}

void AISoundPool::Destroy()
{
    delete s_instance;
    s_instance = nullptr;
}

void AISoundPool::Reset()
{
    for (u32 i = 0; i < AI_SOUND_POOL_SIZE; ++i) {
        m_nodes[i] = AISoundNode();
        m_nodes[i].next = i + 1 < AI_SOUND_POOL_SIZE ? i32(i + 1) : -1;
    }
    m_free = 0;
    m_used = -1;
}

bool AISoundPool::InsertSound(const BaseEntity* source, const Vec3& position, float loudness, u32 kind, float duration,
                              const BaseEntity* other)
{
    if (m_free < 0) {
        ZEL_LOG_WARNING("Free sound list is empty");
        ZEL_LOG_WARNING("Could not allocate sound node for InsertSound()");
        return false;
    }
    const i32 n = m_free;
    AISoundNode& node = m_nodes[n];
    // The free link must be read before the next line reuses the same field for the used list,
    // where the new sound becomes the head.
    m_free = node.next;
    node.next = m_used;
    m_used = n;
    node.position = position;
    node.expireTime = EntityContainer::s_time + duration;
    node.loudness = loudness;
    node.kind = kind;
    node.source = source ? source->GetId() : EntityId();
    node.other = other ? other->GetId() : EntityId();
    return true;
}

u32 AISoundPool::Update(float now)
{
    u32 freed = 0;
    // link points at whichever index leads to the current node, m_used or an earlier next, so
    // unlinking is the same write at the head and in the middle.
    i32* link = &m_used;
    while (*link >= 0) {
        const i32 n = *link;
        AISoundNode& node = m_nodes[n];
        if (now >= node.expireTime) {
            *link = node.next;
            node.next = m_free;
            m_free = n;
            ++freed;
        } else {
            link = &node.next;
        }
    }
    return freed;
}

const AISoundNode* AISoundPool::FindBest(const SoundListener& listener) const
{
    const AISoundNode* best = nullptr;
    u32 guard = 0;
    // The guard ends the walk after one pool's worth of nodes, even if the links formed a loop.
    for (i32 n = m_used; n >= 0 && guard < AI_SOUND_POOL_SIZE; n = m_nodes[n].next, ++guard) {
        const AISoundNode& node = m_nodes[n];
        if (listener.IgnoreSound(node))
            continue;
        if (!best) {
            if (listener.IsInRange(node.position, node.loudness))
                best = &node;
        } else if (listener.IsBetter(node, *best)) {
            best = &node;
        }
    }
    return best;
}

u32 AISoundPool::GetUsedCount() const
{
    u32 count = 0;
    for (i32 n = m_used; n >= 0 && count <= AI_SOUND_POOL_SIZE; n = m_nodes[n].next)
        ++count;
    return count;
}

} // namespace zel::ai
