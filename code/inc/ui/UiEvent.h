// UiEvent: one numbered UI event {id, sender, recipient, p0, p1}. Senders and recipients
// are UI handles; -1 as sender is the engine, as recipient every subscriber; -2 is the UI
// manager.
#pragma once

#include "kernel/Variant.h"
#include "ui/UiDefs.h"

namespace zel {

struct UiEvent {
    i32 id = -1;
    i32 sender = UI_HANDLE_NONE;
    i32 recipient = UI_HANDLE_NONE;
    Variant p0;
    Variant p1;

    void Clear()
    {
        id = -1;
        recipient = UI_HANDLE_NONE;
        p0.Reset();
        p1.Reset();
    }
};

} // namespace zel
