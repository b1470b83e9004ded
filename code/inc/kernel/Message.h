// Kernel messages: 16-byte records {id, time, param1, param2} that the message system
// queues, sends to subscribers and broadcasts to listeners.
#pragma once

#include "kernel/Types.h"

namespace zel {

struct KernelMessage {
    i32 id = 0;
    float time = 0.0f; // delay in seconds when posted
    i32 param1 = 0;
    i32 param2 = 0;
};

// Message ids. 0..100 belong to the kernel and cannot be subscribed, posted or sent.
enum MessageId : i32 {
    MSG_START = 1,
    MSG_SHUTDOWN = 2,
    MSG_TIMER = 3,
    MSG_FRAME = 4,
    MSG_SUSPEND = 5,
    MSG_RESUME = 6,
    MSG_FOCUS_GAINED = 7,
    MSG_FOCUS_LOST = 8,
    MSG_KERNEL_LAST = 100,
    MSG_QUIT = 101,
    MSG_DEVICE_LOST = 102,
    MSG_DEVICE_RESET = 103,
    MSG_RESIZE = 104,
    MSG_KEY_DOWN = 105,
    MSG_KEY_UP = 106,
    MSG_MOUSE_DOWN = 107,
    MSG_MOUSE_UP = 108,
    MSG_MOUSE_MOVE = 109,
    MSG_MOUSE_WHEEL = 110,
    MSG_INPUT_BUTTON_DOWN = 112,
    MSG_INPUT_BUTTON_UP = 113,
    MSG_CURSOR_SHAPE = 114,
    MSG_ACTION_BINDING = 115,
    MSG_AXIS_BINDING = 116,
    MSG_MESSAGEBOX_ANSWER = 117,
    MSG_START_GAME = 118,
    MSG_RELOAD_LEVEL = 119,
    MSG_LOAD_TEST_SAVE = 120,
    MSG_WAIT_DRAW_JOB = 121,
    MSG_GAME_EVENT_FIRST = 50001,
    MSG_GAME_EVENT_LAST = 50014,
};

// Float parameters travel as their bit pattern.
inline i32 FloatToParam(float f)
{
    return __builtin_bit_cast(i32, f);
}
inline float ParamToFloat(i32 p)
{
    return __builtin_bit_cast(float, p);
}

class IMessageListener {
public:
    virtual void HandleMessage(const KernelMessage& msg) = 0;
    virtual ~IMessageListener() = default;
};

// Where the kernel loop gets window events from (the main window).
class IEventSource {
public:
    // Writes at most capacity messages; returns the count.
    virtual u32 Pump(KernelMessage* out, u32 capacity) = 0;
    virtual ~IEventSource() = default;
};

} // namespace zel
