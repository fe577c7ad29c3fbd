// File operations every writer of launcher files goes through.
#pragma once
#include "util/error.h"
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace fy {

namespace fs = std::filesystem;

// "op path: reason" from errno, with kind NotFound for ENOENT.
Error sysError(std::string_view op, const fs::path& path, int err);
// Every byte to `fd`, through interrupted and short writes; errors name `path`.
Result<> writeAll(int fd, std::string_view bytes, const fs::path& path);

// The whole file; fails with "<path> is larger than N bytes" when it holds more than `limit` bytes.
Result<std::string> readFile(const fs::path& path, size_t limit = std::numeric_limits<size_t>::max());

// Atomic replace: write `tmp` with `mode`, flush to disk, close, rename over `final`. On any failure the
// temporary file is removed and the first error (write or flush, close, rename) is returned.
Result<> replaceFile(const fs::path& final, const fs::path& tmp, std::string_view bytes, mode_t mode);

// Same through "<final>.tmp" and a rename, without the flush (bulk game files); missing folders above
// `final` are made (0755).
Result<> writeFile(const fs::path& final, std::string_view bytes, mode_t mode = 0644);

// Creates the folder and any missing parents with `mode`; an existing folder is fine.
Result<> makeDirs(const fs::path& dir, mode_t mode);

// Removes a file or a whole tree; absent is success.
Result<> removeAll(const fs::path& path);

} // namespace fy
