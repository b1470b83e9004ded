// Decal clipping without a device: triangle selection, the six planes, the decal
// coordinates (atlas fraction and opacity), the variants, the scratch limit and the four
// source layouts, plus the plane-line intersection and the radial warp weights.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/DecalTestUtil.h"

namespace zel::test {

namespace {

constexpr float DECAL_CLIP_TEST_EPS = 1e-5f;

bool InsideBox(const DecalProjector& p, const Vec3& v)
{
    for (const DecalPlane& plane : p.planes)
        if (plane.normal.Dot(v) - plane.d < -DECAL_CLIP_TEST_EPS * 10.0f)
            return false;
    return true;
}

u32 ClipOnce(DecalsSystem& decals, const DecalRequest& r, DecalProjector& p, u32 format = DECAL_FORMAT_XNPAPT1TN)
{
    DecalProjector::FromRequest(r, p);
    return decals.Clip(p, format);
}

} // namespace

TEST(DecalClip, TriangleInsideTheBoxComesOutUnchanged)
{
    for (u32 format : {DECAL_FORMAT_XNPTN, DECAL_FORMAT_XN, DECAL_FORMAT_XNI, DECAL_FORMAT_XNIW}) {
        TestDecalMesh m(format);
        m.AddTriangle(Vec3(-0.2f, 0, -0.2f), Vec3(0.3f, 0, -0.1f), Vec3(0, 0, 0.4f), Vec3(0, 1, 0));
        DecalsSystem decals;
        DecalProjector p;
        for (u32 out : {DECAL_FORMAT_XNPAPT1TN, DECAL_FORMAT_XNT1IW}) {
            const u32 n = ClipOnce(decals, BoxRequest(m.Get(), Vec3(0, 0, 0), 1.0f), p, out);
            ASSERT_EQ(n, 3u) << format;
            const std::vector<DecalOut> v = ReadDecalVertices(decals.GetScratch(), n, out);
            for (u32 k = 0; k < 3; ++k) {
                Vec3 src;
                std::memcpy(&src.x, m.vertices.data() + k * m.Stride(), 12);
                EXPECT_EQ(v[k].p.x, src.x);
                EXPECT_EQ(v[k].p.y, src.y);
                EXPECT_EQ(v[k].p.z, src.z);
            }
        }
    }
}

TEST(DecalClip, CutTrianglesStayInsideTheBox)
{
    // A heptagon: the triangle crosses three of the square's corners.
    TestDecalMesh m;
    m.AddTriangle(Vec3(0.6f, 0, 0.7f), Vec3(1.5f, 0, -1.5f), Vec3(-2.7f, 0, 2.0f), Vec3(0, 1, 0));
    DecalsSystem decals;
    DecalProjector p;
    const u32 n = ClipOnce(decals, BoxRequest(m.Get(), Vec3(0, 0, 0), 1.0f), p);
    EXPECT_EQ(n, 15u); // seven corners: a fan of five triangles
    for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), n, DECAL_FORMAT_XNPAPT1TN))
        EXPECT_TRUE(InsideBox(p, v.p)) << v.p.x << " " << v.p.y << " " << v.p.z;

    // Tilted triangles around the box: at most seven triangles each, all inside.
    TestDecalMesh tilted;
    u32 seed = 7;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return float((seed >> 8) & 0xFFFF) / 65535.0f * 6.0f - 3.0f;
    };
    for (u32 t = 0; t < 200; ++t) {
        const Vec3 a(next(), next() * 0.5f, next()), b(next(), next() * 0.5f, next()), c(next(), next() * 0.5f, next());
        tilted.AddTriangle(a, b, c, Vec3(0, 1, 0));
    }
    const DecalMesh* mesh = tilted.Get();
    for (u32 t = 0; t < mesh->triangleCount; ++t) {
        TestDecalMesh one;
        Vec3 q[3];
        for (u32 k = 0; k < 3; ++k)
            std::memcpy(&q[k].x, tilted.vertices.data() + size_t(tilted.indices[3 * t + k]) * one.Stride(), 12);
        one.AddTriangle(q[0], q[1], q[2], Vec3(0, 1, 0));
        const u32 k = ClipOnce(decals, BoxRequest(one.Get(), Vec3(0, 0, 0), 1.0f), p);
        EXPECT_EQ(k % 3, 0u);
        EXPECT_LE(k, 21u);
        for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), k, DECAL_FORMAT_XNPAPT1TN))
            EXPECT_TRUE(InsideBox(p, v.p));
    }
}

