// Mesh files: meshes into geometry, the checks that refuse a broken mesh chunk, the
// skeleton dispatch, decal geometry and the collision chunk of ".mdp" files.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/ModelTestUtil.h"
#include "kernel/ChunkFile.h"
#include "physics/PhysicsModel.h"
#include "rendersystem/VertexFormat.h"
#include "rendersystem/VertexWriter.h"

namespace zel::test {

using models::MeshDesc;

namespace {

using Chunks = std::vector<std::pair<u32, std::vector<u8>>>;

// Writes model files from descriptions, loads them into a RenderModel and checks both what a valid
// file yields and what a broken one leaves behind. A test builds chunks, adds them as files, calls
// StartData and then loads by name. Broken meshes or skeletons refuse the whole file and release
// geometry already made, while broken decal data costs only the decals. Error logs are captured
// before the load so that its messages can be checked, and LiveGeometries shows whether anything
// was left allocated. Box gives the valid mesh that most cases start from or damage.
MeshDesc Box(u32 material = 0)
{
    return models::MakeBoxMesh("box", Vec3(-1, -2, -3), Vec3(1, 2, 3), material);
}

class ModelMeshFile : public ModelDataTest {
protected:
    // Loads "m.mdl" into the model.
    bool LoadMesh(RenderModel& model) { return RenderModel::LoadMesh(model, "m.mdl"); }
};

} // namespace

// Layout 1 is a position alone, three floats of 4 bytes. If this size changed, the meshes written
// by the other tests would be refused for their vertex size.
TEST_F(ModelMeshFile, LayoutXIsTwelveBytes)
{
    StartData();
    ASSERT_NE(rend::VertexFormat::GetDesc(1), nullptr);
    EXPECT_EQ(rend::VertexFormat::GetDesc(1)->vertexSize, 12u) << "the writer's box mesh assumes it";
}

TEST_F(ModelMeshFile, SkeletonOnlyGivesNoMeshesAndOneMaterial)
{
    AddModelFile("m.mdl", {{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(ChainSkeleton(3))}});
    StartData();
    RenderModel model;
    ASSERT_TRUE(LoadMesh(model));
    EXPECT_EQ(model.GetMeshCount(), 0u);
    // The material count is the highest material index used plus one, and it is 1 even when no
    // mesh names a material.
    EXPECT_EQ(model.GetMaterialCount(), 1u);
    EXPECT_EQ(model.GetSkeleton().boneCount, 3u);
    EXPECT_EQ(model.GetBoneIndex("bone2"), 2);
    EXPECT_EQ(model.GetSkeleton().bones[2].parent, 1);
    LogCapture log(LOG_ERROR);
    // The first load filled the model, so a second one is refused before it can mix two files.
    EXPECT_FALSE(LoadMesh(model)) << "one mesh file per model";
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't read several meshes for 'm.mdl' model"));
}

TEST_F(ModelMeshFile, MeshesBecomeGeometryWithTheirRecordAndBounds)
{
    MeshDesc a = Box(2);
    a.valueA = 11;
    a.valueB = 22;
    a.valueC = 33;
    // Bones 1 and 2 of the three in the file. The skeleton chunk follows this mesh, so the bone
    // range can be judged only once the whole file has been read.
    a.firstBone = 1;
    a.boneCount = 2;
    MeshDesc b = models::MakeBoxMesh("far", Vec3(5, 5, 5), Vec3(6, 7, 8), 0);
    // The chunk of type 99 is one the loader doesn't know; it must be passed over without failing
    // the file.
    AddModelFile("m.mdl", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(a)},
                           {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(ChainSkeleton(3))},
                           {99, {1, 2, 3}},
                           {MODEL_CHUNK_MESH, models::WriteMeshChunk(b)}});
    StartData();
    {
        // The inner scope destroys the model before the live geometries are counted again.
        RenderModel model;
        ASSERT_TRUE(LoadMesh(model));
        ASSERT_EQ(model.GetMeshCount(), 2u);
        // The meshes use materials 2 and 0, so the count is 2 + 1 = 3, including index 1 which no
        // mesh uses.
        EXPECT_EQ(model.GetMaterialCount(), 3u);
        const ModelMesh& m = model.GetMesh(0);
        EXPECT_EQ(m.material, 2u);
        EXPECT_EQ(m.firstBone, 1);
        EXPECT_EQ(m.boneCount, 2u);
        EXPECT_EQ(m.valueA, 11u);
        EXPECT_EQ(m.valueB, 22u);
        EXPECT_EQ(m.valueC, 33u);
        EXPECT_EQ(m.geometry->GetVerticesInUse(), 8u);
        EXPECT_EQ(m.geometry->GetIndicesInUse(), 36u);
        EXPECT_EQ(m.geometry->GetRefCount(), 1);
        EXPECT_EQ(model.GetBoundsMin().x, -1.0f);
        EXPECT_EQ(model.GetBoundsMin().z, -3.0f);
        // The bounds enclose both meshes: the first reaches y = 2 and the second y = 7, while the
        // minimum still comes from the first.
        EXPECT_EQ(model.GetBoundsMax().y, 7.0f);
        EXPECT_EQ(model.GetBoundsMax().z, 8.0f);
        EXPECT_EQ(LiveGeometries(), 2u);
    }
    EXPECT_EQ(LiveGeometries(), 0u) << "the model's release frees its geometry";
}

