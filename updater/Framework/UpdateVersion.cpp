#include "UpdateVersion.h"

#include <cctype>
#include <string>
#include <vector>

namespace ostrel::update {
namespace {

struct Run {
    bool number;
    std::string text;  // digits without leading zeros, or lower-case letters
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<Run> runs(std::string_view v) {
    std::vector<Run> out;
    for (size_t i = 0; i < v.size();) {
        if (isDigit(v[i])) {
            size_t j = i;
            while (j < v.size() && isDigit(v[j])) ++j;
            std::string_view digits = v.substr(i, j - i);
            while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
            out.push_back({true, std::string(digits)});
            i = j;
        } else if (isLetter(v[i])) {
            size_t j = i;
            std::string letters;
            while (j < v.size() && isLetter(v[j]))
                letters += static_cast<char>(std::tolower(static_cast<unsigned char>(v[j++])));
            out.push_back({false, letters});
            i = j;
        } else {
            ++i;
        }
    }
    return out;
}

// Numbers of any length: the longer digit run (without leading zeros) is the larger.
int compareNumbers(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

bool isZero(const Run& r) { return r.number && r.text == "0"; }

// What the remaining runs of the longer version make of it against the shorter one: a letter run
// next marks a pre-release (older), a number other than zero a later release (newer); trailing
// zeros change nothing.
int tail(const std::vector<Run>& longer, size_t from) {
    for (size_t i = from; i < longer.size(); ++i) {
        if (!longer[i].number) return -1;
        if (!isZero(longer[i])) return 1;
    }
    return 0;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
    const std::vector<Run> ra = runs(a), rb = runs(b);
    const size_t n = std::min(ra.size(), rb.size());
    for (size_t i = 0; i < n; ++i) {
        const Run& x = ra[i];
        const Run& y = rb[i];
        if (x.number && y.number) {
            if (int c = compareNumbers(x.text, y.text)) return c;
        } else if (!x.number && !y.number) {
            if (int c = x.text.compare(y.text)) return c < 0 ? -1 : 1;
        } else {
            // "1.1b" against "1.1.1": a release number outranks a pre-release tag.
            return x.number ? 1 : -1;
        }
    }
    if (ra.size() > rb.size()) return tail(ra, n);
    if (rb.size() > ra.size()) return -tail(rb, n);
    return 0;
}

}  // namespace ostrel::update
