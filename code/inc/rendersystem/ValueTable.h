// A value table: a named list of floats that a material parameter samples over time,
// read from a "table" definition of a ".mmt" file or a material pattern:
//
//     table pulse { 4 snap { 0 1 -2 3 } }
//
// Lookup(x) walks the table once per unit of x, interpolating between neighbours unless
// snap is set, wrapping around unless clamp is set.
#pragma once

#include <string>
#include <vector>

#include "kernel/Types.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

class ValueTable {
public:
    enum : u32 {
        FLAG_SNAP = 0x1,
        FLAG_CLAMP = 0x2,
    };
    // The most values a table may declare.
    static constexpr u32 MAX_VALUES = 65536;

    // Reads a definition after its "table" keyword: the name, then "{" count, flags and a
    // values block "}". Values the count declares but the block does not give are zero.
    // False when the "{" is missing, the input ends inside the definition, or the table
    // could not be looked up (no values, or fewer than two without clamp).
    bool Parse(Lexan& lexer);

    // The value at x (see the header comment); the table must have parsed.
    float Lookup(float x) const;

    const std::string& GetName() const { return m_name; }
    u32 GetCount() const { return m_count; }
    u32 GetFlags() const { return m_flags; }

private:
    // Reads the values block after its "{"; false at the end of input.
    bool ParseValues(Lexan& lexer, const char* fileName);

    std::vector<float> m_values; // count values and one spare slot after the last
    u32 m_count = 0;
    u32 m_flags = 0;
    std::string m_name;
};

} // namespace zel::rend
