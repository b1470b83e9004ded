// Writes the seed corpora of the scene fuzz targets from the scene writers. Run on demand,
// with ZEL_FUZZ_CORPUS=fuzz/corpus and the options --gtest_also_run_disabled_tests and
// --gtest_filter='*WriteSceneFuzzSeeds*'.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/ModelFileWriter.h"
#include "engine/SceneFileWriter.h"
#include "engine/SceneZone.h"

namespace zel::test {

namespace {

// Creates the folder and any missing parents first, since an ofstream does not make directories.
// An existing file of that name is replaced, so a second run refreshes the seeds.
void Put(const std::string& folder, const std::string& name, const std::string& bytes)
{
    std::filesystem::create_directories(folder);
    // Binary mode keeps newline and zero bytes exactly as the writers produced them on every
    // platform.
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

} // namespace

TEST(FuzzSeeds, DISABLED_WriteSceneFuzzSeeds)
{
    const char* root = std::getenv("ZEL_FUZZ_CORPUS");
    // Ends the test when the variable is unset, before the null pointer could reach the
    // std::string below.
    ASSERT_NE(root, nullptr);
    const std::string base = root;

    scenefile::MapDesc map;
    map.zones = {"zone_a", "parts/zone_b"};
    // The last entry uses 5000 and 3, numbers beyond the two zones listed above.
    map.pvs = {{0, 1, 2}, {1, 0}, {5000, 3}};
    map.waterZones = {{{0, 2}, -1.5f}, {{3, 4}, 2.0f}};
    Put(base + "/scene_map", "full.map", scenefile::WriteMapText(map));
    // Written by hand because this text does not come from a MapDesc: a lone dash stands inside
    // the water_zones braces.
    Put(base + "/scene_map", "broken.map", "zone a\npvs 1 2\nwater_zones { 1 - }\n");

    using scenefile::MakeBoxZone;
    scenefile::QuadTreeDesc a = MakeBoxZone("a", 0, Aabb(Vec3(0, 0, 0), Vec3(10, 10, 10)), {});
    a.lightmaps = {"textures/lm"};
    // With the inside at n . p - d >= 0 this plane keeps x >= 0; the two hull points give 0 and
    // 10.
    a.hullPlanes = {Plane{Vec3(1, 0, 0), 0.0f}};
    a.hullPoints = {Vec3(0, 0, 0), Vec3(10, 0, 0)};
    a.neighbours = {1};
    a.leaves[0].batches = {{0, 0, 0, 2, 1.0f, 3}, {0, 1, 0, 1, 1.0f, 4}};
    scenefile::QuadTreeDesc b = MakeBoxZone("b", 1, Aabb(Vec3(10, 0, 0), Vec3(20, 10, 10)), {});
    // Copied before the edits below, so child 1 of the first inner node names an existing entry,
    // inner[1].
    b.inner.push_back(b.inner[0]);
    b.inner[0].children[0] = 1;
    b.inner[1].children[0] = -2;
    b.leaves.push_back(b.leaves[0]);
    b.inner[1].children[1] = -3;
    // The first two portals join the zones in both directions at x 10, where the boxes of a and b
    // touch; the third lies at x 5, inside a's box.
    const std::vector<scenefile::PortalDesc> portals = {scenefile::MakeQuadPortal(0, 1, 10, 0, 0, 10, 10),
                                                        scenefile::MakeQuadPortal(1, 0, 10, 0, 0, 10, 10),
                                                        scenefile::MakeQuadPortal(0, 1, 5, 2, 2, 4, 4, 1)};
    auto file = [](const std::vector<std::pair<u32, std::vector<u8>>>& chunks) {
        const std::vector<u8> bytes = models::WriteModelFile(chunks);
        return std::string(bytes.begin(), bytes.end());
    };
    Put(base + "/scene_zone_file", "two_zones.mdl",
        file({{SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(a)},
              {SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(b)},
              {SCENE_CHUNK_PORTALS, scenefile::WritePortalsChunk(portals)}}));
    // Changed only after two_zones.mdl is written, so that seed keeps the header size a had
    // before.
    a.headerSize = 100;
    Put(base + "/scene_zone_file", "wide_header.mdl", file({{SCENE_CHUNK_QUAD_TREE, scenefile::WriteQuadTreeChunk(a)}}));
}

} // namespace zel::test
