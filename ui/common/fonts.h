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

}  // namespace morvex
