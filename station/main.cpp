// pagewright-station: updates the instruments on many serial ports at once from the command line.
#include "platform/MainLoop.h"
#include "platform/ProgramStart.h"
#include "platform/Terminal.h"
#include "station/Station.h"
#include "station/serve/StationServer.h"

#include <cstdio>
#include <optional>
#include <unistd.h>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

namespace {

// The station window is a program of its own, installed beside this one: the command line stays free of
// the window toolkit. It gets the same arguments and reads them with the same rules.
int StartWindow(const std::vector<std::string>& arguments) {
    const std::string window = ProgramStart::Beside("pagewright-station-window");
    std::vector<char*> argv{const_cast<char*>(window.c_str())};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::string reason;
    const int status = ProgramStart::RunInstead(window, argv.data(), reason);
    if (status >= 0) {
        return status;
    }
    std::fprintf(stderr, "pagewright-station: the station window (%s) cannot be started: %s\n",
                 window.c_str(), reason.c_str());
    return StationExit::Usage;
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else: a Ctrl+C or SIGTERM at any moment ends the station as it does mid-batch.
    TMainLoop::CatchEndSignals();
    ProgramStart::MarkRunning(); // the installer does not replace the files of a running program
    const std::vector<std::string> arguments = ProgramStart::Arguments(argc, argv);
    const StationOptionsResult parsed = ParseStationOptions(arguments);
    if (const std::optional<int> status = AnswerAtOnce(parsed, PW_VERSION, stdout, stderr)) {
        return *status;
    }
    if (parsed.Options.Window) {
        return StartWindow(arguments);
    }
    std::unique_ptr<TStationOutput> output;
    if (parsed.Options.Json) {
        output = CreateJsonOutput(stdout);
    } else if (Terminal::IsTerminal(STDOUT_FILENO)) {
        output = CreateTerminalView(stdout, STDOUT_FILENO);
    } else {
        output = CreatePlainOutput(stdout);
    }
    bool failed = false;
    const std::unique_ptr<TStationServer> server = ServeStation(parsed.Options, PW_VERSION, stderr, failed);
    if (failed) {
        return StationExit::Usage;
    }
    TStation station(parsed.Options, *output, PW_VERSION, server.get());
    return station.Run();
}
