// One-shot zlib packing and unpacking of whole buffers at the default level (window 15
// bits, memory level 8). zlib's state and window come from ReadBuffers, so they reuse
// the temporary read buffers when those are free. The results are zlib status codes
// (0 is Z_OK; include <zlib.h> for the others).
#pragma once

#include "kernel/Types.h"

namespace zel {

// On success destLength becomes the packed size and the result is Z_OK; a stream that
// does not end in one pass gives its error, Z_BUF_ERROR in place of Z_OK.
int DeflateBuffer(void* dest, u32* destLength, const void* source, u32 sourceLength);
// On success destLength becomes the unpacked size and the result is Z_OK; a stream that
// needs a dictionary or runs out of input before its end gives Z_DATA_ERROR; output
// that does not fit in destLength gives Z_BUF_ERROR.
int InflateBuffer(void* dest, u32* destLength, const void* source, u32 sourceLength);
// InflateBuffer succeeded.
bool Uncompress(void* dest, u32* destLength, const void* source, u32 sourceLength);
// The largest packed size of sourceLength bytes (zlib's compressBound).
u32 DeflateBound(u32 sourceLength);

} // namespace zel
