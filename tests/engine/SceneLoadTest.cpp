// Loading a scene: the ".map" text, zone files with their quad-tree and portals
// chunks, the checks that refuse a bad chunk whole, and what the loaded scene
// answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/ModelTestUtil.h"
#include "engine/Scene.h"
#include "engine/SceneFileWriter.h"
#include "engine/SceneTestUtil.h"
#include "kernel/ChunkFile.h"
#include "kernel/Frustum.h"
#include "rendersystem/Camera.h"

namespace zel::test {

namespace {

// Lines of the level (any level when 0) that hold the text.
int CountSceneLoadLines(const LogCapture &log, const char *text, u32 level = 0) {
  int n = 0;
  // The level is compared for equality, not as a mask, so a call counts either one level or, with
  // 0, all of them. Each line adds 0 or 1 however often it holds the text.
  for (const LogCapture::Line &l : log.Lines())
    n += (level == 0 || l.level == level) && l.text.find(text) != std::string::npos;
  return n;
}

} // namespace

TEST(ZoneIndexSet, RankCountsMembersBelowAlsoForNonMembers) {
  ZoneIndexSet set;
  for (u32 i : {3u, 64u, 65u, 100u})
    set.Insert(i);
  // Rank counts the members strictly below its argument, whether or not the argument is one
  // itself. Of 3, 64, 65 and 100, three lie below 70, and two lie below 65 because 65 does not
  // count itself.
  EXPECT_EQ(set.Rank(70), 3u);
  EXPECT_EQ(set.Rank(65), 2u);
  EXPECT_EQ(set.Rank(0), 0u);
  EXPECT_EQ(set.Rank(1023), 4u);
  EXPECT_EQ(set.GetCount(), 4u);
  EXPECT_TRUE(set.Contains(64));
  EXPECT_FALSE(set.Contains(66));
  // An index far past the last one, 1023, must answer false.
  EXPECT_FALSE(set.Contains(5000));
  u32 words[32] = {};
  // The 32 words of 32 bits cover indices 0 to 1023. Word 31 starts at 31 * 32 = 992, so its bits
  // 0 and 31 are the members 992 and 1023.
  words[31] = 0x80000001u;
  set.Assign(words);
  // Assign replaces the set and does not merge into it: the four earlier members are gone, so the
  // count is 2 and not 6, and Rank(1023) sees only 992.
  EXPECT_EQ(set.GetCount(), 2u);
  EXPECT_EQ(set.Rank(1023), 1u);
  EXPECT_TRUE(set.Contains(992));
}

// Two orders are kept apart here: slots follow the zone index, while leaf numbers follow the order
// in which the files are read. The file with zone 5 comes first and takes leaves 0 to 9, yet zone
// 3 gets slot 0 with leaves 10 to 29.
TEST_F(SceneLoad, ZonesFromTwoFilesAreNumberedSortedAndSeeTheirNeighbours) {
  QuadTreeDesc a = RowZone("first", 5, 10);
  QuadTreeDesc b = RowZone("second", 3, 20, 200.0f);
  // The link is declared from one side only, by zone 3, and the checks below look for it on the
  // other side, at zone 5.
  b.neighbours = {5};
  // A bare name sits beside the scene file; a name with a folder is used as it
  // stands.
  AddZoneFile("levels/a", {a});
  AddZoneFile("levels/t/parts/b", {b});
  AddMap("levels/t",
         "// the test level\nzone a\nzone levels/t/parts/b\npvs {\n  5\n}\n");
  Scene *scene = Start();
  LogCapture log(LOG_ERROR | LOG_FATAL);
  ASSERT_TRUE(scene->Load("levels/t"));
  EXPECT_FALSE(log.ContainsAny("corrupted"));
  EXPECT_FALSE(log.ContainsAny("Zone with index"));
  EXPECT_STREQ(scene->GetName(), "t");
  EXPECT_STREQ(scene->GetLevelFolder(), "levels\\t\\");
  ASSERT_EQ(scene->GetZoneCount(), 2u);
  // Sorted by index: slot 0 is zone 3, the second file's.
  EXPECT_EQ(scene->GetZoneEntry(0).index, 3u);
  EXPECT_EQ(scene->FindSlot(5), 1);
  // FindSlot takes a zone index from the files and gives -1 when no loaded zone has it; the other
  // accessors here take the slot.
  EXPECT_EQ(scene->FindSlot(4), -1);
  const SceneZone *second = scene->GetZone(0);
  const SceneZone *first = scene->GetZone(1);
  EXPECT_STREQ(second->GetName(), "second");
  // The leaves follow the inner nodes in a zone's node array, so GetInnerCount() is the place of
  // the first leaf and GetNodeCount() - 1 that of the last. For a leaf, firstLeaf is its own
  // number in the scene.
  EXPECT_EQ(first->GetNode(first->GetInnerCount()).firstLeaf, 0);
  EXPECT_EQ(second->GetNode(second->GetInnerCount()).firstLeaf, 10);
  EXPECT_EQ(second->GetNode(second->GetNodeCount() - 1).firstLeaf, 29);
  EXPECT_EQ(second->GetRoot()->firstLeaf, 10);
  EXPECT_EQ(second->GetRoot()->lastLeaf, 29);
  EXPECT_EQ(scene->GetLeafCount(), 30);
  // Zone 3 names 5 its neighbour: 5 sees 3 although its own pvs line is empty.
  EXPECT_TRUE(scene->GetZoneEntry(1).hasVisibilityList);
  EXPECT_TRUE(scene->GetZoneEntry(1).IsSlotVisible(0));
  // Naming a neighbour gives the naming zone no list of its own. Zone 3 has no pvs line either, so
  // it stays without one.
  EXPECT_FALSE(scene->GetZoneEntry(0).hasVisibilityList);
  const Aabb bounds = scene->GetBounds();
  EXPECT_EQ(bounds.min.x, 0.0f);
  // The second row starts at x 200 and has 20 leaves of width 10, so the scene's box ends at 200 +
  // 20 * 10 = 400.
  EXPECT_EQ(bounds.max.x, 400.0f);
  EXPECT_EQ(scene->GetTotalNodeCount(),
            first->GetNodeCount() + second->GetNodeCount());
  // Scratch 0 must take a walk through the largest single zone, here the second with its 20
  // leaves, with one entry to spare. Scratch 1 must take the nodes of the whole scene.
  EXPECT_GE(scene->GetScratchSize(0), second->GetNodeCount() + 1);
  EXPECT_GE(scene->GetScratchSize(1), scene->GetTotalNodeCount());
}

// A bad zone costs only itself: a repeated index, an index past 1023 and an unreadable file each
// log an error, and loading goes on with the next zone or file.
TEST_F(SceneLoad, RefusedZones) {
  AddZoneFile("levels/twice", {RowZone("z", 7, 1)});
  QuadTreeDesc far = RowZone("far", 1024, 1);
  // The refused zone stands first in its file, so finding zone 9 loaded afterwards shows that the
  // rest of the file is still read.
  AddZoneFile("levels/far", {far, RowZone("ok", 9, 1)});
  AddMap("levels/t", "zone twice\nzone twice\nzone far\nzone missing\n");
  Scene *scene = Start();
  LogCapture log(LOG_ERROR | LOG_FATAL);
  ASSERT_TRUE(scene->Load("levels/t"));
  EXPECT_TRUE(log.Contains(LOG_ERROR, "Zone with index 7 already exist"));
  EXPECT_TRUE(
      log.Contains(LOG_ERROR, "Zone with index 1024 incompatible. Maximum "
                              "number of allowed index is 1023"));
  EXPECT_TRUE(
      log.Contains(LOG_ERROR, "Can't read scene geometry file "
                              "'levels\\missing' for scene 'levels\\t'"));
  ASSERT_EQ(scene->GetZoneCount(), 2u)
      << "7 once and 9; the refused zones number no leaves";
  EXPECT_EQ(scene->GetLeafCount(), 2);
}

// The limit is on the number of zones, not on the index. Index 255 would be valid, but it belongs
// to the 256th zone, and a scene holds 255.
TEST_F(SceneLoad, The256thZoneStopsItsFile) {
  std::vector<QuadTreeDesc> zones;
  for (u32 i = 0; i < 256; ++i)
    zones.push_back(RowZone("z", i, 1));
  // A portal after the refused zone would link zones 0 and 1 if it were read.
  AddZoneFile("levels/big", zones,
              {scenefile::MakeQuadPortal(0, 1, 5, 0, 0, 10, 10)});
  AddMap("levels/t", "zone big\n");
  Scene *scene = Start();
  LogCapture log(LOG_ERROR | LOG_FATAL);
  ASSERT_TRUE(scene->Load("levels/t"));
  EXPECT_EQ(scene->GetZoneCount(), 255u);
  // A mod's data error: one ERROR naming the file, never a FATAL.
  EXPECT_EQ(CountSceneLoadLines(log, "Too complex scene"), 1);
  EXPECT_EQ(CountSceneLoadLines(log, "", LOG_FATAL), 0);
  EXPECT_TRUE(log.Contains(LOG_ERROR, "Too complex scene in 'levels\\big.mdl'. Cant load all zones. "
                                      "Maximum number of scene zones is 255"));
  // Reading stops at the refused zone, so the portals of the same file are not read, although
  // zones 0 and 1 are both loaded.
  EXPECT_EQ(scene->GetPortalCount(), 0u);
}

TEST_F(SceneLoad, PvsAndWaterBlocks) {
  AddZoneFile("levels/z",
              {RowZone("a", 0, 1), RowZone("b", 1023, 1), RowZone("c", 3, 1)});
  // The first number of a pvs line is the zone that sees and the rest are the zones it sees. A
  // water line lists zones and ends with their height, and a minus sign standing apart still
  // belongs to the number: "3 4 - 2" puts zones 3 and 4 at -2.
  AddMap("levels/t", "zone z\n"
                     "pvs {\n  0 5000 77\n  42 3\n  3 0\n}\n"
                     "water_zones {\n  3 4 - 2\n  9 0.5\n}\n"
                     "water_zones {\n  1 7.5\n}\n");
  Scene *scene = Start();
  LogCapture log(LOG_ERROR);
  ASSERT_TRUE(scene->Load("levels/t"));
  EXPECT_TRUE(
      log.Contains(LOG_ERROR, "Can't find zone with '42' index for PVS"));
  const ZoneEntry &zero = scene->GetZoneEntry(u32(scene->FindSlot(0)));
  EXPECT_TRUE(zero.IsSlotVisible(u32(scene->FindSlot(1023))))
      << "5000 counts as 1023";
  EXPECT_FALSE(zero.IsSlotVisible(u32(scene->FindSlot(3))));
  EXPECT_TRUE(scene->GetZoneEntry(u32(scene->FindSlot(3)))
                  .IsSlotVisible(u32(scene->FindSlot(0))));
  // The line of zone 42 gives zone 3 nothing.
  EXPECT_FALSE(
      scene->GetZoneEntry(u32(scene->FindSlot(1023))).hasVisibilityList);
  // Both blocks merge; each zone keeps its own height whatever the block order.
  for (auto [zone, height] :
       {std::pair{3u, -2.0f}, {4u, -2.0f}, {9u, 0.5f}, {1u, 7.5f}}) {
    // Water is looked up by zone index and not by slot. Zones 4, 9 and 1 are not loaded in this
    // scene and still have their heights.
    EXPECT_TRUE(scene->IsWaterZone(zone)) << zone;
    EXPECT_EQ(scene->GetWaterHeight(zone), height) << zone;
  }
  EXPECT_FALSE(scene->IsWaterZone(0));
}

TEST_F(SceneLoad, BrokenBlocksStopTheFileButKeepItsZones) {
  AddZoneFile("levels/z", {RowZone("a", 0, 1)});
  AddZoneFile("levels/y", {RowZone("b", 1, 1)});
  // The pvs line lacks its brace, which ends the reading of the map there. Zone z, read before it,
  // stays, and zone y after it is not loaded, while Load still returns true.
  AddMap("levels/t", "zone z\npvs 0 1\nzone y\n");
  Scene *scene = Start();
  LogCapture log(LOG_ERROR);
  ASSERT_TRUE(scene->Load("levels/t"));
  EXPECT_TRUE(
      log.Contains(LOG_ERROR, "Expect '{' in pvs block in scene 'levels\\t'"));
  EXPECT_EQ(scene->GetZoneCount(), 1u);
}

TEST_F(SceneLoad, PortalsToUnloadedZonesAreDroppedAndTheRestGrouped) {
  using scenefile::MakeQuadPortal;
  AddZoneFile("levels/z", {RowZone("a", 2, 1), RowZone("b", 6, 1, 20.0f)},
              {MakeQuadPortal(6, 2, 10, 0, 0, 10, 10),
               MakeQuadPortal(2, 6, 10, 0, 0, 5, 5),
               MakeQuadPortal(2, 9, 10, 0, 0, 10, 10),
               MakeQuadPortal(2, 6, 10, 1, 1, 2, 2, 1),
               MakeQuadPortal(2, 6, 10, 5, 5, 10, 10),
               MakeQuadPortal(2000, 6, 10, 5, 5, 10, 10)},
              true);
  AddMap("levels/t", "zone z\n");
  Scene *scene = Start();
  ASSERT_TRUE(scene->Load("levels/t"));
  // Of the six portals, the one to zone 9 and the one from zone 2000 name zones that are not
  // loaded and are dropped. The other four are grouped by front zone, with portals and occluders
  // in separate ranges, whatever their order in the file.
  ASSERT_EQ(scene->GetPortalCount(), 4u);
  const ZoneEntry &a = scene->GetZoneEntry(0);
  const ZoneEntry &b = scene->GetZoneEntry(1);
  EXPECT_EQ(a.portalCount, 2u);
  EXPECT_EQ(a.occluderCount, 1u);
  EXPECT_EQ(b.portalCount, 1u);
  EXPECT_EQ(b.occluderCount, 0u);
  for (u32 i = 0; i < a.portalCount; ++i) {
    const Portal &p = scene->GetPortal(a.firstPortal + i);
    // The file names zones by index, 2 and 6; once linked, front and back are slots, here 0 and 1.
    // Code that reads portals after loading must not take them for zone indices.
    EXPECT_EQ(p.front, 0u);
    EXPECT_EQ(p.back, 1u) << "slots after linking";
    EXPECT_FALSE(p.IsOccluder());
  }
  const Portal &occluder = scene->GetPortal(a.firstOccluder);
  EXPECT_TRUE(occluder.IsOccluder());
  EXPECT_NEAR(occluder.centre.x, 10.0f, 1e-5f);
  // The occluder's quad spans 1 to 2 in y and z, so its centre is at 1.5 in both.
  EXPECT_NEAR(occluder.centre.y, 1.5f, 1e-5f);
  EXPECT_NEAR(occluder.centre.z, 1.5f, 1e-5f);
  EXPECT_NEAR(std::fabs(occluder.polygon.plane.normal.x), 1.0f, 1e-5f);
  // The radius reaches from the centre to a corner: half the diagonal of a 1 by 1 quad, sqrt(2) /
  // 2 = sqrt(0.5).
  EXPECT_NEAR(occluder.radius, std::sqrt(0.5f), 1e-5f);
  EXPECT_EQ(scene->GetPortal(b.firstPortal).back, 0u);
  EXPECT_EQ(scene->GetOccluderPoolSize(), 1u);
}

// In a child list a positive value c is inner node c, -1 ends the list, and a value below -1 is
// leaf -c - 2: -2 is leaf 0 and -5 is leaf 3.
TEST_F(SceneLoad, ChildListStopsAtMinusOne) {
  QuadTreeDesc t = RowZone("z", 0, 4);
  t.inner.resize(4);
  for (u32 i = 1; i < 4; ++i)
    t.inner[i].outer = t.inner[i].cell = Box(0, 40);
  const i32 rootChildren[4] = {1, 2, -2, -1};
  // The 7 after the end mark would name an inner node that does not exist, as there are only four.
  // It must be ignored, neither linked nor taken for corruption.
  const i32 nodeOneChildren[4] = {3, -5, -1, 7};
  const i32 nodeThreeChildren[4] = {-3, -4, -1, -1};
  std::copy(rootChildren, rootChildren + 4, t.inner[0].children);
  std::copy(nodeOneChildren, nodeOneChildren + 4, t.inner[1].children);
  std::copy(nodeThreeChildren, nodeThreeChildren + 4, t.inner[3].children);
  std::fill(t.inner[2].children, t.inner[2].children + 4, -1);
  AddZoneFile("levels/t/z", {});
  Start();
  // The counter hands out leaf numbers across zones and is passed by reference. Starting at 100,
  // the four leaves become 100 to 103 and it is left at 104 for the next zone.
  u16 counter = 100;
  RenderModel *model = ModelManager::Get()->LoadModel("levels/t/z");
  SceneZone zone(Scene::Get(), model);
  const std::vector<u8> chunk = scenefile::WriteQuadTreeChunk(t);
  ASSERT_TRUE(
      zone.LoadQuadTree(chunk.data(), u32(chunk.size()), "z.mdl", counter));
  EXPECT_EQ(counter, 104);
  const QuadTreeNode &one = zone.GetNode(1);
  ASSERT_EQ(one.childCount, 2u);
  EXPECT_EQ(one.children[0], &zone.GetNode(3));
  // Child -5 is leaf 3, which stands behind the 4 inner nodes at place 4 + 3 of the node array.
  EXPECT_EQ(one.children[1], &zone.GetNode(4 + 3));
  EXPECT_EQ(zone.GetNode(4 + 3).parent, &one);
  EXPECT_EQ(zone.GetNode(2).childCount, 0u);
  EXPECT_FALSE(zone.GetNode(2).isLeaf)
      << "an inner node without children is no leaf";
  // Leaf ranges: node 1 holds leaves 1, 2 and 3 (ids 101 to 103), the root all
  // four.
  EXPECT_EQ(one.firstLeaf, 101);
  EXPECT_EQ(one.lastLeaf, 103);
  EXPECT_EQ(zone.GetRoot()->firstLeaf, 100);
  EXPECT_EQ(zone.GetRoot()->lastLeaf, 103);
}

TEST_F(SceneLoad, AnOversizedHeaderIsReportedAndSkipped) {
  QuadTreeDesc t = RowZone("wide", 4, 3);
  // A header larger than expected is reported but accepted, and the data is read from where the
  // declared size ends. A wrong start would garble the lightmaps, planes, points and batches
  // checked below. A size below 64 is refused instead, as the corrupt cases show.
  t.headerSize = 100;
  t.lightmaps = {"textures/lm0", "textures/lm1"};
  t.hullPlanes = {Plane{Vec3(1, 0, 0), 0.0f, 9.0f},
                  Plane{Vec3(-1, 0, 0), -30.0f, 0.0f}};
  t.hullPoints = {Vec3(1, 2, 3)};
  // In order: the lightmap, the decal record, the first triangle in it, the number of triangles, a
  // float and the surface type.
  t.leaves[1].batches = {{1, 0, 1, 1, 2.0f, 77}};
  AddZoneFile("levels/t/z", {});
  Start();
  LogCapture log(LOG_ERROR);
  u16 counter = 0;
  RenderModel *model = ModelManager::Get()->LoadModel("levels/t/z");
  SceneZone zone(Scene::Get(), model);
  const std::vector<u8> chunk = scenefile::WriteQuadTreeChunk(t);
  ASSERT_TRUE(
      zone.LoadQuadTree(chunk.data(), u32(chunk.size()), "z.mdl", counter));
  EXPECT_TRUE(log.Contains(
      LOG_ERROR,
      "Wrong quad-tree header (may scene file 'z.mdl' format out of date?)"));
  EXPECT_EQ(zone.GetIndex(), 4u);
  EXPECT_STREQ(zone.GetName(), "wide");
  ASSERT_EQ(zone.GetLightmapNames().size(), 2u);
  EXPECT_STREQ(zone.GetLightmapNames()[1].CStr(), "textures/lm1");
  EXPECT_EQ(zone.GetHullPlanes().size(), 2u);
  // A point is inside when normal . p - d is not negative for each plane. The two planes keep x
  // from 0 to 30: at 10 the second gives -10 + 30 = 20, at 31 it gives -1.
  EXPECT_TRUE(zone.IsInsideHull(Vec3(10, 0, 0)));
  EXPECT_FALSE(zone.IsInsideHull(Vec3(31, 0, 0)));
  ASSERT_EQ(zone.GetHullPoints().size(), 1u);
  EXPECT_EQ(zone.GetHullPoints()[0].x, 1.0f);
  EXPECT_EQ(zone.GetHullPoints()[0].z, 3.0f);
  ASSERT_EQ(zone.GetBatches().size(), 1u);
  EXPECT_EQ(zone.GetBatches()[0].surfaceType, 77u);
  const QuadTreeNode &leaf = zone.GetNode(zone.GetInnerCount() + 1);
  EXPECT_EQ(leaf.firstBatch, 0u);
  EXPECT_EQ(leaf.batchCount, 1u);
  EXPECT_EQ(leaf.firstPart, 1u);
}

// Each case spoils one thing of a valid chunk; the whole chunk is refused.
TEST_F(SceneLoad, CorruptQuadTreeChunksAreRefusedWhole) {
  struct Case {
    const char *what;
    void (*spoil)(QuadTreeDesc &);
  };
  // The cases start from a valid row of two leaves under one inner node, whose children are -2 and
  // -3. So -3 in the third place names leaf 1 again, -40 would be leaf 38, and 2 an inner node
  // past the only one, 0.
  const Case cases[] = {
      {"leaf section not B x 80",
       [](QuadTreeDesc &t) { t.leafSectionSize = 79; }},
      {"a child naming the root",
       [](QuadTreeDesc &t) { t.inner[0].children[2] = 0; }},
      {"a node with two parents",
       [](QuadTreeDesc &t) { t.inner[0].children[2] = -3; }},
      {"a child past the nodes",
       [](QuadTreeDesc &t) { t.inner[0].children[2] = -40; }},
      {"an inner child past the inner nodes",
       [](QuadTreeDesc &t) { t.inner[0].children[2] = 2; }},
      {"no inner node", [](QuadTreeDesc &t) { t.inner.clear(); }},
      {"header below 64", [](QuadTreeDesc &t) { t.headerSize = 60; }},
      {"a part past the model's meshes",
       [](QuadTreeDesc &t) { t.leaves[0].parts = {1}; }},
      {"a lightmap past the textures",
       [](QuadTreeDesc &t) {
         t.leaves[0].batches = {{0, 0, 0, 1, 1, 0}};
       }},
      {"a decal record past the model's",
       [](QuadTreeDesc &t) {
         // The lightmap is supplied so that the batch passes the lightmap check and fails on its
         // decal record, 1, alone.
         t.lightmaps = {"x"};
         t.leaves[0].batches = {{0, 1, 0, 1, 1, 0}};
       }},
      {"triangles past the decal record",
       [](QuadTreeDesc &t) {
         t.lightmaps = {"x"};
         // The record has two triangles: two from 0 are accepted in the full chunk further down,
         // while two from 1 would end at 3.
         t.leaves[0].batches = {{0, 0, 1, 2, 1, 0}};
       }},
      {"a neighbour past 1023", [](QuadTreeDesc &t) { t.neighbours = {1024}; }},
      {"a box that is not finite",
       [](QuadTreeDesc &t) {
         // Comparisons with NaN are false, so a plain test of min against max can let it through;
         // the box needs a check for finite values.
         t.leaves[1].cell.max.y = std::numeric_limits<float>::quiet_NaN();
       }},
      {"a hull plane that is not finite",
       [](QuadTreeDesc &t) {
         t.hullPlanes = {
             Plane{Vec3(0, 0, std::numeric_limits<float>::infinity()), 0}};
       }},
  };
  AddZoneFile("levels/t/z", {});
  Start();
  for (const Case &c : cases) {
    // A fresh zone for each case, so that the damage of one does not carry over to the next.
    QuadTreeDesc t = RowZone("z", 0, 2);
    c.spoil(t);
    LogCapture log(LOG_ERROR);
    u16 counter = 3;
    EXPECT_FALSE(ReadChunk(scenefile::WriteQuadTreeChunk(t), counter))
        << c.what;
    EXPECT_TRUE(
        log.Contains(LOG_ERROR, "Quad tree chunk data of 'z.mdl' corrupted"))
        << c.what;
    // A refused chunk must leave the counter untouched, or the leaf numbers of later zones would
    // have a gap.
    EXPECT_EQ(counter, 3) << c.what;
  }
  // The 16-bit leaf counter is not passed.
  u16 counter = 0xFFFE;
  // Two leaves would bring the counter from 0xFFFE to 0x10000, which 16 bits cannot hold. From
  // 0xFFFD it ends at 0xFFFF, the highest value accepted.
  EXPECT_FALSE(
      ReadChunk(scenefile::WriteQuadTreeChunk(RowZone("z", 0, 2)), counter));
  counter = 0xFFFD;
  EXPECT_TRUE(
      ReadChunk(scenefile::WriteQuadTreeChunk(RowZone("z", 0, 2)), counter));
  // Every cut of a valid chunk is refused, never read past.
  QuadTreeDesc full = RowZone("z", 0, 3);
  // Lightmaps, hull planes, hull points, neighbours and batches are all filled, so that the cuts
  // below fall inside each of these sections too.
  full.lightmaps = {"lm"};
  full.hullPlanes = {Plane{Vec3(0, 1, 0), 0}};
  full.hullPoints = {Vec3(0, 0, 0)};
  full.neighbours = {1};
  full.leaves[2].batches = {{0, 0, 0, 2, 1, 0}};
  const std::vector<u8> chunk = scenefile::WriteQuadTreeChunk(full);
  LogCapture quiet(LOG_ERROR);
  for (size_t n = 0; n < chunk.size(); ++n) {
    std::vector<u8> cut(chunk.begin(), chunk.begin() + std::ptrdiff_t(n));
    u16 c = 0;
    EXPECT_FALSE(ReadChunk(cut, c)) << n;
  }
  u16 c = 0;
  // The uncut chunk is accepted, so the refusals above come from the cuts and not from its
  // contents.
  EXPECT_TRUE(ReadChunk(chunk, c));
}

TEST_F(SceneLoad, CorruptPortalsChunksAreRefusedWhole) {
  using scenefile::MakeQuadPortal;
  std::vector<PortalDesc> seventeen = {MakeQuadPortal(0, 1, 5, 0, 0, 10, 10)};
  seventeen[0].points.resize(17, Vec3(5, 1, 1));
  std::vector<PortalDesc> two = {MakeQuadPortal(0, 1, 5, 0, 0, 10, 10)};
  // Two points make no polygon, so too few points are refused just as too many are.
  two[0].points.resize(2);
  const std::vector<PortalDesc> good = {MakeQuadPortal(0, 1, 5, 0, 0, 10, 10),
                                        MakeQuadPortal(1, 0, 5, 0, 0, 10, 10)};
  std::vector<u8> badHeader = scenefile::WritePortalsChunk(good);
  badHeader[0] = 5;
  std::vector<u8> badRecords = scenefile::WritePortalsChunk(good);
  badRecords[8] = 31;
  std::vector<u8> shortPoints = scenefile::WritePortalsChunk(good);
  // Four bytes are one float, so the last point lacks a coordinate while the counts in the chunk
  // still promise it.
  shortPoints.resize(shortPoints.size() - 4);
  struct Case {
    const char *what;
    std::vector<u8> chunk;
    const char *message;
  };
  const Case cases[] = {
      {"17 points", scenefile::WritePortalsChunk(seventeen),
       "Portals chunk data of 'z.mdl' corrupted"},
      {"2 points", scenefile::WritePortalsChunk(two),
       "Portals chunk data of 'z.mdl' corrupted"},
      {"record size", badRecords, "Portals chunk data of 'z.mdl' corrupted"},
      {"points past the chunk", shortPoints,
       "Portals chunk data of 'z.mdl' corrupted"},
      {"header", badHeader,
       "Wrong portals-chunk header (may scene file 'z.mdl' format out of "
       "date?)"},
  };
  AddZoneFile("levels/t/z", {});
  Scene *scene = Start();
  for (const Case &c : cases) {
    // LoadPortals reads from an open chunk file, so the bare chunk is wrapped in one built in
    // memory.
    ChunkFileWriter writer("MODEL");
    writer.AddData(writer.AddChunk(SCENE_CHUNK_PORTALS), c.chunk.data(),
                   u32(c.chunk.size()));
    std::vector<u8> image(writer.GetTotalSize());
    writer.Serialize(image.data());
    ChunkFileReader reader;
    ASSERT_EQ(reader.Open("z.mdl", image.data(), u32(image.size())),
              CHUNK_FILE_OK);
    LogCapture log(LOG_ERROR);
    EXPECT_FALSE(scene->LoadPortals(reader, 0)) << c.what;
    EXPECT_TRUE(log.Contains(LOG_ERROR, c.message)) << c.what;
    // No portal of a refused chunk is kept, not even the sound ones before the damage. The scene
    // is shared by the cases, so a leftover would show in the next one as well.
    EXPECT_EQ(scene->GetPortalCount(), 0u) << c.what;
  }
}

TEST_F(SceneLoad, SelfPortalsAreRefusedAtLoadWithOneError) {
  using scenefile::MakeQuadPortal;
  // A thousand portals from zone 1 into zone 1 beside one real portal.
  std::vector<PortalDesc> portals(1000, MakeQuadPortal(1, 1, 5, 0, 0, 10, 10));
  portals.push_back(MakeQuadPortal(0, 1, 5, 0, 0, 10, 10));
  AddZoneFile("levels/z", {RowZone("a", 0, 1), RowZone("b", 1, 1)}, portals);
  AddMap("levels/t", "zone z\n");
  Scene *scene = Start();
  LogCapture log(LOG_ERROR | LOG_FATAL);
  ASSERT_TRUE(scene->Load("levels/t"));
  // The refused portals are counted and reported together: a thousand of them give one line and
  // not a thousand.
  EXPECT_EQ(CountSceneLoadLines(log, "into the same zone"), 1);
  EXPECT_EQ(CountSceneLoadLines(log, "", LOG_FATAL), 0);
  EXPECT_TRUE(log.Contains(LOG_ERROR, "Portals chunk data of 'levels\\z.mdl': 1000 portals lead from a zone into "
                                      "the same zone; they are refused"));
  EXPECT_EQ(scene->GetPortalCount(), 1u);
  EXPECT_EQ(scene->GetPortal(0).front, 0u);
  EXPECT_EQ(scene->GetPortal(0).back, 1u);
}

TEST_F(SceneLoad, SceneWithoutZonesAndMissingFiles) {
  AddMap("levels/mainmenu/mainmenu", "// no geometry\n");
  AddZoneFile("levels/solo", {RowZone("solo", 2, 2)});
  Scene *scene = Start();
  ASSERT_TRUE(scene->Load("levels/mainmenu/mainmenu"));
  EXPECT_EQ(scene->GetZoneCount(), 0u);
  const Aabb bounds = scene->GetBounds();
  // With no zone to measure, the scene answers with a fixed box, so callers get usable bounds also
  // in a menu level without geometry.
  EXPECT_EQ(bounds.min, Vec3(-1000, -50, -1000));
  EXPECT_EQ(bounds.max, Vec3(1000, 1000, 1000));
  EXPECT_FALSE(scene->LoadGrass());
  // Get() returns the current scene, so the old one is destroyed before the next is created.
  Scene::Destroy();
  EXPECT_EQ(Scene::Get(), nullptr);

  // Without a ".map", the path itself is the only zone file.
  scene = Scene::Create();
  ASSERT_TRUE(scene->Load("levels/solo"));
  EXPECT_EQ(scene->GetZoneCount(), 1u);
  Scene::Destroy();

  scene = Scene::Create();
  LogCapture log(LOG_ERROR);
  EXPECT_FALSE(scene->Load("levels/nothing"));
  EXPECT_TRUE(
      log.Contains(LOG_ERROR, "Can't find scene files from levels\\nothing"));
}

TEST_F(SceneLoad, BoxQueriesCollectOverlappingLeavesOnce) {
  AddZoneFile("levels/z", {RowZone("z", 0, 8)});
  AddMap("levels/t", "zone z\n");
  Scene *scene = Start();
  ASSERT_TRUE(scene->Load("levels/t"));
  const SceneZone *zone = scene->GetZone(0);
  // A query walks the tree through a queue supplied by the caller, sized for the zone's nodes and
  // one more.
  std::vector<u32> queue(zone->GetNodeCount() + 1);
  std::vector<QuadTreeNode *> leaves;
  QuadTreeNode *parent = nullptr;
  // x 12 to 28 meets leaves 1 and 2 of the first group (its boundary at 10 and
  // 30 not).
  EXPECT_EQ(zone->CollectLeavesInCellBox(Aabb(Vec3(12, 1, 1), Vec3(28, 2, 2)),
                                         queue.data(), leaves, &parent),
            2u);
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0]->firstLeaf, 1);
  EXPECT_EQ(leaves[1]->firstLeaf, 2);
  // The parent handed back is the inner node above both leaves found. Node 2 is the group of
  // leaves 0 to 3, and node 1 that of leaves 4 to 7.
  EXPECT_EQ(parent, &scene->GetZone(0)->GetNode(2));
  // Touching boundaries count: x 40 is the edge of leaves 3 and 4 and of both
  // groups.
  leaves.clear();
  // A box without width at x 40 touches the end of leaf 3 (30 to 40) and the start of leaf 4 (40
  // to 50), so both are found, across two groups.
  EXPECT_EQ(zone->CollectLeavesInOuterBox(Aabb(Vec3(40, 1, 1), Vec3(40, 2, 2)),
                                          queue.data(), leaves, &parent),
            2u);
  // Nothing: no leaves.
  leaves.clear();
  EXPECT_EQ(zone->CollectLeavesInCellBox(Aabb(Vec3(500, 1, 1), Vec3(600, 2, 2)),
                                         queue.data(), leaves, &parent),
            0u);
  // The reload keeps the zones and their nodes, so the zone pointer can still be used; the decal
  // list is back at -1.
  scene->ResetForReload();
  EXPECT_EQ(zone->GetNode(3).decalList, -1);
}

} // namespace zel::test

