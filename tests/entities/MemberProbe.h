// An entity class with a member of every type, two actions and an output event, for the
// member, action-event and XML tests and the level-XML fuzz target. Its "solid" hides the
// base class's member of that name.
#pragma once

#include <string>
#include <vector>

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/Members.h"

namespace zel::ai::test {

// Gives tests an entity whose members can be set, read, saved and loaded by name. A table
// describes its reflected members, and a member list links that table to the base class's, so
// names not found here are looked up there. A class description lets entities be created through
// Make. The two actions leave counts and text behind for tests to check, and one of them also
// passes its call on to the output event.
class MemberProbe : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static zelUnk* Make()
    {
        MemberProbe* p = new MemberProbe();
        // The constructor does not do this, so a probe built directly, such as a local variable,
        // does not get this description.
        p->SetClassDesc(&s_classDesc);
        return p;
    }
    ~MemberProbe() override { ActionList::Clear(m_onFire); }
    const MemberList* GetMembers() const override { return &s_members; }

    // Fires the output event with the parameters it was given.
    void ActionFire(ActionCall* call)
    {
        ++fired;
        // The activator is handed on unchanged, so the entity that began a chain of events stays
        // known, while the probe passes itself as the last argument.
        ActionList::Fire(m_onFire, call->params, call->activator, this);
    }
    // Records what it received.
    void ActionCount(ActionCall* call)
    {
        ++counted;
        // A call without parameters gets a marker of its own, so tests can tell it from one with a
        // value. The text is copied because the call's parameters need not outlive it.
        received.push_back(call->params.IsNone() ? std::string("<none>") : std::string(call->params.ToString()));
    }

    i32 m_count = 0;
    u32 m_tint = 0;
    float m_speed = 0.0f;
    bool m_armed = false;
    std::string m_label;
    FixedString<15> m_tag;
    BaseEntity* m_ref = nullptr;
    Vec3 m_offset;
    Quaternion m_turn;
    Vec3 m_aim{0.0f, 0.0f, -1.0f};
    EntityId m_handle;
    i32 m_mySolid = 0;
    ActionList m_onFire;

    // These three are not in the member table, so they are neither saved nor loaded and a reloaded
    // probe starts from zero.
    int fired = 0;
    int counted = 0;
    std::vector<std::string> received;
};

// The quoted names are the attribute and property names the tests use, so renaming one here breaks
// their XML.
inline const MemberInfo MEMBER_PROBE_INFO[] = {
    ZEL_MEMBER_FIELD(MemberProbe, m_count, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "count"),
    ZEL_MEMBER_FIELD(MemberProbe, m_tint, MEMBER_COLOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "tint"),
    ZEL_MEMBER_FIELD(MemberProbe, m_speed, MEMBER_FLOAT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "speed"),
    ZEL_MEMBER_FIELD(MemberProbe, m_armed, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "armed"),
    ZEL_MEMBER_FIELD(MemberProbe, m_label, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "label"),
    ZEL_MEMBER_FIXED_STRING(MemberProbe, m_tag, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "tag"),
    ZEL_MEMBER_FIELD(MemberProbe, m_ref, MEMBER_ENTITY_REF, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "ref"),
    ZEL_MEMBER_FIELD(MemberProbe, m_offset, MEMBER_VECTOR, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "offset"),
    ZEL_MEMBER_FIELD(MemberProbe, m_turn, MEMBER_QUATERNION, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "turn"),
    ZEL_MEMBER_FIELD(MemberProbe, m_aim, MEMBER_DIRECTION, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "aim"),
    ZEL_MEMBER_FIELD(MemberProbe, m_handle, MEMBER_ENTITY_HANDLE, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "handle"),
    ZEL_MEMBER_FIELD(MemberProbe, m_mySolid, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "solid"),
    ZEL_MEMBER_ACTION(MemberProbe, Fire),
    ZEL_MEMBER_ACTION(MemberProbe, Count),
    ZEL_MEMBER_OUTPUT(MemberProbe, m_onFire, "OnFire"),
};

inline ClassDesc MemberProbe::s_classDesc = {"MemberProbe", sizeof(MemberProbe), &MemberProbe::Make, &zelUnk::Destroy,
                                             &BaseEntity::s_classDesc};
// The row count is computed from the array, so a new row is picked up without further changes.
inline const MemberList MemberProbe::s_members = {MEMBER_PROBE_INFO, sizeof(MEMBER_PROBE_INFO) / sizeof(MemberInfo),
                                                  "MemberProbe", &BaseEntity::s_members};

} // namespace zel::ai::test
