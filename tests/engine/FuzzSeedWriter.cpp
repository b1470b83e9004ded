// Writes the seed corpora of the model fuzz targets from the chunk writers. Run on demand,
// with ZEL_FUZZ_CORPUS=fuzz/corpus and the options --gtest_also_run_disabled_tests and
// --gtest_filter='*WriteModelFuzzSeeds*'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "physics/PhysicsModel.h"
#include "platform/physics/SdkMeshes.h"

namespace zel::test {

namespace {

// Builds small inputs in memory and writes each to its own file, in one folder per fuzz target
// under the root from the environment. The single test goes through meshes, animations, collision
// blobs and descriptions in turn. Descriptions are text and pass through PutText, the rest go
// straight to Put, which creates the folder and replaces a file of the same name. Several inputs
// are one object changed between two writes, so the order of the assignments decides what each
// file holds.
void Put(const std::string& folder, const std::string& name, const std::vector<u8>& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               std::streamsize(bytes.size()));
}

void PutText(const std::string& folder, const std::string& name, const std::string& text)
{
    Put(folder, name, std::vector<u8>(text.begin(), text.end()));
}

} // namespace

TEST(FuzzSeeds, DISABLED_WriteModelFuzzSeeds)
{
    const char* root = std::getenv("ZEL_FUZZ_CORPUS");
    // ASSERT_NE returns from the test when the variable is unset, so the string below is not built
    // from a null pointer.
    ASSERT_NE(root, nullptr);
    const std::string base = root;

    // Mesh files.
    models::SkeletonDesc skeleton;
    // The second argument runs -1, 0, 1, so each bone after the first refers to the one before it.
    for (int i = 0; i < 3; ++i)
        skeleton.bones.push_back(models::MakeBone(("b" + std::to_string(i)).c_str(), i - 1));
    skeleton.boxMask[0] = 0x7;
    models::MeshDesc box = models::MakeBoxMesh("box", Vec3(0, 0, 0), Vec3(1, 1, 1), 1);
    box.firstBone = 0;
    box.boneCount = 2;
    models::MeshDesc twoStreams = models::MakeBoxMesh("two", Vec3(0, 0, 0), Vec3(1, 1, 1), 0);
    twoStreams.streams.push_back(twoStreams.streams[0]);
    models::DecalDesc decals;
    decals.records.push_back({1, 12, 1, 2.0f, 0, 0, 0});
    decals.vertices.assign(36, 0);
    decals.indices = {0, 1, 2};
    decals.second = {2, 1, 0};
    decals.centres = {0, 0, 0};
    const std::string mesh = base + "/model_mesh_file";
    Put(mesh, "box_and_skeleton",
        models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(box)},
                                {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)},
                                {MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)}}));
    Put(mesh, "extra_stream", models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(twoStreams)}}));
    Put(mesh, "skeleton_only", models::WriteModelFile({{MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}}));
    // Changed after box_and_skeleton was written, so decal_header_12 is made from the same three
    // inputs apart from this header size.
    decals.headerSize = 12;
    Put(mesh, "decal_header_12", models::WriteModelFile({{MODEL_CHUNK_MESH, models::WriteMeshChunk(box)},
                                                          {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)},
                                                          {MODEL_CHUNK_DECAL_GEOMETRY, models::WriteDecalChunk(decals)}}));

    // Animations.
    models::AnimationDesc anim;
    anim.length = 2.0f;
    anim.tracks.push_back({7, 0, {{0, Vec3(0, 0, 0), Quaternion()}, {1, Vec3(1, 0, 0), Quaternion(0, 1, 0, 0)}}});
    anim.tracks.push_back({2, 1, {{0, Vec3(1, 2, 3), Quaternion()}}});
    anim.tracks.push_back({200, 2, {{0.5f, Vec3(), Quaternion()}, {0.5f, Vec3(), Quaternion(1, 0, 0, 0)}}});
    const std::string animation = base + "/model_animation";
    Put(animation, "three_kinds_chunk", models::WriteAnimationChunk(anim));
    Put(animation, "three_kinds_file", models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(anim)}}));
    // Must stay below the two writes above, which need the length of 2.
    anim.length = 0.0f;
    Put(animation, "single_pose_chunk", models::WriteAnimationChunk(anim));

    // Collision blobs, with the physics layer's cooked meshes.
    PhysicsBlob blob;
    PhysicsBlobBody body;
    body.boneName = "root";
    body.params = {0x6, 7.0f, 0.1f, 0.1f, 1500.0f, 0};
    body.shapeCount = 3;
    blob.bodies = {body, body};
    // Both entries are copies of body, so the second one needs its own name and shape range: one
    // shape from index 2, the triangle mesh.
    blob.bodies[1].boneName = "arm";
    blob.bodies[1].firstShape = 2;
    blob.bodies[1].shapeCount = 1;
    PhysicsBlobShape sphere;
    sphere.type = sdk::SHAPE_SPHERE;
    sphere.name = "s";
    sphere.material = "Default";
    sphere.dimensions[0] = 0.5f;
    // Bit 0 of a corner's index is its x, bit 1 its y and bit 2 its z: corner 5 is 101 in binary,
    // hence (1, 0, 1).
    const sdk::Vec3 cube[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    PhysicsBlobShape hull = sphere;
    hull.type = sdk::SHAPE_CONVEX;
    ASSERT_TRUE(sdk::CookConvexMesh(cube, 8, hull.cooked));
    PhysicsBlobShape tris = sphere;
    tris.type = sdk::SHAPE_MESH;
    const u32 triangles[] = {0, 1, 2, 1, 3, 2};
    // Takes the first four corners, the square at z = 0, as two triangles that share the edge from
    // 1 to 2.
    ASSERT_TRUE(sdk::CookTriangleMesh(cube, 4, triangles, 2, nullptr, tris.cooked));
    blob.shapes = {sphere, hull, tris};
    PhysicsModelJoint joint;
    joint.bodies[0] = 0;
    joint.bodies[1] = 1;
    joint.motions = 0xA80;
    blob.joints.push_back(joint);
    blob.jointNames.push_back("elbow");
    const std::string collision = base + "/model_collision";
    Put(collision, "two_bodies_meshes_joint", WritePhysicsBlob(blob));
    PhysicsBlob one;
    one.bodies = {body};
    // body still carries a count of 3, which would reach past the single shape of this blob.
    one.bodies[0].shapeCount = 1;
    one.shapes = {sphere};
    Put(collision, "one_sphere", WritePhysicsBlob(one));
    // The physics layer's own mesh seeds behind a convex shape.
    const std::filesystem::path meshSeeds = std::filesystem::path(base) / "physics_mesh_read";
    // directory_iterator throws on a missing folder, so without these seeds the step is skipped.
    if (std::filesystem::exists(meshSeeds))
        for (const auto& entry : std::filesystem::directory_iterator(meshSeeds)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            PhysicsBlob withSeed = one;
            // The size test runs first, so bytes[1] is not read from a shorter file. A file under
            // 4 bytes, or with another second byte, goes in as convex.
            withSeed.shapes[0].type = bytes.size() >= 4 && bytes[1] == 'T' ? u32(sdk::SHAPE_MESH) : u32(sdk::SHAPE_CONVEX);
            withSeed.shapes[0].cooked = bytes;
            Put(collision, "mesh_" + entry.path().filename().string(), WritePhysicsBlob(withSeed));
        }

    // Descriptions and skins: description, a zero byte, then the skin file text.
    const std::string description = base + "/model_description";
    const std::string skin = std::string("materials {\n material defaultmaterial { }\n material misc\\ui { pins { } }\n}\n");
    // The separator is a string of its own because a zero inside the literal would end the text
    // there.
    PutText(description, "full",
            std::string("mesh body\nphysics none\nskin a fuzz materialsID 0 1 70\nskin b fuzz\nmoverBone hand\n"
                        "anim walk walk.anim WALK 2\n{\n 0.5 sound \"step\"\n}\nhitBoxes {\n 1 hand ( 0 1 2 ) ( 3 4 5 )\n}\n") +
                std::string(1, '\0') + skin);
    // The first hit box names a bone the text uses nowhere else, and the second has one number
    // where full gives two triples.
    PutText(description, "bad_hitbox",
            std::string("mesh body\nskin a fuzz\nhitBoxes {\n 1 nosuch ( 0 1 2 ) ( 3 4 5 )\n 2 hand ( 0 ) \n}\n") +
                std::string(1, '\0') + "materials { material x { } }\n");
    // No zero byte follows, so there is no skin part, and moverBone gets a number where full gives
    // a name.
    PutText(description, "no_skin", "mesh body\nmoverBone 2\n");
}

} // namespace zel::test
