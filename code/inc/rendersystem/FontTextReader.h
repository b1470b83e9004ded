// Small readers shared by the font text formats (fonts file, font patterns, descriptions):
// a number that may be missing, and braced blocks.
#pragma once

namespace zel {
class Lexan;
struct LexToken;
} // namespace zel

namespace zel::rend {

// A number with an optional sign; 0 when the next token is no number (that token is left
// for the caller) or the text has ended.
float ReadNumberOrZero(Lexan& lex);
// The same number for an integer field: 0 as well, with a WARNING, for a value an int
// cannot hold (codePage 3e9), which is never converted.
int ReadIntOrZero(Lexan& lex);
// A float as an int, 0 when it lies outside the int range or is not a number.
int FloatToIntOrZero(float value);
// Reads "{"; false (the token left unread) for anything else.
bool ExpectOpenBrace(Lexan& lex);
// Reads to the end of a block of which depth braces are open.
void SkipToBlockEnd(Lexan& lex, int depth);
// The next token inside a block of which depth braces are open, braces counted on the
// way (nested blocks included); false when the block or the text ends.
bool ReadBlockToken(Lexan& lex, int& depth, LexToken& token);

} // namespace zel::rend
