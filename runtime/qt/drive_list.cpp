/*
 * Combo box of volume roots that starts on the volume holding the current folder, adding that
 * volume when it is not among the roots. quiet_ mutes the index-change signal while code fills or
 * sets the list. shown_ keeps the last drive reported, so changed() dispatches onChange only when
 * the text really differs. setDrive calls changed() itself once it unmutes.
 */
#include "runtime/qt/drive_list.h"

#include "platform/folders.h"
#include "runtime/qt/runtime.h"

namespace morvex {

DriveList::DriveList(Runtime& rt, QWidget* parent) : QComboBox(parent), rt_(rt)
{
    quiet_ = true;
    for (const auto& root : rt_.volumes().roots())
        addItem(QString::fromStdString(root));
    const QString start = QString::fromStdString(rt_.volumes().volumeOf(currentFolder()));
    int at = findText(start);
    if (at < 0) {
        addItem(start);
        at = count() - 1;
    }
    setCurrentIndex(at);
    // Seeded so the first real change is compared with the starting drive.
    shown_ = currentText();
    quiet_ = false;
    QObject::connect(this, &QComboBox::currentIndexChanged, this, [this](int) {
        if (!quiet_)
            changed();
    });
}

QString DriveList::drive() const { return currentText(); }

void DriveList::setDrive(const QString& root)
{
    int at = findText(root);
    quiet_ = true;
    if (at < 0) {
        addItem(root);
        at = count() - 1;
    }
    setCurrentIndex(at);
    quiet_ = false;
    // Called directly because the signal was muted; setting the drive already shown runs nothing.
    changed();
}

void DriveList::changed()
{
    if (currentText() == shown_)
        return;
    shown_ = currentText();
    if (onChange) {
        const auto handler = onChange;
        rt_.dispatch(handler, this);
    }
}

}  // namespace morvex
