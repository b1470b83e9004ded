// The statistics page's particles block on the null device, as a recording text sink
// sees it: hidden without g_showParticlesStats, then the live particles of the spawned
// effects and the storage's instance and chunk counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/DebugOverlay.h"
#include "engine/ParticleTestUtil.h"
#include "kernel/CVar.h"

namespace zel::test {
namespace {

std::vector<std::string> g_lines;

bool Record(float, float, u32, const char* text)
{
    g_lines.push_back(text);
    return true;
}

// The printed line that starts with the prefix; "" when there is none.
std::string Line(const std::string& prefix)
{
    for (const std::string& l : g_lines)
        if (l.compare(0, prefix.size(), prefix) == 0)
            return l;
    return "";
}

class ParticleStatsTest : public ParticleTest {
protected:
    void TearDown() override
    {
        DebugOverlay::SetTextSink(nullptr);
        CVar::Find("g_showParticlesStats")->SetText("0");
        ParticleTest::TearDown();
    }
};

} // namespace

TEST_F(ParticleStatsTest, TheBlockCountsSpawnedParticlesInstancesAndChunks)
{
    Start();
    DebugOverlay::SetTextSink(Record);
    DebugOverlay::DrawStats();
    EXPECT_EQ(Line("^2Particles Stats"), "") << "hidden by default";

    CVar::Find("g_showParticlesStats")->SetText("1");
    storage->SpawnEffectAt("default_effect", Vec3());
    storage->SpawnEffectAt("default_effect", Vec3(5, 0, 0));
    for (int i = 0; i < 10; ++i)
        storage->UpdateEffects(0.05f);
    const u32 particles = storage->CountParticles();
    ASSERT_GT(particles, 0u);
    g_lines.clear();
    DebugOverlay::DrawStats();
    EXPECT_NE(Line("^2Particles Stats"), "");
    char expected[64];
    std::snprintf(expected, sizeof expected, "number   %-5u", particles);
    EXPECT_EQ(Line("number"), expected);
    EXPECT_EQ(Line("#instUse"), "#instUse 2    ");
    const u32 chunksInUse = storage->GetChunkCount() - storage->GetFreeChunkCount();
    std::snprintf(expected, sizeof expected, "#poolUse %-5u", chunksInUse);
    EXPECT_EQ(Line("#poolUse"), expected);

    // A cleared effect goes back to the instance pool's free list.
    storage->ClearSpawnedEffects();
    g_lines.clear();
    DebugOverlay::DrawStats();
    EXPECT_EQ(Line("number"), "number   0    ");
    EXPECT_EQ(Line("#instUse"), "#instUse 0    ");
    EXPECT_EQ(Line("#instPool"), "#instPool2    ");
}

} // namespace zel::test
