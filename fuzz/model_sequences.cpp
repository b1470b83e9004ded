// Fuzz target: the `anim` statements and frame command blocks of a model description,
// read by the description parser in a data folder holding a mesh file ("body": one mesh
// over eight bones) and animation files "a" to "d" of different lengths and bone sets;
// the first 24 bytes are six pose parameter values. Every sequence read keeps its bounds
// (64 animations, 32 layers, texts inside the 1,024-byte store), a 2-D blend forms a
// real grid, and blending any sequence by any values stays inside its animations.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "engine/Sequence.h"
#include "kernel/FileServer.h"
#include "kernel/Lexan.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

using namespace zel;
using fuzz::Check;

namespace {

// Set by MakeData and kept for the life of the process; the data source list handed to the file
// server names a folder beneath it.
std::string g_folder;

void Write(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs once, after the kernel is up, because its last step initializes the file server.
// DataSources.txt has to be on disk by then, as Initialize is given its path.
void MakeData()
{
    // A writable array rather than a pointer to a literal: the call fills in the X characters in
    // place, and g_folder copies the finished name afterwards.
    char pattern[] = "/tmp/zel_fuzz_sequences_XXXXXX";
    Check(zel::fuzz::MakeTempFolder(pattern) != nullptr);
    g_folder = pattern;
    const std::string dir = g_folder + "/data/models/f";
    Check(std::system(("mkdir -p '" + dir + "'").c_str()) == 0);
    models::SkeletonDesc skeleton;
    for (int i = 0; i < 8; ++i)
        skeleton.bones.push_back(models::MakeBone(("bone" + std::to_string(i)).c_str(), i - 1));
    Write(dir + "/body.mdl",
          models::WriteModelFile(
              {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("a", Vec3(0, 0, 0), Vec3(1, 1, 1), 0))},
               {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}}));
    const char* names[] = {"a", "b", "c", "d"};
    for (u32 k = 0; k < 4; ++k) {
        models::AnimationDesc d;
        // Lengths are 0.5, 1.0 and 1.5 for a to c, and 0 for d, whose two keys therefore both fall
        // at time 0.
        d.length = k == 3 ? 0.0f : float(k + 1) * 0.5f;
        // Bone sets differ on purpose of coverage: a has 0, 2, 4, 6 and b has 1, 3, 5, 7, so they
        // share none, while c (2, 4, 6) overlaps a and d (3, 5, 7) overlaps b.
        for (u32 b = k; b < 8; b += 2)
            d.tracks.push_back({b, k % 3, {{0.0f, Vec3(float(b), 0, 0), Quaternion()}, {d.length, Vec3(0, 1, 0),
                                                                                     Quaternion(0, 1, 0, 0)}}});
        Write(dir + "/" + names[k] + ".anim", models::WriteModelFile({{MODEL_CHUNK_ANIMATION,
                                                                      models::WriteAnimationChunk(d)}}));
    }
    const std::string skin = "materials { material defaultmaterial { } }\n";
    Write(dir + "/body.mdf", std::vector<u8>(skin.begin(), skin.end()));
    const std::string sources = g_folder + "/data\n";
    Write(g_folder + "/DataSources.txt", std::vector<u8>(sources.begin(), sources.end()));
    Check(FileServer::Get()->Initialize((g_folder + "/DataSources.txt").c_str()));
}

// Global, so a pose left by one sequence or input is what the next one blends onto.
Pose g_pose;

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    // True on the first call only, so the device and data folder are made once and reused by later
    // inputs.
    if (fuzz::StartKernelOnce()) {
        LexanPools::Create();
        Check(rend::InitWith(std::make_unique<gfx::NullGfxSystem>()) &&
              rend::CreateDevice(gfx::WindowHandle{}, 1024, 768, false));
        MakeData();
    }
    if (size < 24 || size > 0x40000)
        return 0;
    zel::fuzz::Reached();
    float values[6];
    // Copied because the input bytes need not be aligned for floats. Any bit pattern gets through,
    // NaN and infinities included.
    std::memcpy(values, data, sizeof(values));
    const std::string text = "mesh body\nskin s body\n" + std::string(reinterpret_cast<const char*>(data) + 24,
                                                                     size - 24);
    RenderModel model;
    if (!model.LoadFromText("models/f/fuzzed", text.data(), u32(text.size())))
        return 0;
    Check(model.GetSequenceCount() <= MODEL_MAX_SEQUENCES);
    for (u32 i = 0; i < model.GetSequenceCount(); ++i) {
        const Sequence& seq = *model.GetSequence(i);
        const u32 n = u32(seq.animations.size());
        Check(n <= SEQUENCE_MAX_FILES && seq.layers.size() <= SEQUENCE_MAX_LAYERS);
        Check(seq.commands.size() <= SEQUENCE_MAX_COMMANDS);
        for (const FrameCommand& c : seq.commands) {
            Check(c.type >= 0 && c.type < i32(FRAME_COMMAND_TYPES));
            // The search covers only the bytes from the argument to the end of the store, so a
            // text that lacks its terminator there traps.
            if (const char* arg = seq.GetArgument(c))
                Check(std::memchr(arg, 0, SEQUENCE_TEXT_STORE - size_t(c.argument)) != nullptr);
        }
        if (seq.poseY != pose_parameter::NONE) {
            // The root rounds down and gives one side of the grid. With 6 animations s is 2 and 2
            // * 3 is 6, which passes; 5 gives 2 * 2 = 4 and traps, and 3 gives s = 1 and traps.
            const u32 s = u32(__builtin_sqrt(double(n)));
            Check(s >= 2 && n / s >= 2 && s * (n / s) == n);
        }
        const AnimationChoice choice = Sequence::SelectAnimations(seq, values);
        // With no animations n is 0, so the choice must be empty too.
        for (u32 k = 0; k < choice.count; ++k)
            Check(choice.index[k] < n);
        u32 mask[8] = {};
        Sequence::BlendIntoPose(seq, values[0], values, g_pose, mask);
        Sequence::AddToPose(seq, values[1], values[2], values, g_pose, mask);
        Sequence::SampleBoneTransform(seq, u32(i) % 300, values[3], values);
    }
    return 0;
}
