// Fuzz target: decal clipping. The bytes choose the source layout (the four clip layouts
// and two that give nothing), up to 400 triangles of positions (small integers, or raw
// floats that may be huge or not numbers), the decal's position, axis, tangent and size
// (ordinary, zero, huge or not a number), and side and end faces turned to meet at an
// angle as skid mark segments do. Checks that the clip writes at most 2016 vertices, a
// multiple of three, and that for finite inputs every position and coordinate is finite.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "engine/DecalClip.h"
#include "engine/DecalsSystem.h"

using namespace zel;
using fuzz::Check;

namespace {

struct DecalFuzzBytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
    float Float(bool raw)
    {
        if (!raw)
            return float(i8(Next())) * 0.125f;
        u32 bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= u32(Next()) << (8 * i);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    Vec3 Point(bool raw) { return Vec3(Float(raw), Float(raw), Float(raw)); }
};

const u32 DECAL_FUZZ_FORMATS[] = {DECAL_FORMAT_XNPTN, DECAL_FORMAT_XN, DECAL_FORMAT_XNI, DECAL_FORMAT_XNIW, 14, 0};

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    fuzz::StartKernelOnce();
    if (size > 0x10000)
        return 0;
    DecalFuzzBytes in{data, size};
    const u8 flags = in.Next();
    const bool raw = (flags & 1) != 0;
    const u32 format = DECAL_FUZZ_FORMATS[in.Next() % 6];
    const u32 stride = DecalClip::SourceStride(format) ? DecalClip::SourceStride(format) : 20;
    const u32 triangles = u32(in.Next()) + u32(in.Next() & 1) * 144;
    std::vector<u8> vertices(size_t(triangles) * 3 * stride + stride, 0);
    std::vector<u16> indices(size_t(triangles) * 3);
    std::vector<float> centres(size_t(triangles) * 3);
    float reach = 0.0f;
    for (u32 t = 0; t < triangles; ++t) {
        Vec3 q[3];
        for (u32 k = 0; k < 3; ++k) {
            q[k] = in.Point(raw);
            u8* v = vertices.data() + size_t(3 * t + k) * stride;
            std::memcpy(v, &q[k].x, 12);
            for (u32 b = 12; b < stride; ++b)
                v[b] = in.Next();
            indices[3 * t + k] = u16(3 * t + k);
        }
        const Vec3 c = (q[0] + q[1] + q[2]) * (1.0f / 3.0f);
        std::memcpy(&centres[3 * t], &c.x, 12);
        for (const Vec3& p : q)
            reach = std::fmax(reach, c.DistanceSquared(p));
    }
    DecalMesh mesh;
    mesh.format = format;
    mesh.vertices = vertices.data();
    mesh.indices = indices.data();
    mesh.centres = centres.data();
    mesh.maxRadiusSq = reach;
    mesh.triangleCount = triangles;

    DecalRequest r;
    r.position = in.Point(raw);
    r.normal = in.Point(false).GetNormalized();
    r.tangent = in.Point(false).GetNormalized();
    const u8 sizeKind = in.Next() % 4;
    r.size = sizeKind == 0 ? 0.0f : sizeKind == 1 ? 1e30f : sizeKind == 2 ? std::nanf("") : in.Float(false) + 0.5f;
    r.mesh = &mesh;
    DecalProjector p;
    DecalProjector::FromRequest(r, p);
    if (flags & 2) // side faces meeting at an angle
        p.planes[DECAL_PLANE_TANGENT_POS].normal = (p.planes[DECAL_PLANE_TANGENT_POS].normal + in.Point(false) * 0.1f)
                                                       .GetNormalized();
    if (flags & 4) // end faces meeting at an angle
        p.planes[DECAL_PLANE_BITANGENT_POS].normal =
            (p.planes[DECAL_PLANE_BITANGENT_POS].normal + in.Point(false) * 0.1f).GetNormalized();
    p.alphaStart = float(in.Next()) / 255.0f;
    p.alphaEnd = float(in.Next()) / 255.0f;
    static DecalsSystem* decals = new DecalsSystem();
    zel::fuzz::Reached();
    for (u32 out : {DECAL_FORMAT_XNPAPT1TN, DECAL_FORMAT_XNT1IW}) {
        const u32 n = decals->Clip(p, out);
        Check(n <= DECAL_SCRATCH_VERTICES);
        Check(n % 3 == 0);
        if (raw || sizeKind == 2)
            continue;
        const u32 outStride = out == DECAL_FORMAT_XNPAPT1TN ? DECAL_STATIC_VERTEX_SIZE : DECAL_ENTITY_VERTEX_SIZE;
        for (u32 i = 0; i < n; ++i) {
            float f[5];
            const u8* v = decals->GetScratch() + size_t(i) * outStride;
            std::memcpy(f, v, 12);
            std::memcpy(f + 3, v + 20, 8);
            for (float x : f)
                Check(std::isfinite(x));
        }
    }
    return 0;
}
