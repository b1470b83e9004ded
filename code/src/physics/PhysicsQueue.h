// A growable array of plain records on the "PhysicsST" heap: emptied, never shrunk, so
// that a queue keeps its capacity from frame to frame. Capacity doubles when full.
#pragma once

#include <cstring>

#include "kernel/Memory.h"

namespace zel {

template <class T>
class PhysicsQueue {
public:
    explicit PhysicsQueue(UnlockedMemoryManager& heap) : m_heap(heap) {}
    ~PhysicsQueue() { Free(); }
    PhysicsQueue(const PhysicsQueue&) = delete;
    PhysicsQueue& operator=(const PhysicsQueue&) = delete;

    bool Reserve(u32 capacity)
    {
        if (capacity <= m_capacity)
            return true;
        void* grown = m_heap.Realloc(m_data, size_t(capacity) * sizeof(T));
        if (!grown)
            return false;
        m_data = static_cast<T*>(grown);
        m_capacity = capacity;
        return true;
    }
    // False when the heap cannot grow the queue (the record is dropped).
    bool Push(const T& v)
    {
        if (m_count == m_capacity && !Reserve(m_capacity ? m_capacity * 2 : 1))
            return false;
        m_data[m_count++] = v;
        return true;
    }
    void Clear() { m_count = 0; }
    void Free()
    {
        m_heap.Free(m_data);
        m_data = nullptr;
        m_count = m_capacity = 0;
    }
    u32 Count() const { return m_count; }
    u32 Capacity() const { return m_capacity; }
    T& operator[](u32 i) { return m_data[i]; }
    const T& operator[](u32 i) const { return m_data[i]; }
    T* Data() { return m_data; }

private:
    UnlockedMemoryManager& m_heap;
    T* m_data = nullptr;
    u32 m_count = 0;
    u32 m_capacity = 0;
};

} // namespace zel
