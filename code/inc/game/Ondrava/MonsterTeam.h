// MonsterTeam: a level entity grouping up to eight monsters, so that the enemy one of them
// sees, or the killer of one of them, becomes known to all. Filled by the action
// "AddMonster" (a monster's name or id); members are kept by handle, so a member removed
// from the level without dying is skipped, never touched.
//
//     <Entity Name="grunts" Def="MonsterTeam"/>   then the map action AddMonster grunt_1
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

class BaseMonster;

constexpr u32 MONSTER_TEAM_MAX = 8;

class MonsterTeam : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    struct Entry {
        EntityId monster;
        u8 flag = 0;
    };

    MonsterTeam();
    ~MonsterTeam() override;
    const MemberList* GetMembers() const override;
    void Update() override {}
    bool SaveBinary(FileHandle& out) override;
    bool LoadBinary(FileHandle& in) override;

    // Appends the monster (not looked for first); false for a non-monster or a full team.
    bool AddMonster(BaseEntity* entity);
    void RemoveMonster(BaseMonster* monster);
    // Passes the target to every live member in order.
    void ShareTarget(BaseEntity* target);
    void ActionAddMonster(ActionCall* call);

    u32 GetCount() const { return m_count; }
    const Entry& GetEntry(u32 i) const { return m_entries[i]; }
    // The team the monster names (null when it names none or no team).
    static MonsterTeam* Of(const BaseMonster* monster);

    u32 m_count = 0;
    Entry m_entries[MONSTER_TEAM_MAX];
    Vec3 m_lastSeenPlayerPos;
    bool m_playerIsLost = true;
};

bool RegisterMonsterTeamClass();

} // namespace zel::ai