TEST(DecalClip, FacingAndCornerSelection)
{
    struct Case {
        const char* what;
        Vec3 facing; // the triangle's normal
        bool decal;
    };
    // cos 0.09 and 0 and back faces get nothing; 0.2 and 1 do.
    const float c09 = 0.09f, c2 = 0.2f;
    const Case cases[] = {
        {"along the axis", Vec3(0, 1, 0), true},
        {"cosine 0.2", Vec3(std::sqrt(1 - c2 * c2), c2, 0), true},
        {"cosine 0.09", Vec3(std::sqrt(1 - c09 * c09), c09, 0), false},
        {"edge on", Vec3(1, 0, 0), false},
        {"back face", Vec3(0, -1, 0), false},
    };
    for (const Case& c : cases) {
        TestDecalMesh m;
        // A small triangle through the origin in the plane of the normal.
        const Vec3 n = c.facing.GetNormalized();
        const Vec3 u = n.Cross(Vec3(0, 0, 1)).GetNormalized();
        const Vec3 w = n.Cross(u);
        m.AddTriangle(u * 0.3f, w * 0.3f, (u + w) * -0.3f, n);
        DecalsSystem decals;
        DecalProjector p;
        EXPECT_EQ(ClipOnce(decals, BoxRequest(m.Get(), Vec3(0, 0, 0), 1.0f), p) > 0, c.decal) << c.what;
    }
    // A decal aimed into a corner of two walls marks both.
    TestDecalMesh corner;
    corner.AddTriangle(Vec3(0, 0, 0), Vec3(0, 2, 0), Vec3(0, 0, 2), Vec3(1, 0, 0));
    corner.AddTriangle(Vec3(0, 0, 0), Vec3(0, 2, 0), Vec3(2, 0, 0), Vec3(0, 0, 1));
    DecalsSystem decals;
    DecalProjector p;
    const Vec3 axis = Vec3(1, 0, 1).GetNormalized();
    const u32 n = ClipOnce(decals, BoxRequest(corner.Get(), Vec3(0.2f, 0.5f, 0.2f), 0.5f, axis, Vec3(0, 1, 0)), p);
    bool onX = false, onZ = false;
    for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), n, DECAL_FORMAT_XNPAPT1TN)) {
        onX = onX || (std::fabs(v.p.x) < 1e-6f && v.p.z > 0.01f);
        onZ = onZ || (std::fabs(v.p.z) < 1e-6f && v.p.x > 0.01f);
    }
    EXPECT_TRUE(onX);
    EXPECT_TRUE(onZ);
}

