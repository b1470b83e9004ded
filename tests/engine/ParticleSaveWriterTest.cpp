// The particle save records as the writer gathers them: an effect instance's record is its
// fields in order, little-endian, however its particles and trail nodes fall across the
// writer's blocks; long particle runs reach the file straight from their chunks; a file
// that stops taking bytes fails the record for good.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ParticleTestUtil.h"
#include "engine/ParticleTrails.h"
#include "engine/Particles/ParticleSaveStream.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

namespace zel::test {

namespace {

// A stream that keeps what is written to it and where each write came from; it takes at
// most limit bytes in all, and refuses a write that would pass them.
class ParticleSink final : public IFile {
public:
    // The default limit is the largest size_t, so a sink made without one never refuses a write.
    explicit ParticleSink(size_t limit = size_t(-1)) : m_limit(limit) {}
    u32 GetSize() const override { return u32(bytes.size()); }
    u64 GetLastWriteTime() const override { return 0; }
    bool IsEof() override { return true; }
    bool Flush() override { return true; }
    u32 Read(void*, u32) override { return 0; }
    u32 Peek(void*, u32) override { return 0; }
    // Each call is logged in sources before the limit is checked, so a refused write counts too. A
    // write that would pass the limit is refused whole: nothing of it is appended, and the 0
    // returned with m_error set tells the caller. A later, smaller write could still fit, which is
    // why refusedAt keeps the position of the first refusal only.
    u32 Write(const void* buffer, u32 count) override
    {
        sources.push_back(buffer);
        if (bytes.size() + count > m_limit) {
            m_error = FILE_ERROR_WRITE;
            if (!refusedAt)
                refusedAt = sources.size();
            return 0;
        }
        bytes.append(static_cast<const char*>(buffer), count);
        return count;
    }
    u32 Tell() override { return u32(bytes.size()); }
    // Moving the position does nothing and Seek fails, so bytes only grows at its end; a record
    // that went back to patch an earlier count would come out wrong here.
    u32 SetPosition(u32) override { return Tell(); }
    i32 Seek(i64, i32) override { return -1; }

