// Vertex format codes. One 32-bit code names the layouts of up to five vertex streams:
//
//   bits 0-4, 5-9, 10-14, 16-20, 21-25   basic layout of streams 0 to 4 (0: unused)
//   bit 15                               set when the first and last used stream differ
//   bits 26-28, 29-31                    first and last used stream
//
// A code with bit 15 and bits 26-28 clear is basic: its value is the layout index 1-30
// ("XNT1" is 14). Every other code is extended. Descriptors (vertex size and the
// device's declaration) come from the VertexFormatTable the buffers manager owns.
#pragma once

#include "kernel/Types.h"

namespace zel::gfx {
class IGfxDevice;
class IVertexDeclaration;
} // namespace zel::gfx

namespace zel::rend {

constexpr u32 BASIC_LAYOUT_COUNT = 31;
constexpr u32 MAX_EXTENDED_FORMATS = 256;

struct VertexFormatDesc {
    u32 vertexSize = 0; // bytes per vertex over all streams
    u32 code = 0;
    gfx::IVertexDeclaration* decl = nullptr;
    u32 declRefs = 0; // references this descriptor holds on decl
};

class VertexFormatTable;

class VertexFormat {
public:
    // Fields are taken modulo 32; first, last and the multi-stream flag are computed.
    static u32 Compose(u32 s0, u32 s1, u32 s2, u32 s3, u32 s4);
    static u32 GetField(u32 code, u32 stream);
    static u32 GetFirstStream(u32 code) { return (code >> 26) & 7; }
    static u32 GetLastStream(u32 code) { return code >> 29; }
    static bool IsBasic(u32 code) { return (code & 0x1C008000u) == 0; }
    static u32 GetStreamCount(u32 code);
    // The descriptor of the code from the active table; null when no table is active,
    // the code names a layout that does not exist or the extended table is full.
    static const VertexFormatDesc* GetDesc(u32 code);
    // 0 for an unknown name, more than five parts or a stream past 4.
    static u32 FromName(const char* name);
    // Basic: the layout's name; extended: "0XNT1_1R1" (valid until 16 further
    // formattings of the kernel's rotating buffers).
    static const char* GetName(u32 code);
    // The name of a basic layout index; null past 30.
    static const char* GetLayoutName(u32 index);

    // The table GetDesc reads (set by its owner; null clears it).
    static void SetActiveTable(VertexFormatTable* table);
    static VertexFormatTable* GetActiveTable();
};

} // namespace zel::rend
