#pragma once
// The offline host: finds plug-in extensions, loads one, and renders a file through its unit as a
// DAW would: fixed-size blocks, parameter events at their frames, a scripted transport and MIDI
// clock, presets and state. Used by ostrel-host; errors come back as plain sentences.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AUExtensionLoader.h"

namespace ostrel::host {

// Extension files: the folders of $OSTREL_PLUGIN_PATH (colon-separated), then `fallback`.
std::vector<std::string> pluginSearchPath(const std::string& fallback);
// The fallback folder: plugins/ beside the program's folder (build/plugins in a build tree).
// `argv0` serves when /proc/self/exe cannot be read; empty when neither can.
std::string defaultPluginFolder(const char* argv0 = nullptr);
std::vector<std::string> findPluginFiles(const std::vector<std::string>& searchPath);
// A plug-in argument: a path to a library, or a file name without ".so", case ignored, with or
// without the "Ostrel" prefix and the "Extension" suffix ("q" finds OstrelQExtension.so).
// Empty with *error when nothing matches.
std::string resolvePlugin(const std::string& arg, const std::vector<std::string>& searchPath,
                          std::string* error);

struct LoadedPlugin {
    std::unique_ptr<au::AUExtensionLoader> loader;
    au::AUComponentInfo component;
    std::shared_ptr<au::AUAudioUnit> unit;
    ~LoadedPlugin() { unit.reset(); }  // the unit goes before its library
};
// Loads the extension and creates a unit of its first component.
std::unique_ptr<LoadedPlugin> loadPlugin(const std::string& path, std::string* error);

struct ScheduledEvent {
    int64_t frame = 0;
    std::string address;  // decimal address or identifier
    std::string value;    // number, or a text the parameter reads
    uint32_t rampFrames = 0;
};

struct RenderOptions {
    std::string input, output;
    uint32_t block = 512;
    std::optional<int64_t> preset;
    std::vector<std::pair<std::string, std::string>> sets;  // address or identifier, value
    std::vector<ScheduledEvent> events;
    std::string stateIn, stateOut;
    std::optional<double> tempo;
    int meterNumerator = 4, meterDenominator = 4;
    bool meterGiven = false;
    bool playing = false;
    bool midiClock = false;
    std::string format = "float";  // float, pcm16, pcm24, pcm32
    // As a DAW's bounce: the first `latency` frames of what the unit renders are dropped and its
    // tail is flushed with as many frames of silence, so the output lines up with the input and
    // has its length. Off, the output is the unit's raw output, shifted by its latency.
    bool latencyCompensation = true;
};

// Parses "FRAME:ADDR=VALUE[:RAMP]". False with *error on anything else.
bool parseEvent(const std::string& text, ScheduledEvent* out, std::string* error);
// Parses "ADDR=VALUE".
bool parseSet(const std::string& text, std::pair<std::string, std::string>* out, std::string* error);

// Renders options.input through the unit into options.output, telling the unit it renders
// offline. Writes progress lines (latency) to `report` and lines a user must see to `warnings`
// (samples clipped in integer output, an input shorter than its header claims, an empty input),
// one per line. The output is written beside its place and renamed into it when complete: it
// may be the input, and a failed render leaves it as it was. False with *error on failure.
bool render(au::AUAudioUnit& unit, const RenderOptions& options, std::string* report,
            std::string* error, std::string* warnings = nullptr);

// The parameter with that decimal address or identifier (or key path), or null.
std::shared_ptr<au::AUParameter> findParameter(au::AUAudioUnit& unit, const std::string& key);

// A value for `p` as a command line gives it: a finite number, or one of its value strings (a
// Boolean without value strings takes the two texts it shows, "Off" and "On" for most; case is
// ignored). Indexed and Boolean parameters take whole numbers only. A number outside the range
// is left to the unit, which clamps it. False with *error naming the parameter and its range.
bool parameterValue(const au::AUParameter& p, const std::string& text, float* out,
                    std::string* error);

// Sets each (decimal address or identifier, value) through the parameter tree, in order. False
// with *error at the first one that names no parameter or no value of it.
bool applySets(au::AUAudioUnit& unit,
               const std::vector<std::pair<std::string, std::string>>& sets, std::string* error);

// Makes factory preset `number` (0 and up) or user preset `number` (negative) current. False
// with *error when the unit has no such preset or does not take it.
bool selectPreset(au::AUAudioUnit& unit, int64_t number, std::string* error);

// Restores a state file as --state-out writes it. A file that holds no state dictionary, or the
// state of another component, is refused and changes nothing.
bool restoreState(au::AUAudioUnit& unit, const std::string& path, std::string* error);

// The frames a WAV or AIFF file's header says it holds, or nullopt (another type, or a header
// that leaves the length open). For telling a file cut short from a whole one.
std::optional<int64_t> headerFrames(const std::string& path);

}  // namespace ostrel::host
