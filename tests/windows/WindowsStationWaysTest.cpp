// The Windows ways the command-line station stands on: port patterns matched against the registered
// ports, the main loop's wake-ups and end request, and handing over to another program with its
// arguments intact.
#include "platform/MainLoop.h"
#include "platform/PathPattern.h"
#include "platform/PortWatch.h"
#include "platform/ProgramStart.h"
#include "platform/TThread.h"
#include "platform/Win32Api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ports the pattern tests register for themselves, beside whatever the machine has, under names no
// serial device of the machine has (Wine registers those as COM ports), as a virtual port's driver may.
const char* const kTestPorts[] = {"PWT41", "PWT42", "PWT47", "PWT4X", "PWT4[1]"};

class PortPatternTest : public testing::Test {
protected:
    void SetUp() override {
        // The key lies under the registry's volatile hardware branch, as the system makes it.
        if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &Key, nullptr) != ERROR_SUCCESS) {
            Key = nullptr;
            GTEST_SKIP() << "the registry's list of serial ports cannot be written here (an administrator's "
                            "right; Wine gives it)";
        }
        for (const char* port : kTestPorts) {
            const std::string name = std::string("\\Device\\PagewrightTest") + port;
            ASSERT_EQ(::RegSetValueExA(Key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port),
                                       static_cast<DWORD>(std::strlen(port) + 1)),
                      ERROR_SUCCESS);
        }
    }
    void TearDown() override {
        if (Key == nullptr) {
            return;
        }
        for (const char* port : kTestPorts) {
            ::RegDeleteValueA(Key, (std::string("\\Device\\PagewrightTest") + port).c_str());
        }
        ::RegCloseKey(Key);
    }
    HKEY Key = nullptr;
};

struct PatternCase {
    const char* Name;
    const char* Pattern;
    std::vector<std::string> Ports;
};

class PortPatterns : public PortPatternTest, public testing::WithParamInterface<PatternCase> {};

TEST_P(PortPatterns, MatchTheRegisteredPorts) {
    EXPECT_EQ(PathPattern::Match(GetParam().Pattern), GetParam().Ports);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, PortPatterns,
    testing::Values(PatternCase{"AnyRest", "PWT4*", {"PWT41", "PWT42", "PWT47", "PWT4X", "PWT4[1]"}},
                    PatternCase{"CaseAside", "pwt4?", {"PWT41", "PWT42", "PWT47", "PWT4X"}},
                    PatternCase{"Set", "PWT4[12]", {"PWT41", "PWT42"}},
                    PatternCase{"Range", "PWT4[0-9]", {"PWT41", "PWT42", "PWT47"}},
                    PatternCase{"NegatedSet", "PWT4[!1X]", {"PWT42", "PWT47"}},
                    // Characters that mean something in a regular expression stand for themselves.
                    PatternCase{"DotIsADot", "PWT4.*", {}}, PatternCase{"PlusIsAPlus", "PWT4+*", {}},
                    PatternCase{"NothingMatches", "PWT9*", {}},
                    // A name with a bracket, named as itself; a set that reads backwards or is never closed
                    // names nothing (the station refuses it before it matches).
                    PatternCase{"BracketNamedLiterally", "PWT4[[]1]", {"PWT4[1]"}},
                    PatternCase{"BackwardsRange", "PWT4[5-10]", {}}, PatternCase{"UnclosedSet", "PWT4[1", {}},
                    // A plain name is taken as given, registered or not: it may be opened later.
                    PatternCase{"PlainName", "PWT77", {"PWT77"}}),
    [](const testing::TestParamInfo<PatternCase>& c) { return std::string(c.param.Name); });

// Windows does not tell COM3 from com3: the two names are one device, and the station gives it one slot.
TEST(PortDevice, NamesThatDifferOnlyInCaseAreOneDevice) {
    EXPECT_EQ(PathPattern::DeviceOf("com3"), PathPattern::DeviceOf("COM3"));
    EXPECT_EQ(PathPattern::DeviceOf("Com3"), PathPattern::DeviceOf("COM3"));
    EXPECT_NE(PathPattern::DeviceOf("COM3"), PathPattern::DeviceOf("COM13"));
}

// The device watch has news only when the registry's list of serial ports changed (or a serial port's
// device came or went): the station matches its patterns again, reading the registry, on news, and asks
// for news at every wake-up of its loop, i.e. at every delivery of every slot.
TEST_F(PortPatternTest, DeviceWatchHasNewsOnlyWhenTheListOfPortsChanged) {
    const std::unique_ptr<TPortWatch> watch = CreateDeviceWatch();
    ASSERT_NE(watch, nullptr);
    const auto event = static_cast<HANDLE>(watch->Event());
    ASSERT_NE(event, nullptr);
    const auto signalled = [&] { return ::WaitForSingleObject(event, 5000) == WAIT_OBJECT_0; };
    EXPECT_FALSE(watch->TakeNews()) << "news with nothing changed";

    // A change beside the list, under the same parent key, wakes the watch but is no news.
    HKEY beside = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\PagewrightTestBeside", 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &beside, nullptr),
              ERROR_SUCCESS);
    const char data[] = "x";
    ASSERT_EQ(::RegSetValueExA(beside, "Value", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data),
              ERROR_SUCCESS);
    EXPECT_TRUE(signalled());
    EXPECT_FALSE(watch->TakeNews()) << "news of a change that is not in the list of ports";
    ::RegCloseKey(beside);
    ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\PagewrightTestBeside");
    if (signalled()) {
        watch->TakeNews();
    }

    // A port registered, then unregistered: news each time, once.
    const char port[] = "PWT51";
    ASSERT_EQ(::RegSetValueExA(Key, "\\Device\\PagewrightTestPWT51", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(port), sizeof port),
              ERROR_SUCCESS);
    EXPECT_TRUE(signalled());
    EXPECT_TRUE(watch->TakeNews());
    EXPECT_FALSE(watch->TakeNews());
    ASSERT_EQ(::RegDeleteValueA(Key, "\\Device\\PagewrightTestPWT51"), ERROR_SUCCESS);
    EXPECT_TRUE(signalled());
    EXPECT_TRUE(watch->TakeNews());
}

