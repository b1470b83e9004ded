// AnimatedEntity::Update of 100 entities of 64 bones, each looping a sequence of all its
// bones while it fades from another looping one, against the pose evaluation of the same
// two sequences at the same times alone (Sequence::BlendIntoPose and AddToPose). The
// difference is the entity's own share: timing, mover bone, masks and bone writes; aim at
// most 0.3 of the evaluation, with no heap allocation per frame.
#include "AnimatedEntityBench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/ModelFileWriter.h"
#include "engine/RenderModel.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EntityContainer.h"
#include "kernel/FileServer.h"
#include "kernel/Kernel.h"
#include "kernel/Memory.h"
#include "platform/gfx/NullGfx.h"
#include "rendersystem/Device.h"

namespace zel::ai::animbench {

namespace {

constexpr u32 ENTITIES = 100;
constexpr u32 BONES = 64;
constexpr u32 KEYS = 30;
constexpr float FRAME = 0.016f;

struct World {
    std::string folder;
    std::unique_ptr<RenderModel> model;
    std::vector<AnimatedEntity*> entities;
};
World* g_world = nullptr;
double g_allocationsPerFrame = -1.0;

void Write(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Every bone turning and sliding over KEYS keys; bone 0 (the mover) walks along -z.
std::vector<u8> Animation(float phase)
{
    models::AnimationDesc d;
    d.length = 1.0f;
    for (u32 b = 0; b < BONES; ++b) {
        models::AnimationTrackDesc track;
        track.bone = b;
        for (u32 k = 0; k < KEYS; ++k) {
            const float t = float(k) / float(KEYS - 1);
            const float a = 0.3f * std::sin(6.28f * t + phase + 0.1f * float(b));
            const Vec3 position = b == 0 ? Vec3(0, 0, -t) : Vec3(0.01f * a, 0, 0);
            track.keys.push_back({t, position, Quaternion(std::sin(a * 0.5f), 0, 0, std::cos(a * 0.5f))});
        }
        d.tracks.push_back(track);
    }
    return models::WriteModelFile({{MODEL_CHUNK_ANIMATION, models::WriteAnimationChunk(d)}});
}

std::vector<u8> Body()
{
    models::SkeletonDesc skeleton;
    skeleton.boxMask[0] = 1;
    for (u32 i = 0; i < BONES; ++i) {
        ModelBone b = models::MakeBone(("b" + std::to_string(i)).c_str(), i == 0 ? -1 : i32((i - 1) / 2));
        // Bind poses turned a little about y, as rigs are: no shortcut for plain ones.
        b.bind = Matrix4::RotationY(0.05f * float(i)) * Matrix4::Translation(Vec3(0, float(i % 4), 0));
        b.inverseBind = b.bind.InverseAffine();
        skeleton.bones.push_back(b);
    }
    for (u32 i = BONES - 1; i > 0; --i) {
        const u32 p = (i - 1) / 2;
        skeleton.bones[p].descendants[i >> 5] |= 1u << (i & 31);
        for (u32 w = 0; w < 8; ++w)
            skeleton.bones[p].descendants[w] |= skeleton.bones[i].descendants[w];
    }
    return models::WriteModelFile(
        {{MODEL_CHUNK_MESH, models::WriteMeshChunk(models::MakeBoxMesh("box", Vec3(-1, -1, -1), Vec3(1, 1, 1), 0))},
         {MODEL_CHUNK_SKELETON, models::WriteSkeletonChunk(skeleton)}});
}

u64 Allocations()
{
    MemoryManager* global = Kernel::Get()->GetGlobalHeap();
    return global ? global->GetStats().allocations : 0;
}

// The peer: each entity's two sequences at its times into one pose.
Pose g_peerPose;
void EvaluatePoses()
{
    Pose& pose = g_peerPose;
    for (AnimatedEntity* e : g_world->entities) {
        u32 mask[8] = {};
        Sequence::BlendIntoPose(*e->GetSequence(), e->m_localTime, e->m_poseParameters, pose, mask);
        Sequence::AddToPose(*e->GetBlendSequence(), e->m_blendSequenceTime, e->m_blendFactor, e->m_poseParameters, pose,
                            mask);
        benchmark::DoNotOptimize(mask[0]);
    }
}

u32 g_posed = 0;            // the entities whose sequences the timed frames of ours moved on
bool g_peerPoseLeft = false; // the last timed evaluation's pose is the last entity's

void BM_AnimatedUpdate(benchmark::State& state)
{
    if (!g_world) {
        state.SkipWithError("no model");
        return;
    }
    EntityContainer::s_frameTime = FRAME;
    // What the timed frames do: every entity's sequences move on.
    std::vector<float> times;
    for (AnimatedEntity* e : g_world->entities)
        times.push_back(e->m_localTime + 1e3f * e->m_blendSequenceTime);
    const u64 before = Allocations();
    u64 frames = 0;
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Ours)) {
        for (AnimatedEntity* e : g_world->entities)
            e->Update();
        benchmark::ClobberMemory();
        ++frames;
    }
    g_allocationsPerFrame = frames ? double(Allocations() - before) / double(frames) : 0.0;
    state.SetItemsProcessed(state.iterations() * ENTITIES);
    g_posed = 0;
    for (size_t i = 0; i < g_world->entities.size(); ++i) {
        const AnimatedEntity* e = g_world->entities[i];
        g_posed += e->m_localTime + 1e3f * e->m_blendSequenceTime != times[i];
    }
}

void BM_PoseEvaluation(benchmark::State& state)
{
    if (!g_world) {
        state.SkipWithError("no model");
        return;
    }
    for (PoseEntry& b : g_peerPose.bones)
        b.position = Vec3(std::nanf(""), 0.0f, 0.0f);
    for (auto _ : zel::bench::Timed(state, zel::bench::Side::Peer)) {
        EvaluatePoses();
        benchmark::ClobberMemory();
    }
    // The same evaluation of the last entity again must give the pose the loop left.
    const Pose left = g_peerPose;
    AnimatedEntity* e = g_world->entities.back();
    u32 mask[8] = {};
    Sequence::BlendIntoPose(*e->GetSequence(), e->m_localTime, e->m_poseParameters, g_peerPose, mask);
    Sequence::AddToPose(*e->GetBlendSequence(), e->m_blendSequenceTime, e->m_blendFactor, e->m_poseParameters,
                        g_peerPose, mask);
    g_peerPoseLeft = true;
    for (u32 b = 0; b < BONES; ++b)
        g_peerPoseLeft = g_peerPoseLeft && std::isfinite(left.bones[b].position.x) &&
                         left.bones[b].position.x == g_peerPose.bones[b].position.x &&
                         left.bones[b].rotation.w == g_peerPose.bones[b].rotation.w;
    state.SetItemsProcessed(state.iterations() * ENTITIES);
}

BENCHMARK(BM_AnimatedUpdate);
BENCHMARK(BM_PoseEvaluation);

} // namespace

