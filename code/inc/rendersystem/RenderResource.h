// The reference-counted base of every renderer object that holds device memory or is
// shared between holders: texture maps, texture bindings, geometry, materials, material
// instances and shaders. Holders take a reference with AddRef and give it back with
// Release; nobody deletes a resource directly. A new resource has no holder (count 0).
#pragma once

#include "kernel/Types.h"

namespace zel::rend {

class RenderResource {
public:
    RenderResource() = default;
    RenderResource(const RenderResource&) = delete;
    RenderResource& operator=(const RenderResource&) = delete;

    // Adds one; returns the new count.
    virtual i32 AddRef();
    // Subtracts one and returns the new count; at zero or below the resource is destroyed
    // (pooled classes return the record to their pool).
    virtual i32 Release();
    virtual i32 GetRefCount() const;
    // True when the resource can be used for drawing.
    virtual bool IsValid() const = 0;
    virtual ~RenderResource() = default;

protected:
    i32 m_refCount = 0;
};

} // namespace zel::rend
