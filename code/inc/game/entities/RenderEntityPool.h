// The render entities of entities: records of one RenderEntity each, carved from 64 KB
// blocks and reused through a free list, so entities with models come and go without
// touching the general heap. A render entity that an entity lets go (model removed,
// entity destroyed) waits on the pending list until the next render pass has waited for
// the previous frame's draw job, which may still read it:
//
//     RenderEntity* re = new (RenderEntityPool::Alloc()) RenderEntity();
//     ...
//     *RenderEntityPool::QueueRelease() = re;   // no longer used by its entity
//     RenderEntityPool::ReleaseAll();           // render pass, after the draw job ended
//
// Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel {
class RenderEntity;
}

namespace zel::ai {

constexpr u32 RENDER_ENTITY_POOL_BLOCK = 64 * 1024;
constexpr u32 RENDER_ENTITY_PENDING_RESERVE = 128;

class RenderEntityPool {
public:
    // The first block and the pending list's room, when not there yet.
    static void Init();
    // Storage for one RenderEntity (not constructed); null only when the heap refuses a block.
    static void* Alloc();
    // A slot of the pending list for the caller to store the render entity in.
    static RenderEntity** QueueRelease();
    // Destroys every pending render entity (its model data and model reference go) and
    // puts its record on the free list.
    static void ReleaseAll();
    // Frees every block; pending render entities are released first.
    static void FreeAll();

    static u32 GetBlockCount();
    static u32 GetPendingCount();
    static u32 GetFreeCount();
    static u32 GetRecordsPerBlock();
};

} // namespace zel::ai
