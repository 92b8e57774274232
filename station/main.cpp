// pagewright-station: updates the instruments on many serial ports at once from the command line.
#include "platform/Terminal.h"
#include "station/Station.h"

#include <cstdio>
#include <unistd.h>

#ifndef PW_VERSION
#define PW_VERSION "unknown"
#endif

int main(int argc, char** argv) {
    const StationOptionsResult parsed = ParseStationOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Error.empty()) {
        std::fprintf(stderr, "pagewright-station: %s\n", parsed.Error.c_str());
        return StationExit::Usage;
    }
    if (parsed.Options.Help) {
        std::fputs(StationUsage().c_str(), stdout);
        return 0;
    }
    if (parsed.Options.Version) {
        std::printf("pagewright-station %s\n", PW_VERSION);
        return 0;
    }
    std::unique_ptr<TStationOutput> output;
    if (parsed.Options.Json) {
        output = CreateJsonOutput(stdout);
    } else if (Terminal::IsTerminal(STDOUT_FILENO)) {
        output = CreateTerminalView(stdout, STDOUT_FILENO);
    } else {
        output = CreatePlainOutput(stdout);
    }
    TStation station(parsed.Options, *output, PW_VERSION);
    return station.Run();
}
