// The simulated boot loader's run: requests, checking the page frames, progress reports, misbehaviour.
#include "tools/sim/BootLoaderSim.h"

#include "protocol/Crc16.h"

#include <algorithm>
#include <cinttypes>

namespace {

// Reported as HwMajor in every frame when Options.Loading is set, in place of the option's or the
// file's value.
constexpr std::uint8_t LoadingHwMajor = 255;
// Type of the one extra frame sent before the request for page Options.UnknownTypeAt.
constexpr std::uint8_t UnknownFrameType = 7;
constexpr std::size_t PageFrameOverhead = 14; // start, type, PageWord, 8 head bytes, check
// After hanging up the instrument takes as long as this to let the program take its last report;
// closing a pty master throws away what the program has not read yet.
constexpr auto HangupLinger = std::chrono::milliseconds(100);

// Fractional milliseconds, used for run times and turnarounds in the report.
double Milliseconds(SimClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// For example, 26 gives "0x001A"; the eight bytes hold those six characters and the terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace

// FrameSize comes from the first PageMap entry only: 14 bytes of overhead plus two per data word.
// So 32 words give 78 bytes, and an empty map gives 14. AwaitPage expects every page frame to have
// this size. Noise is seeded here and again at the start of each run.
BootLoaderSim::BootLoaderSim(const SimOptions& options, const UpdatePackage& package, std::uint16_t PageCount,
                             std::FILE* out)
    : Options(options), Package(package), PageTotal(PageCount),
      FrameSize(PageFrameOverhead +
                2 * (package.PageMap.empty() ? 0 : package.PageMap.begin()->second.Data.size())),
      Out(out), Noise(options.Seed) {
    // Loading wins over an HwMajor option; each other value comes from its option when given, else
    // from the file.
    FHwMajor = options.Loading ? LoadingHwMajor : options.HwMajor.value_or(package.HwMajor);
    FHwMinor = options.HwMinor.value_or(package.HwMinor);
    // A request carries the revision in 8 bits: the first entry that fits is the one a real instrument
    // of this file could report.
    const auto fits = std::find_if(package.HwRevisions.begin(), package.HwRevisions.end(),
                                   [](std::uint16_t entry) { return entry <= 0xFF; });
    FHwRevision =
        options.HwRevision.value_or(static_cast<std::uint8_t>(fits == package.HwRevisions.end() ? 0 : *fits));
    // The first software version in the file, or 0 when the list is empty.
    FSwVersion = options.SwVersion.value_or(package.SwVersions.empty() ? 0 : package.SwVersions.front());
}

// Flushed at once so each line shows while the run is still going on.
void BootLoaderSim::Say(const std::string& line) const {
    if (!Options.Quiet) {
        std::fprintf(Out, "%s\n", line.c_str());
        std::fflush(Out);
    }
}

// FramesSent counts every frame, forced good ones included. Unless forceGood is set, every
// BrokenCheck-th frame has byte 10 inverted so it no longer matches its check: with BrokenCheck 5,
// that is frames 5, 10, 15 and so on. broken tells the caller whether this frame was spoiled.
// Options.Noise random bytes from the seeded engine go before the frame. Callers use the time Send
// returns as the moment the frame has gone out.
SimClock::time_point BootLoaderSim::SendFrame(PacedLine& line, DeviceFrame frame,
                                              SimClock::time_point notBefore, bool forceGood, bool& broken) {
    ++FramesSent;
    broken = !forceGood && Options.BrokenCheck && FramesSent % *Options.BrokenCheck == 0;
    if (broken) {
        frame.Bytes[10] = static_cast<std::uint8_t>(frame.Bytes[10] ^ 0xFF);
    }
    ByteBuffer bytes;
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::uint32_t i = 0; i < Options.Noise; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(byte(Noise)));
    }
    bytes.insert(bytes.end(), frame.Bytes.begin(), frame.Bytes.end());
    return line.Send(bytes, notBefore);
}

