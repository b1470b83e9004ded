// The model record and its chunk files: meshes, the skeleton dispatch, decal geometry and
// the collision model.
#include "engine/RenderModel.h"
#include "kernel/Random.h"

#include <algorithm>
#include <cstring>

#include "engine/ModelManager.h"
#include "engine/Models/ByteCursor.h"
#include "kernel/ChunkFile.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/ReadBuffers.h"
#include "physics/PhysicsModel.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/Material.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel {

using models::ByteCursor;

RenderModel::RenderModel(ModelManager* owner, bool keep) : m_owner(owner), m_keep(keep) {}

RenderModel::~RenderModel()
{
    Unload();
}

// Drops one reference and hands the model to its owner when none is left. The count is held in a
// local so that no member is read after ReleaseModel, which may destroy this object.
i32 RenderModel::Release()
{
    const i32 count = --m_refCount;
    if (count <= 0 && m_owner)
        m_owner->ReleaseModel(this);
    return count;
}

// Returns the model to its empty state: releases the geometry and material references, frees the
// collision model and clears what the loaders filled. The destructor uses it too, and a mesh file
// can be loaded again afterwards.
void RenderModel::Unload()
{
    for (ModelMesh& m : m_meshes)
        if (m.geometry)
            m.geometry->Release();
    m_meshes.clear();
    for (rend::Material* material : m_slots)
        if (material)
            material->Release();
    m_slots.clear();
    m_skins.clear();
    m_materialCount = 0;
    if (m_collision) {
        // The contents are released before the object itself is deleted.
        PhysicsModel::Release(*m_collision);
        delete m_collision;
        m_collision = nullptr;
    }
    m_sequences.clear();
    m_decals.Clear();
    m_skeleton.Clear();
    m_hitBoxCount = 0;
    // LoadMeshImage refuses a model while this flag is set, so clearing it is what permits a
    // reload.
    m_meshFileRead = false;
    m_meshFile.Assign("");
    m_moverBone = -1;
    // The empty box is inverted, minimum high and maximum low, so that the first mesh merged into
    // it sets both corners.
    m_boundsMin = Vec3(MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND);
    m_boundsMax = Vec3(-MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND);
}

// Picks in one pass, with chances in proportion to weight: each match replaces the choice with
// probability weight / total so far. With weights 1 and 3, the first is taken at total 1, then the
// second replaces it 3 times in 4. Returns null when no sequence matches or the matches all weigh
// zero; the model keeps ownership of the result.
Sequence* RenderModel::SelectWeightedSequence(i32 act) const
{
    Sequence* choice = nullptr;
    u32 total = 0;
    for (const auto& seq : m_sequences) {
        if (seq->activity != act)
            continue;
        total += seq->weight;
        // Leading sequences of weight zero leave the total at zero, and the modulo below would
        // divide by it.
        if (total == 0)
            continue;
        if (u32(Rand()) % total < seq->weight)
            choice = seq.get();
    }
    return choice;
}

bool RenderModel::HasActivity(i32 act) const
{
    for (const auto& seq : m_sequences)
        if (seq->activity == act)
            return true;
    return false;
}

// First sequence of activity 3 whose two ends both match, or null; the direction matters, so from
// and to are not interchangeable.
Sequence* RenderModel::FindTransition(i32 from, i32 to) const
{
    for (const auto& seq : m_sequences)
        if (seq->activity == 3 && seq->transitionFrom == from && seq->transitionTo == to)
            return seq.get();
    return nullptr;
}

// First sequence of that name, or null. A null name is compared as an empty string.
Sequence* RenderModel::FindSequence(const char* name) const
{
    for (const auto& seq : m_sequences)
        if (seq->name.EqualsCStr(name ? name : ""))
            return seq.get();
    return nullptr;
}

// Index of the first bone with exactly this name, case included, or -1.
i32 RenderModel::GetBoneIndex(const char* name) const
{
    const char* wanted = name ? name : "";
    for (u32 i = 0; i < m_skeleton.bones.size(); ++i)
        if (std::strcmp(m_skeleton.bones[i].name, wanted) == 0)
            return i32(i);
    return -1;
}

i32 RenderModel::GetSkinIndex(const char* name) const
{
    for (u32 i = 0; i < m_skins.size(); ++i)
        if (m_skins[i].name.EqualsCStr(name ? name : ""))
            return i32(i);
    return -1;
}

// The slots form a table with m_materialCount columns, one row per skin row. With 3 materials, row
// 2 and material 1 read slot 7. Null comes back for an index out of range, a slot beyond the table
// or an empty slot.
rend::Material* RenderModel::GetSkinMaterial(u32 skin, u32 material) const
{
    if (skin >= m_skins.size() || material >= m_materialCount)
        return nullptr;
    const size_t at = size_t(m_skins[skin].row) * m_materialCount + material;
    return at < m_slots.size() ? m_slots[at] : nullptr;
}

