// A number a test's own script logs when its key is pressed (support/PlayedGame.h): the
// script logs one line "<prefix><number> ... end".
#pragma once

#include <cstdlib>
#include <string>

#include "support/PlayedGame.h"

namespace zel::test {

// Taps the key and reads the number after the prefix in the line it logs; -1 when no such
// line came within 100 frames.
inline int LoggedNumber(PlayedGame& game, const std::string& key, const std::string& prefix)
{
    const size_t mark = game.LogMark();
    if (!game.Tap(key) || !game.WaitForLog(" end\n", mark, 100))
        return -1;
    const size_t at = game.Log().find(prefix, mark);
    return at == std::string::npos ? -1 : std::atoi(game.Log().c_str() + at + prefix.size());
}

} // namespace zel::test
