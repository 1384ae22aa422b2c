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
};

// Parses "FRAME:ADDR=VALUE[:RAMP]". False with *error on anything else.
bool parseEvent(const std::string& text, ScheduledEvent* out, std::string* error);
// Parses "ADDR=VALUE".
bool parseSet(const std::string& text, std::pair<std::string, std::string>* out, std::string* error);

// Renders options.input through the unit into options.output. Writes progress lines (latency)
// to `report`. False with *error on failure; nothing is left half-written on a failed start.
bool render(au::AUAudioUnit& unit, const RenderOptions& options, std::string* report,
            std::string* error);

// The parameter with that decimal address or identifier (or key path), or null.
std::shared_ptr<au::AUParameter> findParameter(au::AUAudioUnit& unit, const std::string& key);

}  // namespace ostrel::host
