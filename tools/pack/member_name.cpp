#include "pack/member_name.h"

#include <array>
#include <cstdint>

#include "pack/utf8.h"

namespace zeb::pack {
namespace {

constexpr std::size_t kMaxNameLength = 12;
constexpr std::size_t kMaxBaseLength = 8;
constexpr std::size_t kMaxExtensionLength = 3;

// Characters that DOS refuses in a file name, besides blanks and control characters, and the
// ones the self-extractor reads as a drive or directory part.
constexpr std::string_view kRefusedCharacters = "\\/:*?\"<>|+,;=[]";

// Names DOS takes as devices: a member named CON would be written to the console there.
constexpr std::array<std::string_view, 22> kDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool IsHeaderCharacter(unsigned char c) {
    return c >= 33 && c <= 126;
}

// Lower case is refused too, so MapPart has to raise letters before it asks. The dot is refused
// because it may only separate the two parts.
bool IsDosNameCharacter(unsigned char c) {
    return IsHeaderCharacter(c) && c != '.' &&
           kRefusedCharacters.find(static_cast<char>(c)) == std::string_view::npos &&
           !(c >= 'a' && c <= 'z');
}

// The ASCII letters that stand for the Latin letters U+00C0 to U+017F in a member name, which
// holds ASCII only: the letter without its accent, "SS" for "ß", "AE" for "Æ"; empty for the
// two signs among them (× and ÷).
constexpr char32_t kFirstLatin = 0xC0;
constexpr const char* kLatinLetters[] = {
    "A", "A", "A",  "A",  "A", "A", "AE", "C",   // 00C0
    "E", "E", "E",  "E",  "I", "I", "I",  "I",   // 00C8
    "D", "N", "O",  "O",  "O", "O", "O",  "",    // 00D0
    "O", "U", "U",  "U",  "U", "Y", "TH", "SS",  // 00D8
    "A", "A", "A",  "A",  "A", "A", "AE", "C",   // 00E0
    "E", "E", "E",  "E",  "I", "I", "I",  "I",   // 00E8
    "D", "N", "O",  "O",  "O", "O", "O",  "",    // 00F0
    "O", "U", "U",  "U",  "U", "Y", "TH", "Y",   // 00F8
    "A", "A", "A",  "A",  "A", "A", "C",  "C",   // 0100
    "C", "C", "C",  "C",  "C", "C", "D",  "D",   // 0108
    "D", "D", "E",  "E",  "E", "E", "E",  "E",   // 0110
    "E", "E", "E",  "E",  "G", "G", "G",  "G",   // 0118
    "G", "G", "G",  "G",  "H", "H", "H",  "H",   // 0120
    "I", "I", "I",  "I",  "I", "I", "I",  "I",   // 0128
    "I", "I", "IJ", "IJ", "J", "J", "K",  "K",   // 0130
    "K", "L", "L",  "L",  "L", "L", "L",  "L",   // 0138
    "L", "L", "L",  "N",  "N", "N", "N",  "N",   // 0140
    "N", "N", "N",  "N",  "O", "O", "O",  "O",   // 0148
    "O", "O", "OE", "OE", "R", "R", "R",  "R",   // 0150
    "R", "R", "S",  "S",  "S", "S", "S",  "S",   // 0158
    "S", "S", "T",  "T",  "T", "T", "T",  "T",   // 0160
    "U", "U", "U",  "U",  "U", "U", "U",  "U",   // 0168
    "U", "U", "U",  "U",  "W", "W", "Y",  "Y",   // 0170
    "Y", "Z", "Z",  "Z",  "Z", "Z", "Z",  "S",   // 0178
};
constexpr char32_t kEndLatin = kFirstLatin + std::size(kLatinLetters);

bool IsDeviceName(std::string_view base) {
    for (const auto device : kDeviceNames) {
        if (base == device) return true;
    }
    return false;
}

// Upper case; a Latin letter beyond ASCII (in UTF-8) becomes the letters without its accent,
// and every other character DOS refuses, or that is not ASCII, one "_". A byte that is no
// UTF-8 becomes one "_" too.
std::string MapPart(std::string_view part) {
    std::string mapped;
    for (std::size_t at = 0; at < part.size();) {
        const auto point = NextUtf8(part, at);
        if (!point || *point >= 0x80) {
            const bool latin = point && *point >= kFirstLatin && *point < kEndLatin;
            const char* letters = latin ? kLatinLetters[*point - kFirstLatin] : "";
            mapped += *letters != '\0' ? letters : "_";
            continue;
        }
        auto c = static_cast<unsigned char>(*point);
        if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        mapped += IsDosNameCharacter(c) ? static_cast<char>(c) : '_';
    }
    return mapped;
}

std::string Join(std::string_view base, std::string_view extension) {
    std::string name(base);
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

}  // namespace

bool IsAcceptedMemberName(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength) return false;
    for (const char c : name) {
        if (!IsHeaderCharacter(static_cast<unsigned char>(c))) return false;
        if (c == '\\' || c == '/' || c == ':') return false;
    }
    const auto dot = name.find('.');
    if (dot == std::string_view::npos) return true;
    // The difference counts the dot itself: "A.TXT" gives 5 - 1 = 4 and passes, "A.TEXT" gives 5
    // and fails.
    if (name.size() - dot > kMaxExtensionLength + 1) return false;
    return name.find('.', dot + 1) == std::string_view::npos;
}

bool IsWellFormedMemberName(std::string_view name) {
    if (!IsAcceptedMemberName(name)) return false;
    const auto dot = name.find('.');
    const auto base = name.substr(0, dot);
    const auto extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    // The looser check lets ".TXT" and a 12-character name without a dot through; both stop here.
    if (base.empty() || base.size() > kMaxBaseLength) return false;
    if (dot != std::string_view::npos && extension.empty()) return false;
    for (const char c : base) {
        if (!IsDosNameCharacter(static_cast<unsigned char>(c))) return false;
    }
    for (const char c : extension) {
        if (!IsDosNameCharacter(static_cast<unsigned char>(c))) return false;
    }
    return !IsDeviceName(base);
}

std::optional<std::string> MemberNameFor(std::string_view hostName) {
    // Leading dots mark hidden files on the host; they carry no part of the name.
    const auto first = hostName.find_first_not_of('.');
    if (first == std::string_view::npos) return std::nullopt;
    hostName.remove_prefix(first);

    // Only the last dot separates: "a.tar.gz" becomes "A_TAR.GZ", since MapPart turns the earlier
    // dot into "_".
    const auto dot = hostName.rfind('.');
    std::string base = MapPart(hostName.substr(0, dot));
    std::string extension =
        dot == std::string_view::npos ? std::string{} : MapPart(hostName.substr(dot + 1));
    if (base.size() > kMaxBaseLength) base.resize(kMaxBaseLength);
    if (extension.size() > kMaxExtensionLength) extension.resize(kMaxExtensionLength);
    // Device names have at most 4 characters, so the added "_" still fits: "con.txt" becomes
    // "CON_.TXT".
    if (IsDeviceName(base)) base += '_';
    return Join(base, extension);
}

std::optional<std::string> MemberNameSet::Claim(std::string_view hostName) {
    const auto wanted = MemberNameFor(hostName);
    if (!wanted) return std::nullopt;
    if (taken_.insert(*wanted).second) return wanted;

    const auto dot = wanted->find('.');
    const std::string base = wanted->substr(0, dot);
    const std::string extension =
        dot == std::string::npos ? std::string{} : wanted->substr(dot + 1);
    // Up to "~9999999" fits beside a 1-character base; more names than that cannot be had.
    uint32_t& number = nextNumber_.try_emplace(*wanted, 1).first->second;
    // `number` refers to the map's entry, so the count outlives this call. The bound keeps the
    // suffix within 8 characters; a longer one would wrap the unsigned subtraction below.
    for (; number < 10000000; ++number) {
        const std::string suffix = "~" + std::to_string(number);
        // The base gives way to the suffix: "LONGNAME" becomes "LONGNA~1". "LONGNAMX" leads to the
        // same candidate but has its own counter, so the insertion must still test each one.
        const std::string candidate =
            Join(base.substr(0, kMaxBaseLength - suffix.size()) + suffix, extension);
        if (taken_.insert(candidate).second) {
            // Returning skips the loop's own increment, so the number just used is passed here.
            ++number;
            return candidate;
        }
        ++clashesTried_;
    }
    return std::nullopt;
}

// The name is kept exactly as given, so it blocks only a claim spelled the same way.
bool MemberNameSet::Reserve(const std::string& name) {
    return taken_.insert(name).second;
}

}  // namespace zeb::pack
