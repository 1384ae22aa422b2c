#pragma once
// User presets on disk: one JSON file per preset in a folder per component,
//   $XDG_DATA_HOME/ostrel/presets/<manufacturer>.<type>.<subtype>/<name>.preset.json
// ($HOME/.local/share when XDG_DATA_HOME is unset or not absolute, and without HOME the
// account's home from the password database; with none of them there are no user presets, and
// a save says why). A file holds
// {"name": ..., "number": ..., "state": {...}}. Names are percent-encoded into file names, so
// no name can reach outside the folder. Main thread only.
#include <optional>
#include <string>
#include <vector>

#include "AUTypes.h"
#include "PropertyList.h"

namespace ostrel::au {

class AUUserPresetStore {
public:
    struct Entry {
        int64_t number;
        std::string name;
    };

    explicit AUUserPresetStore(const AudioComponentDescription& description);

    // The folder (empty: none, so no user presets); tests move it somewhere else.
    const std::string& folder() const { return folder_; }
    void setFolder(std::string folder) { folder_ = std::move(folder); }

    // Every readable preset, sorted by number descending (-1, -2, ...), then by name.
    std::vector<Entry> list() const;
    // Writes (or replaces) the preset of that name. Fails for an empty or overlong name and for
    // one that is not valid UTF-8.
    bool save(int64_t number, const std::string& name, const PlistDictionary& state,
              std::string* error) const;
    bool remove(const std::string& name, std::string* error) const;
    std::optional<PlistDictionary> load(const std::string& name, std::string* error) const;

    // The folder name of a component and the file name of a preset name (for tests).
    static std::string componentFolderName(const AudioComponentDescription& d);
    static std::string fileNameForPreset(const std::string& name);

private:
    std::string folder_;
};

}  // namespace ostrel::au
