/*
 * Keeps UI objects in a fixed array of slots and names them by handles built from a slot number
 * and a serial. Create gets an object from the factory and links it into the used list, either
 * from the stack of free slots or at a wanted handle. Remove shuts an object down and marks it
 * dead; Purge or Clear deletes it later, so callbacks still running on it keep a valid pointer. A
 * slot's serial goes up when its object leaves, which makes old handles stop matching. Init must
 * run before objects can be made.
 */
#include "ui/UiObjContainer.h"

#include <cstring>

#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel {

namespace {

// The classes the default factory makes, in the order it compares them.
const char* const DEFAULT_CLASSES[] = {"UiObj",      "Wnd",          "ButtonWnd",   "MsgBoxWnd",   "CheckButtonWnd",
                                       "RadioButtonWnd", "ScrollWnd", "WndList",     "StringList",  "ComboBoxWnd",
                                       "SliderWnd",  "EditWnd",      "TextBoxWnd",  "ProgressBarWnd", "TooltipWnd"};

} // namespace

// Makes an object only for a listed class name, compared with exact case. An empty or unknown name
// gives null.
UiObj* UiDefaultObjFactory::Create(const char* className)
{
    if (!className || !*className)
        return nullptr;
    for (const char* name : DEFAULT_CLASSES) {
        if (std::strcmp(name, className) != 0)
            continue;
        const ClassDesc* desc = ClassRegistry::FindByName(name);
        // The cast to UiObj below holds only for classes derived from it, so the registry is asked
        // before the object is made.
        if (!desc || !desc->create || !ClassRegistry::IsA(desc->typeIndex, &UiObj::s_classDesc))
            return nullptr;
        MemoryTagScope tag("UI");
        zelUnk* object = desc->create();
        if (object)
            object->SetClassDesc(desc);
        return static_cast<UiObj*>(object);
    }
    return nullptr;
}

void UiDefaultObjFactory::Destroy(UiObj*& object)
{
    delete object;
    object = nullptr;
}

UiObjContainer::~UiObjContainer()
{
    if (m_factory) {
        Clear();
        delete m_factory;
        m_factory = nullptr;
    }
}

void UiObjContainer::Init(i32 reservedCount, IUiObjFactory* factory, IUiRemoveHook* hook)
{
    // The old factory's objects must go first, because DestroySlot hands them to the factory that
    // is about to be deleted. The container owns the factory it is given.
    if (m_factory && m_factory != factory) {
        Clear();
        delete m_factory;
    }
    m_reservedCount = reservedCount < UI_MIN_RESERVED ? UI_MIN_RESERVED
                      : reservedCount > UI_MAX_OBJECTS ? UI_MAX_OBJECTS
                                                       : reservedCount;
    m_factory = factory ? factory : new UiDefaultObjFactory();
    m_hook = hook;
    // Slots below m_reservedCount never enter this stack; they are filled through AddWithHandle.
    m_freeSlots.assign(static_cast<size_t>(UI_MAX_OBJECTS - m_reservedCount), -1);
    ResetSlots();
}

void UiObjContainer::ResetSlots()
{
    for (i32 i = 0; i < UI_MAX_OBJECTS; ++i) {
        m_slots[i] = Slot{};
        m_slots[i].index = i;
        m_pending[i] = -1;
    }
    m_freeTop = -1;
    // Pushed from the highest slot down, so the lowest free slot ends on top: Add hands out
    // m_reservedCount first, then the one after it.
    for (i32 s = UI_MAX_OBJECTS - 1; s >= m_reservedCount; --s)
        m_freeSlots[static_cast<size_t>(++m_freeTop)] = s;
    m_pendingTop = -1;
    m_usedHead = m_usedTail = -1;
    m_usedCount = 0;
}

void UiObjContainer::LinkUsed(i32 s, UiObj* object)
{
    Slot& slot = m_slots[s];
    slot.object = object;
    slot.used = true;
    slot.prev = m_usedTail;
    slot.next = -1;
    if (m_usedTail >= 0)
        m_slots[m_usedTail].next = s;
    else
        m_usedHead = s;
    m_usedTail = s;
    ++m_usedCount;
}

