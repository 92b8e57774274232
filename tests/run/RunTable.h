// The ways an update run can go, as a table of steps (the bytes of one delivery from the instrument, the
// answers given to the questions it raises, a Stop) and what a front end shows after each step. The main
// window and the run core with a recording driver are both held to it.
#pragma once

#include "common/ByteBuffer.h"
#include "package/UpdateFileWriter.h"

#include <ostream>
#include <string>
#include <vector>

namespace RunTable {

// One step of a run.
struct Step {
    ByteBuffer Bytes;          // one delivery, appended to what the last one left in the buffer
    std::vector<bool> Answers; // to the questions it raises, in order (true: Yes)
    bool Stop = false;         // the user presses Stop (no delivery)
    bool PortLost = false;     // the run's port goes away under it (no delivery)
    bool StopAtHead = false;   // a Stop comes while the first frame's handling serves the front end
    // What shows after the step, as Describe writes it.
    std::string Shows;
};

struct Case {
    const char* Name;
    std::vector<Step> Steps;
    // The run record's line, as DescribeRecord writes it.
    std::string Record;
    bool FileLoaded = true;        // false: no update file was ever loaded
    bool HardwareCheckOff = false; // before Start
    bool SoftwareCheckOff = false;
};

// What a front end shows after a step.
struct View {
    std::vector<std::string> Boxes; // the boxes shown during the step, in order, as BoxKey names them
    std::vector<int> Sent;          // the pages sent during the step, in order
    int Position = 0;
    bool Yellow = false; // the indicator; green otherwise
    std::string Caption; // the progress caption
    bool HardwareCheckOff = false;
    bool SoftwareCheckOff = false;
    bool Running = false; // Stop on the button
    std::size_t Left = 0; // bytes left in the receive buffer
};

// "boxes:?hw,!incomplete sent:0,1 pos:1 ind:Y cap:updating hw:on sw:on run:yes left:0".
std::string Describe(const View& view);
// A box's short name: "?" for a question, "!" for a notice, then hw, sw, hw-refused, sw-refused, page:N,
// defective, incomplete, complete, complete-sw-off; the text itself when it is none of these.
std::string BoxKey(bool question, const std::string& text);
// "designed", "updating", "loading", or the text itself.
std::string CaptionKey(const std::string& text);
// The record's line by column name: "outcome|cause|served|repeated|last|hardware|software|hwcheck|swcheck".
std::string DescribeRecord(const std::vector<std::string>& header, const std::vector<std::string>& line);

// The update file every row loads: 4 pages of 72 bytes, hardware 2.1000 revision 5, software 0x1A05.
UpdateFileLayout Layout();
// The progress range of a window that never loaded a file.
inline constexpr int kDesignedMax = 100;

// Every way a run goes today.
const std::vector<Case>& Cases();
// A Stop served at the head of a frame's handling: the frame only closes the instruction window.
const std::vector<Case>& StopAtHeadCases();

inline void PrintTo(const Case& row, std::ostream* out) {
    *out << row.Name;
}

} // namespace RunTable
