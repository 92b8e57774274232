// The frame trace's lines and its writing out.
#include "run/FrameTrace.h"

#include "common/FileErrorText.h"
#include "platform/RecordFiles.h"
#include "run/RunRecord.h"

#include <cstdio>
#include <ctime>

namespace {

// Maps a device frame's type byte to the word shown in its trace line; any value not listed reads
// "unknown type", so such a frame is still traced.
const char* TypeName(std::uint8_t type) {
    switch (type) {
    case FrameProgress:
        return "progress";
    case FramePageRequest:
        return "page request";
    case FramePageData:
        return "page data";
    case FrameDefective:
        return "defect report";
    default:
        return "unknown type";
    }
}

} // namespace

// Reserving past kFlushAbove lets the text grow up to the point where EndLine writes it out
// without reallocating in steps.
TFrameTrace::TFrameTrace(std::string path, Clock::time_point start) : FPath(std::move(path)), Start(start) {
    Text.reserve(kFlushAbove + 4096);
}

// Every line starts with the time since Start in milliseconds with three decimals (so to the
// microsecond), right-aligned in ten digits, then the tag padded to six columns. Example: 1234567
// µs with tag "in" gives "      1234.567  in     ".
void TFrameTrace::Stamp(Clock::time_point now, std::string_view tag) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - Start).count();
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%10lld.%03lld  %-6.*s ", static_cast<long long>(micros / 1000),
                  static_cast<long long>(micros % 1000), static_cast<int>(tag.size()), tag.data());
    Text += stamp;
}

// Each byte becomes a space and two upper-case hex digits: 0x0A 0xFF appends " 0A FF".
void TFrameTrace::Hex(const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < count; ++i) {
        Text += ' ';
        Text += kDigits[bytes[i] >> 4];
        Text += kDigits[bytes[i] & 0xF];
    }
}

// Every line ends here, which is what bounds memory: once the held text passes kFlushAbove it is
// appended to the file mid-run. A failure ignored here stays in Failure, and every later Flush
// repeats it.
void TFrameTrace::EndLine() {
    Text += '\n';
    if (Text.size() > kFlushAbove) {
        std::string ignored;
        Flush(ignored); // a failure shows at the end of the run, when the trace is written out
    }
}

// AppendOneLine escapes control bytes, so a note holding a line break still takes one trace line.
void TFrameTrace::Note(std::string_view text) {
    Stamp(Clock::now(), "note");
    RunRecord::AppendOneLine(Text, text);
    EndLine();
}

void TFrameTrace::Received(const std::uint8_t* bytes, std::size_t count) {
    Stamp(Clock::now(), "in");
    Text += std::to_string(count) + " bytes:";
    Hex(bytes, count);
    EndLine();
}

// The kept leading bytes are skipped only when the same source delivers again and its buffer still
// holds at least that many; otherwise the whole buffer counts as new. Example: Kept 5 and a
// 12-byte buffer from the same source trace bytes 5 to 11 as a 7-byte burst.
void TFrameTrace::Delivered(const void* source, const ByteBuffer& buffer) {
    const std::size_t kept = source == Source && Kept <= buffer.size() ? Kept : 0;
    Received(buffer.data() + kept, buffer.size() - kept);
}

// Remembers what the scan left in the buffer, which the next Delivered from the same source leaves
// out.
void TFrameTrace::Scanned(const void* source, const ByteBuffer& buffer) {
    Source = source;
    Kept = buffer.size();
}

void TFrameTrace::Dropped(const std::uint8_t* bytes, std::size_t count) {
    Stamp(Clock::now(), "noise");
    Text += std::to_string(count) + " bytes dropped:";
    Hex(bytes, count);
    EndLine();
}

void TFrameTrace::Frame(const DeviceFrame& frame) {
    Stamp(Clock::now(), "frame");
    Text += TypeName(frame.FrameType());
    Text += " (type " + std::to_string(frame.FrameType()) + "), page " + std::to_string(frame.PageNumber()) +
            ", flags " + std::to_string(frame.PageFlags());
    // Only page requests carry the instrument's versions, shown in the same words as the run
    // record uses.
    if (frame.FrameType() == FramePageRequest) {
        const RunRecord::InstrumentVersions versions{frame.HwMajor(), frame.HwMinor(), frame.HwRevision(),
                                                     frame.SwVersion()};
        Text += ", hardware " + RunRecord::HardwareText(versions) + ", software " +
                RunRecord::SoftwareText(versions);
    }
    Text += ':';
    Hex(frame.Bytes.data(), frame.Bytes.size());
    EndLine();
}

void TFrameTrace::Action(std::string_view what) {
    Stamp(Clock::now(), "did");
    RunRecord::AppendOneLine(Text, what);
    EndLine();
}

// Example: a 100-byte frame shows its first 12 bytes, then "... (86 data bytes) ...", then its
// last 2 bytes; frames of up to 32 bytes are shown whole.
void TFrameTrace::Sent(const ByteBuffer& frame) {
    Stamp(Clock::now(), "out");
    Text += std::to_string(frame.size()) + " bytes:";
    if (frame.size() <= kShortenAbove) {
        Hex(frame.data(), frame.size());
    } else {
        Hex(frame.data(), kShownHead);
        Text += " ... (" + std::to_string(frame.size() - kShownHead - 2) + " data bytes) ...";
        Hex(frame.data() + frame.size() - 2, 2);
    }
    EndLine();
}

// After one failed write, every later call drops the held text and returns that same error, so
// memory stays bounded and no later piece follows a gap in the file.
bool TFrameTrace::Flush(std::string& error) {
    if (!Failure.empty()) {
        Text.clear();
        error = Failure;
        return false;
    }
    if (Text.empty()) {
        return true;
    }
    std::string reason;
    // An empty path fails like a write would, with the no-state-folder reason, so the trace stops
    // holding text.
    if (FPath.empty()) {
        reason = RecordFiles::NoStateFolder();
    } else {
        // Only a regular file is appended to; a device, FIFO or folder in the trace's place is never opened.
        RecordFiles::AppendText(FPath, Text, reason);
    }
    // The text is dropped on failure too, so a failed piece is never tried again.
    Text.clear();
    if (!reason.empty()) {
        Failure = FileErrorText("Cannot write the frame trace", FPath, reason);
        error = Failure;
        return false;
    }
    return true;
}

// Local time to the second, then the milliseconds and the process number, in the form
// trace-YYYYMMDD-HHMMSS.mmm-PID.txt. When LocalTime gives nothing, a zeroed std::tm is formatted
// instead, so a name is still made.
std::string TFrameTrace::FileName(std::chrono::system_clock::time_point when) {
    const std::tm local = RecordFiles::LocalTime(when).value_or(std::tm{});
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    char name[80];
    std::snprintf(name, sizeof name, "trace-%s.%03lld-%ld.txt", stamp, static_cast<long long>(millis),
                  RecordFiles::ProcessNumber());
    return name;
}
