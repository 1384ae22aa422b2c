/*
 * Turns property-list trees into JSON text and back, and reads and writes them as files. Writing
 * builds a JSON tree by recursion and dumps it; reading parses the text first and then rebuilds
 * the values, failing as a whole if one part is bad. Bytes have no JSON type, so they travel as
 * base64 in an object with a single key. The accessors answer a wrong kind with a shared empty
 * value, so callers can look things up in data of unknown shape without testing each step.
 */
#include "PropertyList.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Files.h"

namespace ostrel::au {

namespace {

// The accessors return references, so they need lasting objects to refer to when the kind differs.
// These are const because unrelated callers share them.
const std::string kEmptyString;
const PlistData kEmptyData;
const PlistArray kEmptyArray;
const PlistDictionary kEmptyDictionary;
const PlistValue kNone;

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const PlistData& d) {
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((d.size() + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for data shorter than two bytes.
    for (; i + 2 < d.size(); i += 3) {
        uint32_t v = (uint32_t(d[i]) << 16) | (uint32_t(d[i + 1]) << 8) | d[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    // One or two bytes remain. One gives two characters and "==", two give three characters and
    // "=": the single byte 0x4D becomes "TQ==".
    if (i < d.size()) {
        uint32_t v = uint32_t(d[i]) << 16;
        if (i + 1 < d.size()) v |= uint32_t(d[i + 1]) << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < d.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Strict: whitespace, missing padding and foreign characters all fail. On failure *out may hold
// the bytes decoded so far, so the caller must drop it.
bool base64Decode(const std::string& s, PlistData* out) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (s.size() % 4 != 0) return false;
    out->clear();
    for (size_t i = 0; i < s.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i + k];
            // Padding is taken only in the last two places of the last group; an equals sign
            // elsewhere goes to val, which refuses it.
            if (c == '=' && i + 4 == s.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else {
                if (pad) return false;  // data after padding
                v[k] = val(c);
                if (v[k] < 0) return false;
            }
        }
        // "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000 with pad 2, so only the top byte, 0x4D, is
        // kept.
        uint32_t w = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | v[3];
        out->push_back(uint8_t(w >> 16));
        if (pad < 2) out->push_back(uint8_t(w >> 8));
        if (pad < 1) out->push_back(uint8_t(w));
    }
    return true;
}

nlohmann::json toJsonValue(const PlistValue& v) {
    switch (v.kind()) {
        case PlistValue::Kind::None: return nullptr;
        case PlistValue::Kind::Bool: return v.toBool();
        case PlistValue::Kind::Integer: return v.toInteger();
        case PlistValue::Kind::Real: {
            double d = v.toDouble();
            // JSON has no NaN or infinity; store them as null (read back as none, so skipped).
            if (!std::isfinite(d)) return nullptr;
            // A whole real is dumped with a decimal point, as 2.0, so it is read back as a real
            // and not as an integer.
            return d;
        }
        case PlistValue::Kind::String: return v.string();
        case PlistValue::Kind::Data: return nlohmann::json{{"$data", base64Encode(v.data())}};
        case PlistValue::Kind::Array: {
            auto a = nlohmann::json::array();
            // A none element is stored as null, not dropped, so the elements after it keep their
            // positions.
            for (const auto& e : v.array()) a.push_back(toJsonValue(e));
            return a;
        }
        case PlistValue::Kind::Dictionary: {
            auto o = nlohmann::json::object();
            for (const auto& [k, e] : v.dictionary()) o[k] = toJsonValue(e);
            return o;
        }
    }
    return nullptr;
}

// Rebuilds one value and, through itself, its children. *out is assigned only on success, so a
// failure deep in the tree leaves the caller's value as it was.
bool fromJsonValue(const nlohmann::json& j, int depth, PlistValue* out, std::string* error) {
    // The root has depth 0 and each container adds one: a value inside 64 containers is taken, one
    // inside 65 is refused. This bounds the recursion whatever the text holds.
    if (depth > 64) {
        if (error) *error = "nesting too deep";
        return false;
    }
    if (j.is_null()) {
        *out = PlistValue();
    } else if (j.is_boolean()) {
        *out = PlistValue(j.get<bool>());
    } else if (j.is_number_integer() && !j.is_number_unsigned()) {
        *out = PlistValue(j.get<int64_t>());
    } else if (j.is_number_unsigned()) {
        // The parser stores integers without a minus sign as unsigned, so a plain 5 comes this
        // way. Above the int64 range the value becomes a real: 9223372036854775808 turns into 2^63
        // as a double, not a negative number.
        uint64_t u = j.get<uint64_t>();
        if (u <= uint64_t(std::numeric_limits<int64_t>::max()))
            *out = PlistValue(int64_t(u));
        else
            *out = PlistValue(double(u));
    } else if (j.is_number_float()) {
        *out = PlistValue(j.get<double>());
    } else if (j.is_string()) {
        *out = PlistValue(j.get<std::string>());
    } else if (j.is_array()) {
        PlistArray a;
        a.reserve(j.size());
        for (const auto& e : j) {
            PlistValue v;
            if (!fromJsonValue(e, depth + 1, &v, error)) return false;
            a.push_back(std::move(v));
        }
        *out = PlistValue(std::move(a));
    } else if (j.is_object()) {
        // Only an object whose single key is $data, with a string under it, means bytes. With a
        // second key, or another kind of value, it stays an ordinary dictionary.
        if (j.size() == 1 && j.contains("$data") && j["$data"].is_string()) {
            PlistData d;
            if (!base64Decode(j["$data"].get<std::string>(), &d)) {
                if (error) *error = "bad base64 data";
                return false;
            }
            *out = PlistValue(std::move(d));
            return true;
        }
        PlistDictionary d;
        for (auto it = j.begin(); it != j.end(); ++it) {
            PlistValue v;
            if (!fromJsonValue(it.value(), depth + 1, &v, error)) return false;
            d.emplace(it.key(), std::move(v));
        }
        *out = PlistValue(std::move(d));
    } else {
        if (error) *error = "unsupported JSON value";
        return false;
    }
    return true;
}

}  // namespace

double PlistValue::toDouble() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
        // Integers beyond 2^53 in magnitude may be rounded here; toInteger returns them exactly.
        case Kind::Integer: return double(std::get<int64_t>(v_));
        case Kind::Real: return std::get<double>(v_);
        default: return 0.0;
    }
}

int64_t PlistValue::toInteger() const {
    switch (kind()) {
        case Kind::Bool: return std::get<bool>(v_) ? 1 : 0;
        case Kind::Integer: return std::get<int64_t>(v_);
        case Kind::Real: {
            double d = std::get<double>(v_);
            // NaN compares false with both bounds below and would reach the cast, which is
            // undefined for values that do not fit.
            if (std::isnan(d)) return 0;
            // 2^63 is exactly representable; anything at or beyond it saturates.
            if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
            if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
            // Drops the fraction: 2.9 gives 2 and -2.9 gives -2.
            return int64_t(d);
        }
        default: return 0;
    }
}

const std::string& PlistValue::string() const {
    auto* p = std::get_if<std::string>(&v_);
    return p ? *p : kEmptyString;
}
const PlistData& PlistValue::data() const {
    auto* p = std::get_if<PlistData>(&v_);
    return p ? *p : kEmptyData;
}
const PlistArray& PlistValue::array() const {
    auto* p = std::get_if<PlistArray>(&v_);
    return p ? *p : kEmptyArray;
}
const PlistDictionary& PlistValue::dictionary() const {
    auto* p = std::get_if<PlistDictionary>(&v_);
    return p ? *p : kEmptyDictionary;
}
// A value of another kind is discarded, while an existing array keeps its elements. After the test
// std::get cannot throw.
PlistArray& PlistValue::mutableArray() {
    if (!isArray()) v_ = PlistArray{};
    return std::get<PlistArray>(v_);
}
PlistDictionary& PlistValue::mutableDictionary() {
    if (!isDictionary()) v_ = PlistDictionary{};
    return std::get<PlistDictionary>(v_);
}

// A missing key and a value that is not a dictionary give the same none value, so lookups can be
// chained, as in v["a"]["b"]. Unlike the map's own operator, this inserts nothing.
const PlistValue& PlistValue::operator[](const std::string& key) const {
    auto* d = std::get_if<PlistDictionary>(&v_);
    if (!d) return kNone;
    auto it = d->find(key);
    return it == d->end() ? kNone : it->second;
}

std::string PlistValue::toJson(int indent) const {
    // The replacing handler keeps dump() from throwing on a string that is not UTF-8 (a preset
    // name from a host, say), so no exception leaves a unit's state through here.
    return toJsonValue(*this).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        // min is the lowest code point that needs this many bytes. C0 AF decodes to 0x2F, below
        // 0x80, and so is refused as overlong.
        uint32_t cp, min;
        if ((c & 0xE0) == 0xC0) {
            length = 2, cp = c & 0x1Fu, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3, cp = c & 0x0Fu, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4, cp = c & 0x07u, min = 0x10000;
        } else {
            return false;  // a continuation byte or 0xF8..0xFF where a character starts
        }
        // A character cut off at the end is refused before its missing bytes would be read.
        if (n - i < length) return false;
        for (size_t k = 1; k < length; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        // ED A0 80 decodes to 0xD800, a surrogate, and F4 90 80 80 to 0x110000, just past the last
        // code point; both fail here.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::optional<PlistValue> PlistValue::fromJson(const std::string& text, std::string* error) {
    // With exceptions off, malformed text gives a discarded value, which is tested next.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) {
        if (error) *error = "not valid JSON";
        return std::nullopt;
    }
    PlistValue v;
    if (!fromJsonValue(j, 0, &v, error)) return std::nullopt;
    return v;
}

std::optional<PlistValue> readPlistFile(const std::string& path, std::string* error) {
    std::string text;
    // A result other than 0 is an error number. Two of them get their own words, since the
    // system's text for them would not tell the reader what is wrong with the file.
    if (int code = files::readRegularFile(path, text, kMaxPlistFileBytes, files::Links::Follow)) {
        if (error)
            *error = "cannot read " + path + ": " +
                     (code == EINVAL ? std::string("not a regular file")
                      : code == EFBIG ? "larger than " + std::to_string(kMaxPlistFileBytes) + " bytes"
                                      : std::string(std::strerror(code)));
        return std::nullopt;
    }
    // Collected separately so that the path can be put in front of the message; *error stays
    // untouched on success.
    std::string why;
    auto v = PlistValue::fromJson(text, &why);
    if (!v && error) *error = path + ": " + why;
    return v;
}

bool writePlistFile(const std::string& path, const PlistValue& value, std::string* error) {
    // 0666 less the umask: the mode a plain new file gets.
    if (int code = files::writeFileAtomically(path, value.toJson() + "\n", 0666)) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(code);
        return false;
    }
    return true;
}

}  // namespace ostrel::au
