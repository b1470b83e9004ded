// One record of the mesh renderer's frame command list: a type and four words whose
// meaning depends on the type (MeshRenderer.h lists them). A word holds a 32-bit value
// or a pointer, so every record keeps the same layout on 32- and 64-bit machines:
//
//     RenderCommand* c = MeshRenderer::AddCommand();
//     c->type = CMD_CLEAR;
//     c->w[0].u = gfx::CLEAR_TARGET;
//     c->w[1].u = 0xFF000000;
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

enum RenderCommandType : u32 {
    CMD_DRAW = 0,            // w0 geometry, w1 material instance, w2 first element, w3 count (0 all)
    CMD_SET_TEXTURE = 1,     // w0 instance, w1 common parameter, w2 texture, w3 1 when a reference was taken
    CMD_SET_PIN = 2,         // w0 instance, w1 pin field 0..14, w2 value
    CMD_SET_FLOAT = 3,       // w0 instance, w1 common parameter, w2 float
    CMD_SET_FLOAT4 = 4,      // w0 instance, w1 common parameter, w2 parameter slot
    CMD_SET_FLOAT4_ARRAY = 5, // w0 instance, w1 common parameter, w2 first slot, w3 row count
    CMD_PUSH_STATE = 6,      // w0 state kind, w1 value
    CMD_POP_STATE = 7,       // w0 state kind
    CMD_SET_STATE = 8,       // w0 state kind, w1 value
    CMD_PUSH_VIEW = 9,       // w0 first of four slots
    CMD_POP_VIEW = 10,
    CMD_PUSH_PROJECTION = 11, // w0 first of four slots
    CMD_POP_PROJECTION = 12,
    CMD_COPY_BACK_BUFFER = 13, // w0 texture (one reference, released after use)
    CMD_RENDER_TO_TEX_START = 14, // w0 texture (released after use), w1 flag, w2 flag
    CMD_RENDER_TO_TEX_FINISH = 15,
    CMD_BEGIN_EVENT = 16,    // w0 name (text that outlives the frame), w1 colour
    CMD_END_EVENT = 17,
    CMD_CLEAR = 18,          // w0 clear flags, w1 colour
    CMD_FRAME_CONSTANTS = 19,
    CMD_DEBUG_PRIMITIVE = 20, // the whole record, for the debug-primitive renderer
    CMD_NOTHING = 21,
    CMD_TYPE_COUNT = 22,
};

union RenderCommandWord {
    u32 u;
    i32 i;
    float f;
    const void* p;
};

struct RenderCommand {
    u32 type;
    RenderCommandWord w[4];
};

} // namespace zel::rend
