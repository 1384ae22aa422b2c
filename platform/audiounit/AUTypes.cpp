/*
 * Converts status codes and four-character codes to text, reads the latter back, and fills error
 * records. Formatting and parsing share one byte order, highest byte first, and one printable
 * range, so what fourCCString writes, parseFourCC reads back as the same code.
 */
#include "AUTypes.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel::au {

// The names are string literals, so the pointer stays valid and nobody frees it.
const char* statusName(OSStatus s) {
    switch (s) {
        case noErr: return "noErr";
        case kAudioUnitErr_InvalidProperty: return "InvalidProperty";
        case kAudioUnitErr_InvalidParameter: return "InvalidParameter";
        case kAudioUnitErr_InvalidElement: return "InvalidElement";
        case kAudioUnitErr_NoConnection: return "NoConnection";
        case kAudioUnitErr_FailedInitialization: return "FailedInitialization";
        case kAudioUnitErr_TooManyFramesToProcess: return "TooManyFramesToProcess";
        case kAudioUnitErr_FormatNotSupported: return "FormatNotSupported";
        case kAudioUnitErr_Uninitialized: return "Uninitialized";
        case kAudioUnitErr_InvalidPropertyValue: return "InvalidPropertyValue";
        case kAudioUnitErr_Initialized: return "Initialized";
        default: return "unknown";
    }
}

bool setError(AUError* error, int64_t code, std::string description, const char* domain) {
    if (error) {
        error->domain = domain;
        error->code = code;
        error->description = std::move(description);
    }
    return false;
}

// One unprintable byte turns the whole code to hex: 0x61756678 gives "aufx", 1 gives "0x00000001".
std::string fourCCString(uint32_t code) {
    char s[5] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code), 0};
    for (int i = 0; i < 4; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c > 0x7e) {
            char hex[11];
            std::snprintf(hex, sizeof hex, "0x%08X", code);
            return hex;
        }
    }
    return s;
}

// On failure *code keeps its old value, as each write comes after the last check.
bool parseFourCC(const std::string& text, uint32_t* code) {
    // Length four is tried first, so "0x1F" is read as characters and gives 0x30783146, not 31.
    if (text.size() == 4) {
        uint32_t v = 0;
        for (char ch : text) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c > 0x7e) return false;
            v = (v << 8) | c;
        }
        *code = v;
        return true;
    }
    if (text.size() > 2 && text.size() <= 10 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
        char* end = nullptr;
        unsigned long v = std::strtoul(text.c_str() + 2, &end, 16);
        // Leftover text fails the parse: "0x12G" stops at the G.
        if (*end != 0) return false;
        *code = uint32_t(v);
        return true;
    }
    return false;
}

}  // namespace ostrel::au
