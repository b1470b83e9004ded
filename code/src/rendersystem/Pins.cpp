/*
 * Packs small named fields into one u32 and reads them from text. A table gives each field its
 * name, shift and width, from which the accessors derive their masks. ParseBlock looks up each
 * name and builds a value together with a mask of the fields named, so a field set to 0 differs
 * from one left out.
 */
#include "rendersystem/Pins.h"

#include <cstring>

#include "kernel/Lexan.h"

namespace zel::rend {

namespace {

struct PinInfo {
    const char* name;
    u32 length;
    u32 shift;
    u32 width;
};

#define PIN(name, shift, width) {name, sizeof(name) - 1, shift, width}
// Index order and bit order differ at ShadowCast (bit 7) and Transparent (bit 6).
const PinInfo PINS[PIN_COUNT] = {
    PIN("Textured", 0, 1),   PIN("InfluenceBones", 1, 3), PIN("Morph", 4, 1),       PIN("ViewMode", 5, 1),
    PIN("GloblLight", 8, 1), PIN("Light", 9, 3),          PIN("ProjLights", 29, 3), PIN("ShadowCast", 7, 1),
    PIN("Transparent", 6, 1), PIN("Type", 12, 4),         PIN("User0", 16, 4),      PIN("User1", 20, 4),
    PIN("User2", 24, 2),     PIN("User3", 26, 2),         PIN("User4", 28, 1),
};
#undef PIN

// One entry: a pin name and an optional number (on the same line in the line form).
bool ReadEntry(Lexan& lexer, const LexToken& name, u32& value, u32& mask, bool lineOnly)
{
    const u32 field = Pins::FindByName(name.textStart, name.Length());
    // An unknown name ends the whole block, since its number could not be placed.
    if (field == PIN_COUNT) {
        lexer.Error("Unknown pin or CVar name '%s'", name.Text().c_str());
        return false;
    }
    // A name without a number means 1. A following token that is not a number belongs to the next
    // entry or is the closing brace, so it is put back.
    u8 v = 1;
    LexToken next;
    if (lineOnly ? lexer.ReadTokenOnLine(next) : lexer.ReadToken(next)) {
        if (next.IsNumber())
            v = static_cast<u8>(next.GetInt());
        else
            lexer.UnreadToken(next);
    }
    Pins::Set(value, field, v);
    mask |= Pins::FieldMask(field);
    return true;
}

} // namespace

void Pins::Set(u32& pins, u32 field, u8 value)
{
    if (field >= PIN_COUNT)
        return;
    const u32 mask = FieldMask(field);
    // Bits beyond the field's width are cut off so they cannot reach a neighbour: Light (shift 9,
    // width 3) has mask 0xE00, so 5 stores 0xA00 while 9 stores 0x200 and reads back as 1.
    pins = (pins & ~mask) | ((static_cast<u32>(value) << PINS[field].shift) & mask);
}

u32 Pins::Get(u32 pins, u32 field)
{
    if (field >= PIN_COUNT)
        return 0;
    return (pins & FieldMask(field)) >> PINS[field].shift;
}

u32 Pins::FieldMask(u32 field)
{
    if (field >= PIN_COUNT)
        return 0;
    return ((1u << PINS[field].width) - 1u) << PINS[field].shift;
}

u32 Pins::FindByName(const char* name, u32 length)
{
    // Lengths are compared first, so name needs no terminator. PIN_COUNT means not found.
    for (u32 i = 0; i < PIN_COUNT; ++i)
        if (PINS[i].length == length && std::memcmp(PINS[i].name, name, length) == 0)
            return i;
    return PIN_COUNT;
}

const char* Pins::GetName(u32 field)
{
    return field < PIN_COUNT ? PINS[field].name : "";
}

// An empty line succeeds with both results 0, and a repeated name keeps its last value. After a
// failure the outputs may hold the entries read so far.
bool Pins::ParseBlock(Lexan& lexer, u32& value, u32& mask)
{
    value = 0;
    mask = 0;
    LexToken token;
    // Without braces the block is the rest of the current line.
    if (!lexer.ReadTokenOnLine(token))
        return !lexer.HasError();
    if (token.IsNotChar('{')) {
        do {
            if (!ReadEntry(lexer, token, value, mask, true))
                return false;
        } while (lexer.ReadTokenOnLine(token));
        return !lexer.HasError();
    }
    for (;;) {
        if (!lexer.ReadToken(token)) {
            if (!lexer.HasError())
                lexer.Error("Unexpected end of file");
            return false;
        }
        if (token.IsChar('}'))
            return true;
        if (!ReadEntry(lexer, token, value, mask, false))
            return false;
    }
}

} // namespace zel::rend
