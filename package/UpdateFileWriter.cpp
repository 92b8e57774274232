// Writing update files from a description: header, both lists, page records from an image or a pattern.
#include "package/UpdateFileWriter.h"

#include "common/FileErrorText.h"
#include "common/FilePath.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

// The same sizes as the reader's HeaderSize, PageHeadSize and MinimumSizeBase, so files made here
// pass its length checks unless a test asks otherwise.
constexpr std::size_t kHeaderSize = 26;
constexpr std::size_t kPageHeadSize = 8;
constexpr std::size_t kMinimumSizeBase = 282;
// Written past the end of an Image, in the minimum-length padding and as trailing bytes.
constexpr std::uint8_t kFill = 0xFF;
// The piece ProduceUpdateData hands over at a time.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Appends low byte first: 0x1A05 becomes 05 1A, the order the reader's Word decodes.
void PutWord(ByteBuffer& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Overwrites bytes at and at + 1 in place, so the buffer must already reach that far, as the
// zeroed header does.
void PutWordAt(ByteBuffer& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value & 0xFFu);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// splitmix64: a fixed, portable sequence, so a seed always gives the same file.
std::uint64_t Mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Seeding from both seed and page makes each page's bytes independent of the other pages: seed 1
// and page 2 start at 0x10002. Each Mix call yields 8 bytes, low byte first, so 72 bytes take 9
// calls; the unused bytes of a final partial call are dropped.
void AppendPattern(ByteBuffer& out, std::uint32_t seed, std::uint16_t page, std::size_t count) {
    std::uint64_t state = (std::uint64_t{seed} << 16) | page;
    while (count > 0) {
        state = Mix(state);
        std::uint64_t bits = state;
        for (int i = 0; i < 8 && count > 0; ++i, --count) {
            out.push_back(static_cast<std::uint8_t>(bits & 0xFFu));
            bits >>= 8;
        }
    }
}

void AppendRecord(ByteBuffer& out, const UpdateFileLayout& layout, std::uint16_t page) {
    // Rounds the data part down to whole words as the reader does, so a PageRecordSize of 73 still
    // lays out 72 bytes.
    const std::size_t count = RecordBytes(layout.PageRecordSize);
    if (!layout.Image) {
        AppendPattern(out, layout.PatternSeed, page, count);
        return;
    }
    const ByteBuffer& image = *layout.Image;
    // Page k starts at byte k * count, clipped to the image: with a 100-byte image and 72-byte
    // records, page 1 copies 28 bytes and pads 44, and page 2 is all 0xFF.
    const std::size_t from = std::min(image.size(), std::size_t{page} * count);
    const std::size_t copied = std::min(count, image.size() - from);
    out.insert(out.end(), image.begin() + static_cast<std::ptrdiff_t>(from),
               image.begin() + static_cast<std::ptrdiff_t>(from + copied));
    out.insert(out.end(), count - copied, kFill);
}

} // namespace

std::size_t RecordBytes(std::uint16_t PageRecordSize) {
    if (PageRecordSize < kPageHeadSize) {
        return 0;
    }
    return kPageHeadSize + 2 * ((PageRecordSize - kPageHeadSize) / 2);
}

ByteBuffer PageRecord(const UpdateFileLayout& layout, std::uint16_t page) {
    ByteBuffer record;
    record.reserve(RecordBytes(layout.PageRecordSize));
    AppendRecord(record, layout, page);
    return record;
}

std::uint64_t UpdateFileSize(const UpdateFileLayout& layout) {
    // The header's count, on which the reader bases its minimum length, even when it disagrees
    // with the list written.
    const std::uint16_t hwCount =
        layout.HwCountOverride.value_or(static_cast<std::uint16_t>(layout.HwRevisions.size()));
    // Uses the lists as actually written, whatever counts the header claims; the defaults give 26
    // + 2 + 2 + 2 + 4 * 72 = 320 bytes, above the padded minimum of 283.
    const std::uint64_t body = kHeaderSize + 2 * std::uint64_t{layout.HwRevisions.size()} +
                               2 * std::uint64_t{layout.SwVersions.size()} + 2 +
                               std::uint64_t{layout.PageCount} * RecordBytes(layout.PageRecordSize);
    const std::uint64_t minimum = layout.PadToMinimum ? hwCount + kMinimumSizeBase : 0;
    const std::uint64_t whole = std::max(body, minimum) + layout.TrailingBytes;
    // Truncation is clamped, so cutting more than the whole file yields an empty file.
    return whole - std::min<std::uint64_t>(layout.Truncate, whole);
}

