// The front ends' hold on the forwarder: its news queued for the front end's thread.
#include "recorddb/RecordSink.h"

#include "recorddb/RecordForwarder.h"
#include "platform/RecordFiles.h"
#include "run/RunRecord.h"

#include <mutex>
#include <utility>

namespace RecordDb {

namespace {

// The listener runs on the forwarder's thread and only appends under Lock, so the front end's
// thread takes the news whenever it calls TakeNews.
class ForwardingSink : public RecordSink {
public:
    ForwardingSink(const std::string& recordPath, const std::string& address)
        : Forwarder(recordPath, address, [this](const ForwardNews& news) {
              std::lock_guard<std::mutex> hold(Lock);
              Queue.push_back(news);
          }) {}

    void Nudge() override { Forwarder.Nudge(); }
    bool Drain(std::chrono::milliseconds limit) override { return Forwarder.WaitIdle(limit); }

    std::vector<ForwardNews> TakeNews() override {
        std::lock_guard<std::mutex> hold(Lock);
        // Hands over every queued item, oldest first, and leaves the queue empty for the next
        // call.
        return std::exchange(Queue, {});
    }

private:
    std::mutex Lock;
    std::vector<ForwardNews> Queue;
    // Last: its thread ends before the queue it feeds goes.
    RecordForwarder Forwarder;
};

} // namespace

// This build has the database.
bool Built() {
    return true;
}

std::unique_ptr<RecordSink> RecordSink::Start(const std::string& recordPath, const std::string& address,
                                              std::string& error) {
    // Both checks come before anything starts, so a refusal leaves no forwarder thread running.
    const AddressCheck check = CheckAddress(address);
    if (!check.Valid) {
        error = check.Error;
        return nullptr;
    }
    if (recordPath.empty()) {
        error = RecordFiles::NoStateFolder();
        return nullptr;
    }
    return std::make_unique<ForwardingSink>(recordPath, address);
}

} // namespace RecordDb
