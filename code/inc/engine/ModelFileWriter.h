// Writers of the model chunk formats, byte for byte what the readers take: mesh,
// skeleton, animation and decal geometry chunks and the "MODEL" chunk file around them.
// The tests, the fuzz seeds and the content generator build model files with them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/ModelSkeleton.h"
#include "kernel/Types.h"

namespace zel::models {

struct MeshStreamDesc {
    u32 stride = 0;
    std::vector<u8> bytes; // vertex count × stride for a sound file
};

struct MeshDesc {
    u32 headerSize = 128;
    std::string name;
    u32 material = 0;
    Vec3 min;
    Vec3 max;
    u32 format = 0;
    u32 vertexSize = 0;
    u32 vertexCount = 0;
    std::vector<MeshStreamDesc> streams;
    std::vector<u16> indices;
    u32 valueA = 0;
    u32 valueC = 0;
    i32 firstBone = -1;
    u32 boneCount = 0;
    u32 valueB = 0;
};

struct SkeletonDesc {
    u32 headerSize = 76;
    u32 influences = 0;
    u32 boxMask[8] = {};
    std::vector<ModelBone> bones;
    std::vector<ModelBox> boxes; // box count = boxes.size() unless boxCount is set
    i64 boxCount = -1;
};

struct AnimationKeyDesc {
    float time = 0.0f;
    Vec3 position;
    Quaternion rotation;
};

struct AnimationTrackDesc {
    u32 bone = 0;
    u32 kind = 0; // 0 position and rotation, 1 position, 2 rotation
    std::vector<AnimationKeyDesc> keys;
};

struct AnimationDesc {
    float length = 0.0f;
    u32 secondMask[8] = {};
    std::vector<AnimationTrackDesc> tracks; // the animated mask is made from their bones
};

struct DecalRecordDesc {
    u32 format = 0;
    u32 stride = 0;
    u32 triangleCount = 0;
    float reach = 0.0f;
    u32 firstIndex = 0;
    u32 firstVertexByte = 0;
    u32 firstCentre = 0;
};

struct DecalDesc {
    u32 headerSize = 8;
    std::vector<DecalRecordDesc> records;
    std::vector<u8> vertices;
    std::vector<u16> indices;
    std::vector<u16> second;
    std::vector<float> centres;
};

std::vector<u8> WriteMeshChunk(const MeshDesc& mesh);
std::vector<u8> WriteSkeletonChunk(const SkeletonDesc& skeleton);
std::vector<u8> WriteAnimationChunk(const AnimationDesc& animation);
std::vector<u8> WriteDecalChunk(const DecalDesc& decal);
// A chunk file image of the container "MODEL" holding the chunks {type, bytes} in order.
std::vector<u8> WriteModelFile(const std::vector<std::pair<u32, std::vector<u8>>>& chunks);

// A bone at the origin with its parent.
ModelBone MakeBone(const char* name, i32 parent);
// A box mesh on the basic layout "X" (12 bytes a vertex): 8 corners, 12 triangles.
MeshDesc MakeBoxMesh(const char* name, const Vec3& min, const Vec3& max, u32 material);

} // namespace zel::models
