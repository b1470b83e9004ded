// Decal clipping: triangle selection, the six-plane polygon clip per source layout, the
// decal texture coordinates of the four variants and the output vertex writing.
#include "engine/DecalClip.h"

#include <cmath>
#include <cstring>

namespace zel {

namespace {

// Smallest cosine between the projection axis and a triangle's normal, about 84 degrees. Triangles
// seen more edge-on than that, or from behind, take no decal.
constexpr float DECAL_CLIP_COS_MIN = 0.1f;
// Planes count as parallel when the squared cosine between their normals is within this distance
// of 1, whether the normals agree or oppose.
constexpr float DECAL_CLIP_PARALLEL_EPS = 1e-05f;
// Set in DecalClipPolygonOf's result when no vertex was outside (nothing was written when
// the caller passed no output).
constexpr u32 DECAL_CLIP_UNCHANGED = 0x100;

struct DecalClipVertexRef {
    const u8* bytes;
};

// Every source layout starts with a 12-byte position. memcpy reads it without requiring the byte
// pointer to be aligned for floats.
inline Vec3 DecalClipPos(const u8* v)
{
    Vec3 p;
    std::memcpy(&p.x, v, 12);
    return p;
}

// Zero or more is the side that clipping keeps. With normal (1, 0, 0) and d = 2, a point at x = 5
// gives 3. The value is a true distance only for a unit normal.
inline float DecalClipSide(const DecalPlane& plane, const Vec3& p)
{
    return plane.normal.Dot(p) - plane.d;
}

inline i16 DecalClipGet16(const u8* p)
{
    i16 v;
    std::memcpy(&v, p, 2);
    return v;
}

// The value is narrowed to 16 bits, so it must already lie in the i16 range; a blend of two i16
// values with t from 0 to 1 does.
inline void DecalClipPut16(u8* p, i32 v)
{
    const i16 s = i16(v);
    std::memcpy(p, &s, 2);
}

// Rounds towards zero: 10 and 13 at t = 0.5 give 11, and -10 and -13 give -11.
inline i32 DecalClipLerpInt(i32 a, i32 b, float t)
{
    return i32(float(a) + t * float(b - a)); // truncation, as the layouts keep integers
}

// Layout traits: stride and interpolation of the non-position data.
template <u32 FORMAT> struct DecalLayout;

// Byte normal at 12 and two shorts at 16. The first copy supplies byte 15, which is not blended
// and stays that of S.
template <> struct DecalLayout<DECAL_FORMAT_XNPTN> {
    static constexpr u32 STRIDE = 20;
    static void Lerp(const u8* s, const u8* e, float t, u8* out)
    {
        std::memcpy(out + 12, s + 12, 8);
        for (u32 k = 0; k < 3; ++k)
            out[12 + k] = u8(DecalClipLerpInt(s[12 + k], e[12 + k], t));
        for (u32 k = 0; k < 2; ++k)
            DecalClipPut16(out + 16 + 2 * k,
                           DecalClipLerpInt(DecalClipGet16(s + 16 + 2 * k), DecalClipGet16(e + 16 + 2 * k), t));
    }
};

// Three shorts of normal at 12. The fourth short, at 18, is carried over from S.
template <> struct DecalLayout<DECAL_FORMAT_XN> {
    static constexpr u32 STRIDE = 20;
    static void Lerp(const u8* s, const u8* e, float t, u8* out)
    {
        std::memcpy(out + 12, s + 12, STRIDE - 12);
        for (u32 k = 0; k < 3; ++k)
            DecalClipPut16(out + 12 + 2 * k,
                           DecalClipLerpInt(DecalClipGet16(s + 12 + 2 * k), DecalClipGet16(e + 12 + 2 * k), t));
    }
};

// Indices cannot be blended, since a number between two bones would name an unrelated third one.
template <> struct DecalLayout<DECAL_FORMAT_XNI> {
    static constexpr u32 STRIDE = 24;
    static void Lerp(const u8* s, const u8* e, float t, u8* out)
    {
        std::memcpy(out + 12, s + 12, STRIDE - 12); // bone indices from S
        for (u32 k = 0; k < 3; ++k)
            DecalClipPut16(out + 12 + 2 * k,
                           DecalClipLerpInt(DecalClipGet16(s + 12 + 2 * k), DecalClipGet16(e + 12 + 2 * k), t));
    }
};

// The weights belong to the indices beside them, so both come from the same vertex.
template <> struct DecalLayout<DECAL_FORMAT_XNIW> {
    static constexpr u32 STRIDE = 32;
    static void Lerp(const u8* s, const u8* e, float t, u8* out)
    {
        std::memcpy(out + 12, s + 12, STRIDE - 12); // bone indices and weights from S
        for (u32 k = 0; k < 3; ++k)
            DecalClipPut16(out + 12 + 2 * k,
                           DecalClipLerpInt(DecalClipGet16(s + 12 + 2 * k), DecalClipGet16(e + 12 + 2 * k), t));
    }
};

// At t = 0 the result is S. The order of s and e matters beyond t, because data that cannot be
// blended is copied from s. out must not overlap either input.
template <u32 FORMAT> [[gnu::always_inline]] inline void DecalClipInterpolate(const u8* s, const u8* e, float t, u8* out)
{
    const Vec3 a = DecalClipPos(s), b = DecalClipPos(e);
    const Vec3 p = a + (b - a) * t;
    std::memcpy(out, &p.x, 12);
    DecalLayout<FORMAT>::Lerp(s, e, t, out);
}

// Clips a convex polygon against one plane and returns the new corner count, 0 if nothing is left.
// in and out must be different buffers, and count may not exceed DECAL_CLIP_MAX_POLYGON. With
// copyUnchanged false, an untouched polygon is reported by DECAL_CLIP_UNCHANGED on top of the
// count and out is not written.
template <u32 FORMAT>
u32 DecalClipPolygonOf(const DecalPlane& plane, const u8* in, u32 count, u8* out, bool copyUnchanged = true)
{
    constexpr u32 STRIDE = DecalLayout<FORMAT>::STRIDE;
    float side[DECAL_CLIP_MAX_POLYGON];
    u32 outside = 0;
    for (u32 i = 0; i < count; ++i) {
        side[i] = DecalClipSide(plane, DecalClipPos(in + i * STRIDE));
        if (side[i] < 0.0f)
            outside |= 1u << i;
    }
    // One bit per corner, so a triangle that is wholly outside has the mask 7. A corner exactly on
    // the plane counts as inside.
    if (outside == (1u << count) - 1u)
        return 0;
    if (outside == 0) {
        if (!copyUnchanged)
            return count | DECAL_CLIP_UNCHANGED;
        std::memcpy(out, in, size_t(count) * STRIDE);
        return count;
    }
    u32 n = 0;
    u32 prev = count - 1;
    // Visits each edge from prev to cur, beginning with the one that closes the polygon, and
    // writes the crossing before the corner, which keeps the winding. With A and B inside and C
    // outside, the output is the cut on CA, then A, B and the cut on BC: four corners.
    for (u32 cur = 0; cur < count; prev = cur, ++cur) {
        const bool curIn = side[cur] >= 0.0f, prevIn = side[prev] >= 0.0f;
        if (curIn != prevIn && n < DECAL_CLIP_MAX_POLYGON) {
            // From the inside vertex S towards the outside vertex E.
            const u32 s = curIn ? cur : prev, e = curIn ? prev : cur;
            // Measuring from the inside corner whatever the edge's direction gives two triangles
            // that share an edge the same cut point, so no crack opens between them. Sides of 3
            // and -1 give t = 3/4.
            const float denom = side[s] - side[e];
            const float t = denom != 0.0f ? side[s] / denom : 0.0f;
            DecalClipInterpolate<FORMAT>(in + s * STRIDE, in + e * STRIDE, t, out + n * STRIDE);
            ++n;
        }
        if (curIn && n < DECAL_CLIP_MAX_POLYGON) {
            std::memcpy(out + n * STRIDE, in + cur * STRIDE, STRIDE);
            ++n;
        }
    }
    return n;
}

// --- Texture coordinates -------------------------------------------------------------

struct DecalCoordFrame {
    // Bit 0 is set when the two tangent planes meet in a line, bit 1 when the two bitangent planes
    // do; SelectVariant computes it.
    u32 variant = 0;
    Vec3 a;       // corner A
    Vec3 b;       // corner B (variant 1, 3)
    Vec3 c;       // corner C (variant 2, 3)
    // line1 is where the tangent planes meet, line2 where the bitangent planes meet. Each is
    // filled only for the variants that use it.
    Vec3 line1P, line1D, line2P, line2D;
    // The sizes and denominators default to 1 so that those a variant does not fill pass the zero
    // check in DecalClipBuildFrame.
    float width = 1.0f;
    float height = 1.0f;
    float invWidth = 1.0f;
    float invHeight = 1.0f;
    float bDen = 1.0f; // variant 1: distance from B to the bitangent + plane
    float aDen = 1.0f; // variant 2: distance from C to the tangent + plane
    // Stays false until every step of the build has succeeded.
    bool valid = false;
};

// Takes the plane through the line and p, and returns where it cuts the segment from a to far, 0
// at a and 1 at far. For a line along z through the origin, p = (2, 2, 0), a = (4, 0, 0) and far =
// (4, 8, 0), the cut is at (4, 4, 0) and the result 0.5. A segment parallel to that plane gives 0.
float DecalClipLineFraction(const Vec3& p, const Vec3& lineP, const Vec3& lineD, const Vec3& a, const Vec3& far)
{
    const Vec3 n = lineD.Cross(lineP - p).GetNormalized();
    const float den = n.Dot(far - a);
    return den != 0.0f ? n.Dot(p - a) / den : 0.0f;
}

// Finds the position of p in the decal box: a runs from the negative to the positive tangent
// plane, b likewise between the bitangent planes. Parallel pairs use a plain distance, so 1 unit
// into a width of 4 gives 0.25; pairs that meet use the line fraction, which follows the box as it
// widens.
[[gnu::always_inline]] inline void DecalClipCoordinates(const DecalProjector& pr, const DecalCoordFrame& f, const Vec3& p, float& a,
                                                     float& b)
{
    const DecalPlane* pl = pr.planes;
    switch (f.variant) {
    case 0:
        a = DecalClipSide(pl[DECAL_PLANE_TANGENT_NEG], p) * f.invWidth;
        b = DecalClipSide(pl[DECAL_PLANE_BITANGENT_NEG], p) * f.invHeight;
        break;
    case 1:
        a = DecalClipLineFraction(p, f.line1P, f.line1D, f.a, f.b);
        b = DecalClipSide(pl[DECAL_PLANE_BITANGENT_NEG], p) / f.bDen;
        break;
    case 2:
        b = DecalClipLineFraction(p, f.line2P, f.line2D, f.a, f.c);
        a = DecalClipSide(pl[DECAL_PLANE_TANGENT_NEG], p) / f.aDen;
        break;
    default: // both: DecalClip's line coordinates
        a = DecalClipLineFraction(p, f.line1P, f.line1D, f.a, f.b);
        b = DecalClipLineFraction(p, f.line2P, f.line2D, f.a, f.c);
        break;
    }
}

bool DecalClipFinite(float v)
{
    return std::isfinite(v);
}

bool DecalClipFiniteVec(const Vec3& v)
{
    return DecalClipFinite(v.x) && DecalClipFinite(v.y) && DecalClipFinite(v.z);
}

// Prepares what DecalClipCoordinates needs for all vertices of one projector. On a degenerate box
// it returns early with valid still false, and the other fields must then not be used.
DecalCoordFrame DecalClipBuildFrame(const DecalProjector& pr, u32 variant)
{
    DecalCoordFrame f;
    f.variant = variant;
    const DecalPlane* pl = pr.planes;
    // The corners are taken on the plane through the projector's position across its axis, so
    // sizes are measured at that depth.
    DecalPlane middle;
    middle.normal = pr.axis;
    middle.d = pr.axis.Dot(pr.position);
    if (!DecalClip::SolveCorner(pl[DECAL_PLANE_TANGENT_NEG], pl[DECAL_PLANE_BITANGENT_NEG], middle, f.a))
        return f;
    // A lies on both negative planes, so its distances to the positive planes are the box's width
    // and height.
    f.width = DecalClipSide(pl[DECAL_PLANE_TANGENT_POS], f.a);
    f.height = DecalClipSide(pl[DECAL_PLANE_BITANGENT_POS], f.a);
    if (variant == 1 || variant == 3) {
        if (!DecalPlane::IntersectLine(pl[DECAL_PLANE_TANGENT_NEG], pl[DECAL_PLANE_TANGENT_POS], f.line1P, f.line1D) ||
            !DecalClip::SolveCorner(pl[DECAL_PLANE_TANGENT_POS], pl[DECAL_PLANE_BITANGENT_NEG], middle, f.b))
            return f;
        f.bDen = DecalClipSide(pl[DECAL_PLANE_BITANGENT_POS], f.b);
    }
    if (variant == 2 || variant == 3) {
        if (!DecalPlane::IntersectLine(pl[DECAL_PLANE_BITANGENT_POS], pl[DECAL_PLANE_BITANGENT_NEG], f.line2P,
                                       f.line2D) ||
            !DecalClip::SolveCorner(pl[DECAL_PLANE_TANGENT_NEG], pl[DECAL_PLANE_BITANGENT_POS], middle, f.c))
            return f;
        f.aDen = DecalClipSide(pl[DECAL_PLANE_TANGENT_POS], f.c);
    }
    const float dens[4] = {f.width, f.height, f.bDen, f.aDen};
    // Written as a negated comparison so that NaN is refused along with zero; the finite test then
    // refuses infinity.
    for (float d : dens)
        if (!(std::fabs(d) > 0.0f) || !DecalClipFinite(d))
            return f;
    f.invWidth = 1.0f / f.width;
    f.invHeight = 1.0f / f.height;
    f.valid = true;
    return f;
}

// --- Output -------------------------------------------------------------------------

inline u8 DecalClipPackUnit(float v)
{
    // Maps -1 to 0, 0 to 128 and 1 to 255. Values slightly outside -1 to 1 are clamped, since
    // converting an out-of-range float to u8 is undefined.
    const float x = std::round(255.0f * (v * 0.5f + 0.5f));
    return u8(x < 0.0f ? 0.0f : (x > 255.0f ? 255.0f : x));
}

inline i16 DecalClipByteToShort(u8 b)
{
    // Byte 0 becomes -32767 and 255 becomes 32767, so -32768 is not produced.
    return i16(std::lround((float(b) / 255.0f * 2.0f - 1.0f) * 32767.0f));
}

inline u8 DecalClipShortToByte(i16 s)
{
    return DecalClipPackUnit(float(s) / 32767.0f);
}

// The source data of one vertex into the output vertex.
template <u32 FORMAT> void DecalClipEmitSource(const u8* src, u32 outputFormat, u8* out)
{
    // Fills only the fields taken from the source vertex. Position, decal coordinates and, in the
    // static layout, the tangent are written by DecalClipTrianglesOf.
    if (outputFormat == DECAL_FORMAT_XNPAPT1TN) {
        // position 0, normal 12, tangent 16, decal uv 20, lightmap 28
        if constexpr (FORMAT == DECAL_FORMAT_XNPTN) {
            std::memcpy(out + 12, src + 12, 4);
            std::memcpy(out + 28, src + 16, 4);
        } else {
            // These layouts keep the normal as shorts, so it is packed to bytes, and they carry no
            // lightmap coordinates, which become zero.
            for (u32 k = 0; k < 3; ++k)
                out[12 + k] = DecalClipShortToByte(DecalClipGet16(src + 12 + 2 * k));
            out[15] = 255;
            std::memset(out + 28, 0, 4);
        }
    } else {
        // position 0, normal 12 (four shorts), decal uv 20, indices 28, weights 32
        if constexpr (FORMAT == DECAL_FORMAT_XNPTN) {
            for (u32 k = 0; k < 4; ++k)
                DecalClipPut16(out + 12 + 2 * k, DecalClipByteToShort(src[12 + k]));
        } else {
            std::memcpy(out + 12, src + 12, 8);
        }
        // Indices and weights that the source lacks are written as zeros, because the caller's
        // vertex buffer is not initialised and is later copied whole.
        if constexpr (FORMAT == DECAL_FORMAT_XNI || FORMAT == DECAL_FORMAT_XNIW)
            std::memcpy(out + 28, src + 20, 4);
        else
            std::memset(out + 28, 0, 4);
        if constexpr (FORMAT == DECAL_FORMAT_XNIW)
            std::memcpy(out + 32, src + 24, 8);
        else
            std::memset(out + 32, 0, 8);
    }
}

// The fan of a clipped polygon's output vertices (0, i, i + 1 order kept as i, i + 1, last)
// into the triangle list; a constant vertex size lets the copies be plain moves.
template <u32 OUT_STRIDE> u32 DecalClipCopyFan(const u8* made, u32 n, u8* out, u32 written, u32 capacity)
{
    // n must be at least 3. Five corners give the triangles (0, 1, 4), (1, 2, 4) and (2, 3, 4).
    // The capacity test stops before a triangle that would not fit whole, so the output never ends
    // in part of one.
    const u32 last = n - 1;
    for (u32 i = 0; i + 2 <= last && written + 3 <= capacity; ++i) {
        u8* o = out + size_t(written) * OUT_STRIDE;
        std::memcpy(o, made + i * OUT_STRIDE, 2 * OUT_STRIDE); // corners i and i + 1
        std::memcpy(o + 2 * OUT_STRIDE, made + last * OUT_STRIDE, OUT_STRIDE);
        written += 3;
    }
    return written;
}

// Clips each selected triangle against the six planes, builds an output vertex for each remaining
// corner and writes the polygon as a triangle list. selected holds three vertex indices per
// triangle into pr.mesh, whose format must match FORMAT. Returns the number of vertices written.
template <u32 FORMAT>
u32 DecalClipTrianglesOf(const DecalProjector& pr, const u16* selected, u32 triangles, u32 outputFormat,
                         const DecalCoordFrame& frame, float u0, float v0, float du, float dv, u8* out, u32 capacity)
{
    constexpr u32 STRIDE = DecalLayout<FORMAT>::STRIDE;
    const u32 outStride = outputFormat == DECAL_FORMAT_XNPAPT1TN ? DECAL_STATIC_VERTEX_SIZE : DECAL_ENTITY_VERTEX_SIZE;
    alignas(16) u8 bufA[DECAL_CLIP_MAX_POLYGON * STRIDE];
    alignas(16) u8 bufB[DECAL_CLIP_MAX_POLYGON * STRIDE];
    static constexpr u32 ORDER[6] = {DECAL_PLANE_TANGENT_POS, DECAL_PLANE_TANGENT_NEG, DECAL_PLANE_BITANGENT_NEG,
                                     DECAL_PLANE_BITANGENT_POS, DECAL_PLANE_NEAR,        DECAL_PLANE_FAR};
    // The tangent is the projector's and the same for every vertex, so it is packed once.
    u8 tangent[4] = {DecalClipPackUnit(pr.tangent.x), DecalClipPackUnit(pr.tangent.y), DecalClipPackUnit(pr.tangent.z),
                     255};
    const u8* verts = pr.mesh->vertices;
    u32 written = 0;
    for (u32 tri = 0; tri < triangles && written + 3 <= capacity; ++tri) {
        for (u32 k = 0; k < 3; ++k)
            std::memcpy(bufA + k * STRIDE, verts + size_t(selected[3 * tri + k]) * STRIDE, STRIDE);
        u32 n = 3;
        u8* cur = bufA;
        u8* next = bufB;
        // The two buffers swap roles after each cut; an untouched polygon was not copied, so no
        // swap happens then. A convex polygon gains at most one corner per plane, so a triangle
        // ends with nine at most.
        for (u32 k = 0; k < 6 && n > 0; ++k) {
            const u32 r = DecalClipPolygonOf<FORMAT>(pr.planes[ORDER[k]], cur, n, next, false);
            if (r & DECAL_CLIP_UNCHANGED)
                continue; // the polygon stays where it is
            n = r;
            u8* t = cur;
            cur = next;
            next = t;
        }
        if (n < 3)
            continue;
        // Each polygon vertex's output vertex once; the fan copies them whole.
        alignas(16) u8 made[DECAL_CLIP_MAX_POLYGON * DECAL_ENTITY_VERTEX_SIZE];
        for (u32 i = 0; i < n; ++i) {
            const u8* src = cur + i * STRIDE;
            float a = 0.0f, b = 0.0f;
            DecalClipCoordinates(pr, frame, DecalClipPos(src), a, b);
            float u = u0 + du * a;
            // u must stay below 1 because the whole part of the stored value holds the opacity
            // step: u = 0.25 at step 3 is stored as 3.25, and a u of 1 would read as the next
            // step.
            u = u < 0.0f ? 0.0f : (u > 0.999f ? 0.999f : u);
            // NaN passes through both clamps unchanged and is the only value not equal to itself.
            if (!(u == u))
                u = 0.0f;
            // Opacity runs from alphaStart to alphaEnd along b and is cut down to whole steps,
            // limited to 0 to DECAL_OPACITY_STEPS.
            const float alpha = pr.alphaStart + (pr.alphaEnd - pr.alphaStart) * b;
            float opacity = std::floor(DECAL_OPACITY_STEPS * alpha);
            opacity = opacity < 0.0f ? 0.0f : (opacity > DECAL_OPACITY_STEPS ? DECAL_OPACITY_STEPS : opacity);
            if (!(opacity == opacity))
                opacity = 0.0f;
            const float uv[2] = {u + opacity, std::isfinite(v0 + dv * (pr.vScale * b - pr.vOffset))
                                                  ? v0 + dv * (pr.vScale * b - pr.vOffset)
                                                  : 0.0f}; // a degenerate box: no position to repeat
            u8* o = made + i * outStride;
            std::memcpy(o, src, 12);
            if (outputFormat == DECAL_FORMAT_XNPAPT1TN)
                std::memcpy(o + 16, tangent, 4);
            std::memcpy(o + 20, uv, 8);
            DecalClipEmitSource<FORMAT>(src, outputFormat, o);
        }
        // The fan's template size must equal outStride, with which the vertices were laid out in
        // made.
        if (outputFormat == DECAL_FORMAT_XNPAPT1TN)
            written = DecalClipCopyFan<DECAL_STATIC_VERTEX_SIZE>(made, n, out, written, capacity);
        else
            written = DecalClipCopyFan<DECAL_ENTITY_VERTEX_SIZE>(made, n, out, written, capacity);
    }
    return written;
}

// Picks the triangles that lie near enough to the projector and face its axis. This is a coarse
// choice; the exact cut follows in DecalClipTrianglesOf. Stops at DECAL_MAX_SELECTED_TRIANGLES,
// dropping the rest of the mesh.
template <u32 FORMAT> u32 DecalClipSelectOf(const DecalProjector& pr, u16* selected)
{
    constexpr u32 STRIDE = DecalLayout<FORMAT>::STRIDE;
    const DecalMesh& m = *pr.mesh;
    const float s2 = 2.0f * pr.size * pr.size;
    // Rejects distant triangles before their vertices are read. It agrees with the closer test
    // below as long as maxRadiusSq is no smaller than any triangle's own squared radius.
    const float limit = m.maxRadiusSq + s2;
    u32 count = 0;
    for (u32 t = 0; t < m.triangleCount && count < DECAL_MAX_SELECTED_TRIANGLES; ++t) {
        const Vec3 centre(m.centres[3 * t], m.centres[3 * t + 1], m.centres[3 * t + 2]);
        const float d2 = pr.position.DistanceSquared(centre);
        if (d2 > limit)
            continue;
        const u16* idx = m.indices + 3 * size_t(t);
        const Vec3 q0 = DecalClipPos(m.vertices + size_t(idx[0]) * STRIDE);
        const Vec3 q1 = DecalClipPos(m.vertices + size_t(idx[1]) * STRIDE);
        const Vec3 q2 = DecalClipPos(m.vertices + size_t(idx[2]) * STRIDE);
        if (!(s2 > d2)) { // within 2s² of the centre every triangle passes
            float r2 = centre.DistanceSquared(q0);
            const float r2b = centre.DistanceSquared(q1), r2c = centre.DistanceSquared(q2);
            // The largest squared distance from centre to corner. With size 1, s2 is 2; a triangle
            // with r2 = 1 is kept at d2 = 2.5 and refused at 3.5.
            r2 = r2b > r2 ? r2b : r2;
            r2 = r2c > r2 ? r2c : r2;
            if (!(r2 + s2 > d2))
                continue;
        }
        // axis·normalise(n) > 0.1 without the square root: both sides squared.
        const Vec3 n = (q2 - q0).Cross(q1 - q0);
        // The normal follows from the corner order: (0,0,0), (1,0,0), (0,1,0) gives (0, 0, -1), so
        // those corners need an axis pointing towards -z.
        const float an = pr.axis.Dot(n);
        // The sign is tested separately because squaring would let triangles facing away pass.
        if (!(an > 0.0f) ||
            !(an * an > DECAL_CLIP_COS_MIN * DECAL_CLIP_COS_MIN * (n.LengthSquared() + VEC3_NORMALIZE_EPSILON)))
            continue;
        selected[3 * count] = idx[0];
        selected[3 * count + 1] = idx[1];
        selected[3 * count + 2] = idx[2];
        ++count;
    }
    return count;
}

} // namespace

// Finds the line shared by two planes. The point is the combination of the two normals that
// satisfies both plane equations, which holds only for unit normals. For x = 2 and y = 3, c is 0
// and the point is (2, 3, 0). For parallel planes it returns false and leaves both outputs
// untouched.
bool DecalPlane::IntersectLine(const DecalPlane& a, const DecalPlane& b, Vec3& point, Vec3& direction)
{
    const float c = a.normal.Dot(b.normal);
    const float c2m1 = c * c - 1.0f;
    if (std::fabs(c2m1) < DECAL_CLIP_PARALLEL_EPS)
        return false;
    direction = b.normal.Cross(a.normal);
    point = a.normal * ((b.d * c - a.d) / c2m1) + b.normal * ((a.d * c - b.d) / c2m1);
    return true;
}

namespace DecalClip {

// 0 stands for a format that cannot be a decal source; AddRadialWeight uses that to refuse a mesh.
u32 SourceStride(u32 format)
{
    switch (format) {
    case DECAL_FORMAT_XNPTN: return DecalLayout<DECAL_FORMAT_XNPTN>::STRIDE;
    case DECAL_FORMAT_XN: return DecalLayout<DECAL_FORMAT_XN>::STRIDE;
    case DECAL_FORMAT_XNI: return DecalLayout<DECAL_FORMAT_XNI>::STRIDE;
    case DECAL_FORMAT_XNIW: return DecalLayout<DECAL_FORMAT_XNIW>::STRIDE;
    default: return 0;
    }
}

// An unchanged polygon is copied here, so after a nonzero result out holds the whole polygon. It
// needs room for one corner more than count, up to DECAL_CLIP_MAX_POLYGON.
u32 ClipPolygon(u32 format, const DecalPlane& plane, const u8* in, u32 count, u8* out)
{
    if (count == 0 || count > DECAL_CLIP_MAX_POLYGON)
        return 0;
    switch (format) {
    case DECAL_FORMAT_XNPTN: return DecalClipPolygonOf<DECAL_FORMAT_XNPTN>(plane, in, count, out);
    case DECAL_FORMAT_XN: return DecalClipPolygonOf<DECAL_FORMAT_XN>(plane, in, count, out);
    case DECAL_FORMAT_XNI: return DecalClipPolygonOf<DECAL_FORMAT_XNI>(plane, in, count, out);
    case DECAL_FORMAT_XNIW: return DecalClipPolygonOf<DECAL_FORMAT_XNIW>(plane, in, count, out);
    default: return 0;
    }
}

// An unknown format leaves out unwritten.
void Interpolate(u32 format, const u8* s, const u8* e, float t, u8* out)
{
    switch (format) {
    case DECAL_FORMAT_XNPTN: DecalClipInterpolate<DECAL_FORMAT_XNPTN>(s, e, t, out); break;
    case DECAL_FORMAT_XN: DecalClipInterpolate<DECAL_FORMAT_XN>(s, e, t, out); break;
    case DECAL_FORMAT_XNI: DecalClipInterpolate<DECAL_FORMAT_XNI>(s, e, t, out); break;
    case DECAL_FORMAT_XNIW: DecalClipInterpolate<DECAL_FORMAT_XNIW>(s, e, t, out); break;
    default: break;
    }
}

// Finds the one point on all three planes. With normals along x, y and z the determinant is 1 and
// the point is simply (pa.d, pb.d, pc.d).
bool SolveCorner(const DecalPlane& pa, const DecalPlane& pb, const DecalPlane& pc, Vec3& out)
{
    // Rows are the normals: M x = (da, db, dc); x = M⁻¹ d by cofactors.
    const Vec3& a = pa.normal;
    const Vec3& b = pb.normal;
    const Vec3& c = pc.normal;
    const Vec3 bc = b.Cross(c), ca = c.Cross(a), ab = a.Cross(b);
    const float det = a.Dot(bc);
    // A determinant of zero means the planes share no single point, for instance because two are
    // parallel.
    if (det == 0.0f || !std::isfinite(det)) {
        out = Vec3(0, 0, 0);
        return false;
    }
    out = (bc * pa.d + ca * pb.d + ab * pc.d) / det;
    // Dividing by a tiny determinant can overflow. The result is then false, and out holds values
    // that must not be used.
    return DecalClipFiniteVec(out);
}

// 0 is a box with both pairs of sides parallel, 1 one whose tangent sides converge, 2 one whose
// bitangent sides do, and 3 both. The lines themselves are discarded here and computed again when
// the frame is built.
u32 SelectVariant(const DecalProjector& pr)
{
    Vec3 p, d;
    const bool line1 = DecalPlane::IntersectLine(pr.planes[DECAL_PLANE_TANGENT_NEG], pr.planes[DECAL_PLANE_TANGENT_POS], p, d);
    const bool line2 =
        DecalPlane::IntersectLine(pr.planes[DECAL_PLANE_BITANGENT_POS], pr.planes[DECAL_PLANE_BITANGENT_NEG], p, d);
    return (line1 ? 1u : 0u) | (line2 ? 2u : 0u);
}

// selected needs room for three indices for each of DECAL_MAX_SELECTED_TRIANGLES. Returns the
// number of triangles, not of indices, as ClipTriangles expects it.
u32 SelectTriangles(const DecalProjector& pr, u16* selected)
{
    if (!pr.mesh || !pr.mesh->vertices || !pr.mesh->indices || !pr.mesh->centres)
        return 0;
    switch (pr.mesh->format) {
    case DECAL_FORMAT_XNPTN: return DecalClipSelectOf<DECAL_FORMAT_XNPTN>(pr, selected);
    case DECAL_FORMAT_XN: return DecalClipSelectOf<DECAL_FORMAT_XN>(pr, selected);
    case DECAL_FORMAT_XNI: return DecalClipSelectOf<DECAL_FORMAT_XNI>(pr, selected);
    case DECAL_FORMAT_XNIW: return DecalClipSelectOf<DECAL_FORMAT_XNIW>(pr, selected);
    default: return 0;
    }
}

// Returns the number of vertices written, a multiple of three and no more than capacity. selected
// must come from the same mesh, since its indices are not checked. u0, v0 and du, dv are the
// origin and extent of the decal's area in its texture.
u32 ClipTriangles(const DecalProjector& pr, const u16* selected, u32 triangles, u32 outputFormat, u32 variant,
                  float u0, float v0, float du, float dv, u8* out, u32 capacity)
{
    if (!pr.mesh || (outputFormat != DECAL_FORMAT_XNPAPT1TN && outputFormat != DECAL_FORMAT_XNT1IW))
        return 0;
    const DecalCoordFrame frame = DecalClipBuildFrame(pr, variant & 3);
    if (!frame.valid)
        return 0;
    switch (pr.mesh->format) {
    case DECAL_FORMAT_XNPTN:
        return DecalClipTrianglesOf<DECAL_FORMAT_XNPTN>(pr, selected, triangles, outputFormat, frame, u0, v0, du, dv,
                                                       out, capacity);
    case DECAL_FORMAT_XN:
        return DecalClipTrianglesOf<DECAL_FORMAT_XN>(pr, selected, triangles, outputFormat, frame, u0, v0, du, dv, out,
                                                    capacity);
    case DECAL_FORMAT_XNI:
        return DecalClipTrianglesOf<DECAL_FORMAT_XNI>(pr, selected, triangles, outputFormat, frame, u0, v0, du, dv, out,
                                                     capacity);
    case DECAL_FORMAT_XNIW:
        return DecalClipTrianglesOf<DECAL_FORMAT_XNIW>(pr, selected, triangles, outputFormat, frame, u0, v0, du, dv,
                                                      out, capacity);
    default: return 0;
    }
}

} // namespace DecalClip

// Raises the first byte of each four-byte entry near the point, most at the point itself and
// falling to nothing at the radius. Entries out of reach are not written, so out should already
// hold their values. Each sum starts from in, so with separate buffers an entry shared by several
// triangles is raised once, not once per triangle.
void DecalMesh::AddRadialWeight(const DecalMesh& mesh, const Vec3& point, float radius, float strength, const u8* in,
                                u8* out, u32 entryCount)
{
    const u32 stride = DecalClip::SourceStride(mesh.format);
    if (!stride || !mesh.vertices || !mesh.indices || !mesh.centres || !mesh.renderIndices || !in || !out ||
        !(radius > 0.0f))
        return;
    const float r2 = radius * radius;
    // Skips triangles by their centre before any corner is read; the 0.1 is slack for borderline
    // cases.
    const float limit = mesh.maxRadiusSq + r2 + 0.1f;
    // A 32-bit count: meshes of more than 65535 triangles are walked to their end.
    for (u32 t = 0; t < mesh.triangleCount; ++t) {
        const Vec3 centre(mesh.centres[3 * t], mesh.centres[3 * t + 1], mesh.centres[3 * t + 2]);
        if (point.DistanceSquared(centre) > limit)
            continue;
        for (u32 k = 0; k < 3; ++k) {
            const u32 corner = 3 * t + k;
            const Vec3 q = DecalClipPos(mesh.vertices + size_t(mesh.indices[corner]) * stride);
            const float q2 = point.DistanceSquared(q);
            if (!(q2 < r2))
                continue;
            float w = q2 / r2;
            w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
            // Each corner has two indices: one finds its position in the mesh, the other its entry
            // in the output. An entry beyond entryCount is skipped.
            const u32 r = mesh.renderIndices[corner];
            if (r >= entryCount)
                continue;
            // With radius 2 and a corner at distance 1, w is 0.25; strength 0.5 then adds
            // round(255 * 0.5 * 0.75) = 96. Added to 200 that makes 296, stored as 255. A negative
            // strength adds nothing.
            const float add = std::round(255.0f * strength * (1.0f - w));
            const float sum = float(in[4 * size_t(r)]) + (add > 0.0f ? add : 0.0f);
            out[4 * size_t(r)] = u8(sum > 255.0f ? 255.0f : sum);
        }
    }
}

} // namespace zel
