#include "platform/qt/runtime.h"

#include "platform/errors.h"

#include <QCoreApplication>
#include <QWidget>

#include <chrono>

namespace morvex {

Runtime::Runtime(Dialogs& dialogs, QString appDir, std::unique_ptr<Volumes> volumes)
    : dialogs(dialogs),
      appDir_(std::move(appDir)),
      volumes_(volumes ? std::move(volumes) : std::make_unique<Volumes>())
{
}

void Runtime::yield()
{
    if (ending_)
        throw ProgramEnding{};
    if (yieldHook) {
        yieldHook();
    } else {
        // A loop that yields per entry would otherwise repaint per entry;
        // once a frame keeps the window live and the loop linear in plain
        // copies.
        const auto now = std::chrono::steady_clock::now();
        if (now - lastEvents_ < std::chrono::milliseconds(10))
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
        dialogs.message(over,
                        QString::number(e.number()) + ", " + QString::fromStdString(e.description()),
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
