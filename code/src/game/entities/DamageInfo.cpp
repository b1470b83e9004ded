/*
 * Fills, saves, loads and describes the record of one hit: who dealt it, through what, where, how
 * much and of which kind. The two shorter initialisers pass default vectors to the full one, so
 * the fields are set in one place. Saving and loading share a fixed order of 32-bit words, so a
 * change to one needs the same change in the other. The text helpers turn the type bits and the
 * entity names into one console line.
 */
#include "game/entities/DamageInfo.h"

#include "game/entities/BaseEntity.h"
#include "game/entities/SaveGame.h"
#include "kernel/Log.h"

namespace zel::ai {

void DamageInfo::Init(BaseEntity* inflictor_, BaseEntity* attacker_, float value_, u32 type_)
{
    InitWithDirection(inflictor_, attacker_, Vec3(), Vec3(), value_, type_);
}

void DamageInfo::InitAtPoint(BaseEntity* inflictor_, BaseEntity* attacker_, const Vec3& position_, float value_,
                             u32 type_)
{
    InitWithDirection(inflictor_, attacker_, position_, Vec3(), value_, type_);
}

void DamageInfo::InitWithDirection(BaseEntity* inflictor_, BaseEntity* attacker_, const Vec3& position_,
                                   const Vec3& direction_, float value_, u32 type_)
{
    inflictor = inflictor_;
    attacker = attacker_;
    position = position_;
    direction = direction_;
    value = value_;
    type = type_;
    reserved = 0;
}

namespace {

InflictorOwnerFn g_inflictorOwner = nullptr;

} // namespace

void SetInflictorOwnerFn(InflictorOwnerFn fn)
{
    g_inflictorOwner = fn;
}

// A set attacker wins. Without one, the registered callback is asked about the inflictor; with no
// inflictor or no callback the result is a default id.
EntityId DamageInfo::GetAttackerId() const
{
    if (attacker)
        return attacker->GetId();
    return inflictor && g_inflictorOwner ? g_inflictorOwner(inflictor) : EntityId();
}

bool DamageInfo::SaveBinary(FileHandle& out) const
{
    bool ok = SaveGame::WriteEntityRef(inflictor, out);
    // The write stands before "&& ok" so that it still runs after an earlier failure; swapping the
    // operands would skip it.
    ok = SaveGame::WriteEntityRef(attacker, out) && ok;
    for (const Vec3* v : {&position, &direction}) {
        ok = SaveGame::WriteFloat(v->x, out) && ok;
        ok = SaveGame::WriteFloat(v->y, out) && ok;
        ok = SaveGame::WriteFloat(v->z, out) && ok;
    }
    ok = SaveGame::WriteFloat(value, out) && ok;
    ok = SaveGame::WriteU32(type, out) && ok;
    return SaveGame::WriteU32(0, out) && ok;
}

bool DamageInfo::LoadBinary(FileHandle& in)
{
    // The words are gathered first, so a short read returns false with the record untouched. Words
    // 0 and 1 are entity ids, 2 to 7 the two vectors, 8 the value and 9 the type; the zero saved
    // after them is not used.
    u32 words[DAMAGE_INFO_SAVE_SIZE / 4];
    for (u32& w : words)
        if (!SaveGame::ReadU32(in, w))
            return false;
    auto f = [&](int i) { return __builtin_bit_cast(float, words[i]); };
    inflictor = EntityId(static_cast<i32>(words[0])).GetEntity();
    attacker = EntityId(static_cast<i32>(words[1])).GetEntity();
    position = Vec3(f(2), f(3), f(4));
    direction = Vec3(f(5), f(6), f(7));
    value = f(8);
    type = words[9];
    return true;
}

const char* DamageTypeToString(u32 type)
{
    // The buffer is shared by successive calls, so a returned text holds only until the next call.
    static FixedString<128> text;
    static constexpr struct {
        u32 bit;
        const char* name;
    } KINDS[] = {{DMG_GENERIC, "DMG_GENERIC"}, {DMG_SWORD, "DMG_SWORD"},         {DMG_BULLET, "DMG_BULLET"},
                 {DMG_CLUB, "DMG_CLUB"},       {DMG_EXPLOSION, "DMG_EXPLOSION"}, {DMG_STEAM, "DMG_STEAM"},
                 {DMG_HEAT, "DMG_HEAT"}};
    text.Assign("<BAD TYPE>");
    // Only the first match in table order is named: with the sword and heat bits both set, the
    // text says DMG_SWORD.
    for (const auto& k : KINDS) {
        if (type & k.bit) {
            text.Assign(k.name);
            break;
        }
    }
    if (type & DMG_NEVERGIB)
        text.Append("|DMG_NEVERGIB");
    if (type & DMG_ALWAYSGIB)
        text.Append("|DMG_ALWAYSGIB");
    if (type & DMG_IGNORE_DAMAGE_SCALE)
        text.Append("|DMG_IGNORE_DAMAGE_SCALE");
    return text.CStr();
}

void LogDamage(const BaseEntity* victim, const DamageInfo& info)
{
    auto name = [](const BaseEntity* e) {
        const char* n = e ? e->GetName() : nullptr;
        return n ? n : "n/a";
    };
    Log::ConsolePrintf("Damage to '%s': inflictor '%s', attacker '%s', type '%s', value %.3f", name(victim),
                       name(info.inflictor), name(info.attacker), DamageTypeToString(info.type), info.value);
}

} // namespace zel::ai
