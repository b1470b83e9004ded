/*
 * Implements a value whose m_type says how its small payload is read: as integers, floats or text.
 * A text too long for the payload lives in a heap block that belongs to one Variant and is marked
 * by VARIANT_HEAP_BIT in m_type. Changes of value go through FreeData, mostly by way of Clear, so
 * the block is released before its pointer is overwritten. The numeric To functions convert
 * between types and give zeros where no conversion exists. Add, Sub and Scale return a new value
 * in the type of their first operand.
 */
#include "kernel/Variant.h"

#include <cstring>
#include <new>

#include "kernel/Log.h"
#include "kernel/Str.h"
#include "kernel/Tokenizer.h"

namespace zel {

namespace {

// The names scripts and data use for the types, by value.
constexpr const char* TYPE_NAMES[VARIANT_TYPE_COUNT] = {
    "INT",     "UINT",    "FLOAT",      "STRING",    "BOOL",       "BOUNDS",      "POINTF",      "POINTI",
    "VECTOR4", "VECTOR3", "VECTOR2",    "QUATERNION", "INT_ARRAY", "UINT_ARRAY", "FLOAT_ARRAY", "OBJ",
};

// Tokens of a vector text: split at blanks, tabs and line ends, quoted parts whole.
using VariantTokenizer = Tokenizer<128, 2048>;

// Truncation toward zero that stays defined for NaN and values beyond the int range
// (texts and scripts can hold any float).
i32 TruncateToInt(float f)
{
    // NaN is the one value that differs from itself; casting it to an integer is undefined.
    if (!(f == f))
        return 0;
    // The bound is 2 to the power of 31, as 2147483647 has no exact float. The largest float below
    // it is 2147483520, which the cast can hold.
    if (f >= 2147483648.0f)
        return 2147483647;
    if (f <= -2147483648.0f)
        return -2147483647 - 1;
    return static_cast<i32>(f);
}

// Signed 32-bit arithmetic that wraps instead of overflowing.
i32 WrapAdd(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) + static_cast<u32>(b)); }
i32 WrapSub(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) - static_cast<u32>(b)); }
// The low 32 bits of a product are the same for signed and unsigned factors, so -3 times 2 still
// gives -6.
i32 WrapMul(i32 a, i32 b) { return static_cast<i32>(static_cast<u32>(a) * static_cast<u32>(b)); }

// Exactly n tokens read as floats; any other count gives zeros.
void TextToFloats(const char* text, u32 n, float* out)
{
    // Zeros go in first so that a wrong count leaves a complete result: "1 2 3" read with n = 4
    // gives four zeros, not three numbers and a gap.
    for (u32 i = 0; i < n; ++i)
        out[i] = 0.0f;
    VariantTokenizer tokens;
    tokens.Split(text);
    if (tokens.GetCount() != n)
        return;
    for (u32 i = 0; i < n; ++i)
        out[i] = StrToFloat(tokens[i]);
}

// Follows the same rule as TextToFloats: "3 4 5" read with n = 2 gives 0 0.
void TextToInts(const char* text, u32 n, i32* out)
{
    for (u32 i = 0; i < n; ++i)
        out[i] = 0;
    VariantTokenizer tokens;
    tokens.Split(text);
    if (tokens.GetCount() != n)
        return;
    for (u32 i = 0; i < n; ++i)
        out[i] = StrToInt(tokens[i]);
}

// These types keep their whole value in the first 32-bit word, which the conversions can therefore
// read directly.
bool IsIntegerWord(VariantType type)
{
    return type == VALUE_INT || type == VALUE_UINT || type == VALUE_BOOL || type == VALUE_OBJ;
}

} // namespace

Variant::Variant(Variant&& other) noexcept : m(other.m), m_type(other.m_type)
{
    // The heap block now belongs to this Variant. If other kept the pointer and the heap bit, both
    // would free the same block.
    other.m = {};
    other.m_type = VALUE_NONE;
}

Variant& Variant::operator=(Variant&& other) noexcept
{
    // Moving a value onto itself would otherwise free its text and then reset it to VALUE_NONE.
    if (this != &other) {
        FreeData();
        m = other.m;
        m_type = other.m_type;
        other.m = {};
        other.m_type = VALUE_NONE;
    }
    return *this;
}

