// Vertex and index buffers of the graphics layer. A buffer is written through a lock of
// a byte range; the flags say whether earlier contents may be thrown away (discard) or
// the caller promises not to touch bytes a pending draw reads (no-overwrite).
#pragma once

#include "platform/gfx/GfxDevice.h"

namespace zel::gfx {

enum LockFlags : u32 {
    LOCK_READONLY = 0x10,
    LOCK_NOSYSLOCK = 0x800,
    LOCK_NOOVERWRITE = 0x1000,
    LOCK_DISCARD = 0x2000,
};

enum class BufferKind : u32 {
    Vertex,
    Index16,
};

class IGfxBuffer : public IGfxResource {
public:
    virtual BufferKind GetKind() const = 0;
    virtual u32 GetSize() const = 0;
    virtual bool IsDynamic() const = 0;
    // InvalidCall when the range leaves the buffer, is empty or the buffer is locked.
    virtual Result Lock(u32 offset, u32 size, u32 flags, void** out) = 0;
    virtual Result Unlock() = 0;
};

// One vertex stream as SetStreamSource left it.
struct StreamSource {
    IGfxBuffer* buffer = nullptr;
    u32 offset = 0;
    u32 stride = 0;
};

} // namespace zel::gfx
