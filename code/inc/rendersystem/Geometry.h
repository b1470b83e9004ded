// Drawable vertex data: one vertex format code, an index range and one vertex range per
// used stream, all taken from the shared buffers of the BuffersManager, and a primitive
// type. Static geometry is written once (or in parts); dynamic geometry has buffers of
// its own and is rewritten every frame with appending locks:
//
//     Geometry* g = Geometry::Create(4, 6, PRIM_TRIANGLES, VertexFormat::FromName("XC"));
//     g->AddRef();
//     VertexWriter* w = g->Lock(4, 0, 0, 6, 0);
//     if (w && w->GetVertexBase()) { w->WriteElement(SLOT_POSITION, ...); ... }
//     g->Unlock();
//     ...the draw job: g->Draw(PRIM_OWN, 0, 0);
//     g->Release();
//
// Reference counted: a new geometry has count 0 and the last Release destroys it. Every
// live geometry is in the geometry list (at most MAX_GEOMETRIES). Creation, locks and
// releases run on the main thread; Draw runs on the thread that draws.
#pragma once

#include "rendersystem/RenderResource.h"

namespace zel::rend {

class VertexWriter;

constexpr u32 MAX_GEOMETRIES = 4096;
// One bit each in the shared mask, whose bit 31 marks a shared index range.
constexpr u32 MAX_GEOMETRY_RANGES = 31;
constexpr u32 GEOMETRY_STREAM_SLOTS = 5;

enum GeometryPrimitive : u32 {
    PRIM_POINTS = 0,
    PRIM_LINES = 1,
    PRIM_LINE_STRIP = 2,
    PRIM_TRIANGLES = 3,
    PRIM_TRIANGLE_STRIP = 4,
    PRIM_OWN = 5, // Draw: the geometry's own type
};

class Geometry final : public RenderResource {
public:
    // Null with an ERROR line when the format has no descriptor (an unknown layout, or
    // the extended table is full) or the geometry list is full. Failed range
    // allocations are not failures here: the locks then give no memory and draws draw
    // nothing.
    static Geometry* Create(u32 vertexCount, u32 indexCount, u32 primitiveType, u32 format);
    static Geometry* CreateDynamic(u32 vertexCount, u32 indexCount, u32 primitiveType, u32 format);

    // The last Release destroys the geometry (an open lock is closed first).
    bool IsValid() const override { return m_verticesInUse > 0; }

    // Locks n vertices of vertex range `range` from vertex `first` (dynamic geometry
    // appends and ignores first) and m indices; n or m 0 leaves that part unlocked,
    // negative repeats the previous count. The writer is set to `layout` (0: the layout
    // of the stream the range feeds). Null with an ERROR line while another geometry
    // lock is open or for a range that does not exist; a static lock past its range
    // gives the writer no memory for that part.
    VertexWriter* Lock(i32 n, u32 first, u32 range, i32 m, u32 layout);
    void Unlock();
    // type 0..4, or PRIM_OWN; other values draw points. count 0 draws the indices (or
    // vertices) in use; first is the first element.
    void Draw(u32 type, u32 count, u32 first);

    // Appends a static vertex range of the layout; returns the new range count (the
    // old one, with an ERROR line, when MAX_GEOMETRY_RANGES are in use). The caller
    // sets the format code and the stream map entry of the new stream.
    u32 AddStream(u32 layout, u32 vertexCount);
    // Appends a handle to range `range` of another geometry, not released with this
    // one; returns its index (NO_STREAM on failure).
    u32 ShareStream(const Geometry* other, u32 range);
    static constexpr u32 NO_STREAM = 0xFFFFFFFFu;
    // A geometry over another one's data: source's index range and its first `shared`
    // vertex ranges (streams 0 to shared - 1 of `format`, not released with the copy),
    // and one range of its own for the format's stream `shared`, one vertex per source
    // vertex. Null with an ERROR line when the source lacks those ranges or the format
    // names other streams. The copy must not outlive the source.
    static Geometry* CreateSharing(const Geometry* source, u32 shared, u32 format);
    // Bytes per vertex of the buffer behind a vertex range; 0 for none.
    u32 GetRangeVertexSize(u32 range) const;

    // The buffer sort key of a draw of this geometry (BuffersManager::GetSortKey).
    u32 GetSortKey() const;

    u32 GetFormat() const { return m_format; }
    void SetFormat(u32 format) { m_format = format; }
    void SetStreamMap(u32 slot, u8 rangeIndex)
    {
        if (slot < GEOMETRY_STREAM_SLOTS)
            m_streamMap[slot] = rangeIndex;
    }
    u8 GetStreamMap(u32 slot) const { return slot < GEOMETRY_STREAM_SLOTS ? m_streamMap[slot] : 0xFF; }
    u32 GetPrimitiveType() const { return m_primitiveType; }
    void SetPrimitiveType(u32 type) { m_primitiveType = type; }
    bool IsDynamic() const { return m_dynamic; }
    bool IsLocked() const { return m_locked; }
    u16 GetIndexRange() const { return m_indexRange; }
    u16 GetVertexRange(u32 i) const { return i < m_rangeCount ? m_ranges[i] : 0xFFFF; }
    u32 GetRangeCount() const { return m_rangeCount; }
    u32 GetSharedMask() const { return m_sharedMask; }
    u32 GetVerticesInUse() const { return m_verticesInUse; }
    u32 GetIndicesInUse() const { return m_indicesInUse; }

    // Draw calls and primitives of the last frame drawn (the developer statistics):
    // counted by Draw on the drawing thread, published by EndFrameStats after the present.
    struct FrameStats {
        u32 indexedDraws = 0;
        u32 draws = 0; // without indices
        u32 primitives = 0;
    };
    static FrameStats GetLastFrameStats();
    static void EndFrameStats();

    // The geometry list.
    static u32 GetCount();
    static Geometry* GetAt(u32 i);
    // Logs "Geometry '' in geometry list not released" at ERROR once per listed geometry.
    static void ReportLeaks();
    // Renderer shutdown: reports, then releases every listed geometry until it is gone.
    static void ShutdownAll();

    ~Geometry() override;

private:
    Geometry() = default;
    static Geometry* Make(u32 vertexCount, u32 indexCount, u32 primitiveType, u32 format, bool dynamic);
    void Init(u32 vertexCount, u32 indexCount);
    // Every stream the format uses is fed by an existing range (draws and sort keys
    // read the ranges through the stream map).
    bool StreamsMapped() const;
    // Room for one more handle; false at MAX_GEOMETRY_RANGES.
    bool GrowRanges();

    bool m_locked = false;
    bool m_dynamic = false;
    bool m_indexGrow = false;
    bool m_vertexGrow = false;
    u32 m_format = 0;
    u16 m_indexRange = 0xFFFF;
    u16 m_inlineRange = 0xFFFF;
    u16* m_ranges = &m_inlineRange;
    u8 m_rangeCount = 0;
    u8 m_rangeCapacity = 1;
    u8 m_streamMap[GEOMETRY_STREAM_SLOTS] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    u8 m_lockedRange = 0;
    u32 m_sharedMask = 0;
    u32 m_verticesInUse = 0;
    u32 m_indicesInUse = 0;
    u32 m_primitiveType = PRIM_TRIANGLES;
};

} // namespace zel::rend
