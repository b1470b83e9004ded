// How a player's name reads on screen, for telling names apart (GameMessages.cpp).
#pragma once

#include <cstddef>

namespace zel::ai {

// The name without its markup, as the text layer reads it, in lower case.
void ReadName(const char* name, char* out, size_t size);
// The name as it looks: read without markup (ReadName), each letter as the one it looks
// like (Cyrillic letters drawn like Latin ones, '1'/'i'/'|'/'l', '0'/'o'), no spaces.
void NameLooks(const char* name, char* out, size_t size);

} // namespace zel::ai
