// Saved action lists and the saved action-event queue over arbitrary bytes: the first
// byte picks the reader, the rest is its stream. Checks that
//   - a list holds exactly as many records as it counts, with names within 51 characters,
//   - the queue never holds more than 100 events, each action name within 51 characters,
//   - what was read saves and reads back to the same number of records,
// and that nothing crashes or grows past the input. A broken invariant traps.
#include <cstring>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "game/entities/ActionEvent.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileServer.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterGameClasses();
    ready = CreateEntityContainer() && ActionEventManager::Create();
    return ready;
}

FileHandle Stream(const uint8_t* data, size_t size)
{
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    return FileHandle(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.bin");
}

u32 Records(const ActionList& list)
{
    u32 n = 0;
    for (const ActionRecord* r = list.head; r; r = r->next) {
        fuzz::Check(r->target.Length() <= ACTION_NAME_SIZE && r->action.Length() <= ACTION_NAME_SIZE);
        ++n;
    }
    return n;
}

// Writes through a temporary disk file and reads it back.
template <typename Save, typename Load>
void RoundTrip(Save save, Load load)
{
    char path[] = "/tmp/brakmor_fuzz_actions_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return;
    ::close(fd);
    {
        FileHandle out = FileServer::Get()->Open(path, FILE_OPEN_WRITE, FILE_ACCESS_TRUSTED);
        if (out.IsOpen())
            save(out);
    }
    {
        FileHandle in = FileServer::Get()->Open(path, FILE_OPEN_READ, FILE_ACCESS_TRUSTED);
        if (in.IsOpen())
            load(in);
    }
    ::unlink(path);
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size < 1 || size > 65536)
        return 0;
    zel::fuzz::Reached();
    FileHandle in = Stream(data + 1, size - 1);
    ActionEventManager* m = ActionEventManager::Get();
    if (data[0] & 1) {
        ActionList list;
        ActionList::LoadBinary(list, in);
        const u32 n = Records(list);
        fuzz::Check(n == list.count && n <= (size - 1) / 20);
        ActionList again;
        RoundTrip([&](FileHandle& out) { fuzz::Check(ActionList::SaveBinary(list, out)); },
                  [&](FileHandle& back) { fuzz::Check(ActionList::LoadBinary(again, back)); });
        fuzz::Check(Records(again) == n);
    } else {
        m->LoadBinary(in);
        const u32 n = m->GetCount();
        fuzz::Check(n <= ACTION_QUEUE_SIZE);
        for (u32 i = 0; i < n; ++i)
            fuzz::Check(m->GetAt(i)->action.Length() <= ACTION_NAME_SIZE);
        RoundTrip([&](FileHandle& out) { fuzz::Check(m->SaveBinary(out)); },
                  [&](FileHandle& back) {
                      m->Clear();
                      fuzz::Check(m->LoadBinary(back));
                  });
        fuzz::Check(m->GetCount() == n);
        m->Update(1.0f); // delivery to whatever the handles name (nothing lives)
        m->Clear();
    }
    return 0;
}
