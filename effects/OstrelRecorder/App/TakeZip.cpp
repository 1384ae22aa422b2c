// The take archive: a work folder of links, zipped with libzip.
#include "TakeZip.h"

#include <zip.h>

#include <algorithm>
#include <random>
#include <system_error>

#include "Log.h"
#include "RecordedTake.h"

namespace ostrel::recorder {
namespace fs = std::filesystem;
namespace {

const ostrel::log::Logger kLog("org.ostrel.recorder", "TakeZip");

// Room for ".zip" in a 255-byte file name.
constexpr size_t kMaxNameBytes = 250;

std::string randomToken() {
    std::random_device device;
    std::uniform_int_distribution<int> digit(0, 15);
    std::string token;
    for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[digit(device)];
    return token;
}

// Cuts `text` to at most `bytes`, never inside a UTF-8 sequence.
std::string cutUtf8(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Adds `folder` (an entry name ending in "/") and everything below it, in name order.
bool addTree(zip_t* archive, const fs::path& folder, const std::string& entry) {
    if (zip_dir_add(archive, entry.c_str(), ZIP_FL_ENC_UTF_8) < 0) return false;
    std::error_code ec;
    std::vector<fs::directory_entry> children;
    for (const auto& child : fs::directory_iterator(folder, ec)) children.push_back(child);
    if (ec) return false;
    std::sort(children.begin(), children.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& child : children) {
        const std::string name = entry + child.path().filename().string();
        if (child.is_directory(ec)) {
            if (!addTree(archive, child.path(), name + "/")) return false;
            continue;
        }
        zip_source_t* source = zip_source_file(archive, child.path().c_str(), 0, -1);
        if (!source) return false;
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            zip_source_free(source);
            return false;
        }
    }
    return true;
}

bool writeArchive(const fs::path& root, const std::string& name, const fs::path& archivePath) {
    int error = 0;
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return false;
    if (!addTree(archive, root, name + "/")) {
        zip_discard(archive);
        return false;
    }
    // The files are read and compressed here.
    if (zip_close(archive) != 0) {
        kLog.error("archive not written: %s", zip_strerror(archive));
        zip_discard(archive);
        return false;
    }
    return true;
}

}  // namespace

std::string takeZipName(std::string_view name) {
    std::string clean = RecordedTake::cleanName(name);
    std::erase(clean, '\0');  // a NUL would cut the path short
    clean = cutUtf8(std::move(clean), kMaxNameBytes);
    while (!clean.empty() && (clean.back() == ' ' || clean.back() == '\t')) clean.pop_back();
    if (clean.empty() || clean[0] == '.') return "Take";
    return clean;
}

std::optional<fs::path> buildTakeZip(const TakeZipJob& job) {
    const std::string name = takeZipName(job.name);
    const fs::path& temp = job.temporaryDirectory;
    const fs::path work = temp / ("zip-" + randomToken());
    const fs::path root = work / name;
    std::error_code ec;
    auto fail = [&] {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return std::nullopt;
    };

    if (!fs::create_directories(root, ec) || ec) return fail();
    for (const TakeZipEntry& entry : job.entries) {
        // A take folder's own name: one path component, never one that climbs.
        const std::string& folder = entry.folderName;
        if (folder.empty() || folder == "." || folder == ".." || folder.find('/') != std::string::npos ||
            folder.find('\0') != std::string::npos)
            return fail();
        const fs::path destinationFolder = root / folder;
        fs::create_directories(destinationFolder, ec);
        if (ec) return fail();
        for (const fs::path& file : entry.files) {
            const fs::path destination = destinationFolder / file.filename();
            fs::create_hard_link(file, destination, ec);
            if (!ec) continue;
            // Across volumes (or where links are refused) the file is copied.
            fs::copy_file(file, destination, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                kLog.error("cannot put %s into the archive: %s", file.filename().c_str(), ec.message().c_str());
                return fail();
            }
        }
    }

    // Written inside the work folder, then moved into place, so no half-written archive is ever
    // seen under the final name.
    const fs::path staged = work / "archive.zip";
    if (!writeArchive(root, name, staged)) return fail();
    const fs::path destination = temp / (name + ".zip");
    fs::remove_all(destination, ec);  // an older archive of the same name; a failure shows below
    fs::rename(staged, destination, ec);
    if (ec) return fail();
    fs::remove_all(work, ec);
    return destination;
}

}  // namespace ostrel::recorder
