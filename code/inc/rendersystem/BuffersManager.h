// Owner of all vertex and index memory: static geometry takes ranges of shared buffers
// (65536 vertices of one vertex size, or 131072 16-bit indices), each dynamic geometry a
// buffer of its own. It binds ranges for draws with caches that skip repeated device
// calls, gives the sort key that groups draws by buffer, and drops and re-creates the
// dynamic buffers around a device reset. It also owns the vertex format descriptors.
#pragma once

#include <memory>
#include <vector>

#include "rendersystem/BufferRangeTable.h"
#include "rendersystem/Device.h"
#include "rendersystem/DynamicBuffer.h"
#include "rendersystem/VertexFormatTable.h"

namespace zel::rend {

constexpr u32 STATIC_VB_VERTICES = 0x10000;
constexpr u32 STATIC_IB_INDICES = 0x20000;

// Registers itself with the device for resets while it lives.
class BuffersManager final : public IDeviceResetListener {
public:
    explicit BuffersManager(gfx::IGfxDevice* device);
    ~BuffersManager() override;
    BuffersManager(const BuffersManager&) = delete;
    BuffersManager& operator=(const BuffersManager&) = delete;

    // The manager the device made (null before and after).
    static BuffersManager* Get();
    static void SetCurrent(BuffersManager* manager);

    // NO_RANGE when n is 0, too large for a buffer, the layout unknown or no node is left.
    u16 AllocVertices(u32 layout, bool dynamic, u32 n);
    u16 AllocIndices(bool dynamic, u32 n);
    void ReleaseVertices(u16 handle);
    void ReleaseIndices(u16 handle);

    // streamMap[s] names the entry of vertexHandles that feeds stream s.
    void Bind(u16 indexHandle, u32 code, const u16* vertexHandles, const u8* streamMap);
    u32 GetSortKey(u16 indexHandle, u32 code, const u16* vertexHandles, const u8* streamMap);

    void OnDeviceLost();
    void OnDeviceReset();
    void ReleaseDeviceObjects() override { OnDeviceLost(); }
    void RecreateDeviceObjects() override { OnDeviceReset(); }

    // What the last Bind left for the draw: the start of the index range and the base
    // vertex of a single-stream draw.
    u32 GetBoundIndexStart() const { return m_boundIndexStart; }
    u32 GetBoundBaseVertex() const { return m_boundBaseVertex; }

    BufferRange* GetRange(u16 handle);
    DynamicBuffer* GetBufferOf(u16 handle);
    const std::vector<std::unique_ptr<DynamicBuffer>>& GetIndexBuffers() const { return m_indexBuffers; }
    const std::vector<std::unique_ptr<DynamicBuffer>>& GetVertexBuffers() const { return m_vertexBuffers; }
    BufferRangeTable& GetRanges() { return *m_ranges; }
    VertexFormatTable& GetFormats() { return *m_formats; }

private:
    using BufferList = std::vector<std::unique_ptr<DynamicBuffer>>;
    u16 Alloc(BufferList& list, gfx::BufferKind kind, u32 elementSize, u32 staticCapacity, bool dynamic, u32 n);
    void Release(BufferList& list, u16 handle);
    void ClearBindings();

    gfx::IGfxDevice* m_device;
    std::unique_ptr<BufferRangeTable> m_ranges;
    std::unique_ptr<VertexFormatTable> m_formats;
    BufferList m_indexBuffers;
    BufferList m_vertexBuffers;
    DynamicBuffer* m_boundIndexBuffer = nullptr;
    u32 m_boundIndexStart = 0;
    DynamicBuffer* m_boundVertexBuffer = nullptr;
    u32 m_boundBaseVertex = 0;
    u32 m_boundFormat = 0;
    bool m_formatBound = false;
    u32 m_multiStreamCounter = 0;
};

} // namespace zel::rend
