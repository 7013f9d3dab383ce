#include "cli/signals.h"

#include "platform/save.h"

#include <cerrno>
#include <csignal>

namespace morvex::cli {

namespace {

extern "C" void onEndingSignal(int sig)
{
    const int saved = errno;
    removeUnfinishedParts();
    // The handler was reset to the default on entry; the signal stays
    // blocked until this returns, and then ends the process.
    ::raise(sig);
    errno = saved;
}

}  // namespace

void removePartsOnEndingSignals()
{
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction act {};
        act.sa_handler = onEndingSignal;
        act.sa_flags = SA_RESETHAND;
        sigemptyset(&act.sa_mask);
        ::sigaction(sig, &act, nullptr);
    }
}

}  // namespace morvex::cli
