// MonsterSpawner: revives its activators at its own position while its count lasts; and
// the registration of the yard's monster kinds.
#include "game/Ondrava/MonsterSpawner.h"

#include <new>

#include "game/Ondrava/BaseMonster.h"
#include "game/Ondrava/Kamikadze.h"
#include "game/Ondrava/Marauder.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

zelUnk* CreateMonsterSpawnerObject()
{
    return MonsterSpawner::Create();
}

const MemberInfo SPAWNER_MEMBERS[] = {
    ZEL_MEMBER_FIELD(MonsterSpawner, m_monstersLeftToSpawn, MEMBER_INT, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "monsters"),
    ZEL_MEMBER_ACTION(MonsterSpawner, SpawnMonster),
};

} // namespace

ClassDesc MonsterSpawner::s_classDesc = {"MonsterSpawner", sizeof(MonsterSpawner), &CreateMonsterSpawnerObject,
                                         &zelUnk::Destroy, &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList MonsterSpawner::s_members = {SPAWNER_MEMBERS, sizeof(SPAWNER_MEMBERS) / sizeof(SPAWNER_MEMBERS[0]),
                                              "MonsterSpawner", &BaseEntity::s_members};

BaseEntity* MonsterSpawner::Create()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) MonsterSpawner;
}

MonsterSpawner::MonsterSpawner()
{
    SetClassDesc(&s_classDesc);
}

const MemberList* MonsterSpawner::GetMembers() const
{
    return &s_members;
}

void MonsterSpawner::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    i32 monsters = 0;
    def.GetInt("monsters", monsters);
    m_monstersLeftToSpawn = monsters;
}

void MonsterSpawner::ActionSpawnMonster(ActionCall* call)
{
    BaseEntity* m = call ? call->activator : nullptr;
    // Only the plain monster class: the kinds derived from it keep their own ways.
    if (!m || m->GetClassDesc() != &BaseMonster::s_classDesc)
        return;
    if (m_monstersLeftToSpawn != 0) {
        m->ClearFlags(ENTITY_DEAD);
        m->m_health = m->m_maxHealth;
        m->SetPosition(GetPosition());
        // Counted down as unsigned: a negative count wraps on, and never reaches 0 in play.
        m_monstersLeftToSpawn = i32(u32(m_monstersLeftToSpawn) - 1u);
    } else {
        m->Remove();
    }
}

bool RegisterYardMonsterClasses()
{
    return SetGameClassDescs({
        {GameClass::Kamikadze, &Kamikadze::s_classDesc},
        {GameClass::Marauder, &Marauder::s_classDesc},
        {GameClass::MonsterSpawner, &MonsterSpawner::s_classDesc},
    });
}

} // namespace zel::ai
