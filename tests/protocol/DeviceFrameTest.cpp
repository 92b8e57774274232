// Device frames: their check, the resynchronising receive scan, and page frame building.
#include "protocol/DeviceFrame.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The page request for page 0 from an instrument whose HwMajor is 255.
const ByteBuffer kWorkedFrame = {0x55, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x13, 0x7E};

// Copies a frame's fixed-size bytes into a ByteBuffer so frames compare with buffers and with each
// other.
ByteBuffer Bytes(const DeviceFrame& frame) {
    return ByteBuffer(frame.Bytes.begin(), frame.Bytes.end());
}

ByteBuffer Join(std::initializer_list<ByteBuffer> parts) {
    ByteBuffer all;
    for (const ByteBuffer& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Fixes every header field except type and page word, so frames built here differ only in those
// two fields.
ByteBuffer Frame(std::uint8_t type, std::uint16_t PageWord) {
    return Bytes(MakeDeviceFrame(type, 0x1A05, 1000, 5, 2, PageWord));
}

// Every frame handed to the handler, as bytes.
struct Recorder {
    std::vector<ByteBuffer> Frames;
    // The handler holds a pointer to this Recorder, so the Recorder must outlive every ScanFrames
    // call that uses it.
    FrameHandler Handler() {
        return [this](const DeviceFrame& frame) { Frames.push_back(Bytes(frame)); };
    }
};

TEST(DeviceFrame, WorkedFramePasses) {
    ByteBuffer buffer = kWorkedFrame;
    Recorder seen;
    ScanFrames(buffer, seen.Handler());
    ASSERT_EQ(seen.Frames.size(), 1u);
    EXPECT_EQ(seen.Frames[0], kWorkedFrame);
    EXPECT_TRUE(buffer.empty());
}

// Byte 0 is the start byte. Changing any of the nine checked bytes or the two check bytes to any
// other value must hand on nothing, which gives 11 × 255 = 2805 variants.
TEST(DeviceFrame, AnySingleChangeOfBytes1To11Fails) {
    for (std::size_t at = 1; at < DeviceFrameSize; ++at) {
        for (unsigned value = 0; value < 256; ++value) {
            if (value == kWorkedFrame[at]) {
                continue;
            }
            ByteBuffer buffer = kWorkedFrame;
            buffer[at] = static_cast<std::uint8_t>(value);
            bool handled = false;
            // Only whether a frame is handed on matters here; the leftover buffer is not examined.
            ScanFrames(buffer, [&handled](const DeviceFrame&) { handled = true; });
            ASSERT_FALSE(handled) << "byte " << at << " = " << value;
        }
    }
}

TEST(DeviceFrame, MakeDeviceFrameLaysOutFieldsAndCheck) {
    // Multi-byte fields are stored low byte first: 0x1A05 becomes 05 1A at bytes 2–3, 0x03E8
    // becomes E8 03, and page word 0xB123 becomes 23 B1 at bytes 8–9. The check covers bytes 1 to
    // 9.
    EXPECT_EQ(Bytes(MakeDeviceFrame(FramePageRequest, 0, 0, 0, 0xFF, 0)), kWorkedFrame);
    const DeviceFrame frame = MakeDeviceFrame(FramePageRequest, 0x1A05, 0x03E8, 7, 2, 0xB123);
    EXPECT_EQ(Bytes(frame), (ByteBuffer{0x55, 0x02, 0x05, 0x1A, 0xE8, 0x03, 0x07, 0x02, 0x23, 0xB1,
                                        frame.Bytes[10], frame.Bytes[11]}));
    EXPECT_EQ(frame.Check(), Crc16BitSerial(0, frame.Bytes.data() + 1, 9));
    EXPECT_EQ(frame.FrameType(), FramePageRequest);
    EXPECT_EQ(frame.SwVersion(), 0x1A05);
    EXPECT_EQ(frame.HwMinor(), 1000);
    EXPECT_EQ(frame.HwRevision(), 7);
    EXPECT_EQ(frame.HwMajor(), 2);
    EXPECT_EQ(frame.PageWord(), 0xB123);
    // Page word 0xB123 splits into its low 12 bits, 0x123, as the page number and its top 4 bits,
    // 0xB, as the flags.
    EXPECT_EQ(frame.PageNumber(), 0x123);
    EXPECT_EQ(frame.PageFlags(), 0xB);
}

// Each frame carries a different page number, from 1 to 4, so any mix-up shows in the comparisons.
const ByteBuffer kF1 = Frame(FramePageRequest, 1);
const ByteBuffer kF2 = Frame(FrameProgress, 2);
const ByteBuffer kF3 = Frame(FrameDefective, 3);
const ByteBuffer kOdd = Frame(9, 4); // a type the procedure does not know: still handed on

ByteBuffer Head(const ByteBuffer& b, std::size_t n) {
    return ByteBuffer(b.begin(), b.begin() + static_cast<long>(n));
}
ByteBuffer Tail(const ByteBuffer& b, std::size_t from) {
    return ByteBuffer(b.begin() + static_cast<long>(from), b.end());
}
// Flipping the lowest bit of the last check byte fails the check but keeps the start byte, which
// makes a false start.
ByteBuffer BadCheck(ByteBuffer b) {
    b[11] ^= 0x01;
    return b;
}

struct ScanCase {
    const char* Name;
    ByteBuffer Input;
    std::vector<ByteBuffer> Handled;
    ByteBuffer Left;
};

// These cases pin down the scan rules: under twelve bytes stay untouched; twelve or more without a
// start byte are all dropped; a trailing partial frame is kept while noise before it goes; and a
// rejected candidate costs only its start byte.
const ScanCase kScanCases[] = {
    {"Empty", {}, {}, {}},
    {"ElevenBytesWithoutStartUntouched", ByteBuffer(11, 0xAA), {}, ByteBuffer(11, 0xAA)},
    {"ElevenBytesOfAFrameUntouched", Head(kF1, 11), {}, Head(kF1, 11)},
    {"TwelveBytesWithoutStartDropped", ByteBuffer(12, 0x00), {}, {}},
    {"ManyBytesWithoutStartDropped", ByteBuffer(100, 0x54), {}, {}},
    {"GarbagePrefixDropped", Join({{0x00, 0x12, 0xAA, 0xFF}, kF1}), {kF1}, {}},
    {"BackToBackInOrder", Join({kF1, kF2, kF3}), {kF1, kF2, kF3}, {}},
    {"NoiseBetweenFrames", Join({kF1, {0x01, 0x02}, kF2, {0x00}, kF3}), {kF1, kF2, kF3}, {}},
    {"TrailingPartialKept", Join({kF1, kF2, Head(kF3, 7)}), {kF1, kF2}, Head(kF3, 7)},
    {"NoiseBeforeTrailingPartialDropped",
     Join({kF1, ByteBuffer(20, 0x11), Head(kF3, 5)}),
     {kF1},
     Head(kF3, 5)},
    // A rejected candidate costs exactly its start byte.
    {"FalseStartDropsOneByte", BadCheck(kF1), {}, Tail(BadCheck(kF1), 1)},
    // 55 AA 55 and then a frame: the first two 0x55 are false starts inside the frame's first 12 bytes.
    {"FrameInsideRejectedBytes", Join({{0x55, 0xAA, 0x55}, kF2}), {kF2}, {}},
    {"FrameStartingAtSecondByteOfFalseStart", Join({{0x55}, kF3}), {kF3}, {}},
    {"UnknownTypeHandedOn", Join({kOdd, kF1}), {kOdd, kF1}, {}},
    {"BadFrameThenGood", Join({BadCheck(kF1), kF2}), {kF2}, {}},
};

class ScanFramesCases : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanFramesCases, HandsGoodFramesAndKeepsTheRest) {
    ByteBuffer buffer = GetParam().Input;
    Recorder seen;
    ScanFrames(buffer, seen.Handler());
    EXPECT_EQ(seen.Frames, GetParam().Handled);
    EXPECT_EQ(buffer, GetParam().Left);
}

// With a noise handler the scan does the same, and every byte it consumed is told exactly once, in stream
// order: the noise and the handled frames put together give the input up to what is left.
TEST_P(ScanFramesCases, TellsEveryDroppedByteInOrder) {
    ByteBuffer buffer = GetParam().Input;
    ByteBuffer told;
    std::vector<ByteBuffer> frames;
    ScanFrames(
        buffer,
        [&](const DeviceFrame& frame) {
            frames.push_back(Bytes(frame));
            told.insert(told.end(), frame.Bytes.begin(), frame.Bytes.end());
        },
        [&](const std::uint8_t* bytes, std::size_t count) {
            // Every noise report must carry at least one byte.
            ASSERT_GT(count, 0u);
            told.insert(told.end(), bytes, bytes + count);
        });
    EXPECT_EQ(frames, GetParam().Handled);
    EXPECT_EQ(buffer, GetParam().Left);
    // The consumed part is the input minus what is left; for example, TrailingPartialKept consumes
    // 24 bytes (kF1 and kF2) and keeps 7.
    EXPECT_EQ(told, Head(GetParam().Input, GetParam().Input.size() - buffer.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, ScanFramesCases, testing::ValuesIn(kScanCases),
                         [](const testing::TestParamInfo<ScanCase>& param) {
                             return std::string(param.param.Name);
                         });

TEST(ScanFrames, FrameSplitOverTwoDeliveries) {
    // Every split point from 1 to 11 is tried. The first call must hand on nothing and keep the
    // partial frame, and the second call completes it and empties the buffer.
    for (std::size_t split = 1; split < DeviceFrameSize; ++split) {
        ByteBuffer buffer = Join({{0x00, 0x01}, Head(kF1, split)});
        Recorder seen;
        ScanFrames(buffer, seen.Handler());
        EXPECT_TRUE(seen.Frames.empty());
        buffer.insert(buffer.end(), kF1.begin() + static_cast<long>(split), kF1.end());
        ScanFrames(buffer, seen.Handler());
        ASSERT_EQ(seen.Frames.size(), 1u) << "split " << split;
        EXPECT_EQ(seen.Frames[0], kF1);
        EXPECT_TRUE(buffer.empty());
    }
}

struct HandlerFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST(ScanFrames, HandlerErrorLeavesThatFrameAndLaterOnes) {
    // Two noise bytes, kF1, one noise byte, kF2, kF3 and four bytes of a partial frame; the
    // handler fails on kF2.
    ByteBuffer buffer = Join({{0x01, 0x02}, kF1, {0x03}, kF2, kF3, Head(kF1, 4)});
    std::vector<ByteBuffer> seen;
    const auto failOnSecond = [&seen](const DeviceFrame& frame) {
        seen.push_back(Bytes(frame));
        if (seen.size() == 2) {
            throw HandlerFailure("Defective instrument");
        }
    };
    EXPECT_THROW(ScanFrames(buffer, failOnSecond), HandlerFailure);
    EXPECT_EQ(seen, (std::vector<ByteBuffer>{kF1, kF2}));
    // Bytes before the failing frame are consumed; the frame itself and everything after it stay.
    EXPECT_EQ(buffer, Join({kF2, kF3, Head(kF1, 4)}));
}

TEST(ScanFrames, NoiseIsToldBeforeTheFrameAfterIt) {
    // The start byte 0x55 followed by 0xAA is a false start, so it joins the two bytes before it
    // as noise.
    ByteBuffer buffer = Join({{0x01, 0x02, 0x55, 0xAA}, kF2, {0x03}});
    std::vector<std::string> events;
    ScanFrames(
        buffer,
        [&](const DeviceFrame& frame) { events.push_back("frame " + std::to_string(frame.PageNumber())); },
        [&](const std::uint8_t*, std::size_t count) { events.push_back("noise " + std::to_string(count)); });
    // Two bytes, a false start and the byte after it go as one run of noise, told before the frame.
    EXPECT_EQ(events, (std::vector<std::string>{"noise 4", "frame 2"}));
    EXPECT_EQ(buffer, ByteBuffer{0x03});
}

TEST(ScanFrames, HandlerErrorOnFirstFrameKeepsItAtTheFront) {
    // The thirty zero bytes are dropped before the handler fails, which leaves kF1 at the front.
    ByteBuffer buffer = Join({ByteBuffer(30, 0x00), kF1, kF2});
    EXPECT_THROW(ScanFrames(buffer, [](const DeviceFrame&) { throw HandlerFailure("stop"); }),
                 HandlerFailure);
    EXPECT_EQ(buffer, Join({kF1, kF2}));
}

// A long stream of frames and noise without start bytes, delivered in random pieces: every frame is
// handed on exactly once, in order.
TEST(ScanFrames, RandomDeliveriesOfFramesAndNoise) {
    // A fixed seed makes the frames, the noise and the piece sizes the same on every run.
    std::mt19937 random(42);
    ByteBuffer stream;
    std::vector<ByteBuffer> sent;
    for (int i = 0; i < 2000; ++i) {
        const std::size_t noise = random() % 15;
        for (std::size_t n = 0; n < noise; ++n) {
            std::uint8_t b = static_cast<std::uint8_t>(random());
            // Noise never contains a start byte, so no false start can begin in the noise; a noise
            // byte equal to FrameStart is replaced.
            stream.push_back(b == FrameStart ? 0x56 : b);
        }
        // HwRevision and HwMajor of 0x55 put start-byte values inside every frame, and page word i
        // makes each frame distinct (up to 1999, within the 12-bit page number).
        sent.push_back(Bytes(MakeDeviceFrame(
            static_cast<std::uint8_t>(random() % 5), static_cast<std::uint16_t>(random()),
            static_cast<std::uint16_t>(random()), 0x55, 0x55, static_cast<std::uint16_t>(i))));
        stream.insert(stream.end(), sent.back().begin(), sent.back().end());
    }
    ByteBuffer buffer;
    Recorder seen;
    std::size_t at = 0;
    while (at < stream.size()) {
        // Each piece is 1 to 80 bytes, cut short at the end of the stream.
        const std::size_t piece = std::min<std::size_t>(1 + random() % 80, stream.size() - at);
        buffer.insert(buffer.end(), stream.begin() + static_cast<long>(at),
                      stream.begin() + static_cast<long>(at + piece));
        at += piece;
        ScanFrames(buffer, seen.Handler());
        // After each scan less than a whole frame remains, so a complete good frame is never held
        // back.
        ASSERT_LT(buffer.size(), DeviceFrameSize);
    }
    EXPECT_EQ(seen.Frames, sent);
}

// A page as the update file holds it: its head and its data words.
struct Page {
    PageHead Head{};
    std::vector<std::uint16_t> Data;
};

TEST(PageFrame, WorkedFrame) {
    Page page;
    page.Head = {0, 1, 2, 3, 4, 5, 6, 7};
    page.Data = {0x1234, 0xABCD};
    // Layout: start byte, type 0x03, page word low byte first, the eight head bytes, each data
    // word low byte first, and a two-byte check.
    EXPECT_EQ(BuildPageFrame(0x0001, page.Head, page.Data),
              (ByteBuffer{0x55, 0x03, 0x01, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x34, 0x12,
                          0xCD, 0xAB, 0xA1, 0xC1}));
}

// Reads the last two bytes of a frame as a 16-bit value, low byte first.
std::uint16_t TrailingCheck(const ByteBuffer& frame) {
    return static_cast<std::uint16_t>(frame[frame.size() - 2] | (frame[frame.size() - 1] << 8));
}

TEST(PageFrame, EmptyPageGivesFourteenBytesAndKeepsFlags) {
    Page page;
    page.Head = {9, 8, 7, 6, 5, 4, 3, 2};
    const ByteBuffer frame = BuildPageFrame(0xF123, page.Head, page.Data);
    ASSERT_EQ(frame.size(), 14u);
    EXPECT_EQ(Head(frame, 12), (ByteBuffer{0x55, 0x03, 0x23, 0xF1, 9, 8, 7, 6, 5, 4, 3, 2}));
    // The check covers everything after the start byte and before the check itself, which is 11
    // bytes for an empty page.
    EXPECT_EQ(TrailingCheck(frame), Crc16BitSerial(0, frame.data() + 1, 11));
}

TEST(PageFrame, LongestPageIsCheckedOverAllItsBytes) {
    Page page;
    page.Data.resize(MaxPageDataWords);
    for (std::size_t i = 0; i < page.Data.size(); ++i) {
        page.Data[i] = static_cast<std::uint16_t>(i * 2654435761u);
    }
    const ByteBuffer frame = BuildPageFrame(7, page.Head, page.Data);
    ASSERT_EQ(frame.size(), 14 + 2 * MaxPageDataWords);
    // At the maximum size the checked span (all but the start byte and the two check bytes) is
    // exactly 65535 bytes, which puts MaxPageDataWords at 32762.
    EXPECT_EQ(frame.size() - 3, 65535u);
    EXPECT_EQ(TrailingCheck(frame), Crc16BitSerial(0, frame.data() + 1, 65535));
    // The last data word's low byte sits two bytes before the check, so words stay low byte first
    // right up to the end.
    EXPECT_EQ(frame[frame.size() - 4], static_cast<std::uint8_t>(page.Data.back() & 0xFF));
}

TEST(PageFrame, PageTooLongForTheCheckIsRefused) {
    Page page;
    page.Data.resize(MaxPageDataWords + 1);
    // One word more makes the checked span 65537 bytes, and BuildPageFrame throws length_error
    // rather than building the frame.
    EXPECT_THROW(BuildPageFrame(0, page.Head, page.Data), std::length_error);
}

} // namespace