TEST_F(ModelMeshFile, AStreamBeyondTheFormatIsAddedAndHoldsItsBytes)
{
    MeshDesc mesh = Box();
    // Format 1 describes a single stream, so this second one has no layout of its own and ends up
    // as an extra range of the geometry.
    models::MeshStreamDesc extra;
    extra.stride = 12;
    // 7 is odd, so the 96 values stay distinct even where they wrap at 256, and a shifted or
    // swapped copy can't compare equal.
    for (u32 i = 0; i < 8 * 12; ++i)
        extra.bytes.push_back(u8(i * 7 + 1));
    mesh.streams.push_back(extra);
    AddModelFile("m.mdl", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(mesh)}});
    StartData();
    RenderModel model;
    ASSERT_TRUE(LoadMesh(model));
    rend::Geometry* g = model.GetMesh(0).geometry;
    ASSERT_EQ(g->GetRangeCount(), 2u);
    for (u32 range = 0; range < 2; ++range) {
        rend::VertexWriter* w = g->Lock(8, 0, range, 0, 1);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->GetVertexBase(), nullptr);
        const std::vector<u8>& expected = range == 0 ? mesh.streams[0].bytes : extra.bytes;
        EXPECT_EQ(std::memcmp(w->GetVertexBase(), expected.data(), expected.size()), 0) << "range " << range;
        // Each range is unlocked before the next one is locked.
        g->Unlock();
    }
}

TEST_F(ModelMeshFile, TheMeshAfter2500FailsTheFileWithOneError)
{
    // One vertex and no indices, the smallest mesh the loader takes, because the file below holds
    // 2501 of them.
    MeshDesc tiny;
    tiny.name = "t";
    tiny.format = 1;
    tiny.vertexSize = 12;
    tiny.vertexCount = 1;
    tiny.streams.push_back({12, std::vector<u8>(12, 0)});
    const std::vector<u8> chunk = models::WriteMeshChunk(tiny);
    // One more than the limit, so the failure comes after the allowed number of meshes has been
    // read.
    Chunks chunks(MODEL_MAX_MESHES + 1, {MODEL_CHUNK_MESH, chunk});
    AddModelFile("m.mdl", chunks);
    StartData();
    LogCapture log(LOG_ERROR | LOG_FATAL);
    RenderModel model;
    EXPECT_FALSE(LoadMesh(model));
    // A mod's data error, not a fault of the program: one ERROR naming the file.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Model file 'm.mdl' has more than 2500 meshes; the model is refused"));
    EXPECT_EQ(model.GetMeshCount(), 0u);
    // Whatever was made for the meshes before the limit must be released too.
    EXPECT_EQ(LiveGeometries(), 0u);
}

