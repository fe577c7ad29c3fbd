/*
 * Turns the favicon string of a status reply into its raw PNG bytes and a decoded RGBA picture. It
 * strips the data-URL prefix, base64-decodes the rest and checks the PNG signature and the IHDR
 * size, then decodes with libpng's simplified API. The outputs are assigned only on full success,
 * so a failure leaves png and image as they were.
 */
#include "servers/ping.h"

#include "util/encoding.h"

#include <png.h>

namespace fy {

bool decodeFavicon(std::string_view favicon, std::string& png, NRGBA& image) {
  static constexpr std::string_view kPrefix = "data:image/png;base64,";
  if (!favicon.starts_with(kPrefix)) return false;
  auto bytes = base64Decode(favicon.substr(kPrefix.size()));
  if (!bytes) return false;
  // The size from the header, before anything is decoded: a large picture is never unpacked.
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  // The 16 bytes are the 8-byte signature, the IHDR length 13 and the chunk type. Width and height
  // follow at offsets 16 and 20, so 24 bytes are needed.
  if (bytes->size() < 24 || std::string_view(*bytes).substr(0, 16) != std::string_view(kSignature.data(), 16))
    return false;
  auto be32 = [&](size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  };
  uint32_t w = be32(16), h = be32(20);
  // A 512×512 icon is refused here, and the caller then keeps an empty favicon.
  if (w == 0 || h == 0 || w > 256 || h > 256) return false;

  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes->data(), bytes->size())) return false;
  // libpng's own reading of the header must agree with the sizes checked above.
  if (img.width != w || img.height != h) {
    png_image_free(&img);
    return false;
  }
  img.format = PNG_FORMAT_RGBA; // 8-bit, straight alpha
  // After the format is set to RGBA, PNG_IMAGE_SIZE is width × height × 4, e.g. 16384 bytes for
  // 64×64. The stride 0 below means tightly packed rows.
  NRGBA out{static_cast<int>(w), static_cast<int>(h), std::vector<uint8_t>(PNG_IMAGE_SIZE(img))};
  if (!png_image_finish_read(&img, nullptr, out.pix.data(), 0, nullptr)) {
    png_image_free(&img);
    return false;
  }
  png = std::move(*bytes);
  image = std::move(out);
  return true;
}

} // namespace fy
