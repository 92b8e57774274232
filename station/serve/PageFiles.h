// The files of the station's page (station/serve/page/), built into the program.
#pragma once

#include <string_view>
#include <vector>

struct PageFile {
    // The path the page is served under: "/index.html", "/station.js".
    std::string_view Path;
    std::string_view Body;
};

const std::vector<PageFile>& PageFiles();