namespace {

// One way to damage a valid file. The message is a fragment of the expected error, and the
// function is a plain pointer, so the lambdas in the table can't capture anything.
struct BrokenMesh {
    const char* what;
    void (*breakIt)(MeshDesc& mesh, models::SkeletonDesc& skeleton);
    const char* message;
};

// Each entry starts from a valid box mesh of 8 vertices and a chain of 3 bones and brings in one
// defect, so that the message shows which check caught it.
const BrokenMesh BROKEN_MESHES[] = {
    {"stream one vertex short", [](MeshDesc& m, models::SkeletonDesc&) { m.streams[0].bytes.resize(7 * 12); },
     "Stream 0 of mesh box of model file m.mdl"},
    {"stride not its layout's size",
     [](MeshDesc& m, models::SkeletonDesc&) {
         // The bytes grow along with the stride, 8 * 16 = 128, so the stream's length agrees with
         // it and only the stride is wrong.
         m.streams[0].stride = 16;
         m.streams[0].bytes.resize(8 * 16);
     },
     "Stream 0 of mesh box of model file m.mdl"},
    {"vertex size not the format's", [](MeshDesc& m, models::SkeletonDesc&) { m.vertexSize = 16; },
     "Wrong vertex format (may model file out of date?) in mesh box of model file m.mdl"},
    {"format field 31", [](MeshDesc& m, models::SkeletonDesc&) { m.format = 31; },
     "Wrong vertex format (may model file out of date?) in mesh box of model file m.mdl"},
    {"header size", [](MeshDesc& m, models::SkeletonDesc&) { m.headerSize = 124; },
     "Wrong mesh header (may model file format out of date?) in mesh box of model file m.mdl"},
    {"fewer streams than the format", [](MeshDesc& m, models::SkeletonDesc&) { m.streams.clear(); },
     "Vertex format streams number differ"},
    {"index equal to the vertex count", [](MeshDesc& m, models::SkeletonDesc&) { m.indices[5] = 8; },
     "Index 8 of mesh box of model file m.mdl is not below its vertex count 8"},
    {"index block cut", [](MeshDesc& m, models::SkeletonDesc&) {}, "Index data of mesh box"},
    {"material 5000", [](MeshDesc& m, models::SkeletonDesc&) { m.material = 5000; },
     "Material index 5000 of mesh box of model file m.mdl"},
    {"bones past the skeleton",
     [](MeshDesc& m, models::SkeletonDesc&) {
         // Bones 2 and 3 are asked for, but a skeleton of three ends at bone 2.
         m.firstBone = 2;
         m.boneCount = 2;
     },
     "lie outside the skeleton of 3 bones"},
    {"first bone past the skeleton",
     [](MeshDesc& m, models::SkeletonDesc&) {
         // The range is empty, yet its start is already past the last bone, and that alone is
         // refused.
         m.firstBone = 3;
         m.boneCount = 0;
     },
     "lie outside the skeleton of 3 bones"},
    {"bones without a skeleton",
     [](MeshDesc& m, models::SkeletonDesc& s) {
         s.bones.clear();
         // Naming even bone 0 needs a skeleton; an untouched Box loads without one.
         m.firstBone = 0;
     },
     "lie outside the skeleton of 0 bones"},
    {"skeleton parent past the bones", [](MeshDesc&, models::SkeletonDesc& s) { s.bones[1].parent = 3; },
     "bone 1 has parent 3 outside the skeleton"},
};

// Adds the table entry as a parameter to the mesh file fixture, so each defect runs as a test of
// its own.
class BrokenMeshFile : public ModelMeshFile, public ::testing::WithParamInterface<BrokenMesh> {};

} // namespace

