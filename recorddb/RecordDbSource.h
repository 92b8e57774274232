// The plant's record for the record's tool: a record source whose filter the server applies, and the
// tool's sync, which forwards the local record now and says what it sent.
#pragma once

#include "record/RecordTool.h"

namespace RecordDb {

// Gives the tool its --db source and its sync; leaves them unset in a build without the database.
void AddToTool(RecordQuery::ToolContext& context);

// The address the settings name ([Record] Database of the window's settings file in the configuration
// folder: $XDG_CONFIG_HOME/pagewright/pagewright.ini, or ~/.config/...); empty when none.
std::string SettingsAddress();

} // namespace RecordDb