// Returns the handle but does not store it in the object; Create does that with SetUiHandle.
i32 UiObjContainer::Add(UiObj* object)
{
    if (!object)
        return -1;
    if (m_freeTop < 0) {
        ZEL_LOG_ERROR("Error: maximum objects count exceeded: %d", UI_MAX_OBJECTS);
        return -1;
    }
    const i32 s = m_freeSlots[static_cast<size_t>(m_freeTop)];
    m_freeSlots[static_cast<size_t>(m_freeTop--)] = -1;
    LinkUsed(s, object);
    return MakeUiHandle(m_slots[s].serial, s);
}

// Takes the exact slot and serial the handle names. On false the object still belongs to the
// caller, and Create destroys it.
bool UiObjContainer::AddWithHandle(UiObj* object, i32 handle)
{
    if (!object || handle < 0)
        return false;
    const i32 s = UiHandleSlot(handle);
    const i32 serial = UiHandleSerial(handle);
    Slot& slot = m_slots[s];
    // A fixed role is taken again at once, even while its old object awaits the purge
    // (a group unloaded and loaded again inside a callback).
    if (s < m_reservedCount && slot.object && !slot.object->IsAlive() && serial < UI_SERIAL_RETIRED)
        BuryReserved(s);
    if (serial >= UI_SERIAL_RETIRED || slot.used || slot.object)
        return false;
    if (s >= m_reservedCount) {
        // A stale handle must never name the slot's next object.
        if (serial < slot.serial)
            return false;
        i32 at = -1;
        // The slot may lie in the middle of the stack, so the entries above it move down. With 9,
        // 8, 7 and slot 8 wanted, 9 and 7 remain in order.
        for (i32 i = m_freeTop; i >= 0; --i)
            if (m_freeSlots[static_cast<size_t>(i)] == s) {
                at = i;
                break;
            }
        if (at < 0)
            return false; // retired
        for (i32 i = at; i < m_freeTop; ++i)
            m_freeSlots[static_cast<size_t>(i)] = m_freeSlots[static_cast<size_t>(i + 1)];
        m_freeSlots[static_cast<size_t>(m_freeTop--)] = -1;
    }
    slot.serial = serial;
    LinkUsed(s, object);
    return true;
}

i32 UiObjContainer::Create(const char* className, i32 wantedHandle)
{
    UiObj* object = m_factory ? m_factory->Create(className) : nullptr;
    if (!object) {
        ZEL_LOG_ERROR("Error: Cannot create object of class %s", className ? className : "(null)");
        return -1;
    }
    if (wantedHandle == -1) {
        const i32 handle = Add(object);
        if (handle < 0) {
            m_factory->Destroy(object);
            return -1;
        }
        object->SetUiHandle(handle);
        return handle;
    }
    object->SetUiHandle(wantedHandle);
    if (!AddWithHandle(object, wantedHandle)) {
        ZEL_LOG_ERROR("Error: Could not add object of class %s with own objId: %d", className, wantedHandle);
        m_factory->Destroy(object);
        return -1;
    }
    return wantedHandle;
}

void UiObjContainer::Remove(UiObj* object)
{
    if (!object || !object->IsAlive())
        return;
    const i32 handle = object->GetUiHandle();
    if (handle < 0 || Resolve(handle) != object)
        return; // not ours
    // When the hook reports true, the script's shutdown stands in for the object's own.
    if (!(m_hook && m_hook->RunScriptShutdown(object)))
        object->Shutdown();
    if (!object->IsAlive())
        return; // the shutdown removed it already
    if (m_pendingTop + 1 >= UI_MAX_OBJECTS) {
        ZEL_LOG_ERROR("UiObjContainer::Remove - the purge list is full, the object stays");
        return;
    }
    // From here the object is dead but still linked and in its slot, until Purge reads this entry.
    object->SetAlive(false);
    m_pending[++m_pendingTop] = UiHandleSlot(handle);
}