// Releases the heap block but keeps the base type, so a long text turns into an empty
// VALUE_STRING. Other values are left as they are.
void Variant::FreeData()
{
    if (m_type & VARIANT_HEAP_BIT) {
        ::operator delete(m.heapText);
        // What remains is an empty text rather than a dangling pointer.
        m = {};
        m_type &= ~VARIANT_HEAP_BIT;
    }
}

// FreeData must come before the payload is zeroed, or the pointer to the block would be lost.
// Setters rely on the zeros for the components they do not write.
void Variant::Clear(VariantType type)
{
    FreeData();
    m = {};
    m_type = type;
}

void Variant::Reset() { Clear(VALUE_NONE); }

void Variant::SetInt(i32 value)
{
    Clear(VALUE_INT);
    m.ints[0] = value;
}

void Variant::SetUInt(u32 value)
{
    Clear(VALUE_UINT);
    m.words[0] = value;
}

void Variant::SetFloat(float value)
{
    Clear(VALUE_FLOAT);
    m.floats[0] = value;
}

void Variant::SetBool(bool value)
{
    Clear(VALUE_BOOL);
    m.words[0] = value ? 1u : 0u;
}

void Variant::SetObj(i32 handle)
{
    Clear(VALUE_OBJ);
    m.ints[0] = handle;
}

void Variant::SetString(const char* text) { SetString(std::string_view(text ? text : "")); }

// Texts of up to VARIANT_INLINE_TEXT bytes stay in the payload, longer ones get a heap block. The
// terminator is not part of that limit.
void Variant::SetString(std::string_view text)
{
    // The text may point into this Variant's own payload: copy it aside first.
    char inlineCopy[VARIANT_INLINE_TEXT + 1];
    if (text.size() <= VARIANT_INLINE_TEXT) {
        std::memcpy(inlineCopy, text.data(), text.size());
        Clear(VALUE_STRING);
        std::memcpy(m.text, inlineCopy, text.size());
        m.text[text.size()] = 0;
        return;
    }
    // The new block is filled before Clear runs, because text may point into the old block that
    // Clear frees. size counts the terminator.
    const u32 size = static_cast<u32>(text.size()) + 1;
    char* heapText = static_cast<char*>(::operator new(size, std::nothrow));
    if (heapText) {
        std::memcpy(heapText, text.data(), size - 1);
        heapText[size - 1] = 0;
    }
    Clear(VALUE_STRING);
    if (!heapText) {
        ZEL_LOG_ERROR("Variant::SetString: no memory for a text of %u bytes; the value is an empty text", size);
        return;
    }
    m.heapText = heapText;
    // Assign takes the length from here instead of searching for the terminator, so zero bytes
    // inside a text are copied too. This must follow Clear, which zeroes the payload.
    m.words[3] = size;
    m_type |= VARIANT_HEAP_BIT;
}

void Variant::SetPointF(float x, float y)
{
    Clear(VALUE_POINTF);
    m.floats[0] = x;
    m.floats[1] = y;
}

void Variant::SetPointI(i32 x, i32 y)
{
    Clear(VALUE_POINTI);
    m.ints[0] = x;
    m.ints[1] = y;
}

void Variant::SetVec2(float x, float y)
{
    Clear(VALUE_VECTOR2);
    m.floats[0] = x;
    m.floats[1] = y;
}

void Variant::SetVec3(float x, float y, float z)
{
    Clear(VALUE_VECTOR3);
    m.floats[0] = x;
    m.floats[1] = y;
    m.floats[2] = z;
}

void Variant::SetVector4(float x, float y, float z, float w)
{
    Clear(VALUE_VECTOR4);
    m.floats[0] = x;
    m.floats[1] = y;
    m.floats[2] = z;
    m.floats[3] = w;
}

void Variant::SetBounds(float x, float y, float z, float w)
{
    SetVector4(x, y, z, w);
    // The type has to be set after SetVector4, which leaves VALUE_VECTOR4 behind. SetQuaternion
    // works the same way.
    m_type = VALUE_BOUNDS;
}

void Variant::SetQuaternion(float x, float y, float z, float w)
{
    SetVector4(x, y, z, w);
    m_type = VALUE_QUATERNION;
}

