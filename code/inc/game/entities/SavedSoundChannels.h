// SavedSoundChannels: how a playing sound survives a save game. An entity that owns a
// playing SoundChannel registers it from its SaveBinary under a key that names which of
// its channel members it is; the save writes the list as the last section of its body,
// and the load restarts every sound and hands it back to its entity through
// BaseEntity::RestoreSoundChannel:
//
//     bool Hum::SaveBinary(FileHandle& out)        // key 1: m_channel
//     {
//         SavedSoundChannels::Register(this, 1, m_channel);
//         return BaseEntity::SaveBinary(out);
//     }
//     bool Hum::RestoreSoundChannel(u32 key, const SoundChannel& channel)
//     {
//         if (key != 1) return false;
//         m_channel = channel;
//         return true;
//     }
//
// The record, little-endian: u32 count, then per pair u32 entity id (-1 for none), u32
// key and the SoundChannel record. Main thread only.
#pragma once

#include "kernel/Types.h"
#include "sound/SoundChannel.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

class BaseEntity;

constexpr u32 SAVED_SOUND_CHANNELS_MAX = 4096;

class SavedSoundChannels {
public:
    // Appends the pair unless it is listed already (its channel is then updated). Past
    // SAVED_SOUND_CHANNELS_MAX pairs the pair is refused with a WARNING.
    static bool Register(BaseEntity* entity, u32 key, const SoundChannel& channel);
    // Writes the list and empties it. A pair whose entity is gone is written silent.
    static bool Save(FileHandle& out);
    // Reads the list and restarts its sounds into their entities. A sound whose entity is
    // gone, or refuses the key, is stopped after an ERROR "error restoring sound channel".
    // False with an ERROR for a count above SAVED_SOUND_CHANNELS_MAX or a record cut short
    // or refused; the sounds restored before it stay with their entities.
    static bool Load(FileHandle& in);
    // Empties the list without writing it.
    static void Clear();
    static u32 GetCount();
};

} // namespace zel::ai
