#pragma once
// One finished take as the take library holds it: the take folder, its decoded sidecar, the size
// of its audio, a 64-column overview for the take list and the three row texts the recorder
// panel draws. It rewrites the sidecar (star, rename), renames the take and turns peak files into
// min/max columns for any width.
//
// Threads: open() and overview() do file work and run on the library's or the scene's queue; the
// object is then owned by the main thread, which alone changes `meta`, saves and renames.
//
// Confinement: every name that reaches the file system comes from the sidecar (already checked
// to be a single path component by the sidecar reader) or from a user's rename (cleaned and
// checked here), and is joined to the take folder only. Symbolic links inside a take are neither
// read nor followed, so a take can never make us read or change anything outside its folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "TakeMeta.h"

namespace ostrel::recorder {

class RecordedTake {
public:
    static constexpr int kThumbColumns = 64;

    // Reads folder/.take.json. Null when it cannot be read or decoded: the folder is not a
    // finished take. A sidecar that names a file outside the folder is refused the same way;
    // then *refusal (when given) says why, so that the caller can report the take rather than
    // let it go missing silently.
    static std::shared_ptr<RecordedTake> open(const std::filesystem::path& folder,
                                              std::string* refusal = nullptr);

    const std::filesystem::path& folder() const { return folder_; }
    // The folder's last path component: what the library identifies a take by.
    std::string folderName() const { return folder_.filename().string(); }

    // The decoded sidecar; the owner changes it (starred) and then calls save().
    TakeMeta meta;

    // The track files the sidecar names, in its order, that may be handed on (shared, exported,
    // zipped, dragged): regular files in the folder, and names with nothing on disk (for the
    // caller to report as missing). An entry of any other kind (a link, a folder, a FIFO, a
    // device) is left out, so a take can never carry out a file from elsewhere; its file name
    // is added to *leftOut when given.
    std::vector<std::filesystem::path> trackFiles(
        std::vector<std::string>* leftOut = nullptr) const;

    // Sum of the sizes of the track files named in the sidecar (unreadable ones count 0).
    int64_t sizeBytes() const { return sizeBytes_; }

    // 64 columns of (minimum, maximum), −1…1, all tracks mixed; zeros without tracks.
    const float* thumb() const { return thumb_.data(); }

    // Row texts, NUL-terminated UTF-8. A pointer stays valid until the texts are rebuilt
    // (save after a rename) or the object goes.
    const char* cName() const { return name_.c_str(); }
    const char* cInfo() const { return info_.c_str(); }
    const char* cDetail() const { return detail_.c_str(); }

    // Writes `meta` to folder/.take.json, pretty-printed with sorted keys, in one atomic
    // replace. Keys the reader drops (`recovered`) are not written back.
    std::error_code save();

    // Renames the take: bytes that are not UTF-8 become U+FFFD (the sidecar holds only UTF-8),
    // "/" and ":" become "-", blanks are trimmed; an empty result, one that begins with "." or
    // equals the current name does nothing. The name is cut (at a character) to what the file
    // system holds for the folder and the track files that follow it; a taken name gets " (2)",
    // " (3)", …. Track files that begin with the old name follow it. Errors of the moves and the
    // save are returned (a path the system cannot hold is one): a failed rename puts back what it
    // had renamed, or, where it cannot, saves the sidecar for what it did, so the take stays
    // readable.
    std::error_code rename(std::string_view to);

    // "m:ss" under an hour, "h:mm:ss" from an hour on; seconds are cut, not rounded.
    static std::string durationText(double seconds);

    // The peak files of `meta` as `columns` (minimum, maximum) pairs per track, or, when `mixed`
    // and there is more than one track, one list of the tracks' extremes. A missing or short
    // peak file gives zeros.
    static std::vector<std::vector<float>> overview(const std::filesystem::path& folder,
                                                    const TakeMeta& meta, int columns, bool mixed);

    // The rename's cleaning of a typed name (exposed for the rename sheet).
    static std::string cleanName(std::string_view typed);

    // The byte count as a file-size text ("512 bytes", "12 KB", "3.4 MB", "1.25 GB"; decimal
    // units, as file browsers show them).
    static std::string byteCountText(int64_t bytes);

    // `created` (seconds since 1970) in local time, medium date and short time.
    static std::string dateText(double created);

private:
    RecordedTake(std::filesystem::path folder, TakeMeta meta);
    void refreshStrings();

    std::filesystem::path folder_;
    int64_t sizeBytes_ = 0;
    std::array<float, 2 * kThumbColumns> thumb_{};
    std::string name_, info_, detail_;
};

using RecordedTakeRef = std::shared_ptr<RecordedTake>;

}  // namespace ostrel::recorder
