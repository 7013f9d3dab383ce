// The label. Provides: a caption that changes at once and a size that
// follows it, fitted once a frame. Suppresses: the relayout per caption
// that a loop setting the caption on every step would cost.
#pragma once

#include "platform/qt/control_common.h"

#include <QLabel>
#include <QString>

namespace morvex {

// A label that sizes itself to its caption. The caption changes at once;
// sizing it shapes the text, so captions set many times before the next
// frame are sized once.
class Label : public QLabel {
public:
    Label(const QString& caption, QWidget* parent = nullptr);
    void setCaption(const QString& caption);
    QString caption() const { return text(); }

private:
    OncePerFrame fit_;
};

}  // namespace morvex
