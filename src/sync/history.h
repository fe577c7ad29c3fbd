// The privacy filter for the game's command history: lines that could carry a password never leave the PC
// and are never written from a received history.
#pragma once
#include <string>
#include <string_view>

namespace fy {

// The line may carry a secret: an account command, a near miss of one, or an argument that announces a
// password.
bool secretCommand(std::string_view line);

// Optimal string alignment distance on code points: insert, delete, substitute and swap of two neighbours
// each cost 1, and no substring is edited twice.
int osaDistance(std::string_view a, std::string_view b);

// The history without secrets, control characters or chat lines, each command once at its last place, the
// newest 100; lines end in a line feed, and no lines give an empty file.
std::string cleanCommandHistory(std::string_view bytes);

} // namespace fy