TEST(DecalClip, CoordinatesCarryAtlasAndOpacity)
{
    TestDecalMesh m;
    m.AddFloor(-3, -3, 3, 3);
    DecalsSystem decals;
    DecalProjector p;
    DecalProjector::FromRequest(BoxRequest(m.Get(), Vec3(0, 0, 0), 1.0f), p);
    EXPECT_EQ(DecalClip::SelectVariant(p), 0u);
    u32 n = decals.Clip(p, DECAL_FORMAT_XNPAPT1TN);
    ASSERT_GT(n, 0u);
    u32 onMinus = 0, onPlus = 0;
    for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), n, DECAL_FORMAT_XNPAPT1TN)) {
        EXPECT_EQ(std::floor(v.u), 512.0f); // full opacity at both ends
        const float frac = v.u - std::floor(v.u);
        // The face whose inward normal is -tangent lies at +size along the tangent.
        if (std::fabs(v.p.x - 1.0f) < 1e-5f) {
            EXPECT_NEAR(frac, 0.0f, 1e-4f);
            ++onMinus;
        } else if (std::fabs(v.p.x + 1.0f) < 1e-5f) {
            EXPECT_NEAR(frac, 0.999f, 1e-3f);
            EXPECT_LE(frac, 0.9991f); // 0.999 as near as a float above 512 gets
            ++onPlus;
        }
    }
    EXPECT_GT(onMinus, 0u);
    EXPECT_GT(onPlus, 0u);

    // Opacity 0.5 at b 0 (the bitangent - face) down to 0 at b 1.
    p.alphaStart = 0.5f;
    p.alphaEnd = 0.0f;
    n = decals.Clip(p, DECAL_FORMAT_XNT1IW);
    const Vec3 c = p.axis.Cross(p.tangent);
    u32 seen = 0;
    for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), n, DECAL_FORMAT_XNT1IW)) {
        const float along = c.Dot(v.p);
        if (std::fabs(along - 1.0f) < 1e-5f) {
            EXPECT_EQ(std::floor(v.u), 256.0f);
            ++seen;
        } else if (std::fabs(along + 1.0f) < 1e-5f) {
            EXPECT_EQ(std::floor(v.u), 0.0f);
            ++seen;
        }
    }
    EXPECT_GE(seen, 4u);

    // Side faces that meet at an angle: variant 1; parallel planes give no line.
    DecalProjector skid = p;
    skid.planes[DECAL_PLANE_TANGENT_POS].normal = Vec3(1, 0, 0.1f).GetNormalized();
    EXPECT_EQ(DecalClip::SelectVariant(skid), 1u);
    Vec3 point, dir;
    EXPECT_FALSE(DecalPlane::IntersectLine(p.planes[DECAL_PLANE_TANGENT_POS], p.planes[DECAL_PLANE_TANGENT_NEG], point,
                                           dir));
    ASSERT_TRUE(DecalPlane::IntersectLine(p.planes[DECAL_PLANE_NEAR], skid.planes[DECAL_PLANE_TANGENT_POS], point, dir));
    for (const DecalPlane& plane : {p.planes[DECAL_PLANE_NEAR], skid.planes[DECAL_PLANE_TANGENT_POS]}) {
        EXPECT_NEAR(plane.normal.Dot(point), plane.d, 1e-4f);
        EXPECT_NEAR(plane.normal.Dot(dir), 0.0f, 1e-5f);
    }
    // Clipped with the angled side, the coordinates stay finite.
    n = decals.Clip(skid, DECAL_FORMAT_XNPAPT1TN);
    for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), n, DECAL_FORMAT_XNPAPT1TN)) {
        EXPECT_TRUE(std::isfinite(v.u));
        EXPECT_TRUE(std::isfinite(v.v));
    }
}

TEST(DecalClip, ScratchStopsAtWholeTriangles)
{
    // 1,706 heptagon cuts would make 25,590 vertices; the scratch takes 2,016.
    TestDecalMesh m;
    for (u32 t = 0; t < 1800; ++t)
        m.AddTriangle(Vec3(0.6f, 0, 0.7f), Vec3(1.5f, 0, -1.5f), Vec3(-2.7f, 0, 2.0f), Vec3(0, 1, 0));
    DecalsSystem decals;
    DecalProjector p;
    u16 selected[3 * DECAL_MAX_SELECTED_TRIANGLES];
    DecalProjector::FromRequest(BoxRequest(m.Get(), Vec3(0, 0, 0), 1.0f), p);
    EXPECT_EQ(DecalClip::SelectTriangles(p, selected), DECAL_MAX_SELECTED_TRIANGLES);
    EXPECT_EQ(decals.Clip(p, DECAL_FORMAT_XNT1IW), DECAL_SCRATCH_VERTICES);
    EXPECT_EQ(decals.Clip(p, DECAL_FORMAT_XNPAPT1TN), DECAL_SCRATCH_VERTICES);
}

TEST(DecalClip, BadFormatsAndSizesGiveNothing)
{
    TestDecalMesh m;
    m.AddFloor(-3, -3, 3, 3);
    DecalsSystem decals;
    DecalProjector p;
    for (u32 format : {0u, 14u, 16u, 31u}) {
        DecalMesh bad = *m.Get();
        bad.format = format;
        DecalProjector::FromRequest(BoxRequest(&bad, Vec3(0, 0, 0), 1.0f), p);
        EXPECT_EQ(decals.Clip(p, DECAL_FORMAT_XNPAPT1TN), 0u) << format;
    }
    for (float size : {0.0f, -1.0f, std::nanf(""), INFINITY})
        EXPECT_EQ(ClipOnce(decals, BoxRequest(m.Get(), Vec3(0, 0, 0), size), p), 0u) << size;
    // An output format the clipper does not write.
    DecalProjector::FromRequest(BoxRequest(m.Get(), Vec3(0, 0, 0), 1.0f), p);
    EXPECT_EQ(decals.Clip(p, 14u), 0u);
    // A huge decal covers the whole floor, finite.
    const u32 n = ClipOnce(decals, BoxRequest(m.Get(), Vec3(0, 0, 0), 1e6f), p);
    EXPECT_EQ(n, 6u);
    for (const DecalOut& v : ReadDecalVertices(decals.GetScratch(), n, DECAL_FORMAT_XNPAPT1TN))
        EXPECT_TRUE(std::isfinite(v.u) && std::isfinite(v.v));
}