// Puts a valid mesh in front of the damaged one, so that the failure comes when there is already
// something to undo.
TEST_P(BrokenMeshFile, FailsWithItsMessageAndLeavesNothing)
{
    MeshDesc good = Box();
    MeshDesc mesh = Box();
    models::SkeletonDesc skeleton = ChainSkeleton(3);
    GetParam().breakIt(mesh, skeleton);
    std::vector<u8> chunk = models::WriteMeshChunk(mesh);
    // This defect can't be put into a description, because the writer would write a matching size.
    // The finished chunk loses its last two bytes instead.
    if (std::string(GetParam().what) == "index block cut")
        chunk.resize(chunk.size() - 2);
    Chunks chunks = {{MODEL_CHUNK_MESH, models::WriteMeshChunk(good)}, {MODEL_CHUNK_MESH, chunk}};
    // With its bones cleared the skeleton is left out of the file, which gives the "skeleton of 0
    // bones" case.
    if (!skeleton.bones.empty())
        chunks.push_back({MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)});
    AddModelFile("m.mdl", chunks);
    StartData();
    LogCapture log(LOG_ERROR);
    RenderModel model;
    EXPECT_FALSE(LoadMesh(model));
    EXPECT_TRUE(log.Contains(LOG_ERROR, GetParam().message)) << GetParam().what;
    EXPECT_EQ(model.GetMeshCount(), 0u);
    // The skeleton has to be cleared as well, even where it was valid and only a mesh failed.
    EXPECT_EQ(model.GetSkeleton().boneCount, 0u);
    EXPECT_EQ(LiveGeometries(), 0u) << "the first mesh's geometry is released too";
}

// CaseName makes the test name from the entry's text and index, since GoogleTest doesn't allow
// spaces in names.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenMeshFile, ::testing::ValuesIn(BROKEN_MESHES),
                         [](const auto& info) { return CaseName(info.param.what, info.index); });

