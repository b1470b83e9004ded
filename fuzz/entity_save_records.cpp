// The readers of save files over arbitrary bytes: the header check, then a run of reads
// chosen by the bytes themselves (fixed strings of two capacities, growable strings,
// entity references and damage records) until the input ends. Checks that
//   - a fixed string never holds more than its capacity and stays terminated,
//   - a growable string never grows beyond the bytes that were left,
//   - every entity a reference or a damage record resolves to is one of the live ones,
// and that nothing crashes. A broken invariant traps.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/SaveGame.h"
#include "kernel/ClassRegistry.h"
#include "kernel/FileStream.h"

using namespace zel;
using namespace zel::ai;

namespace {

constexpr u32 LIVE_ENTITIES = 4;
BaseEntity* g_live[LIVE_ENTITIES];

bool IsLiveOrNull(const BaseEntity* e)
{
    if (!e)
        return true;
    for (const BaseEntity* l : g_live)
        if (l == e)
            return true;
    return false;
}

void Start()
{
    if (!fuzz::StartKernelOnce())
        return;
    ClassRegistry::Init();
    RegisterGameClasses();
    EntityContainer* c = CreateEntityContainer();
    // Handles 0..3 live; slot 1 was reused, so handle 1 is stale and 16385 live.
    for (u32 i = 0; i < LIVE_ENTITIES; ++i)
        g_live[i] = nullptr;
    BaseEntity* first = BaseEntity::Create();
    c->AddEntity(first);
    BaseEntity* gone = BaseEntity::Create();
    c->AddEntity(gone);
    gone->Remove();
    c->PurgeRemoved();
    g_live[0] = first;
    for (u32 i = 1; i < LIVE_ENTITIES; ++i) {
        g_live[i] = BaseEntity::Create();
        c->AddEntity(g_live[i]);
    }
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    Start();
    if (size > 65536)
        return 0;
    zel::fuzz::Reached();
    void* copy = ::operator new(size + 1);
    if (size)
        std::memcpy(copy, data, size);
    FileHandle in(MemoryFile::Create(copy, static_cast<u32>(size), 0, true), "fuzz.sav");
    SaveGame::ReadHeaderFrom(in, "fuzz.sav");
    for (int step = 0; step < 4096 && !in.IsEof(); ++step) {
        u8 op = 0;
        if (in.Read(&op, 1) != 1)
            break;
        switch (op % 5) {
        case 0: {
            FixedString<15> s("previous text");
            SaveGame::ReadString(s, in);
            fuzz::Check(s.Length() <= 15 && std::strlen(s.CStr()) <= 15);
            break;
        }
        case 1: {
            FixedString<51> s;
            SaveGame::ReadString(s, in);
            fuzz::Check(s.Length() <= 51 && std::strlen(s.CStr()) <= s.Length());
            break;
        }
        case 2: {
            const u32 left = in.GetSize() - in.Tell();
            std::string s;
            SaveGame::ReadStdString(s, in);
            fuzz::Check(s.size() <= left);
            break;
        }
        case 3: {
            BaseEntity* e = g_live[0];
            SaveGame::ReadEntityRef(in, e);
            fuzz::Check(IsLiveOrNull(e));
            break;
        }
        default: {
            DamageInfo d;
            if (d.LoadBinary(in)) {
                fuzz::Check(IsLiveOrNull(d.inflictor) && IsLiveOrNull(d.attacker));
                DamageTypeToString(d.type);
            }
            break;
        }
        }
    }
    return 0;
}