// Without a heap block the payload can be copied as it stands. A heap text is duplicated through
// SetString, since two Variants sharing one block would both free it.
void Variant::Assign(const Variant& other)
{
    if (&other == this)
        return;
    if (!(other.m_type & VARIANT_HEAP_BIT)) {
        FreeData();
        m = other.m;
        m_type = other.m_type;
        return;
    }
    SetString(std::string_view(other.m.heapText, other.m.words[3] - 1));
}

// The pointer leads into this Variant or its heap block, so it holds only until the value changes
// or goes away. It is a text only for VALUE_STRING.
const char* Variant::GetText() const { return (m_type & VARIANT_HEAP_BIT) ? m.heapText : m.text; }

i32 Variant::ToInt() const
{
    const VariantType type = GetType();
    if (IsIntegerWord(type))
        return m.ints[0];
    if (type == VALUE_FLOAT)
        return TruncateToInt(m.floats[0]);
    if (type == VALUE_STRING)
        return StrToInt(GetText());
    return 0;
}

float Variant::ToFloat() const
{
    const VariantType type = GetType();
    if (IsIntegerWord(type))
        return static_cast<float>(m.ints[0]);
    if (type == VALUE_FLOAT)
        return m.floats[0];
    if (type == VALUE_STRING)
        return StrToFloat(GetText());
    return 0.0f;
}

bool Variant::ToBool() const
{
    const VariantType type = GetType();
    if (IsIntegerWord(type))
        return m.words[0] != 0;
    if (type == VALUE_FLOAT)
        return m.floats[0] != 0.0f;
    if (type == VALUE_STRING) {
        const char* text = GetText();
        // Of all texts these three alone are true; "2" gives false.
        return StrCmp(text, "1") == 0 || StrCmp(text, "true") == 0 || StrCmp(text, "yes") == 0;
    }
    return false;
}

// A VALUE_STRING returns a pointer to its own text, under the same limits as GetText. Types
// without a case return nullptr, which callers must expect. Vector parts are written with three
// decimals, so 0.12345 reads back through FromText as 0.123.
const char* Variant::ToString() const
{
    switch (GetType()) {
    case VALUE_INT:
    case VALUE_BOOL:
    case VALUE_OBJ: return Format("%d", m.ints[0]);
    case VALUE_UINT: return Format("%u", m.words[0]);
    case VALUE_FLOAT: return Format("%f", m.floats[0]);
    case VALUE_STRING: return GetText();
    case VALUE_BOUNDS:
    case VALUE_VECTOR4:
    case VALUE_QUATERNION: return Format("%.3f %.3f %.3f %.3f", m.floats[0], m.floats[1], m.floats[2], m.floats[3]);
    case VALUE_POINTF:
    case VALUE_VECTOR2: return Format("%.3f %.3f", m.floats[0], m.floats[1]);
    case VALUE_POINTI: return Format("%d %d", m.ints[0], m.ints[1]);
    case VALUE_VECTOR3: return Format("%.3f %.3f %.3f", m.floats[0], m.floats[1], m.floats[2]);
    default: return nullptr;
    }
}

void Variant::ToBounds(float out[4]) const
{
    const VariantType type = GetType();
    if (type == VALUE_STRING) {
        TextToFloats(GetText(), 4, out);
        return;
    }
    // These three types share one layout of four floats, so any of them can be read as the others.
    // The remaining types, apart from text, give zeros.
    const bool copy = type == VALUE_BOUNDS || type == VALUE_VECTOR4 || type == VALUE_QUATERNION;
    for (u32 i = 0; i < 4; ++i)
        out[i] = copy ? m.floats[i] : 0.0f;
}

void Variant::ToVector2(float out[2]) const
{
    switch (GetType()) {
    case VALUE_STRING: TextToFloats(GetText(), 2, out); return;
    case VALUE_POINTF:
    case VALUE_VECTOR2: out[0] = m.floats[0]; out[1] = m.floats[1]; return;
    case VALUE_POINTI:
        out[0] = static_cast<float>(m.ints[0]);
        out[1] = static_cast<float>(m.ints[1]);
        return;
    default: out[0] = out[1] = 0.0f; return;
    }
}

