/*
 * Shows the program's HTML help in its own top-level window, with a text browser filling the
 * window, and scrolls to the anchor for a context number. The constructor turns off the browser's
 * own link following and handles clicks itself: in-page jumps scroll, and outside links go to the
 * desktop. showTopic records the file, brings the window forward, then loads the file as UTF-8
 * HTML. If the file cannot be read, it leaves ok_ false and the anchor empty. The shown* getters
 * report what the last call left.
 */
#include "runtime/qt/help_viewer.h"

#include "runtime/qt/icon.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace morvex {

HelpViewer::HelpViewer(QWidget* owner) : QWidget(owner, Qt::Window), browser_(new QTextBrowser(this))
{
    setWindowTitle(QStringLiteral("Morvex Help"));
    setWindowIcon(programIcon());
    // Closing the window deletes the viewer, so whoever holds the pointer must not use it after a
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    resize(560, 440);

    // Links are followed by hand: the page is set as text, so the browser
    // has no source of its own to resolve them against.
    browser_->setOpenLinks(false);
    QObject::connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // A link such as "#topic3" has no scheme or path and scrolls within the page; local files
        // and relative links do nothing, and only absolute non-file URLs such as http go to the
        // desktop.
        if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment())
            browser_->scrollToAnchor(url.fragment());
        else if (!url.isLocalFile() && !url.isRelative())
            QDesktopServices::openUrl(url);
    });
}

void HelpViewer::showTopic(const QString& file, int context)
{
    file_ = file;
    // The window is shown before the read, so a missing file still gives a visible window holding
    // the error sentence.
    show();
    raise();
    activateWindow();

    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        ok_ = false;
        anchor_.clear();
        browser_->setPlainText(QStringLiteral("Cannot open the help file %1.").arg(QDir::toNativeSeparators(file)));
        return;
    }
    const QString html = QString::fromUtf8(in.readAll());
    ok_ = true;
    anchor_ = anchorFor(context);
    // Set before setHtml so relative images resolve against the help file's folder; the trailing
    // "/" makes that folder the base, not its parent.
    browser_->document()->setBaseUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath() + "/"));
    browser_->setHtml(html);
    browser_->scrollToAnchor(anchor_);
}

QString HelpViewer::shownText() const { return browser_->toPlainText(); }

}  // namespace morvex
