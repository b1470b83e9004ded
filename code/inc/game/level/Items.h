// Pick-ups for the player character on foot: a health kit and an ammunition box. An item
// lies where the level put it until a character takes it, by touching it or by using it;
// it then gives its content to the player character, fires "OnTouch", plays its
// "touch_sound" and "touch_effect" where it lay and goes.
//
//     <Entity Name="pad_medkit" Def="Item_Medkit" Pos="-10 0 4" Rot="0 0 0 1"/>
//
// Definition keys: "player_only" (only the player character takes it, default true),
// "touch_sound", "touch_effect", "model"; the kit's "amount" (health, default 10), the
// box's "weapon" (the class name of the ranged weapon it refills, required) and
// "amount" (rounds, default 50). Main thread only.
#pragma once

#include "game/entities/ActionEvent.h"
#include "game/entities/BaseEntity.h"

namespace zel::ai {

// The user flag that marks an item's actor (the navigation's obstacle test skips it).
constexpr u32 ITEM_ACTOR_FLAG = 0x40;

class ItemBase : public BaseEntity {
public:
    static ClassDesc s_classDesc;
    static const MemberList s_members;

    ItemBase();
    ~ItemBase() override;

    const MemberList* GetMembers() const override;
    void Spawn(const ScriptDict& def) override;
    void Precache() override;
    // Takes the item for the activator.
    void Use(BaseEntity* activator, BaseEntity* caller, int value) override;
    bool CreatePhysics() override;

    // Gives the content; false keeps the item where it is.
    virtual bool GiveTo(BaseEntity* character);

    // A character picks the item up: it must be a character, the player character when
    // the item is for the player only, and take the content. True when the item was taken.
    bool Touch(BaseEntity* character);

    bool m_onlyForPlayer = true;
    ActionList m_touchedEvent;
};

// Heals the player character (whoever takes the kit) by "amount".
class ItemHealthkit : public ItemBase {
public:
    static ClassDesc s_classDesc;
    ItemHealthkit();
    bool GiveTo(BaseEntity* character) override;
};

// Adds "amount" rounds to the player character's ranged weapon of the class "weapon".
class ItemAmmoBox : public ItemBase {
public:
    static ClassDesc s_classDesc;
    ItemAmmoBox();
    bool GiveTo(BaseEntity* character) override;
};

} // namespace zel::ai
