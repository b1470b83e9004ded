/*
 * Keeps a list of numbered, named UI states, each holding one Variant. Init fills it from the
 * "states" entry of a script table and sorts it by id; GetState finds an id by binary search, and
 * Get and SetState read or overwrite the value through it. Lookups depend on that sort order.
 */
#include "ui/UiState.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <lua.hpp>

#include "kernel/Log.h"
#include "script/ScriptServer.h"

namespace zel {

bool UiStateManager::Init(const ScriptDict& uiTable)
{
    m_states.clear();
    ScriptDict states;
    // A missing table or "states" entry counts as success and leaves the list empty.
    if (!uiTable.IsValid() || !uiTable.GetDict("states", states))
        return true;
    ScriptDictIter it(states);
    if (it.First()) {
        do {
            // On a pair the stack holds table, key, value, key copy.
            lua_State* L = ScriptServer::Get()->GetState();
            const int keyType = lua_type(L, -3);
            const bool numberValue = lua_type(L, -2) == LUA_TNUMBER;
            const double value = numberValue ? lua_tonumber(L, -2) : 0.0;
            char key[40];
            if (keyType == LUA_TSTRING)
                std::snprintf(key, sizeof(key), "%s", lua_tostring(L, -3));
            else if (keyType == LUA_TNUMBER)
                std::snprintf(key, sizeof(key), "%.14g", lua_tonumber(L, -3));
            // Whole numbers within plus or minus 2147483647 pass, so the cast to i32 cannot
            // overflow; 2.5 and NaN both fail the floor comparison.
            if ((keyType != LUA_TSTRING && keyType != LUA_TNUMBER) || !numberValue || std::floor(value) != value ||
                std::fabs(value) > 2147483647.0) {
                ZEL_LOG_ERROR("UiStateManager::Init - in \"UiStates\" table invalid key or(and) value type");
                // In a do-while, continue still evaluates it.Next(), so only the bad pair is
                // skipped.
                continue;
            }
            State s;
            s.id = static_cast<i32>(value);
            u32 n = 0;
            while (n < UI_NAME_LENGTH && key[n])
                ++n;
            s.name.AssignN(key, n);
            m_states.push_back(std::move(s));
        } while (it.Next());
        it.Finish();
    }
    // Entries with equal ids keep their iteration order, and lower_bound later finds the first of
    // them.
    std::stable_sort(m_states.begin(), m_states.end(), [](const State& a, const State& b) { return a.id < b.id; });
    return true;
}

UiStateManager::State* UiStateManager::GetState(i32 id)
{
    auto it = std::lower_bound(m_states.begin(), m_states.end(), id,
                               [](const State& s, i32 value) { return s.id < value; });
    return it != m_states.end() && it->id == id ? &*it : nullptr;
}

// The pointer refers into m_states, so the next Init invalidates it.
const Variant* UiStateManager::Get(i32 id)
{
    State* s = GetState(id);
    if (!s) {
        ZEL_LOG_ERROR("UiStateManager::GetState - cannot find state with id %d", id);
        return nullptr;
    }
    return &s->value;
}

void UiStateManager::SetState(i32 id, const Variant& value)
{
    State* s = GetState(id);
    if (!s) {
        ZEL_LOG_ERROR("UiStateManager::SetState - cannot find state with id %d", id);
        return;
    }
    s->value = value;
}

} // namespace zel
