// The class registry: every engine class that scripts can see, or that is created by
// name, has one static ClassDesc. Registering a class gives it a dense type index and a
// row in a 256 x 256 is-a bit matrix, so "is this object a C?" is one load and one mask:
//
//     if (Vehicle* v = zel::DynamicCast<Vehicle>(entity)) ...
//
// Classes register parents first; zelUnk is the root. GlobalObjectRegistry maps names to
// the engine's singletons so scripts can fetch them.
#pragma once

#include "kernel/FixedString.h"
#include "kernel/Types.h"

namespace zel {

struct ScriptMethodRecord;
class zelUnk;

struct ClassDesc {
    const char* name;
    u32 objectSize;
    zelUnk* (*create)();
    void (*destroy)(zelUnk* object);
    const ClassDesc* parent;
    i32 typeIndex = -1;
    i32 isaByte = -1;
    u32 isaBit = 0xFFFFFFFFu;
    const ScriptMethodRecord* methods = nullptr;
    u32 scriptGeneration = 0; // owned by the script binding
    i32 metatableRef = 0;     // owned by the script binding
};

constexpr u32 CLASS_MAX_CLASSES = 256;
constexpr u32 CLASS_MATRIX_ROW_BYTES = CLASS_MAX_CLASSES / 8;
constexpr i32 SCRIPT_REF_NONE = -2;

// The root of every registered class. Carries its most derived class's descriptor and
// the registry reference of its script userdata.
class zelUnk {
public:
    static ClassDesc s_classDesc;

    zelUnk();
    virtual ~zelUnk();
    zelUnk(const zelUnk&) = delete;
    zelUnk& operator=(const zelUnk&) = delete;

    static zelUnk* Create();
    static void Destroy(zelUnk* object);

    const ClassDesc* GetClassDesc() const { return m_desc; }
    void SetClassDesc(const ClassDesc* desc) { m_desc = desc; }
    i32 GetScriptRef() const { return m_scriptRef; }
    void SetScriptRef(i32 ref) { m_scriptRef = ref; }
    // One bit test in the registry's matrix.
    bool IsA(const ClassDesc* desc) const;

    // Set by the script server: releases an object's script reference when it dies.
    static void (*s_releaseScriptRef)(zelUnk* object);

protected:
    const ClassDesc* m_desc;
    i32 m_scriptRef = SCRIPT_REF_NONE;
};

class ClassRegistry {
public:
    // Clears the matrix, unregisters every class and registers zelUnk as type 0.
    static void Init();
    // False (with an ERROR line) past 256 classes or for a parent not yet registered.
    static bool Register(ClassDesc* desc);
    static const ClassDesc* FindByName(const char* name);
    static bool IsA(i32 typeIndex, const ClassDesc* ancestor);
    static u32 GetCount();
    static const ClassDesc* GetAt(u32 index);
    static const u8* GetRow(i32 typeIndex);
};

// The object, or null when it is null or not of class T (or derived from it).
template <class T>
T* DynamicCast(zelUnk* object)
{
    return object && object->IsA(&T::s_classDesc) ? static_cast<T*>(object) : nullptr;
}
template <class T>
const T* DynamicCast(const zelUnk* object)
{
    return object && object->IsA(&T::s_classDesc) ? static_cast<const T*>(object) : nullptr;
}

constexpr u32 GLOBAL_OBJECTS_MAX = 128;

class GlobalObjectRegistry {
public:
    struct Entry {
        FixedString<31> name;
        void* object;
    };
    // False when the name is taken, the table is full or the name is longer than 31.
    static bool Register(const char* name, void* object);
    static Entry* Find(const char* name);
    static void Erase(Entry* entry);
    static u32 GetCount();
    static void Clear();
};

} // namespace zel
