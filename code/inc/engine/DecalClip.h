// Decal clipping: the triangles of a DecalMesh that a DecalProjector's box can touch and
// that face its axis, clipped by the box's six planes (Sutherland-Hodgman) into a
// non-indexed triangle list of decal vertices.
//
// Source layouts: 6 XNpTn (zone meshes), 25 XN, 26 XNI, 27 XNIW (model meshes); any other
// gives no decal. Output formats: 11 XNpApT1Tn (static decals) and 16 XNT1IW (entity
// decals). The first texture coordinate carries the opacity in its integer part
// (DECAL_OPACITY_STEPS steps) and the atlas position in its fraction.
//
// Texture coordinates are measured from the box planes (variant 0); skid mark segments
// have side or end faces that meet at an angle, and their coordinates are measured around
// the line where those faces meet (variant 1 for the sides, 2 for the ends, 3 for both).
#pragma once

#include "engine/DecalsSystem.h"

namespace zel {

constexpr u32 DECAL_CLIP_MAX_POLYGON = 9;
constexpr u32 DECAL_CLIP_MAX_SOURCE_VERTEX = 32;

namespace DecalClip {

// One plane on a polygon of `count` vertices of `stride` bytes of the source layout;
// returns the output count (0 when all are outside).
u32 ClipPolygon(u32 format, const DecalPlane& plane, const u8* in, u32 count, u8* out);

// The vertex of the edge S→E at t, by the layout's rules (integers truncated).
void Interpolate(u32 format, const u8* s, const u8* e, float t, u8* out);

// The source vertex size of a clip format; 0 for an unsupported one.
u32 SourceStride(u32 format);

// The 3 × 3 inverse of the matrix whose rows are a, b, c (zero when singular), applied to
// (da, db, dc): the point where the three planes meet.
bool SolveCorner(const DecalPlane& a, const DecalPlane& b, const DecalPlane& c, Vec3& out);

// The variant of a projector: 0 box, 1 side faces meet, 2 end faces meet, 3 both.
u32 SelectVariant(const DecalProjector& projector);

// Clips `triangles` selected triangles (three indices each) of the projector's mesh into
// out (capacity vertices of the output format); returns the vertices written, a multiple of
// three. u0, v0, du, dv: the type's atlas rectangle.
u32 ClipTriangles(const DecalProjector& projector, const u16* selected, u32 triangles, u32 outputFormat,
                  u32 variant, float u0, float v0, float du, float dv, u8* out, u32 capacity);

// Selects the triangles the box may touch (at most DECAL_MAX_SELECTED_TRIANGLES) into
// selected (3 × that many indices); returns the triangle count.
u32 SelectTriangles(const DecalProjector& projector, u16* selected);

} // namespace DecalClip

} // namespace zel
