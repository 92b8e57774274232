// A slot's rules on timelines: when a run starts, when a run ends for silence or a lost port, when a slot
// gives up; no port, no waiting.
#include "station/SlotRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class At {
    Open,  // the port opened
    Lose,  // the port went away
    Hear,  // bytes came
    Ask,   // a page request came (and its bytes): tells "start" or "wait"
    End,   // the run ended as runs do (last page, refusal)
    Check, // tells the verdict of the limits, "-" for none
};

struct Moment {
    int Ms;
    At What;
    int Page = 0;
};

struct RulesCase {
    const char* Name;
    bool Watch;
    std::vector<Moment> Timeline;
    // What the Ask and Check moments told, in order, space-separated.
    std::string Told;
    // The limits, seconds.
    int Silence = 3;
    int PortWait = 3;
};

void PrintTo(const RulesCase& c, std::ostream* out) {
    *out << c.Name;
}

const char* VerdictName(SlotRules::Verdict verdict) {
    switch (verdict) {
    case SlotRules::Verdict::None:
        return "-";
    case SlotRules::Verdict::RunSilent:
        return "run-silent";
    case SlotRules::Verdict::RunPortLost:
        return "run-port-lost";
    case SlotRules::Verdict::GiveUpNotOpened:
        return "not-opened";
    case SlotRules::Verdict::GiveUpPortLost:
        return "port-lost";
    case SlotRules::Verdict::GiveUpNoInstrument:
        return "no-instrument";
    }
    return "?";
}

class SlotRulesTimeline : public testing::TestWithParam<RulesCase> {};

TEST_P(SlotRulesTimeline, TellsWhatTheLimitsAskFor) {
    const RulesCase& c = GetParam();
    const SlotRules::TimePoint zero{};
    SlotRules rules({std::chrono::seconds(c.PortWait), std::chrono::seconds(c.Silence), c.Watch}, zero);
    bool running = false;
    std::string told;
    for (const Moment& m : c.Timeline) {
        const auto now = zero + std::chrono::milliseconds(m.Ms);
        std::string said;
        switch (m.What) {
        case At::Open:
            rules.Opened(now, running);
            break;
        case At::Lose:
            rules.Lost(now);
            break;
        case At::Hear:
            rules.Heard(now);
            break;
        case At::Ask:
            if (!running && rules.StartsRun(m.Page, now)) {
                rules.RunStarted(now);
                running = true;
                said = "start";
            } else {
                said = running ? "served" : "wait";
            }
            rules.Heard(now);
            break;
        case At::End:
            running = false;
            break;
        case At::Check: {
            const SlotRules::Verdict verdict = rules.Check(now, running);
            if (verdict == SlotRules::Verdict::RunSilent || verdict == SlotRules::Verdict::RunPortLost) {
                running = false;
            }
            said = VerdictName(verdict);
            break;
        }
        }
        if (!said.empty()) {
            told += (told.empty() ? "" : " ") + said;
        }
    }
    EXPECT_EQ(told, c.Told);
}

const RulesCase kRulesCases[] = {
    {"PortNeverOpens", false, {{2999, At::Check}, {3000, At::Check}}, "- not-opened"},
    {"PortNeverOpensInStationMode", true, {{60000, At::Check}}, "-"},
    {"NoInstrumentAsks", false, {{500, At::Open}, {3499, At::Check}, {3500, At::Check}}, "- no-instrument"},
    {"OnePassStartsOnAnyPage", false, {{0, At::Open}, {100, At::Ask, 7}}, "start"},
    {"StationModeStartsOnPageZeroOnly", true, {{0, At::Open}, {100, At::Ask, 7}, {200, At::Ask, 0}},
     "wait start"},
    {"RunHeardKeepsGoing", false, {{0, At::Open}, {0, At::Ask}, {2900, At::Hear}, {5800, At::Check}}, "start -"},
    {"RunSilent", false, {{0, At::Open}, {0, At::Ask}, {2900, At::Hear}, {5900, At::Check}}, "start run-silent"},
    {"RunPortLostAndNotBack", false, {{0, At::Open}, {0, At::Ask}, {1000, At::Lose}, {3999, At::Check}, {4000, At::Check}},
     "start - run-port-lost"},
    {"RunPortBackAndHeard", false,
     {{0, At::Open}, {0, At::Ask}, {1000, At::Lose}, {2000, At::Open}, {2100, At::Hear}, {4000, At::Check}},
     "start -"},
    // A port that keeps coming back proves nothing of the instrument: the silence counts from the last
    // byte heard and the port-wait from the first loss, across every reopening.
    {"RunPortFlappingSilence", false,
     {{0, At::Open}, {0, At::Ask}, {1000, At::Lose}, {1200, At::Open}, {2000, At::Lose}, {2200, At::Open},
      {3000, At::Check}},
     "start run-silent"},
    {"RunPortFlappingPortWait", false,
     {{0, At::Open}, {0, At::Ask}, {1000, At::Hear}, {1500, At::Lose}, {1700, At::Open}, {2500, At::Lose},
      {2700, At::Open}, {3500, At::Lose}, {3700, At::Open}, {4400, At::Check}, {4500, At::Check}},
     "start - run-port-lost", 10},
    {"FlappingBeforeAnyRunGivesUp", false,
     {{0, At::Open}, {1000, At::Lose}, {1200, At::Open}, {2000, At::Lose}, {2200, At::Open}, {3000, At::Check}},
     "no-instrument"},
    {"LostBeforeAnyRunGivesUp", false, {{0, At::Open}, {1000, At::Lose}, {4000, At::Check}}, "port-lost"},
    {"StationModeNeverGivesUp", true,
     {{0, At::Open}, {1000, At::Lose}, {1200, At::Open}, {60000, At::Check}}, "-"},
    // Station mode after a run: the instrument that keeps asking is not served again; a reopened port or a
    // quiet line is the way for the next one.
    {"ChangeoverWaitsForAQuietLine", true,
     {{0, At::Open}, {0, At::Ask}, {500, At::End}, {1000, At::Ask}, {2000, At::Ask}, {5000, At::Ask}},
     "start wait wait start"},
    {"ChangeoverOnAReopenedPort", true,
     {{0, At::Open}, {0, At::Ask}, {500, At::End}, {1000, At::Lose}, {1500, At::Open}, {1600, At::Ask}},
     "start start"},
    {"ReopenDuringARunIsNoChangeover", true,
     {{0, At::Open}, {0, At::Ask}, {500, At::Lose}, {700, At::Open}, {800, At::Ask}, {900, At::End},
      {1000, At::Ask}},
     "start served wait"},
    {"StationModeIdleIsNeverSilent", true, {{0, At::Open}, {0, At::Ask}, {100, At::End}, {60000, At::Check}},
     "start -"},
};

INSTANTIATE_TEST_SUITE_P(, SlotRulesTimeline, testing::ValuesIn(kRulesCases),
                         [](const testing::TestParamInfo<RulesCase>& param) { return param.param.Name; });

} // namespace
