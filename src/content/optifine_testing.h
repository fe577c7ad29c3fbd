// Tests only: jars shaped like OptiFine's, written with a real zip writer.
#pragma once
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include <zip.h>

namespace fy::testing {

// OptiFine's two class entries (unless `classes` is false) and a stored padding entry, so the file really is
// `size` bytes or a little more.
inline std::filesystem::path makeOptiFineJar(const std::filesystem::path& path, int64_t size = 600 * 1024,
                                             bool classes = true) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::string padding(static_cast<size_t>(size), 'x');
  std::string cls = "\xCA\xFE\xBA\xBE";
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  if (!za) return path;
  std::vector<const char*> names = {"META-INF/MANIFEST.MF"};
  if (classes) {
    names.push_back("optifine/OptiFineTweaker.class");
    names.push_back("optifine/OptiFineClassTransformer.class");
  }
  for (const char* n : names)
    zip_file_add(za, n, zip_source_buffer(za, cls.data(), cls.size(), 0), ZIP_FL_ENC_UTF_8);
  auto i = zip_file_add(za, "notice.txt", zip_source_buffer(za, padding.data(), padding.size(), 0),
                        ZIP_FL_ENC_UTF_8);
  zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  EXPECT_EQ(zip_close(za), 0);
  return path;
}

} // namespace fy::testing
