/*
 * Turns in-memory descriptions of meshes, skeletons, animations and decals into the bytes of model
 * file chunks. Each chunk function appends fields through an Out to a vector of its own, so the
 * order of the calls is the file layout and must not change. WriteModelFile then packs the
 * finished byte vectors with their types into one container image. Most counts come from the
 * vectors, but some header values are written as the caller gave them, without a check against the
 * data. Two helpers build a simple bone and a box mesh as input.
 */
#include "engine/ModelFileWriter.h"

#include <algorithm>
#include <cstring>

#include "engine/RenderModel.h"
#include "kernel/ChunkFile.h"

namespace zel::models {

namespace {

// Appends little-endian fields to a vector it refers to but does not own, so the vector has to
// outlive it.
class Out {
public:
    explicit Out(std::vector<u8>& bytes) : m_bytes(bytes) {}
    // Every write grows the vector by resize and copies into the new room: GCC 12 misreads
    // inserts into a vector that may be empty as overflows (-Wstringop-overflow).
    void U32(u32 v)
    {
        // Shifts fix the byte order whatever the host's: 0x12345678 is written as 78 56 34 12.
        const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        Bytes(b, 4);
    }
    void U16(u16 v)
    {
        const u8 b[2] = {u8(v), u8(v >> 8)};
        Bytes(b, 2);
    }
    void F32(float f)
    {
        u32 bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    void V3(const Vec3& v)
    {
        F32(v.x);
        F32(v.y);
        F32(v.z);
    }
    void Q(const Quaternion& q)
    {
        F32(q.x);
        F32(q.y);
        F32(q.z);
        F32(q.w);
    }
    void Zero(u32 n) { m_bytes.resize(m_bytes.size() + n, u8(0)); }
    void Bytes(const void* p, size_t n)
    {
        // An empty source may have a null data pointer, which memcpy must not be given even for 0
        // bytes.
        if (n == 0)
            return;
        const size_t at = m_bytes.size();
        m_bytes.resize(at + n);
        std::memcpy(m_bytes.data() + at, p, n);
    }
    // A text in a field of n bytes, cut to n - 1 characters and zero-filled.
    void Text(const char* text, u32 n)
    {
        // n must be at least 1, or n - 1 wraps around. "arm" in a field of 32 gives 3 characters
        // and 29 zeros, so a terminator is always there.
        const size_t len = std::min<size_t>(std::strlen(text), n - 1);
        Bytes(text, len);
        Zero(u32(n - len));
    }
    void Mask(const u32 mask[8])
    {
        for (int i = 0; i < 8; ++i)
            U32(mask[i]);
    }

private:
    std::vector<u8>& m_bytes;
};

} // namespace

std::vector<u8> WriteMeshChunk(const MeshDesc& mesh)
{
    std::vector<u8> bytes;
    Out o(bytes);
    // The given header size is only recorded; the fixed part below is 132 bytes whatever it says,
    // this field included.
    o.U32(mesh.headerSize);
    o.Text(mesh.name.c_str(), 32);
    o.U32(mesh.material);
    o.V3(mesh.min);
    o.V3(mesh.max);
    o.U32(mesh.format);
    o.U32(mesh.vertexSize);
    o.U32(mesh.vertexCount);
    o.U32(u32(mesh.indices.size()));
    o.U32(u32(mesh.streams.size()));
    o.U32(mesh.valueA);
    o.U32(mesh.valueC);
    // A negative index keeps its bits: -1 is stored as 0xFFFFFFFF.
    o.U32(u32(mesh.firstBone));
    o.U32(mesh.boneCount);
    o.U32(mesh.valueB);
    o.Zero(28);
    for (const MeshStreamDesc& s : mesh.streams) {
        o.U32(s.stride);
        o.U32(u32(s.bytes.size()));
        o.Bytes(s.bytes.data(), s.bytes.size());
    }
    // The block size is in bytes, unlike the index count in the header: 36 indices give 72.
    o.U32(u32(mesh.indices.size() * 2));
    for (u16 i : mesh.indices)
        o.U16(i);
    return bytes;
}

std::vector<u8> WriteSkeletonChunk(const SkeletonDesc& skeleton)
{
    std::vector<u8> bytes;
    Out o(bytes);
    o.U32(skeleton.headerSize);
    o.U32(u32(skeleton.bones.size()));
    o.U32(skeleton.influences);
    o.U32(0);
    o.Mask(skeleton.boxMask);
    // A boxCount of 0 or more replaces the real count in the header, while the boxes written below
    // stay the same.
    o.U32(skeleton.boxCount >= 0 ? u32(skeleton.boxCount) : u32(skeleton.boxes.size()));
    o.Zero(28);
    // The size is computed ahead of the data, so the fields of a bone below must add up to
    // SKELETON_BONE_SIZE.
    o.U32(u32(skeleton.bones.size() * SKELETON_BONE_SIZE));
    for (const ModelBone& b : skeleton.bones) {
        o.Text(b.name, BONE_NAME_SIZE);
        o.U32(u32(b.parent));
        o.Mask(b.descendants);
        o.Zero(28);
        for (float f : b.bind.m)
            o.F32(f);
        for (float f : b.inverseBind.m)
            o.F32(f);
        o.Zero(16);
    }
    // The boxes have no size field of their own; the header's count is what announces them.
    for (const ModelBox& box : skeleton.boxes) {
        o.V3(box.min);
        o.V3(box.max);
    }
    return bytes;
}

std::vector<u8> WriteAnimationChunk(const AnimationDesc& animation)
{
    std::vector<u8> bytes;
    Out o(bytes);
    u32 mask[8] = {};
    // Bone 37 sets bit 5 of word 1. The range test keeps the index inside the mask; a track beyond
    // it is still written below.
    for (const AnimationTrackDesc& t : animation.tracks)
        if (t.bone < MODEL_MAX_BONES)
            mask[t.bone >> 5] |= 1u << (t.bone & 31);
    o.U32(ANIMATION_HEADER_SIZE);
    o.U32(u32(animation.tracks.size()));
    o.Mask(mask);
    o.U32(0);
    o.F32(animation.length);
    o.U32(0);
    o.Mask(animation.secondMask);
    o.Zero(32);
    // Each track record takes 4 + 32 + 4 + 4 = 44 bytes, which ANIMATION_TRACK_SIZE has to match.
    o.U32(u32(animation.tracks.size() * ANIMATION_TRACK_SIZE));
    for (const AnimationTrackDesc& t : animation.tracks) {
        o.U32(t.bone);
        o.Zero(32);
        o.U32(u32(t.keys.size()));
        o.U32(t.kind);
    }
    // Keys are grouped by kind, in track order within each, and a kind without keys still writes
    // its size of 0.
    for (u32 kind = 0; kind < ANIMATION_KEY_KINDS; ++kind) {
        u32 size = 0;
        for (const AnimationTrackDesc& t : animation.tracks)
            if (t.kind == kind)
                size += u32(t.keys.size()) * ANIMATION_KEY_SIZES[kind];
        o.U32(size);
        for (const AnimationTrackDesc& t : animation.tracks) {
            if (t.kind != kind)
                continue;
            for (const AnimationKeyDesc& k : t.keys) {
                o.F32(k.time);
                // Kind 1 has no rotation and kind 2 no position, so a key takes 16 or 20 bytes,
                // and 32 for kind 0. ANIMATION_KEY_SIZES must agree, as the size above relies on
                // it.
                if (kind != 2)
                    o.V3(k.position);
                if (kind != 1)
                    o.Q(k.rotation);
            }
        }
    }
    return bytes;
}

std::vector<u8> WriteDecalChunk(const DecalDesc& decal)
{
    std::vector<u8> bytes;
    Out o(bytes);
    o.U32(decal.headerSize);
    o.U32(u32(decal.records.size()));
    o.U32(0);
    // The count and the zero above fill the first 8 bytes after the size field. The test keeps a
    // smaller header size from wrapping the subtraction.
    if (decal.headerSize > 8)
        o.Zero(decal.headerSize - 8);
    o.U32(u32(decal.records.size() * DECAL_RECORD_SIZE));
    for (const DecalRecordDesc& r : decal.records) {
        o.U32(r.format);
        o.U32(r.stride);
        o.U32(0);
        o.U32(r.triangleCount);
        o.F32(r.reach);
        o.Zero(32);
    }
    // A second table in the same order, so entry i belongs to record i above.
    o.U32(u32(decal.records.size() * DECAL_RANGE_SIZE));
    for (const DecalRecordDesc& r : decal.records) {
        o.U32(r.firstIndex);
        o.U32(r.firstVertexByte);
        o.U32(r.firstCentre);
    }
    o.U32(u32(decal.vertices.size()));
    o.Bytes(decal.vertices.data(), decal.vertices.size());
    o.U32(u32(decal.indices.size() * 2));
    for (u16 i : decal.indices)
        o.U16(i);
    o.U32(u32(decal.second.size() * 2));
    for (u16 i : decal.second)
        o.U16(i);
    o.U32(u32(decal.centres.size() * 4));
    for (float f : decal.centres)
        o.F32(f);
    return bytes;
}

std::vector<u8> WriteModelFile(const std::vector<std::pair<u32, std::vector<u8>>>& chunks)
{
    ChunkFileWriter writer(MODEL_CONTAINER);
    for (const auto& [type, bytes] : chunks)
        writer.AddData(writer.AddChunk(type), bytes.data(), u32(bytes.size()));
    // The total size is asked for after the last chunk is added, as the image must hold them all.
    std::vector<u8> image(size_t(writer.GetTotalSize()));
    writer.Serialize(image.data());
    return image;
}

ModelBone MakeBone(const char* name, i32 parent)
{
    ModelBone b;
    // Longer names are cut to leave room for the terminator. Only the name and parent are set
    // here.
    std::strncpy(b.name, name, BONE_NAME_SIZE - 1);
    b.parent = parent;
    return b;
}

MeshDesc MakeBoxMesh(const char* name, const Vec3& min, const Vec3& max, u32 material)
{
    MeshDesc m;
    m.name = name;
    m.material = material;
    m.min = min;
    m.max = max;
    m.format = 1; // "X": a position of three floats
    m.vertexSize = 12;
    m.vertexCount = 8;
    MeshStreamDesc s;
    s.stride = 12;
    Out o(s.bytes);
    // The bits of i pick the corner: 5 is binary 101, so max x, min y, max z.
    for (u32 i = 0; i < 8; ++i)
        o.V3(Vec3(i & 1 ? max.x : min.x, i & 2 ? max.y : min.y, i & 4 ? max.z : min.z));
    // Moved only after the last write, since o refers to the bytes inside s.
    m.streams.push_back(std::move(s));
    // Two triangles per face, corners numbered by their bits (x 1, y 2, z 4).
    m.indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                 2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    return m;
}

} // namespace zel::models
