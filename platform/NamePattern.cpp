// The pattern reader and matcher, on characters decoded from UTF-8, with the star matched by going back
// to the last star only (linear in practice, never exponential, whatever the pattern).
#include "platform/NamePattern.h"

#include "common/Utf8.h"

#include <vector>

namespace NamePattern {

namespace {

// A byte that is no part of a UTF-8 character, kept apart from every character.
constexpr char32_t kByteBase = 0x110000;

std::vector<char32_t> Characters(std::string_view text) {
    std::vector<char32_t> characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        char32_t code = 0;
        std::size_t length = byte < 0x80 ? 1 : Utf8Sequence(text.substr(at), code);
        if (byte < 0x80) {
            code = byte;
        } else if (length == 0) {
            code = kByteBase + byte;
            length = 1;
        }
        characters.push_back(code);
        at += length;
    }
    return characters;
}

char32_t Folded(char32_t c, bool foldCase) {
    return foldCase && c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c;
}

std::string Text(char32_t c) {
    std::string text;
    if (c >= kByteBase) {
        text += static_cast<char>(c - kByteBase);
    } else {
        AppendUtf8(text, c);
    }
    return text;
}

// A set from the `[` at `at`: where it ends (the index past its `]`), and whether `c` is in it. False
// with `reason` set when it cannot be read.
struct SetReading {
    std::size_t End = 0;
    bool Contains = false;
    std::string Reason;
};

SetReading ReadSet(const std::vector<char32_t>& pattern, std::size_t at, char32_t c, bool foldCase) {
    SetReading set;
    std::size_t i = at + 1;
    const bool negated = i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^');
    if (negated) {
        ++i;
    }
    bool found = false;
    for (bool first = true; i < pattern.size() && (first || pattern[i] != U']'); first = false) {
        const char32_t low = pattern[i];
        char32_t high = low;
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            high = pattern[i + 2];
            if (high < low) {
                set.Reason = "the range " + Text(low) + "-" + Text(high) +
                             " runs backwards (a [...] set stands for one character: COM[5-9] is COM5 to "
                             "COM9, COM1[0-9] is COM10 to COM19)";
                return set;
            }
            i += 3;
        } else {
            ++i;
        }
        const char32_t folded = Folded(c, foldCase);
        if ((c >= low && c <= high) ||
            (folded >= Folded(low, foldCase) && folded <= Folded(high, foldCase))) {
            found = true;
        }
    }
    if (i >= pattern.size()) {
        set.Reason = "a [ opens a set that no ] closes (write [[] for a [ in a name)";
        return set;
    }
    set.End = i + 1;
    set.Contains = found != negated;
    return set;
}

} // namespace

std::string Unreadable(std::string_view pattern) {
    const std::vector<char32_t> characters = Characters(pattern);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        if (characters[i] == U'[') {
            const SetReading set = ReadSet(characters, i, 0, false);
            if (!set.Reason.empty()) {
                return set.Reason;
            }
            i = set.End - 1;
        }
    }
    return {};
}

bool Matches(std::string_view pattern, std::string_view name, bool foldCase) {
    const std::vector<char32_t> p = Characters(pattern);
    const std::vector<char32_t> n = Characters(name);
    std::size_t pi = 0;
    std::size_t ni = 0;
    // Where the last star was and the name's place it was tried at, to try it one character longer.
    std::size_t starAt = std::string::npos;
    std::size_t starName = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == U'*') {
            starAt = pi++;
            starName = ni;
            continue;
        }
        if (pi < p.size() && p[pi] == U'[') {
            const SetReading set = ReadSet(p, pi, n[ni], foldCase);
            if (!set.Reason.empty()) {
                return false;
            }
            if (set.Contains) {
                pi = set.End;
                ++ni;
                continue;
            }
        } else if (pi < p.size() && (p[pi] == U'?' || Folded(p[pi], foldCase) == Folded(n[ni], foldCase))) {
            ++pi;
            ++ni;
            continue;
        }
        if (starAt == std::string::npos) {
            return false;
        }
        pi = starAt + 1;
        ni = ++starName;
    }
    while (pi < p.size() && p[pi] == U'*') {
        ++pi;
    }
    return pi == p.size() && Unreadable(pattern).empty();
}

} // namespace NamePattern