TEST(DecalClip, SourceDataFollowsTheLayout)
{
    // XNIW: bone indices and weights copied; XNpTn: lightmap coordinate into the static
    // vertex and the tangent packed into four bytes.
    TestDecalMesh skinned(DECAL_FORMAT_XNIW);
    skinned.AddTriangle(Vec3(-0.2f, 0, -0.2f), Vec3(0.3f, 0, -0.1f), Vec3(0, 0, 0.4f), Vec3(0, 1, 0));
    skinned.vertices[20] = 7;
    skinned.vertices[20 + 32] = 7;
    skinned.vertices[20 + 64] = 7;
    DecalsSystem decals;
    DecalProjector p;
    ASSERT_EQ(ClipOnce(decals, BoxRequest(skinned.Get(), Vec3(0, 0, 0), 1.0f), p, DECAL_FORMAT_XNT1IW), 3u);
    const u8* v = decals.GetScratch();
    EXPECT_EQ(v[28], 7);
    i16 w;
    std::memcpy(&w, v + 32, 2);
    EXPECT_EQ(w, 32767);

    TestDecalMesh zone;
    zone.AddTriangle(Vec3(-0.2f, 0, -0.2f), Vec3(0.3f, 0, -0.1f), Vec3(0, 0, 0.4f), Vec3(0, 1, 0));
    ASSERT_EQ(ClipOnce(decals, BoxRequest(zone.Get(), Vec3(0, 0, 0), 1.0f), p, DECAL_FORMAT_XNPAPT1TN), 3u);
    v = decals.GetScratch();
    i16 lm[2];
    std::memcpy(lm, v + 28, 4);
    EXPECT_EQ(lm[0], 1000);
    EXPECT_EQ(lm[1], 2000);
    EXPECT_EQ(v[16], 255); // tangent x = 1
    EXPECT_EQ(v[17], 128);
    EXPECT_EQ(v[19], 255);
}

TEST(DecalClip, RadialWeightsRiseWithTheFalloff)
{
    TestDecalMesh m(DECAL_FORMAT_XN);
    m.AddFloor(-1, -1, 1, 1);
    const DecalMesh* mesh = m.Get();
    const u32 entries = u32(m.vertices.size() / m.Stride());
    std::vector<u8> in(entries * 4, 0), out(entries * 4, 0);
    // The corner (-1, 0, -1) at distance 0 of the point gets the full strength; others
    // beyond the radius nothing.
    DecalMesh::AddRadialWeight(*mesh, Vec3(-1, 0, -1), 1.0f, 0.5f, in.data(), out.data(), entries);
    for (u32 r = 0; r < entries; ++r) {
        Vec3 q;
        std::memcpy(&q.x, m.vertices.data() + r * m.Stride(), 12);
        const float d2 = q.DistanceSquared(Vec3(-1, 0, -1));
        EXPECT_EQ(out[4 * r], d2 < 1.0f ? u8(std::lround(255.0f * 0.5f * (1.0f - d2))) : 0) << r;
        EXPECT_EQ(out[4 * r + 1], 0);
    }
    // Saturating at 255.
    for (int i = 0; i < 5; ++i) {
        in = out;
        DecalMesh::AddRadialWeight(*mesh, Vec3(-1, 0, -1), 1.0f, 1.0f, in.data(), out.data(), entries);
    }
    EXPECT_EQ(out[0], 255);
    // Render indices past the array are left alone.
    DecalMesh::AddRadialWeight(*mesh, Vec3(-1, 0, -1), 1.0f, 1.0f, in.data(), out.data(), 1);
}

} // namespace zel::test
