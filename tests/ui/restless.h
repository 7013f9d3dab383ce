// A seeded random user on the real windows: mouse and key events sent to
// every control, menu and box of the three windows, also while extraction,
// the search or a build yields, with windows closed at random moments. It
// stays inside one scratch folder and checks the program's invariants after
// every event.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvex::testkit {

struct RestlessResult {
    bool ok = true;
    std::string fault;                    // the first invariant broken, if any
    std::vector<std::string> lastEvents;  // the events that led to it
    long events = 0;                      // events sent, nested ones included
    long nested = 0;                      // of those, sent during a yield
    int sessions = 0;                     // main-window lifetimes
    int builds = 0;                       // groups built and read back
    int extracted = 0;                    // files extracted and compared
    int extractedRenamed = 0;             // not compared: a file renamed by the user during that step
    int boxes = 0;
    int listIndexBoxes = 0;          // "380, ..." or "381, ..." reports
    int mainClosedMidOperation = 0;  // closes of the browser inside a yield
    std::string summary() const;
};

// Runs `events` random events from `seed` in a fresh scratch folder.
RestlessResult runRestless(std::uint64_t seed, long events);

}  // namespace morvex::testkit
