/*
 * Counts references to an object and deletes it when the count drops to zero, returning a saved
 * copy.
 */
#include "rendersystem/RenderResource.h"

namespace zel::rend {

i32 RenderResource::AddRef()
{
    return ++m_refCount;
}

i32 RenderResource::Release()
{
    const i32 count = --m_refCount;
    if (count <= 0)
        delete this;
    return count;
}

i32 RenderResource::GetRefCount() const
{
    return m_refCount;
}

} // namespace zel::rend
