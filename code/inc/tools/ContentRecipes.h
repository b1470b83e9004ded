// Content recipes: the engine-lexer text that tells the content generator what to make.
// A recipe file holds entries, each a keyword, the name of the file it makes (relative to
// the generated data folder) and a braced body:
//
//     texture "textures/track/grass.tga"
//     {
//         size 256 256
//         seed 7
//         fill (72 118 52)
//         noise 18 32
//     }
//
//     sound "sounds/vehicles/engine_idle.wav"
//     {
//         length 1.0
//         loop
//         saw 45 0.6
//     }
//
// Every entry is read and checked before anything is made: an error is one ERROR line
// "<recipe file>(<line>)..." and the whole read fails. Each entry kind is one parser
// function in the reader's table, so a new kind of content adds a keyword there, its
// recipe type here and a step in the generator.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "kernel/Types.h"

namespace zel::contentgen {

constexpr u32 RECIPE_MAX_TEXTURE_EDGE = 1024;
constexpr u32 RECIPE_MAX_OPS = 64;           // operations of one entry
constexpr u32 RECIPE_MAX_ENTRIES = 1024;     // entries of all recipe files together
constexpr u32 RECIPE_MAX_FILE_BYTES = 1u << 20;
constexpr float RECIPE_MAX_SOUND_SECONDS = 10.0f;
constexpr u32 SOUND_RATE = 22050; // every generated sound: 16-bit mono at this rate

// Where an entry was written, for messages.
struct RecipeSource {
    std::string file;
    int line = 0;
};

// A colour "(r g b)" or, in a texture with alpha, "(r g b a)"; alpha is 255 unless given.
struct RecipeColor {
    u8 r = 0, g = 0, b = 0, a = 255;
};

// One texture operation, applied in the order written.
struct TextureOp {
    enum Kind : u32 {
        Fill,    // fill (c): every pixel
        Noise,   // noise amount cell: smooth value noise on a lattice of cell pixels, +-amount
        Speckle, // speckle amount: per-pixel grain, +-amount
        Checker, // checker cell (c) (c2): squares of cell pixels
        Stripes, // stripes x|y period width (c): lines across the axis every period pixels
        Border,  // border width (c): a frame inside the edges
        Rect,    // rect x y w h (c)
        Triangle, // triangle x0 y0 x1 y1 x2 y2 (c): the pixels whose centres lie inside
        Text,     // text x y scale (c) "WORDS": block letters 5 x 7 cells of scale pixels, a
                  // cell's gap between letters; A-Z, 0-9, space and . , - ! : ' & /
        Glow,     // glow x y radius (c): blends towards c, fully at the centre, not at all past the radius
    };
    Kind kind = Fill;
    int a = 0, b = 0, c = 0, d = 0, e = 0, f = 0; // the operation's numbers in the order written
    RecipeColor color, color2;
    std::string text; // Text: upper-case letters as written
};

struct TextureRecipe {
    RecipeSource source;
    std::string name; // ".tga", 24-bit (32-bit with alpha), top row first
    u32 width = 0, height = 0;
    bool alpha = false; // "alpha": colours take a fourth channel, the file 32 bits a pixel
    u32 seed = 1;
    std::vector<TextureOp> ops;
};

// One sound voice, summed with the others, then shaped by the envelope.
struct SoundVoice {
    enum Kind : u32 {
        Tone,  // tone hz amplitude: a sine
        Saw,   // saw hz amplitude: a sawtooth
        Noise, // noise amplitude [cutoff hz]: white noise, low-passed when a cutoff is given
    };
    Kind kind = Tone;
    float frequency = 0.0f; // Hz; a noise's cutoff (0: none)
    float amplitude = 0.0f; // 0..1
};

struct SoundRecipe {
    RecipeSource source;
    std::string name; // ".wav"
    float seconds = 0.0f;
    bool loop = false; // periodic parts snap to whole cycles so the end meets the start
    u32 seed = 1;
    float volume = 0.8f;        // peak of the result, 0..1
    float attack = 0.0f;        // seconds of linear fade-in
    float decay = 0.0f;         // time constant of an exponential fade-out (0: none)
    float sweep = 1.0f;         // frequency factor reached at the end
    float tremoloHz = 0.0f;     // amplitude modulation
    float tremoloDepth = 0.0f;  // 0..1
    std::vector<SoundVoice> voices;
};

constexpr u32 RECIPE_MAX_BONES = 64;
constexpr u32 RECIPE_MAX_MATERIAL_SLOTS = 16;
constexpr float RECIPE_MAX_EXTENT = 1000.0f; // metres from the model's origin

// One model: a skeleton of bones at model-space positions (no rotation), rigid parts on
// them, skins naming a texture per material slot and collision bodies. Output:
// "<name>.mdl", "<name>.mdf" (the first skin; each further skin "<name>_<skin>.mdf")
// and, with a body, "<name>.mdp".
//
//     model "models/props/crate"
//     {
//         bone root - (0 0 0)                    name, parent ('-': none), position,
//                                                 then "yaw <degrees>", "pitch <degrees>"
//         box crate root 0 (-0.75 0 -0.75) (0.75 1.5 0.75)
//         wedge ramp root 0 (min) (max)          the top falls to the bottom at -z
//         cylinder wheel root 0 (centre) 0.45 0.3   radius, width; axle along x
//         skin default ("textures/props/crate.tga")   a texture per material slot
//         body root 40                            bone, mass
//         grass 7 0.55 0.09 59                    a grass model instead of parts: blades,
//                                                 height, width, seed (see ModelGrassRecipe)
//         {
//             box crate "Default" (min) (max)     name, game material, model-space box
//             wheel wheel_fl 0.45                 on the bone of that name, "tire"
//             hull ramp "Default" ramp            the convex hull of a part above
//             mesh ramp "Default" ramp            a part's triangles (static bodies only)
//         }
//         joint hip pelvis thigh_l spherical 45 30
//                                                 two bodies' bones, the child second;
//                                                 spherical: swing and twist limits in
//                                                 degrees; revolute: low and high angles
//                                                 about x. Break force and torque are the
//                                                 definition's, per joint name
//         hitbox head head (min) (max)            name, bone, model-space box
//         mover root                              the bone whose motion moves the entity
//         mirror                                  written as seen from behind, its right
//                                                 side at +x: built mirrored (see below)
//         anim walk WALK 1.2 30                   name, activity, length (s), keys per second
//         {
//             move (0 0 -1.8)                     the mover's motion over the length
//             turn 90                             the mover's yaw over the length (degrees)
//             swing thigh_l x 25 0                bone, axis, amplitude (degrees), phase 0..1:
//                                                 a sine over the length
//             rotate leaf y 0 90                  bone, axis, angles (degrees) at the start and
//                                                 the end: an even turn over the length
//             slide cap (0 0 0) (0 0 0.05)        bone, offsets at the start and the end: an
//                                                 even motion (a bone slides or bobs, not both)
//             bob chest 0.02 0.5                  bone, height, cycles per length
//             event 0.3 snd_footstep              a frame command at a time (s), its text after
//         }
//     }
// This space is left-handed: a figure facing -z has its right side at -x. A figure
// written with "mirror" has its "_r" bones and "LP_right" at +x, as a drawing seen from
// behind shows them; the generator mirrors it across x so that they land on the figure's
// right: bones (and their yaw; a pitch stays), parts, bodies, hit boxes, and the turns about y and z of
// its swings and rotates, the x of its slides. The mover's motion and turn and the blends
// stay as written: they go in the game's directions, not the body's.
// A model with anims or hit boxes also gets "<name>.model", naming its files, sequences
// (one per anim, "<name>_<anim>.anim") and hit boxes; joints go into its ".mdp". With
// "handwritten" the ".model" is the game data's own (sequences blended by a pose
// parameter, say): only the ".anim" files are made.
struct ModelBoneRecipe {
    std::string name;
    i32 parent = -1;
    float position[3] = {};
    // Turn about y in degrees ("yaw 180" turns the bone's front, -z, to +z). Only the
    // bone's pose turns: shapes, bodies and hit boxes stay in model space.
    float yaw = 0.0f;
    // Turn about x in degrees, before the yaw ("pitch -90" turns the bone's up, +y, to
    // the front, -z: a blade held in it points ahead). Turns only the pose, as the yaw.
    float pitch = 0.0f;
};

struct ModelPartRecipe {
    enum Kind : u32 { Box, Wedge, Cylinder };
    Kind kind = Box;
    std::string name;
    u32 bone = 0;
    u32 material = 0;
    float min[3] = {}, max[3] = {}; // box and wedge
    float centre[3] = {};           // cylinder
    float radius = 0.0f, width = 0.0f;
    // "dent <depth>": metres a fully dented vertex moves inwards; 0 for a part that does
    // not dent. A dented part's faces are cut finer and its mesh carries a second stream.
    float dent = 0.0f;
};

struct ModelSkinRecipe {
    std::string name;
    std::vector<std::string> textures; // one per material slot, without extension
    // Per slot: the material pattern named after the texture ("shield"), or empty for the
    // model's own.
    std::vector<std::string> patterns;
};

struct ModelShapeRecipe {
    enum Kind : u32 { Box, Wheel, Hull, Mesh };
    Kind kind = Box;
    std::string name;
    std::string material; // game material
    float min[3] = {}, max[3] = {};
    u32 part = 0; // hull: the part whose points it wraps; mesh: whose triangles it holds
    u32 bone = 0; // wheel: the bone it sits on
    float radius = 0.0f;
};

struct ModelBodyRecipe {
    u32 bone = 0;
    float mass = 0.0f;
    bool kinematic = false; // "kinematic" after the mass: the body is held where it is
    std::vector<ModelShapeRecipe> shapes;
};

struct ModelJointRecipe {
    std::string name;
    u32 bodies[2] = {0, 0}; // indices into the model's bodies, parent then child
    bool revolute = false;
    float limits[2] = {0.0f, 0.0f}; // spherical: swing, twist; revolute: low, high (degrees)
    float breakForce = 0.0f;        // "break <force> <torque>": N and N m, 0 never breaks
    float breakTorque = 0.0f;
};

struct ModelHitBoxRecipe {
    std::string name;
    u32 bone = 0;
    float min[3] = {}, max[3] = {};
};

struct ModelAnimSwingRecipe {
    u32 bone = 0;
    u32 axis = 0; // 0 x, 1 y, 2 z
    float amplitude = 0.0f; // degrees; a rotate's angle at the start
    float phase = 0.0f;     // 0..1 of the length
    bool even = false;      // rotate: from amplitude to `to` evenly over the length
    float to = 0.0f;
};

struct ModelAnimSlideRecipe {
    u32 bone = 0;
    float from[3] = {};
    float to[3] = {};
};

struct ModelAnimBobRecipe {
    u32 bone = 0;
    float height = 0.0f;
    float cycles = 1.0f;
};

struct ModelAnimEventRecipe {
    float time = 0.0f;
    std::string command;
    std::string text;
};

// "blend PARAMETER bone axis degrees": the anim becomes a sequence blended by the pose
// parameter over -|degrees|..|degrees|, of three poses with the bone turned about the
// axis by -degrees, 0 and degrees on top of the anim's own motion, so that the bone's
// turn follows the parameter's value (against it for a negative degrees). A second blend
// makes a grid of nine poses, the first parameter along its rows.
struct ModelAnimBlendRecipe {
    std::string parameter;
    u32 bone = 0;
    u32 axis = 0; // 0 x, 1 y, 2 z
    float degrees = 0.0f;
};

constexpr u32 RECIPE_MAX_ANIM_BLENDS = 2;
constexpr u32 RECIPE_ANIM_BLEND_STEPS = 3;

constexpr u32 RECIPE_MAX_ANIMS = 64;
constexpr u32 RECIPE_MAX_ANIM_ITEMS = 64;
constexpr u32 RECIPE_MAX_ANIM_KEYS = 600;

struct ModelAnimRecipe {
    std::string name;
    std::string activity;
    float length = 1.0f;
    float rate = 30.0f;
    float move[3] = {};
    float turn = 0.0f;
    // "arc h": the mover rises h metres by the middle of the anim and comes back down
    // (a jump's root motion), on top of the even move.
    float arc = 0.0f;
    std::vector<ModelAnimSwingRecipe> swings;
    std::vector<ModelAnimBobRecipe> bobs;
    std::vector<ModelAnimSlideRecipe> slides;
    std::vector<ModelAnimEventRecipe> events;
    // "transition FROM TO" in a TRANSITION anim: the activities it leads between.
    std::string transitionFrom;
    std::string transitionTo;
    std::vector<ModelAnimBlendRecipe> blends;

