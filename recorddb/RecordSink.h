// What a front end holds to have its runs reach the plant's record: the database's address checked,
// a forwarder started for the local record, nudged after each run, and its news taken on the front end's
// own thread. A build without the database has the same calls, which refuse with kNotBuilt.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace RecordDb {

// Why a program of a build without the plant's record refuses a database address.
inline constexpr const char* kNotBuilt =
    "this Pagewright was built without the plant's record in PostgreSQL; runs are kept in the local record only";

// Whether this build can reach the plant's record.
bool Built();

// What a database address is, checked before it is used: libpq's URI (postgresql://...) or key=value
// text. `Shown` is the address to name in messages.
struct AddressCheck {
    bool Valid = false;
    std::string Error;
    std::string Shown;
};
// A password in the address is refused: the password comes from libpq's password file or environment,
// never from Pagewright's settings or command line, where it would be kept or seen in the process list.
AddressCheck CheckAddress(const std::string& address);

// What the forwarder says, each once when it happens: the database cannot be reached (or refuses), can
// be reached again, or a line of the record cannot be read.
enum class ForwardNewsKind { Away, Back, LineSkipped };
struct ForwardNews {
    ForwardNewsKind Kind = ForwardNewsKind::Away;
    std::string Text;
};

class RecordSink {
public:
    // Starts forwarding the record at `recordPath` to `address` in the background; null with `error`
    // when the address is refused or this build has no database.
    static std::unique_ptr<RecordSink> Start(const std::string& recordPath, const std::string& address,
                                             std::string& error);
    // Ends the forwarding; lines not yet sent wait in the local record for the next start.
    virtual ~RecordSink() = default;
    // A run's line was appended to the record.
    virtual void Nudge() = 0;
    // Waits up to `limit` for the lines appended so far to be sent; false when they were not (the database
    // is away, or the time ran out): they wait in the local record.
    virtual bool Drain(std::chrono::milliseconds limit) = 0;
    // What the forwarder said since the last call, oldest first.
    virtual std::vector<ForwardNews> TakeNews() = 0;
};

} // namespace RecordDb
