// The game's script natives: the 55 global functions the mission and user interface scripts
// call to reach the game layer (screen shake, the hot start, players, world queries,
// multiplayer, precaching, camera effects, video and input settings, player profiles and
// starting the level). The game logic registers them once per script state at boot:
//
//     RegisterGameNatives();         // GameLogicSeams::RegisterNatives
//
// Every native checks its arguments the same way before it acts: too few give the script
// error "Not enough arguments: %d expected, but got just %d", a wrong kind "Bad #%d
// argument type: %s expected" (positions from 0; "float", "string", "Vec3", "object",
// "bool", "table"); arguments beyond those a native reads are ignored. A native whose part
// of the game is not built yet raises "<name>: needs <part>, which is not built yet".
// Main thread only.
#pragma once

#include "kernel/Types.h"

namespace zel::ai {

constexpr int GAME_NATIVE_COUNT = 55;

// What the script export shows of one native, and whether it works yet.
struct GameNativeInfo {
    const char* name;
    const char* prototype;
    const char* description;
    // Null when the native works; otherwise the part of the game it waits for.
    const char* needs;
};

// The natives in registration order.
const GameNativeInfo& GetGameNativeInfo(int index);

// Registers every native not registered yet in this script state, in order.
void RegisterGameNatives();

} // namespace zel::ai
