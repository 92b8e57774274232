// What the station tells while it works: plain lines, JSON lines, or a live view on a terminal.
#pragma once

#include "station/StationEvent.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class TStationOutput {
public:
    virtual ~TStationOutput() = default;
    virtual void Event(const StationEvent& event) = 0;
    // A few times a second: the slots as they are now (only the terminal view draws them).
    virtual void Show(const std::vector<SlotView>& /*slots*/) {}
    // The station has ended: the slots as they ended and the time it took.
    virtual void Summary(const std::vector<SlotView>& /*slots*/, std::chrono::steady_clock::duration /*total*/) {}
    // What `slot` has to tell beside its events (`text` says what and why): a run ended but its record or
    // its frame trace could not be written; other names matched lead to the slot's device and were taken
    // as this slot. On standard error, as the program's other errors are, unless a front end shows it.
    virtual void Problem(const std::string& slot, const std::string& text);
    // A port name or pattern given on the command line matches no port at the start of one pass (the
    // batch's problems say so on standard error too): only the JSON lines tell it again, for a program
    // that reads them.
    virtual void NoPortMatches(const std::string& /*given*/) {}
    // A run ended with `line` as its record line (only the served station hands these out).
    virtual void Recorded(const std::string& /*line*/) {}
    // What the forwarder to the plant's record said (an event of the RecordDb kinds, for no slot): on
    // standard error, and the JSON lines tell it too.
    virtual void RecordNews(const StationEvent& event);
};

// One plain line per event, no control characters: a slot opened, a run started with the versions, every
// tenth of the pages, the outcome with its cause.
std::unique_ptr<TStationOutput> CreatePlainOutput(std::FILE* out);
// One JSON object per line for every event.
std::unique_ptr<TStationOutput> CreateJsonOutput(std::FILE* out);
// One line per slot, redrawn in place, cut to the terminal's width (`columns` asks it each time when 0);
// with more slots than the terminal has rows (`rows` likewise), the slots that changed last and a line of
// counts, so that the view never scrolls; the summary below them at the end.
std::unique_ptr<TStationOutput> CreateTerminalView(std::FILE* out, int fd, int columns = 0, int rows = 0);

// The name of a slot's phase for a front end that shows it by colour ("running"), one table for all.
const char* SlotPhaseName(SlotPhase phase);

namespace StationText {
// One event as the JSON lines and the served events give it, without a line break.
std::string EventJson(const StationEvent& event);
// Local date and time of an event.
std::string Time(std::chrono::system_clock::time_point when);
// `text` as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
// `text` cut to `columns` characters (UTF-8 sequences kept whole); control characters shown as \xNN.
std::string Fit(const std::string& text, int columns);
// The last page done as the outputs count pages, from 1: page_count once the last one is done. Only for
// an event with a page (Page not -1).
int PageDone(const StationEvent& event);
// "1:05" or "1:02:05".
std::string Duration(std::chrono::steady_clock::duration span);
// The station's last line, the same on a terminal and in the plain lines:
// "3 of 4 slots complete, total time 0:06".
std::string Summary(const std::vector<SlotView>& slots, std::chrono::steady_clock::duration total);
} // namespace StationText
