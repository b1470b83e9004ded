// The level entities' place in the game: their classes join the game's class list
// (before RegisterGameClasses), and LevelHooks is the part of the game hooks that the
// level entities answer (the tag point registry and pool, volumes). The game logic's
// hooks derive from it; tests install it as it stands:
//
//     RegisterLevelClasses();
//     LevelHooks hooks;
//     SetGameHooks(&hooks);
#pragma once

#include "game/entities/GameHooks.h"

namespace zel::ai {

// Hands every level class's descriptor to the game's class list; false when the list was
// registered already without them.
bool RegisterLevelClasses();

class LevelHooks : public IGameHooks {
public:
    void CreateClassPools() override;
    void FreeClassPools() override;
    void OnLevelLoaded() override;
    void OnTagPointRenamed(BaseEntity* entity) override;
    void ClearLevelLists() override;
    void UpdateLevelLists(float frameTime) override;
    int FindTagPoints(const Vec3& centre, float minDistance, float maxDistance, const char* prefix,
                      BaseEntity** out, int capacity) override;
    void RemoveFromVolumes(BaseEntity* entity) override;
    void ApplyParentAmbientBoxes(BaseEntity* parent, BaseEntity* child) override;
    // The item picks itself up for the character (ItemBase::Touch).
    void TouchItem(BaseEntity* item, BaseEntity* character) override;
};

} // namespace zel::ai
