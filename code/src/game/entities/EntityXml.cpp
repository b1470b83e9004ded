/*
 * Reads typed values from the attributes of an XML element. Each reader fetches the text through
 * one helper and writes its result only after the whole conversion succeeded, so on false the
 * caller's value stands and can serve as the default. The colour reader tries a list of components
 * first and falls back on the integer reader for a single word.
 */
#include "game/entities/EntityXml.h"

#include <cerrno>
#include <cstdlib>

#include "kernel/MathColor.h"
#include "kernel/Str.h"
#include "kernel/XmlFile.h"

namespace zel::ai {

namespace {

// The attribute's text, or null; the handle is a copy, so the caller's node is untouched.
const char* Attribute(const XmlFileNode& node, const char* name, XmlFileNode& handle)
{
    if (!name || !node.GetNode() || node.GetType() != XML_NODE_ELEMENT)
        return nullptr;
    handle = node;
    return handle.GetAttribute(name);
}

} // namespace

bool ReadBoolAttribute(const XmlFileNode& node, const char* name, bool& out)
{
    XmlFileNode handle(node);
    const char* v = Attribute(node, name, handle);
    if (!v)
        return false;
    for (const char* word : {"true", "1", "yes", "yeah", "yep"}) {
        if (StrIEqual(v, word)) {
            out = true;
            return true;
        }
    }
    for (const char* word : {"false", "0", "no", "nope", "none"}) {
        if (StrIEqual(v, word)) {
            out = false;
            return true;
        }
    }
    return false;
}

bool ReadIntAttribute(const XmlFileNode& node, const char* name, i32& out)
{
    XmlFileNode handle(node);
    const char* v = Attribute(node, name, handle);
    if (!v)
        return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old ERANGE would look
    // like a new one.
    errno = 0;
    // Base 0 lets the text choose: "0x10" is 16, "010" is octal 8 and "10" is ten.
    const long long n = std::strtoll(v, &end, 0);
    // The range covers signed and unsigned 32-bit values, so packed colours pass: "0xFFFFFFFF"
    // comes out as -1 with all its bits kept.
    if (end == v || errno == ERANGE || n < -2147483648LL || n > 0xFFFFFFFFLL)
        return false;
    out = static_cast<i32>(static_cast<u32>(n));
    return true;
}

bool ReadColorAttribute(const XmlFileNode& node, const char* name, u32& out)
{
    XmlFileNode handle(node);
    const char* v = Attribute(node, name, handle);
    if (!v)
        return false;
    // More than one word: the level format's "r g b [a]".
    const char* p = v;
    while (*p == ' ' || *p == '\t')
        ++p;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r')
        ++p;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        ++p;
    // Text left after the first word means components: "255 0 0" stops at the first 0, while
    // "0xFF8000" reaches the end and is read as one number.
    if (*p) {
        u32 color = 0;
        if (!ParseColor(v, color))
            return false;
        out = color;
        return true;
    }
    i32 packed = 0;
    if (!ReadIntAttribute(node, name, packed))
        return false;
    out = static_cast<u32>(packed);
    return true;
}

bool ReadStringAttribute(const XmlFileNode& node, const char* name, std::string& out)
{
    XmlFileNode handle(node);
    const char* v = Attribute(node, name, handle);
    if (!v)
        return false;
    out = v;
    return true;
}

} // namespace zel::ai
