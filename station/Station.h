// TStation: the station's whole work: the update file, the slots of the ports named or matched, the main
// loop that serves their threads and the device watch, the output and the exit status.
#pragma once

#include "station/StationOptions.h"
#include "station/StationOutput.h"

#include <string>

namespace StationExit {
inline constexpr int Complete = 0;
inline constexpr int Incomplete = 1;
inline constexpr int Usage = 2;
inline constexpr int FileRefused = 3;
inline constexpr int NoPort = 4;
} // namespace StationExit

class TStation {
public:
    TStation(StationOptions options, TStationOutput& output, std::string programVersion);
    // Runs until every slot is done (one pass) or an end is asked for (Ctrl+C, SIGTERM); the exit status.
    int Run();

private:
    StationOptions Options;
    TStationOutput& Output;
    std::string ProgramVersion;
};
