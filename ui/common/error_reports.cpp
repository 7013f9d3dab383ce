/*
 * Maps an error number to a box's text, title and icon, choosing between two tables. Where the
 * wordings differ, Browser uses the first and Builder the second. Most rows are titled by
 * formatting their number. An unknown number shows the number and its description.
 */
#include "ui/common/error_reports.h"

#include "platform/errors.h"

namespace morvex {

Report reportFor(ReportTable table, int number, const QString& description, const QString& drive)
{
    // Any table other than Browser gets the builder's wording.
    const bool main = table == ReportTable::Browser;
    auto moment = [](int n) { return QStringLiteral("Clodhop Moment %1").arg(n); };
    switch (number) {
    case err::None:
        // The success row is the only one whose text and title both differ between the tables.
        return main ? Report{"We Done Clodhop!", "No Errors!"} : Report{"Yew done done it Clodhop!", "No Error."};
    case err::Overflow:
        return {main ? "Yore Buffer Overflowed Clodhop!" : "Buffer overflow Clodhop!", moment(err::Overflow)};
    case err::OutOfMemory: return {"Machine outta memory Clodhop!", moment(err::OutOfMemory)};
    case err::Interrupted:
        // The title says 8, not 18: the box's own text, kept as the windows show it.
        return {"Clodhop stopped process!", moment(8)};
    case err::FileNotFound:
        // This is the only row with the Critical icon; all the others keep Icon::None.
        return {main ? "I cain't find that file!" : "File not found!", moment(err::FileNotFound), Icon::Critical};
    case err::DeviceUnavailable:
        // The drive as a folder path with its separator: "/media/usb/", "/".
        return {"Clodhop! Insert a disk into \r\nDrive (" + (drive.endsWith('/') ? drive : drive + '/') + ")",
                "No Disk Clodhop!"};
    case err::PathFileAccess:
        return {main ? "We lost Clodhop, cain't find the path!" : "Path/file access error Clodhop!",
                moment(err::PathFileAccess)};
    case err::PathNotFound: return {main ? "Path?" : "Path not found!", moment(err::PathNotFound)};
    // The fallback shows the number, a comma, then the failure's own description.
    default: return {QString::number(number) + ", " + description, "Random Clodhop Moment"};
    }
}

}  // namespace morvex
