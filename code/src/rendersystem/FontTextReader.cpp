#include "rendersystem/FontTextReader.h"

#include "kernel/Lexan.h"

namespace zel::rend {

float ReadNumberOrZero(Lexan& lex)
{
    LexToken tok;
    if (!lex.ReadToken(tok))
        return 0.0f;
    float sign = 1.0f;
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

bool ExpectOpenBrace(Lexan& lex)
{
    LexToken tok;
    if (lex.ReadToken(tok) && tok.IsChar('{'))
        return true;
    if (tok.kind != LexTokenKind::None)
        lex.UnreadToken(tok);
    return false;
}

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
