// Names players pick to pass for another, and the rule the names on every screen keep:
// shared by the tests that send names (the game logic's own seeded sequences and the
// server among strangers, where the names travel through the transport).
#pragma once

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "game/logic/NetworkSystem.h"
#include "game/logic/PlayerNames.h"

namespace zel::ai::test {

// A name as it looks on screen (NameLooks), and as it reads without markup (ReadName).
inline std::string Looks(const std::string& name)
{
    char out[256];
    NameLooks(name.c_str(), out, sizeof(out));
    return out;
}
inline std::string Reads(const std::string& name)
{
    char out[256];
    ReadName(name.c_str(), out, sizeof(out));
    return out;
}

// A name made to pass for "Admin", the host's or one of the names taken: case, the
// Cyrillic letters drawn like Latin ones, strokes, spaces, markup, bytes that are no text,
// names at the length limit.
inline std::string LookAlikeName(std::mt19937& random, const std::vector<std::string>& taken)
{
    const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    static const char* const kWords[] = {"Admin", "host", "Victim", "bob", "Ann"};
    std::string name = pick(3) == 0 || taken.empty() ? kWords[pick(5)] : taken[pick(taken.size())];
    static const struct {
        char latin;
        const char* other;
    } kAlike[] = {{'a', "\xE0"}, {'A', "\xC0"}, {'e', "\xE5"}, {'o', "\xEE"}, {'o', "0"}, {'O', "\xCE"},
                  {'c', "\xF1"}, {'C', "\xD1"}, {'p', "\xF0"}, {'x', "\xF5"}, {'y', "\xF3"}, {'H', "\xCD"},
                  {'i', "1"},    {'i', "|"},    {'l', "I"},    {'m', "\xEC"}, {'t', "\xF2"}, {'k', "\xEA"},
                  {'s', "S"},    {'n', "N"},    {'d', "D"},    {'b', "\xFC"}};
    static const char* const kInserts[] = {" ", "  ", "^3", "^7", "@FFFF0000", "@zzzzzzzz", "#", "|", "\x7f", "\x01",
                                           "\x9b", "\xAD", "\xA0", "_", "@1234567", "^"};
    for (size_t n = pick(4); n > 0; --n) {
        switch (pick(4)) {
        case 0: // case
            if (!name.empty()) {
                char& c = name[pick(name.size())];
                c = static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
            }
            break;
        case 1: { // a letter for one it looks like
            const auto& a = kAlike[pick(sizeof(kAlike) / sizeof(kAlike[0]))];
            const size_t at = name.find(a.latin);
            if (at != std::string::npos)
                name.replace(at, 1, a.other);
            break;
        }
        case 2: // something that draws as nothing, or as little
            name.insert(pick(name.size() + 1), kInserts[pick(sizeof(kInserts) / sizeof(kInserts[0]))]);
            break;
        default: // long enough to reach the limit
            if (pick(3) == 0)
                name += std::string(32 - std::min<size_t>(32, name.size()) + pick(3), 'w');
            break;
        }
    }
    return name;
}

// What is wrong with the names on screen, "" when nothing: names[slot] is the name of
// the slot's player ("" for none, or one not named yet). No two read alike, and none
// reads as "Admin" but the host's own (hostSlot).
inline std::string NamesOnScreenFault(const std::vector<std::string>& names, int hostSlot)
{
    const std::string admin = Looks("Admin");
    std::vector<std::string> looks;
    for (const std::string& name : names)
        looks.push_back(Looks(name));
    for (size_t a = 0; a < names.size(); ++a) {
        if (names[a].empty())
            continue;
        if (static_cast<int>(a) != hostSlot && looks[a] == admin)
            return "\"" + names[a] + "\" (slot " + std::to_string(a) + ") reads as \"Admin\"";
        for (size_t b = a + 1; b < names.size(); ++b)
            if (!names[b].empty() && looks[a] == looks[b])
                return "\"" + names[a] + "\" (slot " + std::to_string(a) + ") and \"" + names[b] + "\" (slot " +
                       std::to_string(b) + ") read alike";
    }
    return "";
}

// What is wrong with the name a player was given for the one it sent, "" when nothing:
// a name taken as sent shows as sent; one that was changed shows a suffix the sender did
// not type (what is no text becomes '_' and may be all of it).
inline std::string RenameFault(const std::string& sent, const std::string& stored)
{
    bool asTyped = !sent.empty() && sent.size() <= 32 && sent.back() != '^' && !Looks(sent).empty();
    for (const char c : sent)
        asTyped = asTyped && NetIsTextChar(static_cast<unsigned char>(c));
    if (!asTyped || stored == sent)
        return "";
    const std::string reads = Reads(stored);
    if (reads.empty() || reads.back() != '_' || reads == Reads(sent))
        return "\"" + sent + "\" became \"" + stored + "\", which reads \"" + reads + "\"";
    return "";
}

} // namespace zel::ai::test
