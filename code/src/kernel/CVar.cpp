#include "kernel/CVar.h"

#include <bit>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "kernel/Log.h"
#include "kernel/Memory.h"
#include "kernel/TempBuffer.h"

namespace zel {

namespace {

const char* const TEXT_MEMORY_TAG = "Kernel";
const char* const SECRET_DISPLAY_TEXT = "****";

// A previous string text of up to 255 characters is kept without touching the heap.
constexpr u32 SAVED_TEXT_INLINE = 256;
// Number texts are short (the longest, a float near 3.4e38, has 47 characters); a
// number's text buffer gets at least this many characters so that it grows once.
constexpr u32 NUMBER_TEXT_CAPACITY = 63;
constexpr u32 NUMBER_TEXT_SIZE = 64;
// Longest text a string variable takes; keeps the capacity arithmetic within 32 bits.
constexpr size_t MAX_TEXT_LENGTH = 0x7fffffff;

// Fraction digits of a float text: six, so the scale is one million.
constexpr double FLOAT_FRACTION_SCALE = 1000000.0;
constexpr u32 FLOAT_FRACTION_LIMIT = 1000000;
// From 2^31 up every float is an integer that needs more than 32 bits.
constexpr double FLOAT_WIDE_INTEGER = 2147483648.0;
// Powers of ten beyond this take any finite double to infinity or zero, so the
// exponent loop stops there.
constexpr int FLOAT_EXPONENT_CAP = 1000;
// |default - value| below this counts as the default.
constexpr double FLOAT_DEFAULT_TOLERANCE = 0.00001;

constexpr u32 COLOR_CHANNEL_MAX = 255;

bool IsBlank(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

const char* SkipBlanks(const char* p)
{
    while (IsBlank(*p))
        ++p;
    return p;
}

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Magnitudes are accumulated in 64 bits and held at this cap, which already lies
// beyond every 32-bit value, so that long digit runs cannot overflow.
constexpr u64 MAGNITUDE_CAP = 0x100000000ull;

u64 Accumulate(u64 magnitude, u32 base, u32 digit)
{
    magnitude = magnitude * base + digit;
    return magnitude > MAGNITUDE_CAP ? MAGNITUDE_CAP : magnitude;
}

// A signed decimal or octal magnitude, saturated at the 32-bit limits.
int SaturateSigned(u64 magnitude, bool negative)
{
    if (negative)
        return magnitude >= 0x80000000ull ? INT_MIN : -static_cast<int>(magnitude);
    return magnitude > static_cast<u64>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
}

int ClampInt(int value, int minValue, int maxValue)
{
    if (value > maxValue)
        return maxValue;
    if (value < minValue)
        return minValue;
    return value;
}

// Steps over an optional '+' or '-'; negative tells whether it was a '-'.
const char* SkipSign(const char* p, bool& negative)
{
    negative = *p == '-';
    return (*p == '+' || *p == '-') ? p + 1 : p;
}

// Leading blanks, an optional sign and decimal digits, saturated; 0 for null.
int ReadPlainDecimal(const char* text)
{
    if (!text)
        return 0;
    bool negative = false;
    const char* p = SkipSign(SkipBlanks(text), negative);
    u64 magnitude = 0;
    for (; IsDecimalDigit(*p); ++p)
        magnitude = Accumulate(magnitude, 10, static_cast<u32>(*p - '0'));
    return SaturateSigned(magnitude, negative);
}

// Truncation toward zero that saturates instead of leaving the target's range; NaN gives 0.
template <typename Int>
Int TruncateSaturated(float value)
{
    // 2^31 or 2^63: exact as a float, one past the largest value of the type.
    constexpr float LIMIT = static_cast<float>(u64{1} << std::numeric_limits<Int>::digits);
    if (std::isnan(value))
        return 0;
    if (value >= LIMIT)
        return std::numeric_limits<Int>::max();
    if (value <= -LIMIT)
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}

int TruncateToInt(float value)
{
    return TruncateSaturated<int>(value);
}

// The low 32 bits of the value truncated toward zero.
u32 TruncateToBits(float value)
{
    return static_cast<u32>(static_cast<u64>(TruncateSaturated<i64>(value)));
}

u32 FloatBits(float value)
{
    return std::bit_cast<u32>(value);
}

float BitsFloat(u32 bits)
{
    return std::bit_cast<float>(bits);
}

void FormatColor(u32 value, char* out, u32 capacity)
{
    std::snprintf(out, capacity, "%u %u %u %u", (value >> 16) & 0xffu, (value >> 8) & 0xffu, value & 0xffu,
                  (value >> 24) & 0xffu);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Construction

CVar::CVar(const char* name, CVarType type, const char* defaultText, u32 flags, CVarChangeFn onChange,
           void* onChangeData)
{
    if (type == CVAR_FLOAT) {
        m_minValue = FloatBits(-FLT_MAX);
        m_maxValue = FloatBits(FLT_MAX);
    } else if (type == CVAR_INT) {
        m_minValue = static_cast<u32>(INT_MIN);
        m_maxValue = static_cast<u32>(INT_MAX);
    }
    Construct(name, type, defaultText, flags, onChange, onChangeData);
}

CVar::CVar(const char* name, CVarType type, const char* defaultText, u32 flags, int minValue, int maxValue,
           CVarChangeFn onChange, void* onChangeData)
{
    if (type == CVAR_FLOAT) {
        m_minValue = FloatBits(static_cast<float>(minValue));
        m_maxValue = FloatBits(static_cast<float>(maxValue));
    } else {
        m_minValue = static_cast<u32>(minValue);
        m_maxValue = static_cast<u32>(maxValue);
    }
    Construct(name, type, defaultText, flags, onChange, onChangeData);
}

CVar::CVar(const char* name, CVarType type, const char* defaultText, u32 flags, float minValue, float maxValue,
           CVarChangeFn onChange, void* onChangeData)
{
    if (type == CVAR_INT) {
        m_minValue = static_cast<u32>(TruncateToInt(minValue));
        m_maxValue = static_cast<u32>(TruncateToInt(maxValue));
    } else {
        m_minValue = FloatBits(minValue);
        m_maxValue = FloatBits(maxValue);
    }
    Construct(name, type, defaultText, flags, onChange, onChangeData);
}

void CVar::Construct(const char* name, CVarType type, const char* defaultText, u32 flags, CVarChangeFn onChange,
                     void* onChangeData)
{
    // Runs before main for static records: no allocation, no log.
    m_name = name;
    m_type = type;
    m_defaultText = defaultText;
    m_flags = flags;
    m_onChange = onChange;
    m_onChangeData = onChangeData;
    CVarRegistry::LinkStartup(this);
}

CVar::~CVar()
{
    CVarRegistry::UnlinkStartup(this);
    CVarRegistry::Unregister(this);
    ReleaseText();
}

CVar* CVar::Find(const char* name)
{
    return CVarRegistry::Find(name);
}

float CVar::GetMinFloat() const
{
    return BitsFloat(m_minValue);
}

float CVar::GetMaxFloat() const
{
    return BitsFloat(m_maxValue);
}

void CVar::ReleaseText()
{
    delete[] m_text;
    m_text = nullptr;
    m_textCapacity = 0;
}

// ---------------------------------------------------------------------------------------
// Parsers

bool CVar::ParseInt(const char* text, int minValue, int maxValue, int* out, const char** end)
{
    if (!text || !out)
        return false;
    const char* p = SkipBlanks(text);
    if (*p == '\0')
        return false;
    bool negative = false;
    p = SkipSign(p, negative);

    int value = 0;
    u64 magnitude = 0;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        if (*p == '\0')
            return false;
        for (int digit; (digit = HexDigitValue(*p)) >= 0; ++p)
            magnitude = Accumulate(magnitude, 16, static_cast<u32>(digit));
        // Up to 32 bits the digits are a bit pattern ("0xffffffff" is -1), negated in
        // 32-bit arithmetic; anything longer saturates.
        if (magnitude > 0xffffffffull) {
            value = negative ? INT_MIN : INT_MAX;
        } else {
            u32 bits = static_cast<u32>(magnitude);
            if (negative)
                bits = 0u - bits;
            value = static_cast<int>(bits);
        }
    } else if (p[0] == '0') {
        for (++p; *p >= '0' && *p <= '7'; ++p)
            magnitude = Accumulate(magnitude, 8, static_cast<u32>(*p - '0'));
        value = SaturateSigned(magnitude, negative);
    } else if (p[0] >= '1' && p[0] <= '9') {
        for (; IsDecimalDigit(*p); ++p)
            magnitude = Accumulate(magnitude, 10, static_cast<u32>(*p - '0'));
        value = SaturateSigned(magnitude, negative);
    } else {
        return false;
    }

    *out = ClampInt(value, minValue, maxValue);
    if (end)
        *end = p;
    return true;
}

bool CVar::ParseFloat(const char* text, float minValue, float maxValue, float* out)
{
    if (!text || !out)
        return false;
    const char* p = SkipBlanks(text);
    if (*p == '\0')
        return false;
    bool negative = false;
    p = SkipSign(p, negative);
    if (!IsDecimalDigit(*p) && *p != '.')
        return false;

    // Accumulated in double precision and rounded to a float once at the end, so that
    // a value's own six-decimal text reads back as the same text (a single-precision
    // sum drifts by a few units in the last place with every save and load).
    double v = 0.0;
    for (; IsDecimalDigit(*p); ++p)
        v = v * 10.0 + (*p - '0');
    if (*p == '.') {
        ++p;
        double weight = 0.1;
        for (; IsDecimalDigit(*p); ++p) {
            v += (*p - '0') * weight;
            weight *= 0.1;
        }
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negativeExponent = false;
        p = SkipSign(p, negativeExponent);
        int exponent = 0;
        for (; IsDecimalDigit(*p); ++p) {
            if (exponent < FLOAT_EXPONENT_CAP)
                exponent = exponent * 10 + (*p - '0');
        }
        if (exponent > FLOAT_EXPONENT_CAP)
            exponent = FLOAT_EXPONENT_CAP;
        for (int i = 0; i < exponent; ++i)
            v = negativeExponent ? v / 10.0 : v * 10.0;
    }
    if (negative)
        v = -v;

    if (v > static_cast<double>(maxValue))
        v = maxValue;
    else if (v < static_cast<double>(minValue))
        v = minValue;
    // Only infinite limits let a value past the float range through.
    if (v > static_cast<double>(FLT_MAX))
        *out = INFINITY;
    else if (v < -static_cast<double>(FLT_MAX))
        *out = -INFINITY;
    else
        *out = static_cast<float>(v);
    return true;
}

bool CVar::ParseColor(const char* text, u32* out)
{
    if (!text || !out)
        return false;
    // Red, green, blue, alpha; each number starts where the previous one ended.
    u32 channels[4] = {};
    const char* p = text;
    for (u32& channel : channels) {
        int value = 0;
        if (!ParseInt(p, 0, static_cast<int>(COLOR_CHANNEL_MAX), &value, &p))
            return false;
        channel = static_cast<u32>(value);
    }
    *out = (channels[3] << 24) | (channels[0] << 16) | (channels[1] << 8) | channels[2];
    return true;
}

void CVar::FormatFloat(float value, char* out, u32 capacity)
{
    if (!out || capacity == 0)
        return;
    const double magnitude = std::fabs(static_cast<double>(value));
    // Beyond the 32-bit range every float is a whole number: printf writes its exact
    // digits and the six zero decimals. Infinities come out as "inf".
    if (!(magnitude < FLOAT_WIDE_INTEGER)) {
        std::snprintf(out, capacity, "%.6f", static_cast<double>(value));
        return;
    }
    u32 whole = static_cast<u32>(magnitude);
    const double scaled = (magnitude - whole) * FLOAT_FRACTION_SCALE;
    u32 fraction = static_cast<u32>(scaled);
    if (scaled - fraction >= 0.5)
        ++fraction;
    if (fraction >= FLOAT_FRACTION_LIMIT) {
        ++whole;
        fraction = 0;
    }
    std::snprintf(out, capacity, "%s%u.%06u", value < 0.0f ? "-" : "", whole, fraction);
}

// ---------------------------------------------------------------------------------------
// Getters

int CVar::GetInt() const
{
    switch (m_type) {
    case CVAR_INT:
    case CVAR_COLOR:
        return static_cast<int>(m_value);
    case CVAR_FLOAT:
        return TruncateToInt(BitsFloat(m_value));
    default:
        return 0;
    }
}

u32 CVar::GetUInt() const
{
    switch (m_type) {
    case CVAR_INT:
    case CVAR_COLOR:
        return m_value;
    case CVAR_FLOAT:
        return TruncateToBits(BitsFloat(m_value));
    default:
        return 0;
    }
}

float CVar::GetFloat() const
{
    switch (m_type) {
    case CVAR_INT:
        return static_cast<float>(static_cast<int>(m_value));
    case CVAR_COLOR:
        return static_cast<float>(m_value);
    case CVAR_FLOAT:
        return BitsFloat(m_value);
    default:
        return 0.0f;
    }
}

bool CVar::GetBool() const
{
    switch (m_type) {
    case CVAR_INT:
    case CVAR_COLOR:
        return m_value != 0;
    case CVAR_FLOAT:
        return BitsFloat(m_value) != 0.0f;
    default:
        return false;
    }
}

const char* CVar::GetText()
{
    if (m_type == CVAR_STRING)
        return m_text ? m_text : "";

    char text[NUMBER_TEXT_SIZE];
    switch (m_type) {
    case CVAR_INT:
        if (m_flags & CVAR_HEX)
            std::snprintf(text, sizeof(text), "0x%08x", m_value);
        else
            std::snprintf(text, sizeof(text), "%d", static_cast<int>(m_value));
        break;
    case CVAR_FLOAT:
        FormatFloat(BitsFloat(m_value), text, sizeof(text));
        break;
    case CVAR_COLOR:
        FormatColor(m_value, text, sizeof(text));
        break;
    default:
        return "";
    }
    if (!StoreText(text, static_cast<u32>(std::strlen(text)), NUMBER_TEXT_CAPACITY)) {
        ZEL_LOG_ERROR("CVar::GetText: no memory for the text of '%s'", m_name);
        return "";
    }
    return m_text;
}

const char* CVar::GetDisplayText()
{
    if (m_flags & CVAR_SECRET)
        return SECRET_DISPLAY_TEXT;
    return GetText();
}

bool CVar::IsDefault()
{
    switch (m_type) {
    case CVAR_INT: {
        if (m_flags & CVAR_HEX) {
            int defaultValue = 0;
            if (!ParseInt(m_defaultText, INT_MIN, INT_MAX, &defaultValue))
                defaultValue = 0;
            return defaultValue == GetInt();
        }
        return ReadPlainDecimal(m_defaultText) == GetInt();
    }
    case CVAR_FLOAT: {
        float defaultValue = 0.0f;
        if (!ParseFloat(m_defaultText, -FLT_MAX, FLT_MAX, &defaultValue))
            defaultValue = 0.0f;
        const double difference = static_cast<double>(defaultValue) - static_cast<double>(GetFloat());
        return std::fabs(difference) < FLOAT_DEFAULT_TOLERANCE;
    }
    case CVAR_STRING:
        return std::strcmp(GetText(), m_defaultText ? m_defaultText : "") == 0;
    case CVAR_COLOR: {
        u32 defaultValue = 0;
        if (!ParseColor(m_defaultText, &defaultValue))
            defaultValue = 0;
        return defaultValue == GetUInt();
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// Setters

bool CVar::StoreText(const char* text, u32 length, u32 minCapacity)
{
    if (!m_text || length > m_textCapacity) {
        const u32 capacity = length > minCapacity ? length : minCapacity;
        char* grown = nullptr;
        {
            MemoryTagScope scope(TEXT_MEMORY_TAG);
            grown = new (std::nothrow) char[static_cast<size_t>(capacity) + 1];
        }
        if (!grown)
            return false;
        std::memcpy(grown, text, length);
        grown[length] = '\0';
        delete[] m_text;
        m_text = grown;
        m_textCapacity = capacity;
        return true;
    }
    // The text may be this buffer itself (SetText(GetText())).
    std::memmove(m_text, text, length);
    m_text[length] = '\0';
    return true;
}

bool CVar::CommitValue(bool parsed, u32 newValue)
{
    const u32 previous = m_value;
    if (parsed)
        m_value = newValue;
    // The callback runs for a failed parse too; it then sees the unchanged value.
    const bool accepted = !m_onChange || m_onChange(this, m_onChangeData);
    if (parsed && accepted)
        return true;
    m_value = previous;
    return false;
}

bool CVar::CommitText(const char* text)
{
    const size_t newLength = std::strlen(text);
    if (newLength > MAX_TEXT_LENGTH) {
        ZEL_LOG_ERROR("CVar::SetText: text of %zu characters for '%s' is too long", newLength, m_name);
        return false;
    }
    const char* current = m_text ? m_text : "";
    const u32 previousLength = static_cast<u32>(std::strlen(current));
    TempBuffer<SAVED_TEXT_INLINE> saved;
    u8* savedBytes = saved.Allocate(previousLength + 1);
    if (!savedBytes) {
        ZEL_LOG_ERROR("CVar::SetText: no memory to keep the previous text of '%s'", m_name);
        return false;
    }
    std::memcpy(savedBytes, current, previousLength + 1);

    if (!StoreText(text, static_cast<u32>(newLength), 0)) {
        ZEL_LOG_ERROR("CVar::SetText: no memory for a text of %zu characters for '%s'", newLength, m_name);
        return false;
    }
    if (!m_onChange || m_onChange(this, m_onChangeData))
        return true;
    // The buffer only ever grows, so the previous text fits without an allocation.
    StoreText(reinterpret_cast<const char*>(savedBytes), previousLength, 0);
    return false;
}

namespace {
// Set while a variable takes its own default text: a default outside the limits is the
// programmer's, and is clamped as before rather than refused.
bool g_cvarClampText = false;
} // namespace

// Used by the registry (declared there): sets the default text, clamped to the limits.
bool SetCVarDefaultText(CVar& var)
{
    g_cvarClampText = true;
    const bool ok = var.SetText(var.GetDefaultText());
    g_cvarClampText = false;
    return ok;
}

bool CVar::SetText(const char* text)
{
    // Text comes from players, configuration files and scripts: a value that is not a
    // number or lies outside the variable's limits is refused with a warning rather than
    // clamped, so a mistyped setting neither takes a surprising value nor gets saved.
    switch (m_type) {
    case CVAR_INT: {
        const bool hex = (m_flags & CVAR_HEX) != 0;
        int value = 0;
        if (g_cvarClampText) {
            const bool clamped = ParseInt(text, hex ? INT_MIN : GetMinInt(), hex ? INT_MAX : GetMaxInt(), &value);
            return CommitValue(clamped, static_cast<u32>(value));
        }
        bool parsed = ParseInt(text, INT_MIN, INT_MAX, &value);
        if (!parsed) {
            ZEL_LOG_WARNING("CVar '%s': \"%s\" is not a number, the value stays \"%s\"", m_name, text ? text : "",
                            GetText());
        } else if (!hex && (value < GetMinInt() || value > GetMaxInt())) {
            ZEL_LOG_WARNING("CVar '%s': %s is outside %d to %d, the value stays \"%s\"", m_name, text, GetMinInt(),
                            GetMaxInt(), GetText());
            parsed = false;
        }
        return CommitValue(parsed, static_cast<u32>(value));
    }
    case CVAR_FLOAT: {
        float value = 0.0f;
        if (g_cvarClampText) {
            const bool clamped = ParseFloat(text, GetMinFloat(), GetMaxFloat(), &value);
            return CommitValue(clamped, FloatBits(value));
        }
        bool parsed = ParseFloat(text, -FLT_MAX, FLT_MAX, &value);
        if (!parsed) {
            ZEL_LOG_WARNING("CVar '%s': \"%s\" is not a number, the value stays \"%s\"", m_name, text ? text : "",
                            GetText());
        } else if (value < GetMinFloat() || value > GetMaxFloat()) {
            ZEL_LOG_WARNING("CVar '%s': %s is outside %g to %g, the value stays \"%s\"", m_name, text,
                            double(GetMinFloat()), double(GetMaxFloat()), GetText());
            parsed = false;
        }
        return CommitValue(parsed, FloatBits(value));
    }
    case CVAR_STRING:
        return CommitText(text ? text : "");
    case CVAR_COLOR: {
        u32 value = 0;
        const bool parsed = ParseColor(text, &value);
        return CommitValue(parsed, value);
    }
    default:
        return false;
    }
}

bool CVar::SetInt(int value)
{
    switch (m_type) {
    case CVAR_INT:
        return CommitValue(true, static_cast<u32>(ClampInt(value, GetMinInt(), GetMaxInt())));
    case CVAR_FLOAT:
        return SetFloat(static_cast<float>(value));
    case CVAR_STRING: {
        char text[NUMBER_TEXT_SIZE];
        std::snprintf(text, sizeof(text), "%d", value);
        return CommitText(text);
    }
    case CVAR_COLOR:
        return SetUInt(static_cast<u32>(value));
    default:
        return false;
    }
}

bool CVar::SetFloat(float value)
{
    // A NaN lies within no limits and has no text.
    if (std::isnan(value)) {
        ZEL_LOG_WARNING("CVar::SetFloat: '%s' refuses a value that is not a number", m_name);
        return false;
    }
    switch (m_type) {
    case CVAR_INT:
        return SetInt(TruncateToInt(value));
    case CVAR_FLOAT: {
        const float minValue = GetMinFloat();
        const float maxValue = GetMaxFloat();
        if (value > maxValue)
            value = maxValue;
        else if (value < minValue)
            value = minValue;
        return CommitValue(true, FloatBits(value));
    }
    case CVAR_STRING: {
        char text[NUMBER_TEXT_SIZE];
        FormatFloat(value, text, sizeof(text));
        return CommitText(text);
    }
    case CVAR_COLOR:
        return SetUInt(TruncateToBits(value));
    default:
        return false;
    }
}

bool CVar::SetBool(bool value)
{
    switch (m_type) {
    case CVAR_INT:
        return CommitValue(true, value ? 1u : 0u); // no clamp
    case CVAR_FLOAT:
        return SetFloat(value ? 1.0f : 0.0f);
    case CVAR_STRING:
        return CommitText(value ? "true" : "false");
    case CVAR_COLOR:
        return SetUInt(value ? 1u : 0u);
    default:
        return false;
    }
}

bool CVar::SetUInt(u32 value)
{
    switch (m_type) {
    case CVAR_INT:
        return SetInt(static_cast<int>(value));
    case CVAR_FLOAT:
        return SetFloat(static_cast<float>(value));
    case CVAR_STRING: {
        char text[NUMBER_TEXT_SIZE];
        FormatColor(value, text, sizeof(text));
        return CommitText(text);
    }
    case CVAR_COLOR:
        return CommitValue(true, value); // no clamp
    default:
        return false;
    }
}

} // namespace zel
