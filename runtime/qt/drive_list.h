// The drive list: the mounted volumes by their root paths. Provides: onChange
// once per real change, from code as from the user, through
// Runtime::dispatch. Suppresses: the combo box's change signal while the
// list is filled or set from code, and a second change for the same drive.
#pragma once

#include <QComboBox>
#include <QString>
#include <functional>

namespace morvex {

class Runtime;

// The mounted volumes; the drive text is the volume's root path.
class DriveList : public QComboBox {
public:
    DriveList(Runtime& rt, QWidget* parent = nullptr);
    QString drive() const;
    void setDrive(const QString& root);  // onChange when it changes
    std::function<void()> onChange;

private:
    void changed();
    Runtime& rt_;
    bool quiet_ = false;
    QString shown_;
};

}  // namespace morvex
