#pragma once
// Comparing property-list values the way a saved state is judged: NaN equals NaN, and the first
// difference (or the first non-finite number) is named by its path ("/parameters/3").
#include <cmath>
#include <string>

#include "PropertyList.h"

namespace ostrel::fuzz {

// True when any real in the value, at any depth, is NaN or infinite; *path names the first.
inline bool holdsNonFinite(const au::PlistValue& v, std::string* path) {
    using Kind = au::PlistValue::Kind;
    if (v.kind() == Kind::Real) return !std::isfinite(v.toDouble());
    if (v.isArray()) {
        for (size_t i = 0; i < v.array().size(); ++i) {
            if (holdsNonFinite(v.array()[i], path)) {
                *path = "[" + std::to_string(i) + "]" + *path;
                return true;
            }
        }
    }
    if (v.isDictionary()) {
        for (const auto& [key, e] : v.dictionary()) {
            if (holdsNonFinite(e, path)) {
                *path = "/" + key + *path;
                return true;
            }
        }
    }
    return false;
}

// Equal, with NaN equal to NaN; *path names the first difference.
inline bool sameState(const au::PlistValue& a, const au::PlistValue& b, std::string* path) {
    using Kind = au::PlistValue::Kind;
    if (a.kind() == Kind::Real && b.kind() == Kind::Real && std::isnan(a.toDouble()) &&
        std::isnan(b.toDouble()))
        return true;
    if (a.kind() != b.kind()) return false;
    if (a.isArray()) {
        if (a.array().size() != b.array().size()) return false;
        for (size_t i = 0; i < a.array().size(); ++i) {
            if (!sameState(a.array()[i], b.array()[i], path)) {
                *path = "[" + std::to_string(i) + "]" + *path;
                return false;
            }
        }
        return true;
    }
    if (a.isDictionary()) {
        for (const auto& [key, e] : a.dictionary()) {
            if (!sameState(e, b[key], path)) {
                *path = "/" + key + *path;
                return false;
            }
        }
        for (const auto& [key, e] : b.dictionary()) {
            if (a[key].isNone() && !e.isNone()) {
                *path = "/" + key;
                return false;
            }
        }
        return true;
    }
    return a == b;
}

}  // namespace ostrel::fuzz
