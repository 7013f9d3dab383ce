/*
 * setCaption stores the caption at once and leaves the showing to show_, which runs showCaption;
 * several captions in a row end in one setText and one adjustSize with the latest.
 */
#include "runtime/qt/label.h"

namespace morvex {

Label::Label(const QString& caption, QWidget* parent)
    : QLabel(caption, parent), caption_(caption), show_(this, [this] { showCaption(); })
{
}

void Label::setCaption(const QString& caption)
{
    caption_ = caption;
    show_.request();
}

void Label::showCaption()
{
    if (text() != caption_)
        setText(caption_);
    adjustSize();
}

}  // namespace morvex