void Variant::ToPointI(i32 out[2]) const
{
    switch (GetType()) {
    case VALUE_STRING: TextToInts(GetText(), 2, out); return;
    case VALUE_POINTI: out[0] = m.ints[0]; out[1] = m.ints[1]; return;
    // Fractions are cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
    case VALUE_POINTF:
    case VALUE_VECTOR2:
        out[0] = TruncateToInt(m.floats[0]);
        out[1] = TruncateToInt(m.floats[1]);
        return;
    default: out[0] = out[1] = 0; return;
    }
}

void Variant::ToVector3(float out[3]) const
{
    const VariantType type = GetType();
    if (type == VALUE_STRING) {
        TextToFloats(GetText(), 3, out);
        return;
    }
    // Takes three floats from a VALUE_VECTOR3 alone; a VALUE_VECTOR4 gives zeros rather than its
    // first three parts.
    for (u32 i = 0; i < 3; ++i)
        out[i] = type == VALUE_VECTOR3 ? m.floats[i] : 0.0f;
}

Float4 Variant::GetBounds() const
{
    float v[4];
    ToBounds(v);
    return {v[0], v[1], v[2], v[3]};
}

Float2 Variant::GetVec2() const
{
    float v[2];
    ToVector2(v);
    return {v[0], v[1]};
}

Int2 Variant::GetPointI() const
{
    i32 v[2];
    ToPointI(v);
    return {v[0], v[1]};
}

Vec3 Variant::GetVec3() const
{
    float v[3];
    ToVector3(v);
    return {v[0], v[1], v[2]};
}

// result is reset before text is read, so text must not point into it. On a false return it stays
// VALUE_NONE. A null or empty text is accepted for VALUE_STRING and refused for the other types.
bool Variant::FromText(const char* text, VariantType type, Variant& result)
{
    result.Reset();
    if (type == VALUE_STRING) {
        result.SetString(text);
        return true;
    }
    if (StrIsEmpty(text))
        return false;
    float f[4];
    i32 n[2];
    switch (type) {
    case VALUE_INT: result.SetInt(StrToInt(text)); return true;
    // The unsigned reader, so that the "%u" text of a value above 2147483647 reads back.
    case VALUE_UINT: result.SetUInt(StrToUInt(text)); return true;
    case VALUE_FLOAT: result.SetFloat(StrToFloat(text)); return true;
    case VALUE_BOOL: result.SetBool(StrToInt(text) != 0); return true;
    case VALUE_BOUNDS:
    case VALUE_VECTOR4:
    case VALUE_QUATERNION:
        // A text without exactly four tokens still returns true, with four zeros as the value.
        TextToFloats(text, 4, f);
        result.SetVector4(f[0], f[1], f[2], f[3]);
        // SetVector4 has marked the value as VALUE_VECTOR4; this puts back the type that was asked
        // for.
        result.m_type = type;
        return true;
    case VALUE_POINTF:
    case VALUE_VECTOR2:
        TextToFloats(text, 2, f);
        result.SetVec2(f[0], f[1]);
        result.m_type = type;
        return true;
    case VALUE_POINTI:
        TextToInts(text, 2, n);
        result.SetPointI(n[0], n[1]);
        return true;
    case VALUE_VECTOR3:
        TextToFloats(text, 3, f);
        result.SetVec3(f[0], f[1], f[2]);
        return true;
    case VALUE_OBJ:
        ZEL_LOG_ERROR("Converting Variant to VALUE_OBJ is not supported");
        return false;
    default: return false; // the array types and none
    }
}

VariantType Variant::TypeFromName(const char* name)
{
    if (!name)
        return VALUE_NONE;
    // The index in TYPE_NAMES is the numeric value of the type, so the table must keep the order
    // of VariantType. A name that is not found gives VALUE_NONE.
    for (u32 i = 0; i < VARIANT_TYPE_COUNT; ++i)
        if (StrCmp(name, TYPE_NAMES[i]) == 0)
            return static_cast<VariantType>(i);
    return VALUE_NONE;
}

const char* Variant::GetTypeName(VariantType type) { return type < VARIANT_TYPE_COUNT ? TYPE_NAMES[type] : nullptr; }

