// pagewright-fwu: makes update files (valid or deliberately malformed) and shows what one holds.
#include "common/FileErrorText.h"
#include "package/UpdateFile.h"
#include "package/UpdateFileWriter.h"
#include "platform/OwnFiles.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Exit statuses: main turns a UsageError into kExitUsage and a Failure or any other std::exception
// into kExitFailed, and Info returns kExitFailed itself when the reader refuses the file.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Printed to stdout with status 0 for --help, -h or help, and to stderr with status 2 when no
// command is given.
const char* const kMainUsage = R"(Usage: pagewright-fwu <command> [options]

Commands:
  info FILE          show the header, the version lists, the page count, the size and the SHA-256
                     of an update file
  make OUT [options] write an update file

Run "pagewright-fwu <command> --help" for the options of a command.
)";

const char* const kInfoUsage = R"(Usage: pagewright-fwu info FILE

Shows the header fields of the update file FILE, its hardware and software lists as the program's
window lists them (one line per entry, sorted as text), the page count and the page record size, and
the file's size and SHA-256, which the program's run record gives for the file of each run.
A file the program would refuse gives the reader's error on stderr and exit status 1.
)";

const char* const kMakeUsage = R"(Usage: pagewright-fwu make OUT [options]

Writes an update file to OUT. Without options it is a small valid file. OUT is replaced only once the
new file is complete, and only when it is a plain file you may write (or a new name); a symbolic link
is followed only when it is your own.

Contents:
  --pages N              number of page records (0-65535; default 4, or as many as --image needs)
  --record-size S        PageRecordSize, head bytes included (0-65535; default 72)
  --hw-major N           HwMajor (0-255; default 2)
  --hw-minor N           HwMinor (0-65535; default 1000)
  --hw LIST              hardware list entries, comma-separated (default 5; "" for none)
  --sw LIST              software versions, comma-separated, hex (0x1A05) or dotted (1.10.0.5)
                         (default 0x1A05; "" for none)
  --image FILE           page records cut from the bytes of FILE, padded with 0xFF
  --pattern SEED         page records from a deterministic pattern (default; seed 1)
  --trailing N           N bytes of 0xFF after the last page record
  --no-pad               do not pad a short file to the minimum length (hardware entries + 282 bytes)

Malformed files:
  --bad-magic            identifying text in lower case
  --truncate N           cut N bytes from the end
  --hw-count-override N  header HwCount N, whatever the list holds
  --sw-count-override N  header SwCount N, whatever the list holds

Numbers are decimal or hex with 0x.
)";

// Thrown for a bad command line; main prints it with a pointer to --help and exits with status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Thrown when the work itself fails, such as an image that cannot be read or is too large, or an
// output that was not written; main prints only the message and exits with status 1.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Accepts decimal, or hex after a 0x or 0X prefix. It throws UsageError naming `what` unless the
// whole text is digits of that base with a value up to max. from_chars takes no sign or space and
// reports an error on overflow, so both are refused. For example, "0x1A05" with max 0xFFFF gives
// 6661, and "70000" throws.
std::uint64_t ParseNumber(std::string_view text, std::uint64_t max, const std::string& what) {
    int base = 10;
    // The prefix is stripped only when digits follow, so a bare "0x" stays decimal, stops at the x
    // and is refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value > max) {
        throw UsageError(what + ": \"" + std::string(text) + "\" is not a number from 0 to " +
                         std::to_string(max));
    }
    return value;
}

// Splits at every comma and keeps empty pieces, so "5,,7" gives "5", "" and "7", and the empty one
// is later refused as a number. Only a wholly empty list gives no items, which is how "" means
// none.
std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> items;
    if (list.empty()) {
        return items;
    }
    std::size_t from = 0;
    while (true) {
        const std::size_t comma = list.find(',', from);
        items.push_back(
            list.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        if (comma == std::string_view::npos) {
            return items;
        }
        from = comma + 1;
    }
}

