// A loaded model: meshes (static geometry), skins (rows of materials and the meshes
// each shows), the skeleton, bounds, the collision model, decal geometry and hit boxes.
// Models are made and cached by the ModelManager and loaded from a name:
//
//   name.model   description text (mesh, physics, skin, moverBone, hitBoxes statements)
//   name.mdl     mesh chunk file: meshes (0), skeleton (1), decal geometry (7)
//   name.mdf     skin file: the materials of a skin
//   name.mdp     collision chunk file: the collision model (10)
//
// Without a description the model is read from its ".mdl", ".mdf" and ".mdp" siblings
// with one skin "default". Holders count their references (AddRef / Release); the last
// Release hands the model back to its manager. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "engine/DecalsSystem.h"
#include "engine/ModelSkeleton.h"
#include "engine/Sequence.h"
#include "kernel/FixedString.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {

class ChunkFileReader;
class Lexan;
class ModelManager;
struct PhysicsModel;

namespace rend {
class Geometry;
class Material;
} // namespace rend

constexpr const char* MODEL_CONTAINER = "MODEL";
enum ModelChunkType : u32 {
    MODEL_CHUNK_MESH = 0,
    MODEL_CHUNK_SKELETON = 1,
    MODEL_CHUNK_ANIMATION = 2,
    MODEL_CHUNK_DECAL_GEOMETRY = 7,
    MODEL_CHUNK_COLLISION = 10,
};

constexpr u32 MESH_HEADER_SIZE = 128;
constexpr u32 MODEL_MAX_MESHES = 2500;
// A skin row has one slot per material index in use: indices from here on are refused.
constexpr u32 MODEL_MAX_MATERIALS = 4096;
constexpr u32 MODEL_MAX_HITBOXES = 32;
// Skins of one model: each has a row of one slot per material index.
constexpr u32 MODEL_MAX_SKINS = 256;
constexpr u32 MODEL_MAX_SEQUENCES = 1024;
constexpr u32 MODEL_SKIN_NAME_SIZE = 32;
constexpr u32 DECAL_HEADER_SIZE = 8;
constexpr u32 DECAL_RECORD_SIZE = 52;
constexpr u32 DECAL_RANGE_SIZE = 12;
constexpr float MODEL_EMPTY_BOUND = 3.4028235e38f;

struct ModelMesh {
    rend::Geometry* geometry = nullptr; // one reference
    u32 material = 0;                   // slot in a skin's row
    i32 firstBone = -1;                 // -1: all bones from 0
    u32 boneCount = 0;
    u32 valueA = 0;
    u32 valueB = 0;
    u32 valueC = 0;
};

// One mesh's corners read back from its mesh file, for users that build geometry of their
// own from a model (the particle model visualizer): position, normal and the first
// texture coordinate of each vertex, and the triangle list.
struct ModelMeshVertices {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;
    std::vector<float> uvs; // two per vertex
    std::vector<u16> indices;
};

struct ModelSkin {
    u32 row = 0; // its row of material slots (shared by skins of one skin file)
    FixedString<MODEL_SKIN_NAME_SIZE> name;
    u32 meshMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // Meshes from index 64 on are always shown.
    bool ShowsMesh(u32 mesh) const { return mesh >= 64 || (meshMask[mesh >> 5] >> (mesh & 31) & 1u) != 0; }
};

struct HitBox {
    i32 type = 0;
    Vec3 origin;
    Vec3 extents;
    i32 bone = -1;
    FixedString<32> boneName;
};

// One decal geometry record: pointers into the model's copies of the chunk's blocks.
struct DecalGeometryRecord {
    u32 format = 0; // a basic vertex format
    const u8* vertices = nullptr;
    const u16* indices = nullptr;
    const u16* second = nullptr; // null without a second index block
    const float* centres = nullptr;
    float reach = 0.0f;
    u32 triangleCount = 0;
};

struct DecalGeometry {
    std::vector<u8> vertices;
    std::vector<u16> indices;
    std::vector<u16> second;
    std::vector<float> centres;
    std::vector<DecalGeometryRecord> records;
    // The records as the decal system clips them (parallel to records).
    std::vector<DecalMesh> meshes;
    // Entries a warp weight array needs: the highest render index plus one.
    u32 renderVertexCount = 0;
    void Clear() { *this = DecalGeometry(); }
};

// The activity names; game code stores activities by their index.
namespace activity {
constexpr u32 COUNT = 134;
constexpr u32 NONE = 134; // none or unknown
// Exact comparison in table order; NONE when unknown.
u32 FromName(const char* name);
// "" for NONE and past the table.
const char* GetName(u32 activity);
} // namespace activity

namespace pose_parameter {
constexpr u32 COUNT = 6; // MoveYaw, AimYaw, AimPitch, MoveRoll, LeftButton, RightButton
constexpr u32 NONE = 6;
u32 FromName(const char* name);
} // namespace pose_parameter

class RenderModel {
public:
    explicit RenderModel(ModelManager* owner = nullptr, bool keep = false);
    ~RenderModel();
    RenderModel(const RenderModel&) = delete;
    RenderModel& operator=(const RenderModel&) = delete;

