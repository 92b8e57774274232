// The served station's token.
#include "station/serve/ServeToken.h"

#include "platform/RecordFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ServeToken {

namespace {

std::string SystemError() {
    return std::strerror(errno);
}

} // namespace

std::string Make(std::string& error) {
    unsigned char bytes[32];
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so it is called
    // again until all 32 are filled.
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "the system's random source gives nothing: " + SystemError();
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    // Each byte gives two digits, high half first: 0xA3 becomes "a3", so 32 bytes make 64
    // characters.
    for (const unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

std::string Write(const std::string& folder, const std::string& token, std::string& error) {
    if (folder.empty()) {
        error = std::string("the token cannot be kept: ") + RecordFiles::NoStateFolder();
        return {};
    }
    if (!RecordFiles::EnsureFolder(folder, error)) {
        return {};
    }
    const std::string path = folder + "/station-token";
    // A file of its own, made for the user alone, then put in place: an older file or a link there is
    // replaced, never written through.
    std::string temporary = path + ".XXXXXX";
    // mkstemp creates a new file and writes its name over the Xs in temporary, which the rename
    // and unlink below then use.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = "the token file " + path + " cannot be made: " + SystemError();
        return {};
    }
    const std::string text = token + "\n";
    // The mode is narrowed before any byte is written; a failure here skips the writing.
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (std::size_t at = 0; written && at < text.size();) {
        const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as a failure, so the loop cannot spin.
        written = n > 0;
        at += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // close is called even after a failed write, and its own failure fails the write too.
    written = ::close(fd) == 0 && written;
    // rename puts the file in place in one step; on any failure the temporary file is removed.
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "the token file " + path + " cannot be written: " + SystemError();
        ::unlink(temporary.c_str());
        return {};
    }
    return path;
}

bool Read(const std::string& path, std::string& token, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "the token file " + path + " cannot be read: " + SystemError();
        return false;
    }
    struct stat facts {};
    std::string text;
    // Only a regular file with no group or other permission bits is read.
    if (::fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && (facts.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        char buffer[512];
        ssize_t n = 0;
        // Reading stops at end of file, on an error other than EINTR, or once 4096 bytes are in,
        // so text holds at most 4096 + 511 bytes.
        while (text.size() < 4096 && ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))) {
            text.append(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
        }
    } else {
        ::close(fd);
        error = "the token file " + path +
                " is not a file that only its user may read (make it so: chmod 600 FILE)";
        return false;
    }
    ::close(fd);
    // Only the first line counts; a file without a line break gives all that was read.
    token = text.substr(0, text.find_first_of("\r\n"));
    if (token.size() < kMinLength) {
        error = "the token in " + path + " is shorter than " + std::to_string(kMinLength) + " characters";
        return false;
    }
    for (const char c : token) {
        // Bytes 0x80 and above pass, as the cast makes them large rather than negative.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) {
            error = "the token in " + path + " holds a space or a control character";
            return false;
        }
    }
    return true;
}

bool Same(std::string_view given, std::string_view token) {
    // Every byte of the token is compared, wherever the given one first differs.
    unsigned difference = given.size() == token.size() ? 0U : 1U;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const auto a = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        difference |= static_cast<unsigned>(a ^ static_cast<unsigned char>(token[i]));
    }
    return difference == 0;
}

} // namespace ServeToken
