// Reflected members: each entity class publishes a static MemberList of MemberInfo
// records naming its map properties and saved values, its actions (called by name
// through AcceptEvent), its output events (ActionLists fired at named targets) and its
// states. Level files, action events, saves and the console reach entities only through
// these script names. A class declares its list once and hands it out from GetMembers:
//
//     void Lamp::ActionToggle(ActionCall* call) { ... }
//     const MemberInfo Lamp::s_memberInfo[] = {
//         ZEL_MEMBER_FIELD(Lamp, m_range, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "range"),
//         ZEL_MEMBER_ACTION(Lamp, Toggle),
//         ZEL_MEMBER_OUTPUT(Lamp, m_onToggled, "OnToggled"),
//     };
//     const MemberList Lamp::s_members = {Lamp::s_memberInfo, 3, "Lamp", &BaseEntity::s_members};
//
// Lookups walk the most derived list first, then its bases, comparing script names
// exactly; the first match wins, so a derived member hides a base member of that name.
#pragma once

#include "kernel/Types.h"
#include "kernel/Variant.h"

namespace zel::ai {

class BaseEntity;

enum MemberType : i32 {
    MEMBER_NONE = 0, // actions, output events, states
    MEMBER_INT = 1,
    MEMBER_COLOR = 2, // u32 0xAARRGGBB
    MEMBER_FLOAT = 3,
    MEMBER_BOOL = 4,
    MEMBER_STRING = 5,       // std::string
    MEMBER_FIXED_STRING = 6, // FixedString<N>: u32 length, then N + 1 characters
    MEMBER_ENTITY_REF = 7,   // BaseEntity*
    MEMBER_VECTOR = 8,
    MEMBER_QUATERNION = 9,
    MEMBER_DIRECTION = 10, // Vec3 of unit length
    MEMBER_ENTITY_HANDLE = 11,
};

enum MemberFlags : u32 {
    MEMBER_SAVED = 0x2,
    MEMBER_MAP_PROPERTY = 0x4,
    MEMBER_ACTION = 0x8,
    MEMBER_OUTPUT_EVENT = 0x10,
    MEMBER_STATE = 0x20,
};
// A fixed-string member carries its capacity in the flag word's upper half, so text set
// by name is never copied past the member's end.
constexpr u32 MEMBER_CAPACITY_SHIFT = 16;
constexpr u32 MEMBER_FLAGS_MASK = 0xFFFFu;
constexpr i32 MEMBER_FIRST_STATE_ID = 1000;

// What an action handler receives; lives for the call only.
struct ActionCall {
    BaseEntity* activator = nullptr;
    BaseEntity* caller = nullptr;
    Variant params;
};

// A handler calls an operation of the declaring class on an object of it or of a
// derived class (the object is cast back to the declaring class).
using ActionHandler = void (*)(BaseEntity* self, ActionCall* call);
// What a state handler reads and may change of its state record (EntityStateThread):
// the handler's position inside the state, the parameter it was queued with, the delay
// before its first call and the entity time of its first turn (-1 while queued).
struct StateRecord {
    i32 stage = 0;
    float parameter = 0.0f;
    float delay = 0.0f;
    float startTime = -1.0f;
};
// Returns the state's result code: 1 failed, 4 wait, 5 or more go on at stage
// result - 5, anything else ends the state.
using StateHandler = i32 (*)(BaseEntity* self, StateRecord* state);

struct MemberInfo {
    ActionHandler action;
    StateHandler state;
    i32 stateId;
    i32 type;               // MemberType
    const char* memberName; // "m_color", "ActionRemove", "StateIdle", "m_diedEvent"
    i32 offset;             // this build's byte offset of the value or ActionList; 1 otherwise
    u32 flags;              // MemberFlags, capacity above MEMBER_CAPACITY_SHIFT
    const char* scriptName; // "color", "Remove", "Idle", "OnDie"

