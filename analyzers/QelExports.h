#pragma once
// What a framework's shared library exports, for tests that check only its public interface
// leaves it: the demangled names of the defined dynamic symbols of the library that
// QEL_FRAMEWORK_FILE names (binutils' nm).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qel::testing {

inline std::string frameworkFile() {
    const char* path = std::getenv("QEL_FRAMEWORK_FILE");
    return path ? path : "";
}

// Empty when nm cannot be run or the file cannot be read.
inline std::vector<std::string> exportedSymbols(const std::string& library) {
    std::vector<std::string> names;
    const std::string command = "nm -D --defined-only -C '" + library + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        // "<address> <type> <name>"
        const size_t first = s.find(' ');
        const size_t second = first == std::string::npos ? first : s.find(' ', first + 1);
        if (second != std::string::npos) names.push_back(s.substr(second + 1));
    }
    pclose(pipe);
    return names;
}

// True when the name is one of the framework's own: it, or the class it belongs to, starts with
// one of the prefixes ("vtable for QelRenderer" counts as QelRenderer's).
inline bool isOwnName(const std::string& name, const std::vector<std::string>& prefixes) {
    std::string bare = name;
    for (const char* lead : {"typeinfo name for ", "typeinfo for ", "vtable for ",
                             "non-virtual thunk to ", "virtual thunk to "}) {
        const std::string l(lead);
        if (bare.rfind(l, 0) == 0) {
            bare = bare.substr(l.size());
            break;
        }
    }
    for (const std::string& p : prefixes)
        if (bare.rfind(p, 0) == 0) return true;
    return false;
}

// The exports of the framework under test, with a test failure for each one that is not one of
// its own names and for a library nm finds nothing in.
inline std::vector<std::string> ownExports(const std::vector<std::string>& prefixes) {
    const std::vector<std::string> symbols = exportedSymbols(frameworkFile());
    if (symbols.empty()) ADD_FAILURE() << "nm found nothing in " << frameworkFile();
    for (const std::string& s : symbols) EXPECT_TRUE(isOwnName(s, prefixes)) << s;
    return symbols;
}

// True when one of the names starts with the prefix.
inline bool exports(const std::vector<std::string>& symbols, const std::string& prefix) {
    return std::any_of(symbols.begin(), symbols.end(),
                       [&](const std::string& s) { return s.rfind(prefix, 0) == 0; });
}

}  // namespace qel::testing
