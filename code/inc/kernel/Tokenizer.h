// Tokenizer<T, B>: splits a text of at most B - 1 characters into at most T tokens at a
// set of delimiter characters (default " \t\n\r"). A token that begins with a double
// quote or an apostrophe runs to the same quote character and loses its quotes; a quote
// inside a word ends the word and begins a quoted token:
//
//     Tokenizer<5, 128> t;
//     t.Split("bind 'ctrl a' +boost");  // 3 tokens: bind, ctrl a, +boost
//
// The tokens point into the tokenizer's own buffer and stay valid until the next Split.
#pragma once

#include "kernel/Types.h"

namespace zel {

constexpr u32 TOKENIZER_DELIMITER_BYTES = 32; // one bit per byte value

namespace tokenizer {
// Clears the set, then adds every character of the text and the zero byte.
void SetDelimiters(u8* delimiters, const char* characters);
// Splits text (null is empty) into tokens written to buffer (bufferSize bytes); scratch
// holds the copy of the input and has bufferSize bytes too. Returns the token count.
u32 Split(const char* text, const u8* delimiters, char** tokens, u32 maxTokens, char* buffer, u32 bufferSize,
          char* scratch);
} // namespace tokenizer

template <u32 T, u32 B>
class Tokenizer {
public:
    static constexpr u32 MaxTokens = T;
    static constexpr u32 BufferSize = B;

    Tokenizer() { SetDelimiters(" \t\n\r"); }

    void SetDelimiters(const char* characters) { tokenizer::SetDelimiters(m_delimiters, characters); }
    void Split(const char* text)
    {
        char scratch[B];
        m_count = tokenizer::Split(text, m_delimiters, m_tokens, T, m_buffer, B, scratch);
    }

    u32 GetCount() const { return m_count; }
    const char* GetToken(u32 i) const { return m_tokens[i]; }
    const char* operator[](u32 i) const { return m_tokens[i]; }

protected:
    u32 m_count = 0;
    char* m_tokens[T] = {};
    char m_buffer[B] = {};
    u8 m_delimiters[TOKENIZER_DELIMITER_BYTES] = {};
};

} // namespace zel
