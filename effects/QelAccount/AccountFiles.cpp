/*
 * Adapts the shared file helpers, whose failures arrive as errno-style integers, to the error_code
 * and optional results the account store works with, and settles the folder and file modes, the
 * size limit and the link handling for its files.
 */
#include "AccountFiles.h"

#include <sys/stat.h>

#include <cerrno>

#include "Files.h"

namespace ostrel::account::files {

namespace fs = std::filesystem;
namespace shared = ::ostrel::files;

namespace {

// The account file is a few hundred bytes; anything near this is not ours.
constexpr size_t kMaxFileBytes = 1u << 20;

// Zero becomes the empty error_code, which tests false as "no error"; the generic category lets
// ENOENT compare equal to std::errc::no_such_file_or_directory.
std::error_code errorOf(int code) { return code ? std::error_code(code, std::generic_category()) : std::error_code(); }

}  // namespace

std::optional<fs::path> dataHomeDirectory() { return shared::dataHome(); }

std::error_code writePrivateFile(const fs::path& file, const std::string& data) {
    const fs::path folder = file.parent_path();
    if (int error = shared::makeDirectories(folder, shared::kPrivateFolderMode)) return errorOf(error);
    if (::chmod(folder.c_str(), shared::kPrivateFolderMode) != 0) return errorOf(errno);  // an older folder too
    return errorOf(shared::writeFileAtomically(file, data, shared::kPrivateFileMode));
}

std::optional<std::string> readFile(const fs::path& file, std::error_code& error) {
    std::string data;
    error = errorOf(shared::readRegularFile(file, data, kMaxFileBytes, shared::Links::Follow));
    if (error) return std::nullopt;
    return data;
}

}  // namespace ostrel::account::files
