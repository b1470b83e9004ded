// What a download may plant where the game writes one of the player's files, for the
// tests of every writer of those files.
#pragma once

#include <string>

namespace zel::test {

// What a download may plant where the game writes one of the player's files: a link to
// a file elsewhere or a named pipe, at the file's own name or at its temporary name
// ("<name>.tmp"). Writers of the player's files are tested against each.
struct PlantedCase {
    const char* what;
    bool atTemporary;
    bool pipe;
};
extern const PlantedCase PLANTED_CASES[4];
// Removes whatever is at the file's name and its temporary name, then plants the case (a
// link points at outside). False when it could not be made.
bool Plant(const PlantedCase& planted, const std::string& path, const std::string& outside);
// After the write: the name is a regular file of its own and nothing is left at the
// temporary name.
bool ReplacedWhole(const std::string& path);

} // namespace zel::test
