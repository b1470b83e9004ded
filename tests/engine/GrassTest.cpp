// Grass: the grass file of both versions and its checks, leaf assignment, the visible
// list (cut plane, far distance, type 0xFF, the 20,000 limit), sorting, batching and the
// packing of the instance registers, the fade pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/Grass.h"
#include "engine/ModelTestUtil.h"
#include "kernel/CVar.h"
#include "kernel/Log.h"
#include "rendersystem/MeshRenderer.h"
#include "support/TestUtil.h"

namespace zel::test {

namespace {

// Builds grass files byte by byte in memory and checks what Grass makes of them at load and at
// render. The tests describe names, types and instances as plain structs, GrassFile turns these
// into bytes, and GrassLoad hands the bytes to Grass together with the leaves. Loading comes
// first, because Render picks, sorts and batches the instances that loading put into the leaves. A
// leaf counts as drawn when the value behind its drawnFrame equals the stamp given to Render. The
// tests at the end go through real files instead, so they set up the data sources before they call
// Load.
struct GrassFileName {
    i32 index;
    std::string name;
};

// Holds the fields of both versions; GrassFile leaves out origin.y and size.y when it writes
// version 1.
struct GrassFileType {
    std::string texture;
    Vec3 origin, size;
    float param = 0.0f;
};

// Shifts put the lowest byte first whatever the machine: 21 becomes the bytes 21, 0, 0, 0.
void GrassPut32(std::string& out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char(u8(v >> (8 * i))));
}

void GrassPutF(std::string& out, float f)
{
    u32 v;
    std::memcpy(&v, &f, 4);
    GrassPut32(out, v);
}

GrassInstance GrassAt(float x, float y, float z, u16 model = 0, u8 type = 0)
{
    GrassInstance g;
    g.model = model;
    g.type = type;
    g.x = x;
    g.y = y;
    g.z = z;
    return g;
}

// Writes the marker for version 2, the name count and per name its index, length and bytes, then
// the type count and per type the texture length and bytes, the box floats and param, then the
// instance count and the instances. Strings carry no closing zero. Counts come from the vectors,
// so a file built here can hold bad indices but its counts and lengths match its contents.
std::string GrassFile(bool v2, const std::vector<GrassFileName>& names, const std::vector<GrassFileType>& types,
                      const std::vector<GrassInstance>& instances)
{
    std::string out;
    if (v2)
        GrassPut32(out, GRASS_FILE_MARKER_V2);
    GrassPut32(out, u32(names.size()));
    for (const GrassFileName& n : names) {
        GrassPut32(out, u32(n.index));
        GrassPut32(out, u32(n.name.size()));
        out += n.name;
    }
    GrassPut32(out, u32(types.size()));
    for (const GrassFileType& t : types) {
        GrassPut32(out, u32(t.texture.size()));
        out += t.texture;
        if (v2)
            for (float f : {t.origin.x, t.origin.y, t.origin.z, t.size.x, t.size.y, t.size.z})
                GrassPutF(out, f);
        else
            for (float f : {t.origin.x, t.origin.z, t.size.x, t.size.z})
                GrassPutF(out, f);
        GrassPutF(out, t.param);
    }
    GrassPut32(out, u32(instances.size()));
    // Instances go out as raw memory, so the file layout is that of GrassInstance, 28 bytes each
    // as BadFilesFailWithOneError counts them.
    for (const GrassInstance& g : instances)
        out.append(reinterpret_cast<const char*>(&g), sizeof g);
    return out;
}

// One leaf covering everything, stamped with the frame.
struct GrassWorld {
    u32 stamp = 1;
    std::vector<GrassSceneLeaf> leaves;