// ---------------------------------------------------------------------------------------
// Mesh files

namespace {

// One mesh chunk, checked whole before any geometry is made.
struct MeshChunk {
    FixedString<32> name;
    u32 material = 0;
    Vec3 min, max;
    u32 format = 0;
    u32 vertexCount = 0;
    u32 indexCount = 0;
    u32 valueA = 0, valueB = 0, valueC = 0;
    i32 firstBone = -1;
    u32 boneCount = 0;
    u32 streamCount = 0;
    // Streams below this number take their layout from the format; those from here up to
    // streamCount have theirs chosen by stride.
    u32 formatStreams = 0;
    struct Stream {
        u32 layout = 0; // a basic layout of the stride
        const u8* bytes = nullptr;
    } streams[rend::MAX_GEOMETRY_RANGES];
    const u8* indices = nullptr;
};

// The size of a basic layout, 0 when it has no descriptor.
u32 LayoutSize(u32 layout)
{
    const rend::VertexFormatDesc* d = layout > 0 && layout < rend::BASIC_LAYOUT_COUNT ? rend::VertexFormat::GetDesc(layout)
                                                                                       : nullptr;
    return d ? d->vertexSize : 0;
}

// The layouts of the streams a format uses, in stream order; their count.
u32 FormatLayouts(u32 format, u32 out[rend::GEOMETRY_STREAM_SLOTS])
{
    if ((format & (1u << 15)) == 0) {
        out[0] = rend::VertexFormat::GetField(format, rend::VertexFormat::GetFirstStream(format));
        return 1;
    }
    u32 n = 0;
    for (u32 s = rend::VertexFormat::GetFirstStream(format);
         s <= rend::VertexFormat::GetLastStream(format) && s < rend::GEOMETRY_STREAM_SLOTS; ++s)
        if (const u32 layout = rend::VertexFormat::GetField(format, s))
            out[n++] = layout;
    return n;
}

// Reads the header, the streams and the indices in file order and tests each count before relying
// on it. It creates nothing, so a failure needs no clean-up beyond the caller's read buffer.
bool ParseMeshChunk(const u8* data, u32 size, const char* file, MeshChunk& m)
{
    ByteCursor c(data, size);
    const u32 headerSize = c.U32();
    const u8* name = c.Take(32);
    if (name)
        m.name.AssignN(reinterpret_cast<const char*>(name), 31);
    // The room for the rest of the header is tested in one go, which lets the field reads below
    // run without separate checks.
    if (!c.Ok() || headerSize != MESH_HEADER_SIZE || !c.Has(MESH_HEADER_SIZE - 32)) {
        ZEL_LOG_ERROR("Wrong mesh header (may model file format out of date?) in mesh %s of model file %s",
                      m.name.CStr(), file);
        return false;
    }
    m.material = c.U32();
    c.Floats(&m.min.x, 3);
    c.Floats(&m.max.x, 3);
    m.format = c.U32();
    const u32 vertexSize = c.U32();
    m.vertexCount = c.U32();
    m.indexCount = c.U32();
    m.streamCount = c.U32();
    m.valueA = c.U32();
    m.valueC = c.U32();
    m.firstBone = c.I32();
    m.boneCount = c.U32();
    m.valueB = c.U32();
    // Skipping the tail of the header brings the cursor to the first stream; the field order above
    // must match the file exactly.
    c.Skip(28);

    bool fieldOk = true;
    // Each field of the format must be a basic layout number before the composed format is looked
    // up, as the value comes straight from the file.
    for (u32 s = 0; s < rend::GEOMETRY_STREAM_SLOTS; ++s)
        fieldOk = fieldOk && rend::VertexFormat::GetField(m.format, s) < rend::BASIC_LAYOUT_COUNT;
    const rend::VertexFormatDesc* desc = fieldOk ? rend::VertexFormat::GetDesc(m.format) : nullptr;
    if (!desc || desc->vertexSize != vertexSize) {
        ZEL_LOG_ERROR("Wrong vertex format (may model file out of date?) in mesh %s of model file %s", m.name.CStr(),
                      file);
        return false;
    }
    u32 layouts[rend::GEOMETRY_STREAM_SLOTS] = {};
    m.formatStreams = FormatLayouts(m.format, layouts);
    // The upper limit is the length of the streams array, which the loop below fills. More streams
    // than the format names are allowed, fewer are not.
    if (m.streamCount < m.formatStreams || m.streamCount > rend::MAX_GEOMETRY_RANGES) {
        ZEL_LOG_ERROR("Vertex format streams number differ with model contain (may model file out of date?) in mesh "
                      "%s of model file %s",
                      m.name.CStr(), file);
        return false;
    }
    // This also bounds m_materialCount, which LoadMeshImage takes from the highest material index.
    if (m.material >= MODEL_MAX_MATERIALS) {
        ZEL_LOG_ERROR("Material index %u of mesh %s of model file %s is not below %u", m.material, m.name.CStr(), file,
                      MODEL_MAX_MATERIALS);
        return false;
    }
    for (u32 s = 0; s < m.streamCount; ++s) {
        const u32 stride = c.U32();
        const u32 bytes = c.U32();
        u32 layout = s < m.formatStreams ? layouts[s] : 0;
        if (s >= m.formatStreams) {
            // A stream the format does not name: the first basic layout of its stride.
            for (u32 l = 1; l < rend::BASIC_LAYOUT_COUNT && layout == 0; ++l)
                if (stride != 0 && LayoutSize(l) == stride)
                    layout = l;
        }
        // Multiplied in 64 bits: 268435456 vertices of stride 16 would wrap to 0 in 32 bits and
        // match an empty stream.
        const bool sized = u64(bytes) == u64(m.vertexCount) * stride;
        if (!c.Ok() || layout == 0 || LayoutSize(layout) != stride || !sized) {
            ZEL_LOG_ERROR("Stream %u of mesh %s of model file %s: %u bytes of stride %u do not hold its %u vertices "
                          "of its layout",
                          s, m.name.CStr(), file, bytes, stride, m.vertexCount);
            return false;
        }
        m.streams[s].layout = layout;
        m.streams[s].bytes = c.Take(bytes);
        if (!m.streams[s].bytes) {
            ZEL_LOG_ERROR("Stream %u of mesh %s of model file %s lies past the chunk", s, m.name.CStr(), file);
            return false;
        }
    }
    c.Skip(4); // the index data size, not trusted: the index count rules
    m.indices = c.Take(u64(m.indexCount) * 2);
    if (!c.Ok()) {
        ZEL_LOG_ERROR("Index data of mesh %s of model file %s is short or lies past the chunk", m.name.CStr(), file);
        return false;
    }
    // Every index must name an existing vertex, so a mesh with no vertices passes only if it has
    // no indices either.
    for (u32 i = 0; i < m.indexCount; ++i) {
        const u32 index = u32(m.indices[2 * i]) | u32(m.indices[2 * i + 1]) << 8;
        if (index >= m.vertexCount) {
            ZEL_LOG_ERROR("Index %u of mesh %s of model file %s is not below its vertex count %u", index,
                          m.name.CStr(), file, m.vertexCount);
            return false;
        }
    }
    return true;
}

// The geometry of a checked mesh chunk with one reference, or null.
rend::Geometry* MakeMeshGeometry(const MeshChunk& m, const char* file)
{
    rend::Geometry* g = rend::Geometry::Create(m.vertexCount, m.indexCount, rend::PRIM_TRIANGLES, m.format);
    if (!g) {
        ZEL_LOG_ERROR("Can't create the geometry of mesh %s of model file %s", m.name.CStr(), file);
        return nullptr;
    }
    // Taken before the filling starts, so the failure path can drop the geometry with Release.
    g->AddRef();
    bool ok = true;
    for (u32 s = 0; s < m.streamCount && ok; ++s) {
        // Create makes the streams the format names and the rest are added here in order. A result
        // other than s + 1 means that the added stream is not where the chunk expects it, and the
        // mesh is given up.
        if (s >= m.formatStreams && g->AddStream(m.streams[s].layout, m.vertexCount) != s + 1) {
            ok = false;
            break;
        }
        // An empty mesh still gets its extra streams but has nothing to lock or copy.
        if (m.vertexCount == 0)
            continue;
        rend::VertexWriter* w = g->Lock(i32(m.vertexCount), 0, s, 0, m.streams[s].layout);
        ok = w && w->GetVertexBase();
        if (ok)
            w->AppendVertices(m.streams[s].bytes, m.vertexCount);
        // A writer without a base counts as failure, yet the lock it came from still has to be
        // closed.
        if (w)
            g->Unlock();
    }
    if (ok && m.indexCount > 0) {
        rend::VertexWriter* w = g->Lock(0, 0, 0, i32(m.indexCount), 0);
        ok = w && w->GetIndexBase();
        if (ok) {
            // The file's indices are little-endian bytes; the writer takes 16-bit values.
            std::vector<u16> indices(m.indexCount);
            for (u32 i = 0; i < m.indexCount; ++i)
                indices[i] = u16(m.indices[2 * i] | m.indices[2 * i + 1] << 8);
            w->AppendIndices(indices.data(), m.indexCount);
        }
        if (w)
            g->Unlock();
    }
    if (!ok) {
        ZEL_LOG_ERROR("No buffer room for mesh %s of model file %s", m.name.CStr(), file);
        g->Release();
        return nullptr;
    }
    return g;
}

// Range maximum over the decal indices (and a second block, when one is given):
// the maximum of each block of 64, and a sparse table over those, so that a query costs
// two partial blocks and one table look-up. Built in about one pass over the indices.
class DecalIndexMax {
public:
    // Keeps the larger of both blocks at each position; a shorter or empty second block counts as
    // zero there.
    DecalIndexMax(const std::vector<u16>& first, const std::vector<u16>& second)
    {
        m_values.resize(first.size());
        for (size_t i = 0; i < first.size(); ++i)
            m_values[i] = std::max(first[i], i < second.size() ? second[i] : u16(0));
        const size_t blocks = (m_values.size() + BLOCK - 1) / BLOCK;
        std::vector<u16> level(blocks, 0);
        for (size_t i = 0; i < m_values.size(); ++i)
            level[i / BLOCK] = std::max(level[i / BLOCK], m_values[i]);
        m_table.push_back(std::move(level));
        // Row k holds maxima over 2^k blocks, each made from two overlapping or adjoining entries
        // of the row below. With 5 blocks the rows have 5, 4 and 2 entries.
        for (size_t width = 2; width <= blocks; width *= 2) {
            const std::vector<u16>& below = m_table.back();
            std::vector<u16> next(blocks - width + 1);
            for (size_t i = 0; i < next.size(); ++i)
                next[i] = std::max(below[i], below[i + width / 2]);
            // The reference to the row below is dead after this push, which may move the table; it
            // is taken anew on the next pass.
            m_table.push_back(std::move(next));
        }
    }

