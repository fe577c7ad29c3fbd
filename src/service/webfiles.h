// The page's files, compiled into the program.
#pragma once
#include <optional>
#include <string_view>
#include <vector>

namespace fy {

// The bytes of an embedded file by its path below the web folder ("index.html", "assets/x.png").
std::optional<std::string_view> webFile(std::string_view path);
std::vector<std::string_view> webFileNames();

} // namespace fy