bool BuildAnimated()
{
    char folder[] = "/tmp/bench_animated_XXXXXX";
    if (!mkdtemp(folder))
        return false;
    auto w = std::make_unique<World>();
    w->folder = folder;
    const std::string data = w->folder + "/data";
    std::error_code ec;
    std::filesystem::create_directories(data + "/models/bench", ec);
    Write(data + "/models/bench/body.mdl", Body());
    Write(data + "/models/bench/body.mdf", std::string("materials {\n material defaultmaterial { }\n}\n"));
    Write(data + "/models/bench/a.anim", Animation(0.0f));
    Write(data + "/models/bench/b.anim", Animation(1.0f));
    Write(w->folder + "/DataSources.txt", data + "\n");
    if (!FileServer::Get()->Initialize((w->folder + "/DataSources.txt").c_str()))
        return false;
    // The game's own null device: it counts calls and keeps no call text nor constants.
    if (!rend::InitWith(gfx::CreateSystem(gfx::Backend::Null)) ||
        !rend::CreateDevice(gfx::WindowHandle{}, 64, 64, false))
        return false;
    const char* description = "mesh body\nskin default body\nmoverBone b0\n"
                              "anim idle\n{\n file a\n activity IDLE\n blendTimeTo WALK 100000\n}\n"
                              "anim walk\n{\n file b\n activity WALK\n}\n";
    w->model = std::make_unique<RenderModel>();
    if (!w->model->LoadFromText("models/bench/m", description, u32(std::strlen(description))))
        return false;
    EntityContainer::s_frameTime = FRAME;
    for (u32 i = 0; i < ENTITIES; ++i) {
        auto* e = new AnimatedEntity();
        e->SetModel(w->model.get(), 0);
        e->SetActivity(ANIM_ACTIVITY_IDLE, true, true);
        e->m_localTime = float(i) / float(ENTITIES);
        e->Update();
        e->SetActivity(i32(activity::FromName("WALK")), true, true);
        e->Update();
        w->entities.push_back(e);
        if (!e->GetSequence() || !e->GetBlendSequence())
            return false;
    }
    g_world = w.release();
    return true;
}

void PrintAnimated(zel::bench::RatioReporter& reporter)
{
    // The entity's share at most 0.3 of the evaluation: ours / peer at most 1.3.
    const bool same = g_world && g_world->entities.size() == ENTITIES && g_posed == ENTITIES && g_peerPoseLeft;
    const std::string check = "same 100 entities' two sequences at their own times; " + std::to_string(g_posed) +
                              " entities' sequences moved on by the timed frames, the peer's last pose " +
                              (g_peerPoseLeft ? "its last entity's" : "not its last entity's");
    reporter.PrintVerdict("animated entities / their pose evaluation", "BM_AnimatedUpdate", "BM_PoseEvaluation", 1.3,
                          check, same);
    zel::bench::PrintVerdict({"animated allocations", g_allocationsPerFrame, 0.0, "allocs/frame",
                              "global heap's count over the timed frames; " + check, same,
                              g_allocationsPerFrame >= 0.0});
}

void FreeAnimated()
{
    if (!g_world)
        return;
    for (AnimatedEntity* e : g_world->entities)
        delete e;
    g_world->model.reset();
    rend::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_world->folder, ec);
    delete g_world;
    g_world = nullptr;
}

} // namespace zel::ai::animbench
