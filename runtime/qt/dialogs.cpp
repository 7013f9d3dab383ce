#include "runtime/qt/dialogs.h"

#include "runtime/qt/help_viewer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace morvex {

QString shownTitle(const QString& title) { return title.isEmpty() ? QStringLiteral("Morvex") : title; }

void QtDialogs::message(QWidget* owner, const QString& text, const QString& title, Icon icon)
{
    QMessageBox box(owner);
    box.setWindowTitle(shownTitle(title));
    box.setTextFormat(Qt::PlainText);  // names may hold '<' or '&'
    box.setText(text);
    box.setIcon(icon == Icon::Critical ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

QString QtDialogs::input(QWidget* owner, const QString& prompt, const QString& title)
{
    bool ok = false;
    QString text = QInputDialog::getText(owner, shownTitle(title), prompt, QLineEdit::Normal, QString(), &ok);
    return ok ? text : QString();
}

void QtDialogs::beep() { QApplication::beep(); }

void QtDialogs::openFolder(const std::string& folder)
{
    // Percent-encoded bytes: a name that is not UTF-8 reaches the file
    // manager as the file system holds it.
    const QByteArray path = QByteArray::fromStdString(folder).toPercentEncoding("/");
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + path, QUrl::StrictMode));
}

QString QtDialogs::chooseFile(QWidget* owner, const QString& title, const QString& suggested, const QString& filter,
                              bool save)
{
    return save ? QFileDialog::getSaveFileName(owner, shownTitle(title), suggested, filter)
                : QFileDialog::getOpenFileName(owner, shownTitle(title), suggested, filter);
}

bool QtDialogs::openWithDesktop(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

QtDialogs::~QtDialogs() { delete help_.data(); }

void QtDialogs::showHelp(QWidget*, const QString& file, int context)
{
    // The viewer belongs to no window: it stays when the window that asked
    // for it closes, as a help program of its own would.
    auto* viewer = static_cast<HelpViewer*>(help_.data());
    if (!viewer) {
        viewer = new HelpViewer();
        help_ = viewer;
    }
    viewer->showTopic(file, context);
}

HelpViewer* QtDialogs::helpViewer() const { return static_cast<HelpViewer*>(help_.data()); }

}  // namespace morvex
