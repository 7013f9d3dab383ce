/*
 * Sets the caption's text at once and leaves resizing to fit_, which calls adjustSize.
 */
#include "platform/qt/label.h"

namespace morvex {

Label::Label(const QString& caption, QWidget* parent) : QLabel(caption, parent), fit_(this, [this] { adjustSize(); })
{
}

void Label::setCaption(const QString& caption)
{
    setText(caption);
    fit_.request();
}

}  // namespace morvex
