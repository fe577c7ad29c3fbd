// Screenshot thumbnails and skin pictures.
#pragma once
#include "util/error.h"
#include <filesystem>
#include <string>
#include <string_view>

namespace fy {

// A JPEG of `width` pixels (quality 82) from a PNG screenshot, written through "<target>.tmp".
Result<> makeThumb(const std::filesystem::path& source, const std::filesystem::path& target, int width = 640);

// Width and height from a PNG's header, without decoding it.
bool pngSize(std::string_view bytes, uint32_t& width, uint32_t& height);

} // namespace fy
