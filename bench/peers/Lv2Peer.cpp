/*
 * Hosts an LV2 plug-in through lilv so that a benchmark can drive it block by block. Lv2World owns
 * the lilv world and one URI-to-number table; Lv2Peer::create looks the plug-in up there,
 * instantiates it and gives every port except audio its lasting memory. From then on set() and
 * output() just write and read floats the plug-in is already connected to, while run() connects
 * the audio ports anew. The order is create, set, activate, run, and the world must outlive its
 * peers.
 */
#include "Lv2Peer.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ostrel::bench {

namespace {

// Whole size of one atom port's buffer, header included: 2048 elements of 8 bytes.
constexpr size_t kAtomBytes = 16384;

// C callback given to plug-ins; the handle is the Lv2World that create() stored in the map
// feature, so host and plug-in share one numbering.
LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2World*>(handle)->map(uri);
}

}  // namespace

Lv2World::Lv2World() : world_(lilv_world_new()) { lilv_world_load_all(world_); }

Lv2World::~Lv2World() { lilv_world_free(world_); }

const LilvPlugin* Lv2World::plugin(const std::string& uri) const
{
    // The node serves only the lookup and is freed here; the plug-in returned belongs to the world
    // and must not be freed by the caller.
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
    lilv_node_free(node);
    return p;
}

uint32_t Lv2World::map(const char* uri)
{
    const auto it = urids_.find(uri);
    if (it != urids_.end()) return it->second;
    // Numbers start at 1 because LV2 reserves URID 0 for "none". Entries are never removed, so
    // size + 1 is always unused: the first URI gets 1, the second 2, and a repeated one keeps its
    // number.
    const uint32_t id = uint32_t(urids_.size() + 1);
    urids_.emplace(uri, id);
    return id;
}

std::unique_ptr<Lv2Peer> Lv2Peer::create(Lv2World& world, const std::string& uri, double rate,
                                         int maxFrames, std::string& why)
{
    const LilvPlugin* plugin = world.plugin(uri);
    if (!plugin) {
        why = "not installed";
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot be used here.
    std::unique_ptr<Lv2Peer> peer(new Lv2Peer);
    peer->world_ = &world;
    peer->plugin_ = plugin;
    peer->atomSequence_ = world.map(LV2_ATOM__Sequence);
    peer->atomChunk_ = world.map(LV2_ATOM__Chunk);

    // Features: urid:map and the block-length options; the option values must outlive the
    // instance only while it reads them in instantiate, but static storage keeps it simple.
    static LV2_URID_Map map;
    map = {&world, mapUri};
    static int32_t blockMax, blockMin, blockNominal;
    static float sampleRate;
    // Promises the plug-in blocks of 1 to maxFrames frames, so run() must stay within that range.
    blockMax = maxFrames;
    blockMin = 1;
    blockNominal = maxFrames;
    sampleRate = float(rate);
    static LV2_Options_Option options[5];
    const uint32_t intType = world.map(LV2_ATOM__Int), floatType = world.map(LV2_ATOM__Float);
    options[0] = {LV2_OPTIONS_INSTANCE, 0, world.map(LV2_BUF_SIZE__maxBlockLength),
                  sizeof(int32_t), intType, &blockMax};
    options[1] = {LV2_OPTIONS_INSTANCE, 0, world.map(LV2_BUF_SIZE__minBlockLength),
                  sizeof(int32_t), intType, &blockMin};
    options[2] = {LV2_OPTIONS_INSTANCE, 0, world.map(LV2_BUF_SIZE__nominalBlockLength),
                  sizeof(int32_t), intType, &blockNominal};
    options[3] = {LV2_OPTIONS_INSTANCE, 0,
                  world.map("http://lv2plug.in/ns/ext/parameters#sampleRate"), sizeof(float),
                  floatType, &sampleRate};
    // An all-zero entry ends the option array, as the null pointer ends the feature list below.
    options[4] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    static LV2_Feature mapFeature, optionsFeature, boundedFeature;
    mapFeature = {LV2_URID__map, &map};
    optionsFeature = {LV2_OPTIONS__options, options};
    boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
    static const LV2_Feature* features[] = {&mapFeature, &optionsFeature, &boundedFeature, nullptr};

    peer->instance_ = lilv_plugin_instantiate(plugin, rate, features);
    if (!peer->instance_) {
        why = "does not instantiate";
        return nullptr;
    }

    LilvWorld* w = world.world();
    LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
    const uint32_t n = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(n), maxs(n), defs(n);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defs.data());
    // Sized once, before any connection: the plug-in keeps pointers into these elements, so ports_
    // must not grow or move afterwards.
    peer->ports_.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const LilvPort* lp = lilv_plugin_get_port_by_index(plugin, i);
        Port& p = peer->ports_[i];
        p.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, lp));
        p.min = mins[i];
        p.max = maxs[i];
        // Falls back from default to minimum to 0: no default with a minimum of 20 starts at 20,
        // and with neither it starts at 0.
        p.value = std::isnan(defs[i]) ? (std::isnan(mins[i]) ? 0.f : mins[i]) : defs[i];
        const bool in = lilv_port_is_a(plugin, lp, input);
        if (lilv_port_is_a(plugin, lp, audio)) {
            p.kind = in ? Port::kAudioIn : Port::kAudioOut;
            (in ? peer->audioIn_ : peer->audioOut_).push_back(int(i));
        } else if (lilv_port_is_a(plugin, lp, control)) {
            p.kind = in ? Port::kControlIn : Port::kControlOut;
            // Connected once for both directions, which is why set() and output() need no call
            // into the plug-in.
            lilv_instance_connect_port(peer->instance_, i, &p.value);
        } else if (lilv_port_is_a(plugin, lp, atom)) {
            p.kind = in ? Port::kAtomIn : Port::kAtomOut;
            p.atom.assign(kAtomBytes / sizeof(uint64_t), 0);
            lilv_instance_connect_port(peer->instance_, i, p.atom.data());
        } else {
            p.kind = Port::kOther;  // CV: a zeroed buffer
            // Elements are 8 bytes, so this holds more than maxFrames floats.
            p.atom.assign(size_t(maxFrames), 0);
            lilv_instance_connect_port(peer->instance_, i, p.atom.data());
        }
    }
    lilv_node_free(audio);
    lilv_node_free(control);
    lilv_node_free(input);
    lilv_node_free(atom);
    return peer;
}

