/*
 * Reads numbers and walks brace-delimited blocks on top of the lexer. Input that does not fit
 * gives zero or false instead of stopping the parse, and a single unexpected token is pushed back
 * for the caller to read.
 */
#include "rendersystem/FontTextReader.h"

#include "kernel/Lexan.h"
#include "kernel/Log.h"

namespace zel::rend {

float ReadNumberOrZero(Lexan& lex)
{
    LexToken tok;
    if (!lex.ReadToken(tok))
        return 0.0f;
    float sign = 1.0f;
    // The token after the minus is only peeked at. If it is no number, the minus is used up, the
    // result is 0 and that token is still there for the next read.
    if (tok.IsChar('-')) {
        LexToken num;
        if (!lex.PeekToken(num) || !num.IsNumber())
            return 0.0f;
        lex.ReadToken(tok);
        sign = -1.0f;
    }
    if (!tok.IsNumber()) {
        lex.UnreadToken(tok);
        return 0.0f;
    }
    return sign * tok.GetFloat();
}

// Truncates toward zero, so -2.7 gives -2. NaN fails the range comparison and gives 0 like a value
// out of range, which avoids an undefined cast.
int FloatToIntOrZero(float value)
{
    // 2^31 is exact as a float; every float below it converts.
    if (!(value >= -2147483648.0f && value < 2147483648.0f))
        return 0;
    return static_cast<int>(value);
}

int ReadIntOrZero(Lexan& lex)
{
    const float value = ReadNumberOrZero(lex);
    const int converted = FloatToIntOrZero(value);
    // A 0 from a value such as 0.5 is plain truncation and stays silent; only a value of magnitude
    // 1 or more, or NaN, that came out as 0 is reported.
    if (converted == 0 && value != 0.0f && !(value > -1.0f && value < 1.0f))
        ZEL_LOG_WARNING("ReadIntOrZero: %g on line %d is outside the integer range, 0 is used", value,
                        lex.GetLine());
    return converted;
}

bool ExpectOpenBrace(Lexan& lex)
{
    LexToken tok;
    if (lex.ReadToken(tok) && tok.IsChar('{'))
        return true;
    // At the end of the input there is no token to push back.
    if (tok.kind != LexTokenKind::None)
        lex.UnreadToken(tok);
    return false;
}

// Gives the next token that is not a brace, at whatever nesting level, and keeps depth up to date
// on the way. After false, a depth of 0 means the block was closed and its brace consumed, while a
// higher depth means the input ended inside it.
bool ReadBlockToken(Lexan& lex, int& depth, LexToken& token)
{
    while (depth > 0 && lex.ReadToken(token)) {
        if (token.IsChar('{'))
            ++depth;
        else if (token.IsChar('}'))
            --depth;
        else
            return true;
    }
    return false;
}

// Depth is the number of blocks already open. The brace that closes the outermost of them is
// consumed too.
void SkipToBlockEnd(Lexan& lex, int depth)
{
    LexToken tok;
    while (depth > 0 && lex.ReadToken(tok)) {
        if (tok.IsChar('{'))
            ++depth;
        else if (tok.IsChar('}'))
            --depth;
    }
}

} // namespace zel::rend
