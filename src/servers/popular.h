// The directory of popular public servers that take the 1.8 client: the configured list or the built-in
// one, cleaned.
#pragma once
#include "startup/config.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

inline constexpr size_t kMaxPopular = 60;

// The canonical categories in their fixed order.
const std::vector<std::string>& popularCategories();
// The canonical name equal to the trimmed text ignoring case.
std::optional<std::string> canonicalCategory(std::string_view text);
// Known categories, each once, in canonical order.
std::vector<std::string> canonicalInterests(const std::vector<std::string>& names);

const std::vector<PopularServer>& builtinPopular();

// Whether a "host" or "host:port" text is a server address the launcher can dial.
using AddressCheck = std::function<bool(std::string_view)>;
std::vector<PopularServer> cleanPopular(const std::vector<PopularServer>& list, const AddressCheck& valid);
// The configured list when anything of it survives cleaning, else the built-in one.
std::vector<PopularServer> choosePopular(const Config& cfg, const AddressCheck& valid);

} // namespace fy