    std::string bytes;
    std::vector<const void*> sources; // one per write, in order
    size_t refusedAt = 0;             // how many writes came up to the first refused one

protected:
    // The sink deletes itself, so it must come from new. The tests read their raw pointer only
    // while the FileHandle made from it is in scope.
    void Recycle() override { delete this; }

private:
    size_t m_limit;
};

// The record format spelled out field by field, to hold the writer's bytes against.
struct RecordBytes {
    std::string b;
    void U8(u8 v) { b.push_back(char(v)); }
    // Shifting makes the low byte come first on any host: 0x80FF4020 is stored as 20 40 FF 80.
    void U32(u32 v)
    {
        for (u32 i = 0; i < 4; ++i)
            b.push_back(char(u8(v >> (8 * i))));
    }
    // The float's bits are copied, not converted, so the comparison is exact to the last bit: 1.0f
    // gives 0x3F800000, stored as 00 00 80 3F.
    void F32(float f)
    {
        u32 v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Record(const Particle& p)
    {
        // Reads nine floats in a row starting at position.x, so it relies on Particle keeping the
        // six floats after position directly behind it. With the eight fields below, a particle is
        // 17 four-byte values, 68 bytes.
        const float* f = &p.position.x;
        for (u32 i = 0; i < 9; ++i)
            F32(f[i]);
        F32(p.lifetime);
        F32(p.age);
        U32(p.color);
        F32(p.scaleX);
        F32(p.scaleY);
        F32(p.twist);
        F32(p.propPP);
        F32(p.frameIdx);
    }
};

// Builds the record from the live instance, so call it with no Update between it and the Save it
// is compared with. A change to the saved format must be made here as well.
std::string ExpectedRecord(const ParticleEffectInstance& inst)
{
    RecordBytes r;
    if (!inst.definition) {
        r.U8(0);
        return r.b;
    }
    const FixedPath& name = inst.definition->name;
    r.U8(1);
    // The name is its length and then its characters, with no terminator.
    r.U32(name.Length());
    r.b.append(name.Data(), name.Length());
    r.U32(inst.systemCount);
    for (u32 s = 0; s < inst.systemCount; ++s) {
        const ParticleSystemInstance& si = *inst.systems[s];
        const ParticleList& list = si.particles;
        // Chunks are written as they stand, each with its own count, so the split into chunks is
        // part of the record and not just the particles' order.
        r.U32(list.chunkCount);
        for (u32 c = 0; c < list.chunkCount; ++c) {
            r.U32(list.chunks[c].count);
            for (u32 i = 0; i < list.chunks[c].count; ++i)
                r.Record(list.chunks[c].particles[i]);
        }
        r.U32(list.total);
        r.Record(list.templ);
        r.U8(si.active);
        r.U8(si.burstDone);
        r.F32(si.emissionRemainder);
        // The node count is there only for a system that has trails. Such a system whose list has
        // no block yet still writes a count of 0.
        if (si.system->trails) {
            const ParticleTrailBlock* block = si.system->trails->FindBlock(list);
            const u32 nodes = block ? block->nodeCount : 0;
            r.U32(nodes);
            for (u32 i = 0; i < nodes; ++i) {
                const ParticleTrailNode& n = block->nodes[i];
                for (const Vec3& p : n.points) {
                    r.F32(p.x);
                    r.F32(p.y);
                    r.F32(p.z);
                }
                // head and pointCount take two bytes each, low byte first. With the four 32-bit
                // fields after them, a node is its points plus 20 bytes.
                r.U8(u8(n.head));
                r.U8(u8(n.head >> 8));
                r.U8(u8(n.pointCount));
                r.U8(u8(n.pointCount >> 8));
                r.U32(n.color);
                r.U32(n.tint);
                r.F32(n.scale);
                r.F32(n.fraction);
            }
        }
    }
    // The transform goes in as a translation and a quaternion, seven floats rather than a matrix.
    const Vec3 pos = inst.transform.GetTranslation();
    const Quaternion q = inst.transform.ToQuaternion();
    r.F32(inst.effectTime);
    r.U8(inst.playing);
    r.U8(inst.killAfterPlay);
    r.U8(inst.distanceSuspended);
    r.U8(inst.staticBehaviour);
    r.F32(inst.rate);
    r.F32(inst.maxDistance);
    for (float f : {pos.x, pos.y, pos.z, q.x, q.y, q.z, q.w})
        r.F32(f);
    r.U32(inst.tint);
    return r.b;
}

} // namespace

class ParticleSaveWriterTest : public ParticleTest {};

TEST_F(ParticleSaveWriterTest, AnInstanceRecordIsItsFieldsInOrderWhateverItsSize)
{
    Start();
    // A unit quaternion (0.36 + 0.64 = 1), so the matrix is a pure rotation. The three different
    // offsets below would show up swapped axes.
    Matrix4 at = Quaternion(0.0f, 0.6f, 0.0f, 0.8f).ToMatrix();
    at.SetTranslation(Vec3(1.5f, -2.0f, 3.25f));
    const struct {
        const char* what;
        const char* effect;
        int updates;
    } cases[] = {
        {"a few particles, gathered with the fields", "effect { cycle_time 1 system a { lifetime 1 } "
                                                      "omni_emitter e { rate 20 velocity 3 } binders { e a } }",
         2},
        {"a run long enough to go straight to the file", "effect { cycle_time 1 system a { lifetime 1 } "
                                                         "omni_emitter e { rate 200 velocity 3 } binders { e a } }",
         4},
        {"several full chunks, two systems", "effect { cycle_time 1 system a { lifetime 1 } system b { lifetime 1 } "
                                             "omni_emitter e { rate 4000 velocity 3 } "
                                             "omni_emitter f { rate 30 velocity 1 } binders { e a\n f b } }",
         6},
        {"trail nodes across the block's end", "effect { cycle_time 1 system a { lifetime 1 trails { segment_length 0.1 } } "
                                               "omni_emitter e { rate 200 velocity 1 } binders { e a } }",
         6},
        {"no particle yet", "effect { cycle_time 1 system a { lifetime 1 } "
                            "omni_emitter e { rate 1 velocity 3 } binders { e a } }",
         0},
    };
    // Holds the instances in the order of cases for the size checks after the loop, which index it
    // by number; a case inserted in the middle shifts them.
    std::vector<ParticleEffectInstance*> saved;
    for (const auto& c : cases) {
        ParticleEffectInstance* inst = Instance(Def(c.effect), at);
        ASSERT_NE(inst, nullptr) << c.what;
        saved.push_back(inst);
        inst->tint = 0x80FF4020u;
        for (int i = 0; i < c.updates; ++i) {
            // Update is called directly here rather than through the storage, so the test resets
            // the emitters' frame budget itself before each step.
            Emitter::ResetFrameBudget();
            inst->Update(0.05f);
        }
        if (c.updates) {
            EXPECT_GT(inst->GetParticleCount(), 0u) << c.what;
        }

        ParticleSink* sink = new ParticleSink;
        FileHandle out(sink, "record.bin");
        ASSERT_TRUE(inst->Save(out)) << c.what;
        const std::string expected = ExpectedRecord(*inst);
        // The sizes are compared first because a mismatch prints two numbers; the bytes below are
        // compared as a bool, which keeps binary data out of the log.
        EXPECT_EQ(sink->bytes.size(), expected.size()) << c.what;
        EXPECT_TRUE(sink->bytes == expected) << c.what;
    }
    // The cases hold what their names say.
    const u32 fewBytes = saved[0]->GetParticleCount() * PARTICLE_RECORD_BYTES;
    // These bounds keep the cases honest: if rates or record sizes change, a case could still pass
    // while no longer reaching the path it is named for.
    EXPECT_LT(fewBytes, 256u);
    EXPECT_GT(saved[1]->GetParticleCount() * PARTICLE_RECORD_BYTES, 1024u);
    EXPECT_GT(saved[2]->systems[0]->particles.chunkCount, 2u);
    const ParticleSystemInstance* trailed = saved[3]->systems[0];
    // A node is 116 bytes here, so passing 2048 takes at least 18 nodes (18 * 116 = 2088).
    EXPECT_GT(trailed->system->trails->FindBlock(trailed->particles)->nodeCount * 116u, 2048u);

    // An instance without a definition is one zero byte.
    ParticleEffectInstance empty;
    ParticleSink* sink = new ParticleSink;
    FileHandle out(sink, "empty.bin");
    ASSERT_TRUE(empty.Save(out));
    EXPECT_EQ(sink->bytes, std::string(1, '\0'));
}

TEST_F(ParticleSaveWriterTest, SpawnedEffectsAreTheirCountThenEachRecord)
{
    // The effect file is added before Start and loaded from the storage after it.
    AddFile("fx/loop.fx", "effect { cycle_time 1 system a { lifetime 1 } "
                          "omni_emitter e { rate 300 velocity 2 } binders { e a } }");
    Start();
    ASSERT_TRUE(storage->LoadEffect("fx/loop.fx"));
    for (int i = 0; i < 5; ++i)
        storage->SpawnEffectAt("fx/loop.fx", Vec3(float(i), 0, 0));
    for (int i = 0; i < 6; ++i)
        storage->UpdateEffects(0.05f);
    ASSERT_EQ(storage->GetSpawnedCount(), 5u);

    ParticleSink* sink = new ParticleSink;
    FileHandle out(sink, "spawned.bin");
    ASSERT_TRUE(storage->SaveSpawnedEffects(out));
    RecordBytes expected;
    // The count is followed directly by the records, with no length or separator between them.
    expected.U32(5);
    for (u32 i = 0; i < 5; ++i)
        expected.b += ExpectedRecord(*storage->GetSpawned(i));
    EXPECT_TRUE(sink->bytes == expected.b);

    // Each long run of particles came from its chunk, not from a copy.
    for (u32 i = 0; i < 5; ++i) {
        const ParticleChunk& chunk = storage->GetSpawned(i)->systems[0]->particles.chunks[0];
        ASSERT_GT(chunk.count * PARTICLE_RECORD_BYTES, 256u);
        // The sink logged the address of each write, so exactly one match means the chunk's own
        // memory was handed over, once. A copied run would give 0.
        EXPECT_EQ(std::count(sink->sources.begin(), sink->sources.end(), static_cast<const void*>(chunk.particles)), 1)
            << i;
    }
    // At least five of the at most 19 writes are the particle runs, which leaves 14 or fewer for
    // all the other fields of five records.
    EXPECT_LT(sink->sources.size(), 5u * 4u) << "the small fields are gathered";
    storage->ClearSpawnedEffects();
}

TEST_F(ParticleSaveWriterTest, AFileThatStopsTakingBytesFailsTheRecordForGood)
{
    Start();
    ParticleEffectInstance* inst = Instance(Def("effect { cycle_time 1 system a { lifetime 1 } "
                                                "omni_emitter e { rate 400 velocity 3 } binders { e a } }"));
    for (int i = 0; i < 4; ++i) {
        Emitter::ResetFrameBudget();
        inst->Update(0.05f);
    }
    const std::string whole = ExpectedRecord(*inst);
    // Also keeps whole.size() - 40 below from wrapping round.
    ASSERT_GT(whole.size(), 1500u);
    // The limits cut the record at its very start, within its first fields, and within the last 48
    // bytes, which are the instance's own fields after its systems.
    for (const size_t limit : {size_t(0), size_t(10), size_t(40), whole.size() - 40, whole.size() - 1}) {
        ParticleSink* sink = new ParticleSink(limit);
        FileHandle out(sink, "short.bin");
        EXPECT_FALSE(inst->Save(out)) << limit;
        EXPECT_LE(sink->bytes.size(), limit) << limit;
        EXPECT_EQ(whole.compare(0, sink->bytes.size(), sink->bytes), 0) << "what got through starts the record";
        // This fails as well if nothing was refused, since refusedAt then stays 0.
        EXPECT_EQ(sink->sources.size(), sink->refusedAt) << "no write after the refused one";
    }

    // The writer alone: a refused block, or a refused flush before a long run.
    const Particle* run = inst->systems[0]->particles.chunks[0].particles;
    // The 300 values are 1200 bytes. Limit 0 refuses the first block of 1024. Limit 1100 takes
    // that block and leaves 176 bytes waiting; flushing them ahead of the long run would reach
    // 1200, so that write is refused and the sink stays at 1024.
    for (const size_t limit : {size_t(0), size_t(1100)}) {
        ParticleSink* sink = new ParticleSink(limit);
        FileHandle out(sink, "writer.bin");
        SaveBytes writer(out);
        for (u32 i = 0; i < 300; ++i)
            writer.U32(i); // past the first block
        particles::WriteParticles(writer, run, 10);
        writer.U8(1);
        EXPECT_FALSE(writer.Flush()) << limit;
        // More data after the failure must neither reach the file nor turn the next Flush into a
        // success.
        writer.U32(5);
        EXPECT_FALSE(writer.Flush()) << "the answer stays: " << limit;
        EXPECT_EQ(sink->sources.size(), sink->refusedAt) << limit;
        EXPECT_EQ(sink->bytes.size(), limit == 0 ? 0u : 1024u) << limit;
    }
}

} // namespace zel::test