    // The anim's files: 1, or 3 per blend (3 or 9).
    u32 PoseCount() const;
    // The anim of pose i: the anim with its blend bones turned as that pose turns them.
    ModelAnimRecipe Pose(u32 i) const;
    // The file name of pose i (without folder or extension) for a model of base name.
    std::string PoseFile(const std::string& base, u32 i) const;
};

// A grass model ("grass blades height width seed" in a model with one bone, one skin of
// one texture and no parts): one mesh of 150 copies of a tuft of crossed blades, vertex
// XNT1I with the copy number in the first bone index, drawn with the "grass" pattern.
constexpr u32 GRASS_MODEL_COPIES = 150;
constexpr u32 RECIPE_MAX_GRASS_BLADES = 48;

struct ModelGrassRecipe {
    u32 blades = 0; // 0: not a grass model
    float height = 0.0f;
    float width = 0.0f;
    u32 seed = 1;
};

struct ModelRecipe {
    RecipeSource source;
    std::string name; // without extension
    ModelGrassRecipe grass;
    std::vector<ModelBoneRecipe> bones;
    std::vector<ModelPartRecipe> parts;
    std::vector<ModelSkinRecipe> skins;
    std::vector<ModelBodyRecipe> bodies;
    std::vector<ModelJointRecipe> joints;
    std::vector<ModelHitBoxRecipe> hitBoxes;
    std::vector<ModelAnimRecipe> anims;
    i32 moverBone = -1;
    // "twosided": its materials draw both faces (a sky seen from inside).
    bool twoSided = false;
    // "handwritten": the game data holds its ".model"; the generator makes no description.
    bool handWritten = false;
    // Whether it gets a ".model" description (anims or hit boxes).
    // Named skins beyond the first are listed by the description too.
    bool HasDescription() const { return !anims.empty() || !hitBoxes.empty() || moverBone >= 0 || skins.size() > 1; }
    // The files it makes.
    std::vector<std::string> Outputs() const;
};

constexpr u32 RECIPE_MAX_ZONES = 255;      // a scene's zones
constexpr u32 RECIPE_MAX_SURFACES = 16;
constexpr u32 RECIPE_MAX_TRACK_POINTS = 256;
constexpr u32 RECIPE_MAX_LEVEL_QUADS = 1u << 19; // ground quads of all zones together

// One level: a grid of square zones of rolling ground, flat where the start pad and the
// track lie, with obstacles standing on it. Output: "<name>.map" and, in the same folder,
// "zNN.mdl", "zNN.mdf" and "zNN.mdp" per zone (zone index = row x columns + column, rows
// along +z). Positions are world space, metres, y up; (x z) pairs lie on the ground.
//
//     level "levels/testtrack/testtrack"
//     {
//         zones 4 3 64 (-32 -96)          columns (x), rows (z), zone edge, corner of zone 0
//         surface grass "textures/track/grass.tga" 8    name, texture, metres per repeat
//         ground 2 grass                 quad edge, the surface of open ground
//         hills 1.8 64                   height amplitude (below 2) and wavelength of the roll
//         pad (0 0) 20 concrete          the start pad: flat at height 0
//         track 12 asphalt { (0 48) (0 -48) ... }   width, closed centre line
//         start (0 -5) 2 start_line      a band across the track at a centre-line point
//         box crate1 crate (71.25 0 68.25) (72.75 1.5 69.75)
//         box edge concrete (-32 -0.2 -96) (-16 2.2 -95.5) blocker 20   its collision up to y 20
//         wedge ramp concrete (188 0 -4) (196 1.5 4)   rising towards +z
//         grass "models/grass/tuft" grass 8 5901   model, surface, per 100 m2, seed
//     }
//
// The ground is flat at height 0 on the pad, on the track and on a shoulder of 4 m
// beside it, and rolls beyond, blended in over 16 m. Each obstacle is one collision
// body (a box, or a wedge's hull) and lies inside one zone. A box's `blocker <top>` raises
// its collision, not its mesh, to that height: an unseen wall above a low drawn one, so
// that nothing jumps it.
struct LevelSurfaceRecipe {
    std::string name;
    std::string texture; // without extension
    float tile = 1.0f;   // metres per texture repeat
    std::string material; // the game material its collision names; empty: "Default"
};

struct LevelObstacleRecipe {
    enum Kind : u32 { Box, Wedge };
    Kind kind = Box;
    std::string name;
    u32 surface = 0;
    float min[3] = {}, max[3] = {};
    float collisionTop = 0.0f; // a box's collision's top (max[1] without a blocker)
    float CollisionTop() const { return std::max(collisionTop, max[1]); }
};

// "grass <model> <surface> <per 100 m2> <seed>": instances of a grass model scattered over
// the ground of one surface, written to "Grass.dat" (version 2) in the level's folder.
constexpr u32 RECIPE_MAX_LEVEL_GRASS = 8;
constexpr u32 RECIPE_MAX_GRASS_INSTANCES = 200000; // of all grass keys of a level

struct LevelGrassRecipe {
    std::string model; // without extension
    u32 surface = 0;
    float density = 0.0f; // instances per 100 square metres
    u32 seed = 1;
};

// "navnodes <spacing> (x0 z0) (x1 z1)": a grid of world-graph nodes on the ground, leaving
// out the obstacles' footprints widened by 0.5 m; "navnode (x y z)": one node. The build's
// "contentgen worldgraph" links them into the level's "worldgraph.wg".
constexpr u32 RECIPE_MAX_NAV_LINES = 64;     // navnodes and navnode lines of a level
constexpr u32 RECIPE_MAX_NAV_NODES = 65536;  // nodes of a level in all

struct LevelNavGridRecipe {
    float spacing = 0.0f;
    float from[2] = {}, to[2] = {}; // x z corners
};

struct LevelRecipe {
    RecipeSource source;
    std::vector<LevelGrassRecipe> grass;
    std::string name; // without extension
    u32 columns = 0, rows = 0;
    float zoneSize = 0.0f;
    float corner[2] = {}; // x, z of zone 0's low corner
    float quad = 0.0f;
    u32 groundSurface = 0;
    float hillAmplitude = 0.0f;
    float hillWavelength = 1.0f;
    float padCentre[2] = {};
    float padRadius = 0.0f;
    u32 padSurface = 0;
    float trackWidth = 0.0f;
    u32 trackSurface = 0;
    std::vector<std::pair<float, float>> track; // closed centre line, x z
    bool hasStart = false;
    float startPoint[2] = {};
    float startDepth = 0.0f;
    u32 startSurface = 0;
    std::vector<LevelSurfaceRecipe> surfaces;
    std::vector<LevelObstacleRecipe> obstacles;
    std::vector<LevelNavGridRecipe> navGrids;
    std::vector<std::array<float, 3>> navNodes;
    // The world-graph nodes of the grids and the single nodes, in recipe order: grid
    // points first (row by row), then the single nodes.
    std::vector<std::array<float, 3>> NavNodePositions() const;
    // The most nodes the lines can give (before the footprints are left out).
    u64 NavNodeBound() const;
    // The files it makes.
    std::vector<std::string> Outputs() const;
    std::string ZoneName(u32 index) const; // "zNN"
    std::string Folder() const;            // the name's folder with a trailing '/'
};

// A camera flight (".cam"): keys of position and target at times in seconds, from 0 to
// the length, in order; the up vector stays (0, 1, 0).
//     camera "levels/x/cameras/flyby.cam" { length 6 key 0 (0 20 80) (0 0 0) key 6 (0 3 8) (0 1 0) }
constexpr u32 RECIPE_MAX_CAMERA_KEYS = 256;
constexpr float RECIPE_MAX_CAMERA_SECONDS = 600.0f;
struct CameraKeyRecipe {
    float time = 0.0f;
    float position[3] = {};
    float target[3] = {};
};
struct CameraRecipe {
    RecipeSource source;
    std::string name; // ".cam"
    float seconds = 0.0f;
    std::vector<CameraKeyRecipe> keys;
};

struct Recipes {
    std::vector<TextureRecipe> textures;
    std::vector<SoundRecipe> sounds;
    std::vector<CameraRecipe> cameras;
    std::vector<ModelRecipe> models;
    std::vector<LevelRecipe> levels;
};

// Reads one recipe text (fileName is used in messages) and appends its entries. False
// with one ERROR naming the file and line; out then holds nothing of this text.
bool ParseRecipeText(const char* text, size_t size, const char* fileName, Recipes& out);

// The generator's block letters: whether a character has one, and the five cells of one
// of its seven rows (bit 4 the left cell); 0 for a character without a letter.
bool HasBlockLetter(char c);
u32 BlockLetterRow(char c, u32 row);
constexpr u32 BLOCK_LETTER_WIDTH = 5;
constexpr u32 BLOCK_LETTER_HEIGHT = 7;
// Reads every "*.txt" of the folder, in name order, then checks the whole set (no output
// made twice). False with one ERROR naming the file and line.
bool ReadRecipeFolder(const char* folder, Recipes& out);
// The checks across entries and files; ParseRecipeText checks each entry alone.
bool CheckRecipes(const Recipes& recipes);

} // namespace zel::contentgen