TEST_F(ModelMeshFile, FilesThatAreNoModelFilesAreRefused)
{
    // A well-formed chunk file of another container kind: it opens, and must then be refused
    // because it holds no model.
    ChunkFileWriter cameras(CHUNK_CONTAINER_CAMERAS);
    cameras.AddChunk(CHUNK_TYPE_CAMERA_PATH);
    std::string image(size_t(cameras.GetTotalSize()), '\0');
    cameras.Serialize(reinterpret_cast<u8*>(image.data()));
    AddFile("cam.mdl", image);
    AddFile("text.mdl", "hello");
    StartData();
    LogCapture log(LOG_ERROR);
    // One model serves all three attempts. A failed load doesn't count as its mesh file, or the
    // second attempt would report several meshes instead.
    RenderModel model;
    EXPECT_FALSE(RenderModel::LoadMesh(model, "missing.mdl"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Input model file 'missing.mdl' missing"));
    EXPECT_FALSE(RenderModel::LoadMesh(model, "text.mdl"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Input file 'text.mdl' not correct chunk file"));
    EXPECT_FALSE(RenderModel::LoadMesh(model, "cam.mdl"));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Input file 'cam.mdl' not correct model file"));
}

namespace {

// Two records over one vertex block: a triangle of layout "X" and one of "XC".
models::DecalDesc TwoRecordDecals(u32 headerSize)
{
    models::DecalDesc d;
    d.headerSize = headerSize;
    // This layout takes 16 bytes a vertex, 4 more than "X".
    const u32 xc = 4; // "XC"
    d.records.push_back({1, 12, 1, 2.5f, 0, 0, 0});
    // The second record starts at index 3, at vertex byte 36 (after three vertices of 12 bytes)
    // and at centre 1, counted in groups of three floats.
    d.records.push_back({xc, 16, 1, 4.0f, 3, 36, 1});
    // Three vertices of 12 bytes and three of 16 make 84 bytes. Each byte holds its own offset, so
    // a value read through a record tells where the record points.
    d.vertices.resize(36 + 3 * 16);
    for (size_t i = 0; i < d.vertices.size(); ++i)
        d.vertices[i] = u8(i);
    d.indices = {0, 1, 2, 2, 1, 0};
    d.centres = {1, 2, 3, 4, 5, 6};
    return d;
}

} // namespace

TEST_F(ModelMeshFile, DecalGeometryRecordsPointIntoTheirBlocks)
{
    // A header size of 12 is not the expected one. That is reported as an error, but the decals
    // are still read.
    AddModelFile("m.mdl", {{MODEL_CHUNK_MESH, models::WriteMeshChunk(Box())},
                           {MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(TwoRecordDecals(12))}});
    StartData();
    LogCapture log(LOG_ERROR);
    RenderModel model;
    ASSERT_TRUE(LoadMesh(model));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Wrong geom-data header of"));
    const DecalGeometry& d = model.GetDecalGeometry();
    ASSERT_EQ(d.records.size(), 2u) << "the records are read 12 bytes after the size word";
    EXPECT_EQ(d.records[0].format, 1u);
    EXPECT_EQ(d.records[0].reach, 2.5f);
    EXPECT_EQ(d.records[1].triangleCount, 1u);
    EXPECT_EQ(d.records[1].vertices - d.vertices.data(), 36);
    EXPECT_EQ(d.records[1].vertices[0], 36u);
    // The fourth index of the block, the first one of the second record.
    EXPECT_EQ(d.records[1].indices[0], 2u);
    // Centre 1 begins at float 3 of the block, whose value is 4.
    EXPECT_EQ(d.records[1].centres[0], 4.0f);
    EXPECT_EQ(d.records[0].second, nullptr);
}

TEST_F(ModelMeshFile, BadDecalGeometryLosesOnlyTheDecals)
{
    models::DecalDesc pastVertices = TwoRecordDecals(8);
    pastVertices.records[1].firstVertexByte = 40; // index 2 of "XC" reaches byte 88 of 84
    models::DecalDesc badStride = TwoRecordDecals(8);
    // Layout "X" has 12 bytes a vertex, so a stride of 16 contradicts the record's own format.
    badStride.records[0].stride = 16;
    models::DecalDesc pastCentres = TwoRecordDecals(8);
    // Centre 2 would take floats 6 to 8, but the block holds just six, 0 to 5.
    pastCentres.records[1].firstCentre = 2;
    std::vector<u8> cut = models::WriteDecalChunk(TwoRecordDecals(8));
    cut.resize(cut.size() - 4);
    const std::pair<std::vector<u8>, const char*> cases[] = {
        {models::WriteDecalChunk(pastVertices), "record 1 reaches past its data"},
        {models::WriteDecalChunk(badStride), "Wrong geom-data vertex format of"},
        {models::WriteDecalChunk(pastCentres), "record 1 reaches past its data"},
        {cut, "Geom-data chunk of '' corrupted"},
    };
    // All files are added before StartData; the second loop then loads them by the same numbering.
    for (size_t i = 0; i < std::size(cases); ++i)
        AddModelFile("m" + std::to_string(i) + ".mdl",
                     {{MODEL_CHUNK_MESH, models::WriteMeshChunk(Box())}, {MODEL_CHUNK_DECAL_GEOMETRY, cases[i].first}});
    StartData();
    for (size_t i = 0; i < std::size(cases); ++i) {
        LogCapture log(LOG_ERROR);
        RenderModel model;
        // The load succeeds in spite of the error, since a model can do without its decals.
        EXPECT_TRUE(RenderModel::LoadMesh(model, ("m" + std::to_string(i) + ".mdl").c_str())) << i;
        EXPECT_TRUE(log.Contains(LOG_ERROR, cases[i].second)) << i;
        EXPECT_TRUE(model.GetDecalGeometry().records.empty()) << i;
        EXPECT_EQ(model.GetMeshCount(), 1u) << i;
    }
}

TEST_F(ModelMeshFile, CollisionChunkIsFoundInTheMdp)
{
    PhysicsBlob blob;
    blob.bodies.push_back({});
    blob.bodies[0].boneName = "root";
    blob.bodies[0].shapeCount = 1;
    PhysicsBlobShape sphere;
    sphere.type = sdk::SHAPE_SPHERE;
    sphere.dimensions[0] = 0.5f;
    blob.shapes.push_back(sphere);
    // A chunk of another type comes first, so the collision chunk must be found by its type.
    AddModelFile("with.mdp", {{3, {1, 2}}, {MODEL_CHUNK_COLLISION, WritePhysicsBlob(blob)}});
    AddModelFile("without.mdp", {{MODEL_CHUNK_MESH, {}}});
    AddFile("text.mdp", "not a chunk file");
    StartData();
    LogCapture log(LOG_MASK_PROBLEMS);
    RenderModel without;
    // A file without the chunk is a success that leaves no collision model, while a missing file
    // returns false. Callers can tell the two apart although neither logs anything.
    EXPECT_TRUE(RenderModel::LoadPhysics("without.mdp", without));
    EXPECT_EQ(without.GetCollisionModel(), nullptr);
    EXPECT_FALSE(RenderModel::LoadPhysics("missing.mdp", without));
    EXPECT_TRUE(log.Lines().empty()) << "neither a file without the chunk nor a missing file says anything";

    RenderModel with;
    ASSERT_TRUE(RenderModel::LoadPhysics("with.mdp", with));
    ASSERT_NE(with.GetCollisionModel(), nullptr);
    EXPECT_EQ(with.GetCollisionModel()->bodyCount, 1u);
    // The model already has its collision data, so a second file is refused, just as a second mesh
    // file is.
    EXPECT_FALSE(RenderModel::LoadPhysics("with.mdp", with));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Can't read several physics for 'with.mdp' model"));
    // Unlike a missing file, one that exists but can't be read as chunks is an error worth a
    // message.
    EXPECT_FALSE(RenderModel::LoadPhysics("text.mdp", without));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "Input file 'text.mdp' not correct chunk file"));
}

// Parent chains that loop would recurse without end wherever bone transforms are made:
// a skeleton is taken only when every parent comes before its child.
TEST_F(ModelMeshFile, SkeletonParentCyclesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<i32> parents;
        bool ok;
    };
    // In any cycle at least one bone has a parent whose index is not below its own, so comparing
    // the two indices finds every cycle without walking the chains. The last case has no cycle and
    // is refused for its order alone.
    const Case cases[] = {
        {"a chain", {-1, 0, 1, 2}, true},
        {"a tree with two roots", {-1, 0, -1, 2, 0}, true},
        {"a bone that is its own parent", {-1, 1, 1}, false},
        {"a root that is its own parent", {0}, false},
        {"a two-bone cycle", {-1, 2, 1}, false},
        {"a parent after its child", {-1, 2, 0}, false},
    };
    u32 n = 0;
    for (const Case& c : cases) {
        models::SkeletonDesc s;
        for (size_t i = 0; i < c.parents.size(); ++i)
            s.bones.push_back(models::MakeBone(("b" + std::to_string(i)).c_str(), c.parents[i]));
        AddModelFile("s" + std::to_string(n++) + ".mdl", {{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(s)}});
    }
    StartData();
    // Counting starts over so that each case meets the file written for it above.
    n = 0;
    for (const Case& c : cases) {
        const std::string file = "s" + std::to_string(n++) + ".mdl";
        RenderModel model;
        LogCapture log(LOG_ERROR | LOG_FATAL);
        EXPECT_EQ(RenderModel::LoadMesh(model, file.c_str()), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(model.GetSkeleton().boneCount, c.parents.size()) << c.what;
            EXPECT_TRUE(log.Lines().empty()) << c.what;
        } else {
            EXPECT_EQ(model.GetSkeleton().boneCount, 0u) << c.what;
            // A single line for each refused file, even where two bones break the rule, as in the
            // two-bone cycle.
            ASSERT_EQ(log.Lines().size(), 1u) << c.what;
            EXPECT_TRUE(log.Contains(LOG_ERROR, "does not come before it")) << c.what;
        }
    }
}

// One mesh chunk listed 2,500 times in the table: refused before any geometry is made.
TEST_F(ModelMeshFile, AMeshChunkListedManyTimesIsRefusedWithoutCopies)
{
    std::vector<u8> image = models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(Box())}});
    // The word at byte 40 is the offset of the chunk table, stored low byte first.
    const u32 table = u32(image[40]) | u32(image[41]) << 8 | u32(image[42]) << 16 | u32(image[43]) << 24;
    // A table entry takes 16 bytes, and each copy of it points at the same mesh data.
    const std::vector<u8> entry(image.begin() + table, image.begin() + table + 16);
    const u32 copies = 2500;
    // Starts at 1 because the image already holds one entry. Appending works because the table is
    // the last thing in the image.
    for (u32 i = 1; i < copies; ++i)
        image.insert(image.end(), entry.begin(), entry.end());
    // Writes the new chunk count low byte first: 2500 is 0x09C4, so the bytes are C4, 09, 00, 00.
    // The mesh limit itself allows 2500, so the refusal has to come from the table.
    for (int b = 0; b < 4; ++b)
        image[36 + b] = u8(copies >> (8 * b));
    AddFile("m.mdl", Bytes(image));
    StartData();
    LogCapture log(LOG_ERROR | LOG_FATAL);
    RenderModel model;
    EXPECT_FALSE(LoadMesh(model));
    EXPECT_TRUE(log.Contains(LOG_ERROR, "the chunk table of 'm.mdl'"));
    EXPECT_FALSE(log.ContainsAny("FATAL"));
    EXPECT_LE(log.Lines().size(), 2u) << "the table's error and the loader's one line";
    EXPECT_EQ(LiveGeometries(), 0u);
    EXPECT_EQ(model.GetMeshCount(), 0u);
}

