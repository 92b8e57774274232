// The served station's event backlog: ids without gaps, a bounded number kept, a reader that resumes
// after an id gets what came after it or is told that it missed too much.
#include "station/serve/EventBacklog.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace std::chrono_literals;

// The added events get ids 1 to Added. After is the id to read after, Most is the largest count
// returned, and Ids is what the read must give.
struct ResumeCase {
    const char* Name;
    std::size_t Capacity;
    int Added;
    std::uint64_t After;
    std::size_t Most;
    TEventBacklog::Read Result;
    std::vector<std::uint64_t> Ids;
};

// With capacity 4 and 10 events added, ids 7 to 10 are kept. Resuming after 6 loses nothing and
// gets all four. Resuming after 5 would need id 6, which is gone, so the result is Missed. Asking
// for anything newer than 3 with a 0 ms wait returns Events and no entries.
const ResumeCase kResumes[] = {
    {"FromTheStart", 8, 3, 0, 10, TEventBacklog::Read::Events, {1, 2, 3}},
    {"AfterAnId", 8, 5, 3, 10, TEventBacklog::Read::Events, {4, 5}},
    {"AtMostAsManyAsAsked", 8, 5, 0, 2, TEventBacklog::Read::Events, {1, 2}},
    {"OldestStillKept", 4, 10, 6, 10, TEventBacklog::Read::Events, {7, 8, 9, 10}},
    {"OneTooOld", 4, 10, 5, 10, TEventBacklog::Read::Missed, {}},
    {"FarTooOld", 4, 10, 0, 10, TEventBacklog::Read::Missed, {}},
    {"NothingNewWaitsOut", 4, 3, 3, 10, TEventBacklog::Read::Events, {}},
};

class EventBacklogResume : public testing::TestWithParam<ResumeCase> {};

// Add must return consecutive ids starting at 1. Keeps(After) must agree with the read in every
// case: true unless the read was Missed.
TEST_P(EventBacklogResume, GivesWhatCameAfterOrTellsItIsGone) {
    const ResumeCase& c = GetParam();
    TEventBacklog backlog(c.Capacity);
    for (int i = 0; i < c.Added; ++i) {
        EXPECT_EQ(backlog.Add("event " + std::to_string(i + 1)), static_cast<std::uint64_t>(i + 1));
    }
    std::vector<TEventBacklog::Entry> got;
    EXPECT_EQ(backlog.ReadAfter(c.After, c.Most, 0ms, got), c.Result);
    std::vector<std::uint64_t> ids;
    for (const auto& entry : got) {
        ids.push_back(entry.Id);
        EXPECT_EQ(entry.Data, "event " + std::to_string(entry.Id));
    }
    EXPECT_EQ(ids, c.Ids);
    EXPECT_EQ(backlog.Keeps(c.After), c.Result != TEventBacklog::Read::Missed);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventBacklogResume, testing::ValuesIn(kResumes),
                         [](const testing::TestParamInfo<ResumeCase>& c) { return std::string(c.param.Name); });

// An id beyond the newest, as an earlier run could leave, is not kept.
TEST(EventBacklog, AnIdFromAnotherRunOfTheStationIsNotKept) {
    TEventBacklog backlog(4);
    backlog.Add("one");
    EXPECT_FALSE(backlog.Keeps(7));
    EXPECT_TRUE(backlog.Keeps(1));
}

// The 20 ms delay makes ReadAfter wait before anything arrives; the second read, after id 1, can
// end only through Close.
TEST(EventBacklog, AWaitingReaderWakesForAnEventAndForTheEnd) {
    TEventBacklog backlog(4);
    std::vector<TEventBacklog::Entry> got;
    std::thread adder([&] {
        std::this_thread::sleep_for(20ms);
        backlog.Add("late");
    });
    // The wait is a guard against a hang: the event ends it.
    EXPECT_EQ(backlog.ReadAfter(0, 10, 60s, got), TEventBacklog::Read::Events);
    adder.join();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Data, "late");

    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        backlog.Close();
    });
    EXPECT_EQ(backlog.ReadAfter(1, 10, 60s, got), TEventBacklog::Read::Closed);
    closer.join();
}

} // namespace
