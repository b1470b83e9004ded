// Global-heap blocks for the file layer, charged to one of its memory tags. Private to
// the kernel sources.
#pragma once

#include <cstddef>

namespace zel::filemem {

enum Tag {
    TAG_FILE_SERVER,     // "FileServer"
    TAG_READ_FILE,       // "FileServer/ReadFile"
    TAG_TEMP,            // "FileServer/Temp"
    TAG_ZLIB,            // "FileServer/Zlib"
    TAG_ULTIMATE_BUFFER, // "FileServer/UltimateBuf"
    TAG_XML,             // "FileServer/Xml"
    TAG_COUNT,
};

// Null when the heap refuses. Size 0 counts as 1.
void* Alloc(size_t size, Tag tag);
// Under the calling thread's current tag.
void* AllocUntagged(size_t size);
void Free(void* p);

// Pushes the tag for the lifetime of the scope.
class TagScope {
public:
    explicit TagScope(Tag tag);
    ~TagScope();
    TagScope(const TagScope&) = delete;
    TagScope& operator=(const TagScope&) = delete;

private:
    bool m_pushed = false;
};

} // namespace zel::filemem