// Builds the exact bytes a correct answer must have: start, FramePageData, PageWord low byte
// first, the record's head, each data word low byte first, then a CRC-16 low byte first.
// PageMap.at throws for a page the file lacks.
ByteBuffer BootLoaderSim::ExpectedFrame(std::uint16_t word, std::uint16_t page) const {
    const TVarLoadPage& record = Package.PageMap.at(page);
    // Sized up front: growing a four-byte vector by insert trips a false array-bounds warning of g++ 12
    // in optimised builds.
    ByteBuffer frame;
    frame.reserve(14 + 2 * record.Data.size());
    frame.push_back(FrameStart);
    frame.push_back(FramePageData);
    frame.push_back(static_cast<std::uint8_t>(word & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(word >> 8));
    frame.insert(frame.end(), record.Head.begin(), record.Head.end());
    for (std::uint16_t w : record.Data) {
        frame.push_back(static_cast<std::uint8_t>(w & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    // The check covers every byte after the start byte, the same span AwaitPage checks on received
    // frames.
    const std::uint16_t check = Crc16(0, frame.data() + 1, static_cast<std::uint16_t>(frame.size() - 1));
    frame.push_back(static_cast<std::uint8_t>(check & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(check >> 8));
    return frame;
}

// Scans what has arrived for a start byte followed by FramePageData and judges FrameSize bytes
// from there. A bad check skips one byte to resynchronise. A good frame is Correct if it equals
// ExpectedFrame and Wrong otherwise. Without a frame, it waits for more bytes until the deadline,
// a hangup or a stop.
BootLoaderSim::Answer BootLoaderSim::AwaitPage(PacedLine& line, std::uint16_t word, std::uint16_t page,
                                               SimClock::time_point deadline) {
    const ByteBuffer expected = ExpectedFrame(word, page);
    const std::size_t size = FrameSize;
    bool rejected = false; // something that began like a page frame failed its check or length
    while (true) {
        ByteBuffer& rx = line.Received();
        std::size_t at = 0;
        while (at < rx.size()) {
            // A start byte that is the last byte received is kept, since its type byte has not
            // arrived yet.
            if (rx[at] != FrameStart || (at + 1 < rx.size() && rx[at + 1] != FramePageData)) {
                ++at;
                continue;
            }
            if (rx.size() - at < size) {
                break; // the beginning of a frame: wait for the rest
            }
            const std::uint16_t check =
                static_cast<std::uint16_t>(rx[at + size - 2] | (rx[at + size - 1] << 8));
            if (Crc16(0, rx.data() + at + 1, static_cast<std::uint16_t>(size - 3)) != check) {
                rejected = true;
                ++at;
                continue;
            }
            Answer answer;
            // First is when the start byte arrived. Done is when the last byte arrived, but no
            // earlier than the frame could take at the line's speed, so a frame sent after it
            // waits at least that long.
            answer.First = line.ReceivedAt()[at];
            answer.Done = std::max(line.ReceivedAt()[at + size - 1], answer.First + line.LineTime(size));
            if (std::equal(expected.begin(), expected.end(), rx.begin() + static_cast<std::ptrdiff_t>(at))) {
                answer.Kind = AnswerKind::Correct;
            } else {
                answer.Kind = AnswerKind::Wrong;
                // PageWord is in bytes 2 and 3, low byte first; a different word is named in Why,
                // otherwise the head or data differ.
                const std::uint16_t got = static_cast<std::uint16_t>(rx[at + 2] | (rx[at + 3] << 8));
                answer.Why = got != word ? "a frame for PageWord " + Hex4(got) + " instead of " + Hex4(word)
                                         : "head or data differ from the file's page " + std::to_string(page);
            }
            line.Consume(at + size);
            return answer;
        }
        const bool partial = at < rx.size();
        // Drops only the bytes scanned past, keeping a partial frame so that later bytes can
        // complete it.
        line.Consume(at);
        switch (line.Pump(deadline)) {
        case PacedLine::Event::Received:
            // New bytes have arrived, so the buffer is scanned again from its start.
            continue;
        case PacedLine::Event::Hangup:
            return Answer{AnswerKind::Hangup, {}, {}, {}};
        case PacedLine::Event::Stop:
            return Answer{AnswerKind::Stop, {}, {}, {}};
        case PacedLine::Event::Deadline:
            break;
        }
        // Time is up: what arrived was no page frame, or none at all.
        Answer answer;
        // A rejected or unfinished frame counts as a wrong answer ending now. With nothing like a
        // frame, the answer is returned without Wrong and without First, so ServeRun records no
        // turnaround and reports no answer within the timeout.
        if (rejected || partial) {
            answer.Kind = AnswerKind::Wrong;
            answer.Why = "no valid page frame of " + std::to_string(size) + " bytes (bad check or length)";
            answer.Done = SimClock::now();
        }
        // Everything left is thrown away so stale bytes cannot be taken as the answer to the next
        // request.
        line.Consume(line.Received().size());
        return answer;
    }
}

// Waits in hour-long spells until the program closes the port (Abandoned) or a stop comes
// (Interrupted); any other event just starts another wait.
RunOutcome BootLoaderSim::WaitForClose(PacedLine& line) {
    while (true) {
        const auto event = line.Idle(SimClock::now() + std::chrono::hours(1));
        if (event == PacedLine::Event::Hangup) {
            return RunOutcome::Abandoned;
        }
        if (event == PacedLine::Event::Stop) {
            return RunOutcome::Interrupted;
        }
    }
}

// Runs one session on fd, where stopFd can end it: the power-on delay, then a request per page
// with retries, a progress report after each page, and whatever misbehaviour the options ask for.
// FramesSent and the noise engine are reset first so that each run breaks the same frames and
// sends the same noise.
RunReport BootLoaderSim::ServeRun(int fd, int stopFd) {
    PacedLine line(fd, stopFd, Options.Baud);
    RunReport report;
    report.PageCount = PageTotal;
    report.Baud = Options.Baud;
    FramesSent = 0;
    Noise.seed(Options.Seed); // every run makes the same noise

    // A default start means the run never began, so RunTimeMs is left as it is.
    const auto finish = [&](RunOutcome outcome, const std::string& note, SimClock::time_point start) {
        report.Outcome = outcome;
        report.Note = note;
        if (start != SimClock::time_point{}) {
            report.RunTimeMs = Milliseconds(SimClock::now() - start);
        }
        report.BytesSent = line.BytesSent();
        report.BytesReceived = line.BytesReceived();
        return report;
    };

    // Power-on: the program has opened the port; the user switches the instrument on.
    switch (line.Idle(SimClock::now() + Options.PowerOnDelay)) {
    // Only a hangup or a stop ends the run here; the deadline or any other event lets it begin.
    case PacedLine::Event::Hangup:
        return finish(RunOutcome::Abandoned, "the program closed the port before the power-on delay ended",
                      {});
    case PacedLine::Event::Stop:
        return finish(RunOutcome::Interrupted, "stopped before the first request", {});
    default:
        break;
    }

    const SimClock::time_point start = SimClock::now();
    // A default notBefore lets the next frame go at once; after an answer it is set to the
    // answer's Done, so the next frame does not overlap it.
    SimClock::time_point notBefore{};
    bool powerCycled = false;
    bool unknownSent = false;
    bool broken = false;
    const auto endedBy = [&](bool stopped, const std::string& what) {
        return stopped ? finish(RunOutcome::Interrupted, "stopped " + what, start)
                       : finish(RunOutcome::Abandoned, "the program closed the port " + what, start);
    };

    for (std::uint16_t n = 0; n < PageTotal; ++n) {
        const std::string during = "during page " + std::to_string(n);
        // unknownSent limits the extra frame to one per run, even when a power cycle takes the
        // loop back to page 0.
        if (Options.UnknownTypeAt == n && !unknownSent) {
            unknownSent = true;
            notBefore = SendFrame(line,
                                  MakeDeviceFrame(UnknownFrameType, FSwVersion, FHwMinor, FHwRevision,
                                                  FHwMajor, static_cast<std::uint16_t>(n)),
                                  notBefore, false, broken);
        }
        // At BadPageAt the request names page PageTotal, one past the last, while the answer is
        // still compared with page n's record under that word.
        const std::uint16_t number = Options.BadPageAt == n ? PageTotal : n;
        // The page number fills the low bits and PageFlags goes into the top four: page 3 with
        // flags 1 gives 0x1003.
        const auto word = static_cast<std::uint16_t>(number | (Options.PageFlags << 12));
        const DeviceFrame request =
            MakeDeviceFrame(FramePageRequest, FSwVersion, FHwMinor, FHwRevision, FHwMajor, word);
        // repeats > 0 forces repeated requests to be good, so only a page's first request can have
        // a broken check.
        for (std::uint32_t repeats = 0;; ++repeats) {
            const SimClock::time_point requestEnd = SendFrame(line, request, notBefore, repeats > 0, broken);
            ++report.Requests;
            const Answer answer = AwaitPage(line, word, n, requestEnd + Options.Timeout);
            if (answer.Kind == AnswerKind::Hangup || answer.Kind == AnswerKind::Stop) {
                return endedBy(answer.Kind == AnswerKind::Stop, during);
            }
            // Turnaround runs from the end of the request to the first byte of the answer, clamped
            // to zero when the answer began earlier; an answer without a frame adds none.
            if (answer.First != SimClock::time_point{}) {
                report.TurnaroundsMs.push_back(
                    Milliseconds(std::max(answer.First - requestEnd, SimClock::duration{})));
            }
            if (answer.Kind == AnswerKind::Correct) {
                ++report.PagesCorrect;
                notBefore = answer.Done;
                char turnaround[32];
                std::snprintf(turnaround, sizeof turnaround, "%.2f", report.TurnaroundsMs.back());
                Say("page " + std::to_string(n) + " of " + std::to_string(PageTotal) +
                    " served, turnaround " + turnaround + " ms");
                break;
            }
            if (answer.Kind == AnswerKind::Wrong) {
                ++report.PagesWrong;
                // After a wrong answer, the repeat waits until that answer was fully received;
                // after silence it may go at once.
                notBefore = answer.Done;
                Say("page " + std::to_string(n) + ": wrong answer, " + answer.Why);
            } else {
                notBefore = {};
                Say("page " + std::to_string(n) + ": no answer within " +
                    std::to_string(Options.Timeout.count()) + " ms" +
                    (broken ? " (the request had a broken check)" : ""));
            }
            // MaxRetries repeats make MaxRetries + 1 requests in all, for example 4 for a
            // MaxRetries of 3, after which the run ends as Failed.
            if (repeats == Options.MaxRetries) {
                (void)line.Drain();
                return finish(RunOutcome::Failed,
                              "page " + std::to_string(n) + " got no right answer in " +
                                  std::to_string(repeats + 1) + " requests",
                              start);
            }
            // Retries counts only repeats after silence; wrong answers are counted in PagesWrong
            // instead.
            if (answer.Kind == AnswerKind::None) {
                ++report.Retries;
            }
        }

        // The page is in: report it, and in the same breath ask for the next one.
        const bool last = n + 1 == PageTotal;
        const DeviceFrame progress =
            MakeDeviceFrame(FrameProgress, FSwVersion, FHwMinor, FHwRevision, FHwMajor, n);
        // The progress report goes out as soon as notBefore allows, and BrokenCheck may spoil it
        // like any other frame.
        notBefore = SendFrame(line, progress, notBefore, false, broken);
        if (last && broken) {
            // Without the report of the last page the program would wait for ever: say it again.
            if (const auto event = line.Idle(notBefore + Options.Timeout);
                event != PacedLine::Event::Deadline) {
                return endedBy(event == PacedLine::Event::Stop, "after the last page");
            }
            notBefore = SendFrame(line, progress, notBefore, true, broken);
        }

        // If BrokenCheck spoiled the defect report, it is sent again good after an idle Timeout,
        // as with the last progress report. The run then waits for the program to close the port
        // or for a stop.
        if (Options.DefectiveAfter == n) {
            bool defectiveBroken = false;
            const DeviceFrame defect =
                MakeDeviceFrame(FrameDefective, FSwVersion, FHwMinor, FHwRevision, FHwMajor, n);
            notBefore = SendFrame(line, defect, notBefore, false, defectiveBroken);
            if (defectiveBroken) {
                if (const auto event = line.Idle(notBefore + Options.Timeout);
                    event != PacedLine::Event::Deadline) {
                    return endedBy(event == PacedLine::Event::Stop, "after the defect report");
                }
                SendFrame(line, defect, notBefore, true, defectiveBroken);
            }
            Say("defect report sent after page " + std::to_string(n));
            const RunOutcome outcome = WaitForClose(line);
            return finish(outcome, "defect report sent after page " + std::to_string(n), start);
        }
        if (Options.SilentAfter == n) {
            (void)line.Drain();
            Say("silent after page " + std::to_string(n));
            const RunOutcome outcome = WaitForClose(line);
            return finish(outcome, "silent after page " + std::to_string(n), start);
        }
        // When Drain ends at its deadline, the line idles for HangupLinger before the run returns
        // HungUp.
        if (Options.HangupAfter == n) {
            const auto event = line.Drain();
            if (event == PacedLine::Event::Deadline) {
                (void)line.Idle(SimClock::now() + HangupLinger);
            }
            Say("hanging up after page " + std::to_string(n));
            return finish(RunOutcome::HungUp, "the simulator hung up after page " + std::to_string(n), start);
        }
        // Happens once per run. After the power-off wait, the loop starts again at page 0 with
        // notBefore cleared, while the report's counts carry on from before.
        if (Options.PowerCycleAt == n && !powerCycled) {
            powerCycled = true;
            Say("power off after page " + std::to_string(n));
            auto event = line.Drain();
            if (event == PacedLine::Event::Deadline) {
                event = line.Idle(SimClock::now() + Options.PowerOff);
            }
            if (event != PacedLine::Event::Deadline) {
                return endedBy(event == PacedLine::Event::Stop, "while the power was off");
            }
            Say("power on");
            notBefore = {};
            n = static_cast<std::uint16_t>(-1); // the loop's step makes it page 0
            continue;
        }
        // A hangup during the final drain still counts as Complete; only a stop changes the
        // outcome.
        if (last) {
            const auto event = line.Drain();
            if (event == PacedLine::Event::Stop) {
                return endedBy(true, "after the last page");
            }
            return finish(RunOutcome::Complete, "every page served", start);
        }
    }
    // Reached only when PageTotal is 0, because on the last page every path above returns or
    // restarts the loop.
    return finish(RunOutcome::Complete, "every page served", start);
}