    // The leaf points at this object's own stamp. A copied GrassWorld would still point at the
    // stamp of the first one, so the tests keep it in place and vary the frame number given to
    // Render instead.
    GrassWorld()
    {
        GrassSceneLeaf l;
        l.box = Aabb(Vec3(-1e4f, -1e4f, -1e4f), Vec3(1e4f, 1e4f, 1e4f));
        l.drawnFrame = &stamp;
        leaves.push_back(l);
    }
};

bool GrassLoad(Grass& grass, const std::string& bytes, const std::vector<GrassSceneLeaf>& leaves)
{
    return grass.LoadImage("Grass.dat", bytes.data(), u32(bytes.size()), leaves.data(), u32(leaves.size()));
}

// Sets a console variable for the test's span.
class GrassCVarScope {
public:
    // The name must be that of a registered variable, since the pointer found is used at once. The
    // old value is read before the new one is set.
    GrassCVarScope(const char* name, float value) : m_var(CVar::Find(name))
    {
        m_old = m_var->GetFloat();
        m_var->SetFloat(value);
    }
    ~GrassCVarScope() { m_var->SetFloat(m_old); }

private:
    CVar* m_var;
    float m_old = 0.0f;
};

const std::vector<GrassFileName> GRASS_ONE_NAME = {{0, "models/grass/tuft.mdl"}};
const std::vector<GrassFileType> GRASS_ONE_TYPE = {{"", Vec3(0, 0, 0), Vec3(100, 1000, 100), 0.5f}};

// A suite name of its own, as GoogleTest does not allow TEST and TEST_F to share one.
class GrassFileTest : public ModelDataTest {};

} // namespace

TEST(GrassTest, BothVersionsReadTheirTypesAndNames)
{
    for (bool v2 : {false, true}) {
        // Listed against their numbers, so that a loader going by position would give flower 0 and
        // fail the checks on FindModel and GetModel(0).
        const std::vector<GrassFileName> names = {{1, "models/grass/flower.mdl"}, {0, "models/grass/tuft.mdl"}};
        const std::vector<GrassFileType> types = {{"", Vec3(1, 2, 3), Vec3(4, 5, 6), 0.25f}};
        GrassWorld world;
        Grass grass;
        LogCapture log(LOG_MASK_PROBLEMS);
        ASSERT_TRUE(GrassLoad(grass, GrassFile(v2, names, types, {GrassAt(1, 0, 1, 1), GrassAt(2, 0, 2, 0)}),
                              world.leaves))
            << v2;
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_EQ(grass.GetModelCount(), 2u);
        EXPECT_EQ(grass.FindModel("models/grass/flower.mdl"), 1);
        EXPECT_EQ(grass.GetModel(0).name, "models/grass/tuft.mdl");
        ASSERT_EQ(grass.GetTypeCount(), 1u);
        const GrassType& t = grass.GetType(0);
        // Version 1 has no y: origin y 0, size y 1000.
        EXPECT_EQ(t.origin.x, 1.0f);
        EXPECT_EQ(t.origin.y, v2 ? 2.0f : 0.0f);
        EXPECT_EQ(t.origin.z, 3.0f);
        EXPECT_EQ(t.size.x, 4.0f);
        EXPECT_EQ(t.size.y, v2 ? 5.0f : 1000.0f);
        EXPECT_EQ(t.size.z, 6.0f);
        EXPECT_EQ(t.colormapParam, 0.25f);
        EXPECT_EQ(grass.GetLoadedTotal(), 2u);
    }
}

TEST(GrassTest, AnInstanceGoesToTheFirstLeafHoldingItAndOutsidersAreDropped)
{
    u32 stamp = 0;
    std::vector<GrassSceneLeaf> leaves(3);
    leaves[0].box = Aabb(Vec3(0, 0, 0), Vec3(10, 10, 10));
    leaves[1].box = Aabb(Vec3(10, 0, 0), Vec3(20, 10, 10)); // shares the face x = 10
    leaves[2].box = Aabb(Vec3(20, 0, 0), Vec3(30, 10, 10));
    // The third leaf's plane keeps z ≥ 5 only.
    leaves[2].planes.push_back(Plane{Vec3(0, 0, 1), 5.0f});
    for (GrassSceneLeaf& l : leaves)
        l.drawnFrame = &stamp;
    Grass grass;
    // x = 10 lies in the first two boxes and goes to the first. 15 falls to the second. The third
    // box holds both points at x = 25, but its plane drops the one at z = 1. 99 is in no box.
    // Three of five remain.
    ASSERT_TRUE(GrassLoad(grass,
                          GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE,
                                    {GrassAt(10, 5, 5), GrassAt(15, 5, 5), GrassAt(25, 5, 1), GrassAt(25, 5, 6),
                                     GrassAt(99, 5, 5)}),
                          leaves));
    ASSERT_EQ(grass.GetLeafCount(), 3u);
    ASSERT_EQ(grass.GetLeaf(0).instances.size(), 1u);
    EXPECT_EQ(grass.GetLeaf(0).instances[0].x, 10.0f); // on the boundary: the first leaf
    ASSERT_EQ(grass.GetLeaf(1).instances.size(), 1u);
    ASSERT_EQ(grass.GetLeaf(2).instances.size(), 1u);
    EXPECT_EQ(grass.GetLeaf(2).instances[0].z, 6.0f);
    EXPECT_EQ(grass.GetLoadedTotal(), 3u);
}