    // The highest value in [begin, end); begin < end <= size.
    u16 Max(u64 begin, u64 end) const
    {
        u16 best = 0;
        u64 firstFull = (begin + BLOCK - 1) / BLOCK, lastFull = end / BLOCK; // whole blocks [first, last)
        // No whole block lies inside the range, so at most 126 values are scanned directly.
        if (firstFull >= lastFull) {
            for (u64 i = begin; i < end; ++i)
                best = std::max(best, m_values[size_t(i)]);
            return best;
        }
        for (u64 i = begin; i < firstFull * BLOCK; ++i)
            best = std::max(best, m_values[size_t(i)]);
        for (u64 i = lastFull * BLOCK; i < end; ++i)
            best = std::max(best, m_values[size_t(i)]);
        const u64 span = lastFull - firstFull;
        u32 k = 0;
        // Finds the largest k with 2^k not above the span, so two entries of row k together cover
        // it.
        while ((2ull << k) <= span)
            ++k;
        const std::vector<u16>& row = m_table[k];
        return std::max({best, row[size_t(firstFull)], row[size_t(lastFull - (1ull << k))]});
    }

private:
    static constexpr u64 BLOCK = 64;
    std::vector<u16> m_values;
    std::vector<std::vector<u16>> m_table;
};

// Drops the references of a mesh list that never reached the model.
void ReleaseMeshes(std::vector<ModelMesh>& meshes)
{
    for (ModelMesh& m : meshes)
        if (m.geometry)
            m.geometry->Release();
    meshes.clear();
}

} // namespace

