// TStation: the station's whole work: the update file, the slots of the ports named or matched, the main
// loop that serves their threads and the device watch, the output and the exit status.
#pragma once

#include "station/StationOptions.h"
#include "station/StationOutput.h"
#include "station/StationService.h"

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
    // `service`, when given, serves the station: its requests start and stop batches (the options' file
    // and ports, when given, start the first at once), and it is told the state and every event.
    TStation(StationOptions options, TStationOutput& output, std::string programVersion,
             TStationService* service = nullptr);
    // Runs until every slot is done (one pass) or an end is asked for (Ctrl+C, SIGTERM); the exit status.
    // Served, it runs until an end is asked for; the status is the last batch's (0 when none ran).
    int Run();

private:
    StationOptions Options;
    TStationOutput& Output;
    std::string ProgramVersion;
    TStationService* Service;
};
