// Entity filters.
#include "game/level/Filters.h"

#include <new>

#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/GameHooks.h"
#include "game/entities/Members.h"
#include "game/vehicles/Vehicle.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"

namespace zel::ai {

namespace {

template <class T>
zelUnk* CreateFilterObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) T();
}

const char* FilterEntityName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

const MemberInfo BASE_FILTER_MEMBERS[] = {
    ZEL_MEMBER_FIELD(BaseFilter, m_negate, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "negate"),
};
const MemberInfo FILTER_CLASS_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(FilterClass, m_className, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "filter_class"),
    ZEL_MEMBER_FIELD(FilterClass, m_testExact, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "exact_test"),
};
const MemberInfo FILTER_NAME_MEMBERS[] = {
    ZEL_MEMBER_FIXED_STRING(FilterName, m_entityName, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "filter_name"),
};

} // namespace

ClassDesc BaseFilter::s_classDesc = {"BaseFilter", sizeof(BaseFilter), &CreateFilterObject<BaseFilter>,
                                     &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc FilterClass::s_classDesc = {"FilterClass", sizeof(FilterClass), &CreateFilterObject<FilterClass>,
                                      &zelUnk::Destroy, &BaseFilter::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc FilterName::s_classDesc = {"FilterName", sizeof(FilterName), &CreateFilterObject<FilterName>,
                                     &zelUnk::Destroy, &BaseFilter::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc FilterPlayerVehicle::s_classDesc = {"FilterPlayerVehicle", sizeof(FilterPlayerVehicle),
                                              &CreateFilterObject<FilterPlayerVehicle>, &zelUnk::Destroy,
                                              &BaseFilter::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc FilterPlayer::s_classDesc = {"FilterPlayer", sizeof(FilterPlayer), &CreateFilterObject<FilterPlayer>,
                                       &zelUnk::Destroy, &BaseFilter::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList BaseFilter::s_members = {BASE_FILTER_MEMBERS, 1, "BaseFilter", &BaseEntity::s_members};
const MemberList FilterClass::s_members = {FILTER_CLASS_MEMBERS, 2, "FilterClass", &BaseFilter::s_members};
const MemberList FilterName::s_members = {FILTER_NAME_MEMBERS, 1, "FilterName", &BaseFilter::s_members};

// ---- BaseFilter ----

BaseFilter::BaseFilter()
{
    SetClassDesc(&s_classDesc);
    m_flags |= ENTITY_NOT_RENDERABLE | ENTITY_ALWAYS_VISIBLE;
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

const MemberList* BaseFilter::GetMembers() const
{
    return &s_members;
}

// ---- FilterClass ----

FilterClass::FilterClass() : m_class(&BaseEntity::s_classDesc), m_className("BaseEntity")
{
    SetClassDesc(&s_classDesc);
}

const MemberList* FilterClass::GetMembers() const
{
    return &s_members;
}

bool FilterClass::ResolveClass()
{
    const ClassDesc* desc = ClassRegistry::FindByName(m_className.CStr());
    if (!desc) {
        ZEL_LOG_ERROR("Bad class name '%s' for filter '%s'", m_className.CStr(), FilterEntityName(this));
        return false;
    }
    m_class = desc;
    return true;
}

bool FilterClass::PostSpawn()
{
    if (!ResolveClass())
        return false;
    return BaseEntity::PostSpawn();
}

bool FilterClass::LoadBinary(FileHandle& in)
{
    const bool ok = BaseFilter::LoadBinary(in);
    ResolveClass();
    return ok;
}

bool FilterClass::SetProperty(const char* name, const char* value)
{
    if (name && StrCmp(name, "filter_class") == 0) {
        const ClassDesc* desc = value ? ClassRegistry::FindByName(value) : nullptr;
        if (!desc || StrLen(value) > ENTITY_NAME_SIZE)
            return false;
        m_class = desc;
        m_className.Assign(value);
        return true;
    }
    return BaseFilter::SetProperty(name, value);
}

bool FilterClass::PassesFilter(BaseEntity* entity)
{
    // Callers never ask about nobody; nobody is of no class.
    if (!entity || !m_class)
        return false;
    if (m_testExact != 0)
        return entity->GetClassDesc() == m_class;
    return entity->IsA(m_class);
}

// ---- FilterName ----

FilterName::FilterName()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* FilterName::GetMembers() const
{
    return &s_members;
}

bool FilterName::NameMatches(const char* pattern, const char* name)
{
    if (!pattern || !name)
        return false;
    if (StrCmp(pattern, name) == 0)
        return true;
    while (*pattern && *name && *pattern == *name) {
        ++pattern;
        ++name;
    }
    return *pattern == '*';
}

bool FilterName::PassesFilter(BaseEntity* entity)
{
    if (m_entityName.IsEmpty())
        return true;
    const char* name = entity ? entity->GetName() : nullptr;
    if (StrIsEmpty(name))
        return false;
    return NameMatches(m_entityName.CStr(), name);
}

// ---- FilterPlayerVehicle, FilterPlayer ----

FilterPlayerVehicle::FilterPlayerVehicle()
{
    SetClassDesc(&s_classDesc);
}

bool FilterPlayerVehicle::PassesFilter(BaseEntity* entity)
{
    return entity && IsGameClass(entity, GameClass::Vehicle) && static_cast<Vehicle*>(entity)->IsPlayerControlled();
}

FilterPlayer::FilterPlayer()
{
    SetClassDesc(&s_classDesc);
}

bool FilterPlayer::PassesFilter(BaseEntity* entity)
{
    return entity && IsGameClass(entity, GameClass::PlayerCharacter);
}

} // namespace zel::ai
