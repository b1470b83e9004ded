// The pins word: 15 small named switches packed in 32 bits that say what kind of draw
// this is (textured, skinned by how many bones, lit by how many lights, casting shadows,
// transparent, ...). A material pattern's techniques carry a pins condition {value,
// mask}; a draw's pins word P selects every technique whose condition holds:
// (P AND mask) = value. In pattern and material files a condition is written
//
//     condition { InfluenceBones 2 Transparent }      or, to the end of the line,
//     condition InfluenceBones 2 Transparent
//
// where a pin without a number means 1.
#pragma once

#include "kernel/Types.h"

namespace zel {
class Lexan;
}

namespace zel::rend {

enum PinField : u32 {
    PIN_TEXTURED = 0,
    PIN_INFLUENCE_BONES = 1,
    PIN_MORPH = 2,
    PIN_VIEW_MODE = 3,
    PIN_GLOBAL_LIGHT = 4,
    PIN_LIGHT = 5,
    PIN_PROJ_LIGHTS = 6,
    PIN_SHADOW_CAST = 7,
    PIN_TRANSPARENT = 8,
    PIN_TYPE = 9,
    PIN_USER0 = 10,
    PIN_USER1 = 11,
    PIN_USER2 = 12,
    PIN_USER3 = 13,
    PIN_USER4 = 14,
    PIN_COUNT = 15, // also "no such pin"
};

struct PinsCondition {
    u32 value = 0;
    u32 mask = 0;
    bool Matches(u32 pins) const { return (pins & mask) == value; }
};

class Pins {
public:
    // Replaces the field's bits by the low bits of value; a field of 15 or more is ignored.
    static void Set(u32& pins, u32 field, u8 value);
    static u32 Get(u32 pins, u32 field);
    // The field's bits in place.
    static u32 FieldMask(u32 field);
    // 0..14, or PIN_COUNT; exact and case-sensitive.
    static u32 FindByName(const char* name, u32 length);
    static const char* GetName(u32 field);
    // Reads a condition (see the header comment) into value and mask; false with
    // "Unknown pin or CVar name '%s'" reported through the lexer.
    static bool ParseBlock(Lexan& lexer, u32& value, u32& mask);
};

} // namespace zel::rend
