// What the backends' vertex declarations share: the checked element list and the
// reference count. A backend derives from LayerVertexDecl and frees its own objects in
// OnFinalRelease.
#pragma once

#include <vector>

#include "platform/gfx/GfxVertexDecl.h"

namespace zel::gfx {

class LayerVertexDecl : public IVertexDeclaration {
public:
    // InvalidCall for an empty or too long list, a stream out of range, an unknown type
    // or usage, or an attribute location used twice.
    static Result Check(const VertexElement* elements, u32 count);

    LayerVertexDecl(const VertexElement* elements, u32 count) : m_elements(elements, elements + count) {}
    void AddRef() override { ++m_refs; }
    void Release() override;
    u32 GetElementCount() const override { return static_cast<u32>(m_elements.size()); }
    const VertexElement* GetElements() const override { return m_elements.data(); }

protected:
    ~LayerVertexDecl() override = default;
    virtual void OnFinalRelease() {}

private:
    u32 m_refs = 1;
    std::vector<VertexElement> m_elements;
};

} // namespace zel::gfx
