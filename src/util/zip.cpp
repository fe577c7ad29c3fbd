/*
 * Reads a zip archive through libzip: open() opens it read-only and builds the whole entry table
 * at once, then read() streams one entry's bytes into a callback and readAll() gathers them under
 * a size cap. find() looks an entry up by name. The libzip handle sits in Handle behind a
 * unique_ptr, so a ZipReader moves but does not copy, and the archive is closed when the owning
 * reader is destroyed.
 */
#include "util/zip.h"

#include <sys/stat.h>
#include <zip.h>

namespace fy {

struct ZipReader::Handle {
  zip_t* za = nullptr;
  // zip_discard closes the archive without writing anything back; a moved-from reader holds no
  // Handle, so nothing is closed twice.
  ~Handle() {
    if (za) zip_discard(za);
  }
};

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path& path) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    // With no archive to ask, the message is built from the error code that zip_open reported.
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return fail(text);
  }
  ZipReader r;
  r.h_ = std::make_unique<Handle>();
  r.h_->za = za;
  zip_int64_t n = zip_get_num_entries(za, 0);
  // A negative count from libzip is clamped to zero, so reserve gets no huge size and the loop
  // runs no times.
  r.entries_.reserve(static_cast<size_t>(std::max<zip_int64_t>(n, 0)));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    // One entry whose stat fails makes the whole open fail; the partly built reader is dropped and
    // its Handle closes the archive.
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0)
      return fail("damaged archive");
    ZipEntry e;
    // Names are kept as stored bytes (ZIP_FL_ENC_RAW); a missing name or size becomes "" or 0.
    e.name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "";
    e.size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    e.isDir = !e.name.empty() && e.name.back() == '/';
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX) {
      // For Unix-made entries, the upper 16 bits of the external attributes hold the file mode;
      // e.g. 0120777 << 16 gives S_IFLNK and mode 0777. Other systems leave isLink false and mode
      // 0.
      e.isLink = ((attr >> 16) & S_IFMT) == S_IFLNK;
      e.mode = (attr >> 16) & 07777;
    }
    r.entries_.push_back(std::move(e));
  }
  return r;
}

Result<> ZipReader::read(size_t index, const std::function<Result<>(std::string_view)>& sink) const {
  // When index is out of range, zip_fopen_index returns null and entries_.at then throws
  // std::out_of_range.
  zip_file_t* f = zip_fopen_index(h_->za, index, 0);
  if (!f) return fail("cannot open " + entries_.at(index).name + " in the archive");
  // The guard closes the entry file on every return, including when sink fails.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
  char buf[65536];
  for (;;) {
    zip_int64_t n = zip_fread(f, buf, sizeof buf);
    if (n < 0)
      return fail("cannot read " + entries_.at(index).name + " in the archive: " + zip_file_strerror(f));
    // A zero-byte read marks the end of the entry; sink gets chunks of at most 64 KiB.
    if (n == 0) return {};
    FY_CHECK(sink(std::string_view(buf, static_cast<size_t>(n))));
  }
}

Result<std::string> ZipReader::readAll(size_t index, size_t limit) const {
  std::string out;
  FY_CHECK(read(index, [&](std::string_view chunk) -> Result<> {
    // The cap is checked before appending, so out never grows past limit; a limit of 0 accepts
    // only an empty entry.
    if (out.size() + chunk.size() > limit)
      return fail(entries_.at(index).name + " is larger than expected", ErrorKind::TooLarge);
    out.append(chunk);
    return {};
  }));
  return out;
}

// Linear search; with duplicate names the first index wins.
std::optional<size_t> ZipReader::find(std::string_view name) const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].name == name) return i;
  return std::nullopt;
}

} // namespace fy