Lv2Peer::~Lv2Peer()
{
    // instance_ is null when create() gave up after a failed instantiation.
    if (!instance_) return;
    // LV2 pairs deactivate with an earlier activate, so a peer that was only listed skips it.
    if (active_) lilv_instance_deactivate(instance_);
    lilv_instance_free(instance_);
}

bool Lv2Peer::set(const std::string& symbol, float value)
{
    // The value is stored as given, without clamping to the port's min and max; the plug-in sees
    // it at its next run.
    for (Port& p : ports_)
        if (p.kind == Port::kControlIn && p.symbol == symbol) {
            p.value = value;
            return true;
        }
    return false;
}

float Lv2Peer::output(const std::string& symbol) const {
    for (const Port& p : ports_)
        if (p.kind == Port::kControlOut && p.symbol == symbol) return p.value;
    // NaN tells a missing output apart from one that reads 0.
    return std::nanf("");
}

void Lv2Peer::listPorts() const
{
    // Indexed by Port::Kind, so the order must match that enum.
    static const char* const kinds[] = {"audio in", "audio out", "control in", "control out",
                                        "atom in", "atom out", "other"};
    for (size_t i = 0; i < ports_.size(); ++i) {
        const Port& p = ports_[i];
        std::printf("%3zu %-12s %-16s default %g, %g .. %g", i, kinds[p.kind], p.symbol.c_str(),
                    double(p.value), double(p.min), double(p.max));
        // A choice's values with their labels, in order: the numbers a setting must use.
        std::vector<std::pair<float, std::string>> choices;
        LilvScalePoints* points = lilv_port_get_scale_points(
            plugin_, lilv_plugin_get_port_by_index(plugin_, uint32_t(i)));
        LILV_FOREACH(scale_points, it, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, it);
            choices.emplace_back(lilv_node_as_float(lilv_scale_point_get_value(point)),
                                 lilv_node_as_string(lilv_scale_point_get_label(point)));
        }
        lilv_scale_points_free(points);
        // Pairs sort by value first, then by label.
        std::sort(choices.begin(), choices.end());
        for (size_t k = 0; k < choices.size(); ++k)
            std::printf("%s %g = %s", k == 0 ? ":" : ",", double(choices[k].first),
                        choices[k].second.c_str());
        std::printf("\n");
    }
}

void Lv2Peer::activate()
{
    lilv_instance_activate(instance_);
    active_ = true;
}

// Needs activate() first. Audio ports are reconnected on each call because the caller's pointers
// move from block to block. Channels alternate by k & 1: ports 0 and 2 get left, 1 and 3 right,
// and a single port gets left.
void Lv2Peer::run(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    for (size_t k = 0; k < audioIn_.size(); ++k)
        lilv_instance_connect_port(instance_, uint32_t(audioIn_[k]), const_cast<float*>(in[k & 1]));
    for (size_t k = 0; k < audioOut_.size(); ++k)
        lilv_instance_connect_port(instance_, uint32_t(audioOut_[k]), out[k & 1]);
    // Atom headers are rewritten before every run, since the plug-in replaces an output's size and
    // type with those of what it wrote.
    for (Port& p : ports_) {
        if (p.kind != Port::kAtomIn && p.kind != Port::kAtomOut) continue;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(p.atom.data());
        if (p.kind == Port::kAtomIn) {
            // A size covering only the body header means a sequence with no events.
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->atom.type = atomSequence_;
            seq->body.unit = seq->body.pad = 0;
        } else {
            // An output's size is its capacity before each run.
            seq->atom.size = uint32_t(kAtomBytes - sizeof(LV2_Atom));
            seq->atom.type = atomChunk_;
        }
    }
    lilv_instance_run(instance_, uint32_t(frames));
}

}  // namespace ostrel::bench
