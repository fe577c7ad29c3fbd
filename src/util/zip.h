// Reading zip archives (jars, packs, runtimes) through libzip.
#pragma once
#include "util/error.h"
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fy {

struct ZipEntry {
  std::string name;    // as stored in the archive
  uint64_t size = 0;   // declared unpacked size
  bool isDir = false;  // the name ends in "/"
  bool isLink = false; // a symbolic link made on a Unix system
  uint32_t mode = 0;   // permission bits of an entry made on a Unix system; 0 when it carries none
};

class ZipReader {
public:
  static Result<ZipReader> open(const std::filesystem::path& path);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  const std::vector<ZipEntry>& entries() const { return entries_; }
  // Streams entry i's unpacked bytes; `sink` may stop the read with an error. Reading past the declared
  // size is the caller's check (limitedCopy).
  Result<> read(size_t index, const std::function<Result<>(std::string_view)>& sink) const;
  // The whole entry, at most `limit` bytes.
  Result<std::string> readAll(size_t index, size_t limit) const;
  // The index of an entry by exact name.
  std::optional<size_t> find(std::string_view name) const;

private:
  ZipReader() = default;
  struct Handle;
  std::unique_ptr<Handle> h_;
  std::vector<ZipEntry> entries_;
};

} // namespace fy
