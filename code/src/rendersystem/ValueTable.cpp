/*
 * Reads a named table of floats from a token stream and samples it at a position x, where 0 to 1
 * spans the whole table. Parse reads the name and the outer braces and passes a nested block to
 * ParseValues, which fills count + 1 slots. Lookup depends on that size and on the limits Parse
 * checks at its end. A Parse that returns false can leave the table partly filled, so the caller
 * has to discard it.
 */
#include "rendersystem/ValueTable.h"

#include <cmath>

#include "kernel/Lexan.h"
#include "kernel/Log.h"

namespace zel::rend {

namespace {

// Skips to the "}" that closes a values block; false at the end of input.
bool SkipBlock(Lexan& lexer)
{
    LexToken token;
    while (lexer.ReadToken(token))
        if (token.IsChar('}'))
            return true;
    return false;
}

} // namespace

bool ValueTable::Parse(Lexan& lexer)
{
    const std::string fileName = lexer.GetSourceName();
    LexToken token;
    if (!lexer.ReadToken(token)) {
        ZEL_LOG_ERROR("ValueTable::Parse: table without a name in %s", fileName.c_str());
        return false;
    }
    m_name = token.Text();
    m_values.clear();
    m_count = 0;
    m_flags = 0;
    if (!lexer.ReadToken(token) || token.IsNotChar('{')) {
        ZEL_LOG_ERROR("Expected '{' in table %s from %s", m_name.c_str(), fileName.c_str());
        return false;
    }
    for (;;) {
        if (!lexer.ReadToken(token)) {
            ZEL_LOG_ERROR("ValueTable::Parse: table %s from %s is not closed", m_name.c_str(), fileName.c_str());
            return false;
        }
        if (token.IsChar('}'))
            break;
        if (token.IsNumber()) {
            const int count = token.GetInt();
            if (count < 0 || static_cast<u32>(count) > MAX_VALUES) {
                ZEL_LOG_ERROR("ValueTable::Parse: table %s from %s declares %d values", m_name.c_str(),
                              fileName.c_str(), count);
                return false;
            }
            m_count = static_cast<u32>(count);
        } else if (token.Equals("snap")) {
            m_flags |= FLAG_SNAP;
        } else if (token.Equals("clamp")) {
            m_flags |= FLAG_CLAMP;
        } else if (token.IsChar('{')) {
            // The count must come before this block, since ParseValues sizes and limits the values
            // by it.
            if (!ParseValues(lexer, fileName.c_str()))
                return false;
        } else {
            ZEL_LOG_ERROR("Unexpected token '%s' while table parsing from '%s'", token.Text().c_str(),
                          fileName.c_str());
        }
    }
    // Lookup wraps modulo count - 1 without clamp: refuse here what would divide by zero
    // there.
    if (m_count == 0 || (m_count < 2 && !(m_flags & FLAG_CLAMP))) {
        ZEL_LOG_ERROR("ValueTable::Parse: table %s from %s has %u values, needs %s", m_name.c_str(),
                      fileName.c_str(), m_count, (m_flags & FLAG_CLAMP) ? "one" : "two without clamp");
        return false;
    }
    if (m_values.size() != m_count + 1) {
        // No values block: all zero.
        m_values.assign(m_count + 1, 0.0f);
    }
    return true;
}

bool ValueTable::ParseValues(Lexan& lexer, const char* fileName)
{
    // Slots that the input does not fill stay 0: a count of 4 with the values 5 and 7 gives 5, 7,
    // 0, 0 and then 7 in the spare slot.
    m_values.assign(m_count + 1, 0.0f);
    u32 read = 0;
    LexToken token;
    for (;;) {
        if (!lexer.ReadToken(token)) {
            ZEL_LOG_ERROR("ValueTable::Parse: values of table %s from %s are not closed", m_name.c_str(), fileName);
            return false;
        }
        if (token.IsChar('}'))
            break;
        bool negative = false;
        if (token.IsChar('-')) {
            negative = true;
            if (!lexer.ReadToken(token))
                return false;
        }
        // Bad input ends the block early but keeps the values read so far, and parsing goes on. If
        // the bad token is the closing brace itself, nothing more is skipped, or the table's own
        // brace would be eaten.
        if (!token.IsNumber()) {
            ZEL_LOG_ERROR("Expected number in table %s from %s", m_name.c_str(), fileName);
            if (token.IsChar('}'))
                break;
            if (!SkipBlock(lexer))
                return false;
            break;
        }
        if (read >= m_count) {
            ZEL_LOG_ERROR("Table %s contain more data then specified %d from %s", m_name.c_str(),
                          static_cast<int>(m_count), fileName);
            if (!SkipBlock(lexer))
                return false;
            break;
        }
        const float value = token.GetFloat();
        m_values[read++] = negative ? -value : value;
    }
    // The spare slot repeats the last value read, so value[i + 1] is always readable.
    if (read > 0)
        m_values[m_count] = m_values[read - 1];
    return true;
}

float ValueTable::Lookup(float x) const
{
    if (m_count == 0 || m_values.size() != m_count + 1)
        return 0.0f;
    const float last = static_cast<float>(m_count - 1);
    float t = last * x;
    // Must precede the casts to integer, which have no defined result for these values. An
    // infinite x thus gives the first value, even with clamp.
    if (!std::isfinite(t))
        t = 0.0f;
    u32 i = 0;
    float frac = 0.0f;
    if (m_flags & FLAG_CLAMP) {
        // With x at 1 or above, i is the last index and frac is 0, so the spare slot is read with
        // weight 0.
        t = t < 0.0f ? 0.0f : (t > last ? last : t);
        i = static_cast<u32>(std::floor(t));
        frac = t - static_cast<float>(i);
    } else {
        const double whole = std::floor(static_cast<double>(t));
        frac = static_cast<float>(static_cast<double>(t) - whole);
        // The index wraps as an unsigned 32-bit number, as a negative time would.
        const auto wrapped = static_cast<u32>(static_cast<u64>(static_cast<i64>(whole)));
        // The period is count - 1, so the last value is met only as the end of an interpolation.
        // With 5 values, x = 1.25 gives t = 5 and index 1; x = -0.25 gives t = -1, which wraps to
        // 4294967295 and index 3.
        i = wrapped % (m_count - 1);
    }
    // Snap takes the entry below without rounding: t = 2.9 gives entry 2.
    if (m_flags & FLAG_SNAP)
        return m_values[i];
    return m_values[i] + (m_values[i + 1] - m_values[i]) * frac;
}

} // namespace zel::rend
