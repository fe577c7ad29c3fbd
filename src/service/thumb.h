// Screenshot thumbnails and skin pictures.
#pragma once
#include "util/error.h"
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fy {

// The tallest thumbnail made, and the widest source (width over height); beyond them the screenshot is
// served as it is.
inline constexpr int64_t kMaxThumbHeight = 8192;
inline constexpr int64_t kMaxThumbRatio = 16;

// A JPEG of `width` pixels (quality 82) from a PNG screenshot, written through a temporary file of its own
// beside the target and renamed into place.
Result<> makeThumb(const std::filesystem::path& source, const std::filesystem::path& target, int width = 640);

// Width and height from a PNG's header, without decoding it.
bool pngSize(std::string_view bytes, uint32_t& width, uint32_t& height);

} // namespace fy
