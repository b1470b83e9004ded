// Console variables: named, typed settings that a subsystem defines as static objects
// next to the code that reads them:
//
//     static CVar net_gamePort("net_gamePort", CVAR_INT, "12345", 0, 1, 65535);
//     int port = net_gamePort.GetInt();
//
// Before main each record links itself into a start-up list; the kernel's main moves
// them into the sorted registry (CVarRegistry::RegisterStatic), where the console,
// configuration files and scripts find them by name, ignoring case.
#pragma once

#include "kernel/Types.h"

namespace zel {

enum CVarType : i32 {
    CVAR_INT = 0,
    CVAR_FLOAT = 1,
    CVAR_STRING = 2,
    CVAR_COLOR = 3,
};

enum CVarFlags : u32 {
    CVAR_NONE = 0,
    CVAR_ARCHIVE = 0x4, // written to the user configuration as "seta"
    CVAR_NOSAVE = 0x8,  // never written, even with CVAR_ARCHIVE
    CVAR_HEX = 0x10,    // int shown and parsed as hexadecimal, without limits
    CVAR_SECRET = 0x20, // shown as "****" in listings and echoes, never written to a file
    CVAR_GUARDED = 0x40, // a budget or limit that guards the game against data: scripts cannot change it
};

constexpr u32 CVAR_MAX_VARIABLES = 512;

class CVar;
using CVarChangeFn = bool (*)(CVar* var, void* data);

class CVar {
public:
    // The name and default text are not copied: they must live as long as the record.
    // Without limits: an int variable takes the full 32-bit range, a float variable
    // the finite float range; string and colour variables have none.
    CVar(const char* name, CVarType type, const char* defaultText, u32 flags = 0,
         CVarChangeFn onChange = nullptr, void* onChangeData = nullptr);
    // Int limits; on a float variable they are converted to floats.
    CVar(const char* name, CVarType type, const char* defaultText, u32 flags, int minValue, int maxValue,
         CVarChangeFn onChange = nullptr, void* onChangeData = nullptr);
    // Float limits; on an int variable they are truncated toward zero (saturated).
    CVar(const char* name, CVarType type, const char* defaultText, u32 flags, float minValue, float maxValue,
         CVarChangeFn onChange = nullptr, void* onChangeData = nullptr);
    // Leaves the registry (when registered) and frees the text buffer.
    ~CVar();
    CVar(const CVar&) = delete;
    CVar& operator=(const CVar&) = delete;

    // Registry look-up ignoring case; null for null or unknown names.
    static CVar* Find(const char* name);

    // Numeric getters; each gives 0 (false) on a string variable. A float beyond the
    // range of the result saturates.
    int GetInt() const;
    u32 GetUInt() const;
    float GetFloat() const;
    bool GetBool() const;
    // The value as text, in the variable's own buffer; valid until it changes or is asked again.
    const char* GetText();
    // The text that listings and echoes show: "****" for secret variables.
    const char* GetDisplayText();
    bool IsDefault();

    // Setters: true when the new value stands. A text that does not parse, a rejecting
    // change callback or a text buffer that cannot grow leaves the previous value.
    bool SetText(const char* text);
    bool SetInt(int value);
    // A NaN is refused (false, nothing changes, the callback is not called).
    bool SetFloat(float value);
    bool SetBool(bool value);
    bool SetUInt(u32 value);

    const char* GetName() const { return m_name; }
    const char* GetDefaultText() const { return m_defaultText; }
    const char* GetHelpText() const { return m_helpText; }
    CVarType GetType() const { return static_cast<CVarType>(m_type); }
    u32 GetFlags() const { return m_flags; }
    void SetFlags(u32 flags) { m_flags = flags; }
    int GetMinInt() const { return static_cast<int>(m_minValue); }
    int GetMaxInt() const { return static_cast<int>(m_maxValue); }
    float GetMinFloat() const;
    float GetMaxFloat() const;
    u32 GetRawValue() const { return m_value; }

    // Frees the text buffer (registry shutdown). A string variable then reads "".
    void ReleaseText();

    // Formats a float the way GetText does: six decimals, no exponent.
    static void FormatFloat(float value, char* out, u32 capacity);
    // The parsers behind SetText, exposed for tests and the fuzz target. They return
    // false when the text does not parse. Integers that overflow saturate at the 32-bit
    // limits before the clamp; a hexadecimal text of up to 32 bits is a bit pattern
    // ("0xffffffff" is -1). *end receives where the number ended.
    static bool ParseInt(const char* text, int minValue, int maxValue, int* out, const char** end = nullptr);
    static bool ParseFloat(const char* text, float minValue, float maxValue, float* out);
    static bool ParseColor(const char* text, u32* out);

private:
    friend class CVarRegistry;
    void Construct(const char* name, CVarType type, const char* defaultText, u32 flags, CVarChangeFn onChange,
                   void* onChangeData);
    // Change protocol for the value word: store, ask the callback, restore on failure.
    bool CommitValue(bool parsed, u32 newValue);
    // Change protocol for a string variable's text.
    bool CommitText(const char* text);
    // Copies text into the buffer, growing it to at least minCapacity characters when
    // it is too small. False when the buffer cannot grow (nothing changes then).
    bool StoreText(const char* text, u32 length, u32 minCapacity);

    u32 m_value = 0;
    char* m_text = nullptr;
    u32 m_textCapacity = 0;
    CVar* m_next = nullptr;
    i32 m_type = CVAR_INT;
    const char* m_name = nullptr;
    const char* m_defaultText = nullptr;
    const char* m_helpText = "";
    u32 m_minValue = 0;
    u32 m_maxValue = 0;
    u32 m_flags = 0;
    CVarChangeFn m_onChange = nullptr;
    void* m_onChangeData = nullptr;
};

// The sorted set of all variables. Does not own the records.
class CVarRegistry {
public:
    // Registers every record of the start-up list (each set to its default first), sorted
    // by name ignoring case, and closes the start-up list. Of two records with the same
    // name the one registered first stays; the other, and every record beyond
    // CVAR_MAX_VARIABLES, is refused with an ERROR line (it keeps its default value).
    static void RegisterStatic();
    // Frees the text buffers of every variable and empties the registry.
    static void Shutdown();
    // Adds one record after start-up (tests and late modules), setting it to its default
    // first; false with an ERROR line when var is null, the registry is full or the
    // name is taken (ignoring case). Unregister before the record is destroyed, or let
    // its destructor do it.
    static bool Register(CVar* var);
    static void Unregister(CVar* var);

    static u32 GetCount();
    static CVar* GetAt(u32 index);
    static CVar* Find(const char* name);

    // Registry order: names compared ignoring ASCII case; a null name below every other.
    static int CompareNames(const char* a, const char* b);

private:
    friend class CVar;
    // The start-up list: records link themselves in until RegisterStatic closes it. The
    // closed list stays linked so that Shutdown can free the texts of refused records.
    static void LinkStartup(CVar* var);
    static void UnlinkStartup(CVar* var);
    // Checks that var may join (not null, room left, name free); logs why not.
    static bool CanInsert(const CVar* var, const char* caller);
    static void Insert(CVar* var);
};

} // namespace zel
