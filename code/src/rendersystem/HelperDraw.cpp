// Helper shapes: the unit meshes, the line store, the recorders and the executors of
// render command 20.
#include "rendersystem/HelperDraw.h"

#include <cmath>
#include <cstring>
#include <new>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "rendersystem/Geometry.h"
#include "rendersystem/MaterialInst.h"
#include "rendersystem/MaterialManager.h"
#include "rendersystem/MaterialParams.h"
#include "rendersystem/MaterialPattern.h"
#include "rendersystem/MeshRenderer.h"
#include "rendersystem/MeshRendererInternal.h"
#include "rendersystem/Pins.h"
#include "rendersystem/RenderState.h"
#include "rendersystem/Texture.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::rend {

namespace {

constexpr float PI = 3.14159265358979f;
// A slot is four floats, so the parameters of one side can take at most 16 MiB. HoldTexture
// applies the same number to its list of pointers.
constexpr u32 MAX_PARAM_SLOTS = 1u << 20;
constexpr u32 LINE_BATCH = 4096;   // lines of one reference-form batch
constexpr u32 POINT_BATCH = 8192;  // points of one reference-form batch
constexpr u32 TRIANGLE_RECORD = 40; // bytes of one triangle record

// Indexed by the HELPER_ instance number, so the order must follow HELPER_COMMON3D,
// HELPER_COMMON2D and HELPER_RECT2D.
const char* const PATTERN_NAMES[HELPER_INSTANCE_COUNT] = {"misc\\common3d", "misc\\common2d", "misc\\rect2d"};
// Common parameters the executors write besides those MaterialParams.h names.
constexpr u32 COMMON_USER_PARAM1_FLOAT4 = 25;
constexpr u32 COMMON_USER_PARAM2_FLOAT4 = 26;

// Goes into w[0] of a command. The order matters: ExecuteCommand gives values from
// ST_TEXTURED_RECT2D up to the rect2d instance, those from ST_LINE2D up to the common2d instance
// and all lower ones to common3d. A new value has to join the right group.
enum Subtype : u32 {
    ST_LINE = 0,
    ST_STRIP = 1,
    ST_STRIP_REF = 2,
    ST_LINES = 3,
    ST_LINES_REF = 4,
    ST_POINTS = 5,
    ST_POINTS_REF = 6,
    ST_WIRE_TRIANGLES = 7,
    ST_TRIANGLES = 8,
    ST_ARROW = 9,
    ST_ARROW_BUNDLE = 10,
    ST_CIRCLE = 11,
    ST_SPHERE = 12,
    ST_SPHERE_TRANSFORMED = 13,
    ST_SPHERE_CIRCLES = 14,
    ST_CIRCLES_TRANSFORMED = 15,
    ST_CYLINDER = 16,
    ST_BOX = 17,
    ST_FRUSTUM = 18,
    ST_AXES = 19,
    ST_SOLID_SPHERE = 20,
    ST_SOLID_SPHERE_TRANSFORMED = 21,
    ST_SOLID_BOX = 22,
    ST_TEXTURED_BOX = 23,
    ST_QUAD = 24,
    ST_LINE2D = 25,
    ST_LINES2D_OVERLAY = 26,
    ST_LINES2D = 27,
    ST_TEXTURED_RECT2D = 28,
    ST_RECT2D = 29,
    ST_GRADIENT_RECT2D = 30,
    ST_COLOUR_RECT2D = 31,
};

// The one helper. While it is null the recorders do nothing, so callers need no check of their
// own.
HelperDraw* s_helper = nullptr;
// Replaces DrawNow when set; null means the mesh renderer draws.
HelperDrawFunction s_drawFunction = nullptr;

const Matrix4 IDENTITY;

// The mesh renderer's draw at once, of a range of the geometry.
void DrawNow(Geometry* geometry, MaterialInst* inst, u32 first, u32 count, u32 type)
{
    MeshRenderer::DrawCommandItem(geometry, inst, first, count, type);
}

void Draw(Geometry* geometry, MaterialInst* inst, u32 first, u32 count, u32 type)
{
    if (!geometry || !inst)
        return;
    (s_drawFunction ? s_drawFunction : DrawNow)(geometry, inst, first, count, type);
}

u32 FloatBits(float f)
{
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

float BitsFloat(u32 u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The colour word with its top byte replaced by alpha (0..1) × 255, rounded.
u32 WithAlpha(u32 colour, float alpha)
{
    // Written as a negated comparison so that NaN also ends up as 0.
    if (!(alpha > 0.0f))
        alpha = 0.0f;
    if (alpha > 1.0f)
        alpha = 1.0f;
    // An alpha of 0.5 gives 127.5, rounded to 128, so 0xFF112233 becomes 0x80112233.
    const u32 a = static_cast<u32>(std::lround(alpha * 255.0f));
    return (colour & 0x00FFFFFFu) | a << 24;
}

// The word holds alpha, red, green and blue from the top byte down, while the output order is red,
// green, blue, alpha: 0x70FF0000 gives 1, 0, 0 and about 0.44.
void ColourToFloat4(u32 colour, float* out)
{
    const float k = 1.0f / 255.0f;
    out[0] = ((colour >> 16) & 0xFF) * k;
    out[1] = ((colour >> 8) & 0xFF) * k;
    out[2] = (colour & 0xFF) * k;
    out[3] = ((colour >> 24) & 0xFF) * k;
}

// Sets only the diagonal. The other elements, m[15] among them, come from the default constructor,
// which has to give the identity.
Matrix4 Scale(float x, float y, float z)
{
    Matrix4 m;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

Matrix4 ScaleTranslate(float s, const Vec3& t)
{
    Matrix4 m = Scale(s, s, s);
    m.m[12] = t.x;
    m.m[13] = t.y;
    m.m[14] = t.z;
    return m;
}

// Maps the unit cube onto the box and then applies the transform. For min (1, 2, 3) and max (3, 5,
// 7) the scale is (2, 3, 4), so the cube's corner (1, 1, 1) lands on max before the transform.
Matrix4 BoxMatrix(const Vec3& min, const Vec3& max, const Matrix4& transform)
{
    Matrix4 box = Scale(max.x - min.x, max.y - min.y, max.z - min.z);
    box.m[12] = min.x;
    box.m[13] = min.y;
    box.m[14] = min.z;
    return Matrix4::Multiply(box, transform);
}

// The stride is in bytes, hence the detour through a byte pointer.
Vec3 PointAt(const float* base, u32 i, u32 stride)
{
    const float* p = reinterpret_cast<const float*>(reinterpret_cast<const u8*>(base) + static_cast<size_t>(i) * stride);
    return {p[0], p[1], p[2]};
}

// Vertex e of a line array: line e / 2's record, its second point 12 bytes after the first.
Vec3 LinePointAt(const float* base, u32 e, u32 stride)
{
    return PointAt(base + (e & 1u) * 3, e / 2, stride);
}

// Without an array each element gets the fallback colour. A stride of 0 gives them all the first
// colour of the array.
u32 ColourAt(const void* base, u32 i, u32 stride, u32 fallback)
{
    if (!base)
        return fallback;
    u32 c;
    std::memcpy(&c, static_cast<const u8*>(base) + static_cast<size_t>(i) * stride, 4);
    return c;
}

// A 64-bit pointer fills two floats of a slot. Copying the bytes keeps its exact bits and asks
// nothing of the slot's alignment.
void PutPointer(float* slot, const void* p)
{
    std::memcpy(slot, &p, sizeof(p));
}

const void* GetPointer(const float* slot)
{
    const void* p;
    std::memcpy(&p, slot, sizeof(p));
    return p;
}

// Stores the integers bit for bit, with no conversion to float, so they must be read back with
// Word.
void PutWords(float* slot, u32 a, u32 b, u32 c, u32 d)
{
    const u32 w[4] = {a, b, c, d};
    std::memcpy(slot, w, sizeof(w));
}

u32 Word(const float* slot, u32 i)
{
    u32 w;
    std::memcpy(&w, slot + i, 4);
    return w;
}

// A new command of type 20.
RenderCommand* Record(u32 subtype)
{
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_DEBUG_PRIMITIVE;
    c->w[0].u = subtype;
    // The caller fills in the words its subtype needs after this; the rest stay 0.
    c->w[1].u = c->w[2].u = c->w[3].u = 0;
    return c;
}

// LineStrip, Lines, Points and Frustum add this when the store or the parameter slots are full.
// The other recorders add no command in that case.
void RecordNothing()
{
    RenderCommand* c = MeshRenderer::AddCommand();
    c->type = CMD_NOTHING;
}

// Four slots holding the matrix; HELPER_NO_PARAMS when none are left.
u32 MatrixSlots(const Matrix4& m, u32 extra = 0)
{
    // Extra slots follow the matrix directly, so recorders reach them at slot + 4 and executors at
    // 16 floats past the matrix.
    const u32 slot = HelperDraw::AllocParams(4 + extra);
    if (slot != HELPER_NO_PARAMS)
        std::memcpy(HelperDraw::GetParams(slot), m.m, sizeof(m.m));
    return slot;
}

// --- Unit meshes -----------------------------------------------------------------

struct MeshVertex {
    Vec3 p;
    Vec3 n;
    float u = 0, v = 0;
    u32 colour = 0;
};

// Makes a static geometry, fills it in one lock and returns it with a reference held for m_meshes.
// If the lock is refused the mesh is still returned, but with nothing in use, so drawing the whole
// of it draws nothing.
Geometry* MakeMesh(const MeshVertex* vertices, u32 vertexCount, const u16* indices, u32 indexCount, u32 type,
                   const char* format)
{
    Geometry* g = Geometry::Create(vertexCount, indexCount, type, VertexFormat::FromName(format));
    if (!g)
        return nullptr;
    g->AddRef();
    VertexWriter* w = g->Lock(static_cast<i32>(vertexCount), 0, 0, static_cast<i32>(indexCount), 0);
    if (w) {
        // The letters of the format name decide what is written: XNT1 gives position, normal and
        // texture coordinates, but no colour. The elements written must match the format the
        // geometry was created with.
        const bool normals = std::strchr(format, 'N') != nullptr;
        const bool texcoords = std::strchr(format, 'T') != nullptr;
        const bool colours = std::strchr(format, 'C') != nullptr;
        for (u32 i = 0; i < vertexCount; ++i) {
            const MeshVertex& v = vertices[i];
            w->WriteElement(SLOT_POSITION, v.p.x, v.p.y, v.p.z);
            if (normals)
                w->WriteElement(SLOT_NORMAL, v.n.x, v.n.y, v.n.z);
            if (texcoords)
                w->WriteElement(SLOT_TEXCOORD0, v.u, v.v);
            if (colours) {
                float c[4];
                ColourToFloat4(v.colour, c);
                w->WriteElement(SLOT_COLOR, c[0], c[1], c[2], c[3]);
            }
        }
        if (indexCount)
            w->AppendIndices(indices, indexCount);
    }
    g->Unlock();
    return g;
}

// The ring sphere's 191 points: the north pole, nine rings of 21, the south pole.
void SpherePoints(MeshVertex* v)
{
    v[0].p = {0, 1, 0};
    for (u32 k = 1; k <= 9; ++k) {
        // Rings lie 18 degrees apart, k = 5 being the equator. The poles are single points outside
        // this loop.
        const float theta = k * PI / 10;
        // j = 20 is a full turn, so the last point of each ring repeats its first and closes the
        // ring.
        for (u32 j = 0; j <= 20; ++j) {
            const float a = j * PI / 10;
            v[1 + (k - 1) * 21 + j].p = {std::sin(a) * std::sin(theta), std::cos(theta), std::cos(a) * std::sin(theta)};
        }
    }
    v[190].p = {0, -1, 0};
}

// Index of point j on ring k, with k counted from 1 because index 0 is the north pole. Ring(9, 20)
// is 189, the last one before the south pole at 190.
u16 Ring(u32 k, u32 j)
{
    return static_cast<u16>(1 + (k - 1) * 21 + j);
}

// One line strip draws the whole grid. Indices 1 to 189 run through all the rings, then 20
// meridians go up from the south pole and down from the north pole in turn, so that each begins at
// the pole next to where the last one ended. That makes 189 + 20 * 10 = 389 indices.
Geometry* MakeRingSphere()
{
    MeshVertex v[191];
    SpherePoints(v);
    u16 idx[389];
    u32 n = 0;
    for (u16 i = 1; i <= 189; ++i)
        idx[n++] = i;
    for (u32 j = 1; j <= 20; ++j) {
        if (j & 1) {
            idx[n++] = 190;
            for (u32 k = 9; k >= 1; --k)
                idx[n++] = Ring(k, j);
        } else {
            idx[n++] = 0;
            for (u32 k = 1; k <= 9; ++k)
                idx[n++] = Ring(k, j);
        }
    }
    return MakeMesh(v, 191, idx, n, PRIM_LINE_STRIP, "X");
}

// Draws three circles in one strip without a stray line. The circle in the XZ plane ends at (0, 0,
// 1), where the YZ circle begins. That one is left after three quarters at (0, -1, 0) for the
// whole XY circle, which starts and ends there, and its last quarter follows. The counts are 21 +
// 16 + 21 + 6 = 64.
Geometry* MakeThreeCircles()
{
    MeshVertex v[64];
    u32 n = 0;
    for (u32 j = 0; j <= 20; ++j)
        v[n++].p = {std::sin(j * PI / 10), 0, std::cos(j * PI / 10)};
    for (u32 j = 0; j <= 15; ++j)
        v[n++].p = {0, std::sin(j * PI / 10), std::cos(j * PI / 10)};
    for (u32 j = 0; j <= 20; ++j)
        v[n++].p = {std::sin(j * PI / 10), -std::cos(j * PI / 10), 0};
    for (u32 j = 15; j <= 20; ++j)
        v[n++].p = {0, std::sin(j * PI / 10), std::cos(j * PI / 10)};
    return MakeMesh(v, n, nullptr, 0, PRIM_LINE_STRIP, "X");
}

// Corners of the cube from 0 to 1. The wire and the solid box both index this table, so its order
// cannot change without their index lists.
const Vec3 BOX_CORNERS[8] = {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}, {1, 1, 0}};

Geometry* MakeWireBox()
{
    MeshVertex v[8];
    for (u32 i = 0; i < 8; ++i)
        v[i].p = BOX_CORNERS[i];
    // The strip has 15 segments for 12 edges: the edges 4-5, 2-3 and 6-7 are drawn twice, because
    // a box cannot be drawn in one stroke.
    const u16 idx[16] = {0, 1, 2, 3, 0, 5, 4, 7, 6, 5, 4, 3, 2, 7, 6, 1};
    return MakeMesh(v, 8, idx, 16, PRIM_LINE_STRIP, "X");
}

// Radius 1 and height 1, centred on the origin, which is what lets Cylinder scale it by radius and
// height directly. The strip draws the top ring, zigzags down and up the 20 sides, returns to
// vertex 0 and draws the bottom ring: 21 + 40 + 1 + 21 = 83 indices.
Geometry* MakeWireCylinder()
{
    MeshVertex v[40];
    for (u32 j = 0; j < 20; ++j) {
        v[j].p = {std::sin(j * PI / 10), 0.5f, std::cos(j * PI / 10)};
        v[j + 20].p = {std::sin(j * PI / 10), -0.5f, std::cos(j * PI / 10)};
    }
    u16 idx[83];
    u32 n = 0;
    for (u16 j = 0; j < 20; ++j)
        idx[n++] = j;
    idx[n++] = 0;
    for (u16 j = 0; j < 20; ++j) {
        // Even sides run from top to bottom and odd ones from bottom to top, so the step to the
        // next side follows a ring instead of cutting across.
        idx[n++] = (j & 1) ? static_cast<u16>(j + 20) : j;
        idx[n++] = (j & 1) ? j : static_cast<u16>(j + 20);
    }
    idx[n++] = 0;
    for (u16 j = 20; j < 40; ++j)
        idx[n++] = j;
    idx[n++] = 20;
    return MakeMesh(v, 40, idx, n, PRIM_LINE_STRIP, "X");
}

// Lies in the XY plane with its last point on its first, so the strip closes.
Geometry* MakeCircle()
{
    MeshVertex v[21];
    for (u32 j = 0; j <= 20; ++j)
        v[j].p = {std::sin(j * PI / 10), std::cos(j * PI / 10), 0};
    return MakeMesh(v, 21, nullptr, 0, PRIM_LINE_STRIP, "X");
}

// Points along +Y and is 100 units long, the length ArrowMatrix counts on. The strip goes back to
// the tip, vertex 1, before each of the four barbs.
Geometry* MakeArrow()
{
    MeshVertex v[6];
    const Vec3 p[6] = {{0, 0, 0}, {0, 100, 0}, {5, 95, 0}, {-5, 95, 0}, {0, 95, 5}, {0, 95, -5}};
    for (u32 i = 0; i < 6; ++i)
        v[i].p = p[i];
    const u16 idx[9] = {0, 1, 2, 1, 3, 1, 4, 1, 5};
    return MakeMesh(v, 6, idx, 9, PRIM_LINE_STRIP, "X");
}

// Four parallel arrows of length 100, one in the middle and three around it. They do not touch, so
// this is a line list: each arrow has 6 vertices and 10 indices, one pair for the shaft and four
// for the barbs.
Geometry* MakeArrowBundle()
{
    const float bases[4][2] = {{0, 0}, {-30, 0}, {15, -26}, {15, 26}};
    MeshVertex v[24];
    u16 idx[40];
    u32 n = 0;
    for (u32 a = 0; a < 4; ++a) {
        const float x = bases[a][0];
        const float z = bases[a][1];
        const u16 b = static_cast<u16>(a * 6);
        v[b + 0].p = {x, 0, z};
        v[b + 1].p = {x, 100, z};
        v[b + 2].p = {x + 10, 90, z};
        v[b + 3].p = {x - 10, 90, z};
        v[b + 4].p = {x, 90, z + 10};
        v[b + 5].p = {x, 90, z - 10};
        idx[n++] = b;
        idx[n++] = static_cast<u16>(b + 1);
        for (u16 h = 2; h < 6; ++h) {
            idx[n++] = static_cast<u16>(b + h);
            idx[n++] = static_cast<u16>(b + 1);
        }
    }
    return MakeMesh(v, 24, idx, n, PRIM_LINES, "X");
}

// X, Y and Z are red, green and blue, and the colours sit in the vertices, so one draw shows all
// three.
Geometry* MakeAxes()
{
    MeshVertex v[6];
    const u32 colours[3] = {0x70FF0000u, 0x7000FF00u, 0x700000FFu};
    const Vec3 ends[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (u32 i = 0; i < 3; ++i) {
        v[2 * i].p = {0, 0, 0};
        v[2 * i + 1].p = ends[i];
        v[2 * i].colour = v[2 * i + 1].colour = colours[i];
    }
    return MakeMesh(v, 6, nullptr, 0, PRIM_LINES, "XC");
}

// A unit square whose v coordinate runs against y: v is 0 at y = 1 and 1 at y = 0.
Geometry* MakeQuad()
{
    MeshVertex v[4];
    v[0].p = {0, 0, 0};
    v[0].u = 0, v[0].v = 1;
    v[1].p = {0, 1, 0};
    v[1].u = 0, v[1].v = 0;
    v[2].p = {1, 1, 0};
    v[2].u = 1, v[2].v = 0;
    v[3].p = {1, 0, 0};
    v[3].u = 1, v[3].v = 1;
    const u16 idx[6] = {0, 1, 2, 2, 3, 0};
    return MakeMesh(v, 4, idx, 6, PRIM_TRIANGLES, "XT1");
}

Geometry* MakeSolidSphere()
{
    MeshVertex v[191];
    SpherePoints(v);
    // On a unit sphere around the origin a point is its own normal.
    for (MeshVertex& p : v)
        p.n = p.p;
    u16 idx[438];
    u32 n = 0;
    for (u32 j = 0; j <= 20; ++j) {
        idx[n++] = Ring(1, j);
        idx[n++] = 0;
    }
    // Indices 21 and 21, like the repeated Ring(k + 1, 0) below, make triangles without area that
    // carry the strip from one band to the next. The total is 42 + 2 + 8 * 44 + 42 = 438.
    idx[n++] = 21;
    idx[n++] = 21;
    for (u32 k = 1; k <= 8; ++k) {
        for (u32 j = 0; j <= 20; ++j) {
            idx[n++] = Ring(k + 1, j);
            idx[n++] = Ring(k, j);
        }
        idx[n++] = Ring(k + 1, 0);
        idx[n++] = Ring(k + 1, 0);
    }
    for (u32 j = 0; j <= 20; ++j) {
        idx[n++] = 190;
        idx[n++] = Ring(9, j);
    }
    return MakeMesh(v, 191, idx, n, PRIM_TRIANGLE_STRIP, "XN");
}

// Uses 24 vertices instead of 8, because each corner needs a separate normal and texture
// coordinate on each of its three faces.
Geometry* MakeSolidBox()
{
    const u32 faces[6][4] = {{1, 0, 3, 2}, {5, 6, 7, 4}, {6, 1, 2, 7}, {0, 5, 4, 3}, {0, 1, 6, 5}, {4, 7, 2, 3}};
    const Vec3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
    const float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    MeshVertex v[24];
    u16 idx[36];
    for (u32 f = 0; f < 6; ++f) {
        for (u32 i = 0; i < 4; ++i) {
            MeshVertex& m = v[4 * f + i];
            m.p = BOX_CORNERS[faces[f][i]];
            m.n = normals[f];
            m.u = uv[i][0];
            m.v = uv[i][1];
        }
        const u16 b = static_cast<u16>(4 * f);
        // Two triangles share the diagonal from corner 0 to corner 2 of the face. Face 2 starts at
        // vertex 8 and gives 8, 9, 10 and 8, 10, 11.
        const u16 face[6] = {b, static_cast<u16>(b + 1), static_cast<u16>(b + 2),
                             b, static_cast<u16>(b + 2), static_cast<u16>(b + 3)};
        std::memcpy(&idx[6 * f], face, sizeof(face));
    }
    return MakeMesh(v, 24, idx, 36, PRIM_TRIANGLES, "XNT1");
}

} // namespace

// --- The executors ---------------------------------------------------------------

// What one executor sets on an instance and takes back after the draw.
struct HelperExec {
    HelperDraw& h;
    u32 which;
    MaterialInst* inst;
    u32 pinsSet = 0; // bit per pin field
    // Room for four state kinds in one command. The most a case pushes is three, for points; Push
    // relies on that.
    u32 pushed[4] = {};
    u32 pushedCount = 0;

    HelperExec(HelperDraw& helper, u32 instance) : h(helper), which(instance), inst(helper.m_instances[instance]) {}

    // The instance's record of the common parameter, or null after one log line per
    // instance and parameter: a helper pattern that does not declare it.
    MaterialParam* Param(u32 common)
    {
        MaterialParam* p = inst->GetCommonParam(common);
        if (!p && (h.m_missingLogged[which] & (1ull << common)) == 0) {
            h.m_missingLogged[which] |= 1ull << common;
            ZEL_LOG_WARNING("HelperDraw::Execute: the pattern '%s' declares no per-instance '%s'; not set",
                            PATTERN_NAMES[which], ShaderConstant::GetCommon(common).name);
        }
        return p;
    }
    void Pin(u32 field, u32 value)
    {
        // The pin is noted in pinsSet so that the destructor can put it back. A pin set past this
        // method would leak into the next shape, since the instances are shared.
        inst->SetPin(field, static_cast<u8>(value));
        pinsSet |= 1u << field;
    }
    void Matrix(const float* rows)
    {
        if (Param(COMMON_BONES_TRANSFORM))
            inst->SetFloat4Array(COMMON_BONES_TRANSFORM, rows, 4);
    }
    void Float4(u32 common, const float* v)
    {
        if (Param(common))
            inst->SetFloat4(common, v);
    }
    void Colour(u32 common, u32 colour)
    {
        float c[4];
        ColourToFloat4(colour, c);
        Float4(common, c);
    }
    void Push(u32 kind, u32 value)
    {
        PushStateKind(kind, value);
        pushed[pushedCount++] = kind;
    }
    void Draw(Geometry* g, u32 first = 0, u32 count = 0, u32 type = PRIM_OWN)
    {
        // Qualified, because the member function hides the free function of the same name.
        rend::Draw(g, inst, first, count, type);
    }
    // The texture on DiffuseSampler for the draw only.
    void DrawTextured(Geometry* g, Texture* texture)
    {
        MaterialParam* sampler = Param(COMMON_DIFFUSE_SAMPLER);
        if (sampler)
            inst->SetTexture(COMMON_DIFFUSE_SAMPLER, texture);
        Draw(g);
        // The instance outlives the command, so the sampler is cleared before the helper can drop
        // its reference to the texture.
        if (sampler)
            inst->SetTexture(COMMON_DIFFUSE_SAMPLER, nullptr);
    }
    // States popped last first; pins back to 0 (Type stays on the screen instances).
    ~HelperExec()
    {
        while (pushedCount > 0)
            PopStateKind(pushed[--pushedCount]);
        for (u32 f = 0; f < PIN_COUNT; ++f) {
            if ((pinsSet & (1u << f)) == 0)
                continue;
            if (f == PIN_TYPE && which != HELPER_COMMON3D)
                continue;
            inst->SetPin(f, 0);
        }
    }
};

namespace {

// A matrix the executor built, kept in the helper while the draw reads it.
const float* Keep(const Matrix4& m, float (&rows)[4][4])
{
    // The rows live in the helper and not on the stack, so the pointer stays good after the
    // executor's temporary matrix is gone. The next matrix kept there overwrites them.
    std::memcpy(rows, m.m, sizeof(rows));
    return &rows[0][0];
}

// Copies count vertices into the scratch geometry; the first vertex index of the draw,
// or false when the lock gave no memory.
bool FillScratch(Geometry* scratch, u32 count, const HelperVertex* (*next)(void*, u32, HelperVertex&), void* user)
{
    VertexWriter* w = scratch->Lock(static_cast<i32>(count), 0, 0, 0, 0);
    // Vertices are stored as whole HelperVertex structs, so the locked memory must have exactly
    // that stride. The lock is closed on this path too, or no geometry could be locked again.
    if (!w || !w->GetVertexBase() || w->GetStride() != sizeof(HelperVertex)) {
        scratch->Unlock();
        return false;
    }
    auto* out = static_cast<HelperVertex*>(w->GetVertexBase());
    for (u32 i = 0; i < count; ++i) {
        HelperVertex v;
        out[i] = *next(user, i, v);
    }
    scratch->Unlock();
    return true;
}

} // namespace

HelperDraw::~HelperDraw()
{
    // Entries may be null: instances whose pattern is missing, or meshes that Init did not reach
    // before it failed.
    for (MaterialInst*& inst : m_instances) {
        if (inst)
            inst->Release();
        inst = nullptr;
    }
    for (Geometry*& g : m_meshes) {
        if (g)
            g->Release();
        g = nullptr;
    }
    if (m_storeGeometry)
        m_storeGeometry->Release();
    if (m_scratch)
        m_scratch->Release();
    // Commands recorded but never drawn still hold their textures.
    ReleaseHeldTextures(0);
    ReleaseHeldTextures(1);
    delete[] m_held[0];
    delete[] m_held[1];
    delete[] m_store;
    delete[] m_params[0];
    delete[] m_params[1];
}

// Takes a reference so that the texture outlives the recorded command, and lists it on the side
// now being recorded. The list starts at 64 entries and doubles. On false nothing has been taken,
// and the recorder must not add its command.
bool HelperDraw::HoldTexture(Texture* texture)
{
    const u32 r = m_recording;
    if (m_heldCount[r] == m_heldCapacity[r]) {
        const u64 capacity = m_heldCapacity[r] ? m_heldCapacity[r] * 2ull : 64;
        if (capacity > MAX_PARAM_SLOTS)
            return false;
        MemoryTagScope tag("Render");
        auto* grown = new (std::nothrow) Texture*[capacity];
        if (!grown)
            return false;
        if (m_heldCount[r])
            std::memcpy(grown, m_held[r], m_heldCount[r] * sizeof(Texture*));
        delete[] m_held[r];
        m_held[r] = grown;
        m_heldCapacity[r] = static_cast<u32>(capacity);
    }
    texture->AddRef();
    m_held[r][m_heldCount[r]++] = texture;
    return true;
}

// Gives back the references but keeps the array, so later frames reuse the memory.
void HelperDraw::ReleaseHeldTextures(u32 side)
{
    for (u32 i = 0; i < m_heldCount[side]; ++i)
        m_held[side][i]->Release();
    m_heldCount[side] = 0;
}

// False means something could not be made. Create then destroys the helper, and the destructor
// releases what exists.
bool HelperDraw::Init()
{
    m_store = new (std::nothrow) HelperVertex[HELPER_STORE_SIZE];
    const u32 xc = VertexFormat::FromName("XC");
    m_storeGeometry = Geometry::CreateDynamic(HELPER_STORE_SIZE, 0, PRIM_LINES, xc);
    m_scratch = Geometry::CreateDynamic(HELPER_SCRATCH_VERTICES, 0, PRIM_LINES, xc);
    if (!m_store || !m_storeGeometry || !m_scratch)
        return false;
    m_storeGeometry->AddRef();
    m_scratch->AddRef();
    // The position in this table is the mesh number, so the order must match the HELPER_MESH_
    // values.
    Geometry* (*const makers[HELPER_MESH_COUNT])() = {MakeRingSphere, MakeThreeCircles, MakeWireBox,
                                                        MakeWireCylinder, MakeCircle,       MakeArrow,
                                                        MakeArrowBundle, MakeAxes,          MakeQuad,
                                                        MakeSolidSphere, MakeSolidBox};
    for (u32 i = 0; i < HELPER_MESH_COUNT; ++i)
        if (!(m_meshes[i] = makers[i]()))
            return false;

    MakeInstances();
    return true;
}

// Called by Init and again by each Upload, because the material manager may not be loaded at
// first. Once it is loaded the work is done a single time, whatever the outcome.
void HelperDraw::MakeInstances()
{
    MaterialManager* materials = MaterialManager::Get();
    // Patterns are loaded after the device: until then the instances wait.
    if (m_instancesTried || !materials || !materials->IsLoaded())
        return;
    // Set before the loop, so a missing pattern is logged once and not every frame.
    m_instancesTried = true;
    for (u32 i = 0; i < HELPER_INSTANCE_COUNT; ++i) {
        MaterialPattern* pattern = materials->FindPattern(PATTERN_NAMES[i]);
        // The default pattern would draw every helper shape as the missing-material ramp:
        // a helper whose pattern is missing draws nothing instead.
        if (!pattern || pattern->GetName() == DEFAULT_PATTERN_NAME) {
            ZEL_LOG_ERROR("HelperDraw::Create: no material pattern '%s'; its shapes are not drawn", PATTERN_NAMES[i]);
            continue;
        }
        Material* material = pattern->CreateMaterial();
        MaterialInst* inst = material ? MaterialInst::Create(material) : nullptr;
        if (!inst)
            continue;
        inst->AddRef();
        m_instances[i] = inst;
    }
    if (MaterialInst* common3d = m_instances[HELPER_COMMON3D]) {
        if (MaterialParam* p = common3d->GetCommonParam(COMMON_BONES_TRANSFORM)) {
            p->Clear();
            // The parameter refers to the rows of IDENTITY, which exists for the whole run, so it
            // reads as identity until an executor sets a matrix.
            p->SetExternalRows(IDENTITY.m, 4);
        }
    }
}

// A second call finds the helper and returns true without doing anything.
bool HelperDraw::Create()
{
    if (s_helper)
        return true;
    MemoryTagScope tag("Render");
    auto* h = new (std::nothrow) HelperDraw;
    if (!h)
        return false;
    // Set before Init, because Destroy, which cleans up after a failure, works on s_helper.
    s_helper = h;
    if (!h->Init()) {
        ZEL_LOG_ERROR("HelperDraw::Create: the helper geometries could not be made");
        Destroy();
        return false;
    }
    // The whole hook set is read, two entries are changed and it is written back, so hooks that
    // others installed survive.
    MeshRendererHooks hooks = GetMeshRendererHooks();
    hooks.debugPrimitive = &HelperDraw::Execute;
    hooks.beforeSwap = &HelperDraw::Upload;
    SetMeshRendererHooks(hooks);
    return true;
}

void HelperDraw::Destroy()
{
    if (!s_helper)
        return;
    MeshRendererHooks hooks = GetMeshRendererHooks();
    // A hook is cleared only if it still points here; one that has been replaced since belongs to
    // someone else. This comes before the delete, so the renderer cannot call a helper that is
    // gone.
    if (hooks.debugPrimitive == &HelperDraw::Execute)
        hooks.debugPrimitive = nullptr;
    if (hooks.beforeSwap == &HelperDraw::Upload)
        hooks.beforeSwap = nullptr;
    SetMeshRendererHooks(hooks);
    delete s_helper;
    s_helper = nullptr;
}

HelperDraw* HelperDraw::Get()
{
    return s_helper;
}

void HelperDraw::SetDrawFunction(HelperDrawFunction draw)
{
    s_drawFunction = draw;
}

// Hands over what was recorded to the executors. The order matters: the stored vertices go to the
// geometry, the store is emptied, and only then does m_recording change sides, after which Slots
// reads the side just filled and recorders write to the other.
void HelperDraw::Upload()
{
    HelperDraw* h = s_helper;
    if (!h)
        return;
    h->MakeInstances();
    if (h->m_storeCount > 0) {
        VertexWriter* w = h->m_storeGeometry->Lock(static_cast<i32>(h->m_storeCount), 0, 0, 0, 0);
        // The store is copied as a block, so the indices that commands hold into the store are
        // equally good in the geometry.
        if (w && w->GetVertexBase() && w->GetStride() == sizeof(HelperVertex))
            std::memcpy(w->GetVertexBase(), h->m_store, h->m_storeCount * sizeof(HelperVertex));
        h->m_storeGeometry->Unlock();
        h->m_storeCount = 0;
    }
    h->m_recording ^= 1u;
    // Only the count goes back to 0; the memory stays for the next recording.
    h->m_paramCount[h->m_recording] = 0;
    // The list recorded on this side was drawn a frame ago (the main thread waited for
    // the draw job before it recorded) or dropped: its textures are free to go.
    h->ReleaseHeldTextures(h->m_recording);
}

// Returns an index and not a pointer, because a later call may move the array. On failure the
// slots handed out before remain as they were.
u32 HelperDraw::AllocParams(u32 n)
{
    HelperDraw* h = s_helper;
    if (!h || n == 0)
        return HELPER_NO_PARAMS;
    const u32 r = h->m_recording;
    if (static_cast<u64>(h->m_paramCount[r]) + n > h->m_paramCapacity[r]) {
        u64 capacity = h->m_paramCapacity[r] ? h->m_paramCapacity[r] : 256;
        // Grows by half at a time: from 256 slots, a need of 300 gives 384 and a need of 500 gives
        // 576.
        while (capacity < static_cast<u64>(h->m_paramCount[r]) + n)
            capacity += capacity / 2;
        if (capacity > MAX_PARAM_SLOTS)
            return HELPER_NO_PARAMS;
        MemoryTagScope tag("Render");
        auto* grown = new (std::nothrow) float[capacity * 4];
        if (!grown)
            return HELPER_NO_PARAMS;
        if (h->m_paramCount[r])
            std::memcpy(grown, h->m_params[r], static_cast<size_t>(h->m_paramCount[r]) * 16);
        delete[] h->m_params[r];
        h->m_params[r] = grown;
        h->m_paramCapacity[r] = static_cast<u32>(capacity);
    }
    const u32 first = h->m_paramCount[r];
    h->m_paramCount[r] += n;
    return first;
}

// Looks only at the side being recorded. The pointer is good until the next AllocParams, which may
// replace the array.
float* HelperDraw::GetParams(u32 index)
{
    HelperDraw* h = s_helper;
    if (!h || index >= h->m_paramCount[h->m_recording])
        return nullptr;
    return h->m_params[h->m_recording] + static_cast<size_t>(index) * 4;
}

// The executor's view: reads the side that is not being recorded. Null means the slots are not all
// there, and the cases in ExecuteCommand then skip their shape.
const float* HelperDraw::Slots(u32 first, u32 n) const
{
    const u32 e = m_recording ^ 1u;
    // The first test keeps the subtraction in the second from wrapping.
    if (first >= m_paramCount[e] || n > m_paramCount[e] - first)
        return nullptr;
    return m_params[e] + static_cast<size_t>(first) * 4;
}

// Hands out n vertices in a row, or null without reserving any if that would pass the limit. The
// place in the store is the value of m_storeCount before the call, so callers read it first.
HelperVertex* HelperDraw::ReserveStore(u32 n, u32 limit)
{
    if (static_cast<u64>(m_storeCount) + n > limit)
        return nullptr;
    HelperVertex* at = m_store + m_storeCount;
    m_storeCount += n;
    return at;
}

// Gives the matrix that lays the arrow mesh, 100 units along +Y, from one point to the other. It
// scales by a hundredth of the distance, turns +Y onto the direction and moves the base to the
// first point.
Matrix4 HelperDraw::ArrowMatrix(const Vec3& from, const Vec3& to)
{
    Vec3 d = to - from;
    const float s = 0.01f * d.Length();
    // Gives d a direction when both points are the same. The scale was taken before this, so such
    // an arrow has size 0.
    d.y += 0.01f;
    const float angle = Vec3::AngleBetween(d, Vec3{0, 1, 0});
    // This is the cross product of +Y and d. For d along +X it is (0, 0, -1), and a quarter turn
    // about that brings +Y onto +X.
    Vec3 axis{d.z, 0, -d.x};
    const float lengthSq = axis.x * axis.x + axis.z * axis.z;
    // The small number under the root prevents a division by zero when d is vertical.
    axis = axis * (1.0f / std::sqrt(lengthSq + 1.19209e-07f));
    // Straight up or down the axis vanishes: any horizontal axis turns +Y onto d.
    if (lengthSq < 1e-12f)
        axis = Vec3{1, 0, 0};
    Matrix4 rotation;
    rotation.SetAxisAngle(axis, angle);
    rotation.m[12] = from.x;
    rotation.m[13] = from.y;
    rotation.m[14] = from.z;
    return Matrix4::Multiply(Scale(s, s, s), rotation);
}

// --- Recorders -------------------------------------------------------------------

void HelperDraw::Line(const Vec3& from, const Vec3& to, u32 colour)
{
    HelperDraw* h = s_helper;
    if (!h)
        return;
    // Read before ReserveStore moves it on: this is where the line's two vertices will be.
    const u32 first = h->m_storeCount;
    HelperVertex* v = h->ReserveStore(2, HELPER_STORE_SIZE - 1);
    if (!v)
        return;
    v[0] = {from.x, from.y, from.z, colour};
    v[1] = {to.x, to.y, to.z, colour};
    Record(ST_LINE)->w[1].u = first;
}

// Copies the points, so the caller's array is free again on return. The stride is in bytes.
void HelperDraw::LineStrip(const float* points, u32 count, u32 stride, u32 colour)
{
    HelperDraw* h = s_helper;
    if (!h || !points || count < 2)
        return;
    const u32 first = h->m_storeCount;
    HelperVertex* v = h->ReserveStore(count, HELPER_STORE_SIZE - 1);
    if (!v) {
        RecordNothing();
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const Vec3 p = PointAt(points, i, stride);
        // The colour goes into the command and reaches the shader as a parameter, so the vertex
        // colour stays 0.
        v[i] = {p.x, p.y, p.z, 0};
    }
    RenderCommand* c = Record(ST_STRIP);
    c->w[1].u = count;
    c->w[2].u = first;
    c->w[3].u = colour;
}

// Keeps only the pointer. The points must stay in place and unchanged until the command has been
// executed.
void HelperDraw::LineStripRef(const float* points, u32 count, u32 stride, u32 colour)
{
    if (!s_helper || !points || count < 2)
        return;
    const u32 slot = AllocParams(1);
    if (slot == HELPER_NO_PARAMS)
        return;
    // The executor reads these words back in this order: point count, stride, closed flag and
    // colour. With a closed flag of 0 the strip stays open.
    PutWords(GetParams(slot), count, stride, 0, colour);
    RenderCommand* c = Record(ST_STRIP_REF);
    c->w[1].u = slot;
    c->w[2].p = points;
}

// Copies both points of each line and gives them the line's one colour, white when there are no
// colours. The transform is applied when drawing, not here.
void HelperDraw::Lines(const float* positions, const u32* colours, u32 count, u32 positionStride, u32 colourStride,
                       const Matrix4& transform)
{
    HelperDraw* h = s_helper;
    if (!h || !positions || count == 0)
        return;
    const u32 first = h->m_storeCount;
    // Bounding count first keeps 2 * count from wrapping in the call below.
    if (count > HELPER_STORE_SIZE) {
        RecordNothing();
        return;
    }
    HelperVertex* v = h->ReserveStore(2 * count, HELPER_STORE_SIZE - 1);
    const u32 slot = v ? MatrixSlots(transform) : HELPER_NO_PARAMS;
    if (slot == HELPER_NO_PARAMS) {
        // The vertices were reserved but no slots were left for the matrix, so the reservation is
        // given back.
        if (v)
            h->m_storeCount = first;
        RecordNothing();
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const u32 colour = ColourAt(colours, i, colourStride, 0xFFFFFFFFu);
        const Vec3 a = LinePointAt(positions, 2 * i, positionStride);
        const Vec3 b = LinePointAt(positions, 2 * i + 1, positionStride);
        v[2 * i] = {a.x, a.y, a.z, colour};
        v[2 * i + 1] = {b.x, b.y, b.z, colour};
    }
    RenderCommand* c = Record(ST_LINES);
    c->w[1].u = count;
    c->w[2].u = slot;
    c->w[3].u = first;
}

// Stores pointers to both arrays, which must stay unchanged until the command is executed. This
// uses parameter slots but no room in the vertex store.
void HelperDraw::LinesRef(const float* positions, const u32* colours, u32 count, u32 positionStride,
                          u32 colourStride, const Matrix4& transform)
{
    if (!s_helper || !positions || count == 0)
        return;
    const u32 slot = MatrixSlots(transform, 2);
    if (slot == HELPER_NO_PARAMS)
        return;
    // After the four matrix slots come the two pointers and then the two strides, which
    // ST_LINES_REF finds at 16, 18 and 20 floats from the matrix.
    float* data = GetParams(slot + 4);
    PutPointer(data, positions);
    PutPointer(data + 2, colours);
    PutWords(data + 4, positionStride, colourStride, 0, 0);
    RenderCommand* c = Record(ST_LINES_REF);
    c->w[1].u = count;
    c->w[2].u = slot;
}

namespace {

// Slots of both point forms: the transform, then {count, size, strides}.
u32 PointSlots(u32 count, float pointSize, u32 positionStride, u32 colourStride, const Matrix4& transform)
{
    const u32 slot = MatrixSlots(transform, 1);
    if (slot != HELPER_NO_PARAMS)
        PutWords(HelperDraw::GetParams(slot + 4), count, FloatBits(pointSize), positionStride, colourStride);
    return slot;
}

} // namespace

// Copies positions and colours into the store. The size goes into the slots untouched and is
// limited to 1 to 10 only when drawn.
void HelperDraw::Points(const float* positions, const u32* colours, u32 count, float pointSize, u32 positionStride,
                        u32 colourStride, const Matrix4& transform)
{
    HelperDraw* h = s_helper;
    if (!h || !positions || count == 0)
        return;
    const u32 first = h->m_storeCount;
    HelperVertex* v = h->ReserveStore(count, HELPER_STORE_SIZE - 1);
    const u32 slot = v ? PointSlots(count, pointSize, positionStride, colourStride, transform) : HELPER_NO_PARAMS;
    if (slot == HELPER_NO_PARAMS) {
        // As in Lines, vertices without slots for their matrix are given back.
        if (v)
            h->m_storeCount = first;
        RecordNothing();
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const Vec3 p = PointAt(positions, i, positionStride);
        v[i] = {p.x, p.y, p.z, ColourAt(colours, i, colourStride, 0xFFFFFFFFu)};
    }
    RenderCommand* c = Record(ST_POINTS);
    c->w[1].u = slot;
    c->w[2].u = count;
    c->w[3].u = first;
}

// The command holds both pointers itself, so the arrays have to stay valid until it is executed; a
// null colour array means white.
void HelperDraw::PointsRef(const float* positions, const u32* colours, u32 count, float pointSize,
                           u32 positionStride, u32 colourStride, const Matrix4& transform)
{
    if (!s_helper || !positions || count == 0)
        return;
    const u32 slot = PointSlots(count, pointSize, positionStride, colourStride, transform);
    if (slot == HELPER_NO_PARAMS)
        return;
    RenderCommand* c = Record(ST_POINTS_REF);
    c->w[1].u = slot;
    c->w[2].p = positions;
    c->w[3].p = colours;
}

// Keeps the pointers only, so both arrays must last until the command is executed. Triangle and
// colour records are each 40 bytes apart.
void HelperDraw::Triangles(const void* triangles, const void* colours, u32 count, const Matrix4& transform)
{
    if (!s_helper || !triangles || count == 0)
        return;
    const u32 slot = MatrixSlots(transform, 1);
    if (slot == HELPER_NO_PARAMS)
        return;
    // Of these words the executor uses the first as the triangle count and the last as the cull
    // state.
    PutWords(GetParams(slot + 4), count, TRIANGLE_RECORD, TRIANGLE_RECORD, 0);
    RenderCommand* c = Record(ST_TRIANGLES);
    c->w[1].u = slot;
    c->w[2].p = triangles;
    c->w[3].p = colours;
}

namespace {

// Puts two vectors into two slots. The fourth float of each is free for a scalar; Circle sends its
// radius there. With no slots left the shape is dropped.
void RecordTwoVectors(u32 subtype, const Vec3& a, float aw, const Vec3& b, float bw, u32 colour)
{
    const u32 slot = HelperDraw::AllocParams(2);
    if (slot == HELPER_NO_PARAMS)
        return;
    float* p = HelperDraw::GetParams(slot);
    const float v[8] = {a.x, a.y, a.z, aw, b.x, b.y, b.z, bw};
    std::memcpy(p, v, sizeof(v));
    RenderCommand* c = Record(subtype);
    c->w[1].u = colour;
    c->w[2].u = slot;
}

// The radius fills the fourth float beside the centre. Flags matter to solid spheres: bit 0 goes
// to the light pin and bit 1 to the transparent pin.
void RecordCentre(u32 subtype, const Vec3& centre, float radius, u32 colour, u32 flags = 0)
{
    const u32 slot = HelperDraw::AllocParams(1);
    if (slot == HELPER_NO_PARAMS)
        return;
    const float v[4] = {centre.x, centre.y, centre.z, radius};
    std::memcpy(HelperDraw::GetParams(slot), v, sizeof(v));
    RenderCommand* c = Record(subtype);
    c->w[1].u = colour;
    c->w[2].u = slot;
    c->w[3].u = flags;
}

// The matrix goes into slots because a command's words cannot hold it; w1 is the colour in most
// uses and w3 the flags.
void RecordMatrix(u32 subtype, const Matrix4& m, u32 w1, u32 w3 = 0)
{
    const u32 slot = MatrixSlots(m);
    if (slot == HELPER_NO_PARAMS)
        return;
    RenderCommand* c = Record(subtype);
    c->w[1].u = w1;
    c->w[2].u = slot;
    c->w[3].u = w3;
}

} // namespace

void HelperDraw::Arrow(const Vec3& from, const Vec3& to, u32 colour)
{
    if (s_helper)
        RecordTwoVectors(ST_ARROW, from, 0, to, 0, colour);
}

void HelperDraw::ArrowBundle(const Vec3& from, const Vec3& to, u32 colour)
{
    if (s_helper)
        RecordTwoVectors(ST_ARROW_BUNDLE, from, 0, to, 0, colour);
}

void HelperDraw::Circle(const Vec3& centre, const Vec3& axis, float radius, u32 colour)
{
    if (s_helper)
        RecordTwoVectors(ST_CIRCLE, centre, radius, axis, 0, colour);
}

void HelperDraw::Sphere(const Vec3& centre, float radius, u32 colour)
{
    if (s_helper)
        RecordCentre(ST_SPHERE, centre, radius, colour);
}

void HelperDraw::SphereTransformed(const Matrix4& transform, u32 colour)
{
    if (s_helper)
        RecordMatrix(ST_SPHERE_TRANSFORMED, transform, colour);
}

void HelperDraw::SphereCircles(const Vec3& centre, float radius, u32 colour)
{
    if (s_helper)
        RecordCentre(ST_SPHERE_CIRCLES, centre, radius, colour);
}

void HelperDraw::Cylinder(float radius, float height, const Matrix4& transform)
{
    // The mesh has radius 1 and height 1, so these factors are the final measures: radius 2 and
    // height 5 give a cylinder 4 wide and 5 high before the transform. The colour is fixed to
    // opaque yellow.
    if (s_helper)
        RecordMatrix(ST_CYLINDER, Matrix4::Multiply(Scale(radius, height, radius), transform), 0xFFFFFF00u);
}

void HelperDraw::Box(const Vec3& min, const Vec3& max, const Matrix4& transform, u32 colour)
{
    if (s_helper)
        RecordMatrix(ST_BOX, BoxMatrix(min, max, transform), colour);
}

void HelperDraw::OrientedBox(const Vec3& min, const Vec3& max, const Vec3& position, const Quaternion& rotation,
                             u32 colour)
{
    // The rotation matrix has no translation of its own, so the position can be written straight
    // into its last row.
    Matrix4 transform = rotation.ToMatrix();
    transform.m[12] = position.x;
    transform.m[13] = position.y;
    transform.m[14] = position.z;
    Box(min, max, transform, colour);
}

void HelperDraw::Frustum(const Vec3* corners, u32 colour)
{
    // One strip over all 12 edges of the frustum. Each step either follows an edge or repeats a
    // corner, so no diagonal appears. It expects corners 0 to 3 around one plane and 4 to 7 in the
    // same order around the other.
    static const u8 ORDER[33] = {0, 1, 5, 5, 4, 0, 0, 3, 7, 7, 4, 0, 1, 5, 6, 6, 2,
                                 1, 1, 0, 3, 3, 2, 1, 1, 5, 5, 5, 6, 7, 7, 4, 5};
    HelperDraw* h = s_helper;
    if (!h || !corners)
        return;
    const u32 first = h->m_storeCount;
    HelperVertex* v = h->ReserveStore(33, HELPER_STORE_SIZE - 1);
    if (!v) {
        RecordNothing();
        return;
    }
    for (u32 i = 0; i < 33; ++i) {
        const Vec3& p = corners[ORDER[i]];
        v[i] = {p.x, p.y, p.z, colour};
    }
    RenderCommand* c = Record(ST_FRUSTUM);
    c->w[1].u = 33;
    c->w[2].u = first;
}

// Builds the eight corners in the order Frustum needs, near plane first. The field of view is in
// radians and is used for both axes, so the cross-section is square.
void HelperDraw::FrustumFromParams(const Matrix4& transform, const Vec3& position, float fov, float nearPlane,
                                   float farPlane, u32 colour)
{
    // Half the extent at distance 1. A field of view of 90 degrees gives 1, so a near plane at 1
    // reaches from -1 to 1 and a far plane at 10 from -10 to 10.
    const float t = std::tan(fov * 0.5f);
    Vec3 corners[8];
    const float sx[4] = {-1, 1, 1, -1};
    const float sy[4] = {1, 1, -1, -1};
    for (u32 plane = 0; plane < 2; ++plane) {
        const float d = plane == 0 ? nearPlane : farPlane;
        for (u32 i = 0; i < 4; ++i) {
            const Vec3 local{sx[i] * t * d, sy[i] * t * d, d};
            corners[4 * plane + i] = transform.TransformVector(local) + position;
        }
    }
    Frustum(corners, colour);
}

void HelperDraw::Axes(const Matrix4& matrix)
{
    if (s_helper)
        RecordMatrix(ST_AXES, matrix, 0);
}

// Builds one matrix out of rotation and position and passes it on to Axes, which checks for the
// helper.
void HelperDraw::AxesAt(const Quaternion& rotation, const Vec3& position)
{
    Matrix4 m = rotation.ToMatrix();
    m.m[12] = position.x;
    m.m[13] = position.y;
    m.m[14] = position.z;
    Axes(m);
}

void HelperDraw::SolidSphere(const Vec3& centre, float radius, u32 colour)
{
    // The alpha of the given colour is replaced by 0x99, that is 153 of 255 or 0.6. Flag 2 sets
    // the transparent pin and leaves the light pin at 0.
    if (s_helper)
        RecordCentre(ST_SOLID_SPHERE, centre, radius, (colour & 0x00FFFFFFu) | 0x99000000u, 2);
}

void HelperDraw::SolidBox(const Vec3& min, const Vec3& max, const Matrix4& transform, u32 colour, float alpha)
{
    // Only an alpha below 1 sets flag 2, the transparent pin; a box at full alpha is drawn with
    // both pins at 0.
    if (s_helper)
        RecordMatrix(ST_SOLID_BOX, BoxMatrix(min, max, transform), WithAlpha(colour, alpha), alpha < 1.0f ? 2 : 0);
}

// Records a box with a texture on each face. The slot after the matrix carries the texture scale
// for the three axes.
void HelperDraw::TexturedBox(const Vec3& min, const Vec3& max, const Matrix4& transform, Texture* texture,
                             float alpha, float repeat)
{
    if (!s_helper || !texture)
        return;
    const u32 slot = MatrixSlots(BoxMatrix(min, max, transform), 1);
    if (slot == HELPER_NO_PARAMS)
        return;
    float* scale = GetParams(slot + 4);
    // The scale says how often the texture repeats along each axis: a box 6 wide with a repeat of
    // 2 gets 3. A repeat of 0 or less spreads the texture once over each face.
    if (repeat > 0.0f) {
        scale[0] = (max.x - min.x) / repeat;
        scale[1] = (max.y - min.y) / repeat;
        scale[2] = (max.z - min.z) / repeat;
    } else {
        scale[0] = scale[1] = scale[2] = 1.0f;
    }
    scale[3] = 0.0f;
    // The texture is held before the command is recorded, so no command can name a texture without
    // a reference. If this fails, the slots stay unused until the side is recorded again.
    if (!s_helper->HoldTexture(texture))
        return;
    RenderCommand* c = Record(ST_TEXTURED_BOX);
    c->w[1].u = WithAlpha(0xFFFFFFFFu, alpha);
    c->w[2].u = slot;
    c->w[3].p = texture;
}

// The pixels flag ends up in the type pin of the 2D material. The colour is sent with the command
// as well as in the vertices.
void HelperDraw::Line2D(float x0, float y0, float x1, float y1, u32 colour, bool pixels)
{
    HelperDraw* h = s_helper;
    if (!h)
        return;
    const u32 first = h->m_storeCount;
    HelperVertex* v = h->ReserveStore(2, HELPER_STORE_SIZE - 1);
    if (!v)
        return;
    v[0] = {x0, y0, 0, colour};
    v[1] = {x1, y1, 0, colour};
    RenderCommand* c = Record(ST_LINE2D);
    c->w[1].u = colour;
    c->w[2].u = first;
    c->w[3].u = pixels ? 1 : 0;
}

// Points are packed pairs of x and y, and count is the number of points, not lines. They are drawn
// as one joined strip.
void HelperDraw::Lines2D(const float* points, u32 count, u32 colour)
{
    HelperDraw* h = s_helper;
    if (!h || !points || count == 0)
        return;
    const u32 first = h->m_storeCount;
    HelperVertex* v = h->ReserveStore(count, HELPER_STORE_SIZE - 2);
    if (!v)
        return;
    // Only the position is written; the colour of the strip travels in the command.
    for (u32 i = 0; i < count; ++i) {
        v[i].x = points[2 * i];
        v[i].y = points[2 * i + 1];
        v[i].z = 0;
    }
    RenderCommand* c = Record(ST_LINES2D);
    c->w[1].u = first;
    c->w[2].u = count;
    c->w[3].u = colour;
}

namespace {

u32 RectSlots(float left, float top, float right, float bottom, u32 extra = 0)
{
    const u32 slot = HelperDraw::AllocParams(1 + extra);
    if (slot != HELPER_NO_PARAMS) {
        // Right and bottom become width and height: (10, 20, 110, 70) is stored as 10, 20, 100,
        // 50. The executors pass this on as it is.
        const float r[4] = {left, top, right - left, bottom - top};
        std::memcpy(HelperDraw::GetParams(slot), r, sizeof(r));
    }
    return slot;
}

} // namespace

void HelperDraw::TexturedRect2D(float left, float top, float right, float bottom, Texture* texture, float alpha)
{
    if (!s_helper || !texture)
        return;
    const u32 slot = RectSlots(left, top, right, bottom);
    if (slot == HELPER_NO_PARAMS)
        return;
    // As in TexturedBox, the reference comes first and the command second.
    if (!s_helper->HoldTexture(texture))
        return;
    RenderCommand* c = Record(ST_TEXTURED_RECT2D);
    c->w[1].p = texture;
    c->w[2].u = slot;
    c->w[3].f = alpha;
}

void HelperDraw::Rect2D(float left, float top, float right, float bottom, u32 colour, bool pixels, float alpha)
{
    if (!s_helper)
        return;
    const u32 slot = RectSlots(left, top, right, bottom);
    if (slot == HELPER_NO_PARAMS)
        return;
    RenderCommand* c = Record(ST_RECT2D);
    // The alpha byte of the given colour is replaced by the alpha argument.
    c->w[1].u = WithAlpha(colour, alpha);
    c->w[2].u = slot;
    c->w[3].u = pixels ? 1 : 0;
}

void HelperDraw::GradientRect2D(float left, float top, float right, float bottom)
{
    if (!s_helper)
        return;
    const u32 slot = RectSlots(left, top, right, bottom, 1);
    if (slot == HELPER_NO_PARAMS)
        return;
    // When executed, the first number sets the type pin if it is not 0, and the second does the
    // same for the pin PIN_USER1. Here that makes 1 and 0.
    const float vector[4] = {1, 0, 0, 0};
    std::memcpy(GetParams(slot + 1), vector, sizeof(vector));
    RenderCommand* c = Record(ST_GRADIENT_RECT2D);
    c->w[1].u = slot;
    c->w[2].u = 0xFFFF0000u;
    c->w[3].u = 0xFF800000u;
}

Geometry* HelperDraw::GetQuadGeometry()
{
    return s_helper ? s_helper->m_meshes[HELPER_MESH_QUAD] : nullptr;
}

// Records nothing: the quad is drawn during this call, so it belongs where drawing is allowed and
// not among the recorders.
void HelperDraw::Quad(MaterialInst* inst)
{
    if (s_helper && inst)
        MeshRenderer::DrawMeshNow(s_helper->m_meshes[HELPER_MESH_QUAD], inst);
}

// --- Execution -------------------------------------------------------------------

void HelperDraw::Execute(const RenderCommand& command)
{
    // The hook is a plain function, so this passes the command on to the helper, if there is one.
    if (s_helper)
        s_helper->ExecuteCommand(command);
}

namespace {

// Reads the caller's arrays of a reference form at draw time.
struct RefSource {
    const float* positions;
    const void* colours;
    u32 positionStride;
    u32 colourStride;
    u32 first;      // first element of this batch
    u32 count;      // elements of the whole array
    u32 colourEach; // vertices per colour
    u32 colour;     // when there are no colours
    bool linePairs = false; // two points per record (LinesRef)
};

const HelperVertex* NextRef(void* user, u32 i, HelperVertex& v)
{
    const RefSource& s = *static_cast<const RefSource*>(user);
    // The modulo needs a count above 0, which holds because the recorders refuse empty arrays.
    const u32 e = (s.first + i) % s.count; // a closed strip's last vertex is the first again
    const Vec3 p = s.linePairs ? LinePointAt(s.positions, e, s.positionStride) : PointAt(s.positions, e, s.positionStride);
    v = {p.x, p.y, p.z, ColourAt(s.colours, e / s.colourEach, s.colourStride, s.colour)};
    return &v;
}

// Draws `total` vertices of the source in batches of at most `batch` vertices; a strip
// batch repeats the previous batch's last vertex so that the strip stays joined.
void DrawRefBatches(HelperExec& x, Geometry* scratch, RefSource src, u32 total, u32 batch, u32 type)
{
    const bool strip = type == PRIM_LINE_STRIP;
    u32 done = 0;
    while (done < total) {
        // A strip of 10 vertices in batches of 4 is sent as 0 to 3, 3 to 6 and 6 to 9. Lists start
        // each batch where the last one ended.
        const u32 start = strip && done > 0 ? done - 1 : done;
        const u32 n = total - start < batch ? total - start : batch;
        src.first = start;
        // Without scratch memory the rest of the shape is dropped; batches already drawn stay.
        if (!FillScratch(scratch, n, NextRef, &src))
            return;
        x.Draw(scratch, 0, n, type);
        done = start + n;
        // A strip batch of one vertex would end where it began, and the loop would not come to an
        // end.
        if (strip && n < 2)
            break;
    }
}

} // namespace

// Draws one recorded command. Each case fetches its slots, sets pins, parameters and states
// through x, and draws from the store, the scratch geometry or a unit mesh.
void HelperDraw::ExecuteCommand(const RenderCommand& c)
{
    const u32 subtype = c.w[0].u;
    if (subtype >= HELPER_SUBTYPE_COUNT)
        return;
    // Relies on the grouping of the Subtype values, so the ranges are tested from the top down.
    const u32 which = subtype >= ST_TEXTURED_RECT2D ? HELPER_RECT2D
                      : subtype >= ST_LINE2D        ? HELPER_COMMON2D
                                                    : HELPER_COMMON3D;
    // The reference of a recorded texture is held by the helper until the list is done
    // with (HoldTexture), so a list drawn twice or never stays sound.
    Texture* texture = subtype == ST_TEXTURED_BOX       ? static_cast<Texture*>(const_cast<void*>(c.w[3].p))
                       : subtype == ST_TEXTURED_RECT2D ? static_cast<Texture*>(const_cast<void*>(c.w[1].p))
                                                       : nullptr;
    // No instance means its pattern was missing or is not loaded yet; the shape is left out.
    if (!m_instances[which])
        return;
    // Its destructor takes back pins and states on each way out of the switch, so a case may break
    // at any point.
    HelperExec x(*this, which);
    const float* identity = IDENTITY.m;
    switch (subtype) {
    case ST_LINE:
        // Among the 3D shapes, those with colours in their vertices set this pin and send no
        // colour. The others leave it at 0 and send one colour as a parameter.
        x.Pin(PIN_USER0, 1);
        x.Matrix(identity);
        x.Draw(m_storeGeometry, c.w[1].u, 2, PRIM_LINES);
        break;
    case ST_STRIP:
        x.Matrix(identity);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[3].u);
        x.Draw(m_storeGeometry, c.w[2].u, c.w[1].u, PRIM_LINE_STRIP);
        break;
    case ST_STRIP_REF: {
        const float* s = Slots(c.w[1].u, 1);
        if (!s || !c.w[2].p)
            break;
        const u32 count = Word(s, 0);
        const bool closed = Word(s, 2) != 0;
        x.Matrix(identity);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, Word(s, 3));
        RefSource src{static_cast<const float*>(c.w[2].p), nullptr, Word(s, 1), 0, 0, count, 1, 0};
        // A closed strip asks for one vertex more than there are; NextRef wraps that index back to
        // the first point.
        DrawRefBatches(x, m_scratch, src, closed ? count + 1 : count, HELPER_SCRATCH_VERTICES, PRIM_LINE_STRIP);
        break;
    }
    case ST_LINES: {
        const float* m = Slots(c.w[2].u, 4);
        if (!m)
            break;
        x.Pin(PIN_USER0, 1);
        x.Matrix(m);
        x.Draw(m_storeGeometry, c.w[3].u, 2 * c.w[1].u, PRIM_LINES);
        break;
    }
    case ST_LINES_REF: {
        const float* m = Slots(c.w[2].u, 6);
        if (!m)
            break;
        x.Pin(PIN_USER0, 1);
        x.Matrix(m);
        // The source counts points, two per line, so its count is doubled and each colour serves
        // two vertices.
        RefSource src{static_cast<const float*>(GetPointer(m + 16)), GetPointer(m + 18), Word(m + 20, 0),
                      Word(m + 20, 1), 0, 2 * c.w[1].u, 2, 0xFFFFFFFFu, true};
        // The batch size is even, so a line is not split between two batches.
        if (src.positions)
            DrawRefBatches(x, m_scratch, src, 2 * c.w[1].u, 2 * LINE_BATCH, PRIM_LINES);
        break;
    }
    case ST_POINTS:
    case ST_POINTS_REF: {
        const float* m = Slots(c.w[1].u, 5);
        if (!m)
            break;
        float size = BitsFloat(Word(m + 16, 1));
        // Keeps the size between 1 and 10. NaN fails the first comparison and becomes 1.
        size = size >= 1.0f ? (size <= 10.0f ? size : 10.0f) : 1.0f;
        x.Pin(PIN_USER0, 1);
        x.Matrix(m);
        x.Push(SK_POINT_SIZE, FloatBits(size));
        // The limits pushed here match the range the size was clamped to, so the device does not
        // narrow it further.
        x.Push(SK_POINT_SIZE_MIN, FloatBits(1.0f));
        x.Push(SK_POINT_SIZE_MAX, FloatBits(10.0f));
        if (subtype == ST_POINTS) {
            x.Draw(m_storeGeometry, c.w[3].u, c.w[2].u, PRIM_POINTS);
        } else if (c.w[2].p) {
            const u32 count = Word(m + 16, 0);
            RefSource src{static_cast<const float*>(c.w[2].p), c.w[3].p, Word(m + 16, 2), Word(m + 16, 3), 0, count, 1,
                          0xFFFFFFFFu};
            DrawRefBatches(x, m_scratch, src, count, POINT_BATCH, PRIM_POINTS);
        }
        break;
    }
    case ST_WIRE_TRIANGLES:
    case ST_TRIANGLES: {
        const float* m = Slots(c.w[1].u, 5);
        if (!m)
            break;
        x.Pin(PIN_USER0, 1);
        x.Matrix(m);
        x.Push(SK_CULL, Word(m + 16, 3));
        x.Push(SK_FILL, 1);
        if (subtype == ST_WIRE_TRIANGLES) {
            x.Draw(m_storeGeometry, c.w[3].u, 3 * c.w[2].u, PRIM_TRIANGLES);
        } else if (c.w[2].p) {
            const u32 count = Word(m + 16, 0);
            // Three points of 12 bytes in each 40-byte record: read as points 40 bytes
            // apart within a record, records 40 bytes apart.
            struct TriSource {
                const u8* triangles;
                const u8* colours;
                u32 first;
            };
            auto next = [](void* user, u32 i, HelperVertex& v) -> const HelperVertex* {
                const TriSource& s = *static_cast<const TriSource*>(user);
                // In the first batch, vertex 7 is the second point of triangle 2 and is read 2 *
                // 40 + 12 = 92 bytes from the start.
                const u32 t = s.first + i / 3;
                float p[3];
                std::memcpy(p, s.triangles + static_cast<size_t>(t) * TRIANGLE_RECORD + (i % 3) * 12, sizeof(p));
                u32 colour = 0xFFFFFFFFu;
                if (s.colours)
                    std::memcpy(&colour, s.colours + static_cast<size_t>(t) * TRIANGLE_RECORD, 4);
                v = {p[0], p[1], p[2], colour};
                return &v;
            };
            // Counted in whole triangles, so none is split between two batches.
            const u32 batch = HELPER_SCRATCH_VERTICES / 3;
            for (u32 done = 0; done < count;) {
                const u32 n = count - done < batch ? count - done : batch;
                TriSource src{static_cast<const u8*>(c.w[2].p), static_cast<const u8*>(c.w[3].p), done};
                if (!FillScratch(m_scratch, 3 * n, next, &src))
                    break;
                x.Draw(m_scratch, 0, 3 * n, PRIM_TRIANGLES);
                done += n;
            }
        }
        break;
    }
    case ST_ARROW:
    case ST_ARROW_BUNDLE: {
        const float* s = Slots(c.w[2].u, 2);
        if (!s)
            break;
        // Only the end points were recorded; the matrix is worked out here, when the arrow is
        // drawn.
        x.Matrix(Keep(ArrowMatrix({s[0], s[1], s[2]}, {s[4], s[5], s[6]}), m_rows));
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        x.Draw(m_meshes[subtype == ST_ARROW ? HELPER_MESH_ARROW : HELPER_MESH_ARROW_BUNDLE]);
        break;
    }
    case ST_CIRCLE: {
        const float* s = Slots(c.w[2].u, 2);
        if (!s)
            break;
        // The circle is scaled by its radius and turned to face the axis. The centre is written
        // afterwards, so neither step can move it.
        Matrix4 m = Matrix4::Multiply(Scale(s[3], s[3], s[3]), Matrix4::FromDirection({s[4], s[5], s[6]}));
        m.m[12] = s[0];
        m.m[13] = s[1];
        m.m[14] = s[2];
        x.Matrix(Keep(m, m_rows));
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        x.Draw(m_meshes[HELPER_MESH_CIRCLE]);
        break;
    }
    case ST_SPHERE:
    case ST_SPHERE_CIRCLES:
    case ST_SOLID_SPHERE: {
        const float* s = Slots(c.w[2].u, 1);
        if (!s)
            break;
        x.Matrix(Keep(ScaleTranslate(s[3], {s[0], s[1], s[2]}), m_rows));
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        if (subtype == ST_SOLID_SPHERE) {
            // Unpacks the flags of the recorder: SolidSphere sends 2, which gives light 0 and
            // transparent 1.
            x.Pin(PIN_LIGHT, c.w[3].u & 1);
            x.Pin(PIN_TRANSPARENT, (c.w[3].u >> 1) & 1);
            x.Push(SK_DEPTH, 2);
        }
        x.Draw(m_meshes[subtype == ST_SPHERE          ? HELPER_MESH_RING_SPHERE
                        : subtype == ST_SPHERE_CIRCLES ? HELPER_MESH_THREE_CIRCLES
                                                       : HELPER_MESH_SOLID_SPHERE]);
        break;
    }
    case ST_SPHERE_TRANSFORMED:
    case ST_CIRCLES_TRANSFORMED:
    case ST_CYLINDER:
    case ST_BOX:
    case ST_SOLID_SPHERE_TRANSFORMED:
    case ST_SOLID_BOX: {
        const float* m = Slots(c.w[2].u, 4);
        if (!m)
            break;
        x.Matrix(m);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        // The ring sphere is the choice for ST_SPHERE_TRANSFORMED, which none of the tests below
        // names.
        u32 mesh = HELPER_MESH_RING_SPHERE;
        if (subtype == ST_CIRCLES_TRANSFORMED)
            mesh = HELPER_MESH_THREE_CIRCLES;
        else if (subtype == ST_CYLINDER)
            mesh = HELPER_MESH_WIRE_CYLINDER;
        else if (subtype == ST_BOX)
            mesh = HELPER_MESH_WIRE_BOX;
        else if (subtype == ST_SOLID_SPHERE_TRANSFORMED || subtype == ST_SOLID_BOX) {
            mesh = subtype == ST_SOLID_BOX ? HELPER_MESH_SOLID_BOX : HELPER_MESH_SOLID_SPHERE;
            x.Pin(PIN_LIGHT, c.w[3].u & 1);
            x.Pin(PIN_TRANSPARENT, (c.w[3].u >> 1) & 1);
            x.Push(SK_DEPTH, 2);
        }
        x.Draw(m_meshes[mesh]);
        break;
    }
    case ST_FRUSTUM:
        x.Pin(PIN_USER0, 1);
        x.Matrix(identity);
        x.Draw(m_storeGeometry, c.w[2].u, c.w[1].u, PRIM_LINE_STRIP);
        break;
    case ST_AXES: {
        const float* m = Slots(c.w[1].u, 4);
        if (!m)
            break;
        x.Pin(PIN_USER0, 1);
        x.Matrix(m);
        x.Draw(m_meshes[HELPER_MESH_AXES]);
        break;
    }
    case ST_TEXTURED_BOX: {
        const float* m = Slots(c.w[2].u, 5);
        if (m) {
            x.Matrix(m);
            x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
            x.Pin(PIN_TYPE, 1);
            x.Pin(PIN_TRANSPARENT, (c.w[1].u >> 24) != 0);
            x.Push(SK_DEPTH, 2);
            // The slot after the matrix holds the repeat factors that TexturedBox worked out.
            x.Float4(COMMON_USER_PARAM1_FLOAT4, m + 16);
            x.DrawTextured(m_meshes[HELPER_MESH_SOLID_BOX], texture);
        }
        break;
    }
    case ST_QUAD: {
        const float* m = Slots(c.w[2].u, 4);
        if (!m)
            break;
        x.Matrix(m);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        x.Pin(PIN_TRANSPARENT, (c.w[1].u >> 24) != 0);
        x.Push(SK_CULL, c.w[3].u);
        x.Push(SK_DEPTH, 2);
        x.Draw(m_meshes[HELPER_MESH_QUAD]);
        break;
    }
    case ST_LINE2D:
        x.Pin(PIN_TYPE, c.w[3].u != 0);
        // The mesh material of this group gets no matrix; the points go to the shader as recorded.
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        x.Draw(m_storeGeometry, c.w[2].u, 2, PRIM_LINES);
        break;
    case ST_LINES2D_OVERLAY:
    case ST_LINES2D:
        x.Pin(PIN_TYPE, subtype == ST_LINES2D ? 1 : 0);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[3].u);
        x.Draw(m_storeGeometry, c.w[1].u, c.w[2].u, PRIM_LINE_STRIP);
        break;
    case ST_TEXTURED_RECT2D: {
        const float* r = Slots(c.w[2].u, 1);
        if (r) {
            x.Pin(PIN_TEXTURED, 1);
            x.Pin(PIN_TYPE, 1);
            // White leaves the texture's colours as they are under a multiply; the alpha arrives
            // as a float in the command, not as a byte in a colour word.
            const float colour[4] = {1, 1, 1, c.w[3].f};
            x.Float4(COMMON_USER_PARAM0_FLOAT4, colour);
            x.Float4(COMMON_USER_PARAM1_FLOAT4, r);
            x.DrawTextured(m_meshes[HELPER_MESH_QUAD], texture);
        }
        break;
    }
    case ST_RECT2D: {
        const float* r = Slots(c.w[2].u, 1);
        if (!r)
            break;
        x.Pin(PIN_TYPE, c.w[3].u != 0);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[1].u);
        // The unit quad has no matrix here: left, top, width and height go to the shader as one
        // parameter.
        x.Float4(COMMON_USER_PARAM1_FLOAT4, r);
        x.Draw(m_meshes[HELPER_MESH_QUAD]);
        break;
    }
    case ST_GRADIENT_RECT2D: {
        const float* r = Slots(c.w[1].u, 2);
        if (!r)
            break;
        x.Pin(PIN_USER0, 1);
        // r points at floats, so r[4] and r[5] are the first two numbers of the second slot, the
        // vector that GradientRect2D stored.
        x.Pin(PIN_USER1, r[5] != 0.0f);
        x.Pin(PIN_TYPE, r[4] != 0.0f);
        x.Colour(COMMON_USER_PARAM0_FLOAT4, c.w[2].u);
        x.Colour(COMMON_USER_PARAM2_FLOAT4, c.w[3].u);
        x.Float4(COMMON_USER_PARAM1_FLOAT4, r);
        x.Draw(m_meshes[HELPER_MESH_QUAD]);
        break;
    }
    case ST_COLOUR_RECT2D: {
        const float* r = Slots(c.w[1].u, 2);
        if (!r)
            break;
        x.Pin(PIN_USER0, 1);
        x.Pin(PIN_USER1, 2);
        x.Pin(PIN_TYPE, c.w[2].u != 0);
        // The second slot holds four packed colours as raw words, so they are read with Word and
        // not as floats.
        x.Colour(COMMON_USER_PARAM0_FLOAT4, Word(r + 4, 0));
        x.Colour(COMMON_USER_PARAM2_FLOAT4, Word(r + 4, 1));
        x.Colour(COMMON_USER_PARAM3_FLOAT4, Word(r + 4, 2));
        x.Colour(COMMON_USER_PARAM0_FLOAT, Word(r + 4, 3));
        x.Float4(COMMON_USER_PARAM1_FLOAT4, r);
        x.Draw(m_meshes[HELPER_MESH_QUAD]);
        break;
    }
    default: break;
    }
}

} // namespace zel::rend
