/*
 * Checks the message reportFor builds from an error number in each of its two tables, the
 * browser's and the builder's: the text, the title and the icon. Known numbers have fixed texts
 * that can differ between the tables. Any other number gets the number, a comma and the
 * description passed in, under the title "Random Clodhop Moment". Number 0 is success. Number 68
 * ignores the description and names the drive argument instead.
 */
#include "ui/common/error_reports.h"

#include <gtest/gtest.h>

using namespace morvex;

// Every row is checked in both tables with the description "Bad name" and the drive "/". The
// number is streamed into each check so that a failure names its row.
TEST(CatchErr, BothTablesRowByRow)
{
    // Only the texts are kept per table. The title and the icon in each row must match in both
    // tables.
    struct Case {
        int number;
        const char* browserText;
        const char* builderText;
        const char* title;
        Icon icon;
    } cases[] = {
        {6, "Yore Buffer Overflowed Clodhop!", "Buffer overflow Clodhop!", "Clodhop Moment 6", Icon::None},
        {7, "Machine outta memory Clodhop!", "Machine outta memory Clodhop!", "Clodhop Moment 7", Icon::None},
        {18, "Clodhop stopped process!", "Clodhop stopped process!", "Clodhop Moment 8", Icon::None},
        {53, "I cain't find that file!", "File not found!", "Clodhop Moment 53", Icon::Critical},
        {75, "We lost Clodhop, cain't find the path!", "Path/file access error Clodhop!", "Clodhop Moment 75",
         Icon::None},
        {76, "Path?", "Path not found!", "Clodhop Moment 76", Icon::None},
        {52, "52, Bad name", "52, Bad name", "Random Clodhop Moment", Icon::None},
        {61, "61, Bad name", "61, Bad name", "Random Clodhop Moment", Icon::None},
        {381, "381, Bad name", "381, Bad name", "Random Clodhop Moment", Icon::None},
        {-7, "-7, Bad name", "-7, Bad name", "Random Clodhop Moment", Icon::None},
    };
    for (const auto& c : cases) {
        // Looping over an initializer list of pairs runs the same three checks once per table,
        // each with that table's own text.
        for (auto [table, text] :
             {std::pair{ReportTable::Browser, c.browserText}, std::pair{ReportTable::Builder, c.builderText}}) {
            Report r = reportFor(table, c.number, "Bad name", "/");
            EXPECT_EQ(r.text, text) << c.number;
            EXPECT_EQ(r.title, c.title) << c.number;
            EXPECT_EQ(r.icon, c.icon) << c.number;
        }
    }
}

// Success in both tables: the builder's text and title are checked, and the browser's title is not
// the builder's.
TEST(CatchErr, SuccessRowsDifferInTitle)
{
    EXPECT_EQ(reportFor(ReportTable::Browser, 0, "", "").title, "No Errors!");
    EXPECT_EQ(reportFor(ReportTable::Builder, 0, "", "").text, "Yew done done it Clodhop!");
    EXPECT_EQ(reportFor(ReportTable::Builder, 0, "", "").title, "No Error.");
}

// Number 68 puts the drive path in the text and adds a slash only when the path lacks one. "/home"
// becomes "/home/", while "/" and "/mnt/cd/" are kept as given.
TEST(CatchErr, NoDiskNamesItsOwnWindowsDriveAsAFolderPath)
{
    struct Case {
        ReportTable table;
        const char* drive;
        const char* text;
    } cases[] = {
        {ReportTable::Browser, "/media/usb", "Clodhop! Insert a disk into \r\nDrive (/media/usb/)"},
        {ReportTable::Builder, "/home", "Clodhop! Insert a disk into \r\nDrive (/home/)"},
        {ReportTable::Browser, "/", "Clodhop! Insert a disk into \r\nDrive (/)"},
        {ReportTable::Builder, "/mnt/cd/", "Clodhop! Insert a disk into \r\nDrive (/mnt/cd/)"},
    };
    for (const auto& c : cases) {
        Report r = reportFor(c.table, 68, "ignored", c.drive);
        EXPECT_EQ(r.text, c.text) << c.drive;
        EXPECT_EQ(r.title, "No Disk Clodhop!") << c.drive;
        EXPECT_EQ(r.icon, Icon::None) << c.drive;
    }
}
