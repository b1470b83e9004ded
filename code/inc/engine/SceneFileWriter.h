// Writers of the scene formats, byte for byte what the readers take: the quad-tree and
// portals chunks of a zone file and the ".map" text. The tests, the fuzz seeds and the
// content generator build levels with them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kernel/MathAabb.h"
#include "kernel/Types.h"

namespace zel::scenefile {

struct InnerNodeDesc {
    Aabb outer;
    Aabb cell;
    i32 children[4] = {-1, -1, -1, -1}; // >= 0 inner node, -1 end, <= -2 leaf (-c - 2)
};

struct BatchDesc {
    u16 lightmap = 0;
    u16 decalGeometry = 0;
    u16 firstTriangle = 0;
    u16 triangleCount = 0;
    float radiusSquared = 0.0f;
    u32 surfaceType = 0;
};

struct LeafDesc {
    Aabb outer;
    Aabb cell;
    Aabb geometry;
    std::vector<u32> parts;
    std::vector<BatchDesc> batches;
};

struct QuadTreeDesc {
    u32 headerSize = 96; // from 64 up; the header is zero-filled past its fields
    std::string name;
    u32 zoneIndex = 0;
    std::vector<std::string> lightmaps;
    std::vector<Plane> hullPlanes;
    std::vector<Vec3> hullPoints;
    std::vector<u32> neighbours;
    std::vector<InnerNodeDesc> inner;
    std::vector<LeafDesc> leaves;
    // When not negative, written as the byte size of the leaf section instead of the truth.
    i64 leafSectionSize = -1;
};

struct PortalDesc {
    u32 front = 0;
    u32 back = 0;
    u8 kind = 0; // 0 portal, otherwise occluder
    std::vector<Vec3> points;
};

struct MapDesc {
    std::vector<std::string> zones;
    std::vector<std::vector<u32>> pvs;                         // viewing zone, then visible zones
    std::vector<std::pair<std::vector<u32>, float>> waterZones; // zones and their height
};

std::vector<u8> WriteQuadTreeChunk(const QuadTreeDesc& tree);
std::vector<u8> WritePortalsChunk(const std::vector<PortalDesc>& portals);
std::string WriteMapText(const MapDesc& map);

// A zone of one inner node over one leaf covering the box, with the given mesh parts and
// no batches.
QuadTreeDesc MakeBoxZone(const char* name, u32 zoneIndex, const Aabb& box, const std::vector<u32>& parts);
// A quad of four points in the plane x = const, from (y0, z0) to (y1, z1).
PortalDesc MakeQuadPortal(u32 front, u32 back, float x, float y0, float z0, float y1, float z1, u8 kind = 0);
// The six planes of a box as a zone hull (inside: n . p - d >= 0).
std::vector<Plane> MakeBoxHull(const Aabb& box);
// A quad in the plane z = const from (x0, y0) to (x1, y1), facing -z (towards smaller z,
// where the camera of its front zone stands) or +z.
PortalDesc MakeQuadPortalZ(u32 front, u32 back, float z, float x0, float y0, float x1, float y1, bool facingMinusZ = true,
                           u8 kind = 0);

} // namespace zel::scenefile
