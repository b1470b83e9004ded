// Small generic containers of the engine. Their memory comes from the Global heap under
// the calling thread's current memory tag (through the global operator new).
//
//     PtrArray<Item>   an array of item pointers; DeleteAll frees the items
//     BitArray         a run of bits, zeroed on every Resize
//     RefPtr<T>        a counted reference to an object with AddRef and Release
//     SimpleList<T>    a growing array of values with a cursor
//     PtrVector<T>     a std::vector of owned pointers; DeleteAll frees them
#pragma once

#include <cstring>
#include <new>
#include <vector>

#include "kernel/Types.h"

namespace zel {

// An array of element pointers. It does not own the elements unless DeleteAll is used.
template <class T>
class PtrArray {
public:
    PtrArray() = default;
    ~PtrArray() { delete[] m_items; }
    PtrArray(const PtrArray&) = delete;
    PtrArray& operator=(const PtrArray&) = delete;

    u32 Count() const { return m_count; }
    T* operator[](u32 i) const { return m_items[i]; }

    // False when the array cannot grow.
    bool Add(T* item)
    {
        if (m_count == m_capacity) {
            const u32 capacity = m_capacity ? m_capacity * 2 : 8;
            T** items = new (std::nothrow) T*[capacity];
            if (!items)
                return false;
            if (m_count)
                std::memcpy(items, m_items, m_count * sizeof(T*));
            delete[] m_items;
            m_items = items;
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
        return true;
    }
    // Removes the elements [first, last) and moves the ones after them down. The
    // elements themselves are not freed.
    void EraseRange(u32 first, u32 last)
    {
        if (last > m_count)
            last = m_count;
        if (first >= last)
            return;
        std::memmove(m_items + first, m_items + last, (m_count - last) * sizeof(T*));
        m_count -= last - first;
    }
    // Frees every element, the last first, and empties the array.
    void DeleteAll()
    {
        while (m_count > 0)
            delete m_items[--m_count];
    }

private:
    u32 m_count = 0;
    u32 m_capacity = 0;
    T** m_items = nullptr;
};

// A run of bits. Resize drops the old bits and starts from all zeros.
class BitArray {
public:
    BitArray() = default;
    ~BitArray() { delete[] m_bytes; }
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;

    // n bits, all zero; no storage for n = 0. False (and no bits) when refused.
    bool Resize(u32 n)
    {
        delete[] m_bytes;
        m_bytes = nullptr;
        m_bitCount = 0;
        if (n == 0)
            return true;
        const u32 bytes = n / 8 + (n % 8 ? 1 : 0);
        m_bytes = new (std::nothrow) u8[bytes]();
        if (!m_bytes)
            return false;
        m_bitCount = n;
        return true;
    }
    u32 GetBitCount() const { return m_bitCount; }
    const u8* GetBytes() const { return m_bytes; }
    // Bits past the end read as 0 and are not written.
    bool Get(u32 i) const { return i < m_bitCount && (m_bytes[i >> 3] & (1u << (i & 7))); }
    void Set(u32 i, bool value)
    {
        if (i >= m_bitCount)
            return;
        if (value)
            m_bytes[i >> 3] = static_cast<u8>(m_bytes[i >> 3] | (1u << (i & 7)));
        else
            m_bytes[i >> 3] = static_cast<u8>(m_bytes[i >> 3] & ~(1u << (i & 7)));
    }

private:
    u8* m_bytes = nullptr;
    u32 m_bitCount = 0;
};

// A counted reference. T provides AddRef and Release; Release frees the object when
// the count reaches zero.
template <class T>
class RefPtr {
public:
    RefPtr() = default;
    explicit RefPtr(T* p) { Assign(p); }
    RefPtr(const RefPtr& other) { Assign(other.m_ptr); }
    RefPtr(RefPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    ~RefPtr() { Assign(nullptr); }
    RefPtr& operator=(const RefPtr& other)
    {
        Assign(other.m_ptr);
        return *this;
    }
    RefPtr& operator=(RefPtr&& other) noexcept
    {
        if (this != &other) {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }

    // References p first and releases the previous object after, so assigning the
    // object already held is safe.
    void Assign(T* p)
    {
        if (p)
            p->AddRef();
        T* old = m_ptr;
        m_ptr = p;
        if (old)
            old->Release();
    }
    T* Get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr = nullptr;
};

// A growing array of values walked with a cursor: ResetAndFront, then Next.
template <class T>
class SimpleList {
public:
    SimpleList() = default;
    ~SimpleList() { delete[] m_items; }
    SimpleList(const SimpleList&) = delete;
    SimpleList& operator=(const SimpleList&) = delete;

    u32 Count() const { return m_count; }
    T& operator[](u32 i) { return m_items[i]; }
    const T& operator[](u32 i) const { return m_items[i]; }

    // False when the list cannot grow.
    bool Add(const T& item)
    {
        if (m_count == m_capacity) {
            const u32 capacity = m_capacity ? m_capacity * 2 : 8;
            T* items = new (std::nothrow) T[capacity];
            if (!items)
                return false;
            for (u32 i = 0; i < m_count; ++i)
                items[i] = static_cast<T&&>(m_items[i]);
            delete[] m_items;
            m_items = items;
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
        return true;
    }
    void Clear()
    {
        m_count = 0;
        m_cursor = 0;
    }
    // The cursor goes to the first item, which is returned; null when empty.
    T* ResetAndFront()
    {
        m_cursor = 0;
        return m_count ? &m_items[0] : nullptr;
    }
    // The item after the cursor, or null at the end.
    T* Next()
    {
        if (m_cursor + 1 >= m_count)
            return nullptr;
        return &m_items[++m_cursor];
    }

private:
    u32 m_cursor = 0;
    u32 m_count = 0;
    u32 m_capacity = 0;
    T* m_items = nullptr;
};

// A std::vector of owned object pointers.
template <class T>
class PtrVector : public std::vector<T*> {
public:
    // Removes the elements from the last to the first, destroying each non-null one
    // through its virtual destructor, and leaves the vector empty.
    void DeleteAll()
    {
        while (!this->empty()) {
            T* item = this->back();
            this->pop_back();
            delete item;
        }
    }
};

} // namespace zel
