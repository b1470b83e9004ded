// The game's entity classes in the kernel's class registry. Entities are created by
// class name and tested with the registry's constant-time is-a test, so every class of
// the entity framework and of the game modules is registered once, parents first, when
// the game logic boots:
//
//     zel::ai::RegisterGameClasses();
//     if (ClassRegistry::IsA(entity->GetClassDesc()->typeIndex, &GetGameClassDesc(GameClass::Wheeled))) ...
//
// A class whose code lives here has its own descriptor (BaseEntity, EntityContainer). The
// others have a descriptor with name and parent and no create function until the module
// that builds the class hands its own in with SetGameClassDesc before registration;
// definitions may name them, and creating one fails with a logged error.
#pragma once

#include <initializer_list>

#include "kernel/ClassRegistry.h"

namespace zel::ai {

enum class GameClass : u16 {
#define ZEL_GAME_CLASS(name, parent) name,
#include "game/entities/GameClassList.inl"
#undef ZEL_GAME_CLASS
    Count
};

constexpr u32 GAME_CLASS_COUNT = static_cast<u32>(GameClass::Count);

// Registers the game classes in order; a second call does nothing. False when the
// registry refused one.
bool RegisterGameClasses();
// The descriptor that is or will be registered for the class.
ClassDesc& GetGameClassDesc(GameClass c);
const char* GetGameClassName(GameClass c);
// Hands in a module's own descriptor before registration; false once registered.
bool SetGameClassDesc(GameClass c, ClassDesc* desc);
// A module's own descriptors handed in at once; false when any was refused.
struct GameClassEntry {
    GameClass game;
    ClassDesc* desc;
};
bool SetGameClassDescs(std::initializer_list<GameClassEntry> entries);
// True when the object is of the class or derived from it.
bool IsGameClass(const zelUnk* object, GameClass c);

} // namespace zel::ai
