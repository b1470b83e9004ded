/*
 * Keeps one class descriptor per GameClass value and feeds them to ClassRegistry. Each slot starts
 * as a placeholder built from the class list, and the classes with code replace theirs with their
 * static descriptor. SetGameClassDesc can swap further slots until the last one is registered.
 * RegisterGameClasses then walks the table in list order, so a parent found earlier in the list
 * goes in before its children.
 */
#include "game/entities/GameClasses.h"

#include "game/entities/AnimSequencer.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EffectEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/Flare.h"
#include "game/entities/MultiBodyEntity.h"
#include "game/entities/PhantomEntity.h"
#include "game/entities/RagdollEntity.h"
#include "game/entities/RelationshipTable.h"
#include "game/entities/SimpleGib.h"
#include "game/entities/SoundEntity.h"
#include "kernel/Str.h"

namespace zel::ai {

namespace {

struct ClassEntry {
    const char* name;
    const char* parent;
};

// GameClass values index this array directly, so the rows must stand in the order of the enum.
constexpr ClassEntry CLASS_LIST[GAME_CLASS_COUNT] = {
#define ZEL_GAME_CLASS(name, parent) {#name, #parent},
#include "game/entities/GameClassList.inl"
#undef ZEL_GAME_CLASS
};

// Descriptors of the classes without code here: name and parent, no create function.
ClassDesc g_placeholders[GAME_CLASS_COUNT];
ClassDesc* g_descs[GAME_CLASS_COUNT];

void InitTable()
{
    // A rebuild on a later call would throw away the descriptors put in by SetGameClassDesc.
    static bool done = false;
    if (done)
        return;
    done = true;
    for (u32 i = 0; i < GAME_CLASS_COUNT; ++i) {
        g_placeholders[i].name = CLASS_LIST[i].name;
        g_placeholders[i].objectSize = 0;
        g_placeholders[i].create = nullptr;
        g_placeholders[i].destroy = &zelUnk::Destroy;
        g_placeholders[i].parent = nullptr;
        g_descs[i] = &g_placeholders[i];
    }
    g_descs[static_cast<u32>(GameClass::BaseEntity)] = &BaseEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::EntityContainer)] = &EntityContainer::s_classDesc;
    g_descs[static_cast<u32>(GameClass::RelationshipTable)] = &RelationshipTable::s_classDesc;
    g_descs[static_cast<u32>(GameClass::AnimatedEntity)] = &AnimatedEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::EffectEntity)] = &EffectEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::Flare)] = &Flare::s_classDesc;
    g_descs[static_cast<u32>(GameClass::RagdollEntity)] = &RagdollEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::SoundEntity)] = &SoundEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::SimpleGib)] = &SimpleGib::s_classDesc;
    g_descs[static_cast<u32>(GameClass::PhantomEntity)] = &PhantomEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::MultiBodyEntity)] = &MultiBodyEntity::s_classDesc;
    g_descs[static_cast<u32>(GameClass::AnimSequencer)] = &AnimSequencer::s_classDesc;
}

// The parent's descriptor: zelUnk, or the class of that name earlier in the list.
const ClassDesc* FindParent(u32 index)
{
    const char* parent = CLASS_LIST[index].parent;
    // Only earlier rows are searched, so a parent listed after its child is not found and the
    // child falls back to zelUnk.
    for (u32 i = 0; i < index; ++i)
        if (StrCmp(CLASS_LIST[i].name, parent) == 0)
            return g_descs[i];
    return &zelUnk::s_classDesc;
}

bool IsRegistered(const ClassDesc* desc)
{
    // The index alone proves nothing after a registry reset, when the descriptor may still carry
    // its old one; the registry's entry must be this very descriptor.
    return desc->typeIndex >= 0 && ClassRegistry::GetAt(static_cast<u32>(desc->typeIndex)) == desc;
}

} // namespace

bool RegisterGameClasses()
{
    InitTable();
    // Registered once; after a reset of the registry the classes go in again.
    if (IsRegistered(g_descs[GAME_CLASS_COUNT - 1]))
        return true;
    bool ok = true;
    for (u32 i = 0; i < GAME_CLASS_COUNT; ++i) {
        ClassDesc* desc = g_descs[i];
        // Parents are linked here and not in InitTable, so a placeholder gets the parent
        // descriptor that SetGameClassDesc may have put in meanwhile. Static descriptors keep the
        // parent they came with.
        if (desc == &g_placeholders[i])
            desc->parent = FindParent(i);
        if (IsRegistered(desc))
            continue;
        // Register stands before "&& ok", so one failure does not stop the remaining classes from
        // being registered.
        ok = ClassRegistry::Register(desc) && ok;
    }
    return ok;
}

ClassDesc& GetGameClassDesc(GameClass c)
{
    InitTable();
    return *g_descs[static_cast<u32>(c)];
}

const char* GetGameClassName(GameClass c)
{
    return CLASS_LIST[static_cast<u32>(c)].name;
}

bool SetGameClassDesc(GameClass c, ClassDesc* desc)
{
    InitTable();
    // A second boot hands the same class again: nothing changes, so it is no refusal.
    if (desc && g_descs[static_cast<u32>(c)] == desc)
        return true;
    // After registration a swap would leave this table and the registry pointing at different
    // descriptors.
    if (!desc || IsRegistered(g_descs[GAME_CLASS_COUNT - 1]))
        return false;
    // Only the pointer is kept, so the descriptor must outlive the table.
    g_descs[static_cast<u32>(c)] = desc;
    return true;
}

bool SetGameClassDescs(std::initializer_list<GameClassEntry> entries)
{
    bool ok = true;
    for (const GameClassEntry& e : entries)
        ok = SetGameClassDesc(e.game, e.desc) && ok;
    return ok;
}

bool IsGameClass(const zelUnk* object, GameClass c)
{
    return object && object->IsA(&GetGameClassDesc(c));
}

} // namespace zel::ai
