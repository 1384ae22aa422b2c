/*
 * Builds the kit's menu overlay with a label function that turns each anchor id into its button's
 * spoken name.
 */
#include "ShaperMenuOverlay.h"

#include <cctype>

namespace ostrel::shaper {

ShaperMenuOverlay::ShaperMenuOverlay()
    : overlay_(app::panels::PanelMenuCalls::kit(), {&ShaperMenuOverlay::accessibilityLabel, true}) {
}

std::string ShaperMenuOverlay::accessibilityLabel(const std::string& id) {
    static const std::string prefix = "shaper.";
    std::string label = id.compare(0, prefix.size(), prefix) == 0 ? id.substr(prefix.size()) : id;
    // toupper is undefined for negative char values, hence the cast.
    if (!label.empty()) label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
    return label;
}

}  // namespace ostrel::shaper
