// The record's tool in a build without the database: no --db source and no sync.
#include "recorddb/RecordDbSource.h"

namespace RecordDb {

void AddToTool(RecordQuery::ToolContext&) {}

std::string SettingsAddress() {
    return {};
}

} // namespace RecordDb
