// The run-time object: made once in main (or by a test) and handed to every
// window. It owns the shared file handles and the volume memory.
#pragma once

#include "runtime/files.h"
#include "platform/volumes.h"
#include "runtime/qt/dialogs.h"

#include <QString>

class QWidget;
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
    // once per frame, so long loops do not repaint per step. Once the
    // program is ending it throws ProgramEnding instead of returning.
    void yield();
    std::function<void()> yieldHook;  // tests may replace the yield

    // Runs an event handler of the window that holds `origin`. A failure that
    // the handler did not trap is shown in one box, "N, description" titled
    // Morvex, over that window, and goes no further. Once the program is
    // ending no handler runs.
    void dispatch(const std::function<void()>& handler, QWidget* origin = nullptr) noexcept;
    // The box for a failure no report table words: "N, description", titled
    // Morvex, over the window that holds `origin` while it is shown.
    void reportUntrapped(const RtError& e, QWidget* origin = nullptr) noexcept;

    // The main window's closing: every handle is closed (a save not yet
    // committed is discarded), the running handler unwinds at its next yield
    // without a report, and the event loop is asked to quit.
    void endProgram() noexcept;
    bool ending() const { return ending_; }

private:
    QString appDir_;
    std::unique_ptr<Volumes> volumes_;
    std::chrono::steady_clock::time_point lastEvents_{};
    bool ending_ = false;
};

}  // namespace morvex