// Empties a reserved slot at once while its dead object waits in m_graveyard. The serial goes up
// just as in DestroySlot, since the old handle must stop matching.
void UiObjContainer::BuryReserved(i32 s)
{
    Slot& slot = m_slots[s];
    if (slot.prev >= 0)
        m_slots[slot.prev].next = slot.next;
    else
        m_usedHead = slot.next;
    if (slot.next >= 0)
        m_slots[slot.next].prev = slot.prev;
    else
        m_usedTail = slot.prev;
    m_graveyard.push_back(slot.object);
    // The slot waits in the purge list once: the buried object's entry goes.
    for (i32 i = 0; i <= m_pendingTop; ++i) {
        if (m_pending[i] != s)
            continue;
        if (m_purging) {
            m_pending[i] = -1; // the purge walks the list by index
        } else {
            for (i32 j = i; j < m_pendingTop; ++j)
                m_pending[j] = m_pending[j + 1];
            m_pending[m_pendingTop--] = -1;
        }
        break;
    }
    slot.object = nullptr;
    slot.serial += 1;
    slot.used = false;
    slot.prev = slot.next = -1;
    --m_usedCount;
}

void UiObjContainer::DestroySlot(i32 s)
{
    Slot& slot = m_slots[s];
    // A slot returns to the free stack only while a serial is left for it. At UI_SERIAL_RETIRED -
    // 2 it returns for one more object; at UI_SERIAL_RETIRED - 1 it stays out until ResetSlots.
    // This must run before slot.object is cleared below.
    if (slot.serial < UI_SERIAL_RETIRED - 1 && slot.object && slot.object->GetUiHandle() >= 0 &&
        UiHandleSlot(slot.object->GetUiHandle()) >= m_reservedCount)
        m_freeSlots[static_cast<size_t>(++m_freeTop)] = s;
    if (slot.prev >= 0)
        m_slots[slot.prev].next = slot.next;
    else
        m_usedHead = slot.next;
    if (slot.next >= 0)
        m_slots[slot.next].prev = slot.prev;
    else
        m_usedTail = slot.prev;
    // The slot is emptied before the object is destroyed, so a destructor that calls back into the
    // container finds the lists whole.
    UiObj* object = slot.object;
    slot.object = nullptr;
    slot.serial += 1;
    slot.used = false;
    slot.prev = slot.next = -1;
    --m_usedCount;
    m_factory->Destroy(object);
}

void UiObjContainer::Purge()
{
    if (m_purging || (m_pendingTop < 0 && m_graveyard.empty()))
        return;
    m_purging = true;
    std::vector<UiObj*> buried;
    // Swapped out first: objects buried while these destructors run go to a fresh list, which a
    // later Purge or Clear takes.
    buried.swap(m_graveyard);
    for (UiObj*& object : buried)
        m_factory->Destroy(object);
    // Destructors may remove further objects: the list is read until it is empty.
    for (i32 i = 0; i <= m_pendingTop; ++i) {
        const i32 s = m_pending[i];
        m_pending[i] = -1;
        // The entry is checked again because BuryReserved may have blanked it during the purge.
        if (s >= 0 && m_slots[s].used && m_slots[s].object && !m_slots[s].object->IsAlive())
            DestroySlot(s);
    }
    m_pendingTop = -1;
    m_purging = false;
}

void UiObjContainer::Clear()
{
    for (i32 s = m_usedHead; s >= 0;) {
        const i32 next = m_slots[s].next;
        if (m_slots[s].object && m_slots[s].object->IsAlive())
            Remove(m_slots[s].object);
        s = next;
    }
    Purge();
    // Objects that stayed (made during the purge) go as well.
    while (m_usedHead >= 0) {
        const i32 s = m_usedHead;
        if (m_slots[s].object)
            m_slots[s].object->SetAlive(false);
        DestroySlot(s);
    }
    std::vector<UiObj*> buried;
    buried.swap(m_graveyard);
    for (UiObj*& object : buried)
        m_factory->Destroy(object);
    // This also puts the serials back to their start, so handles from before Clear must not be
    // used afterwards.
    ResetSlots();
}

} // namespace zel
