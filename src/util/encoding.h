// Hex and standard Base64 (with padding).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace fy {

std::string hexEncode(std::string_view bytes);              // lower case
std::optional<std::string> hexDecode(std::string_view hex); // either case; nullopt on odd length or bad digit

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text); // strict: padding required, no blanks

} // namespace fy
