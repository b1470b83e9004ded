// The table of UI objects: 1024 slots, each with a serial that grows every time its
// object is destroyed, so a handle of a destroyed object never reaches the next occupant.
// Objects are made by class name through a factory, removed in two steps (Remove: shut
// down and no longer resolvable; Purge: destroyed by the factory) so that an object
// removed inside a callback stays in memory until the running pass ends.
//
//     UiObjContainer table;
//     table.Init(2, nullptr);                 // handles 0 and 1 only on request
//     i32 h = table.Create("Wnd", -1);        // 2, then 3, ...
//     table.Remove(table.Resolve(h));         // Resolve(h) is null from now on
//     table.Purge();                          // destroyed; the slot's next handle is 1026
#pragma once

#include <vector>

#include "ui/UiObj.h"

namespace zel {

// Makes and destroys UI objects by class name. The table owns its factory.
class IUiObjFactory {
public:
    virtual ~IUiObjFactory() = default;
    // Null for a name the factory does not make.
    virtual UiObj* Create(const char* className) = 0;
    // Destroys the object and clears the pointer.
    virtual void Destroy(UiObj*& object) = 0;
};

// The factory the application gets: the toolkit's 15 object classes by exact name, made
// through their registered class descriptors (a class not built yet makes nothing).
class UiDefaultObjFactory final : public IUiObjFactory {
public:
    UiObj* Create(const char* className) override;
    void Destroy(UiObj*& object) override;
};

// Told when Remove shuts an object down: returns true when the object's script shutdown
// callback ran in place of its own Shutdown.
class IUiRemoveHook {
public:
    virtual bool RunScriptShutdown(UiObj* object) = 0;

protected:
    ~IUiRemoveHook() = default;
};

class UiObjContainer {
public:
    struct Slot {
        i32 index = 0;
        i32 prev = -1;
        i32 next = -1;
        UiObj* object = nullptr;
        bool used = false;
        i32 serial = 0;
    };

    UiObjContainer() = default;
    ~UiObjContainer();
    UiObjContainer(const UiObjContainer&) = delete;
    UiObjContainer& operator=(const UiObjContainer&) = delete;

    // reservedCount is raised to 2 and capped at 1024; a null factory gets the default.
    void Init(i32 reservedCount, IUiObjFactory* factory, IUiRemoveHook* hook = nullptr);

    // -1 (logged) when the factory makes nothing, the table is full or the wanted handle
    // is refused (see AddWithHandle).
    i32 Create(const char* className, i32 wantedHandle);
    // The lowest free slot at or above the reserved count; -1 when the table is full.
    i32 Add(UiObj* object);
    // Refused: a null object, a negative handle, serial 2^21 - 1, a slot that holds any
    // object (alive or awaiting the purge), or, for a slot above the reserved ones, a
    // serial below the slot's own (a stale handle). A reserved slot takes any serial.
    bool AddWithHandle(UiObj* object, i32 handle);
    // Shuts the object down and marks it dead; nothing for null or a dead object.
    void Remove(UiObj* object);
    // Destroys every removed object. Nothing while a purge runs.
    void Purge();
    // Removes every live object, purges and resets every slot.
    void Clear();
    // Inline: every event delivery resolves its recipient.
    UiObj* Resolve(i32 handle) const
    {
        if (handle < 0)
            return nullptr;
        const Slot& slot = m_slots[UiHandleSlot(handle)];
        if (!slot.used || slot.serial != UiHandleSerial(handle) || !slot.object || !slot.object->IsAlive())
            return nullptr;
        return slot.object;
    }

    i32 GetReservedCount() const { return m_reservedCount; }
    i32 GetUsedCount() const { return m_usedCount; }
    i32 GetPendingCount() const { return m_pendingTop + 1; }
    bool IsPurging() const { return m_purging; }
    // The used list in order of insertion: first slot, then Next; -1 at the end.
    i32 GetFirstUsed() const { return m_usedHead; }
    i32 GetNextUsed(i32 slot) const { return m_slots[slot].next; }
    UiObj* GetSlotObject(i32 slot) const { return m_slots[slot].object; }
    const Slot& GetSlot(i32 slot) const { return m_slots[slot]; }

private:
    void ResetSlots();
    void LinkUsed(i32 slot, UiObj* object);
    void DestroySlot(i32 slot);
    // Frees a reserved slot whose object awaits the purge: the object keeps its memory
    // (a handler of it may still run) in the graveyard until the purge.
    void BuryReserved(i32 slot);

    Slot m_slots[UI_MAX_OBJECTS];
    std::vector<i32> m_freeSlots;
    i32 m_freeTop = -1;
    i32 m_usedCount = 0;
    i32 m_usedHead = -1;
    i32 m_usedTail = -1;
    i32 m_reservedCount = UI_MIN_RESERVED;
    i32 m_pending[UI_MAX_OBJECTS];
    i32 m_pendingTop = -1;
    bool m_purging = false;
    std::vector<UiObj*> m_graveyard;
    IUiObjFactory* m_factory = nullptr;
    IUiRemoveHook* m_hook = nullptr;
};

} // namespace zel
