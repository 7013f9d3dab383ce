#include "platform/qt/runtime.h"

#include "platform/errors.h"

#include <QCoreApplication>

namespace morvex {

Runtime::Runtime(Dialogs& dialogs, QString appDir, std::unique_ptr<Volumes> volumes)
    : dialogs(dialogs),
      appDir_(std::move(appDir)),
      volumes_(volumes ? std::move(volumes) : std::make_unique<Volumes>())
{
}

void Runtime::yield()
{
    if (yieldHook)
        yieldHook();
    else
        QCoreApplication::processEvents();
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
