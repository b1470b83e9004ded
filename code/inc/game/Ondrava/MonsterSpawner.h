// MonsterSpawner: brings monsters back into play at its own position. A level wires an
// output event that names a monster as activator (a monster's "OnDie", a location's
// "OnEnter") to the spawner's action "SpawnMonster": while its count "monsters" lasts, the
// activator is revived at full health and moved to the spawner (its rotation stays),
// afterwards it is removed. Only monsters of the plain BaseMonster class are handled;
// any other activator, or none, changes nothing. A negative count never runs out.
//
//     <Entity Name="west_spawner" Def="MonsterSpawner" Pos="-18 0.2 24" monsters="2"/>
#pragma once

#include "game/entities/BaseEntity.h"

namespace zel::ai {

class MonsterSpawner : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;
    static BaseEntity* Create();

    MonsterSpawner();
    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;

    void ActionSpawnMonster(ActionCall* call);

    i32 m_monstersLeftToSpawn = 0;
};

// The three yard kinds' descriptors (kamikaze, marauder, spawner) into the game's class
// list.
bool RegisterYardMonsterClasses();

} // namespace zel::ai