std::uint16_t ParseSoftwareVersion(std::string_view text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        return static_cast<std::uint16_t>(ParseNumber(text, 0xFFFF, "--sw"));
    }
    const std::vector<std::string_view> digits = [&text] {
        std::vector<std::string_view> parts;
        std::size_t from = 0;
        while (true) {
            const std::size_t dot = text.find('.', from);
            parts.push_back(
                text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
            if (dot == std::string_view::npos) {
                return parts;
            }
            from = dot + 1;
        }
    }();
    // Three or five parts are refused here; an empty part among four, as in "1..0.5", is refused
    // by ParseNumber below.
    if (digits.size() != 4) {
        throw UsageError("--sw: \"" + std::string(text) +
                         "\" is not a software version (hex like 0x1A05 or dotted like 1.10.0.5)");
    }
    unsigned value = 0;
    for (const std::string_view digit : digits) {
        // ParseNumber would read a part like "0xF" as hex, so the prefix is refused here to keep
        // dotted parts decimal.
        if (digit.starts_with("0x") || digit.starts_with("0X")) {
            throw UsageError("--sw: \"" + std::string(text) + "\": dotted digits are decimal, 0 to 15");
        }
        value = (value << 4) | static_cast<unsigned>(ParseNumber(digit, 15, "--sw digit"));
    }
    return static_cast<std::uint16_t>(value);
}

// The bytes of the image FILE, of which at most `limit` can go into the file: a larger image is refused
// as soon as it shows to be larger, before it is read whole into memory.
ByteBuffer ReadImage(const std::string& path, std::size_t limit, const std::string& tooLarge) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure("Cannot open image \"" + path + "\". " + std::generic_category().message(errno));
    }
    ByteBuffer bytes;
    char chunk[65536];
    // read fails on the last, short chunk but still sets gcount, so that tail is kept; the loop
    // ends once a read yields nothing. The size check comes before the insert, so the buffer never
    // grows past limit: with a limit of 288, a 300-byte image is refused on its first chunk.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        if (bytes.size() + static_cast<std::size_t>(in.gcount()) > limit) {
            throw Failure(tooLarge);
        }
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    // End of file sets failbit and eofbit but not badbit, so only a real read error reaches this
    // throw.
    if (in.bad()) {
        throw Failure("Cannot read image \"" + path + "\".");
    }
    return bytes;
}

// Command-line arguments, taken one by one; "--name=value" and "--name value" both work.
class Arguments {
public:
    // first skips the program name and the command, so with first = 2 the first argument taken is
    // argv[2].
    Arguments(int argc, char** argv, int first) : args_(argv + first, argv + argc) {}

    bool Done() const { return next_ >= args_.size(); }
    std::string Take() { return args_[next_++]; }

    // Returns the inline part of "--name=value" if there is one; otherwise it takes the next
    // argument whatever it looks like, so "--hw --pages" makes "--pages" the value. Resetting
    // inlineValue marks it as used, which Make checks afterwards to refuse a value given to a
    // flag.
    std::string Value(const std::string& option, std::optional<std::string>& inlineValue) {
        if (inlineValue) {
            std::string value = *inlineValue;
            inlineValue.reset();
            return value;
        }
        if (Done()) {
            throw UsageError(option + " needs a value");
        }
        return Take();
    }

private:
    std::vector<std::string> args_;
    std::size_t next_ = 0;
};

// Checked before any parsing. So --help or -h anywhere after the command shows that command's
// usage, even beside arguments that would be errors and even where it stands as an option's value.
bool WantsHelp(int argc, char** argv, int first) {
    return std::any_of(argv + first, argv + argc, [](const char* a) {
        return std::string_view(a) == "--help" || std::string_view(a) == "-h";
    });
}

int Info(int argc, char** argv) {
    if (WantsHelp(argc, argv, 2)) {
        std::cout << kInfoUsage;
        return kExitOk;
    }
    // Exactly one argument is allowed after "info", and it may not start with "--", so stray
    // options are refused instead of being read as a file name.
    if (argc != 3 || std::string_view(argv[2]).starts_with("--")) {
        throw UsageError(argc < 3 ? "info needs the FILE to show" : "info takes exactly one FILE");
    }
    const std::string path = argv[2];
    const UpdateFileResult r = ReadUpdateFile(path);
    if (!r.Ok) {
        std::cerr << r.Error << "\n";
        return kExitFailed;
    }
    const UpdatePackage& p = r.Package;
    std::vector<std::string> hardware;
    for (const std::uint16_t entry : p.HwRevisions) {
        hardware.push_back(HardwareLine(p.HwMajor, p.HwMinor, entry));
    }
    std::vector<std::string> software;
    for (const std::uint16_t entry : p.SwVersions) {
        software.push_back(SoftwareLine(entry));
    }
    // Sorted as strings, not by number, to give the text order the usage describes.
    std::sort(hardware.begin(), hardware.end());
    std::sort(software.begin(), software.end());

    // Each page record is 8 head bytes followed by 16-bit words, so a PageRecordSize of 72 shows
    // 32 data words. unsigned{} makes HwMajor print as a number even when its type is
    // character-sized.
    std::cout << "File: " << path << "\n"
              << "Size: " << r.FileSize << "\n"
              << "SHA-256: " << r.Sha256 << "\n"
              << "PageCount: " << r.PageCount << "\n"
              << "PageRecordSize: " << p.PageRecordSize << "\n"
              << "Data words per page: " << (p.PageRecordSize - 8) / 2 << "\n"
              << "HwMajor: " << unsigned{p.HwMajor} << "\n"
              << "HwMinor: " << p.HwMinor << "\n"
              << "HwCount: " << p.HwRevisions.size() << "\n"
              << "SwCount: " << p.SwVersions.size() << "\n"
              << "Hardware versions:\n";
    for (const std::string& line : hardware) {
        std::cout << "  " << line << "\n";
    }
    std::cout << "Software versions:\n";
    for (const std::string& line : software) {
        std::cout << "  " << line << "\n";
    }
    return kExitOk;
}

