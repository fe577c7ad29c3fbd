#include "service/thumb.h"

#include "util/crypto.h"
#include "util/encoding.h"
#include "util/files.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <vector>

namespace fy {

bool pngSize(std::string_view b, uint32_t& w, uint32_t& h) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (b.size() < 24 || std::memcmp(b.data(), sig, 8) != 0 || b.substr(12, 4) != "IHDR") return false;
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
  };
  w = be32(16);
  h = be32(20);
  return true;
}

namespace {

struct PngImage {
  png_image img{};
  PngImage() { img.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&img); }
};

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void onJpegError(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<JpegError*>(cinfo->err);
  std::longjmp(e->jump, 1);
}

// Writes RGB rows as a JPEG file; no C++ objects with destructors live across the setjmp.
bool writeJpeg(FILE* f, const unsigned char* rgb, int w, int h, int quality) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = onJpegError;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = static_cast<JDIMENSION>(w);
  c.image_height = static_cast<JDIMENSION>(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char*>(rgb + static_cast<size_t>(c.next_scanline) * w * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

} // namespace

Result<> makeThumb(const std::filesystem::path& source, const std::filesystem::path& target, int W) {
  PngImage p;
  if (!png_image_begin_read_from_file(&p.img, source.c_str())) return fail("not a screenshot");
  const int64_t SW = p.img.width, SH = p.img.height;
  if (SW > 8192 || SH > 8192 || SW <= 0 || SH <= 0) return fail("not a screenshot");
  p.img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> src(PNG_IMAGE_SIZE(p.img));
  if (!png_image_finish_read(&p.img, nullptr, src.data(), 0, nullptr)) return fail("not a screenshot");
  const int64_t H = SH * W / SW;
  // A strip of a picture would make a thumbnail millions of rows tall (or none at all): such a source is
  // served as it is instead.
  if (H <= 0 || H > kMaxThumbHeight || SW > SH * kMaxThumbRatio) return fail("not a screenshot");

  std::vector<unsigned char> out(static_cast<size_t>(W * H * 3));
  for (int64_t y = 0; y < H; ++y) {
    const int64_t y0 = y * SH / H, y1 = std::max(y0 + 1, (y + 1) * SH / H);
    for (int64_t x = 0; x < W; ++x) {
      const int64_t x0 = x * SW / W, x1 = std::max(x0 + 1, (x + 1) * SW / W);
      // Every second column and row of the covered block, always at least its first corner.
      uint64_t r = 0, g = 0, b = 0, n = 0;
      for (int64_t sy = y0; sy < y1; sy += 2)
        for (int64_t sx = x0; sx < x1; sx += 2) {
          const unsigned char* px = &src[static_cast<size_t>((sy * SW + sx) * 3)];
          r += px[0];
          g += px[1];
          b += px[2];
          ++n;
        }
      unsigned char* o = &out[static_cast<size_t>((y * W + x) * 3)];
      o[0] = static_cast<unsigned char>(r / n);
      o[1] = static_cast<unsigned char>(g / n);
      o[2] = static_cast<unsigned char>(b / n);
    }
  }

  FY_CHECK(makeDirs(target.parent_path(), 0755));
  // Its own temporary name: two requests for the same new thumbnail must not write into one file, or a
  // half-written picture could be renamed into place and cached for a day.
  auto tmp = target;
  tmp += "." + hexEncode(randomBytes(6)) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return fail(sysError("open", tmp, errno));
  bool ok = writeJpeg(f, out.data(), W, static_cast<int>(H), 82);
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::remove(tmp.c_str());
    return fail("could not write the thumbnail");
  }
  if (std::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    std::remove(tmp.c_str());
    return fail(sysError("rename", tmp, e));
  }
  return {};
}

} // namespace fy
