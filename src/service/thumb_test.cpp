#include "service/thumb.h"

#include "util/files.h"
#include "util/testing.h"

#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <thread>
#include <vector>

namespace fy {
namespace {

namespace fs = std::filesystem;

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb at(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

bool writePng(const fs::path& file, int w, int h, const std::function<Rgb(int, int)>& pixel) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Rgb c = pixel(x, y);
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w);
  img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&img, file.c_str(), 0, px.data(), 0, nullptr) != 0;
}

struct JpegFailure {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpegFailed(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegFailure*>(c->err)->jump, 1);
}

// Decodes into `out`; no object with a destructor lives across the jump.
bool decodeJpeg(const std::string& bytes, Picture& out) {
  jpeg_decompress_struct d;
  JpegFailure err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFailed;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  d.do_fancy_upsampling = FALSE; // no blending of colour across the flat tiles' edges
  jpeg_start_decompress(&d);
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = &out.rgb[static_cast<size_t>(d.output_scanline) * out.width * 3];
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

Picture thumbnail(const fs::path& file) {
  Picture p;
  auto bytes = readFile(file);
  EXPECT_TRUE(bytes) << file;
  if (bytes) {
    EXPECT_TRUE(decodeJpeg(*bytes, p)) << "not a JPEG: " << file;
  }
  return p;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Each 16-by-16 tile of the thumbnail has one flat colour, so the lossy encoding keeps it (nearly) exact;
// neighbouring tiles differ so a shifted sample grid shows.
uint8_t tileShade(int tx, int ty) {
  return static_cast<uint8_t>(30 + (tx * 7 + ty * 13) % 60 * 3);
}

TEST(MakeThumb, HalfSizeTakesTheTopLeftPixelOfEachBlock) {
  testing::TempDir dir;
  // Colours per tile, so a swap of red and blue shows too; the other three pixels of each 2-by-2 block are
  // far from the top-left one, so an average instead of a sample shows.
  auto colour = [](int tx, int ty) {
    uint8_t s = tileShade(tx, ty);
    return Rgb{s, static_cast<uint8_t>(255 - s), static_cast<uint8_t>((tx + ty) % 2 ? 230 : 20)};
  };
  ASSERT_TRUE(writePng(dir / "shot.png", 1280, 720, [&](int x, int y) {
    if (x % 2 || y % 2) return Rgb{255, 0, 255};
    return colour(x / 32, y / 32);
  }));
  auto target = dir / "thumbs" / "deeper" / "shot-1.jpg";
  auto r = makeThumb(dir / "shot.png", target, 640);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(namesIn(target.parent_path()), std::vector<std::string>{"shot-1.jpg"}) << "no temporary file";
  EXPECT_EQ(fs::status(target.parent_path()).permissions() & fs::perms::all,
            fs::perms(0755) & fs::perms::all);

  Picture t = thumbnail(target);
  ASSERT_EQ(t.width, 640);
  ASSERT_EQ(t.height, 360);
  int worst = 0;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      Rgb want = colour(x / 16, y / 16), got = t.at(x, y);
      worst = std::max({worst, std::abs(want.r - got.r), std::abs(want.g - got.g), std::abs(want.b - got.b)});
    }
  EXPECT_LE(worst, 6) << "the thumbnail strays from the sampled pixels";
}

TEST(MakeThumb, QuarterSizeAveragesFourSamplesRoundingDown) {
  testing::TempDir dir;
  // Within each 4-by-4 block the samples sit at even offsets: three carry the tile's shade and one a shade
  // three higher, so the true mean ends in .75. Grey survives the JPEG round trip exactly on flat tiles,
  // so rounding down (not to nearest, not the mean of all 16 pixels) is what the thumbnail must show.
  ASSERT_TRUE(writePng(dir / "big.png", 2560, 1440, [](int x, int y) {
    if (x % 2 || y % 2) return Rgb{250, 250, 250};
    uint8_t s = tileShade(x / 64, y / 64);
    if (x % 4 == 2 && y % 4 == 2) s = static_cast<uint8_t>(s + 3);
    return Rgb{s, s, s};
  }));
  auto target = dir / "big.jpg";
  auto r = makeThumb(dir / "big.png", target, 640);
  ASSERT_TRUE(r) << r.error().text;
  Picture t = thumbnail(target);
  ASSERT_EQ(t.width, 640);
  ASSERT_EQ(t.height, 360);
  int mismatches = 0;
  for (int y = 0; y < t.height; ++y)
    for (int x = 0; x < t.width; ++x) {
      uint8_t s = tileShade(x / 16, y / 16);
      if (t.at(x, y) != Rgb{s, s, s} && ++mismatches <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(t.at(x, y).r) << ", want " << int(s);
    }
  EXPECT_EQ(mismatches, 0);
}

TEST(MakeThumb, RefusesWhatIsNotAScreenshot) {
  testing::TempDir dir;
  auto flat = [](int, int) { return Rgb{1, 2, 3}; };
  ASSERT_TRUE(writePng(dir / "wide.png", 8193, 2, flat));
  ASSERT_TRUE(writePng(dir / "tall.png", 2, 8193, flat));
  // Within 8192 each way, but a strip: 40 wide gives a thumbnail 131,072 rows tall, 2 high one 16 rows over
  // 8192 columns.
  ASSERT_TRUE(writePng(dir / "strip.png", 40, 8192, flat));
  ASSERT_TRUE(writePng(dir / "band.png", 8192, 2, flat));
  ASSERT_TRUE(writeFile(dir / "text.png", "just some text, not a picture"));
  ASSERT_TRUE(writePng(dir / "whole.png", 64, 64, flat));
  auto whole = readFile(dir / "whole.png");
  ASSERT_TRUE(whole);
  ASSERT_TRUE(writeFile(dir / "cut.png", whole->substr(0, whole->size() / 2)));

  for (const char* name :
       {"wide.png", "tall.png", "strip.png", "band.png", "text.png", "cut.png", "missing.png"}) {
    auto out = dir / "out" / (std::string(name) + ".jpg");
    auto r = makeThumb(dir / name, out, 640);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().text, "not a screenshot") << name;
    EXPECT_FALSE(fs::exists(out)) << name;
  }
  EXPECT_TRUE(namesIn(dir / "out").empty()) << "nothing is left behind";
}

TEST(MakeThumb, FailedReplaceLeavesNoTemporaryFile) {
  testing::TempDir dir;
  ASSERT_TRUE(writePng(dir / "shot.png", 1280, 720, [](int, int) { return Rgb{9, 9, 9}; }));
  auto target = dir / "thumbs" / "shot-1.jpg";
  fs::create_directories(target / "occupied"); // a non-empty folder cannot be renamed over
  auto r = makeThumb(dir / "shot.png", target, 640);
  ASSERT_FALSE(r);
  EXPECT_EQ(namesIn(dir / "thumbs"), std::vector<std::string>{"shot-1.jpg"}) << "only the folder in the way";
  EXPECT_TRUE(fs::is_directory(target / "occupied"));
}

// Two requests for the same new thumbnail at once: each writes its own temporary file, so the file that
// lands is always a whole picture and neither request fails.
TEST(MakeThumb, ConcurrentRequestsForOneThumbnail) {
  testing::TempDir dir;
  ASSERT_TRUE(writePng(dir / "shot.png", 1920, 1080, [](int x, int y) {
    return Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
  }));
  auto target = dir / "thumbs" / "shot-1.jpg";
  for (int round = 0; round < 5; ++round) {
    std::error_code ec;
    fs::remove(target, ec);
    std::vector<std::thread> makers;
    std::atomic<int> failed{0};
    for (int i = 0; i < 6; ++i)
      makers.emplace_back([&] {
        if (!makeThumb(dir / "shot.png", target, 640)) ++failed;
      });
    for (auto& t : makers)
      t.join();
    EXPECT_EQ(failed.load(), 0) << "round " << round;
    auto pic = thumbnail(target);
    EXPECT_EQ(pic.width, 640);
    EXPECT_EQ(pic.height, 360);
    EXPECT_EQ(namesIn(dir / "thumbs"), std::vector<std::string>{"shot-1.jpg"});
  }
}

} // namespace
} // namespace fy
