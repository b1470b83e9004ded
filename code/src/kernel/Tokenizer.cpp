#include "kernel/Tokenizer.h"

#include <cstring>

namespace zel::tokenizer {

namespace {

bool IsDelimiter(const u8* delimiters, char c)
{
    const u8 b = static_cast<u8>(c);
    return (delimiters[b >> 3] & (1u << (b & 7))) != 0;
}

void AddDelimiter(u8* delimiters, char c)
{
    const u8 b = static_cast<u8>(c);
    delimiters[b >> 3] = static_cast<u8>(delimiters[b >> 3] | (1u << (b & 7)));
}

bool IsQuote(char c)
{
    return c == '"' || c == '\'';
}

} // namespace

void SetDelimiters(u8* delimiters, const char* characters)
{
    std::memset(delimiters, 0, TOKENIZER_DELIMITER_BYTES);
    AddDelimiter(delimiters, 0);
    if (characters)
        for (const char* p = characters; *p; ++p)
            AddDelimiter(delimiters, *p);
}

u32 Split(const char* text, const u8* delimiters, char** tokens, u32 maxTokens, char* buffer, u32 bufferSize,
          char* scratch)
{
    if (bufferSize == 0)
        return 0;
    // Work on a copy: the text may lie inside buffer (a token of an earlier split), and
    // a token's terminator may land on the quote that starts the next token.
    u32 n = 0;
    if (text)
        while (n + 1 < bufferSize && text[n])
            ++n;
    std::memcpy(scratch, text ? text : "", n);
    scratch[n] = 0;

    u32 count = 0;
    u32 in = 0;
    u32 out = 0;
    while (count < maxTokens) {
        while (scratch[in] && IsDelimiter(delimiters, scratch[in]))
            ++in;
        if (!scratch[in])
            break;
        // Each token writes at most one byte more than it reads, and only a token that
        // reads to the end of the input does so; the check keeps that a proof.
        if (out >= bufferSize)
            break;
        tokens[count++] = buffer + out;
        const char first = scratch[in];
        if (IsQuote(first)) {
            ++in;
            while (scratch[in] && scratch[in] != first && out + 1 < bufferSize)
                buffer[out++] = scratch[in++];
            if (scratch[in] == first)
                ++in;
        } else {
            while (scratch[in] && !IsDelimiter(delimiters, scratch[in]) && !IsQuote(scratch[in]) &&
                   out + 1 < bufferSize)
                buffer[out++] = scratch[in++];
        }
        buffer[out++] = 0;
    }
    return count;
}

} // namespace zel::tokenizer
