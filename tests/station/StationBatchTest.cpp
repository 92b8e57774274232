// The batch's slots: one slot per device, however many of its names are given or matched, and the
// other names told once for the slot that took them.
#include "StationSupport.h"

#include "platform/MainLoop.h"
#include "platform/VirtualPorts.h"
#include "station/StationBatch.h"
#include "support/PtyPair.h"

#include <gtest/gtest.h>

namespace {

using namespace station;

// Keeps what the batch tells beside its events, as "slot: text".
class TellingOutput : public TStationOutput {
public:
    void Event(const StationEvent&) override {}
    void Problem(const std::string& slot, const std::string& text) override {
        Told.push_back(slot + ": " + text);
    }

    std::vector<std::string> Told;
};

std::vector<std::string> SlotNames(const TStationBatch& batch) {
    std::vector<std::string> names;
    for (const SlotView& view : batch.Views()) {
        names.push_back(view.Slot);
    }
    return names;
}

// Two pseudo-terminals stand in for two adapters, and a folder of links to them for the system's by-path
// and by-id names. In the names of a case, A and B are the devices, L/ the folder of links.
class DeviceNames : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(world.Made);
        if (!a.Ok() || !b.Ok()) {
            GTEST_SKIP() << a.Error() << b.Error();
        }
        std::filesystem::create_directory(world.Dir.Path / "links");
    }

    std::string Name(const std::string& name) const {
        if (name == "A") {
            return a.SlavePath();
        }
        if (name == "B") {
            return b.SlavePath();
        }
        return name.rfind("L/", 0) == 0 ? world.Dir.File("links/" + name.substr(2)) : name;
    }

    void Link(const std::string& link, const std::string& target) const {
        std::error_code ignored;
        std::filesystem::remove(Name(link), ignored);
        std::filesystem::create_symlink(Name(target), Name(link));
    }

    StationOptions Options(const std::vector<std::string>& given, bool watch = false) const {
        StationOptions options;
        options.File = world.File;
        options.Watch = watch;
        for (const std::string& name : given) {
            options.Ports.push_back(Name(name));
        }
        return options;
    }

    TMainLoop loop; // serves the slots' connectors while the batch ends
    World world{4};
    PtyPair a;
    PtyPair b;
};

struct NameCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Links; // link, what it points at
    std::vector<std::string> Given;
    std::vector<std::string> Slots;
    // The slot that took other names of A, and those names; empty: nothing told.
    std::string Taker;
    std::vector<std::string> Taken;
};

const NameCase kNameCases[] = {
    {"LinkAndItsDevice", {{"L/by-path", "A"}}, {"A", "L/by-path"}, {"A"}, "A", {"L/by-path"}},
    {"DeviceAfterItsLink", {{"L/by-path", "A"}}, {"L/by-path", "A"}, {"L/by-path"}, "L/by-path", {"A"}},
    {"TwoLinksToOneDevice",
     {{"L/by-id", "A"}, {"L/by-path", "A"}},
     {"L/by-path", "L/by-id"},
     {"L/by-path"},
     "L/by-path",
     {"L/by-id"}},
    // The pattern matches in sorted order: the link to the link comes first and is the slot.
    {"PatternMatchingALinkAndTheLinkToIt", {{"L/b", "A"}, {"L/a", "L/b"}}, {"L/*"}, {"L/a"}, "L/a", {"L/b"}},
    {"PatternMatchingTwoNamesOfANamedDevice",
     {{"L/by-id", "A"}, {"L/by-path", "A"}},
     {"A", "L/*"},
     {"A"},
     "A",
     {"L/by-id", "L/by-path"}},
    {"DistinctDevicesStayDistinct", {{"L/a", "A"}}, {"L/a", "B"}, {"L/a", "B"}, "", {}},
    {"DanglingLinkIsASlotOfItsOwn", {{"L/gone", "L/nothing"}}, {"A", "L/gone"}, {"A", "L/gone"}, "", {}},
    {"SameNameTwiceIsOneSlot", {}, {"A", "A"}, {"A"}, "", {}},
};

void PrintTo(const NameCase& c, std::ostream* out) {
    *out << c.Name;
}

