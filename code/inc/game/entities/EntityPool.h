// EntityPool<T>: the object pool of a pooled entity class. Free objects wait on a linked
// free list; new ones are carved from 32 KB blocks that are chained for release. The
// class's descriptor takes Create and Destroy as its create and destroy functions; the
// game hooks make the first block (CreateBlock) and free them all (FreeBlocks) with the
// entity container. A map unload only returns the objects to the free list.
//
//     ClassDesc Crate::s_classDesc = {"Crate", sizeof(Crate), &EntityPool<Crate>::Create,
//                                     &EntityPool<Crate>::Destroy, &BaseEntity::s_classDesc};
#pragma once

#include <new>

#include "engine/ParticlesStorage.h"
#include "kernel/ClassRegistry.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

template <class T>
class EntityPool {
public:
    static zelUnk* Create()
    {
        State& s = Get();
        void* memory = nullptr;
        {
            MemoryTagScope tag("AI/Entities");
            memory = s.pool.Alloc();
        }
        if (!memory) {
            ZEL_LOG_ERROR("%s: no memory for a pool block", T::s_classDesc.name);
            return nullptr;
        }
        ++s.live;
        return new (memory) T();
    }
    static void Destroy(zelUnk* object)
    {
        if (!object)
            return;
        T* p = static_cast<T*>(object);
        p->~T();
        State& s = Get();
        s.pool.Free(p);
        --s.live;
    }
    // The first block, when there is none yet.
    static void CreateBlock()
    {
        State& s = Get();
        if (s.pool.GetPageCount() != 0)
            return;
        MemoryTagScope tag("AI/Entities");
        s.pool.Free(s.pool.Alloc());
    }
    // Every block; refused (ERROR) while objects live.
    static void FreeBlocks()
    {
        State& s = Get();
        if (s.live != 0) {
            ZEL_LOG_ERROR("%s::FreePool: %u objects still live; the pool is kept", T::s_classDesc.name, s.live);
            return;
        }
        s.pool.FreePages();
    }
    static u32 GetBlockCount() { return Get().pool.GetPageCount(); }
    static u32 GetLiveCount() { return Get().live; }

private:
    static_assert(alignof(T) <= 8, "pooled entities are carved at 8-byte boundaries");
    struct State {
        ParticlePool pool;
        u32 live = 0;
        State() { pool.Init(static_cast<u32>(sizeof(T))); }
        ~State()
        {
            if (live == 0)
                pool.FreePages();
        }
    };
    static State& Get()
    {
        static State state;
        return state;
    }
};

} // namespace zel::ai
