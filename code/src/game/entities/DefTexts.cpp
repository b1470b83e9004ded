// A definition's texts read once for a list of keys.
#include "game/entities/DefTexts.h"

#include "script/ScriptTable.h"

namespace zel::ai {

// Null stands for several cases alike: no key, a value that is not a string, a failed read and an
// empty string.
const char* DefTableString(const ScriptDict& table, const char* key)
{
    const char* s = nullptr;
    if (!key || table.GetType(key) != ScriptValueType::String || !table.GetString(key, s) || !s || !*s)
        return nullptr;
    return s;
}

DefTexts::DefTexts(const ScriptDict& table, const char* const* keys, u32 count)
    : m_keys(keys), m_texts(count), m_has(count, 0)
{
    for (u32 i = 0; i < count; ++i) {
        const char* text = keys ? DefTableString(table, keys[i]) : nullptr;
        // The flag records whether a text was found, so a missing one need not be told from its
        // content.
        m_has[i] = text != nullptr ? 1 : 0;
        if (text)
            m_texts[i] = text;
    }
}

} // namespace zel::ai
