// Damage and death of an entity, and whether two entities are friends or enemies.
#include "game/entities/BaseEntity.h"

#include "game/entities/DamageInfo.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameEvent.h"
#include "game/entities/GameHooks.h"
#include "game/entities/RelationshipTable.h"
#include "kernel/CVar.h"
#include "net/BitStream.h"

namespace zel::ai {

namespace {

CVar cl_debugDamage("cl_debugDamage", CVAR_INT, "0", CVAR_NOSAVE, 0, 1);

// Game message type of a hit, sent by the server to the clients.
constexpr u8 GAME_MSG_DAMAGE = 6;
constexpr float HEALTH_FLOOR = -9999.0f;
// Seconds a dead entity lies before it fades, and the fade's own length (the list's
// default).
constexpr float DEAD_FADE_DELAY = 5.0f;
constexpr float DEAD_FADE_DEFAULT = -1.0f;

// The hit as the clients replay it: they rebuild the record and apply it with the
// server bit, which keeps them from calling Killed themselves.
void SendDamageToClients(const BaseEntity& victim, const DamageInfo& info, float value)
{
    BitStream message;
    const u8 type = GAME_MSG_DAMAGE;
    message.WriteBits(&type, 8);
    message.WriteInt32(victim.m_networkId);
    const BaseEntity* inflictor = info.inflictor;
    const EntityDef* def = inflictor ? inflictor->GetDef() : nullptr;
    const u16 defIndex = def && def->index >= 0 ? static_cast<u16>(def->index & 0xFFFF) : u16(0xFFFF);
    message.WriteBits(&defIndex, 16);
    const u8 bone = inflictor ? static_cast<u8>(inflictor->m_parentBone & 0xFF) : u8(0xFF);
    message.WriteBits(&bone, 8);
    message.WriteInt32(info.attacker ? info.attacker->m_networkId.value : -1);
    const u32 bits = info.type | DMG_FROM_SERVER;
    message.WriteBits(&bits, 32);
    message.WriteBits(&value, 32);
    GetGameHooks().SendToAllClients(message, GAME_NO_CLIENT_SLOT, 0);
}

// How b's group regards a's group, or RELATIONSHIP_INVALID without a table.
int Regard(const BaseEntity& a, const BaseEntity& b)
{
    const RelationshipTable* table = RelationshipTable::Get();
    return table ? table->Get(b.m_relationshipGroup, a.m_relationshipGroup) : RELATIONSHIP_INVALID;
}

} // namespace

void BaseEntity::TakeDamage(const DamageInfo& info)
{
    if (cl_debugDamage.GetInt() != 0)
        LogDamage(this, info);
    if (info.inflictor == this || info.attacker == this)
        return;
    if ((info.inflictor && !info.inflictor->HasFlags(ENTITY_DAMAGING)) || !HasFlags(ENTITY_DAMAGEABLE))
        return;
    float value = info.value;
    if (info.attacker)
        info.attacker->ModifyDamage(this, info, &value);
    if (!(value > 0.0f))
        return;
    IGameHooks& hooks = GetGameHooks();
    if (m_networkId != ENTITY_ID_NONE && hooks.IsServer() && !HasFlags(ENTITY_DEAD))
        SendDamageToClients(*this, info, value);
    if (hooks.IsClient() && !(info.type & DMG_FROM_SERVER))
        value = 0.0f;
    m_health -= value;
    if (m_health > 0.0f) {
        OnDamaged(info);
        return;
    }
    if (m_health < HEALTH_FLOOR)
        m_health = HEALTH_FLOOR;
    if (!HasFlags(ENTITY_DEAD) && !(info.type & DMG_FROM_SERVER))
        Killed(info);
}

void BaseEntity::Killed(const DamageInfo& info)
{
    GameEvent e;
    e.id = EVENT_ENTITY_KILLED;
    e.from = m_id;
    e.to = ENTITY_ID_NONE;
    e.arg1 = -1;
    e.arg2 = -1;
    PostEventToSubscribers(e);
    if (GetGameHooks().IsServer())
        GetGameHooks().AddToAutoFade(this, DEAD_FADE_DELAY, DEAD_FADE_DEFAULT);
    MarkDead();
    if (info.attacker)
        info.attacker->OnKilledOther(this, info);
}

void BaseEntity::OnDamaged(const DamageInfo&) {}
void BaseEntity::ModifyDamage(BaseEntity*, const DamageInfo&, float*) {}

void BaseEntity::OnKilledOther(BaseEntity* victim, const DamageInfo& info)
{
    if (BaseEntity* parent = GetParent())
        parent->OnKilledOther(victim, info);
}

bool BaseEntity::IsEnemyOf(const BaseEntity* a, const BaseEntity* b)
{
    if (!a || !b || IsInHierarchyOf(a, b))
        return false;
    return Regard(*a, *b) == RELATIONSHIP_HOSTILE;
}

bool BaseEntity::IsFriendOf(const BaseEntity* a, const BaseEntity* b)
{
    if (!a)
        return false;
    if (IsInHierarchyOf(a, b))
        return true;
    if (!b)
        return false;
    return Regard(*a, *b) == RELATIONSHIP_FRIENDLY;
}

} // namespace zel::ai
