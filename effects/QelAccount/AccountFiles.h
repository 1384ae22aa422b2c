#pragma once
// The little file work the account store needs, over the shared files layer (platform/files):
// the data folder, and private files written whole or not at all. Any thread; each call blocks
// for its I/O.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace ostrel::account::files {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; none without either.
std::optional<std::filesystem::path> dataHomeDirectory();

// Writes `data` to `file` through a temporary file beside it (mode 0600 from its creation,
// flushed to disk) and a rename, after making the parent folder with mode 0700 (an existing
// parent is set to 0700). On failure the previous file is untouched and no temporary remains.
std::error_code writePrivateFile(const std::filesystem::path& file, const std::string& data);

// The whole file; none with `error` set when it cannot be read (no_such_file_or_directory when
// it is not there; a FIFO, a device or a file of more than 1 MiB is not read).
std::optional<std::string> readFile(const std::filesystem::path& file, std::error_code& error);

}  // namespace ostrel::account::files