Variant Variant::Scale(const Variant& value, float factor)
{
    Variant r;
    // Integer types are multiplied by the factor cut to a whole number: 10 scaled by 2.5 gives 20,
    // and scaled by 0.5 gives 0. Float types use the full factor.
    const i32 whole = TruncateToInt(factor);
    const u32* w = value.m.words;
    const float* v = value.m.floats;
    switch (value.GetType()) {
    case VALUE_INT: r.SetInt(WrapMul(value.m.ints[0], whole)); break;
    // A negative factor wraps modulo 2 to the power of 32: 5 scaled by -1 gives 4294967291.
    case VALUE_UINT: r.SetUInt(w[0] * static_cast<u32>(whole)); break;
    case VALUE_FLOAT: r.SetFloat(v[0] * factor); break;
    case VALUE_POINTF: r.SetPointF(v[0] * factor, v[1] * factor); break;
    case VALUE_POINTI: r.SetPointI(WrapMul(value.m.ints[0], whole), WrapMul(value.m.ints[1], whole)); break;
    case VALUE_VECTOR3: r.SetVec3(v[0] * factor, v[1] * factor, v[2] * factor); break;
    case VALUE_VECTOR2: r.SetVec2(v[0] * factor, v[1] * factor); break;
    case VALUE_QUATERNION: r.SetQuaternion(v[0] * factor, v[1] * factor, v[2] * factor, v[3] * factor); break;
    default: break;
    }
    return r;
}

namespace {

// Add and Sub differ only in the sign of the second operand.
Variant Combine(const Variant& a, const Variant& b, bool subtract)
{
    // The type of a decides the type of the result, and b is converted to it. INT 5 plus FLOAT 2.7
    // gives INT 7, while FLOAT 2.7 plus INT 5 gives FLOAT 7.7.
    Variant r;
    const float sign = subtract ? -1.0f : 1.0f;
    const u32* aw = a.GetWords();
    float av[4];
    // Copying the bytes reads the payload as floats without a pointer cast that would break the
    // aliasing rules. For integer types av holds no useful numbers and is not used.
    std::memcpy(av, aw, sizeof(av));
    auto combineInt = [subtract](i32 x, i32 y) { return subtract ? WrapSub(x, y) : WrapAdd(x, y); };
    switch (a.GetType()) {
    case VALUE_INT: r.SetInt(combineInt(static_cast<i32>(aw[0]), b.ToInt())); break;
    // Signed and unsigned sums have the same bits, so the shared helper serves here as well: 1
    // minus 2 gives 4294967295.
    case VALUE_UINT: r.SetUInt(static_cast<u32>(combineInt(static_cast<i32>(aw[0]), b.ToInt()))); break;
    case VALUE_FLOAT: r.SetFloat(av[0] + sign * b.ToFloat()); break;
    case VALUE_POINTF:
    case VALUE_VECTOR2: {
        float bv[2];
        b.ToVector2(bv);
        if (a.GetType() == VALUE_POINTF)
            r.SetPointF(av[0] + sign * bv[0], av[1] + sign * bv[1]);
        else
            r.SetVec2(av[0] + sign * bv[0], av[1] + sign * bv[1]);
        break;
    }
    case VALUE_POINTI: {
        i32 bv[2];
        b.ToPointI(bv);
        r.SetPointI(combineInt(static_cast<i32>(aw[0]), bv[0]), combineInt(static_cast<i32>(aw[1]), bv[1]));
        break;
    }
    case VALUE_VECTOR3: {
        float bv[3];
        // If b is neither a VALUE_VECTOR3 nor a text of three numbers, it counts as zeros and a
        // comes back unchanged in value.
        b.ToVector3(bv);
        r.SetVec3(av[0] + sign * bv[0], av[1] + sign * bv[1], av[2] + sign * bv[2]);
        break;
    }
    case VALUE_QUATERNION: {
        float bv[4];
        // ToBounds also accepts a VALUE_VECTOR4, a VALUE_BOUNDS or a text of four numbers as the
        // second operand.
        b.ToBounds(bv);
        r.SetQuaternion(av[0] + sign * bv[0], av[1] + sign * bv[1], av[2] + sign * bv[2], av[3] + sign * bv[3]);
        break;
    }
    default: break;
    }
    return r;
}

} // namespace

Variant Variant::Add(const Variant& a, const Variant& b) { return Combine(a, b, false); }

Variant Variant::Sub(const Variant& a, const Variant& b) { return Combine(a, b, true); }

} // namespace zel
