// Helpers of the station tests: the station, the simulators and a port holder as child processes, each
// ended and reaped by its owner, in an environment of the test's own (virtual ports, state folder).
#pragma once

#include "../run/RunRecordReader.h"
#include "support/Spawn.h"
#include "support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace station {

using namespace std::chrono_literals;

// A child process with its output in a log file (or its descriptors as `streams` say).
class Child : public ChildProcess {
public:
    Child(const std::vector<std::string>& argv, const std::string& log,
          const std::vector<ChildStream>& extra = {})
        : ChildProcess(argv, Streams(log, extra)) {}
    Child(const std::vector<std::string>& argv, const std::vector<ChildStream>& streams)
        : ChildProcess(argv, streams) {}

private:
    static std::vector<ChildStream> Streams(const std::string& log, const std::vector<ChildStream>& extra) {
        std::vector<ChildStream> streams{OpenAs(1, log, O_WRONLY | O_CREAT | O_TRUNC), CopyAs(2, 1)};
        streams.insert(streams.end(), extra.begin(), extra.end());
        return streams;
    }
};

// A test's own world: the virtual-port folder and the state folder live in its temporary folder, and an
// update file of `pages` full-size pages is made there.
class World {
public:
    explicit World(int pages = 24) {
        std::filesystem::create_directory(Dir.Path / "run");
        std::filesystem::permissions(Dir.Path / "run", std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", Dir.File("run").c_str(), 1);
        ::setenv("XDG_STATE_HOME", Dir.File("state").c_str(), 1);
        File = Dir.File("fw.fwu");
        Child make({PW_FWU_PATH, "make", File, "--pages", std::to_string(pages), "--record-size", "264"},
                   Dir.File("fwu.log"));
        Made = make.Wait(30s) == 0;
    }

    std::string Port(const std::string& name) const { return Dir.File("run") + "/serialcomm/" + name; }
    std::string Record() const { return Dir.File("state") + "/pagewright/runs.csv"; }

    // A simulator on the virtual port `name`, one run and then it ends (--once).
    std::unique_ptr<Child> Sim(const std::string& name, std::vector<std::string> options = {}) {
        std::vector<std::string> argv{PW_SIM_PATH, "--file", File, "--port", name, "--quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto sim = std::make_unique<Child>(argv, Dir.File("sim-" + name + ".log"));
        // The port is there once its link is.
        for (int i = 0; i < 500 && !std::filesystem::exists(Port(name)); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return sim;
    }

    std::unique_ptr<Child> Station(std::vector<std::string> args, const std::string& out = "station.out") {
        std::vector<std::string> argv{PW_STATION_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<Child>(
            argv, std::vector<ChildStream>{OpenAs(1, Dir.File(out), O_WRONLY | O_CREAT | O_TRUNC),
                                           OpenAs(2, Dir.File(out + ".err"), O_WRONLY | O_CREAT | O_TRUNC)});
    }

    // The record's lines by slot name (the last line of each slot).
    std::vector<std::map<std::string, std::string>> RecordLines() const {
        const auto lines = ReadCsvFile(Record());
        std::vector<std::map<std::string, std::string>> rows;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            rows.push_back(RecordFields(lines[0], lines[i]));
        }
        return rows;
    }

    TempDir Dir;
    std::string File;
    bool Made = false;
};

// The fields of one JSON line the station writes (flat: strings and numbers).
inline std::map<std::string, std::string> JsonFields(const std::string& line) {
    std::map<std::string, std::string> fields;
    static const std::regex field(R"re("([a-z_]+)":("((?:[^"\\]|\\.)*)"|-?[0-9]+))re");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator();
         ++it) {
        fields[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    }
    return fields;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

} // namespace station
