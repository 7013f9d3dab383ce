// The windows' fonts: the desktop's sans-serif at the sizes the layout was drawn for.
#pragma once

#include <QApplication>
#include <QFont>
#include <QWidget>

namespace morvex {

inline void useLayoutFont(QWidget* w, bool bold)
{
    QFont f = QApplication::font();
    f.setPointSizeF(9.75);
    f.setBold(bold);
    w->setFont(f);
}

// A caption drawn for a narrower font than the desktop's would run past its
// window's edge; it gives up a little size instead, never its text.
inline void fitCaption(QWidget* label, int right)
{
    QFont f = label->font();
    label->adjustSize();
    while (label->x() + label->width() > right && f.pointSizeF() > 7) {
        f.setPointSizeF(f.pointSizeF() - 0.25);
        label->setFont(f);
        label->adjustSize();
    }
}

}  // namespace morvex
