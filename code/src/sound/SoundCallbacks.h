// The file and memory callbacks the sound library layer reads and allocates through: its
// files come from the file server (loose folders and pak archives alike), its memory from
// the engine heap "Fmod".
#pragma once

#include "kernel/Memory.h"
#include "platform/audio/AudioDevice.h"

namespace zel {

constexpr const char* SOUND_HEAP_NAME = "Fmod";
constexpr u32 SOUND_HEAP_BUDGET = 0x10000000;

class SoundCallbacks {
public:
    static const AudioFileCallbacks& GetFileCallbacks();
    static const AudioMemoryCallbacks& GetMemoryCallbacks();
    // The "Fmod" heap, built on first use.
    static UnlockedMemoryManager& GetHeap();
};

} // namespace zel
