// The content generator: the game's binary content made by code from recipes
// (ContentRecipes.h), so that the repository holds no hand-made binary files. The build
// runs "contentgen <output folder> [<recipe folder>]" into data_gen/ at the top of the
// tree, which data/DataSources.txt lists after gamedata; "contentgen pack <folder> <pak>"
// packs a folder into a pak archive.
//
// Generation is a list of steps, one function per kind of output, each adding files to
// one in-memory set; nothing is written until every recipe has been read and checked and
// every step has succeeded. The same recipes always give the same bytes: fixed seeds, no
// times, no reads of the output folder.
#pragma once

#include <string>
#include <vector>

#include "engine/ModelFileWriter.h"
#include "engine/SceneFileWriter.h"
#include "kernel/Types.h"
#include "physics/PhysicsModel.h"
#include "tools/ContentRecipes.h"

namespace zel::contentgen {

struct GeneratedFile {
    std::string name; // relative to the generated data folder, '/' separators
    std::vector<u8> bytes;
};

// "textures/misc/no_texture.dds": a magenta and black checker board, 64 x 64 in squares of
// 8, DXT1 with its mip chain. "textures/misc/mips.dds": 256 x 256 DXT1 whose levels are
// each one colour (MipColor), for the mip-level view. "textures/misc/no_model.dds": the
// white disc of the built-in particle effect.
u32 MipColor(u32 level);

// One step: adds its files to out; false with an ERROR line on failure.
using GenerateStep = bool (*)(const Recipes& recipes, std::vector<GeneratedFile>& out);

// "models/misc/no_model.mdl" and ".mdf": the model that stands in for models that do not
// load, a box of 1 m on one bone drawn with the helper-shape pattern in magenta.
bool DefaultModel(const Recipes& recipes, std::vector<GeneratedFile>& out);

// The recipe models: ".mdl" (skeleton and one rigid XNT1 mesh per part, on its bone),
// ".mdf" per skin and, with bodies, ".mdp" (collision in physics space: z mirrored).
bool RecipeModels(const Recipes& recipes, std::vector<GeneratedFile>& out);
// The mesh of one part: XNT1 in model space, on the part's bone, faces wound so that
// (b - a) x (c - a) points out.
models::MeshDesc PartMesh(const ModelPartRecipe& part);
// The drawn mesh of a part: PartMesh, or for a part with a dent depth its faces cut into
// triangles of at most about 0.35 m and a second stream of one float3 a vertex, the
// inward offset of a full dent.
models::MeshDesc DentedPartMesh(const ModelPartRecipe& part);

// The recipe levels: "<name>.map" and per zone "zNN.mdl" (a world-space mesh per leaf
// and surface on no bone, then the quad-tree and portals chunks), "zNN.mdf" (a material
// per surface the zone shows) and "zNN.mdp" (collision in physics space: the ground a
// triangle mesh, each obstacle a box or hull, one shape per body).
bool RecipeLevels(const Recipes& recipes, std::vector<GeneratedFile>& out);

// The level's ground: the height the recipe gives at a point (used at the ground grid's
// vertices), and the triangulated surface between the vertices that the zone meshes and
// the collision hold.
float LevelHeightAt(const LevelRecipe& level, float x, float z);
float LevelGroundHeight(const LevelRecipe& level, float x, float z);
// The lowest ground vertex of the level; every zone cell spans 50 m below it to 200 m above.
float LevelLowestGround(const LevelRecipe& level);

// One zone of a level as it is written.
struct LevelZone {
    std::string name; // "zNN"
    std::vector<models::MeshDesc> meshes;
    ModelSkinRecipe skin; // a texture per material slot
    scenefile::QuadTreeDesc tree;
    std::vector<scenefile::PortalDesc> portals;
    PhysicsBlob collision;
    // The clip copies of the meshes for static decals (XNpTn, one record per leaf part),
    // named by the leaves' batches.
    models::DecalDesc decals;
};
// False with an ERROR when a collision mesh or hull does not cook.
bool MakeLevelZone(const LevelRecipe& level, u32 index, LevelZone& out);

// The built-in images, the default model, the recipe models, the recipe textures (TGA)
// and the recipe sounds (WAV), in that order. False with an ERROR when a step fails or two steps make one name.
bool Generate(const Recipes& recipes, std::vector<GeneratedFile>& out);

// 24-bit TGA bytes of one recipe texture, and the 16-bit mono WAV of one recipe sound.
std::vector<u8> MakeTexture(const TextureRecipe& recipe);
std::vector<u8> MakeSound(const SoundRecipe& recipe);
// The frames a sound recipe makes.
u32 SoundFrames(const SoundRecipe& recipe);

// Writes every file below the folder, each under a temporary name renamed into place.
// False with an ERROR line on the first failure.
bool WriteFiles(const char* folder, const std::vector<GeneratedFile>& files);
// Every file below the folder (names relative to it) into a pak archive at pak, written
// under a temporary name and renamed. False with an ERROR line.
bool PackFolder(const char* folder, const char* pak);

// The shipped shader cache of a game data folder's material patterns and shaders:
// "shaders_cache/shipped.dat" and the map "shaders_cache/cacheMap.dat" that names it.
// False with an ERROR when a shipped shader is missing or does not compile.
bool ShaderCacheFiles(const char* gameDataFolder, std::vector<GeneratedFile>& out);

// The program: "contentgen <output folder> [<recipe folder>]", "contentgen shaders
// <game data folder> <output folder>" or "contentgen pack <folder> <pak>". 0 on
// success, 1 on a failure (logged), 2 on a wrong command line.
int RunCommandLine(int argc, const char* const* argv, const char* defaultRecipeFolder);

} // namespace zel::contentgen
