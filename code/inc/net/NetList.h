// Intrusive doubly linked lists with a sentinel, for the transport's command and
// acknowledgement records. A record embeds a NetListNode as its first member; "front"
// is the oldest entry. A list never owns its records: the peer frees them into their
// pools. Copying a list gives a fresh, empty list.
#pragma once

#include "kernel/Types.h"

namespace zel {

struct NetListNode {
    NetListNode* next = nullptr;
    NetListNode* prev = nullptr;
};

class NetList {
public:
    NetList() { Clear(); }
    NetList(const NetList&) { Clear(); }
    NetList& operator=(const NetList&)
    {
        Clear();
        return *this;
    }

    // Forgets every entry (does not free them).
    void Clear()
    {
        m_sentinel.next = &m_sentinel;
        m_sentinel.prev = &m_sentinel;
    }
    bool IsEmpty() const { return m_sentinel.next == &m_sentinel; }
    NetListNode* Begin() { return m_sentinel.next; }
    NetListNode* End() { return &m_sentinel; }
    NetListNode* Front() { return m_sentinel.next; }
    NetListNode* Back() { return m_sentinel.prev; }

    // Inserts node before position (End() appends).
    static void InsertBefore(NetListNode* position, NetListNode* node)
    {
        node->prev = position->prev;
        node->next = position;
        position->prev->next = node;
        position->prev = node;
    }
    static void InsertAfter(NetListNode* position, NetListNode* node) { InsertBefore(position->next, node); }
    static NetListNode* Remove(NetListNode* node)
    {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->next = nullptr;
        node->prev = nullptr;
        return node;
    }
    void PushBack(NetListNode* node) { InsertBefore(End(), node); }
    void PushFront(NetListNode* node) { InsertBefore(Begin(), node); }
    u32 Count() const
    {
        u32 n = 0;
        for (const NetListNode* p = m_sentinel.next; p != &m_sentinel; p = p->next)
            ++n;
        return n;
    }

private:
    NetListNode m_sentinel;
};

} // namespace zel
