#include "ui/common/error_reports.h"

namespace morvex {

Report reportFor(ReportTable table, int number, const QString& description, const QString& drive)
{
    const bool main = table == ReportTable::Browser;
    auto moment = [](int n) { return QStringLiteral("Clodhop Moment %1").arg(n); };
    switch (number) {
    case 0:
        return main ? Report{"We Done Clodhop!", "No Errors!"} : Report{"Yew done done it Clodhop!", "No Error."};
    case 6:
        return {main ? "Yore Buffer Overflowed Clodhop!" : "Buffer overflow Clodhop!", moment(6)};
    case 7:
        return {"Machine outta memory Clodhop!", moment(7)};
    case 18:
        return {"Clodhop stopped process!", moment(8)};
    case 53:
        return {main ? "I cain't find that file!" : "File not found!", moment(53), Icon::Critical};
    case 68:
        // The drive as a folder path with its separator: "/media/usb/", "/".
        return {"Clodhop! Insert a disk into \r\nDrive (" + (drive.endsWith('/') ? drive : drive + '/') + ")",
                "No Disk Clodhop!"};
    case 75:
        return {main ? "We lost Clodhop, cain't find the path!" : "Path/file access error Clodhop!", moment(75)};
    case 76:
        return {main ? "Path?" : "Path not found!", moment(76)};
    default:
        return {QString::number(number) + ", " + description, "Random Clodhop Moment"};
    }
}

}  // namespace morvex
