#include "platform/qt/dialogs.h"

#include "platform/folders.h"
#include "platform/qt/help_viewer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputDialog>
#include <QMessageBox>
#include <QUrl>

namespace morvex {

namespace {
QString shownTitle(const QString& title) { return title.isEmpty() ? QStringLiteral("Morvex") : title; }
}  // namespace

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

void RecordingDialogs::message(QWidget* owner, const QString& text, const QString& title, Icon icon)
{
    Box box{text, shownTitle(title), icon, owner};
    boxes.push_back(box);
    events << QStringLiteral("box:%1:%2").arg(box.title, box.text);
    if (onBox)
        onBox(box);
}

QString RecordingDialogs::input(QWidget*, const QString& prompt, const QString& title)
{
    const QString t = shownTitle(title);
    prompts << t + "|" + prompt;
    events << "input:" + t;
    return answers.isEmpty() ? QString() : answers.takeFirst();
}

void RecordingDialogs::beep() { events << QStringLiteral("beep"); }

void RecordingDialogs::openFolder(const std::string& folder)
{
    const QString shown = QString::fromStdString(shownPath(folder));
    folders << shown;
    events << "open:" + shown;
}

void RecordingDialogs::showHelp(QWidget* owner, const QString& file, int context)
{
    helps.push_back({owner, file, context});
    events << "help:" + QString::number(context);
}

void RecordingDialogs::clear()
{
    // The script (answers) and onBox stay: they are what the test set up.
    boxes.clear();
    prompts.clear();
    folders.clear();
    helps.clear();
    events.clear();
}

}  // namespace morvex