    // Fills an empty model from its name; false leaves what was made released.
    bool Load(const char* name);
    // Fills an empty model from a description text in memory; the files it names are
    // read as for Load.
    bool LoadFromText(const char* name, const char* text, u32 length);
    // Reads further "anim" statements of a description into a loaded model (the animation
    // preview adds a sequence this way); other statements are errors of the text. False
    // when none was added.
    bool LoadDescription(Lexan& lex);
    // Releases everything the model holds; it is then empty.
    void Unload();

    // Reads a ".mdl" into the model (only one per model).
    static bool LoadMesh(RenderModel& model, const char* fileName);
    // The same over a file image in memory (fileName names it in messages).
    static bool LoadMeshImage(RenderModel& model, const char* fileName, const void* image, u32 size);
    // The corners of mesh `mesh` of a mesh file, checked as LoadMesh checks them; false with
    // an ERROR when the file or mesh is not there or its first stream has no position and
    // normal to read.
    static bool ReadMeshVertices(const char* fileName, u32 mesh, ModelMeshVertices& out);
    // One decal geometry chunk; a refused chunk only loses the decal geometry.
    static bool LoadGeomData(const ChunkFileReader& file, u32 chunk, RenderModel& model);
    // The collision model of a ".mdp"; a missing file or chunk is no failure.
    static bool LoadPhysics(const char* fileName, RenderModel& model);

    // Holders' references: the count reaching 0 or below hands the model to its owner.
    i32 AddRef() { return ++m_refCount; }
    i32 Release();
    i32 GetRefCount() const { return m_refCount; }
    ModelManager* GetOwner() const { return m_owner; }
    bool GetKeep() const { return m_keep; }
    void SetKeep(bool keep) { m_keep = keep; }

    const char* GetName() const { return m_name.CStr(); }
    // The mesh file the meshes came from ("" before one was read).
    const char* GetMeshFileName() const { return m_meshFile.CStr(); }
    // First bone of that name (exact; null matches an empty name), or -1.
    i32 GetBoneIndex(const char* name) const;
    // First skin of that name (exact), or -1.
    i32 GetSkinIndex(const char* name) const;

    u32 GetMeshCount() const { return u32(m_meshes.size()); }
    const ModelMesh& GetMesh(u32 i) const { return m_meshes[i]; }
    u32 GetSkinCount() const { return u32(m_skins.size()); }
    const ModelSkin& GetSkin(u32 i) const { return m_skins[i]; }
    u32 GetMaterialCount() const { return m_materialCount; }
    // Slot `material` of the skin's row (null only while loading).
    rend::Material* GetSkinMaterial(u32 skin, u32 material) const;
    const ModelSkeleton& GetSkeleton() const { return m_skeleton; }
    i32 GetMoverBone() const { return m_moverBone; }
    const Vec3& GetBoundsMin() const { return m_boundsMin; }
    const Vec3& GetBoundsMax() const { return m_boundsMax; }
    const PhysicsModel* GetCollisionModel() const { return m_collision; }
    const DecalGeometry& GetDecalGeometry() const { return m_decals; }
    u32 GetHitBoxCount() const { return m_hitBoxCount; }

    u32 GetSequenceCount() const { return u32(m_sequences.size()); }
    Sequence* GetSequence(u32 i) const { return m_sequences[i].get(); }
    // A random sequence of the activity, each winning by its share of the weights (the
    // kernel's 0..32767 generator); null when none has the activity.
    Sequence* SelectWeightedSequence(i32 activity) const;
    bool HasActivity(i32 activity) const;
    // The first TRANSITION sequence from one activity to the other, or null.
    Sequence* FindTransition(i32 from, i32 to) const;
    // The first sequence of that name (exact), or null.
    Sequence* FindSequence(const char* name) const;
    // Writes the edited sequences back into the ".model" text it was read from, through
    // a temporary file renamed over it; false (file untouched) with a WARNING otherwise.
    bool SaveDescription() const;
    // The developer edit menu (engine/ModelMenus.h).
    void ShowEditMenu();
    const HitBox& GetHitBox(u32 i) const { return m_hitBoxes[i]; }

private:
    friend class ModelLoader;

    i32 m_refCount = 0;
    ModelManager* m_owner = nullptr;
    bool m_keep = false;
    bool m_meshFileRead = false;
    FixedPath m_name;
    FixedPath m_meshFile;
    std::vector<ModelMesh> m_meshes;
    std::vector<ModelSkin> m_skins;
    std::vector<rend::Material*> m_slots; // skin rows of m_materialCount slots, one reference each
    u32 m_materialCount = 0;
    ModelSkeleton m_skeleton;
    i32 m_moverBone = -1;
    Vec3 m_boundsMin{MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND, MODEL_EMPTY_BOUND};
    Vec3 m_boundsMax{-MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND, -MODEL_EMPTY_BOUND};
    PhysicsModel* m_collision = nullptr;
    std::vector<std::unique_ptr<Sequence>> m_sequences;
    DecalGeometry m_decals;
    u32 m_hitBoxCount = 0;
    HitBox m_hitBoxes[MODEL_MAX_HITBOXES];
};

} // namespace zel
