// Fuzz target: the update file reader over bytes in memory, and page frames built from what it accepts.
#include "package/UpdateFile.h"
#include "protocol/Crc16.h"
#include "protocol/DeviceFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Builds a frame from a page the reader accepted and checks its size and check value: 14 bytes of
// framing plus two per data word (4 words give 22 bytes), with a CRC over every byte after the
// start byte up to the last two, stored low byte first.
void CheckPageFrame(std::int32_t key, const TVarLoadPage& page) {
    const ByteBuffer frame = BuildPageFrame(static_cast<std::uint16_t>(key), page.Head, page.Data);
    Require(frame.size() == 14 + 2 * page.Data.size());
    Require(frame[0] == FrameStart && frame[1] == FramePageData);
    const auto check = static_cast<std::uint16_t>(frame[frame.size() - 2] | (frame[frame.size() - 1] << 8));
    Require(check == Crc16(0, frame.data() + 1, static_cast<std::uint16_t>(frame.size() - 3)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const UpdateFileResult r = ReadUpdateData(data, size);
    // A rejected file must give exactly BadFileFormat and a package equal to an empty one.
    if (!r.Ok) {
        Require(r.Error == BadFileFormat);
        Require(r.Package == UpdatePackage{});
        return 0;
    }
    const UpdatePackage& p = r.Package;
    Require(r.Error.empty());
    Require(p.PageRecordSize >= 8 && p.PageRecordSize <= 65533);
    Require(p.HwRevisions.size() <= 20);
    Require(p.PageMap.size() == r.PageCount);
    // Each page record has 8 bytes before its data words, so a record size of 40 gives 16 words.
    const std::size_t words = (p.PageRecordSize - 8) / 2;
    // Everything the package holds came from the input.
    Require(26 + 2 * (p.HwRevisions.size() + p.SwVersions.size()) + 2 + r.PageCount * (8 + 2 * words) <=
            size);
    std::int32_t expected = 0;
    // Keys must run 0, 1, 2, … with no gap.
    for (const auto& [key, page] : p.PageMap) {
        Require(key == expected++);
        Require(page.Data.size() == words);
    }
    // Framing the first and last page covers the smallest and largest key.
    if (!p.PageMap.empty()) {
        CheckPageFrame(p.PageMap.begin()->first, p.PageMap.begin()->second);
        CheckPageFrame(p.PageMap.rbegin()->first, p.PageMap.rbegin()->second);
    }
    for (const std::uint16_t v : p.SwVersions) {
        Require(!SoftwareLine(v).empty());
    }
    return 0;
}