// A worker that asks the main thread to run one call.
class TCallingThread : public TThread {
public:
    TCallingThread() : TThread(true) {}
    ~TCallingThread() override { TerminateAndWait(); }
    bool Called = false;

protected:
    void Execute() override {
        Synchronize([this] { Called = true; });
    }
};

// A port watch whose news is an event the test sets.
class TTestWatch final : public TPortWatch {
public:
    TTestWatch() : News(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~TTestWatch() override { ::CloseHandle(News); }
    int Fd() const override { return -1; }
    void* Event() const override { return News; }
    bool TakeNews() override { return ::ResetEvent(News) != FALSE; }
    HANDLE News;
};

// The loop's waits below are far longer than the test: one that returns has been woken, not timed out.
constexpr auto kLongWait = 60s;
constexpr auto kWoken = 30s;

TEST(WindowsMainLoop, AWorkersCallWakesTheLoopAndRunsInIt) {
    TMainLoop loop;
    TCallingThread worker;
    worker.Resume();
    const auto start = Clock::now();
    while (!worker.Called && Clock::now() - start < kWoken) {
        loop.Wait(kLongWait);
    }
    EXPECT_TRUE(worker.Called);
    EXPECT_LT(Clock::now() - start, kWoken) << "the loop slept through the call";
    worker.WaitFor();
}

TEST(WindowsMainLoop, PortNewsWakesTheLoopAndIsLeftForTheWatch) {
    TMainLoop loop;
    TTestWatch watch;
    std::thread news([&] {
        std::this_thread::sleep_for(50ms);
        ::SetEvent(watch.News);
    });
    const auto start = Clock::now();
    loop.Wait(kLongWait, {&watch});
    news.join();
    EXPECT_LT(Clock::now() - start, kWoken) << "the news did not wake the loop";
    EXPECT_EQ(::WaitForSingleObject(watch.News, 0), WAIT_OBJECT_0) << "the loop took the watch's news";
}

TEST(WindowsMainLoop, AnEndRequestWakesTheLoopAndStays) {
    TMainLoop loop;
    EXPECT_FALSE(loop.EndRequested());
    std::thread ender([] {
        std::this_thread::sleep_for(50ms);
        TMainLoop::RequestEnd();
    });
    const auto start = Clock::now();
    loop.Wait(kLongWait);
    ender.join();
    EXPECT_TRUE(loop.EndRequested());
    loop.Wait(kLongWait);
    EXPECT_LT(Clock::now() - start, kWoken) << "a wait after the request did not return at once";
    EXPECT_TRUE(loop.EndRequested());
}

TEST(WindowsMainLoop, ANewLoopStartsWithoutAnEarlierEndRequest) {
    {
        TMainLoop first;
        TMainLoop::RequestEnd();
        EXPECT_TRUE(first.EndRequested());
    }
    const TMainLoop second;
    EXPECT_FALSE(second.EndRequested());
}

// Arguments that the command line of the started program must carry through unchanged.
const std::vector<std::string> kHandedArguments = {"plain",       "two words", "quote\"inside", "back\\slash",
                                                   "ends with\\", "",          "tab\there"};

TEST(WindowsProgramStart, ArgumentsReachTheProgramUnchanged) {
    const std::string self = ProgramStart::Beside("WindowsStationWaysTest");
    std::vector<std::string> arguments = {self};
    arguments.insert(arguments.end(), kHandedArguments.begin(), kHandedArguments.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    ::SetEnvironmentVariableA("PW_PROGRAM_START_CHILD", "1");
    std::string reason;
    const int status = ProgramStart::RunInstead(self, argv.data(), reason);
    ::SetEnvironmentVariableA("PW_PROGRAM_START_CHILD", nullptr);
    EXPECT_EQ(status, 0) << "the started program saw other arguments (or did not start: " << reason << ")";
}

TEST(WindowsProgramStart, AMissingProgramIsReportedWithTheSystemsReason) {
    const std::string missing = ProgramStart::Beside("pagewright-no-such-program");
    EXPECT_NE(missing.find("\\pagewright-no-such-program.exe"), std::string::npos) << missing;
    char name[] = "pagewright-no-such-program";
    char* argv[] = {name, nullptr};
    std::string reason;
    EXPECT_EQ(ProgramStart::RunInstead(missing, argv, reason), -1);
    EXPECT_FALSE(reason.empty());
}

} // namespace

// Started by ArgumentsReachTheProgramUnchanged (PW_PROGRAM_START_CHILD set), the program only compares the
// arguments it got with the handed ones: exit status 0 when they are the same.
int main(int argc, char** argv) {
    if (std::getenv("PW_PROGRAM_START_CHILD") != nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc) == kHandedArguments ? 0 : 1;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
