// How a player's name reads on screen, for telling names apart, and what a received
// name becomes (GameMessages.cpp).
#pragma once

#include <cstddef>

namespace zel::ai {

// The name without its markup, as the text layer reads it, in lower case.
void ReadName(const char* name, char* out, size_t size);
// The name as it looks: read without markup (ReadName), each letter as the one it looks
// like (Cyrillic letters drawn like Latin ones, '1'/'i'/'|'/'l', '0'/'o'), no spaces.
void NameLooks(const char* name, char* out, size_t size);
// A name as a name message brought it (at most 39 characters), made one the game shows
// before any comparison: "_" for an empty one or one that shows nothing, '_' for each
// byte that is no character of the game's text, no '^' at its end. At a server (a peer's
// name, or the host's own) it is cut to 32 characters first; a client keeps the names
// its server sends whole. True when a character was replaced or dropped.
bool TidyPlayerName(char* name, bool server);

} // namespace zel::ai
