#include "runtime/qt/runtime.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QWidget>

#include <cerrno>
#include <chrono>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// The installed data folder as seen from the installed executable's folder.
#ifndef MORVEX_DATA_FROM_BIN
#define MORVEX_DATA_FROM_BIN "../share/morvex"
#endif

namespace morvex {

namespace {

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (QDir::isAbsolutePath(home))
        return home;
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? QFile::decodeName(pw->pw_dir) : QDir::rootPath();
}

// $XDG_STATE_HOME/morvex; a relative or empty variable is ignored, as the
// base directory rules say.
QString stateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = homeFolder() + "/.local/state";
    return QDir::cleanPath(base) + "/morvex";
}

// Makes each missing folder of the path private to the user. A failure is
// left to the open that follows, which reports it in the usual way.
void makePrivateFolders(const QString& path)
{
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    QString at;
    for (const QString& part : parts) {
        at += '/' + part;
        if (::mkdir(QFile::encodeName(at).constData(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

}  // namespace

Runtime::Runtime(Dialogs& dialogs, QString appDir, std::unique_ptr<Volumes> volumes)
    : dialogs(dialogs), appDir_(std::move(appDir)), volumes_(volumes ? std::move(volumes) : std::make_unique<Volumes>())
{
}

QString Runtime::helpFile() const
{
    // Joined as text, with no test for a separator already at the end.
    const QString beside = appDir_ + "/Morvex.hlp";
    if (QFileInfo::exists(beside))
        return beside;
    const QString installed = QDir::cleanPath(appDir_ + "/" MORVEX_DATA_FROM_BIN "/Morvex.hlp");
    // Neither there: the viewer says the file beside the executable is missing.
    return QFileInfo::exists(installed) ? installed : beside;
}

QString Runtime::scratchDir() const
{
    // Like a program whose own folder is protected: its writes go to a
    // per-user store instead of failing.
    if (::access(QFile::encodeName(appDir_).constData(), W_OK) == 0)
        return appDir_;
    const QString state = stateFolder();
    makePrivateFolders(state);
    return state;
}

void Runtime::yield()
{
    if (ending_)
        throw ProgramEnding{};
    if (yieldHook) {
        yieldHook();
    } else {
        // A loop that yields per entry would otherwise repaint per entry;
        // once a frame of a 60 Hz screen keeps the window live and the loop
        // linear in plain copies, and no screen shows more frames.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEvents_ < std::chrono::milliseconds(16))
            return;
        QCoreApplication::processEvents();
        lastEvents_ = std::chrono::steady_clock::now();
    }
    // The main window may have closed while events ran: no further step.
    if (ending_)
        throw ProgramEnding{};
}

void Runtime::dispatch(const std::function<void()>& handler, QWidget* origin) noexcept
{
    if (ending_)
        return;
    try {
        if (handler)
            handler();
    } catch (const ProgramEnding&) {
        // The program is ending: the handler stops here, unreported.
    } catch (...) {
        reportUntrapped(currentFailure(std::current_exception()), origin);
    }
}

void Runtime::reportUntrapped(const RtError& e, QWidget* origin) noexcept
{
    try {
        QWidget* over = origin ? origin->window() : nullptr;
        if (over && !over->isVisible())
            over = nullptr;  // a window not shown has no place to centre on
        dialogs.message(over, QString::number(e.number()) + ", " + QString::fromStdString(e.description()),
                        QStringLiteral("Morvex"), Icon::None);
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

void Runtime::endProgram() noexcept
{
    ending_ = true;
    files.closeAll();
    QCoreApplication::quit();
}

}  // namespace morvex
