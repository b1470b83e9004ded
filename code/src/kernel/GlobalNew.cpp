// The global operator new and delete: every C++ allocation of the program comes from the
// kernel's "Global" heap and is charged to the calling thread's current memory tag.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/Kernel.h"
#include "kernel/Memory.h"

namespace zel {

namespace {

[[noreturn]] void Fatal(const char* what, size_t size)
{
    // Straight to stderr: the log would allocate.
    std::fprintf(stderr, "FATAL: operator new: %s (%zu bytes)\n", what, size);
    std::fflush(stderr);
    std::abort();
}

// Allocation without a kernel (after Kernel::Shutdown) is fatal; so is a refusal of the
// throwing forms, which must never return null.
void* GlobalAlloc(size_t size, bool nothrow)
{
    Kernel* k = Kernel::Instance();
    if (__builtin_expect(!k, 0))
        k = Kernel::Get(); // builds the kernel on the program's first allocation
    MemoryManager* heap = k ? k->GetGlobalHeap() : nullptr;
    if (!heap)
        Fatal("the kernel and its Global heap do not exist", size);
    void* p = heap->Alloc(size, k->GetTagRegistry().GetChargeTag());
    if (!p && !nothrow)
        Fatal("the Global heap is out of memory or over budget", size);
    return p;
}

// The Global heap while it exists, else null. Blocks freed after it is gone were
// released with it, so they are ignored.
MemoryManager* LiveGlobalHeap()
{
    Kernel* k = Kernel::Instance();
    return k ? k->GetGlobalHeap() : nullptr;
}

void GlobalFree(void* p)
{
    if (!p)
        return;
    if (MemoryManager* heap = LiveGlobalHeap())
        heap->Free(p);
}

// Over-aligned blocks: over-allocate, align inside, and keep the heap's own pointer just
// before the aligned address.
void* AlignedAlloc(size_t size, std::align_val_t alignment, bool nothrow)
{
    size_t align = static_cast<size_t>(alignment);
    if (align < alignof(void*))
        align = alignof(void*);
    if (align & (align - 1)) {
        if (nothrow)
            return nullptr;
        Fatal("alignment is not a power of two", size);
    }
    const size_t extra = align - 1 + sizeof(void*);
    if (size > SIZE_MAX - extra) {
        if (nothrow)
            return nullptr;
        Fatal("the request is too large", size);
    }
    void* raw = GlobalAlloc(size + extra, nothrow);
    if (!raw)
        return nullptr;
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + align - 1) & ~(align - 1);
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(void*)), &raw, sizeof(raw));
    return reinterpret_cast<void*>(aligned);
}

void AlignedFree(void* p)
{
    if (!p)
        return;
    MemoryManager* heap = LiveGlobalHeap();
    if (!heap)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof(raw));
    heap->Free(raw);
}

// Build the kernel before any other static initialiser of the program runs, so that its
// shutdown, registered at exit, runs after every static object has been destroyed.
__attribute__((constructor(101))) void BuildKernelFirst()
{
    Kernel::Get();
}

} // namespace

// Called by the memory tag registry's Init. The reference makes a static link take this
// file, and with it the operator new and delete below, even when a shared library that
// comes first on the link line (a sanitizer's run time) defines them too.
void LinkGlobalNew() {}

} // namespace zel

void* operator new(size_t size)
{
    return zel::GlobalAlloc(size, false);
}

void* operator new[](size_t size)
{
    return zel::GlobalAlloc(size, false);
}

void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    return zel::GlobalAlloc(size, true);
}

void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    return zel::GlobalAlloc(size, true);
}

void* operator new(size_t size, std::align_val_t alignment)
{
    return zel::AlignedAlloc(size, alignment, false);
}

void* operator new[](size_t size, std::align_val_t alignment)
{
    return zel::AlignedAlloc(size, alignment, false);
}

void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return zel::AlignedAlloc(size, alignment, true);
}

void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return zel::AlignedAlloc(size, alignment, true);
}

void operator delete(void* p) noexcept
{
    zel::GlobalFree(p);
}

void operator delete[](void* p) noexcept
{
    zel::GlobalFree(p);
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    zel::GlobalFree(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    zel::GlobalFree(p);
}

void operator delete(void* p, size_t) noexcept
{
    zel::GlobalFree(p);
}

void operator delete[](void* p, size_t) noexcept
{
    zel::GlobalFree(p);
}

void operator delete(void* p, std::align_val_t) noexcept
{
    zel::AlignedFree(p);
}

void operator delete[](void* p, std::align_val_t) noexcept
{
    zel::AlignedFree(p);
}

void operator delete(void* p, size_t, std::align_val_t) noexcept
{
    zel::AlignedFree(p);
}

void operator delete[](void* p, size_t, std::align_val_t) noexcept
{
    zel::AlignedFree(p);
}

void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    zel::AlignedFree(p);
}

void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    zel::AlignedFree(p);
}
