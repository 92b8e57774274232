// DeviceFrame building, the resynchronising receive scan and PageFrame building.
#include "protocol/DeviceFrame.h"

#include "protocol/Crc16.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

constexpr std::size_t kCheckedBytes = DeviceFrameSize - 3; // bytes 1 to 9
constexpr std::size_t kPageFrameOverhead = 14;             // start, type, PageWord, head, check

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFFu);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

bool CheckMatches(const std::uint8_t* frame) {
    const auto expected = static_cast<std::uint16_t>(frame[10] | (frame[11] << 8));
    return Crc16(0, frame + 1, static_cast<std::uint16_t>(kCheckedBytes)) == expected;
}

// Removes the consumed front of the buffer once, when the scan ends by any path; erasing per frame would
// move the rest of the buffer for every frame.
class ConsumedFront {
public:
    ConsumedFront(ByteBuffer& buffer, std::size_t& consumed) : Buffer(buffer), Consumed(consumed) {}
    ConsumedFront(const ConsumedFront&) = delete;
    ConsumedFront& operator=(const ConsumedFront&) = delete;
    ~ConsumedFront() {
        const std::size_t count = std::min(Consumed, Buffer.size());
        Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(count));
    }

private:
    ByteBuffer& Buffer;
    std::size_t& Consumed;
};

} // namespace

DeviceFrame MakeDeviceFrame(std::uint8_t FrameType, std::uint16_t SwVersion, std::uint16_t HwMinor,
                            std::uint8_t HwRevision, std::uint8_t HwMajor, std::uint16_t PageWord) {
    DeviceFrame frame;
    auto& b = frame.Bytes;
    b[0] = FrameStart;
    b[1] = FrameType;
    PutWord(&b[2], SwVersion);
    PutWord(&b[4], HwMinor);
    b[6] = HwRevision;
    b[7] = HwMajor;
    PutWord(&b[8], PageWord);
    PutWord(&b[10], Crc16(0, &b[1], static_cast<std::uint16_t>(kCheckedBytes)));
    return frame;
}

void ScanFrames(ByteBuffer& buffer, const FrameHandler& handler) {
    ScanFrames(buffer, handler, NoiseHandler());
}

void ScanFrames(ByteBuffer& buffer, const FrameHandler& handler, const NoiseHandler& noise) {
    std::size_t pos = 0;
    std::size_t noiseFrom = 0; // the bytes from here to pos are dropped
    const auto tellNoise = [&] {
        if (noise && pos > noiseFrom) {
            noise(buffer.data() + noiseFrom, pos - noiseFrom);
        }
        noiseFrom = pos;
    };
    const ConsumedFront eraseOnExit(buffer, pos);
    while (buffer.size() - pos >= DeviceFrameSize) {
        const auto from = buffer.begin() + static_cast<std::ptrdiff_t>(pos);
        pos = static_cast<std::size_t>(std::find(from, buffer.end(), FrameStart) - buffer.begin());
        if (buffer.size() - pos < DeviceFrameSize) {
            break;
        }
        const std::uint8_t* candidate = buffer.data() + pos;
        if (!CheckMatches(candidate)) {
            ++pos; // a false start costs one byte; a frame may begin inside the rejected ones
            continue;
        }
        tellNoise();
        DeviceFrame frame;
        std::copy(candidate, candidate + DeviceFrameSize, frame.Bytes.begin());
        handler(frame); // on an exception the frame stays: pos still points at it
        pos += DeviceFrameSize;
        if (pos > buffer.size()) {
            pos = buffer.size();
        }
        noiseFrom = pos;
    }
    tellNoise();
}

ByteBuffer BuildPageFrame(std::uint16_t PageWord, const PageHead& Head, std::span<const std::uint16_t> Data) {
    const std::size_t words = Data.size();
    if (words > MaxPageDataWords) {
        throw std::length_error("A page of " + std::to_string(words) +
                                " data words is too long for a page frame.");
    }
    ByteBuffer frame(kPageFrameOverhead + 2 * words);
    frame[0] = FrameStart;
    frame[1] = FramePageData;
    PutWord(&frame[2], PageWord);
    std::copy(Head.begin(), Head.end(), frame.begin() + 4);
    std::uint8_t* at = frame.data() + 12;
    for (const std::uint16_t word : Data) {
        PutWord(at, word);
        at += 2;
    }
    const std::size_t covered = frame.size() - 3;
    PutWord(at, Crc16(0, frame.data() + 1, static_cast<std::uint16_t>(covered)));
    return frame;
}
