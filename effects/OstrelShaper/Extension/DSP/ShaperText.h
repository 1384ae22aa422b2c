#pragma once
// Text of the shaper's parameter values for the host and the parameter tree. Pure functions over
// the parameter table; any thread. They allocate (std::string), so never on the render thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::shaper {

// View-option addresses, held by the Audio Unit only.
inline constexpr uint64_t kSplitLR = 900;
inline constexpr uint64_t kViewBeatGrid = 911;
inline constexpr uint64_t kViewBeatSource = 912;

// The host's text of a value, without unit: "%.0f" for depth, mix, phase and velocity; "%.1f"
// for smooth, output and any address above 12; rate "%.2f" below 10, else "%.1f"; span, trigger,
// curve and MIDI channel by name; notes by noteName. Indices round half to even and are clamped.
std::string stringForAddress(uint64_t address, float value);

// "C-2" for 0 ... "G8" for 127; the note is clamped to 0 ... 127.
std::string noteName(int32_t note);

// The first note whose name equals the text ignoring case, or -1.
int32_t noteFromName(std::string_view text);

// The parameter tree's value-to-text callback: view options by their own texts ("On"/"Off",
// "Auto"/"Bars"/...), everything else through stringForAddress.
std::string valueToString(uint64_t address, float value);

// The parameter tree's text-to-value callback: the text trimmed of spaces and tabs; "On"/"Off"
// for 900; a value string's index (ignoring case) where the parameter has them; a note name for
// 11 and 12; otherwise the leading decimal number, 0 when there is none.
float valueFromString(uint64_t address, std::string_view text);

// The view options' value strings (null for another address) and their counts.
const char* const* viewOptionStrings(uint64_t address, int32_t* count);

}  // namespace ostrel::shaper
