// Writes the seed corpora of the particle fuzz targets: effect texts, and spawned-effect
// save sections made by SaveSpawnedEffects. Run on demand, with
// ZEL_FUZZ_CORPUS=fuzz/corpus and the options --gtest_also_run_disabled_tests and
// --gtest_filter='*WriteParticleFuzzSeeds*'.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/ParticleTestUtil.h"

namespace zel::test {

namespace {

// Pairs of seed file name and effect text. Line breaks inside the texts matter: they end each
// binder, whose optional third word is on_creation, and they end the #define in the last text.
const char* const kEffects[][2] = {
    {"default_effect", PARTICLE_DEFAULT_EFFECT_TEXT},
    {"explicit_and_direct",
     "effect {\n playback_mode once\n cycle_time 2\n"
     " system burst { lifetime 1.5 lifetime_rrange 0.5 scaleX 2 scaleY 3 twist 0.5 start_time 0.25\n"
     "  move_type full_inherit type streaks { material particles/Default }\n"
     "  particles 2 { 0 (0 0 0) (0 1 0) 0.5 (1 0 0) (0 0 1) } }\n"
     " direct_emitter jet { position (0 1 0) rate 40 velocity 5 velocity_rrange 1 min_dist 0.5 max_dist 1\n"
     "  direction (0 0 1) spread 0.3 rate_animation 3 { 0 50 10 }\n"
     "  trans_animation 2 { (0 0 0) (0 0 0 1) (0 2 0) (0 0.7071 0 0.7071) } }\n"
     " binders {\n  jet burst\n }\n}\n"},
    {"attractors",
     "effect {\n system s { lifetime 2 }\n omni_emitter e { rate 60 velocity 3 }\n"
     " gravity g { direction (0 -1 0) force 9.8 spatial_type local }\n"
     " radial r { position (1 0 0) force -2 max_distance 5 }\n vortex v { axis (0 1 0) force 2 }\n"
     " reflect_plane f { point (0 0 0) normal (0 1 0) fade_factor 0.8 spread 0.2 }\n"
     " opacity_table1d_lifetime o { num_points 2 { 1 0 } }\n scale_value_add grow { value 0.1 }\n"
     " velocity_value_mult drag { value 0.98 }\n propPP_table1d_rand pick { num_points 2 { 0 1 } }\n"
     " frameIdx_table2d_time_propPP fr { num_rows 2 num_columns 2 { 0 1 2 3 } }\n"
     " color_ramp tint { x { num_points 2 min_value 0 max_value 1 { 0 1 1 0 } } y { } z { } }\n"
     " position_table1d_rand_value_table1d_rand spot { x { num_points 2 { -1 1 } } z { num_points 2 { -1 1 } } }\n"
     " rotation_table1d_time_add_value_add_value_add spin { x { num_points 2 { 0 6 } } }\n"
     " binders {\n  e s\n  spot s on_creation\n  pick s on_creation\n  g s\n  r s\n  v s\n  f s\n  o s\n"
     "  grow s\n  drag s\n  fr s\n  tint s\n  spin s\n }\n}\n"},
    {"two_systems_one_emitter",
     "#define RATE 25\neffect { system a { lifetime 1 } system b { lifetime 2 move_type free }\n"
     " omni_emitter e { rate RATE velocity 2 trans_animation 1 { (1 1 1) (0 0 0 1) } }\n"
     " binders { e a\n e b on_creation\n } }\n"},
};

// Creates missing parent folders and replaces a file of the same name. Binary mode keeps the bytes
// exact, with no newline translation, which the save sections need.
void Put(const std::string& folder, const std::string& name, const std::string& bytes)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
}

// Adds nothing to the fixture; it gives the seed writer a suite name of its own.
class ParticleFuzzSeeds : public ParticleTest {};

} // namespace

// The saves are snapshots of one storage as it changes, so the order of spawns, updates and save
// calls decides what each seed holds.
TEST_F(ParticleFuzzSeeds, DISABLED_WriteParticleFuzzSeeds)
{
    const char* corpus = std::getenv("ZEL_FUZZ_CORPUS");
    // Stops here when the variable is unset, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(corpus, nullptr);
    AddFile("fx/two.fx", "effect { system a { lifetime 1 } system b { lifetime 2 move_type full_inherit }\n"
                         "omni_emitter e { rate 30 velocity 2 } binders { e a\n e b } }\n");
    AddFile("fx/trail.fx", "effect { cycle_time 1 system a { lifetime 0.5\n"
                           "trails { segment_length 0.1 move_type full_inherit } }\n"
                           "omni_emitter e { rate 40 velocity 1 } binders { e a\n } }\n");
    Start();
    for (const auto& e : kEffects)
        Put(std::string(corpus) + "/particle_effect_parse", e[0], e[1]);

    const std::string saves = std::string(corpus) + "/particle_spawned_load";
    // Writes the storage's present state to a scratch file, reused by each call, then copies it
    // into the corpus. The inner block ends the handle's life before ReadFile opens the same path.
    // A failed assert leaves only the lambda: that seed is not written and the test carries on.
    auto save = [&](const char* name) {
        const std::string path = m_data.File("seed.sav");
        {
            FileHandle out = FileServer::Get()->Open(path.c_str(), FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            ASSERT_TRUE(storage->SaveSpawnedEffects(out));
        }
        Put(saves, name, ReadFile(path));
    };
    // Taken before anything is spawned, so this seed is a section without effects.
    save("none");
    ASSERT_TRUE(storage->LoadEffect("fx/two.fx"));
    storage->SpawnEffectAt("fx/two.fx", Vec3(1, 2, 3));
    // Ten steps of 0.05 make 0.5 seconds, less than the shorter lifetime of 1, so no particle has
    // reached its end.
    for (int i = 0; i < 10; ++i)
        storage->UpdateEffects(0.05f);
    save("one_running");
    storage->SpawnEffectAt("default_effect", Vec3(0, 0, 0));
    // No file of this name was added, so the next save also covers an effect whose text is absent.
    // The first effect was not cleared, which makes three.
    storage->SpawnEffectAt("fx/missing.fx", Vec3(0, 5, 0));
    for (int i = 0; i < 5; ++i)
        storage->UpdateEffects(0.05f);
    save("three_mixed");
    // Empties the storage so that the last seed holds the trail effect alone.
    storage->ClearSpawnedEffects();
    ASSERT_TRUE(storage->LoadEffect("fx/trail.fx"));
    storage->SpawnEffectAt("fx/trail.fx", Vec3(0, 1, 0));
    // Eight steps make 0.4 seconds, just short of the 0.5 lifetime, so the trails are saved while
    // their particles still live.
    for (int i = 0; i < 8; ++i)
        storage->UpdateEffects(0.05f);
    save("trailed");
}

} // namespace zel::test
