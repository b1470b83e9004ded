// Whether the code running now answers a real input event of the player. The UI opens a
// PlayerInputScope while it hands a key, a mouse button or a pad button from the input
// devices to its windows, and the scope closes when that handling returns. What only the
// player may ask for (making or deleting a profile from the menu) checks IsActive(): a
// level's logic, a save's actions, a cinematic or a mod's configuration run outside any
// such scope. Scopes nest. Main thread only.
#pragma once

namespace zel {

class PlayerInputScope {
public:
    PlayerInputScope() { ++s_depth; }
    ~PlayerInputScope() { --s_depth; }
    PlayerInputScope(const PlayerInputScope&) = delete;
    PlayerInputScope& operator=(const PlayerInputScope&) = delete;

    static bool IsActive() { return s_depth > 0; }

private:
    static inline int s_depth = 0;
};

} // namespace zel
