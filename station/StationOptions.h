// The station's command line: the update file, the ports, the checks, the output and the time limits.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

struct StationOptions {
    std::string File;
    // Port names and quoted patterns, in the order given.
    std::vector<std::string> Ports;
    bool Watch = false;
    bool Json = false;
    bool Trace = false;
    bool HardwareCheckOff = false;
    bool SoftwareCheckOff = false;
    // How long a port that cannot be opened, or a run's port that went away, is waited for.
    std::chrono::seconds PortWait{30};
    // How long a run, or an open port before its first run, may hear nothing from the instrument.
    std::chrono::seconds Silence{30};
    // The plant's record: every run's line is forwarded to this PostgreSQL database too; empty: none.
    std::string RecordDb;
    // The station window instead of the command line; --start begins the batch as soon as it shows.
    bool Window = false;
    bool Start = false;
    // --serve [ADDRESS:]PORT: the station served over HTTP on ServeAddress (loopback when not given) and
    // ServePort (0: one the system chooses); -1 when not served. ServeToken: --serve-token's file.
    std::string ServeAddress;
    int ServePort = -1;
    std::string ServeToken;
    bool Help = false;
    bool Version = false;
};

struct StationOptionsResult {
    StationOptions Options;
    // Empty when the command line is right; otherwise what is wrong with it.
    std::string Error;
};

StationOptionsResult ParseStationOptions(const std::vector<std::string>& args);
// Reads --serve's value, "[ADDRESS:]PORT" ("8080", "0.0.0.0:8080", "[::1]:8080"), into `address` (127.0.0.1
// when none is given) and `port` (0 to 65535); false with `error` saying what is wrong.
bool ParseServeAddress(const std::string& text, std::string& address, int& port, std::string& error);
// Whether `address` is one of this machine's loopback addresses, which only its own users reach.
bool IsLoopbackAddress(const std::string& address);
// What is wrong with the port names and patterns `ports` (the command line's, the window's): the first
// pattern that cannot be read, and why; empty when every one can be read.
std::string UnreadablePattern(const std::vector<std::string>& ports);
// The text of --help.
std::string StationUsage();
// What a front end of the station (the command line, the window) answers at once instead of starting,
// from what ParseStationOptions gave: a wrong command line (its error on `err`, exit status 2), --help
// (the usage on `out`) or --version (the program's `version` on `out`), exit status 0. None when the
// front end is to start.
std::optional<int> AnswerAtOnce(const StationOptionsResult& parsed, const char* version, std::FILE* out,
                                std::FILE* err);
