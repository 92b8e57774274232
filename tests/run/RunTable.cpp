// The table of update runs: frames as the instrument sends them and what a front end shows after each
// delivery.
#include "RunTable.h"

#include "protocol/DeviceFrame.h"
#include "run/UpdateRules.h"

#include <map>

namespace RunTable {
namespace {

// The versions the update file from Layout() is built with, so requests made with the defaults
// pass both checks. The records show them as hardware 2.1000.5 (major.minor.revision) and software
// 1.10.0.5.
constexpr std::uint16_t kSw = 0x1A05;
// Differs from kSw only, so requests carrying it fail the software check alone; the records show
// it as 1.10.0.7.
constexpr std::uint16_t kOtherSw = 0x1A07;
constexpr std::uint16_t kMinor = 1000;
// Differs from kMinor only, so requests carrying it fail the hardware check alone; the records
// show such hardware as 2.999.5.
constexpr std::uint16_t kOtherMinor = 999;
constexpr std::uint8_t kRevision = 5;
constexpr std::uint8_t kMajor = 2;

// Copies a built frame into a ByteBuffer, so frames can be joined by Burst and cut by Head and
// Tail.
ByteBuffer Bytes(const DeviceFrame& frame) {
    return ByteBuffer(frame.Bytes.begin(), frame.Bytes.end());
}

// With the defaults this is a page request that matches Layout() on every version. The helpers
// below change only the software word, the minor, or both.
ByteBuffer Request(std::uint16_t page, std::uint16_t sw = kSw, std::uint16_t minor = kMinor) {
    return Bytes(MakeDeviceFrame(FramePageRequest, sw, minor, kRevision, kMajor, page));
}
ByteBuffer HardwareOther(std::uint16_t page) {
    return Request(page, kSw, kOtherMinor);
}
ByteBuffer SoftwareOther(std::uint16_t page) {
    return Request(page, kOtherSw);
}
ByteBuffer BothOther(std::uint16_t page) {
    return Request(page, kOtherSw, kOtherMinor);
}
// A request in loading mode, whose versions match nothing.
ByteBuffer Loading(std::uint16_t page) {
    // Rows built on this request ask no question, even though these versions match nothing. They
    // show the caption "loading" and record the hardware as "loading mode" and the software as
    // 0.0.0.1.
    return Bytes(MakeDeviceFrame(FramePageRequest, 0x0001, 1, 9, UpdateRules::LoadingModeHwMajor, page));
}
// The instrument's report that a page is done. The row's position follows the page it carries, and
// the last page's report ends the run.
ByteBuffer Progress(std::uint16_t page) {
    return Bytes(MakeDeviceFrame(FrameProgress, kSw, kMinor, kRevision, kMajor, page));
}
ByteBuffer Defect(std::uint16_t page) {
    return Bytes(MakeDeviceFrame(FrameDefective, kSw, kMinor, kRevision, kMajor, page));
}
// A frame of the type the station itself sends. The noise row shows that receiving one sends
// nothing and leaves the indicator alone.
ByteBuffer PageData(std::uint16_t page) {
    return Bytes(MakeDeviceFrame(FramePageData, kSw, kMinor, kRevision, kMajor, page));
}
// A page request whose last byte no longer fits the rest of the frame. In the noise row it is
// dropped: page 1 is not sent for it, and the indicator does not change.
ByteBuffer BrokenCheck(std::uint16_t page) {
    ByteBuffer frame = Request(page);
    // 0x5A is non-zero, so the XOR always changes the byte.
    frame.back() ^= 0x5A;
    return frame;
}
// Head(frame, n) followed by Tail(frame, n) gives the frame back. The count must not be greater
// than the frame's size.
ByteBuffer Head(const ByteBuffer& frame, std::size_t count) {
    return ByteBuffer(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count));
}
ByteBuffer Tail(const ByteBuffer& frame, std::size_t from) {
    return ByteBuffer(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
}

// Joins the pieces in order into one delivery. Loose bytes written as {0x55} can sit between the
// frames.
ByteBuffer Burst(std::initializer_list<ByteBuffer> pieces) {
    ByteBuffer bytes;
    for (const ByteBuffer& piece : pieces) {
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

// Leaving out the answers means the step must raise no question. CoreRun checks that every answer
// given was used, except in the StopAtHead rows.
Step Deliver(ByteBuffer bytes, std::string shows, std::vector<bool> answers = {}) {
    Step step;
    step.Bytes = std::move(bytes);
    step.Answers = std::move(answers);
    step.Shows = std::move(shows);
    return step;
}

// A Stop carries no bytes, so bytes left in the buffer stay there.
Step PressStop(std::string shows) {
    Step step;
    step.Stop = true;
    step.Shows = std::move(shows);
    return step;
}

// Only the port's loss; the PortLostThenStop row shows the run goes on until a Stop.
Step LosePort(std::string shows) {
    Step step;
    step.PortLost = true;
    step.Shows = std::move(shows);
    return step;
}

// The four pages served one request after the other, the progress of each page in the next delivery.
std::vector<Step> ServeAll(const std::function<ByteBuffer(std::uint16_t)>& request, const char* caption,
                           const char* checks, const char* outcome) {
    // Each request toggles the indicator from green, so the four requests show Y, G, Y, G. The
    // position trails by one page, because each page's progress comes with the next request. The
    // last delivery has no request: it sends nothing, leaves the indicator at G and shows the
    // outcome box.
    const std::string tail = std::string(" cap:") + caption + " " + checks;
    return {
        Deliver(request(0), "boxes:- sent:0 pos:0 ind:Y" + tail + " run:yes left:0"),
        Deliver(Burst({Progress(0), request(1)}), "boxes:- sent:1 pos:0 ind:G" + tail + " run:yes left:0"),
        Deliver(Burst({Progress(1), request(2)}), "boxes:- sent:2 pos:1 ind:Y" + tail + " run:yes left:0"),
        Deliver(Burst({Progress(2), request(3)}), "boxes:- sent:3 pos:2 ind:G" + tail + " run:yes left:0"),
        Deliver(Progress(3),
                std::string("boxes:!") + outcome + " sent:- pos:3 ind:G" + tail + " run:no left:0"),
    };
}

// A one-argument wrapper. Request's defaulted parameters do not carry over to a function pointer,
// so Request itself cannot become a std::function<ByteBuffer(std::uint16_t)>.
ByteBuffer Matching(std::uint16_t page) {
    return Request(page);
}

// Record lines read
// outcome|cause|pages_served|repeated_requests|last_page_done|hardware|software|hardware_check|software_check.
// For example, "complete||4|0|3|…" means no cause, 4 pages served, no repeats, and page 3 reported
// last.
std::vector<Case> MakeCases() {
    std::vector<Case> cases;
    cases.push_back({"Complete", ServeAll(Matching, "updating", "hw:on sw:on", "complete"),
                     "complete||4|0|3|2.1000.5|1.10.0.5|on|on"});
    // Nothing has arrived, so the caption stays "designed" and the last page column stays empty.
    cases.push_back(
        {"StopBeforeTheInstrumentSendsAnything",
         {PressStop("boxes:!incomplete sent:- pos:0 ind:G cap:designed hw:on sw:on run:no left:0")},
         "incomplete|Stop|0|0||||on|on"});
    // Answering Yes switches the check off but still ends the run, with that switch as its cause.
    // The request is consumed (left:0). The record's check columns stay "on"; only a row with the
    // checks off before Start records "off".
    cases.push_back(
        {"HardwareCheckSwitchedOffOnTheFirstPage",
         {Deliver(HardwareOther(0),
                  "boxes:?hw,!incomplete sent:- pos:0 ind:Y cap:updating hw:off sw:on run:no left:0",
                  {true})},
         "incomplete|hardware check switched off|0|0||2.999.5|1.10.0.5|on|on"});
    // The hardware question comes first. Only after a Yes is the software question asked, and a No
    // to it ends the run with the 12-byte request still in the buffer (left:12). The causes are
    // joined with "; ".
    cases.push_back(
        {"HardwareSwitchedOffSoftwareRefused",
         {Deliver(BothOther(0),
                  "boxes:?hw,?sw,!sw-refused,!incomplete sent:- pos:0 ind:Y cap:updating hw:off "
                  "sw:on run:no left:12",
                  {true, false})},
         "incomplete|hardware check switched off; software check refused|0|0||2.999.5|1.10.0.7|on|on"});
    // A No to the hardware question ends the run at once. The software question is never asked, so
    // the row gives a single answer.
    cases.push_back({"HardwareRefusedSoftwareNotAsked",
                     {Deliver(BothOther(0),
                              "boxes:?hw,!hw-refused,!incomplete sent:- pos:0 ind:Y cap:updating hw:on sw:on "
                              "run:no left:12",
                              {false})},
                     "incomplete|hardware check refused|0|0||2.999.5|1.10.0.7|on|on"});
    cases.push_back(
        {"SoftwareCheckSwitchedOffOnTheFirstPage",
         {Deliver(SoftwareOther(0),
                  "boxes:?sw,!incomplete sent:- pos:0 ind:Y cap:updating hw:on sw:off run:no left:0",
                  {true})},
         "incomplete|software check switched off|0|0||2.1000.5|1.10.0.7|on|on"});
    cases.push_back({"SoftwareRefused",
                     {Deliver(SoftwareOther(0),
                              "boxes:?sw,!sw-refused,!incomplete sent:- pos:0 ind:Y cap:updating hw:on sw:on "
                              "run:no left:12",
                              {false})},
                     "incomplete|software check refused|0|0||2.1000.5|1.10.0.7|on|on"});
    cases.push_back(
        {"BothChecksSwitchedOff",
         {Deliver(BothOther(0),
                  "boxes:?hw,?sw,!incomplete sent:- pos:0 ind:Y cap:updating hw:off sw:off run:no "
                  "left:0",
                  {true, true})},
         "incomplete|hardware check switched off; software check switched off|0|0||2.999.5|1.10.0.7|"
         "on|on"});
    // A question can come on any page: page 0 was served and reported, so the record holds 1 page
    // served and last page 0.
    cases.push_back(
        {"SoftwareCheckSwitchedOffMidRun",
         {Deliver(Request(0), "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Burst({Progress(0), SoftwareOther(1)}),
                  "boxes:?sw,!incomplete sent:- pos:0 ind:G cap:updating hw:on sw:off run:no left:0",
                  {true})},
         "incomplete|software check switched off|1|0|0|2.1000.5|1.10.0.5|on|on"});
    {
        // Checks switched off before Start raise no questions, even though every request matches
        // nothing. The run serves all four pages and ends with the complete-sw-off box.
        Case row{"ChecksOffBeforeStartCompleteWithSoftwareOff",
                 ServeAll(BothOther, "updating", "hw:off sw:off", "complete-sw-off"),
                 "complete, software check off||4|0|3|2.999.5|1.10.0.7|off|off"};
        row.HardwareCheckOff = true;
        row.SoftwareCheckOff = true;
        cases.push_back(row);
    }
    // Page 4 lies past the file's pages 0 to 3, so the run ends on it. That request and the
    // Progress(1) behind it stay in the buffer: 2 frames × 12 bytes gives left:24.
    cases.push_back(
        {"IncorrectPageMidRunLeavesItAndWhatFollowsInTheBuffer",
         {Deliver(Request(0), "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Burst({Progress(0), Request(4), Progress(1)}),
                  "boxes:!page:4,!incomplete sent:- pos:0 ind:G cap:updating hw:on sw:on run:no left:24")},
         "incomplete|incorrect page number 4|1|0|0|2.1000.5|1.10.0.5|on|on"});
    // With no valid page yet, the caption stays "designed".
    cases.push_back(
        {"IncorrectPageFirst",
         {Deliver(Request(4),
                  "boxes:!page:4,!incomplete sent:- pos:0 ind:Y cap:designed hw:on sw:on run:no left:12")},
         "incomplete|incorrect page number 4|0|0||2.1000.5|1.10.0.5|on|on"});
    // The defect report ends the run before its own box. The boxes show incomplete, then
    // defective, then incomplete again. The report and Request(1) are both left in the buffer
    // (left:24).
    cases.push_back(
        {"DefectReportEndsTheRunBeforeItsMessage",
         {Deliver(Request(0), "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Burst({Progress(0), Defect(0), Request(1)}),
                  "boxes:!incomplete,!defective,!incomplete sent:- pos:0 ind:Y cap:updating hw:on "
                  "sw:on run:no left:24")},
         "incomplete|defect report|1|0|0|2.1000.5|1.10.0.5|on|on"});
    cases.push_back({"LoadingModeAsksNothing", ServeAll(Loading, "loading", "hw:on sw:on", "complete"),
                     "complete||4|0|3|loading mode|0.0.0.1|on|on"});
    {
        // With no file, nothing is sent, but the indicator still toggles and the position takes
        // any page, even 5.
        Case row{"NoUpdateFileOnlyTogglesTheIndicator",
                 {Deliver(Request(0), "boxes:- sent:- pos:0 ind:Y cap:designed hw:on sw:on run:yes left:0"),
                  Deliver(Burst({Progress(5), Request(1)}),
                          "boxes:- sent:- pos:5 ind:G cap:designed hw:on sw:on run:yes left:0"),
                  PressStop("boxes:!incomplete sent:- pos:5 ind:G cap:designed hw:on sw:on run:no left:0")},
                 "incomplete|Stop|0|0|5|2.1000.5|1.10.0.5|on|on"};
        row.FileLoaded = false;
        cases.push_back(row);
    }
    {
        // The first delivery ends with the first 5 bytes of this request, which stay in the buffer
        // (left:5). The second delivery's Tail completes it, and page 1 is sent. Noise bytes and
        // the broken frame are skipped in between.
        const ByteBuffer second = Request(1);
        cases.push_back(
            {"NoiseBrokenFramesAndSplitFrames",
             {Deliver(Burst({{0x00, 0x13, 0x55, 0x01},
                             Request(0),
                             {0xAA},
                             BrokenCheck(1),
                             PageData(0),
                             Progress(0),
                             Head(second, 5)}),
                      "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:5"),
              Deliver(Tail(second, 5), "boxes:- sent:1 pos:0 ind:G cap:updating hw:on sw:on run:yes left:0"),
              Deliver(Burst({{0x55}, Progress(1), Request(2), {0x00}, Progress(2), Request(3), Progress(3)}),
                      "boxes:!complete sent:2,3 pos:3 ind:G cap:updating hw:on sw:on run:no left:0")},
             "complete||4|0|3|2.1000.5|1.10.0.5|on|on"});
    }
    // Every request in one delivery is answered within that delivery. The position shows the last
    // progress in it, page 2.
    cases.push_back(
        {"SeveralFramesInOneBurst",
         {Deliver(
              Burst({Request(0), Progress(0), Request(1), Progress(1), Request(2), Progress(2), Request(3)}),
              "boxes:- sent:0,1,2,3 pos:2 ind:G cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Progress(3), "boxes:!complete sent:- pos:3 ind:G cap:updating hw:on sw:on run:no left:0")},
         "complete||4|0|3|2.1000.5|1.10.0.5|on|on"});
    // A repeat in its own delivery is answered again. That makes 2 pages served, 1 repeated
    // request, and the indicator back to G.
    cases.push_back(
        {"InstrumentAsksAgainThenStop",
         {Deliver(Request(0), "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Request(0), "boxes:- sent:0 pos:0 ind:G cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Burst({Progress(0), Request(1)}),
                  "boxes:- sent:1 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          PressStop("boxes:!incomplete sent:- pos:0 ind:Y cap:updating hw:on sw:on run:no left:0")},
         "incomplete|Stop|2|1|0|2.1000.5|1.10.0.5|on|on"});
    // The station or the window was held up while the instrument asked again and again: of the requests
    // for one page waiting in one delivery only the last is answered (the indicator still follows each),
    // and the repeats are counted. Requests for other pages in between are each answered.
    cases.push_back(
        {"RepeatedRequestsWaitingInOneDeliveryAreAnsweredOnce",
         {Deliver(Burst({Request(0), Request(0), Request(0)}),
                  "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Burst({Progress(0), Request(1), Request(1), Progress(1), Request(2), Request(2), Request(2),
                         Request(2)}),
                  "boxes:- sent:1,2 pos:1 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Burst({Progress(2), Request(3)}),
                  "boxes:- sent:3 pos:2 ind:G cap:updating hw:on sw:on run:yes left:0"),
          Deliver(Progress(3), "boxes:!complete sent:- pos:3 ind:G cap:updating hw:on sw:on run:no left:0")},
         "complete||4|6|3|2.1000.5|1.10.0.5|on|on"});
    {
        std::vector<Step> steps = ServeAll(Matching, "updating", "hw:on sw:on", "complete");
        // After the last page's progress the run has ended; the frames behind it in the same delivery are
        // still handled as frames of no run: the indicator, and the last page's progress once more.
        steps.back() =
            Deliver(Burst({Progress(3), Request(0), Progress(3)}),
                    "boxes:!complete,!complete sent:- pos:3 ind:Y cap:updating hw:on sw:on run:no left:0");
        // The second !complete comes from the repeated Progress(3). Request(0) only turns the
        // indicator to Y.
        cases.push_back(
            {"LastPageThenMoreFramesInTheSameBurst", steps, "complete||4|0|3|2.1000.5|1.10.0.5|on|on"});
    }
    // Losing the port leaves run:yes. The later Stop ends the run, but the cause recorded is "port
    // lost", and the record counts the one page sent.
    cases.push_back(
        {"PortLostThenStop",
         {Deliver(Request(0), "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          LosePort("boxes:- sent:- pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0"),
          PressStop("boxes:!incomplete sent:- pos:0 ind:Y cap:updating hw:on sw:on run:no left:0")},
         "incomplete|port lost|1|0||2.1000.5|1.10.0.5|on|on"});
    return cases;
}

// Each row serves page 0 and then has a Stop handled at the head of the next frame. Whatever that
// frame would have raised (a question or a page), nothing is asked or sent. Every record has the
// cause Stop, 1 page served and an empty last page.
std::vector<Case> MakeStopAtHeadCases() {
    const auto stopAtHead = [](ByteBuffer bytes, std::vector<bool> answers) {
        Step step = Deliver(std::move(bytes),
                            "boxes:!incomplete sent:- pos:0 ind:Y cap:updating hw:on sw:on run:no left:0",
                            std::move(answers));
        step.StopAtHead = true;
        return step;
    };
    const Step first =
        Deliver(Request(0), "boxes:- sent:0 pos:0 ind:Y cap:updating hw:on sw:on run:yes left:0");
    return {
        {"QuestionWouldBeAnsweredYes",
         {first, stopAtHead(SoftwareOther(1), {true})},
         "incomplete|Stop|1|0||2.1000.5|1.10.0.5|on|on"},
        {"QuestionWouldBeAnsweredNo",
         {first, stopAtHead(HardwareOther(1), {false})},
         "incomplete|Stop|1|0||2.1000.5|1.10.0.5|on|on"},
        {"PageRequest", {first, stopAtHead(Request(1), {})}, "incomplete|Stop|1|0||2.1000.5|1.10.0.5|on|on"},
    };
}

} // namespace

std::string Describe(const View& view) {
    // Joins the items with commas, or gives "-" when there are none. For example, Sent {2,3} gives
    // "2,3" and an empty Boxes gives "-".
    const auto list = [](const auto& items) {
        std::string text;
        for (const auto& item : items) {
            if (!text.empty()) {
                text += ',';
            }
            // Strings are appended as they are; the page ints go through std::to_string.
            if constexpr (std::is_same_v<std::decay_t<decltype(item)>, std::string>) {
                text += item;
            } else {
                text += std::to_string(item);
            }
        }
        return text.empty() ? std::string("-") : text;
    };
    // The flag means off, so false shows "on".
    const auto onOff = [](bool off) { return off ? "off" : "on"; };
    return "boxes:" + list(view.Boxes) + " sent:" + list(view.Sent) +
           " pos:" + std::to_string(view.Position) + " ind:" + (view.Yellow ? "Y" : "G") +
           " cap:" + view.Caption + " hw:" + onOff(view.HardwareCheckOff) +
           " sw:" + onOff(view.SoftwareCheckOff) + " run:" + (view.Running ? "yes" : "no") +
           " left:" + std::to_string(view.Left);
}

// Known texts map to their keys. Any other text starting with IncorrectPageText becomes "page:"
// plus the rest of the text, as in "!page:4". Unknown text passes through unchanged, so a mismatch
// shows up in the failure.
std::string BoxKey(bool question, const std::string& text) {
    static const std::map<std::string, std::string> kKeys = {
        {UpdateRules::HardwareQuestionText, "hw"},
        {UpdateRules::SoftwareQuestionText, "sw"},
        {UpdateRules::HardwareRefusedText, "hw-refused"},
        {UpdateRules::SoftwareRefusedText, "sw-refused"},
        {UpdateRules::DefectiveText, "defective"},
        {UpdateRules::OutcomeIncompleteText, "incomplete"},
        {UpdateRules::OutcomeCompleteText, "complete"},
        {UpdateRules::OutcomeSoftwareOffText, "complete-sw-off"},
    };
    const auto key = kKeys.find(text);
    std::string name = key != kKeys.end() ? key->second : text;
    // rfind(prefix, 0) == 0 tests whether the text starts with the prefix.
    if (key == kKeys.end() && text.rfind(UpdateRules::IncorrectPageText, 0) == 0) {
        name = "page:" + text.substr(std::string(UpdateRules::IncorrectPageText).size());
    }
    return (question ? "?" : "!") + name;
}

std::string CaptionKey(const std::string& text) {
    // The caption a window shows before any run changes it.
    if (text == "Update Progress:") {
        return "designed";
    }
    if (text == UpdateRules::UpdatingProgressCaption) {
        return "updating";
    }
    if (text == UpdateRules::LoadingProgressCaption) {
        return "loading";
    }
    return text;
}

// Pairs each header name with the value in the same position, up to the shorter of the two. A
// column missing from the header gives an empty field through operator[], so the line always has
// nine fields.
std::string DescribeRecord(const std::vector<std::string>& header, const std::vector<std::string>& line) {
    std::map<std::string, std::string> fields;
    for (std::size_t i = 0; i < header.size() && i < line.size(); ++i) {
        fields[header[i]] = line[i];
    }
    std::string text;
    for (const char* column : {"outcome", "cause", "pages_served", "repeated_requests", "last_page_done",
                               "hardware_version", "software_version", "hardware_check", "software_check"}) {
        text += (text.empty() ? "" : "|") + fields[column];
    }
    return text;
}

// 4 pages, each with a 72-byte record. The versions come from the same constants that Request uses
// by default, so default requests match this file.
UpdateFileLayout Layout() {
    UpdateFileLayout layout;
    layout.PageCount = 4;
    layout.PageRecordSize = 72;
    layout.HwMajor = kMajor;
    layout.HwMinor = kMinor;
    layout.HwRevisions = {kRevision};
    layout.SwVersions = {kSw};
    return layout;
}

// Built once on the first call; every later caller gets the same vector.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = MakeCases();
    return cases;
}

const std::vector<Case>& StopAtHeadCases() {
    static const std::vector<Case> cases = MakeStopAtHeadCases();
    return cases;
}

} // namespace RunTable
