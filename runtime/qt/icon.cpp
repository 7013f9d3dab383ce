#include "runtime/qt/icon.h"

#include <QDir>

namespace morvex {

QIcon programIcon()
{
    // Carried inside the executable, so the build folder and any install
    // prefix show the same icon without looking for files.
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QString& png : sizes.entryList({QStringLiteral("*.png")}, QDir::Files))
        icon.addFile(sizes.filePath(png));
    return icon;
}

}  // namespace morvex
