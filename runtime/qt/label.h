// The label. Provides: a caption that changes at once and a size that
// follows it. Suppresses: the text shaping and relayout per caption that a
// loop setting the caption on every step would cost; the window shows the
// latest caption by its next frame.
#pragma once

#include "runtime/qt/control_common.h"

#include <QLabel>
#include <QString>

namespace morvex {

// A label that sizes itself to its caption. The caption changes at once;
// showing it shapes the text and sizes the label, so captions set many times
// before the next frame are shown once.
class Label : public QLabel {
public:
    Label(const QString& caption, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    QString caption() const { return caption_; }

private:
    void showCaption();
    QString caption_;
    OncePerFrame show_;
};

}  // namespace morvex
