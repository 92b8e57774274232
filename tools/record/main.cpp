// pagewright-record: asks the run record which runs were made, where, when and with what result.
#include "platform/ProgramStart.h"
#include "platform/RecordFiles.h"
#include "record/RecordTool.h"
#include "recorddb/RecordDbSource.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args = ProgramStart::Arguments(argc, argv);
    RecordQuery::ToolContext context;
    context.ProgramVersion = PW_VERSION;
    context.RecordFile = RecordFiles::FilePath(RecordFiles::Folder());
    context.Machine = RecordFiles::MachineName();
    RecordDb::AddToTool(context);
    std::ios::sync_with_stdio(false);
    return RecordQuery::RunTool(args, context, std::cout, std::cerr);
}
