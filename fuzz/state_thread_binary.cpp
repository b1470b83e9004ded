// A saved entity state thread over arbitrary bytes, loaded into an owner with two
// states. Checks that at most 5 records sit in each list, every record names a state of
// the owner, what was read runs a step without harm, and saves and reads back to the same
// counts. A broken invariant traps.
#include <cstring>
#include <unistd.h>

#include "FuzzSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/EntityStateThread.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

class FuzzStateOwner : public BaseEntity {
public:
    i32 StateIdle(StateRecord* s) { return s->stage < 3 ? 5 + s->stage + 1 : 2; }
    i32 StateRun(StateRecord*) { return thread.FindState("Idle", 0.0f, 0.0f); }
    const MemberList* GetMembers() const override { return &s_members; }
    EntityStateThread thread;
    static const MemberInfo s_memberInfo[2];
    static const MemberList s_members;
};

const MemberInfo FuzzStateOwner::s_memberInfo[2] = {
    ZEL_MEMBER_STATE(FuzzStateOwner, Idle, 1000),
    ZEL_MEMBER_STATE(FuzzStateOwner, Run, 1001),
};
const MemberList FuzzStateOwner::s_members = {FuzzStateOwner::s_memberInfo, 2, "FuzzStateOwner",
                                              &BaseEntity::s_members};

FileHandle StateFuzzStream(const uint8_t* data, size_t size)
{
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    return FileHandle(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.bin");
}

void CheckThread(const EntityStateThread& t)
{
    fuzz::Check(t.GetActiveCount() <= STATE_THREAD_NODES && t.GetQueuedCount() <= STATE_THREAD_NODES);
    for (u32 i = 0; i < t.GetActiveCount(); ++i) {
        const MemberInfo* m = nullptr;
        t.GetActive(i, &m);
        fuzz::Check(m != nullptr && m->state != nullptr);
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static const bool started = fuzz::StartKernelOnce(); // true for the first caller only
    if (!started || size > 65536)
        return 0;
    static FuzzStateOwner* owner = new FuzzStateOwner();
    owner->thread.Clear();
    FileHandle in = StateFuzzStream(data, size);
    fuzz::Reached();
    if (!owner->thread.LoadBinary(owner, in)) {
        fuzz::Check(owner->thread.GetActiveCount() == 0 && owner->thread.GetQueuedCount() == 0);
        return 0;
    }
    CheckThread(owner->thread);
    const u32 active = owner->thread.GetActiveCount();
    const u32 queued = owner->thread.GetQueuedCount();
    char path[] = "/tmp/brakmor_fuzz_states_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd >= 0) {
        ::close(fd);
        {
            FileHandle out = FileServer::Get()->Open(path, FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
            if (out.IsOpen())
                fuzz::Check(owner->thread.SaveBinary(out));
        }
        EntityStateThread again;
        FileHandle back = FileServer::Get()->Open(path, FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        if (back.IsOpen()) {
            fuzz::Check(again.LoadBinary(owner, back));
            fuzz::Check(again.GetActiveCount() == active && again.GetQueuedCount() == queued);
        }
        ::unlink(path);
    }
    for (int i = 0; i < 3; ++i) {
        owner->thread.Run();
        CheckThread(owner->thread);
    }
    owner->thread.Clear();
    return 0;
}