TEST(GrassTest, PackingKeepsTheSignAndDecimals)
{
    struct Case {
        float y;
        u8 shaderIndex;
        float value1, value2;
        float wantY, wantW;
    };
    // The expected numbers fit this rule: |y| × 5120 plus the index, then the sign of y over the
    // whole sum, so -1.5 with 3 gives -(7680 + 3) = -7683. The last number is value1 in whole
    // hundredths times ten, plus value2: 0.456 counts as 45, so 450 + 7 = 457, and 1.0 with 0.5
    // gives 1000.5.
    for (const Case& c : {Case{-1.5f, 3, 0.456f, 7.0f, -7683.0f, 457.0f}, Case{2.0f, 9, 1.0f, 0.5f, 10249.0f, 1000.5f},
                          Case{0.0f, 4, 0.0f, 0.0f, 4.0f, 0.0f}}) {
        GrassInstance g = GrassAt(3.0f, c.y, -4.0f);
        g.shaderIndex = c.shaderIndex;
        g.shaderValue1 = c.value1;
        g.shaderValue2 = c.value2;
        float out[4];
        Grass::Pack(g, out);
        EXPECT_EQ(out[0], 3.0f);
        EXPECT_EQ(out[1], c.wantY) << c.y;
        EXPECT_EQ(out[2], -4.0f);
        EXPECT_FLOAT_EQ(out[3], c.wantW) << c.value1;
    }
}

