// DefTexts: a definition's texts under a fixed list of keys (a weapon's sound scripts and
// impact kind), read from its table once and kept with the definition, so that every
// entity of it reads the same copies and a frame of fire looks up no script table.
//
//     static const char* const KEYS[] = {"shot_once_sound", "impact_type"};
//     const DefTexts& texts = def->Texts(KEYS, 2);   // read on the first call
//     if (const char* impact = texts.Get(1)) ...
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel {
class ScriptDict;
}

namespace zel::ai {

class DefTexts {
public:
    // Reads the text under each key; a key that is missing, not a string or empty has none.
    DefTexts(const ScriptDict& table, const char* const* keys, u32 count);

    // The text of the slot (the key's position in the list); null when it has none or the
    // slot is past the list.
    const char* Get(u32 slot) const { return slot < m_has.size() && m_has[slot] ? m_texts[slot].c_str() : nullptr; }
    // The list the texts were read for: what EntityDef::Texts finds a set by.
    const char* const* GetKeys() const { return m_keys; }
    u32 GetCount() const { return u32(m_has.size()); }

private:
    const char* const* m_keys;
    std::vector<std::string> m_texts;
    std::vector<u8> m_has;
};

// The text under the key of the table: null when missing, not a string or empty.
const char* DefTableString(const ScriptDict& table, const char* key);

} // namespace zel::ai
