// The program's own help window: the help file is HTML with one anchor per
// context number ("topic12" for context 12).
#pragma once

#include <QString>
#include <QWidget>

class QTextBrowser;

namespace morvex {

class HelpViewer : public QWidget {
public:
    // A top-level window; `owner` (may be null) owns it.
    explicit HelpViewer(QWidget* owner = nullptr);

    // Loads `file`, shows the window and scrolls to the context's anchor. A
    // file that cannot be read leaves a sentence saying so in the window.
    void showTopic(const QString& file, int context);

    static QString anchorFor(int context) { return QStringLiteral("topic%1").arg(context); }

    // What the window shows now.
    QString shownFile() const { return file_; }
    QString shownAnchor() const { return anchor_; }  // "" when the file failed
    bool shownOk() const { return ok_; }
    QString shownText() const;
    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
    QString file_;
    QString anchor_;
    bool ok_ = false;
};

}  // namespace morvex
