// The sound console variables (defined in SoundSystem.cpp), read by every part of the
// sound subsystem each time it needs them.
#pragma once

#include "kernel/CVar.h"

namespace zel {

extern CVar s_soundEnable;
extern CVar s_masterVolume;
extern CVar s_musicEnable;
extern CVar s_musicVolume;
extern CVar s_fxVolume;
extern CVar s_fxGameVolume;
extern CVar s_voiceoverVolume;
extern CVar s_speakerMode;
extern CVar s_forceSoftware;
extern CVar s_forceDSound;
extern CVar s_dopplerFactor;
extern CVar s_disableOcclusion;
extern CVar s_streamBufferSize;
extern CVar s_logEmit;
extern CVar s_disableEax;
extern CVar s_maxSoundsPerScript;
extern CVar s_logUnprecached;
extern CVar s_logPrecache;
extern CVar s_debugSoundscapes;
extern CVar s_updateSoundscapes;
extern CVar s_showInfo;
extern CVar s_maxSampleBytes;

} // namespace zel