// Reads the file, has LoadMeshImage build the model from it and releases the buffer whatever the
// outcome. That is possible because the model keeps copies and no pointers into the image.
bool RenderModel::LoadMesh(RenderModel& model, const char* fileName)
{
    const char* file = fileName ? fileName : "";
    void* data = nullptr;
    u32 size = 0;
    if (!fileName || !FileServer::Get()->ReadFile(fileName, &data, &size)) {
        ZEL_LOG_ERROR("Input model file '%s' missing", file);
        return false;
    }
    const bool ok = LoadMeshImage(model, file, data, size);
    ReadBuffers::Release(data);
    return ok;
}

namespace {

// Where a layout keeps its normal and first texture coordinate, walked from its name
// (X position, N/Np normal, A/Ap tangent, C colour, Tn/T1/T2 texture coordinates,
// I/I2 blend indices, W weights). False for layouts without a position first.
struct CornerLayout {
    int normal = -1;
    bool packedNormal = false; // four unsigned bytes rather than four normalised shorts
    int uv = -1;
};

// Adds up attribute sizes along the layout's name to find byte offsets. For X, N, T1 the normal is
// at 12 and the texture coordinate at 20. An unknown letter makes it fail, since later offsets
// could not be told.
bool WalkLayout(u32 layout, CornerLayout& out)
{
    const char* n = rend::VertexFormat::GetLayoutName(layout);
    if (!n || n[0] != 'X')
        return false;
    // The position takes three floats, so the next attribute starts at byte 12.
    int at = 12;
    for (const char* c = n + 1; *c;) {
        const bool packed = c[1] == 'p' || c[1] == 'n';
        switch (*c) {
        case 'N':
            out.normal = at;
            out.packedNormal = packed;
            at += packed ? 4 : 8;
            break;
        case 'A':
            at += packed ? 4 : 8;
            break;
        case 'C':
        case 'I':
            at += 4;
            break;
        case 'W':
            at += 8;
            break;
        case 'T':
            // A packed texture coordinate only advances the offset and is not recorded, because
            // the reader of out.uv expects two floats.
            if (packed) {
                at += 4;
            } else {
                if (out.uv < 0)
                    out.uv = at;
                at += 8 * (c[1] == '2' ? 2 : 1);
            }
            break;
        default:
            return false;
        }
        // Steps over the letter and its suffix, if it has one, so that a suffix is not taken for
        // an attribute.
        c += 1 + ((packed || (c[1] >= '0' && c[1] <= '9')) ? 1 : 0);
    }
    return true;
}

// Assembles the bits byte by byte, so neither the alignment of p nor the byte order of the machine
// matters.
float ReadFloatLE(const u8* p)
{
    const u32 bits = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

float ReadShortN(const u8* p)
{
    const i16 v = i16(u16(p[0] | p[1] << 8));
    // The raw value -32768 would give slightly less than -1, hence the clamp.
    return std::max(-1.0f, float(v) / 32767.0f);
}

} // namespace

// Reads the mesh-th mesh chunk of a file into plain arrays without creating geometry. Positions,
// normals and texture coordinates come from stream 0 alone; absent texture coordinates stay at
// zero. On failure out is left empty.
bool RenderModel::ReadMeshVertices(const char* fileName, u32 mesh, ModelMeshVertices& out)
{
    out = ModelMeshVertices();
    const char* file = fileName ? fileName : "";
    void* data = nullptr;
    u32 size = 0;
    if (!fileName || !*fileName || !FileServer::Get()->ReadFile(fileName, &data, &size)) {
        ZEL_LOG_ERROR("RenderModel::ReadMeshVertices: Input model file '%s' missing", file);
        return false;
    }
    ChunkFileReader reader;
    bool ok = reader.Open(file, data, size) == CHUNK_FILE_OK &&
              std::strcmp(reader.GetHeader().containerName, MODEL_CONTAINER) == 0;
    MeshChunk chunk;
    bool found = false;
    for (u32 i = 0, seen = 0; ok && i < reader.GetChunkCount() && !found; ++i) {
        // The type test comes first, so seen counts mesh chunks only: mesh 1 is the second mesh
        // chunk, whatever lies between them.
        if (reader.GetEntry(i).type != MODEL_CHUNK_MESH || seen++ != mesh)
            continue;
        found = true;
        ok = ParseMeshChunk(reader.GetChunkData(i), reader.GetEntry(i).size, file, chunk);
    }
    // The chunk's stream is looked at only after a successful parse; otherwise layout 0 is passed
    // on.
    const u32 layout = ok && found && chunk.streamCount > 0 ? chunk.streams[0].layout : 0;
    CornerLayout corner;
    if (!ok || !found || !WalkLayout(layout, corner)) {
        ZEL_LOG_ERROR("RenderModel::ReadMeshVertices: mesh %u of model file '%s' is not there or has no "
                      "position to read",
                      mesh, file);
        ReadBuffers::Release(data);
        return false;
    }
    const u32 stride = LayoutSize(layout);
    out.positions.resize(chunk.vertexCount);
    out.normals.resize(chunk.vertexCount);
    out.uvs.assign(size_t(chunk.vertexCount) * 2, 0.0f);
    for (u32 v = 0; v < chunk.vertexCount; ++v) {
        const u8* p = chunk.streams[0].bytes + size_t(v) * stride;
        out.positions[v] = Vec3(ReadFloatLE(p), ReadFloatLE(p + 4), ReadFloatLE(p + 8));
        if (corner.normal >= 0 && corner.packedNormal) {
            const u8* q = p + corner.normal;
            // Maps bytes 0 to 255 onto -1 to 1.
            out.normals[v] = Vec3(q[0] / 127.5f - 1.0f, q[1] / 127.5f - 1.0f, q[2] / 127.5f - 1.0f);
        } else if (corner.normal >= 0) {
            const u8* q = p + corner.normal;
            out.normals[v] = Vec3(ReadShortN(q), ReadShortN(q + 2), ReadShortN(q + 4));
        }
        if (corner.uv >= 0) {
            out.uvs[2 * size_t(v)] = ReadFloatLE(p + corner.uv);
            out.uvs[2 * size_t(v) + 1] = ReadFloatLE(p + corner.uv + 4);
        }
    }
    out.indices.resize(chunk.indexCount);
    for (u32 i = 0; i < chunk.indexCount; ++i)
        out.indices[i] = u16(chunk.indices[2 * i] | chunk.indices[2 * i + 1] << 8);
    // The chunk's pointers lead into this buffer, so it is released only after the last index is
    // copied.
    ReadBuffers::Release(data);
    return true;
}

// Builds meshes, skeleton and decals from one chunk file in memory. The meshes collect in a local
// list and reach the model only when the whole file has passed; a failure clears what the skeleton
// and decal loaders stored, and m_meshFileRead stays false.
bool RenderModel::LoadMeshImage(RenderModel& model, const char* fileName, const void* data, u32 size)
{
    const char* file = fileName ? fileName : "";
    if (model.m_meshFileRead) {
        ZEL_LOG_ERROR("Can't read several meshes for '%s' model", file);
        return false;
    }
    ChunkFileReader reader;
    if (reader.Open(file, data, size) != CHUNK_FILE_OK) {
        ZEL_LOG_ERROR("Input file '%s' not correct chunk file", file);
        return false;
    }
    if (std::strcmp(reader.GetHeader().containerName, MODEL_CONTAINER) != 0) {
        ZEL_LOG_ERROR("Input file '%s' not correct model file", file);
        return false;
    }
    MemoryTagScope tag("RenderModel/GeomData");
    model.m_boundsMin = Vec3(MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND);
    model.m_boundsMax = Vec3(-MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND);
    std::vector<ModelMesh> meshes;
    bool ok = true;
    for (u32 i = 0; i < reader.GetChunkCount() && ok; ++i) {
        const ChunkTableEntry entry = reader.GetEntry(i);
        if (entry.type == MODEL_CHUNK_MESH) {
            if (meshes.size() >= MODEL_MAX_MESHES) {
                ZEL_LOG_ERROR("Model file '%s' has more than %u meshes; the model is refused", file,
                              MODEL_MAX_MESHES);
                ok = false;
                break;
            }
            MeshChunk chunk;
            rend::Geometry* g = nullptr;
            // If either step fails, g is null and there is nothing to release for this mesh; the
            // earlier ones are released after the loop.
            ok = ParseMeshChunk(reader.GetChunkData(i), entry.size, file, chunk) &&
                 (g = MakeMeshGeometry(chunk, file)) != nullptr;
            if (!ok)
                break;
            ModelMesh mesh;
            mesh.geometry = g;
            mesh.material = chunk.material;
            mesh.firstBone = chunk.firstBone;
            mesh.boneCount = chunk.boneCount;
            mesh.valueA = chunk.valueA;
            mesh.valueB = chunk.valueB;
            mesh.valueC = chunk.valueC;
            meshes.push_back(mesh);
            // Grows the model's box to enclose this mesh's box as stated in the file; the vertices
            // are not measured.
            Vec3& lo = model.m_boundsMin;
            Vec3& hi = model.m_boundsMax;
            lo = Vec3(std::min(lo.x, chunk.min.x), std::min(lo.y, chunk.min.y), std::min(lo.z, chunk.min.z));
            hi = Vec3(std::max(hi.x, chunk.max.x), std::max(hi.y, chunk.max.y), std::max(hi.z, chunk.max.z));
        } else if (entry.type == MODEL_CHUNK_SKELETON) {
            ok = ModelSkeleton::Load(reader, i, model.m_skeleton, model.m_name.CStr());
        } else if (entry.type == MODEL_CHUNK_DECAL_GEOMETRY) {
            // The result is not examined: a refused decal chunk leaves the model without decals
            // while its meshes still load.
            LoadGeomData(reader, i, model);
        }
    }
    // Skinning bones are checked against the skeleton the whole file gave.
    const u32 bones = model.m_skeleton.boneCount;
    for (u32 i = 0; i < meshes.size() && ok; ++i) {
        const ModelMesh& m = meshes[i];
        const u64 first = m.firstBone == -1 ? 0 : u64(u32(m.firstBone));
        // A first bone of -1 counts from 0. With 4 bones, first 3 and count 2 reach 5 and are
        // refused, while -1 with count 0 passes even without a skeleton. The 64-bit sum cannot
        // wrap.
        if (m.firstBone < -1 || (m.firstBone >= 0 && first >= bones) || first + m.boneCount > bones) {
            ZEL_LOG_ERROR("Bones %d (%u of them) of mesh %u of model file %s lie outside the skeleton of %u bones",
                          m.firstBone, m.boneCount, i, file, bones);
            ok = false;
        }
    }
    if (!ok) {
        ReleaseMeshes(meshes);
        model.m_skeleton.Clear();
        model.m_decals.Clear();
        model.m_boundsMin = Vec3(MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND);
        model.m_boundsMax = Vec3(-MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND);
        return false;
    }
    u32 highest = 0;
    for (const ModelMesh& m : meshes)
        highest = std::max(highest, m.material);
    // One more than the highest index used, hence 1 for a file without meshes. It is the row width
    // in GetSkinMaterial.
    model.m_materialCount = highest + 1;
    model.m_meshes = std::move(meshes);
    model.m_meshFileRead = true;
    model.m_meshFile.Assign(file);
    return true;
}

// Parses the chunk into a local DecalGeometry, checks each record against the data blocks, and
// moves it into the model at the end. A failure leaves the model's decals cleared.
bool RenderModel::LoadGeomData(const ChunkFileReader& file, u32 chunk, RenderModel& model)
{
    MemoryTagScope tag("RenderModel/GeomData");
    model.m_decals.Clear();
    const char* name = model.m_name.CStr();
    ByteCursor c(file.GetChunkData(chunk), file.GetEntry(chunk).size);
    const u32 headerSize = c.U32();
    // A different header size is logged but does not end the load by itself; the stated size is
    // skipped, and it needs at least 4 bytes for the record count.
    if (headerSize != DECAL_HEADER_SIZE)
        ZEL_LOG_ERROR("Wrong geom-data header of '%s' (may file format out of date?)", name);
    const u8* header = c.Take(headerSize);
    const u32 count = header && headerSize >= 4 ? ReadU32LE(header) : 0;
    const u32 recordsSize = c.U32();
    // The size must agree with the count, compared in 64 bits, before the block is taken; null
    // carries the failure on to the check below.
    const u8* records = c.Ok() && u64(recordsSize) == u64(count) * DECAL_RECORD_SIZE ? c.Take(recordsSize) : nullptr;
    const u32 rangesSize = c.U32();
    const u8* ranges = records && u64(rangesSize) == u64(count) * DECAL_RANGE_SIZE ? c.Take(rangesSize) : nullptr;
    const u8* blocks[4] = {};
    u32 sizes[4] = {};
    // The blocks come in the order vertices, indices, second indices, centres, each behind its
    // byte size.
    for (int b = 0; b < 4 && ranges; ++b) {
        sizes[b] = c.U32();
        blocks[b] = c.Take(sizes[b]);
    }
    if (!c.Ok() || !records || !ranges || (headerSize < 4)) {
        ZEL_LOG_ERROR("Geom-data chunk of '%s' corrupted", name);
        return false;
    }
    const u32 vertexBytes = sizes[0], indexCount = sizes[1] / 2, secondCount = sizes[2] / 2,
              centreCount = sizes[3] / 12;
    // Indices are 2 bytes and centres 12. The second block is either empty or as long as the
    // first, because both are addressed with the same firstIndex.
    if (sizes[1] % 2 || sizes[3] % 12 || (sizes[2] != 0 && sizes[2] != sizes[1])) {
        ZEL_LOG_ERROR("Geom-data chunk of '%s' corrupted", name);
        return false;
    }
    DecalGeometry d;
    d.vertices.assign(blocks[0], blocks[0] + vertexBytes);
    d.indices.resize(indexCount);
    for (u32 i = 0; i < indexCount; ++i)
        d.indices[i] = u16(blocks[1][2 * i] | blocks[1][2 * i + 1] << 8);
    d.second.resize(secondCount);
    for (u32 i = 0; i < secondCount; ++i)
        d.second[i] = u16(blocks[2][2 * i] | blocks[2][2 * i + 1] << 8);
    d.centres.resize(size_t(centreCount) * 3);
    for (size_t i = 0; i < d.centres.size(); ++i)
        d.centres[i] = models::ReadF32At(blocks[3] + 4 * i);
    // The highest vertex each run of indices names, found in time linear in the chunk:
    // records may share index runs, so checking each record's triangles one by one would
    // cost records x triangles.
    // The second indices name the corners among the render vertices of the warpable
    // meshes (the warp weights, which check them), not the vertices of this block.
    DecalIndexMax highest(d.indices, {});
    d.records.resize(count);
    for (u32 r = 0; r < count; ++r) {
        const u8* rec = records + size_t(r) * DECAL_RECORD_SIZE;
        const u8* range = ranges + size_t(r) * DECAL_RANGE_SIZE;
        const u32 format = ReadU32LE(rec), stride = ReadU32LE(rec + 4);
        const u32 triangles = ReadU32LE(rec + 12);
        const u32 firstIndex = ReadU32LE(range), firstVertex = ReadU32LE(range + 4),
                  firstCentre = ReadU32LE(range + 8);
        if (format == 0 || !rend::VertexFormat::IsBasic(format) || format >= rend::BASIC_LAYOUT_COUNT ||
            stride != LayoutSize(format)) {
            ZEL_LOG_ERROR("Wrong geom-data vertex format of '%s' (may file format out of date?)", name);
            return false;
        }
        // Every triangle's indices, their vertices and its centre inside the blocks.
        bool inside = u64(firstIndex) + 3ull * triangles <= indexCount &&
                      u64(firstCentre) + triangles <= centreCount && firstVertex <= vertexBytes;
        if (inside && triangles > 0) {
            const u64 v = highest.Max(firstIndex, firstIndex + 3 * triangles);
            // Index v needs v + 1 whole vertices: firstVertex 64, highest index 9 and stride 16
            // need 224 bytes. A record without triangles has no highest index and skips this.
            inside = u64(firstVertex) + (v + 1) * stride <= vertexBytes;
        }
        if (!inside) {
            ZEL_LOG_ERROR("Geom-data chunk of '%s' corrupted: record %u reaches past its data", name, r);
            return false;
        }
        DecalGeometryRecord& out = d.records[r];
        out.format = format;
        // Raw pointers into d's vectors, which have their final size by now; resizing them after
        // this would leave the records dangling.
        out.vertices = d.vertices.data() + firstVertex;
        out.indices = d.indices.data() + firstIndex;
        out.second = secondCount ? d.second.data() + firstIndex : nullptr;
        out.centres = d.centres.data() + size_t(firstCentre) * 3;
        out.reach = models::ReadF32At(rec + 16);
        out.triangleCount = triangles;
    }
    d.meshes.resize(count);
    for (u32 r = 0; r < count; ++r) {
        const DecalGeometryRecord& in = d.records[r];
        DecalMesh& m = d.meshes[r];
        m.format = in.format;
        m.vertices = in.vertices;
        m.indices = in.indices;
        m.renderIndices = in.second;
        m.centres = in.centres;
        m.maxRadiusSq = in.reach;
        m.triangleCount = in.triangleCount;
        if (in.second)
            for (u32 i = 0; i < 3 * in.triangleCount; ++i)
                d.renderVertexCount = std::max(d.renderVertexCount, u32(in.second[i]) + 1);
    }
    // This must remain a move that hands the vector buffers over. A copy would leave the records
    // and meshes pointing into the storage d frees on return.
    model.m_decals = std::move(d);
    return true;
}

// Loads the optional collision chunk of a file. An unreadable file returns false without a log
// line, whereas a valid chunk file with no collision chunk returns true and leaves m_collision
// null.
bool RenderModel::LoadPhysics(const char* fileName, RenderModel& model)
{
    const char* file = fileName ? fileName : "";
    // Refusing a second load keeps the existing collision model from being overwritten and leaked;
    // Unload makes room for another.
    if (model.m_collision) {
        ZEL_LOG_ERROR("Can't read several physics for '%s' model", file);
        return false;
    }
    void* data = nullptr;
    u32 size = 0;
    if (!fileName || !FileServer::Get()->ReadFile(fileName, &data, &size))
        return false;
    ChunkFileReader reader;
    if (reader.Open(file, data, size) != CHUNK_FILE_OK) {
        ZEL_LOG_ERROR("Input file '%s' not correct chunk file", file);
        ReadBuffers::Release(data);
        return false;
    }
    bool ok = true;
    const i32 chunk = reader.FindChunk(MODEL_CHUNK_COLLISION);
    if (chunk >= 0) {
        PhysicsModel* collision = new PhysicsModel;
        if (PhysicsModel::Load(reader.GetChunkData(u32(chunk)), reader.GetEntry(u32(chunk)).size, *collision,
                               model.m_name.CStr())) {
            // The model takes ownership here, and Unload later releases and deletes it.
            model.m_collision = collision;
        } else {
            ZEL_LOG_ERROR("Failed load model physics file '%s'", file);
            delete collision;
            ok = false;
        }
    }
    ReadBuffers::Release(data);
    return ok;
}

} // namespace zel
