// The run-time object: made once in main (or by a test) and handed to every
// window. It owns the shared file handles and the volume memory.
#pragma once

#include "platform/files.h"
#include "platform/volumes.h"
#include "platform/qt/dialogs.h"

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace morvex {

class RtError;

class Runtime {
public:
    Runtime(Dialogs& dialogs, QString appDir, std::unique_ptr<Volumes> volumes = nullptr);

    FileHandles files;
    Dialogs& dialogs;
    Volumes& volumes() { return *volumes_; }
    // The executable's folder, as text; files beside it are joined textually.
    const QString& appDir() const { return appDir_; }
    // The help file: beside the executable when it is there, else in the
    // data folder of the prefix the executable was installed into.
    QString helpFile() const;
    // The folder that holds the scratch index: the application directory
    // while the program may write there, else the user's state folder
    // ($XDG_STATE_HOME/morvex, made 0700 when missing).
    QString scratchDir() const;

    // Lets the window system handle what is waiting, then returns; at most
    // once per frame, so long loops do not repaint per step.
    void yield();
    std::function<void()> yieldHook;  // tests may replace the yield

    // Runs an event handler. A failure that the handler did not trap is shown
    // in one box, "N, description" titled Morvex, and goes no further.
    void dispatch(const std::function<void()>& handler) noexcept;
    // The box for a failure no report table words: "N, description", titled Morvex.
    void reportUntrapped(const RtError& e) noexcept;

private:
    QString appDir_;
    std::unique_ptr<Volumes> volumes_;
    std::chrono::steady_clock::time_point lastEvents_{};
};

}  // namespace morvex