bool ProduceUpdateData(const UpdateFileLayout& layout,
                       const std::function<bool(const std::uint8_t* bytes, std::size_t count)>& put) {
    const std::uint16_t hwCount =
        layout.HwCountOverride.value_or(static_cast<std::uint16_t>(layout.HwRevisions.size()));
    const std::uint16_t swCount =
        layout.SwCountOverride.value_or(static_cast<std::uint16_t>(layout.SwVersions.size()));
    const std::uint64_t minimum = layout.PadToMinimum ? hwCount + kMinimumSizeBase : 0;
    const std::uint64_t total = UpdateFileSize(layout); // truncation counted
    std::uint64_t handed = 0;                           // bytes given to `put`
    std::uint64_t laidOut = 0; // bytes laid out before the piece in hand, truncation not counted
    ByteBuffer piece;
    // Room for a full piece plus one record, since a record is appended whole before the piece is
    // checked.
    piece.reserve(kPieceBytes + RecordBytes(layout.PageRecordSize));
    const auto laid = [&] { return laidOut + piece.size(); };
    // Hands the piece over once it is full (or at the end), cut where the truncated file ends.
    const auto handOver = [&](bool last) {
        // A piece is handed over only once it reaches 64 KiB, so it can run past that size by up
        // to a record or one fill step.
        if (piece.size() < kPieceBytes && !last) {
            return true;
        }
        laidOut += piece.size();
        // Only the bytes before the truncated end are passed on; once total is reached, count is 0
        // and put is no longer called, though laidOut keeps growing.
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - handed));
        if (count > 0 && !put(piece.data(), count)) {
            return false;
        }
        handed += count;
        piece.clear();
        return true;
    };
    const auto fill = [&](std::uint64_t count) {
        // Stops once the untruncated position reaches total, so padding beyond the cut is never
        // built.
        while (count > 0 && laid() < total) {
            const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(count, kPieceBytes));
            piece.insert(piece.end(), now, kFill);
            count -= now;
            if (!handOver(false)) {
                return false;
            }
        }
        return true;
    };

    // The header starts zeroed, the identifying text written over its front (its terminating zero is
    // already there).
    piece.resize(kHeaderSize, 0);
    // Both texts are nine characters, so byte 9 keeps its zero from the resize; bytes 10, 11, 16,
    // 17 and 20 also stay zero.
    const std::string_view magic = layout.BadMagic ? "boot_file" : "BOOT_FILE";
    std::copy(magic.begin(), magic.end(), piece.begin());
    PutWordAt(piece, 12, layout.PageCount);
    PutWordAt(piece, 14, layout.PageRecordSize);
    PutWordAt(piece, 18, layout.HwMinor);
    piece[21] = layout.HwMajor;
    PutWordAt(piece, 22, hwCount);
    PutWordAt(piece, 24, swCount);
    for (const std::uint16_t entry : layout.HwRevisions) {
        PutWord(piece, entry);
        if (!handOver(false)) {
            return false;
        }
    }
    for (const std::uint16_t entry : layout.SwVersions) {
        PutWord(piece, entry);
        if (!handOver(false)) {
            return false;
        }
    }
    PutWord(piece, 0); // the two bytes after the lists that readers skip
    // Stops building records once the laid-out bytes reach the truncated size, since none of the
    // rest would be handed over.
    for (std::uint32_t page = 0; page < layout.PageCount && laid() < total; ++page) {
        AppendRecord(piece, layout, static_cast<std::uint16_t>(page));
        if (!handOver(false)) {
            return false;
        }
    }
    // Padding up to the minimum comes first and the trailing bytes after it; when the pages
    // already reach the minimum, no padding is added.
    if (!fill(laid() < minimum ? minimum - laid() : 0) || !fill(layout.TrailingBytes)) {
        return false;
    }
    // Hands over whatever remains, even a piece under 64 KiB.
    return handOver(true);
}

ByteBuffer MakeUpdateData(const UpdateFileLayout& layout) {
    ByteBuffer out;
    out.reserve(static_cast<std::size_t>(UpdateFileSize(layout)));
    // This put never refuses, so ProduceUpdateData always runs to the end and its returned flag is
    // not needed.
    ProduceUpdateData(layout, [&out](const std::uint8_t* bytes, std::size_t count) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    });
    return out;
}

void WriteUpdateFile(const std::string& path, const UpdateFileLayout& layout) {
    const auto fail = [&path](int code) {
        throw std::runtime_error(
            FileErrorText("Cannot write the file", path, std::generic_category().message(code)));
    };
    errno = 0;
    std::filebuf file;
    // The trunc flag empties an existing file first; the fallback code gives a message when open
    // fails without setting errno.
    if (file.open(PathOf(path), std::ios::out | std::ios::binary | std::ios::trunc) == nullptr) {
        fail(errno != 0 ? errno : ENOENT);
    }
    // A short write makes put return false, which stops ProduceUpdateData at once.
    const bool written = ProduceUpdateData(layout, [&file](const std::uint8_t* bytes, std::size_t count) {
        return file.sputn(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(count)) ==
               static_cast<std::streamsize>(count);
    });
    if (!written) {
        fail(errno != 0 ? errno : EIO);
    }
    // Closing flushes any buffered bytes, so a failure here is also a failed write.
    if (file.close() == nullptr) {
        fail(errno != 0 ? errno : EIO);
    }
}
