// Monster teams: up to eight members kept by handle, sharing what they see.
#include "game/Ondrava/MonsterTeam.h"

#include <new>

#include "game/Ondrava/BaseMonster.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

// Keeps a group of monsters and passes a target on to its members. Adding a monster links both
// sides: the team stores the monster's id, and the monster stores the team's, which Of follows
// back. Members are held by id and looked up again at each use, so an entry may outlive its
// monster. The first m_count entries are the ones in use, and saving and loading keep their order.
zelUnk* CreateMonsterTeamObject()
{
    return MonsterTeam::Create();
}

const MemberInfo TEAM_MEMBERS[] = {
    ZEL_MEMBER_FIELD(MonsterTeam, m_lastSeenPlayerPos, MEMBER_VECTOR, MEMBER_SAVED, "m_lastSeenPlayerPos"),
    ZEL_MEMBER_FIELD(MonsterTeam, m_playerIsLost, MEMBER_BOOL, MEMBER_SAVED, "m_playerIsLost"),
    ZEL_MEMBER_ACTION(MonsterTeam, AddMonster),
};

// Checks the class before the downcast, so an entity of another class gives null.
BaseMonster* TeamMonster(BaseEntity* e)
{
    return IsGameClass(e, GameClass::BaseMonster) ? static_cast<BaseMonster*>(e) : nullptr;
}

} // namespace

ClassDesc MonsterTeam::s_classDesc = {"MonsterTeam", sizeof(MonsterTeam), &CreateMonsterTeamObject, &zelUnk::Destroy,
                                      &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList MonsterTeam::s_members = {TEAM_MEMBERS, sizeof(TEAM_MEMBERS) / sizeof(TEAM_MEMBERS[0]),
                                           "MonsterTeam", &BaseEntity::s_members};

BaseEntity* MonsterTeam::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) MonsterTeam;
}

bool RegisterMonsterTeamClass()
{
    return SetGameClassDesc(GameClass::MonsterTeam, &MonsterTeam::s_classDesc);
}

MonsterTeam::MonsterTeam()
{
    SetClassDesc(&s_classDesc);
    SetFlags(ENTITY_NOT_A_TARGET);
    // Updating is switched on only when the entity already has an id and no update id yet.
    if (m_id.value >= 0 && m_updateId.value < 0)
        SetUpdating(true);
}

MonsterTeam::~MonsterTeam() = default;

const MemberList* MonsterTeam::GetMembers() const
{
    return &s_members;
}

// Gives null when the monster is null or its handle does not lead to a team.
MonsterTeam* MonsterTeam::Of(const BaseMonster* monster)
{
    BaseEntity* e = monster ? monster->m_team.GetEntity() : nullptr;
    return IsGameClass(e, GameClass::MonsterTeam) ? static_cast<MonsterTeam*>(e) : nullptr;
}

bool MonsterTeam::AddMonster(BaseEntity* entity)
{
    BaseMonster* monster = TeamMonster(entity);
    // A full team refuses the monster before either side of the link is written.
    if (!monster || m_count >= MONSTER_TEAM_MAX)
        return false;
    m_entries[m_count++] = Entry{monster->GetId(), 0};
    monster->m_team = GetId();
    return true;
}

// The parameter is tried as an entity name first. Only when that finds nothing, and the value is
// an integer, is it taken as an entity id.
void MonsterTeam::ActionAddMonster(ActionCall* call)
{
    if (!call || call->params.IsNone())
        return;
    BaseEntity* e = nullptr;
    const char* text = call->params.ToString();
    if (EntityContainer* container = EntityContainer::Get(); container && text && *text)
        e = container->FindEntityByName(text);
    if (!e && call->params.GetType() == VALUE_INT)
        e = EntityId(call->params.ToInt()).GetEntity();
    AddMonster(e);
}

void MonsterTeam::RemoveMonster(BaseMonster* monster)
{
    if (!monster)
        return;
    const EntityId id = monster->GetId();
    for (u32 i = 0; i < m_count; ++i) {
        if (m_entries[i].monster != id)
            continue;
        // Closes the gap so the used entries stay contiguous and in order: removing the first of
        // three moves entries 1 and 2 to 0 and 1, and slot 2 is cleared.
        for (u32 k = i + 1; k < m_count; ++k)
            m_entries[k - 1] = m_entries[k];
        --m_count;
        m_entries[m_count] = Entry();
        return;
    }
}

void MonsterTeam::ShareTarget(BaseEntity* target)
{
    if (!target)
        return;
    const EntityId targetId = target->GetId();
    for (u32 i = 0; i < m_count; ++i) {
        // A member may drop out of the level while another shares; the target may too.
        BaseMonster* m = TeamMonster(m_entries[i].monster.GetEntity());
        // Looked up anew for each member, as the previous member's reaction may have removed the
        // target. A target with a negative id cannot be looked up and is used by pointer.
        BaseEntity* t = targetId.value >= 0 ? targetId.GetEntity() : target;
        if (m && t)
            m->ShareTarget(t);
    }
}

bool MonsterTeam::SaveBinary(FileHandle& out)
{
    if (!BaseEntity::SaveBinary(out))
        return false;
    if (out.Write(&m_count, 4) != 4)
        return false;
    for (u32 i = 0; i < m_count; ++i) {
        // A member that is gone is written as -1 rather than left out, so the number of records
        // still matches the count written before them.
        const i32 id = m_entries[i].monster.GetEntity() ? m_entries[i].monster.value : -1;
        if (out.Write(&id, 4) != 4 || out.Write(&m_entries[i].flag, 1) != 1)
            return false;
    }
    return true;
}

bool MonsterTeam::LoadBinary(FileHandle& in)
{
    if (!BaseEntity::LoadBinary(in))
        return false;
    u32 count = 0;
    if (in.Read(&count, 4) != 4) {
        ZEL_LOG_ERROR("MonsterTeam '%s': the saved team is cut short", GetName() ? GetName() : "");
        return false;
    }
    if (count == 0)
        return true;
    // Checked before anything is stored, because count becomes the bound for indexing m_entries.
    if (count > MONSTER_TEAM_MAX) {
        ZEL_LOG_ERROR("MonsterTeam '%s': the saved team lists %u members, at most %u are allowed",
                      GetName() ? GetName() : "", count, MONSTER_TEAM_MAX);
        return false;
    }
    // Clears the slots the team grows into: going from two members to five resets slots 2, 3 and
    // 4.
    for (u32 i = m_count; i < count; ++i)
        m_entries[i] = Entry();
    m_count = count;
    for (u32 i = 0; i < count; ++i) {
        i32 id = -1;
        u8 flag = 0;
        if (in.Read(&id, 4) != 4 || in.Read(&flag, 1) != 1) {
            ZEL_LOG_ERROR("MonsterTeam '%s': the saved team is cut short", GetName() ? GetName() : "");
            return false;
        }
        BaseEntity* e = EntityId(id).GetEntity();
        // An id that does not lead to a monster at this moment becomes an empty handle, but its
        // slot still counts towards m_count.
        m_entries[i].monster = TeamMonster(e) ? EntityId(id) : EntityId();
        m_entries[i].flag = flag;
    }
    return true;
}

} // namespace zel::ai
