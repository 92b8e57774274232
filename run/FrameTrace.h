// The frame trace of one update run: every burst received, every page frame sent, the bytes the receive
// scan dropped and what the window did with each device frame, time-stamped from Start. Kept in memory by
// the main thread, which handles the frames anyway, and written out in large pieces; plain C++.
#pragma once

#include "common/ByteBuffer.h"
#include "protocol/DeviceFrame.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TFrameTrace {
public:
    using Clock = std::chrono::steady_clock;

    // Page frames longer than this are shown as their first kShownHead bytes (start, type, PageWord,
    // head) and their check.
    static constexpr std::size_t kShortenAbove = 32;
    static constexpr std::size_t kShownHead = 12;
    // The text kept in memory before it is written out during the run.
    static constexpr std::size_t kFlushAbove = std::size_t{1} << 20;

    // `path`: the trace file, created on the first write (empty: there is no folder for it, and nothing
    // is written); `start`: the moment of Start.
    TFrameTrace(std::string path, Clock::time_point start);

    const std::string& Path() const { return FPath; }

    // A line of free text (the run's start, its end).
    void Note(std::string_view text);
    // The bytes of a burst as it arrived.
    void Received(const std::uint8_t* bytes, std::size_t count);
    // A delivery of `source`'s receive buffer: the bytes behind those it kept from its last delivery
    // (see Scanned) are the new burst.
    void Delivered(const void* source, const ByteBuffer& buffer);
    // The scan of `source`'s delivery has ended, leaving `buffer` for the next one.
    void Scanned(const void* source, const ByteBuffer& buffer);
    // Bytes the receive scan dropped as noise.
    void Dropped(const std::uint8_t* bytes, std::size_t count);
    // A good device frame, with its fields, as it is handled.
    void Frame(const DeviceFrame& frame);
    // What the window did with the frame just traced.
    void Action(std::string_view what);
    // A page frame queued for sending.
    void Sent(const ByteBuffer& frame);

    // Writes out what is held (appending to the file); false with `error` set when that fails, after
    // which the trace keeps nothing more. A piece that cannot be written whole leaves nothing of itself
    // in the file, and no empty file.
    bool Flush(std::string& error);
    // The text held and not yet written.
    const std::string& Pending() const { return Text; }

    // The trace file's name for a run started at `when`, unique for the process.
    static std::string FileName(std::chrono::system_clock::time_point when);

private:
    void Stamp(Clock::time_point now, std::string_view tag);
    void Hex(const std::uint8_t* bytes, std::size_t count);
    void EndLine();

    std::string FPath;
    Clock::time_point Start;
    std::string Text;
    std::string Failure; // the failed write's error, said again at every later write; empty till then
    const void* Source = nullptr;
    std::size_t Kept = 0;
};
