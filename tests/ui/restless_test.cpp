// The random user on the real windows. ctest runs a few short seeds; the
// environment asks for more: MORVEX_RESTLESS_SEEDS (a count, or "first-last"
// or one seed) and MORVEX_RESTLESS_EVENTS (events per seed).
#include "ui/restless.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace morvex::testkit {
namespace {

long envLong(const char* name, long fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

void expectCalm(std::uint64_t seed, long events)
{
    const RestlessResult r = runRestless(seed, events);
    std::cout << "seed " << seed << ": " << r.summary() << std::endl;
    EXPECT_TRUE(r.ok) << "seed " << seed << " (replay: MORVEX_RESTLESS_SEEDS=" << seed
                      << " MORVEX_RESTLESS_EVENTS=" << events << ")\n"
                      << r.summary();
}

// Seeds that found a fault, each with the events it takes to meet it.
struct Replay {
    const char* what;
    std::uint64_t seed;
    long events;
};
// Timers (a mnemonic's delayed click, the file list's deferred read) fire by
// the clock, so a replay may take a few runs to meet its fault again.
const Replay kReplays[] = {
    // Alt+O, then a click that opens the group and disables "&Open Grp":
    // the mnemonic's delayed click must not open it a second time.
    {"MnemonicClickAfterTheButtonWasDisabled", 25, 240},
    // A build started in an extraction's yield, over the output just
    // written: the output's handle must still be held there.
    {"BuildInAnExtractionsYieldOverItsOutput", 25, 900},
    // The builder, closed and asked for again before Qt deletes it, must
    // come back as a new window: a build started in a yield would otherwise
    // run on in a window deleted under it (seen by the address sanitizer).
    {"BuilderClosedThenNeededAgainBeforeItWasDeleted", 93, 2000},
};

void PrintTo(const Replay& r, std::ostream* os) { *os << "seed " << r.seed << ", " << r.events << " events"; }

class RestlessReplay : public ::testing::TestWithParam<Replay> {};

TEST_P(RestlessReplay, StaysCalm) { expectCalm(GetParam().seed, GetParam().events); }

INSTANTIATE_TEST_SUITE_P(FoundFaults, RestlessReplay, ::testing::ValuesIn(kReplays),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(Restless, RandomUserKeepsTheInvariants)
{
    const long events = envLong("MORVEX_RESTLESS_EVENTS", 300);
    std::uint64_t first = 1, last = 3;
    if (const char* s = std::getenv("MORVEX_RESTLESS_SEEDS"); s && *s) {
        const std::string v = s;
        if (const auto dash = v.find('-'); dash != std::string::npos) {
            first = std::stoull(v.substr(0, dash));
            last = std::stoull(v.substr(dash + 1));
        } else if (v[0] == '#') {
            first = 1;
            last = std::stoull(v.substr(1));
        } else {
            first = last = std::stoull(v);
        }
    }
    for (std::uint64_t seed = first; seed <= last; ++seed)
        expectCalm(seed, events);
}

}  // namespace
}  // namespace morvex::testkit
