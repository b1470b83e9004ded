/*
 * Stores how each group regards the others in one flat matrix and offers it to scripts and to XML
 * loading. Create makes the single table and registers it as a global object, and Destroy undoes
 * both; the static Get returns null outside that span. Entries are directed: row a, column b is
 * a's view of b, so the reverse pair needs its own Set. The script methods go through the
 * range-checked Set and Get.
 */
#include "game/entities/RelationshipTable.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "game/entities/GameHooks.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "script/ScriptObject.h"

namespace zel::ai {

namespace {

constexpr const char* GLOBAL_NAME = "RelationshipTable";

RelationshipTable* g_table = nullptr;

zelUnk* CreateTableObject()
{
    return new (std::nothrow) RelationshipTable();
}

bool InRange(int group)
{
    return group >= 0 && group < RELATIONSHIP_GROUPS;
}

// A decimal attribute's leading digits (sign allowed) as an unsigned value: a negative
// number wraps to a huge one, as does anything past the 64-bit range, so one upper
// bound refuses both. False when the attribute is missing.
bool ReadUnsigned(XmlFileNode& node, const char* name, u64& out)
{
    const char* text = node.GetAttribute(name);
    if (!text)
        return false;
    // strtoll does not clear errno on success, so an old ERANGE would otherwise turn a good number
    // into a refused one.
    errno = 0;
    const long long v = std::strtoll(text, nullptr, 10);
    // -1 turns into 2^64 - 1, which fails the upper bounds in LoadElement, as does the all-ones
    // value used for overflow.
    out = errno == ERANGE ? ~0ull : static_cast<u64>(v);
    return true;
}

// Script methods; argument 0 is the table. Arguments are read before any work: a wrong
// one leaves the native by a long jump.
RelationshipTable* Self(IScriptCall& call)
{
    return static_cast<RelationshipTable*>(call.GetObject(0, &RelationshipTable::s_classDesc));
}

int Script_SetRelationship(IScriptCall& call)
{
    RelationshipTable* t = Self(call);
    const int a = call.GetInt(1);
    const int b = call.GetInt(2);
    const int value = call.GetInt(3);
    // The script gets false both when there is no table and when Set refuses the values; the 1
    // returned counts the pushed results.
    call.PushBool(t && t->Set(a, b, value));
    return 1;
}

int Script_GetRelationship(IScriptCall& call)
{
    RelationshipTable* t = Self(call);
    const int a = call.GetInt(1);
    const int b = call.GetInt(2);
    call.PushInt(t ? t->Get(a, b) : RELATIONSHIP_INVALID);
    return 1;
}

const ScriptMethodRecord TABLE_METHODS[] = {
    {"SetRelationship", &Script_SetRelationship, "bool", "int groupA, int groupB, int relationship",
     "set how group A regards group B (0 friendly, 1 neutral, 2 hostile)"},
    {"GetRelationship", &Script_GetRelationship, "int", "int groupA, int groupB", "how group A regards group B"},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

ClassDesc RelationshipTable::s_classDesc = {"RelationshipTable", sizeof(RelationshipTable), &CreateTableObject,
                                            &zelUnk::Destroy, &zelUnk::s_classDesc, -1, -1, 0xFFFFFFFFu,
                                            TABLE_METHODS};

RelationshipTable::RelationshipTable()
{
    SetClassDesc(&s_classDesc);
    Reset();
}

RelationshipTable* RelationshipTable::Create()
{
    if (g_table)
        return g_table;
    MemoryTagScope tag("AI");
    g_table = static_cast<RelationshipTable*>(s_classDesc.create());
    if (!g_table) {
        ZEL_LOG_ERROR("RelationshipTable::Create: out of memory");
        return nullptr;
    }
    // A taken name is only logged: the table still exists and Get returns it, but it is not
    // registered under that name.
    if (!GlobalObjectRegistry::Register(GLOBAL_NAME, static_cast<zelUnk*>(g_table)))
        ZEL_LOG_ERROR("RelationshipTable::Create: the global object %s is taken", GLOBAL_NAME);
    return g_table;
}

void RelationshipTable::Destroy()
{
    // The entry is erased only if it points at this table, since Create may have found the name
    // taken by another object.
    if (GlobalObjectRegistry::Entry* entry = GlobalObjectRegistry::Find(GLOBAL_NAME))
        if (entry->object == static_cast<zelUnk*>(g_table))
            GlobalObjectRegistry::Erase(entry);
    RelationshipTable* table = g_table;
    // Cleared before the destroy call, so Get cannot return a table that is being torn down.
    g_table = nullptr;
    if (table)
        s_classDesc.destroy(table);
}

RelationshipTable* RelationshipTable::Get()
{
    return g_table;
}

void RelationshipTable::Reset()
{
    // A group is friendly to itself and neutral to the rest until Set or a load changes it.
    for (int a = 0; a < RELATIONSHIP_GROUPS; ++a)
        for (int b = 0; b < RELATIONSHIP_GROUPS; ++b)
            m_entries[a * RELATIONSHIP_GROUPS + b] = a == b ? RELATIONSHIP_FRIENDLY : RELATIONSHIP_NEUTRAL;
}

bool RelationshipTable::Set(int a, int b, int value)
{
    if (!InRange(a) || !InRange(b) || value < RELATIONSHIP_FRIENDLY || value > RELATIONSHIP_HOSTILE) {
        ZEL_LOG_ERROR("Cannot set relationship %d between groups %d, %d!", value, a, b);
        return false;
    }
    m_entries[a * RELATIONSHIP_GROUPS + b] = value;
    return true;
}

int RelationshipTable::Get(int a, int b) const
{
    // In multiplayer each pair is hostile, a group with itself and out-of-range numbers included,
    // because this comes before the range check and the matrix.
    if (GetGameHooks().IsMultiplayer())
        return RELATIONSHIP_HOSTILE;
    if (!InRange(a) || !InRange(b)) {
        ZEL_LOG_ERROR("Cannot get relationship between groups %d, %d!", a, b);
        return RELATIONSHIP_INVALID;
    }
    return m_entries[a * RELATIONSHIP_GROUPS + b];
}

bool RelationshipTable::Load(const XmlFileNode::ConstIterT& element)
{
    RelationshipTable* table = Get();
    if (!table) {
        ZEL_LOG_ERROR("RelationshipTable::Load: no relationship table exists");
        return false;
    }
    return table->LoadElement(*element);
}

bool RelationshipTable::LoadElement(const XmlFileNode& element)
{
    // Starts from zero, not from Reset's defaults, so pairs the element leaves out read as 0,
    // which is friendly. The old contents are gone even when the element is then refused.
    std::memset(m_entries, 0, sizeof(m_entries));
    MemoryTagScope tag("AI/RelationshipTable");
    const char* name = element.GetType() == XML_NODE_ELEMENT ? element.GetName() : nullptr;
    if (!name || std::strcmp(name, "RelationshipTable") != 0)
        return false;
    for (XmlFileNode::ConstIterT it = element.ChildrenBegin(); it != element.ChildrenEnd(); ++it) {
        if (it->GetType() != XML_NODE_ELEMENT)
            continue;
        const char* child = it->GetName();
        if (!child || std::strcmp(child, "Relationship") != 0) {
            ZEL_LOG_WARNING("RelationshipTable::Load: Unknown tag: '<%s>'", child ? child : "");
            continue;
        }
        u64 index = 0;
        u64 value = 0;
        // A bad entry ends the load with false and keeps those stored before it, whereas an
        // unknown tag only draws a warning.
        if (!ReadUnsigned(*it, "entryIdx", index) || !ReadUnsigned(*it, "entryVal", value) ||
            index >= u64(RELATIONSHIP_ENTRIES) || value > u64(RELATIONSHIP_HOSTILE))
            return false;
        // entryIdx is the flat position a * RELATIONSHIP_GROUPS + b, so group 1's view of group 2
        // sits at RELATIONSHIP_GROUPS + 2.
        m_entries[index] = static_cast<i32>(value);
    }
    return true;
}

} // namespace zel::ai