namespace zel::test {

TEST_F(SceneLoad, FrustumMarkingStampsOnlyWhatTheCameraSees) {
  AddZoneFile("levels/z", {RowZone("z", 0, 8)});
  AddMap("levels/t", "zone z\n");
  Scene *scene = Start();
  ASSERT_TRUE(scene->Load("levels/t"));
  SceneZone *zone = scene->GetZone(0);
  // A narrow view down +z onto x = 15: leaves 0 to 2 (x 0 to 30) in sight.
  rend::Camera camera(4.0f / 3.0f, 0.1f);
  // The far side of the row, at z 10, is 110 away. Half of the 0.1 radian angle spans about 5.5
  // there, so the view reaches at least from x 9.5 to 20.5 and just enters leaves 0 and 2 beside
  // leaf 1.
  camera.SetPosition({15, 5, -100});
  camera.SetTarget({15, 5, 5});
  camera.SetNearFar(1.0f, 1000.0f);
  // The frustum is computed from the position, target and distances set above, so this comes after
  // them and before the copy is taken.
  camera.UpdateFrustum();
  Frustum frustum = camera.GetFrustum();
  frustum.SetActiveMask(FRUSTUM_ALL_PLANES);
  int owner = 0;
  const i32 seen = scene->AddItem(&owner, nullptr, false);
  const i32 hidden = scene->AddItem(&owner, nullptr, false);
  // UpdateItem places the items in the tree: x 12 to 14 lies in leaf 1, which is in view, and x 52
  // to 54 in leaf 5, which is not.
  scene->UpdateItem(seen, Aabb(Vec3(12, 1, 1), Vec3(14, 2, 2)));
  scene->UpdateItem(hidden, Aabb(Vec3(52, 1, 1), Vec3(54, 2, 2)));
  zone->MarkVisible(frustum, 7);
  EXPECT_TRUE(scene->IsItemVisible(seen, 7));
  EXPECT_FALSE(scene->IsItemVisible(hidden, 7));
  // A stamp counts only for the frame it was written in, so the marks of frame 7 need no clearing
  // before frame 8.
  EXPECT_FALSE(scene->IsItemVisible(seen, 8));
  EXPECT_EQ(frustum.GetActiveMask(), FRUSTUM_ALL_PLANES)
      << "the mask is restored";
  const u32 inner = zone->GetInnerCount();
  for (u32 k = 0; k < 8; ++k)
    EXPECT_EQ(zone->GetNode(inner + k).visibleStamp == 7, k <= 2)
        << "leaf " << k;
  EXPECT_EQ(zone->GetNode(inner + 1).geometryStamp, 7u);
  EXPECT_EQ(zone->GetRoot()->visibleStamp, 7u);
  EXPECT_NE(zone->GetNode(1).visibleStamp, 7u) << "the group of leaves 4 to 7";
  EXPECT_EQ(zone->CountVisibleLeaves(7), 3u);
  // Root, both groups (the hidden one counted, not entered), and the first
  // group's leaves.
  EXPECT_EQ(zone->CountVisibleNodes(7), 7u);
  EXPECT_EQ(zone->CountVisibleLeaves(8), 0u) << "stamps of another frame";
  // The stamps are kept apart from the records: a freed index reads unseen, and
  // so does the new item that takes it, until a frame sees it.
  EXPECT_EQ(scene->GetItemStamps()[seen], 7u);
  scene->RemoveItem(seen);
  EXPECT_FALSE(scene->IsItemVisible(seen, 7)) << "freed";
  const i32 again = scene->AddItem(&owner, nullptr, false);
  ASSERT_EQ(again, seen) << "the freed index is taken again";
  EXPECT_FALSE(scene->IsItemVisible(again, 7)) << "a new item is unseen";
  EXPECT_EQ(scene->GetItemStamps()[again], SCENE_ITEM_UNSEEN);
  // The new item has to be placed before marking can reach it, since items are found through their
  // leaves.
  scene->UpdateItem(again, Aabb(Vec3(12, 1, 1), Vec3(14, 2, 2)));
  zone->MarkVisible(frustum, 9);
  EXPECT_TRUE(scene->IsItemVisible(again, 9));
  EXPECT_FALSE(scene->IsItemVisible(hidden, 9));
  EXPECT_FALSE(scene->IsItemVisible(again, SCENE_ITEM_UNSEEN))
      << "the unseen mark is no frame";
}

} // namespace zel::test