int Make(int argc, char** argv) {
    if (WantsHelp(argc, argv, 2)) {
        std::cout << kMakeUsage;
        return kExitOk;
    }
    // Options and the single OUT may come in any order; a later option of the same name overrides
    // an earlier one.
    Arguments args(argc, argv, 2);
    UpdateFileLayout layout;
    std::optional<std::string> out;
    std::optional<std::string> imagePath;
    bool pagesGiven = false;
    bool patternGiven = false;
    while (!args.Done()) {
        std::string option = args.Take();
        // A word not starting with "--" that was not taken as an option's value is OUT; a second
        // such word is an error.
        if (!option.starts_with("--")) {
            if (out) {
                throw UsageError("make takes one OUT file; \"" + option + "\" is extra");
            }
            out = option;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Splits at the first '=', so "--hw=5,6" gives option "--hw" and value "5,6", and a value
        // may itself hold '='.
        if (const std::size_t eq = option.find('='); eq != std::string::npos) {
            inlineValue = option.substr(eq + 1);
            option.resize(eq);
        }
        // Takes this option's value, inline or next, and range-checks it under the option's name.
        // Each max below matches the width of the field the value is cast to, so those casts keep
        // the whole value.
        const auto number = [&](std::uint64_t max) {
            return ParseNumber(args.Value(option, inlineValue), max, option);
        };
        if (option == "--pages") {
            layout.PageCount = static_cast<std::uint16_t>(number(0xFFFF));
            pagesGiven = true;
        } else if (option == "--record-size") {
            layout.PageRecordSize = static_cast<std::uint16_t>(number(0xFFFF));
        } else if (option == "--hw-major") {
            layout.HwMajor = static_cast<std::uint8_t>(number(0xFF));
        } else if (option == "--hw-minor") {
            layout.HwMinor = static_cast<std::uint16_t>(number(0xFFFF));
        } else if (option == "--hw") {
            // Each --hw replaces the whole list, default included, instead of adding to it; --sw
            // below does the same.
            layout.HwRevisions.clear();
            const std::string list = args.Value(option, inlineValue);
            for (const std::string_view item : SplitList(list)) {
                layout.HwRevisions.push_back(static_cast<std::uint16_t>(ParseNumber(item, 0xFFFF, "--hw")));
            }
        } else if (option == "--sw") {
            layout.SwVersions.clear();
            const std::string list = args.Value(option, inlineValue);
            for (const std::string_view item : SplitList(list)) {
                layout.SwVersions.push_back(ParseSoftwareVersion(item));
            }
        } else if (option == "--image") {
            // Only the path is kept here; the image is read after all options, so --pages and
            // --record-size may come after --image.
            imagePath = args.Value(option, inlineValue);
        } else if (option == "--pattern") {
            layout.PatternSeed = static_cast<std::uint32_t>(number(0xFFFFFFFF));
            patternGiven = true;
        } else if (option == "--trailing") {
            layout.TrailingBytes = static_cast<std::size_t>(number(std::uint64_t{1} << 32));
        } else if (option == "--truncate") {
            layout.Truncate = static_cast<std::size_t>(number(std::uint64_t{1} << 40));
        } else if (option == "--hw-count-override") {
            layout.HwCountOverride = static_cast<std::uint16_t>(number(0xFFFF));
        } else if (option == "--sw-count-override") {
            layout.SwCountOverride = static_cast<std::uint16_t>(number(0xFFFF));
        } else if (option == "--bad-magic") {
            layout.BadMagic = true;
        } else if (option == "--no-pad") {
            layout.PadToMinimum = false;
        } else {
            throw UsageError("unknown option " + option);
        }
        // An inline value the option did not take, as in "--bad-magic=1", is refused.
        if (inlineValue) {
            throw UsageError(option + " takes no value");
        }
    }
    if (!out) {
        throw UsageError("make needs the OUT file to write");
    }
    // Refuses lists longer than 65535 entries, the same range the count overrides accept.
    if (layout.HwRevisions.size() > 0xFFFF || layout.SwVersions.size() > 0xFFFF) {
        throw UsageError("a version list holds at most 65535 entries");
    }
    if (imagePath) {
        if (patternGiven) {
            throw UsageError("--image and --pattern exclude each other");
        }
        // A zero from RecordBytes is refused with a message asking for a --record-size of at least
        // 8, since the image could not be cut into records of no size.
        const std::size_t record = RecordBytes(layout.PageRecordSize);
        if (record == 0) {
            throw UsageError("--image needs a --record-size of at least 8");
        }
        // An image too large for the pages is refused before it is read: from its size when it is a
        // plain file, or as soon as more arrives than fits (a pipe).
        const std::size_t pages = pagesGiven ? layout.PageCount : 0xFFFF;
        // Builds the refusal text for both cases: with --pages it names that count, and without it
        // the 65535-page cap.
        const auto tooLarge = [&](const std::string& holds) {
            return pagesGiven
                       ? "image \"" + *imagePath + "\" holds " + holds + ", more than " +
                             std::to_string(pages) + " pages of " + std::to_string(record) + " bytes"
                       : "image \"" + *imagePath + "\" holds " + holds + ", more than 65535 pages of " +
                             std::to_string(record) + " bytes; at most 65535 fit a file";
        };
        // file_size reports an error instead of throwing for a missing name or for anything but a
        // plain file, such as a pipe. In that case this check is skipped and ReadImage enforces
        // the same limit while reading. For example, --pages 4 with 72-byte records allows 288
        // bytes.
        std::error_code error;
        if (const std::uintmax_t size = std::filesystem::file_size(*imagePath, error);
            !error && size > pages * record) {
            throw Failure(tooLarge(std::to_string(size) + " bytes"));
        }
        layout.Image = ReadImage(*imagePath, pages * record, tooLarge("more bytes"));
        if (!pagesGiven) {
            // Rounds up so a short last record is still a page: 300 bytes in 72-byte records gives
            // (300 + 71) / 72 = 5 pages. The cap above keeps the count within 65535, and an empty
            // image gives 0.
            layout.PageCount = static_cast<std::uint16_t>((layout.Image->size() + record - 1) / record);
        }
    }
    // Made piece by piece straight into the file, whatever its size; the file is replaced only once it
    // is complete, by the rules of the program's own files.
    std::string reason;
    // ReplaceFile gets the expected size from UpdateFileSize and a producer that passes each piece
    // ProduceUpdateData emits to the sink, handing the sink's result back. On false, reason holds
    // the text used in the error.
    const bool written = OwnFiles::ReplaceFile(
        *out,
        [&layout](const OwnFiles::ByteSink& put) {
            return ProduceUpdateData(
                layout, [&put](const std::uint8_t* bytes, std::size_t count) { return put(bytes, count); });
        },
        UpdateFileSize(layout), reason);
    if (!written) {
        throw Failure(FileErrorText("Cannot write the file", *out, reason));
    }
    // PageCount is the count written, including one worked out from --image.
    std::cout << "Wrote " << *out << ": " << layout.PageCount << " pages, PageRecordSize "
              << layout.PageRecordSize << "\n";
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) {
            std::cerr << kMainUsage;
            return kExitUsage;
        }
        // argv[1] is always the command; Info and Make parse their own arguments from argv[2] on.
        const std::string_view command = argv[1];
        if (command == "--help" || command == "-h" || command == "help") {
            std::cout << kMainUsage;
            return kExitOk;
        }
        if (command == "info") {
            return Info(argc, argv);
        }
        if (command == "make") {
            return Make(argc, argv);
        }
        throw UsageError("unknown command \"" + std::string(command) + "\"");
    } catch (const UsageError& e) {
        std::cerr << "pagewright-fwu: " << e.what() << "\nRun \"pagewright-fwu --help\" for usage.\n";
        return kExitUsage;
    } catch (const Failure& e) {
        std::cerr << "pagewright-fwu: " << e.what() << "\n";
        return kExitFailed;
    } catch (const std::exception& e) {
        std::cerr << "pagewright-fwu: " << e.what() << "\n";
        return kExitFailed;
    }
}
