/*
 * Keeps the class descriptors with a bit matrix that answers ancestor tests, and apart from them a
 * table of named global objects. Registering a class gives it the next index and marks itself and
 * its parents in its matrix row, so IsA tests one bit instead of walking the parents. Parents must
 * therefore be registered before their children, and Init puts zelUnk in first. The global objects
 * sit in a packed array searched by name.
 */
#include "kernel/ClassRegistry.h"

#include <cstring>
#include <new>

#include "kernel/Log.h"
#include "kernel/Str.h"

namespace zel {

namespace {

u8 g_matrix[CLASS_MAX_CLASSES][CLASS_MATRIX_ROW_BYTES];
ClassDesc* g_classes[CLASS_MAX_CLASSES];
u32 g_classCount = 0;

GlobalObjectRegistry::Entry g_objects[GLOBAL_OBJECTS_MAX];
u32 g_objectCount = 0;

zelUnk* CreateUnk()
{
    return zelUnk::Create();
}

} // namespace

ClassDesc zelUnk::s_classDesc = {"zelUnk", sizeof(zelUnk), &CreateUnk, &zelUnk::Destroy, nullptr};
void (*zelUnk::s_releaseScriptRef)(zelUnk*) = nullptr;

zelUnk::zelUnk() : m_desc(&s_classDesc) {}

// Runs after the destructors of derived classes, so the hook must not use anything but the zelUnk
// part of the object.
zelUnk::~zelUnk()
{
    if (m_scriptRef != SCRIPT_REF_NONE && s_releaseScriptRef)
        s_releaseScriptRef(this);
}

zelUnk* zelUnk::Create()
{
    return new (std::nothrow) zelUnk();
}

void zelUnk::Destroy(zelUnk* object)
{
    delete object;
}

bool zelUnk::IsA(const ClassDesc* desc) const
{
    return m_desc && ClassRegistry::IsA(m_desc->typeIndex, desc);
}

void ClassRegistry::Init()
{
    std::memset(g_matrix, 0, sizeof(g_matrix));
    // Register refuses a descriptor that still has an index, so those of an earlier run are reset
    // here, before the count that bounds the loop is cleared.
    for (u32 i = 0; i < g_classCount; ++i) {
        g_classes[i]->typeIndex = -1;
        g_classes[i]->isaByte = -1;
        g_classes[i]->isaBit = 0xFFFFFFFFu;
    }
    g_classCount = 0;
    Register(&zelUnk::s_classDesc);
}

bool ClassRegistry::Register(ClassDesc* desc)
{
    if (!desc)
        return false;
    if (g_classCount >= CLASS_MAX_CLASSES) {
        ZEL_LOG_ERROR("ClassRegistry::Register: no room for class '%s' (%u classes)", desc->name, CLASS_MAX_CLASSES);
        return false;
    }
    if (desc->typeIndex >= 0) {
        ZEL_LOG_ERROR("ClassRegistry::Register: class '%s' is already registered", desc->name);
        return false;
    }
    // The whole chain is checked before anything is written: the marking loop below uses each
    // parent's isaByte as an array index, and -1 would fall outside the row.
    for (const ClassDesc* p = desc->parent; p; p = p->parent) {
        if (p->typeIndex < 0) {
            ZEL_LOG_ERROR("ClassRegistry::Register: parent '%s' of class '%s' is not registered", p->name, desc->name);
            return false;
        }
    }
    const i32 index = static_cast<i32>(g_classCount);
    desc->typeIndex = index;
    desc->isaByte = index / 8;
    desc->isaBit = 1u << (index % 8);
    g_classes[g_classCount++] = desc;
    // A class with index 9 and parent 0 gets bit 2 in byte 1 for itself and bit 1 in byte 0 for
    // the parent.
    for (const ClassDesc* c = desc; c; c = c->parent)
        g_matrix[index][c->isaByte] |= static_cast<u8>(c->isaBit);
    return true;
}

const ClassDesc* ClassRegistry::FindByName(const char* name)
{
    for (u32 i = 0; i < g_classCount; ++i)
        if (StrCmp(g_classes[i]->name, name) == 0)
            return g_classes[i];
    return nullptr;
}

// A registered class counts as its own ancestor. An ancestor whose isaByte is negative, as Init
// leaves it, gives false.
bool ClassRegistry::IsA(i32 typeIndex, const ClassDesc* ancestor)
{
    if (typeIndex < 0 || typeIndex >= static_cast<i32>(CLASS_MAX_CLASSES) || !ancestor || ancestor->isaByte < 0)
        return false;
    return (g_matrix[typeIndex][ancestor->isaByte] & ancestor->isaBit) != 0;
}

u32 ClassRegistry::GetCount()
{
    return g_classCount;
}

const ClassDesc* ClassRegistry::GetAt(u32 index)
{
    return index < g_classCount ? g_classes[index] : nullptr;
}

const u8* ClassRegistry::GetRow(i32 typeIndex)
{
    return typeIndex >= 0 && typeIndex < static_cast<i32>(CLASS_MAX_CLASSES) ? g_matrix[typeIndex] : nullptr;
}

// A name that already has an object is refused; an entry whose object is null is filled in place;
// otherwise a new entry is appended.
bool GlobalObjectRegistry::Register(const char* name, void* object)
{
    if (StrLen(name) > 31) {
        ZEL_LOG_ERROR("GlobalObjectRegistry::Register: name '%s' is longer than 31 characters", name);
        return false;
    }
    Entry* existing = Find(name);
    if (existing && existing->object)
        return false;
    if (existing) {
        existing->object = object;
        return true;
    }
    if (g_objectCount >= GLOBAL_OBJECTS_MAX) {
        ZEL_LOG_ERROR("GlobalObjectRegistry::Register: no room for '%s'", name);
        return false;
    }
    g_objects[g_objectCount].name.Assign(name);
    g_objects[g_objectCount].object = object;
    ++g_objectCount;
    return true;
}

// The pointer leads into the array itself: after Erase removes this entry or an earlier one, it no
// longer points at the same name.
GlobalObjectRegistry::Entry* GlobalObjectRegistry::Find(const char* name)
{
    for (u32 i = 0; i < g_objectCount; ++i)
        if (StrCmp(g_objects[i].name.CStr(), name) == 0)
            return &g_objects[i];
    return nullptr;
}

void GlobalObjectRegistry::Erase(Entry* entry)
{
    if (!entry || entry < g_objects || entry >= g_objects + g_objectCount)
        return;
    const u32 index = static_cast<u32>(entry - g_objects);
    // Closes the gap and keeps the order: erasing index 1 of 4 moves 2 to 1 and 3 to 2.
    for (u32 i = index + 1; i < g_objectCount; ++i)
        g_objects[i - 1] = g_objects[i];
    --g_objectCount;
}

u32 GlobalObjectRegistry::GetCount()
{
    return g_objectCount;
}

// Only the count is reset; the objects are not deleted.
void GlobalObjectRegistry::Clear()
{
    g_objectCount = 0;
}

} // namespace zel
