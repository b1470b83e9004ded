// The application's side of the in-game developer tools: it creates the console window,
// the value adjuster, the pick list, the camera recorder and the grapher in the start-up
// order, hands the console its input while open, draws the tools in the frame and
// destroys them at shutdown.
#pragma once

#include "kernel/Message.h"

namespace zel::devtools {

// After the fonts: the console, closed, disabled unless the game runs with "-dev".
void CreateConsole(bool developer);
// The grapher and the pick list; the model menus show their lists in it.
void CreateGrapherAndSelector();
// The camera recorder and the value adjuster (application start-up).
void CreateRecorderAndAdjuster();
void DestroyRecorderAndAdjuster();
void DestroyGrapherSelectorConsole();

bool IsConsoleOpen();
// Key 0xC0 toggles the console; while it is open every key, wheel and focus message goes
// to it. True when the console took the message.
bool ConsoleTakesInput(const KernelMessage& msg);
void HideConsole();
void ResizeConsole(int width, int height);
// Frame steps: the adjuster, the pick list and the graphs (2D overlays), the console.
void DrawOverlays();
void DrawConsole();
// End of a frame: the graphs' values and the memory statistics. drawCalls and polygons
// are the renderer's counts of the last drawn frame; the profiler slots take the frame's
// sections (Profiler::GetSectionMilliseconds).
void EndFrame(float realFrameTime, u32 drawCalls, u32 polygons);
// The window's client size, to which the mouse messages' packed positions refer.
void SetClientSize(int width, int height);

// "cam_startRecording" and "cam_stopRecording".
bool StartCameraRecording(const char* name);
bool StopCameraRecording();

} // namespace zel::devtools
