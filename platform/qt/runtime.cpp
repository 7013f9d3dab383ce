#include "platform/qt/runtime.h"

#include "platform/errors.h"

#include <QCoreApplication>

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
    if (yieldHook) {
        yieldHook();
        return;
    }
    // A loop that yields per entry would otherwise repaint per entry; once
    // a frame keeps the window live and the loop linear in plain copies.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastEvents_ < std::chrono::milliseconds(10))
        return;
    QCoreApplication::processEvents();
    lastEvents_ = std::chrono::steady_clock::now();
}

void Runtime::dispatch(const std::function<void()>& handler) noexcept
{
    try {
        if (handler)
            handler();
    } catch (...) {
        reportUntrapped(currentFailure(std::current_exception()));
    }
}

void Runtime::reportUntrapped(const RtError& e) noexcept
{
    try {
        dialogs.message(nullptr,
                        QString::number(e.number()) + ", " + QString::fromStdString(e.description()),
                        QStringLiteral("Morvex"), Icon::None);
    } catch (...) {
        // Nothing is left to tell the user with; the program goes on.
    }
}

}  // namespace morvex
