// Attribute readers shared by the entity classes that read level XML: booleans in the
// level editor's words, integers in any C base, and texts. Each answers whether the
// attribute was present and readable, and leaves the output alone otherwise:
//
//     bool glow = true;
//     ReadBoolAttribute(element, "glow", glow);   // "yes", "Nope", "1", ...
#pragma once

#include <string>

#include "kernel/Types.h"

namespace zel {
class XmlFileNode;
}

namespace zel::ai {

// True for "true", "1", "yes", "yeah", "yep" and false for "false", "0", "no", "nope",
// "none", in any letter case; other words, an absent attribute, an empty node or a null
// name answer false.
bool ReadBoolAttribute(const XmlFileNode& node, const char* name, bool& out);
// Decimal, "0x" hexadecimal or leading-0 octal, optionally signed; anything that does not
// fit 32 bits (as a signed or an unsigned number, so colours such as 0xFF00FF00 read
// back) is refused, as is text with no number.
bool ReadIntAttribute(const XmlFileNode& node, const char* name, i32& out);
// A colour 0xAARRGGBB: "r g b" or "r g b a" (alpha 255 when absent), or one packed
// number as ReadIntAttribute reads it ("0xFF8C9AAA"). Fewer than three words that are not
// one number are refused.
bool ReadColorAttribute(const XmlFileNode& node, const char* name, u32& out);
// Present: the text is assigned. False for an empty node or a null name too.
bool ReadStringAttribute(const XmlFileNode& node, const char* name, std::string& out);

} // namespace zel::ai