    u32 GetCapacity() const { return flags >> MEMBER_CAPACITY_SHIFT; }
    bool Has(u32 flag) const { return (flags & flag) != 0; }
};

struct MemberList {
    const MemberInfo* members;
    u32 count;
    const char* className;
    const MemberList* parent;
};

// The first member of the object's lists (own class first) whose script name equals
// the name and that carries one of the flags (0: any); null when none.
const MemberInfo* FindMember(const MemberList* list, const char* name, u32 requiredFlags = 0);

// Calls fn(info) for every member, own class first, each list in record order.
template <typename Fn>
void ForEachMember(const MemberList* list, Fn&& fn)
{
    for (const MemberList* l = list; l; l = l->parent)
        for (u32 i = 0; i < l->count; ++i)
            fn(l->members[i]);
}

// The address of a member's value inside an entity.
inline void* MemberAddress(BaseEntity* entity, const MemberInfo& info)
{
    return reinterpret_cast<char*>(entity) + info.offset;
}

// The byte offset of a data member in this build. Entity classes are not standard
// layout, so offsetof does not apply; the member's address in a block the size of the
// class is taken instead (no object is built or read).
template <class C, class T>
i32 MemberOffset(T C::*member)
{
    alignas(C) static unsigned char storage[sizeof(C)];
    const C* object = reinterpret_cast<const C*>(storage);
    return static_cast<i32>(reinterpret_cast<const unsigned char*>(&(object->*member)) - storage);
}

template <class C, void (C::*F)(ActionCall*)>
void CallMemberAction(BaseEntity* self, ActionCall* call)
{
    (static_cast<C*>(self)->*F)(call);
}

template <class C, i32 (C::*F)(StateRecord*)>
i32 CallMemberState(BaseEntity* self, StateRecord* state)
{
    return (static_cast<C*>(self)->*F)(state);
}

} // namespace zel::ai

#define ZEL_MEMBER_OFFSET(Class, field) ::zel::ai::MemberOffset(&Class::field)

#define ZEL_MEMBER_FIELD(Class, field, type, flags, script)                                                            \
    ::zel::ai::MemberInfo{nullptr, nullptr, 0, (type), #field, ZEL_MEMBER_OFFSET(Class, field), (flags), (script)}

#define ZEL_MEMBER_FIXED_STRING(Class, field, flags, script)                                                           \
    ::zel::ai::MemberInfo{nullptr,                                                                                     \
                          nullptr,                                                                                     \
                          0,                                                                                           \
                          ::zel::ai::MEMBER_FIXED_STRING,                                                              \
                          #field,                                                                                      \
                          ZEL_MEMBER_OFFSET(Class, field),                                                             \
                          (flags) | (decltype(Class::field)::Capacity << ::zel::ai::MEMBER_CAPACITY_SHIFT),            \
                          (script)}

#define ZEL_MEMBER_ACTION(Class, name)                                                                                 \
    ::zel::ai::MemberInfo{&::zel::ai::CallMemberAction<Class, &Class::Action##name>,                                   \
                          nullptr,                                                                                     \
                          0,                                                                                           \
                          ::zel::ai::MEMBER_NONE,                                                                      \
                          "Action" #name,                                                                              \
                          1,                                                                                           \
                          ::zel::ai::MEMBER_ACTION,                                                                    \
                          #name}

#define ZEL_MEMBER_OUTPUT(Class, field, script)                                                                        \
    ::zel::ai::MemberInfo{nullptr,          nullptr, 0, ::zel::ai::MEMBER_NONE, #field, ZEL_MEMBER_OFFSET(Class, field), \
                          ::zel::ai::MEMBER_OUTPUT_EVENT, (script)}

#define ZEL_MEMBER_STATE(Class, name, id)                                                                              \
    ::zel::ai::MemberInfo{nullptr,          &::zel::ai::CallMemberState<Class, &Class::State##name>, (id),             \
                          ::zel::ai::MEMBER_NONE, "State" #name, 1, ::zel::ai::MEMBER_STATE, #name}
