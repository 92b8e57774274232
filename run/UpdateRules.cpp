// The decisions of an update run, free of widgets so they can be checked on their own.
#include "run/UpdateRules.h"

#include <algorithm>

namespace UpdateRules {

// All three must hold; an empty revision list in the package lets no hardware match.
bool HardwareMatches(const UpdatePackage& package, const DeviceFrame& frame) {
    const std::uint16_t revision = frame.HwRevision();
    const bool revisionListed = std::find(package.HwRevisions.begin(), package.HwRevisions.end(), revision) !=
                                package.HwRevisions.end();
    return revisionListed && frame.HwMajor() == package.HwMajor && frame.HwMinor() == package.HwMinor;
}

// An empty version list in the package lets no software match.
bool SoftwareMatches(const UpdatePackage& package, const DeviceFrame& frame) {
    return std::find(package.SwVersions.begin(), package.SwVersions.end(), frame.SwVersion()) !=
           package.SwVersions.end();
}

std::string IncorrectPageMessage(std::uint16_t PageNumber) {
    return IncorrectPageText + std::to_string(PageNumber);
}

// Callers must bound the page first: HandlePageRequest throws on a page at or past PageCount
// before it gets here.
ByteBuffer AnswerPageRequest(const UpdatePackage& package, const DeviceFrame& request) {
    const TVarLoadPage& page = LookupPage(package, request.PageNumber());
    return BuildPageFrame(request.PageWord(), page.Head, page.Data);
}

// Example: with a maximum of 10 and the last page reported, position 9 is complete and position 8
// is incomplete. With a maximum of 1, only the report decides.
Outcome ChooseOutcome(int position, int maximum, bool SoftwareCheckOff, bool LastPageReported) {
    if (position < maximum - 1 || !LastPageReported)
        return Outcome::Incomplete;
    return SoftwareCheckOff ? Outcome::CompleteSoftwareOff : Outcome::Complete;
}

// Complete and any value outside the three cases fall through to the final return.
const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Incomplete:
        return OutcomeIncompleteText;
    case Outcome::CompleteSoftwareOff:
        return OutcomeSoftwareOffText;
    case Outcome::Complete:
        break;
    }
    return OutcomeCompleteText;
}

} // namespace UpdateRules
