// Variant: the engine's tagged value. One of sixteen types held in four payload words,
// with conversions between the types and a text form. Entity properties, action-event
// parameters (saved as type plus text), user-interface states and animated window
// properties, and values passed to and from scripts are Variants; user-interface
// animation uses Scale, Add and Sub.
//
// A text of up to 15 characters lives inline; a longer one is copied to the global heap
// under the memory tag current at the time. Copying duplicates it, and destroying or
// overwriting a Variant frees it. Text conversions and ToString's formatted results use
// the rotating zel::Format buffers: main thread only, and copy a text you keep.
#pragma once

#include <string_view>

#include "kernel/MathVec3.h"

namespace zel {

// The numbering is part of saved games and script data: do not reorder.
enum VariantType : u32 {
    VALUE_INT = 0,
    VALUE_UINT = 1,
    VALUE_FLOAT = 2,
    VALUE_STRING = 3,
    VALUE_BOOL = 4,
    VALUE_BOUNDS = 5,
    VALUE_POINTF = 6,
    VALUE_POINTI = 7,
    VALUE_VECTOR4 = 8,
    VALUE_VECTOR3 = 9,
    VALUE_VECTOR2 = 10,
    VALUE_QUATERNION = 11, // also the type of four-float values read from scripts
    VALUE_INT_ARRAY = 12,  // named only: nothing creates values of the array types
    VALUE_UINT_ARRAY = 13,
    VALUE_FLOAT_ARRAY = 14,
    VALUE_OBJ = 15, // an object handle
    VALUE_NONE = 16,
};

constexpr u32 VARIANT_TYPE_COUNT = 16; // named types; VALUE_NONE has no name
constexpr u32 VARIANT_PAYLOAD_WORDS = 4;
constexpr u32 VARIANT_INLINE_TEXT = 15; // characters, plus the terminator
constexpr u32 VARIANT_HEAP_BIT = 0x80000000u;

// Small value records the conversions return.
struct Float2 {
    float x = 0.0f;
    float y = 0.0f;
};
struct Int2 {
    i32 x = 0;
    i32 y = 0;
};
struct Float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
};

class Variant {
public:
    Variant() = default;
    ~Variant() { FreeData(); }
    Variant(const Variant& other) { Assign(other); }
    Variant(Variant&& other) noexcept;
    Variant& operator=(const Variant& other)
    {
        Assign(other);
        return *this;
    }
    Variant& operator=(Variant&& other) noexcept;

    VariantType GetType() const { return static_cast<VariantType>(m_type & ~VARIANT_HEAP_BIT); }
    bool IsNone() const { return GetType() == VALUE_NONE; }
    // True when the payload (a long text) lives on the heap.
    bool IsOnHeap() const { return (m_type & VARIANT_HEAP_BIT) != 0; }
    // The raw payload words (for a heap text, word 0 starts the pointer, word 3 is the
    // byte size including the terminator).
    const u32* GetWords() const { return m.words; }

    // Each setter frees a heap payload, zeroes the payload words, sets the type and
    // stores the value.
    void SetInt(i32 value);
    void SetUInt(u32 value);
    void SetFloat(float value);
    void SetBool(bool value);
    void SetObj(i32 handle);
    // A null or empty text gives an empty STRING.
    void SetString(const char* text);
    void SetString(std::string_view text);
    void SetPointF(float x, float y);
    void SetPointI(i32 x, i32 y);
    void SetVec2(float x, float y);
    void SetVec3(float x, float y, float z);
    void SetVec3(const Vec3& v) { SetVec3(v.x, v.y, v.z); }
    void SetVector4(float x, float y, float z, float w);
    void SetBounds(float x, float y, float z, float w);
    void SetQuaternion(float x, float y, float z, float w);

    // Frees the payload: type none, payload zero.
    void Reset();
    // Frees a heap payload only.
    void FreeData();
    // Copies type and payload; a heap text is duplicated. Self-assignment does nothing.
    void Assign(const Variant& other);

    // Conversions from any type; unsuitable types give 0, false or zeros.
    i32 ToInt() const; // also the reader of UINT values
    float ToFloat() const;
    bool ToBool() const;
    // The text form; null for none. Formatted texts live in the rotating format buffers,
    // an inline STRING points into this Variant.
    const char* ToString() const;
    void ToBounds(float out[4]) const;
    void ToVector2(float out[2]) const;
    void ToPointI(i32 out[2]) const;
    void ToVector3(float out[3]) const;
    Float4 GetBounds() const;
    Float2 GetVec2() const;
    Int2 GetPointI() const;
    Vec3 GetVec3() const;

    // Builds a value of the type from text; true on success. The result is none on
    // failure. A null or empty text fails for every type but STRING; a vector text with
    // the wrong number of tokens gives zeros and succeeds.
    static bool FromText(const char* text, VariantType type, Variant& result);
    // The type whose name equals name exactly (case-sensitive), else VALUE_NONE.
    static VariantType TypeFromName(const char* name);
    // "INT", "UINT", ...; null for VALUE_NONE and unknown values.
    static const char* GetTypeName(VariantType type);

    // Arithmetic by the type of the first operand; the second is converted to it. Types
    // without the operation give none.
    static Variant Scale(const Variant& value, float factor);
    static Variant Add(const Variant& a, const Variant& b);
    static Variant Sub(const Variant& a, const Variant& b);

private:
    void Clear(VariantType type);
    const char* GetText() const;

    union Payload {
        u32 words[VARIANT_PAYLOAD_WORDS];
        i32 ints[VARIANT_PAYLOAD_WORDS];
        float floats[VARIANT_PAYLOAD_WORDS];
        char text[VARIANT_INLINE_TEXT + 1];
        char* heapText; // words 0 (and 1 on 64-bit); the byte size is in word 3
    };
    Payload m = {};
    u32 m_type = VALUE_NONE;
};

} // namespace zel
