// ReadBuffers: reusable blocks for whole-file reads and decompression, so that loading
// does not fragment the heap with large short-lived blocks. Four temporary buffers of
// 512 KB live from the file server's start to process exit; one "ultimate" buffer of
// 10 MB exists while a level loads. Whoever receives a buffer from Acquire (directly,
// or from FileServer::ReadFile) gives it back with ReadBuffers::Release:
//
//     void* data; u32 size;
//     if (FileServer::Get()->ReadFile("scripts/x.lua", &data, &size)) {
//         ...
//         ReadBuffers::Release(data);
//     }
//
// Acquire and Release may be called from any thread.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 READ_BUFFER_TEMP_COUNT = 4;
constexpr u32 READ_BUFFER_TEMP_SIZE = 524288;      // 512 KB
constexpr u32 READ_BUFFER_ULTIMATE_SIZE = 10485760; // 10 MB

class ReadBuffers {
public:
    // Allocates the four temporary buffers (memory tag "FileServer") when they do not
    // exist yet. The file server does this when it is built.
    static void CreateTempBuffers();
    // Frees the temporary buffers, and the ultimate buffer with an ERROR line when it
    // still exists. Process exit.
    static void FreeTempBuffers();

    // size <= 512 KB: a free temporary buffer; otherwise, or when all four are taken,
    // the ultimate buffer when it exists, is free and size < 10 MB; else a heap block of
    // size bytes under the caller's current memory tag (null when the heap refuses).
    static void* Acquire(u32 size);
    // Marks a temporary or ultimate buffer free; any other block goes back to the heap.
    // Null does nothing.
    static void Release(void* buffer);

    // The level loader's large buffer (memory tag "FileServer/UltimateBuf").
    static void CreateUltimateBuffer();
    static void FreeUltimateBuffer();
    static bool HasUltimateBuffer();

    // True when the block is one of the temporary or the ultimate buffer (tests).
    static bool IsPooledBuffer(const void* buffer);
};

} // namespace zel
