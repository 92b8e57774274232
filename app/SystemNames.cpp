// The names the system gives: bytes to the window's text and back, losing none.
#include "app/SystemNames.h"

#include "common/Utf8.h"

#include <sys/stat.h>

namespace {

// The code point held for a byte that is no part of a UTF-8 character.
constexpr char16_t kByteBase = 0xDC00;

} // namespace

// Bytes below 0x80 pass as one code unit each; any other byte starts a sequence for Utf8Sequence,
// and one it rejects (length 0) becomes U+DC00 + byte, so a lone 0xE9 gives U+DCE9. Only bytes
// 0x80 to 0xFF reach that last step.
QString DecodeName(std::string_view bytes) {
    QString name;
    name.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            name += QChar(static_cast<char16_t>(byte));
            ++at;
            continue;
        }
        char32_t code = 0;
        if (const std::size_t length = Utf8Sequence(bytes.substr(at), code); length > 0) {
            // fromUcs4 writes a code point above U+FFFF as a surrogate pair, which EncodeName
            // joins again.
            name += QString::fromUcs4(&code, 1);
            at += length;
            continue;
        }
        name += QChar(static_cast<char16_t>(kByteBase + byte));
        ++at;
    }
    return name;
}

std::string EncodeName(const QString& name) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(name.size()));
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t unit = name[i].unicode();
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, name[i + 1].unicode()));
            ++i;
        } else if (unit >= kByteBase + 0x80 && unit <= kByteBase + 0xFF) {
            bytes += static_cast<char>(unit - kByteBase);
        } else if (QChar::isSurrogate(unit)) {
            AppendUtf8(bytes, 0xFFFD);
        } else {
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

bool IsRegularFile(const QString& name) {
    struct stat st {};
    return !name.isEmpty() && ::stat(EncodeName(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    // argv[0] is skipped only when it is there; an argc of 0 gives an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}
