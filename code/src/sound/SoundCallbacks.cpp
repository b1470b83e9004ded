/*
 * Connects the audio layer's C-style file and memory hooks to the engine. OpenFile turns a name
 * into a heap-allocated FileHandle, whose address is the opaque handle that the read, seek and
 * tell hooks cast back, until CloseFile deletes it. The memory hooks share the one heap from
 * GetHeap, so a block must be resized and freed through the same set that allocated it.
 */
#include "sound/SoundCallbacks.h"

#include <new>
#include <utility>

#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "sound/SoundSystem.h"

namespace zel {

namespace {

// Names from sound scripts are data names; only the program's own paths (the user's
// music folder) are trusted to leave the data folders.
void* OpenFile(const char* name, bool trusted)
{
    MemoryTagScope tag(SOUND_MEMORY_TAG);
    FileHandle file = FileServer::Get()->Open(name, FILE_OPEN_READ, trusted ? FILE_ACCESS_TRUSTED : FILE_ACCESS_DATA);
    if (!file.IsOpen()) {
        ZEL_LOG_ERROR("Error: Can't Open SoundFile: %s", name ? name : "");
        return nullptr;
    }
    // The hooks can pass around only a void pointer, so the handle moves to the heap; if that
    // allocation fails, the result is null, as for a file that did not open.
    return new (std::nothrow) FileHandle(std::move(file));
}

void CloseFile(void* handle)
{
    delete static_cast<FileHandle*>(handle);
}

int ReadFile(void* buffer, int size, void* handle)
{
    // Sizes of zero or less must stop here, because the cast to u32 would turn -1 into a request
    // for 4294967295 bytes.
    if (!handle || size <= 0)
        return 0;
    return int(static_cast<FileHandle*>(handle)->Read(buffer, u32(size)));
}

int SeekFile(void* handle, int position, signed char mode)
{
    if (!handle || mode < 0 || mode > 2)
        return -1;
    return static_cast<FileHandle*>(handle)->Seek(position, mode);
}

int TellFile(void* handle)
{
    return handle ? int(static_cast<FileHandle*>(handle)->Tell()) : 0;
}

void* Alloc(u32 size)
{
    return SoundCallbacks::GetHeap().Alloc(size);
}

void* Realloc(void* block, u32 size)
{
    return SoundCallbacks::GetHeap().Realloc(block, size);
}

void Free(void* block)
{
    SoundCallbacks::GetHeap().Free(block);
}

const AudioFileCallbacks kFiles = {OpenFile, CloseFile, ReadFile, SeekFile, TellFile};
const AudioMemoryCallbacks kMemory = {Alloc, Realloc, Free};

} // namespace

const AudioFileCallbacks& SoundCallbacks::GetFileCallbacks()
{
    return kFiles;
}

const AudioMemoryCallbacks& SoundCallbacks::GetMemoryCallbacks()
{
    return kMemory;
}

UnlockedMemoryManager& SoundCallbacks::GetHeap()
{
    static UnlockedMemoryManager heap(SOUND_HEAP_NAME, SOUND_HEAP_BUDGET);
    return heap;
}

} // namespace zel