class DeviceNameSets : public DeviceNames, public testing::WithParamInterface<NameCase> {};

TEST_P(DeviceNameSets, OneSlotPerDeviceNamedByTheFirstName) {
    const NameCase& c = GetParam();
    for (const auto& [link, target] : c.Links) {
        Link(link, target);
    }
    TellingOutput output;
    TStationBatch batch(Options(c.Given), output, "test");
    ASSERT_EQ(batch.Open(), 0);
    std::vector<std::string> slots;
    for (const std::string& slot : c.Slots) {
        slots.push_back(Name(slot));
    }
    EXPECT_EQ(SlotNames(batch), slots);
    std::vector<std::string> told;
    if (!c.Taker.empty()) {
        const std::string names = c.Taken.size() == 1
                                      ? Name(c.Taken[0]) + " leads"
                                      : Name(c.Taken[0]) + " and " + Name(c.Taken[1]) + " lead";
        told.push_back(Name(c.Taker) + ": " + names + " to the same device, " + a.SlavePath() +
                       ": taken as this slot");
    }
    EXPECT_EQ(output.Told, told);
    batch.Stop();
    batch.Finish();
}

INSTANTIATE_TEST_SUITE_P(, DeviceNameSets, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& param) { return param.param.Name; });

// A bare name, as a simulator names its port, is the virtual port of that name; one that is not there
// (yet) is still taken as the virtual port's, and its slot says that no such port exists and where
// virtual ports are looked for. A file of that name in the current folder is taken as it is.
TEST_F(DeviceNames, BareNameIsTheVirtualPortOfThatName) {
    std::string error;
    ASSERT_TRUE(VirtualPorts::EnsureFolder(error)) << error;
    const std::string folder = VirtualPorts::Folder();
    std::filesystem::create_symlink(a.SlavePath(), folder + "/rack1");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(world.Dir.Path);
    WriteText(world.Dir.File("here"), "a file of the current folder");
    TellingOutput output;
    TStationBatch batch(Options({"rack1", "rack2", "here"}), output, "test");
    const int opened = batch.Open();
    std::filesystem::current_path(before);
    ASSERT_EQ(opened, 0);
    EXPECT_EQ(SlotNames(batch), (std::vector<std::string>{folder + "/rack1", folder + "/rack2", "here"}));

    const auto failure = [&batch] { return batch.Views().at(1).OpenFailure; };
    for (int i = 0; i < 100 && failure().empty(); ++i) {
        loop.Wait(std::chrono::milliseconds(50));
        batch.Step(std::chrono::steady_clock::now());
    }
    EXPECT_EQ(failure().rfind("There is no virtual port rack2: virtual ports are looked for in " + folder, 0), 0u)
        << failure();
    batch.Stop();
    batch.Finish();
}

// Station mode: a pattern that later matches another name of a slot's device is told once and makes no
// slot; once that name leads to a device no slot has (the adapter plugged in elsewhere), it is a slot.
TEST_F(DeviceNames, WatchTellsALaterNameOfADeviceOnceAndJudgesItAgain) {
    TellingOutput output;
    TStationBatch batch(Options({"A", "L/*"}, true), output, "test");
    ASSERT_EQ(batch.Open(), 0);
    EXPECT_EQ(SlotNames(batch), std::vector<std::string>{a.SlavePath()});

    // The patterns are matched again at every step that is far enough from the last match.
    auto now = std::chrono::steady_clock::now();
    const auto step = [&] {
        now += std::chrono::seconds(3);
        batch.Step(now);
    };
    Link("L/by-path", "A");
    step();
    step();
    EXPECT_EQ(SlotNames(batch), std::vector<std::string>{a.SlavePath()});
    EXPECT_EQ(output.Told, std::vector<std::string>{a.SlavePath() + ": " + Name("L/by-path") +
                                                    " leads to the same device, " + a.SlavePath() +
                                                    ": taken as this slot"});

    Link("L/by-path", "B");
    step();
    EXPECT_EQ(SlotNames(batch), (std::vector<std::string>{a.SlavePath(), Name("L/by-path")}));
    EXPECT_EQ(output.Told.size(), 1u);
    batch.Stop();
    batch.Finish();
}

} // namespace
