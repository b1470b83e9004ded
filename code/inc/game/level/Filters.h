// Entity filters: bodiless level entities that answer one question about another entity,
// "does it pass?". Volumes (TriggerBase) and beams name a filter and ask it; the asker
// inverts the answer when the filter's "negate" is set, the filter never does:
//
//   BaseFilter            passes everything (a null entity too)
//   FilterClass           by class: "filter_class" exactly ("exact_test" 1) or derived
//   FilterName            by name: "filter_name", a '*' ends a prefix ("enemy*")
//   FilterPlayerVehicle   the vehicle a player drives
//   FilterPlayer          the player's character on foot
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

class BaseFilter : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    BaseFilter();
    const MemberList* GetMembers() const override;
    // The appended operation: whether the entity (may be null) passes.
    virtual bool PassesFilter(BaseEntity* entity) { return true; }

    bool m_negate = false;
};

class FilterClass : public BaseFilter {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    FilterClass();
    const MemberList* GetMembers() const override;
    bool PostSpawn() override;
    bool LoadBinary(FileHandle& in) override;
    bool SetProperty(const char* name, const char* value) override;
    bool PassesFilter(BaseEntity* entity) override;

    // Looks the class name up; false (ERROR) for an unknown one, the record kept.
    bool ResolveClass();

    const ClassDesc* m_class;
    FixedString<ENTITY_NAME_SIZE> m_className;
    i32 m_testExact = 0;
};

class FilterName : public BaseFilter {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    FilterName();
    const MemberList* GetMembers() const override;
    bool PassesFilter(BaseEntity* entity) override;

    // The name rule: equal texts match, else the texts agree up to a '*' of the pattern.
    static bool NameMatches(const char* pattern, const char* name);

    FixedString<ENTITY_NAME_SIZE> m_entityName;
};

class FilterPlayerVehicle : public BaseFilter {
public:
    static ClassDesc s_classDesc;
    FilterPlayerVehicle();
    bool PassesFilter(BaseEntity* entity) override;
};

class FilterPlayer : public BaseFilter {
public:
    static ClassDesc s_classDesc;
    FilterPlayer();
    bool PassesFilter(BaseEntity* entity) override;
};

} // namespace zel::ai
