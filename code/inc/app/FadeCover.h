// The start-up fade cover: while a full-screen start switches the display mode and loads
// its first resources, a thread of its own fades a black cover in over 350 ms; it ends
// once initialisation is over and the fade has completed.
//
//     StartFadeCover();
//     ...                                  // initialisation
//     EndFadeCover(FADE_COVER_WAIT_MS);    // bounded: a stuck thread never blocks start-up
//
// The cover thread draws no window of its own on this platform (the window layer's
// windows belong to the main thread); it keeps the fade's timing so that start-up waits
// for the fade to end as before.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr float FADE_COVER_DURATION_MS = 350.0f;
constexpr u32 FADE_COVER_TICK_MS = 16;
constexpr u32 FADE_COVER_WAIT_MS = 2000;

// Starts the cover thread (once; a second call while it runs does nothing).
void StartFadeCover();
// Marks initialisation done and waits at most timeoutMs for the thread to end. True when
// no thread runs any more (or none was started).
bool EndFadeCover(u32 timeoutMs);
bool IsFadeCoverRunning();
// 0 at the start, 1 when fully opaque.
float GetFadeCoverProgress();
// The cover's alpha for a progress: clamped to 0..1, times 255, rounded.
u32 FadeCoverAlpha(float progress);

} // namespace zel
