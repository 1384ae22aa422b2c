#pragma once
// A property-list value: the tree a unit's full state and its user presets are made of.
// Kinds: none (absent), bool, integer, real, string, data (bytes), array, dictionary.
// "Number" covers integer, real and bool, as the platform's number objects do; callers that
// need a kind test it (isNumber(), isDictionary()...) and skip entries of the wrong kind.
//
// JSON form: dictionaries are objects, arrays arrays, strings strings, numbers numbers (an
// integer stays an integer), bools true/false, and data {"$data": "<base64>"}.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ostrel::au {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or code points above
// U+10FFFF): what JSON text may hold.
bool isValidUtf8(std::string_view text);

class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDictionary = std::map<std::string, PlistValue>;
using PlistData = std::vector<uint8_t>;

class PlistValue {
public:
    enum class Kind { None, Bool, Integer, Real, String, Data, Array, Dictionary };

    PlistValue() = default;
    PlistValue(bool b) : v_(b) {}
    PlistValue(int v) : v_(int64_t(v)) {}
    PlistValue(unsigned v) : v_(int64_t(v)) {}
    PlistValue(int64_t v) : v_(v) {}
    PlistValue(double v) : v_(v) {}
    PlistValue(float v) : v_(double(v)) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(PlistData d) : v_(std::move(d)) {}
    PlistValue(PlistArray a) : v_(std::move(a)) {}
    PlistValue(PlistDictionary d) : v_(std::move(d)) {}

    Kind kind() const { return Kind(v_.index()); }
    bool isNone() const { return kind() == Kind::None; }
    bool isBool() const { return kind() == Kind::Bool; }
    bool isInteger() const { return kind() == Kind::Integer; }
    bool isNumber() const {
        return kind() == Kind::Integer || kind() == Kind::Real || kind() == Kind::Bool;
    }
    bool isString() const { return kind() == Kind::String; }
    bool isData() const { return kind() == Kind::Data; }
    bool isArray() const { return kind() == Kind::Array; }
    bool isDictionary() const { return kind() == Kind::Dictionary; }

    // Numeric value of a number (bools as 0/1); 0 for anything else.
    double toDouble() const;
    // Integer value of a number, a real truncated toward zero and saturated to the int64 range
    // (NaN gives 0); 0 for anything else. Never undefined for any stored value.
    int64_t toInteger() const;
    bool toBool() const { return toDouble() != 0; }

    // Contents; an empty shared value when the kind differs.
    const std::string& string() const;
    const PlistData& data() const;
    const PlistArray& array() const;
    const PlistDictionary& dictionary() const;
    PlistArray& mutableArray();            // converts a non-array into an empty array first
    PlistDictionary& mutableDictionary();  // converts a non-dictionary into an empty one first

    // Dictionary lookup: the value under key, or a shared none value.
    const PlistValue& operator[](const std::string& key) const;

    bool operator==(const PlistValue& o) const { return v_ == o.v_; }
    bool operator!=(const PlistValue& o) const { return !(*this == o); }

    // JSON text. toJson never fails: a string (or key) that is not valid UTF-8 is written with
    // each invalid byte replaced by U+FFFD. fromJson returns nullopt (and a message in *error
    // when given) on malformed text or nesting deeper than 64 levels.
    std::string toJson(int indent = 2) const;
    static std::optional<PlistValue> fromJson(const std::string& text, std::string* error = nullptr);

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, PlistData, PlistArray,
                 PlistDictionary>
        v_;
};

// Files of JSON property lists. writePlistFile writes through a temporary file in the same
// folder and renames it over the target, so a reader never sees half a file. readPlistFile reads
// regular files only (a link to one is followed), never more than kMaxPlistFileBytes, and never
// waits: a FIFO or a device such as /dev/zero is refused with an error.
inline constexpr size_t kMaxPlistFileBytes = 64u << 20;
std::optional<PlistValue> readPlistFile(const std::string& path, std::string* error = nullptr);
bool writePlistFile(const std::string& path, const PlistValue& value, std::string* error = nullptr);

}  // namespace ostrel::au
