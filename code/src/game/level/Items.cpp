// Items for the player character on foot: the health kit and the ammunition box.
#include "game/level/Items.h"

#include <new>

#include "engine/ParticlesStorage.h"
#include "game/Ondrava/BaseCharacter.h"
#include "game/Ondrava/PlayerCharacter.h"
#include "game/entities/EntityDefs.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "kernel/Memory.h"
#include "physics/PhysicsActor.h"
#include "sound/SoundSystem.h"

namespace zel::ai {

namespace {

zelUnk* CreateItemBaseObject()
{
    MemoryTagScope tag("AI/Entities/Items");
    return new (std::nothrow) ItemBase();
}
zelUnk* CreateItemHealthkitObject()
{
    MemoryTagScope tag("AI/Entities/Items");
    return new (std::nothrow) ItemHealthkit();
}
zelUnk* CreateItemAmmoBoxObject()
{
    MemoryTagScope tag("AI/Entities/Items");
    return new (std::nothrow) ItemAmmoBox();
}

// A non-empty text of the item's definition, null otherwise.
const char* ItemDefText(const BaseEntity* item, const char* key)
{
    const EntityDef* def = item ? item->GetDef() : nullptr;
    const char* text = nullptr;
    if (!def || !def->table.GetString(key, text) || !text || !*text)
        return nullptr;
    return text;
}

const MemberInfo ITEM_MEMBERS[] = {
    ZEL_MEMBER_FIELD(ItemBase, m_onlyForPlayer, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "player_only"),
    ZEL_MEMBER_OUTPUT(ItemBase, m_touchedEvent, "OnTouch"),
};

} // namespace

ClassDesc ItemBase::s_classDesc = {"ItemBase", sizeof(ItemBase), &CreateItemBaseObject, &zelUnk::Destroy,
                                   &BaseEntity::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc ItemHealthkit::s_classDesc = {"ItemHealthkit", sizeof(ItemHealthkit), &CreateItemHealthkitObject,
                                        &zelUnk::Destroy, &ItemBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
ClassDesc ItemAmmoBox::s_classDesc = {"ItemAmmoBox", sizeof(ItemAmmoBox), &CreateItemAmmoBoxObject,
                                      &zelUnk::Destroy, &ItemBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};

const MemberList ItemBase::s_members = {ITEM_MEMBERS, sizeof(ITEM_MEMBERS) / sizeof(ITEM_MEMBERS[0]), "ItemBase",
                                        &BaseEntity::s_members};

ItemBase::ItemBase()
{
    SetClassDesc(&s_classDesc);
    m_flags &= static_cast<u16>(~(ENTITY_DAMAGEABLE | ENTITY_UPDATING));
    m_flags |= ENTITY_USABLE;
}

ItemBase::~ItemBase()
{
    ActionList::Clear(m_touchedEvent);
}

const MemberList* ItemBase::GetMembers() const
{
    return &s_members;
}

void ItemBase::Spawn(const ScriptDict& def)
{
    BaseEntity::Spawn(def);
    def.GetBool("player_only", m_onlyForPlayer);
}

void ItemBase::Precache()
{
    BaseEntity::Precache();
    if (const char* sound = ItemDefText(this, "touch_sound"))
        if (SoundSystem* system = SoundSystem::Get())
            system->PrecacheScript(sound);
    if (const char* effect = ItemDefText(this, "touch_effect"))
        if (ParticlesStorage* storage = ParticlesStorage::Get())
            storage->LoadEffect(effect);
}

bool ItemBase::CreatePhysics()
{
    // The item's own body only: no static collision model, no trigger.
    m_physicsFlags &= ~(ENTITY_PHYS_STATIC | ENTITY_PHYS_TRIGGER | ENTITY_PHYS_TRIGGER_SHAPES);
    if (!BaseEntity::CreatePhysics())
        return false;
    if (m_actor)
        m_actor->userFlags |= ITEM_ACTOR_FLAG;
    return true;
}

void ItemBase::Use(BaseEntity* activator, BaseEntity*, int)
{
    Touch(activator);
}

bool ItemBase::GiveTo(BaseEntity*)
{
    return false;
}

bool ItemBase::Touch(BaseEntity* character)
{
    if (HasFlags(ENTITY_REMOVED) || !character || !character->IsA(&GetGameClassDesc(GameClass::BaseCharacter)))
        return false;
    PlayerCharacter* player = PlayerCharacter::GetCurrentCharacter();
    if (m_onlyForPlayer && character != player)
        return false;
    if (!GiveTo(character))
        return false;
    // The handlers of "OnTouch" run later; the item may go meanwhile, its events stay.
    ActionList::FireForEntity(m_touchedEvent, character, this);
    const Vec3 at = GetPosition();
    // Nobody to hear it without a player character, nor when he is dead.
    if (player && !player->HasFlags(ENTITY_DEAD))
        PlayDefSound("touch_sound", at);
    PlayDefEffectAt("touch_effect", at);
    if (!HasFlags(ENTITY_REMOVED))
        Remove();
    return true;
}

ItemHealthkit::ItemHealthkit()
{
    SetClassDesc(&s_classDesc);
}

bool ItemHealthkit::GiveTo(BaseEntity*)
{
    // The player character is healed, whoever took the kit.
    PlayerCharacter* player = PlayerCharacter::GetCurrentCharacter();
    if (!player)
        return false;
    float amount = 10.0f;
    if (const EntityDef* def = GetDef())
        def->table.GetFloat("amount", amount);
    return player->Heal(amount);
}

ItemAmmoBox::ItemAmmoBox()
{
    SetClassDesc(&s_classDesc);
}

bool ItemAmmoBox::GiveTo(BaseEntity*)
{
    const char* weapon = ItemDefText(this, "weapon");
    PlayerCharacter* player = PlayerCharacter::GetCurrentCharacter();
    if (!weapon || !player)
        return false;
    i32 amount = 50;
    if (const EntityDef* def = GetDef())
        def->table.GetInt("amount", amount);
    return player->AddAmmo(weapon, amount);
}

} // namespace zel::ai