#include "platform/gfx/ImageFile.h"
#include "rendersystem/Texture.h"
#include "rendersystem/TextureManager.h"
#include "script/GlobalScriptNatives.h"

namespace zel::test {

TEST_F(SceneLoad, TheDefaultReflectionServiceReachesOnlyTheLiveScene) {
  Start();
  // One DDS texture in the data folder.
  gfx::ITexture *t = nullptr;
  ASSERT_EQ(rend::GetGfxDevice()->CreateTexture(
                4, 4, 1, gfx::Usage::None, gfx::Format::A8R8G8B8, false, &t),
            gfx::Result::Ok);
  std::vector<u8> bytes;
  // Saving a device texture gives a valid DDS file without keeping one beside the tests. The
  // texture is released once its bytes are stored.
  ASSERT_EQ(gfx::SaveTextureToMemory(rend::GetGfxDevice(), t,
                                     gfx::ImageFileType::DDS, bytes),
            gfx::Result::Ok);
  t->Release();
  const std::string path = m_data.File("data/textures/sky.dds");
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
  // The file is written after Start(), so it is registered by hand for the file server to find it.
  // The service then names it without the data folder and the extension.
  FileServer::Get()->RegisterDiskFile(path.c_str());

  const auto service = GetGlobalNativeServices().setDefaultReflectionTexture;
  ASSERT_NE(service, nullptr);
  service("textures/sky");
  // Registered names are normalised.
  const rend::TexMap *map =
      rend::TextureManager::FindTexMap("textures\\default_reflection");
  ASSERT_NE(map, nullptr);
  LogCapture log(LOG_ERROR);
  service("");
  EXPECT_TRUE(log.Contains(
      LOG_ERROR, "Scene::SetDefaultReflectionTexture: bad texture name ''"));
  EXPECT_EQ(rend::TextureManager::FindTexMap("textures\\default_reflection"),
            map)
      << "the old one stays";
  Scene::Destroy();
  // The table is read again here, because the local copy taken above still holds the old function
  // pointer.
  EXPECT_EQ(GetGlobalNativeServices().setDefaultReflectionTexture, nullptr)
      << "nothing to reach without a scene";
  EXPECT_EQ(rend::TextureManager::FindTexMap("textures\\default_reflection"),
            nullptr)
      << "the registration went";
}

} // namespace zel::test
