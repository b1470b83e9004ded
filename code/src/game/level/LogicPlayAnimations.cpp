// The animation list: a logic entity that plays a list of activities on a monster. The
// monster is reached by its registered class (GameClass::BaseMonster) and driven through
// the entity framework's monster control.
#include <cstring>

#include "engine/RenderModel.h"
#include "game/entities/AnimatedEntity.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/entities/Members.h"
#include "game/entities/MonsterControl.h"
#include "game/level/LogicEntities.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/Str.h"

namespace zel::ai {

namespace {

// Steps a monster through a list of named activities, one after another. ActionStart finds the
// target, parses the list text on the first run, turns updating on and plays entry 0; Update then
// waits for the current activity to finish and moves m_currActivity on. The target is kept as an
// entity id and looked up again before use, so a dead or removed monster ends the run through
// StopUpdating. SaveBinary and LoadBinary carry the parsed entries, which the member table does
// not hold.
zelUnk* CreatePlayAnimationsObject()
{
    MemoryTagScope tag("AI/Entities");
    return new (std::nothrow) LogicPlayAnimations();
}

// Gives log lines a printable name, since a null pointer must not reach a %s format.
const char* AnimListName(const BaseEntity* e)
{
    const char* name = e ? e->GetName() : nullptr;
    return name ? name : "<noname>";
}

// Decides where a name in the list text ends. Lower-case letters are not accepted, so they count
// as wrong characters in Parse.
bool IsActivityChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool ReadU32(FileHandle& in, u32& out)
{
    u8 b[4];
    if (in.Read(b, 4) != 4)
        return false;
    // Assembled byte by byte so the result does not depend on the host's byte order: 02 01 00 00
    // reads as 0x102, which is 258.
    out = u32(b[0]) | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
    return true;
}

bool WriteU32(FileHandle& out, u32 v)
{
    const u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
    return out.Write(b, 4) == 4;
}

// The target id and the list position are saved as state without a map key, while the text, target
// name and enemy flag can also be set from the map. The parsed entries are written separately by
// SaveBinary.
const MemberInfo PLAY_ANIMATIONS_MEMBERS[] = {
    ZEL_MEMBER_FIELD(LogicPlayAnimations, m_actString, MEMBER_STRING, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "activities"),
    ZEL_MEMBER_FIXED_STRING(LogicPlayAnimations, m_entityName, MEMBER_SAVED | MEMBER_MAP_PROPERTY, "target"),
    ZEL_MEMBER_FIELD(LogicPlayAnimations, m_target, MEMBER_ENTITY_HANDLE, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(LogicPlayAnimations, m_currActivity, MEMBER_INT, MEMBER_SAVED | MEMBER_STATE, nullptr),
    ZEL_MEMBER_FIELD(LogicPlayAnimations, m_ignoreEnemies, MEMBER_BOOL, MEMBER_SAVED | MEMBER_MAP_PROPERTY,
                     "ignore_enemies"),
    ZEL_MEMBER_ACTION(LogicPlayAnimations, Start),
    ZEL_MEMBER_ACTION(LogicPlayAnimations, Stop),
};

} // namespace

ClassDesc LogicPlayAnimations::s_classDesc = {"LogicPlayAnimations", sizeof(LogicPlayAnimations),
                                              &CreatePlayAnimationsObject, &zelUnk::Destroy,
                                              &LogicBase::s_classDesc, -1, -1, 0xFFFFFFFFu, nullptr};
const MemberList LogicPlayAnimations::s_members = {
    PLAY_ANIMATIONS_MEMBERS, sizeof(PLAY_ANIMATIONS_MEMBERS) / sizeof(PLAY_ANIMATIONS_MEMBERS[0]),
    "LogicPlayAnimations", &BaseEntity::s_members};

LogicPlayAnimations::LogicPlayAnimations()
{
    SetClassDesc(&s_classDesc);
}

LogicPlayAnimations::~LogicPlayAnimations() = default;

const MemberList* LogicPlayAnimations::GetMembers() const
{
    return &s_members;
}

// Splits the text at ';' into m_entries. A '*' after a name marks it looped and ends the list, so
// "A;B*;C" yields A and a looped B if both names are known, and C is never read. Unknown names are
// logged and skipped without using a slot, so the entries stay contiguous.
void LogicPlayAnimations::Parse()
{
    m_count = 0;
    const char* text = m_actString.c_str();
    // Empty text, or text that starts with a separator or another wrong character, leaves an empty
    // list without a warning here.
    if (!IsActivityChar(*text))
        return;
    const char* p = text;
    // Each pass steps over a ';', reaches the terminator or sets last, so the loop ends even when
    // a name is empty, as in "A;;B".
    while (*p && m_count < PLAY_ANIMATIONS_MAX) {
        const char* start = p;
        while (IsActivityChar(*p))
            ++p;
        const u32 length = static_cast<u32>(p - start);
        bool looped = false;
        bool last = false;
        if (*p == '*') {
            looped = true;
            last = true;
        } else if (*p == ';') {
            ++p;
        } else if (*p != 0) {
            ZEL_LOG_WARNING("Wrong char in %s: '%s'", AnimListName(this), text);
            last = true;
        }
        // This runs after the separator check, so a name directly before a wrong character is
        // still added before parsing stops.
        if (length > 0) {
            FixedString<PLAY_ANIMATIONS_NAME_MAX> name;
            // Longer names are cut to PLAY_ANIMATIONS_NAME_MAX characters, and the lookup below
            // sees the cut name.
            name.AssignN(start, length < PLAY_ANIMATIONS_NAME_MAX ? length : PLAY_ANIMATIONS_NAME_MAX);
            const u32 a = activity::FromName(name.CStr());
            // Zero is treated as no activity, and valid ids lie below activity::COUNT.
            if (a == 0 || a >= activity::COUNT) {
                ZEL_LOG_WARNING("PlayAnimations: wrong activity name: %s", name.CStr());
            } else {
                m_entries[m_count].name = name;
                m_entries[m_count].looped = looped;
                ++m_count;
            }
        }
        if (last)
            break;
    }
}

// Resolves the stored id and yields null unless the entity exists, is neither dead nor removed,
// and is a BaseMonster. Callers treat null as the end of the run.
BaseEntity* LogicPlayAnimations::LiveTarget() const
{
    BaseEntity* e = m_target.GetEntity();
    if (!e || (e->m_flags & (ENTITY_DEAD | ENTITY_REMOVED)) || !IsGameClass(e, GameClass::BaseMonster))
        return nullptr;
    return e;
}

// Clears the saved flag bit and the live updating state together so the two agree. m_currActivity
// keeps its value; ActionStart resets it.
void LogicPlayAnimations::StopUpdating()
{
    m_flags &= static_cast<u16>(~ENTITY_UPDATING);
    SetUpdating(false);
}

void LogicPlayAnimations::PlayCurrent()
{
    BaseEntity* monster = LiveTarget();
    // The negative test must come before the cast, because -1 cast to u32 would be a huge index.
    if (!monster || m_currActivity < 0 || static_cast<u32>(m_currActivity) >= m_count) {
        StopUpdating();
        return;
    }
    IMonsterControl& control = GetMonsterControl();
    // The enemy setting is applied again with each entry, before the activity starts.
    control.SetIgnoreEnemies(monster, m_ignoreEnemies);
    const Entry& e = m_entries[m_currActivity];
    control.PlayActivity(monster, e.name.CStr(), e.looped);
}

void LogicPlayAnimations::ActionStart(ActionCall*)
{
    EntityContainer* c = EntityContainer::Get();
    // With an empty name, or when no entity is found, m_target keeps its earlier value and the
    // start goes on with it.
    if (BaseEntity* e = c && !m_entityName.IsEmpty() ? c->FindEntityByName(m_entityName.CStr()) : nullptr) {
        if (!IsGameClass(e, GameClass::BaseMonster)) {
            ZEL_LOG_WARNING("PlayAnimations: Entity %s not found", m_entityName.CStr());
            return;
        }
        m_target = e->GetId();
    }
    // The text is parsed once per object; later starts reuse the entries.
    if (!m_parsed) {
        Parse();
        m_parsed = true;
    }
    if (m_count == 0) {
        ZEL_LOG_WARNING("PlayAnimations: No animations found");
        return;
    }
    // Updating goes on before PlayCurrent, which may turn it off again if there is no live target.
    // The reverse order would undo that stop.
    m_flags |= ENTITY_UPDATING;
    SetUpdating(true);
    m_currActivity = 0;
    PlayCurrent();
}

void LogicPlayAnimations::ActionStop(ActionCall*)
{
    // The monster is sent to idle even if the list had already run out, as long as it is still
    // alive.
    StopUpdating();
    if (BaseEntity* monster = LiveTarget())
        GetMonsterControl().ResetToIdle(monster);
}

void LogicPlayAnimations::Update()
{
    BaseEntity* monster = LiveTarget();
    if (!monster) {
        StopUpdating();
        return;
    }
    IMonsterControl& control = GetMonsterControl();
    // Unless enemies are ignored, an enemy cuts the list short and hands the monster back in idle.
    if (!m_ignoreEnemies && control.HasEnemy(monster)) {
        StopUpdating();
        control.ResetToIdle(monster);
        return;
    }
    // The class check guards the cast. A target that is not an AnimatedEntity has no finish test
    // and moves on with each update.
    if (IsGameClass(monster, GameClass::AnimatedEntity) && !static_cast<AnimatedEntity*>(monster)->IsActivityFinished())
        return;
    // With three entries the index goes 0, 1, 2 and then updating stops. No idle reset is made at
    // the natural end.
    if (m_currActivity + 1 < static_cast<i32>(m_count)) {
        ++m_currActivity;
        PlayCurrent();
    } else {
        StopUpdating();
    }
}

// Writes the base data, the entry count, then per entry a name length, the name without terminator
// and one loop byte. A two-letter name thus takes 4 + 2 + 1 = 7 bytes. LoadBinary must read the
// same order.
bool LogicPlayAnimations::SaveBinary(FileHandle& out)
{
    if (!LogicBase::SaveBinary(out))
        return false;
    bool ok = WriteU32(out, m_count);
    for (u32 i = 0; i < m_count && ok; ++i) {
        const Entry& e = m_entries[i];
        const u8 looped = e.looped ? 1 : 0;
        ok = WriteU32(out, e.name.Length()) && out.Write(e.name.CStr(), e.name.Length()) == e.name.Length() &&
             out.Write(&looped, 1) == 1;
    }
    return ok;
}

bool LogicPlayAnimations::LoadBinary(FileHandle& in)
{
    if (!LogicBase::LoadBinary(in))
        return false;
    u32 count = 0;
    if (!ReadU32(in, count)) {
        ZEL_LOG_ERROR("LogicPlayAnimations '%s': the animation list is cut short", AnimListName(this));
        return false;
    }
    if (count > PLAY_ANIMATIONS_MAX) {
        ZEL_LOG_ERROR("LogicPlayAnimations '%s': %u animations saved, at most %u fit", AnimListName(this), count,
                      PLAY_ANIMATIONS_MAX);
        return false;
    }
    // Entries are read into a local array first, so a broken stream leaves the current list and
    // count as they were, although the base data has been loaded by then.
    Entry entries[PLAY_ANIMATIONS_MAX];
    for (u32 i = 0; i < count; ++i) {
        u32 length = 0;
        if (!ReadU32(in, length)) {
            ZEL_LOG_ERROR("LogicPlayAnimations '%s': the animation list is cut short", AnimListName(this));
            return false;
        }
        // The length must be checked before the read, since it sets how many bytes go into the
        // fixed buffer below.
        if (length > PLAY_ANIMATIONS_NAME_MAX) {
            ZEL_LOG_ERROR("LogicPlayAnimations '%s': an activity name of %u characters, at most %u fit",
                          AnimListName(this), length, PLAY_ANIMATIONS_NAME_MAX);
            return false;
        }
        // The extra zeroed byte keeps the name terminated even at full length.
        char name[PLAY_ANIMATIONS_NAME_MAX + 1] = {};
        u8 looped = 0;
        if (in.Read(name, length) != length || in.Read(&looped, 1) != 1) {
            ZEL_LOG_ERROR("LogicPlayAnimations '%s': the animation list is cut short", AnimListName(this));
            return false;
        }
        entries[i].name.AssignN(name, length);
        entries[i].looped = looped != 0;
    }
    for (u32 i = 0; i < count; ++i)
        m_entries[i] = entries[i];
    m_count = count;
    return true;
}

} // namespace zel::ai