TEST(GrassTest, VisibleInstancesBatchByModelAndTypeFarToNear)
{
    GrassWorld world;
    std::vector<GrassInstance> all;
    // z runs from 1 to 76 in steps of 0.5, which is one instance more than a batch of 150 holds.
    for (int i = 0; i < 151; ++i)
        all.push_back(GrassAt(0.0f, 0.0f, 1.0f + 0.5f * float(i)));
    // Stands at z = 3, well in view, so its type alone keeps it out. The file has one type, yet
    // this value passes the loader's range check.
    GrassInstance hidden = GrassAt(0, 0, 3);
    hidden.type = GRASS_TYPE_NONE;
    all.push_back(hidden);
    all.push_back(GrassAt(0, 0, -5));   // behind the camera
    all.push_back(GrassAt(0, 0, 0.05f)); // before the near plane
    all.push_back(GrassAt(0, 0, 171));   // past the far distance
    Grass grass;
    ASSERT_TRUE(GrassLoad(grass, GrassFile(false, GRASS_ONE_NAME, GRASS_ONE_TYPE, all), world.leaves));
    EXPECT_EQ(grass.GetLoadedTotal(), 155u);

    grass.Render(world.stamp, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
    EXPECT_EQ(grass.GetVisibleTotal(), 151u);
    ASSERT_EQ(grass.GetBatchCount(), 2u);
    EXPECT_EQ(grass.GetBatch(0).count, 150u);
    EXPECT_EQ(grass.GetBatch(1).count, 1u);
    EXPECT_EQ(grass.GetBatch(1).first, 150u);
    // Far to near: the nearest instance is drawn last.
    const float* data = grass.GetInstanceData();
    // Four floats per instance with z third: entry 0 has z = 76, and entry 150, the single one of
    // the second batch, has z = 1.
    EXPECT_EQ(data[0 * 4 + 2], 76.0f);
    EXPECT_EQ(data[150 * 4 + 2], 1.0f);
    EXPECT_EQ(grass.GetBatch(1).distanceSquared, 1.0f);
    EXPECT_GT(grass.GetBatch(0).distanceSquared, 1.0f);

    // A leaf not drawn in this frame contributes nothing.
    grass.Render(world.stamp + 1, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
    EXPECT_EQ(grass.GetVisibleTotal(), 0u);
    {
        GrassCVarScope far("g_grassFarDist", 0.0f);
        grass.Render(world.stamp, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
        EXPECT_EQ(grass.GetVisibleTotal(), 0u);
        EXPECT_EQ(grass.GetBatchCount(), 0u);
    }
    {
        // The far distance is back to its old value here, so the empty result comes from this
        // switch.
        GrassCVarScope draw("g_drawGrass", 0.0f);
        grass.Render(world.stamp, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
        EXPECT_EQ(grass.GetBatchCount(), 0u);
    }
}

TEST(GrassTest, TypesAndModelsSplitBatches)
{
    GrassWorld world;
    const std::vector<GrassFileName> names = {{0, "a"}, {1, "b"}};
    const std::vector<GrassFileType> types = {GRASS_ONE_TYPE[0], GRASS_ONE_TYPE[0]};
    Grass grass;
    ASSERT_TRUE(GrassLoad(grass,
                          GrassFile(true, names, types,
                                    {GrassAt(0, 0, 10, 0, 1), GrassAt(0, 0, 20, 0, 0), GrassAt(0, 0, 30, 1, 0),
                                     GrassAt(0, 0, 40, 1, 0)}),
                          world.leaves));
    grass.Render(world.stamp, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
    ASSERT_EQ(grass.GetBatchCount(), 3u);
    EXPECT_EQ(grass.GetBatch(0).model, 1u); // type 0, far first: 40 and 30
    EXPECT_EQ(grass.GetBatch(0).count, 2u);
    // A batch's distance is the mean of its squared distances: (40² + 30²) / 2 = 1250.
    EXPECT_EQ(grass.GetBatch(0).distanceSquared, (1600.0f + 900.0f) / 2.0f);
    EXPECT_EQ(grass.GetBatch(1).model, 0u);
    EXPECT_EQ(grass.GetBatch(2).type, 1u);
}

TEST(GrassTest, TwentyThousandVisibleSkipWholeLeaves)
{
    u32 stamp = 1;
    std::vector<GrassSceneLeaf> leaves(3);
    std::vector<GrassInstance> all;
    for (u32 l = 0; l < 3; ++l) {
        leaves[l].box = Aabb(Vec3(float(l) * 10.0f, -1, 0), Vec3(float(l) * 10.0f + 9.0f, 1, 100));
        leaves[l].drawnFrame = &stamp;
        // The last ten would still fit under the limit. With them left out too, the total shows
        // that the walk over the leaves ends at the first one that does not fit.
        const u32 n = l == 0 ? 12000 : (l == 1 ? 8000 : 10);
        for (u32 i = 0; i < n; ++i)
            all.push_back(GrassAt(float(l) * 10.0f + 1.0f, 0, 1.0f + float(i % 90)));
    }
    Grass grass;
    ASSERT_TRUE(GrassLoad(grass, GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE, all), leaves));
    grass.Render(stamp, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
    // 12,000 + 8,000 would reach 20,000: the loop stops before the second leaf.
    EXPECT_EQ(grass.GetVisibleTotal(), 12000u);
}

TEST(GrassTest, ADistanceChangeUpdatesTheFadePairAtOnce)
{
    GrassWorld world;
    Grass grass;
    ASSERT_TRUE(GrassLoad(grass, GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE, {GrassAt(0, 0, 1)}), world.leaves));
    // The pair is far / (far - near) and 1 / (far - near), which puts near at 130 and far at 170
    // here.
    EXPECT_FLOAT_EQ(grass.GetFadeParams()[0], 170.0f / 40.0f);
    EXPECT_FLOAT_EQ(grass.GetFadeParams()[1], 1.0f / 40.0f);
    {
        // No load or render comes after the two changes, so the pair has to follow the variables
        // by itself. 60 / (60 - 20) is 1.5, and the second value stays 1 / 40 because the span is
        // 40 again.
        GrassCVarScope nearDist("g_grassNearDist", 20.0f);
        GrassCVarScope farDist("g_grassFarDist", 60.0f);
        EXPECT_FLOAT_EQ(grass.GetFadeParams()[0], 60.0f / 40.0f);
        EXPECT_FLOAT_EQ(grass.GetFadeParams()[1], 1.0f / 40.0f);
        // Fade = x − distance × y: 1 at near, 0 at far.
        EXPECT_NEAR(grass.GetFadeParams()[0] - 20.0f * grass.GetFadeParams()[1], 1.0f, 1e-5f);
        EXPECT_NEAR(grass.GetFadeParams()[0] - 60.0f * grass.GetFadeParams()[1], 0.0f, 1e-5f);
    }
    EXPECT_FLOAT_EQ(grass.GetFadeParams()[0], 170.0f / 40.0f);
}

TEST(GrassTest, BadFilesFailWithOneError)
{
    GrassWorld world;
    const std::string good = GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE, {GrassAt(0, 0, 1), GrassAt(0, 0, 2)});
    // The first six cases break one rule each. The huge name count has no marker, so its four
    // bytes are taken as a version 1 count of 0x0FFFFFFF. The huge instance count cuts the two
    // 28-byte instances and the 4-byte count from the good file and appends 0xFFFFFFFF, so a size
    // computed as count × 28 in 32 bits would wrap around.
    std::vector<std::pair<std::string, std::string>> bad = {
        {"instance model past the names", GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE, {GrassAt(0, 0, 1, 1)})},
        {"instance type past the types", GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE, {GrassAt(0, 0, 1, 0, 1)})},
        {"name index past the count", GrassFile(true, {{1, "a"}}, GRASS_ONE_TYPE, {})},
        {"name index repeated", GrassFile(true, {{0, "a"}, {0, "b"}}, GRASS_ONE_TYPE, {})},
        {"512-byte model name", GrassFile(true, {{0, std::string(512, 'a')}}, GRASS_ONE_TYPE, {})},
        {"512-byte texture name",
         GrassFile(false, GRASS_ONE_NAME, {{std::string(512, 't'), Vec3(), Vec3(1, 1, 1), 0}}, {})},
        {"huge name count", std::string("\xff\xff\xff\x0f", 4)},
        {"huge instance count", good.substr(0, good.size() - 2 * 28 - 4) + std::string("\xff\xff\xff\xff", 4)},
    };
    // Every truncation of a good file is a short file.
    for (size_t n = 0; n < good.size(); ++n)
        bad.emplace_back("short file " + std::to_string(n), good.substr(0, n));
    for (const auto& [what, bytes] : bad) {
        Grass grass;
        LogCapture log(LOG_MASK_PROBLEMS);
        EXPECT_FALSE(GrassLoad(grass, bytes, world.leaves)) << what;
        EXPECT_EQ(log.Lines().size(), 1u) << what;
        if (!log.Lines().empty()) {
            EXPECT_EQ(log.Lines()[0].level, u32(LOG_ERROR)) << what;
        }
        EXPECT_EQ(grass.GetModelCount(), 0u) << what;
        EXPECT_EQ(grass.GetLeafCount(), 0u) << what;
    }
    // The uncut file loads, so the short files above fail because of the cuts and not the base
    // data.
    Grass grass;
    EXPECT_TRUE(GrassLoad(grass, good, world.leaves));
}

TEST_F(GrassFileTest, LoadReadsTheLevelFileAndTheWind)
{
    AddFile("levels/meadow/Grass.dat", GrassFile(true, GRASS_ONE_NAME, GRASS_ONE_TYPE, {GrassAt(0, 0, 1)}));
    AddFile("gamedata/wind.dat", "NumWindMatricesAndLeafAngles 3 3\n");
    StartData();
    GrassWorld world;
    Grass grass;
    EXPECT_FALSE(grass.Load("levels/nowhere/Grass.dat", world.leaves.data(), 1));
    ASSERT_TRUE(grass.Load("levels/meadow/Grass.dat", world.leaves.data(), 1));
    EXPECT_EQ(grass.GetWind().GetMatrixCount(), 3u);
    EXPECT_EQ(grass.GetLoadedTotal(), 1u);
}

// The shipped data: the generated test track's grass file and tufts with the grass pattern.
TEST_F(GrassFileTest, TheTestTrackGrassLoadsAndDrawsInBatches)
{
    WriteFile(m_data.File("DataSources.txt"), ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
    ASSERT_TRUE(StartNull());
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    ModelManager::Create();
    GrassWorld world;
    Grass grass;
    {
        LogCapture log(LOG_MASK_PROBLEMS);
        ASSERT_TRUE(grass.Load("levels/testtrack/Grass.dat", world.leaves.data(), 1));
        // The streamed text is evaluated when the check fails, so Lines()[0] is not touched on an
        // empty list.
        EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0].text;
    }
    ASSERT_EQ(grass.GetModelCount(), 2u);
    for (u32 m = 0; m < 2; ++m) {
        EXPECT_GT(grass.GetModel(m).perCopy, 0u) << grass.GetModel(m).name;
    }
    EXPECT_GT(grass.GetLoadedTotal(), 1000u);
    grass.GetWind().Update(0.5f);
    // From above the middle of the level looking down the hills towards +x.
    const u32 queued = rend::MeshRenderer::GetQueuedItemCount();
    grass.Render(world.stamp, Vec3(96, 20, 0), Vec3(0.8f, -0.6f, 0.0f), 0.1f);
    EXPECT_GT(grass.GetVisibleTotal(), 0u);
    EXPECT_GT(grass.GetDrawCalls(), 0u);
    EXPECT_EQ(rend::MeshRenderer::GetQueuedItemCount() - queued, grass.GetDrawCalls());
    // A batch holds at most GRASS_BATCH_SIZE instances: 151 visible ones, for example, need two
    // calls or more.
    EXPECT_LE(grass.GetVisibleTotal(), grass.GetDrawCalls() * GRASS_BATCH_SIZE);
}

// A model whose mesh is no set of 150 copies is refused as grass with an ERROR and never
// drawn; the rest of the file loads.
TEST_F(GrassFileTest, AModelThatIsNoGrassMeshIsRefused)
{
    WriteFile(m_data.File("data/levels/g/Grass.dat"),
              GrassFile(true, {{0, "models/misc/no_model.mdl"}}, GRASS_ONE_TYPE, {GrassAt(0, 0, 5)}));
    WriteFile(m_data.File("DataSources.txt"), m_data.File("data") + "\n" + ShippedDataSources());
    ASSERT_TRUE(FileServer::Get()->Initialize(m_data.File("DataSources.txt").c_str()));
    ASSERT_TRUE(StartNull());
    ASSERT_GT(zel::test::LoadShippedPatterns(), 0u);
    ModelManager::Create();
    GrassWorld world;
    Grass grass;
    LogCapture log(LOG_MASK_PROBLEMS);
    ASSERT_TRUE(grass.Load("levels/g/Grass.dat", world.leaves.data(), 1));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, u32(LOG_ERROR));
    EXPECT_NE(log.Lines()[0].text.find("no multiple of 150"), std::string::npos);
    EXPECT_EQ(grass.GetModel(0).perCopy, 0u);
    grass.Render(world.stamp, Vec3(0, 0, 0), Vec3(0, 0, 1), 0.1f);
    // The visible list does not depend on the mesh: the instance is still counted, and it is the
    // draw that is left out.
    EXPECT_EQ(grass.GetVisibleTotal(), 1u);
    EXPECT_EQ(grass.GetDrawCalls(), 0u);
}

} // namespace zel::test