// Decal records may share one run of indices: 2,000 records over the same 90,000 indices
// are checked in time linear in the chunk (checking each record's triangles one by one
// would cost 180 million steps), and one index past the vertices still fails them all.
TEST_F(ModelMeshFile, DecalRecordsSharingIndicesAreCheckedInLinearTime)
{
    models::DecalDesc d;
    const u32 triangles = 30000;
    // Three vertices of 12 bytes, so the valid indices are 0, 1 and 2.
    d.vertices.resize(3 * 12);
    d.indices.assign(3 * triangles, 0);
    for (size_t i = 0; i < d.indices.size(); ++i)
        d.indices[i] = u16(i % 3);
    d.centres.assign(3 * triangles, 0.0f);
    // Every record covers all 30,000 triangles from the start of each block, which makes the 2,000
    // ranges identical.
    for (u32 r = 0; r < 2000; ++r)
        d.records.push_back({1, 12, triangles, 1.0f, 0, 0, 0});
    models::DecalDesc bad = d;
    // Only the very last of the 90,000 indices is wrong, so a check that stopped early would miss
    // it.
    bad.indices[bad.indices.size() - 1] = 3; // one vertex past the block
    AddModelFile("good.mdl", {{MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(d)}});
    AddModelFile("bad.mdl", {{MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(bad)}});
    StartData();
    {
        RenderModel model;
        LogCapture log(LOG_ERROR);
        ASSERT_TRUE(RenderModel::LoadMesh(model, "good.mdl"));
        EXPECT_TRUE(log.Lines().empty());
        ASSERT_EQ(model.GetDecalGeometry().records.size(), 2000u);
        EXPECT_EQ(model.GetDecalGeometry().records[1999].triangleCount, triangles);
    }
    {
        RenderModel model;
        LogCapture log(LOG_ERROR);
        RenderModel::LoadMesh(model, "bad.mdl");
        // All records share the wrong index, so the first one already fails and no record is kept.
        EXPECT_TRUE(log.Contains(LOG_ERROR, "record 0 reaches past its data"));
        EXPECT_TRUE(model.GetDecalGeometry().records.empty());
    }
}

} // namespace zel::test
