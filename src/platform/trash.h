// The desktop's home trash, laid out as every file manager reads it: the item itself under files/ and,
// written first, an info/<name>.trashinfo that tells where it came from and when.
#pragma once
#include "util/error.h"
#include <filesystem>

namespace fy {

// $XDG_DATA_HOME/Trash when that variable holds an absolute path, else ~/.local/share/Trash; empty when
// there is no home folder.
std::filesystem::path homeTrashDir();

// Moves a file, a folder or a symbolic link itself (never its target) into the home trash. Nothing is ever
// deleted: when the item cannot be moved there (another file system, say), it stays where it is.
Result<> moveToTrash(const std::filesystem::path& path);

} // namespace fy
