// Fuzz target: arbitrary bytes as a content recipe file (modders write them). The reader
// must refuse or accept without a crash, and what it accepts must check, and make
// files of exactly the sizes the recipe gives.
#include <cstdint>

#include "FuzzSupport.h"
#include "tools/ContentGenerator.h"

using namespace zel;
using fuzz::Check;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    zel::fuzz::Reached();
    contentgen::Recipes recipes;
    if (!contentgen::ParseRecipeText(reinterpret_cast<const char*>(data), size, "fuzz.txt", recipes))
        return 0;
    contentgen::CheckRecipes(recipes);
    // Keep one run small: the largest recipes are many megabytes of output.
    for (const contentgen::TextureRecipe& r : recipes.textures) {
        Check(r.width >= 1 && r.height >= 1 && r.width <= contentgen::RECIPE_MAX_TEXTURE_EDGE &&
              r.height <= contentgen::RECIPE_MAX_TEXTURE_EDGE && !r.ops.empty());
        if (static_cast<u64>(r.width) * r.height <= 64 * 64)
            Check(contentgen::MakeTexture(r).size() ==
                  18 + static_cast<size_t>(r.width) * r.height * (r.alpha ? 4 : 3));
    }
    for (const contentgen::SoundRecipe& r : recipes.sounds) {
        Check(r.seconds > 0.0f && r.seconds <= contentgen::RECIPE_MAX_SOUND_SECONDS && !r.voices.empty());
        if (r.seconds <= 0.05f)
            Check(contentgen::MakeSound(r).size() == 44 + 2 * static_cast<size_t>(contentgen::SoundFrames(r)));
    }
    // Accepted models make meshes the engine's reader can size: every index in range.
    for (const contentgen::ModelRecipe& r : recipes.models) {
        // A grass model has one bone and one skin of one texture instead of parts.
        Check(!r.bones.empty() && !r.skins.empty() &&
              (r.grass.blades != 0 ? r.parts.empty() && r.bodies.empty() && r.bones.size() == 1 &&
                                         r.grass.blades <= contentgen::RECIPE_MAX_GRASS_BLADES
                                   : !r.parts.empty()));
        for (const contentgen::ModelPartRecipe& p : r.parts) {
            Check(p.bone < r.bones.size());
            const models::MeshDesc m = contentgen::PartMesh(p);
            Check(m.streams.size() == 1 && m.streams[0].bytes.size() == size_t(m.vertexCount) * m.vertexSize);
            for (u16 i : m.indices)
                Check(i < m.vertexCount);
        }
    }
    // Accepted levels make zones whose meshes, tree and collision hold together; only
    // small grids are built, to keep a run short.
    for (const contentgen::LevelRecipe& r : recipes.levels) {
        Check(r.columns * r.rows >= 1 && r.columns * r.rows <= contentgen::RECIPE_MAX_ZONES && r.track.size() >= 3);
        const float quadsPerZone = r.zoneSize / r.quad;
        if (quadsPerZone > 32.0f || r.track.size() > 16)
            continue;
        contentgen::LevelZone zone;
        if (!contentgen::MakeLevelZone(r, r.columns * r.rows - 1, zone))
            continue;
        Check(zone.tree.leaves.size() == 16 && zone.tree.inner.size() == 5);
        Check(zone.portals.size() == zone.tree.neighbours.size() && zone.portals.size() <= 4);
        for (const scenefile::LeafDesc& leaf : zone.tree.leaves)
            for (u32 part : leaf.parts)
                Check(part < zone.meshes.size());
        for (const models::MeshDesc& m : zone.meshes) {
            Check(m.firstBone == -1 && m.material < zone.skin.textures.size());
            for (u16 i : m.indices)
                Check(i < m.vertexCount);
        }
        Check(!zone.collision.bodies.empty() && zone.collision.bodies.size() == zone.collision.shapes.size());
    }
    std::vector<contentgen::GeneratedFile> files;
    if (!recipes.models.empty() && recipes.textures.empty() && recipes.sounds.empty())
        contentgen::RecipeModels(recipes, files);
    return 0;
}
