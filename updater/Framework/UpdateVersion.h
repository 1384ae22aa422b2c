#pragma once
// Version numbers of the update feed compared as people read them: "1.10" is newer than "1.9",
// "1.0" and "1.0.0" are the same, and a pre-release ("1.1b2", "1.1-beta") is older than its
// release ("1.1") but newer than the release before ("1.0.9").
//
// A version is read as runs of digits (compared as numbers), runs of letters (compared as text,
// without regard to case) and separators (anything else, which only splits runs).
#include <string_view>

namespace ostrel::update {

// Less than 0 when `a` is older than `b`, 0 when they are the same version, more than 0 when
// `a` is newer.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace ostrel::update
