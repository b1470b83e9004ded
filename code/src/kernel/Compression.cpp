/*
 * Compresses and expands whole buffers in one zlib call each, with zlib's working memory taken
 * from ReadBuffers. On entry destLength holds the room in dest; on success it becomes the number
 * of bytes written, and on failure it is left alone.
 */
#include "kernel/Compression.h"

#include <zlib.h>

#include "FileMemory.h"
#include "kernel/ReadBuffers.h"

namespace zel {

namespace {

// zlib's state and window come from the read buffers, charged to "FileServer/Zlib"
// when they fall back to the heap.
voidpf ZlibAlloc(voidpf, uInt items, uInt size)
{
    // Multiplied in 64 bits, so a huge request is refused instead of wrapping to a small block;
    // zlib reports Z_NULL as Z_MEM_ERROR.
    const u64 total = u64(items) * size;
    if (total > 0xFFFFFFFFu)
        return Z_NULL;
    filemem::TagScope scope(filemem::TAG_ZLIB);
    return ReadBuffers::Acquire(u32(total));
}

void ZlibFree(voidpf, voidpf address)
{
    ReadBuffers::Release(address);
}

// Must run before the init call, which already allocates through these hooks.
void SetHooks(z_stream& stream)
{
    stream.zalloc = &ZlibAlloc;
    stream.zfree = &ZlibFree;
    stream.opaque = Z_NULL;
}

} // namespace

int DeflateBuffer(void* dest, u32* destLength, const void* source, u32 sourceLength)
{
    if (!dest || !destLength || (!source && sourceLength))
        return Z_STREAM_ERROR;
    z_stream stream = {};
    SetHooks(stream);
    int err = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (err != Z_OK)
        return err;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceLength;
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = *destLength;
    err = deflate(&stream, Z_FINISH);
    // Z_OK here means that dest filled up before the stream ended, hence Z_BUF_ERROR. The stream
    // is ended on this path too, or its memory would stay acquired.
    if (err != Z_STREAM_END) {
        deflateEnd(&stream);
        return err == Z_OK ? Z_BUF_ERROR : err;
    }
    *destLength = u32(stream.total_out);
    return deflateEnd(&stream);
}

int InflateBuffer(void* dest, u32* destLength, const void* source, u32 sourceLength)
{
    if (!dest || !destLength || (!source && sourceLength))
        return Z_STREAM_ERROR;
    z_stream stream = {};
    SetHooks(stream);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(source));
    stream.avail_in = sourceLength;
    int err = inflateInit2(&stream, MAX_WBITS);
    if (err != Z_OK)
        return err;
    stream.next_out = static_cast<Bytef*>(dest);
    stream.avail_out = *destLength;
    err = inflate(&stream, Z_FINISH);
    if (err != Z_STREAM_END) {
        const bool inputLeft = stream.avail_in != 0;
        inflateEnd(&stream);
        // Z_BUF_ERROR with all input used is taken as a stream cut short and reported as bad data;
        // with input left over, dest was too small.
        if (err == Z_NEED_DICT || (err == Z_BUF_ERROR && !inputLeft))
            return Z_DATA_ERROR;
        return err == Z_OK ? Z_BUF_ERROR : err;
    }
    *destLength = u32(stream.total_out);
    return inflateEnd(&stream);
}

bool Uncompress(void* dest, u32* destLength, const void* source, u32 sourceLength)
{
    return InflateBuffer(dest, destLength, source, sourceLength) == Z_OK;
}

// Incompressible data grows a little, so the bound exceeds sourceLength; it is capped at
// 0xFFFFFFFF rather than cut to 32 bits.
u32 DeflateBound(u32 sourceLength)
{
    const uLong bound = compressBound(sourceLength);
    return bound > 0xFFFFFFFFu ? 0xFFFFFFFFu : u32(bound);
}

} // namespace zel
