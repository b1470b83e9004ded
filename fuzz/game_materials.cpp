// The game materials loader over generated "Materials" tables: the bytes choose each
// row's key (names around the 51-character limit, numbers, booleans, odd texts) and value
// (material tables whose keys hold tables, texts, numbers, booleans or nested effect
// kinds with decal tables of mixed types). Checks after each load that
//   - the records are sorted by name in byte order and FindMaterial finds each,
//   - no name is longer than 51 characters,
// then plays every effect kind that the input names on every material, spawns decals on
// an entity, reads the damage factors and the skid mark, and clears; nothing may crash.
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "ScriptFuzzSupport.h"
#include "game/entities/BaseEntity.h"
#include "game/entities/DamageInfo.h"
#include "game/entities/GameMaterial.h"
#include "kernel/Str.h"
#include "script/ScriptServer.h"

using namespace zel;
using namespace zel::ai;

namespace {

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

const char* const KINDS[] = {"hit", "vehicle_hit", "phys", "sword", "decal", ""};
constexpr u32 KIND_COUNT = sizeof(KINDS) / sizeof(KINDS[0]);
const char* const KEYS[] = {"phys", "collision_sound", "skidmark", "dmg_explosion", "dmg_bullet", "vehicle_hit",
                            "hit", "sword", "particle_effect", "sound", "decal", "decal_size", "tire_sound"};
constexpr u32 KEY_COUNT = sizeof(KEYS) / sizeof(KEYS[0]);

std::string Quoted(Bytes& b, u32 length)
{
    std::string s = "\"";
    for (u32 i = 0; i < length; ++i) {
        const u8 c = b.Next();
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\%u", static_cast<unsigned>(c % 3 == 0 ? 'a' + c % 26 : c));
        s += buf;
    }
    return s + "\"";
}

std::string Value(Bytes& b, int depth)
{
    switch (b.Next() % 7) {
    case 0: return std::to_string(static_cast<int>(b.Next()) - 100);
    case 1: return Quoted(b, b.Next() % 6);
    case 2: return b.Next() % 2 ? "true" : "{}";
    case 3: {
        std::string t = "{";
        for (u32 i = 0, n = b.Next() % 4; i < n; ++i)
            t += Quoted(b, 1 + b.Next() % 3) + ", " + (b.Next() % 2 ? "5, " : "");
        return t + "}";
    }
    default: {
        if (depth >= 2)
            return "0.5";
        std::string t = "{";
        for (u32 i = 0, n = b.Next() % 5; i < n; ++i)
            t += std::string(KEYS[b.Next() % KEY_COUNT]) + " = " + Value(b, depth + 1) + ", ";
        return t + "}";
    }
    }
}

std::string Key(Bytes& b)
{
    switch (b.Next() % 5) {
    case 0: return "[" + Quoted(b, 48 + b.Next() % 8) + "]";
    case 1: return "[" + Quoted(b, b.Next() % 6) + "]";
    case 2: return "[" + std::to_string(static_cast<int>(b.Next()) - 128) + "]";
    case 3: return b.Next() % 2 ? "[true]" : "[2.5]";
    default: return "[\"m" + std::to_string(b.Next() % 8) + "\"]";
    }
}

class DecalSink : public BaseEntity {
public:
    void AddDecal(const DecalArgs& args) override { fuzz::Check(args.name && *args.name); }
};

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ready = fuzz::StartScriptDataFolder() && ScriptServer::Get()->Initialize();
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    Bytes b{data, size};
    std::string lua = "__fuzzMaterials = {\n";
    for (int rows = 0; rows < 64 && !b.Done(); ++rows)
        lua += "  " + Key(b) + " = " + Value(b, 0) + ",\n";
    lua += "}\n";
    ScriptServer* scripts = ScriptServer::Get();
    fuzz::Check(scripts->RunString(lua.c_str(), "fuzz materials"));
    ScriptDict globals, table;
    scripts->GetGlobals(globals);
    globals.GetDict("__fuzzMaterials", table);

    GameMaterialManager* manager = GameMaterialManager::Create();
    fuzz::Check(manager && manager->LoadTable(table));
    DecalSink target;
    for (u32 i = 0; i < manager->GetCount(); ++i) {
        GameMaterial* m = manager->GetAt(i);
        fuzz::Check(m->name.Length() <= GAME_MATERIAL_NAME_SIZE);
        if (i > 0)
            fuzz::Check(StrCmp(manager->GetAt(i - 1)->GetName(), m->GetName()) <= 0);
        fuzz::Check(manager->FindMaterial(m->GetName()) != nullptr);
        for (u32 k = 0; k < KIND_COUNT; ++k) {
            manager->PlayEffect(m, Vec3(1, 2, 3), Vec3(0, 0, 1), KINDS[k], &target, 0, 7);
            manager->SpawnDecal(m, KINDS[k], Vec3(), Vec3(0, 1, 0), &target, 1);
        }
        const float factor = m->GetDamageFactor(DMG_EXPLOSION | DMG_BULLET);
        (void)factor;
        fuzz::Check(m->GetSkidMarkName() != nullptr);
        m->PlayCollisionSound(Vec3(), 0.5f);
        m->PlayFootstep(Vec3());
    }
    GameMaterialManager::Destroy();
    scripts->RunString("__fuzzMaterials = nil collectgarbage()", "fuzz materials");
    return 0;
}
