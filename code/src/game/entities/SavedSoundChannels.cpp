// The list of entities' playing sounds that a save game keeps.
#include "game/entities/SavedSoundChannels.h"

#include "game/entities/BaseEntity.h"
#include "game/entities/EntityId.h"
#include "game/entities/SaveGame.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"

namespace zel::ai {

namespace {

// The entity is kept by id and not by pointer, so Save can find out by a lookup whether it still
// exists.
struct SavedChannelPair {
    i32 id;
    u32 key;
    SoundChannel channel;
};

SavedChannelPair g_savedChannels[SAVED_SOUND_CHANNELS_MAX];
u32 g_savedChannelCount = 0;

} // namespace

// A pair of entity id and key occurs once in the list. Registering it again replaces the channel,
// which works even when the list is full; only a new pair can be turned away. A null entity is
// filed under id -1.
bool SavedSoundChannels::Register(BaseEntity* entity, u32 key, const SoundChannel& channel)
{
    const i32 id = entity ? entity->GetId().value : -1;
    for (u32 i = 0; i < g_savedChannelCount; ++i)
        if (g_savedChannels[i].id == id && g_savedChannels[i].key == key) {
            g_savedChannels[i].channel = channel;
            return true;
        }
    if (g_savedChannelCount >= SAVED_SOUND_CHANNELS_MAX) {
        ZEL_LOG_WARNING("SavedSoundChannels: more than %u sound channels in one save; entity %d, key %u is not saved",
                        SAVED_SOUND_CHANNELS_MAX, id, key);
        return false;
    }
    g_savedChannels[g_savedChannelCount++] = SavedChannelPair{id, key, channel};
    return true;
}

bool SavedSoundChannels::Save(FileHandle& out)
{
    bool ok = SaveGame::WriteU32(g_savedChannelCount, out);
    for (u32 i = 0; ok && i < g_savedChannelCount; ++i) {
        const SavedChannelPair& pair = g_savedChannels[i];
        ok = SaveGame::WriteU32(static_cast<u32>(pair.id), out) && SaveGame::WriteU32(pair.key, out);
        if (!ok)
            break;
        // The count has already been written, so a pair whose entity is gone cannot be left out.
        // One zero byte takes the place of its channel data.
        if (EntityId(pair.id).GetEntity()) {
            ok = pair.channel.Save(out);
        } else {
            const u8 silent = 0;
            ok = out.Write(&silent, 1) == 1;
        }
    }
    // The list is emptied even when writing failed, so channels have to be registered anew before
    // each save.
    Clear();
    return ok;
}

bool SavedSoundChannels::Load(FileHandle& in)
{
    u32 count = 0;
    if (!SaveGame::ReadU32(in, count)) {
        ZEL_LOG_ERROR("SavedSoundChannels: the saved sound channels of '%s' are cut short", in.GetName());
        return false;
    }
    // A count that Save could not have written means a damaged file, so nothing of the list is
    // read.
    if (count > SAVED_SOUND_CHANNELS_MAX) {
        ZEL_LOG_ERROR("SavedSoundChannels: '%s' holds %u saved sound channels, more than %u", in.GetName(), count,
                      SAVED_SOUND_CHANNELS_MAX);
        return false;
    }
    for (u32 i = 0; i < count; ++i) {
        u32 id = 0, key = 0;
        SoundChannel channel;
        if (!SaveGame::ReadU32(in, id) || !SaveGame::ReadU32(in, key) || !channel.Load(in)) {
            // Channels restored in earlier rounds are not undone; only the one being read is
            // stopped.
            channel.Stop();
            ZEL_LOG_ERROR("SavedSoundChannels: saved sound channel %u of '%s' is cut short or malformed", i,
                          in.GetName());
            return false;
        }
        // Entities have to be loaded before this call. A channel that finds no taker is stopped
        // and loading goes on, since its data has been read completely and the next pair follows.
        BaseEntity* entity = EntityId(static_cast<i32>(id)).GetEntity();
        if (!entity || !entity->RestoreSoundChannel(key, channel)) {
            ZEL_LOG_ERROR("error restoring sound channel (entity %d, key %u)", static_cast<i32>(id), key);
            channel.Stop();
        }
    }
    return true;
}

void SavedSoundChannels::Clear()
{
    // The entries are overwritten, not just uncounted, so that the array holds on to no old
    // channel.
    for (u32 i = 0; i < g_savedChannelCount; ++i)
        g_savedChannels[i] = SavedChannelPair{-1, 0, SoundChannel()};
    g_savedChannelCount = 0;
}

u32 SavedSoundChannels::GetCount()
{
    return g_savedChannelCount;
}

} // namespace zel::ai
