// The descriptors of vertex format codes: basic layouts 1-30 made at once, extended codes
// made on first use (at most MAX_EXTENDED_FORMATS). Descriptors never move once made,
// so a pointer from GetDesc stays valid for the table's life.
#pragma once

#include "rendersystem/VertexFormat.h"

namespace zel::gfx {
struct VertexElement;
}

namespace zel::rend {

class VertexFormatTable {
public:
    explicit VertexFormatTable(gfx::IGfxDevice* device) : m_device(device) {}
    ~VertexFormatTable();
    VertexFormatTable(const VertexFormatTable&) = delete;
    VertexFormatTable& operator=(const VertexFormatTable&) = delete;

    // Builds the declaration of basic layout index (1-30); another reference when it
    // exists already.
    void CreateBasicDecl(u32 index);
    void CreateBasicDecls();
    const VertexFormatDesc* GetDesc(u32 code);
    // The declaration elements of a code, stream by stream from the first to the last
    // used one (offsets restart in every stream, texture coordinates count on); returns
    // the vertex size. out holds at least MAX_DECL_ELEMENTS entries.
    static u32 BuildElements(u32 code, gfx::VertexElement* out, u32& count);
    u32 GetExtendedCount() const { return m_extendedCount; }

private:
    VertexFormatDesc* MakeExtended(u32 code);
    gfx::IGfxDevice* m_device;
    VertexFormatDesc m_basic[BASIC_LAYOUT_COUNT];
    VertexFormatDesc m_extended[MAX_EXTENDED_FORMATS];
    // The extended descriptors sorted by code.
    VertexFormatDesc* m_sorted[MAX_EXTENDED_FORMATS] = {};
    u32 m_extendedCount = 0;
};

} // namespace zel::rend
