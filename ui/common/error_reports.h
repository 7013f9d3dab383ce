// The two working windows' report tables: one box per error number.
#pragma once

#include "runtime/qt/dialogs.h"

#include <QString>

namespace morvex {

struct Report {
    QString text;
    QString title;
    Icon icon = Icon::None;
};

enum class ReportTable { Browser, Builder };

// The row for `number` (0 is the success row), composed with the failure's
// description and, for 68, the window's own drive text.
Report reportFor(ReportTable table, int number, const QString& description, const QString& drive);

}  // namespace morvex
