/*
 * Drives the program's windows with a seeded random user and checks rules after every event,
 * keeping only the first fault. Restless writes a scratch folder of fixture groups and source
 * files and records in truth_ every set of bytes each entry name may hold. It then runs sessions:
 * each builds a Runtime and its windows, hooks the runtime's yields, the recorded message boxes
 * and Form1's title, and feeds random actions until the event budget is spent, a fault is recorded
 * or the browser closes. During a yield more actions may run, nested up to three deep. Extractions
 * are checked when the title reports them and builds when their success box appears; handles, part
 * files, lost files and open descriptors are checked between events and when a session ends.
 */
#include "ui/restless.h"

#include "platform/charset.h"
#include "platform/folder_index.h"
#include "runtime/files.h"
#include "testkit/recording_dialogs.h"
#include "runtime/qt/runtime.h"
#include "testkit/fixtures.h"
#include "ui/batch/mkbat.h"
#include "ui/builder/form2.h"
#include "ui/main/form1.h"
#include "ui/preview/preview.h"
#include "ui/windows.h"

#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QKeyEvent>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

// Declared weak, so its address is null unless a sanitizer runtime defines it; run() tests the
// address before calling it.
extern "C" void __sanitizer_set_death_callback(void (*)(void)) __attribute__((weak));

namespace morvex::testkit {

namespace {

// ---- The last events, printed when the process dies ---------------------------

std::deque<std::string>* gRing = nullptr;
// Globals because a signal handler can reach nothing else; gRing points at the live ring only
// while run() is active, so printRing does nothing outside a run.
std::uint64_t gSeed = 0;

// Builds the whole report first and writes it with one raw write to descriptor 2, bypassing stdio;
// the result is discarded.
void printRing()
{
    if (!gRing)
        return;
    std::string out = "\nrestless: seed " + std::to_string(gSeed) + " died; last events:\n";
    for (const auto& e : *gRing)
        out += "  " + e + "\n";
    (void)!::write(2, out.data(), out.size());
}

// After printing, the default action is restored and the signal raised again, so the process still
// ends by that same signal.
void onFatalSignal(int sig)
{
    printRing();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// ---- Fixtures ---------------------------------------------------------------------

// Entry data follow from the name, so that every copy of a fixture entry
// can be checked wherever it lands.
std::string dataFor(const std::string& name)
{
    // The same name gives the same bytes throughout a process, which lets truth_ predict every
    // copy; an empty name gives no bytes at all.
    std::string d;
    if (name.empty())
        return d;
    // Between 0 and 60 bytes; byte i is the name's character at i modulo its length, times 31,
    // plus i, kept to 8 bits. For "AB" the first two bytes would be (65*31+0)&0xFF = 223 and
    // (66*31+1)&0xFF = 255.
    const std::size_t len = (std::hash<std::string>{}(name) % 61);
    for (std::size_t i = 0; i < len; ++i)
        d += static_cast<char>((name[i % name.size()] * 31 + static_cast<int>(i)) & 0xFF);
    return d;
}

// An entry whose data is fixed by its name alone.
Entry fixtureEntry(const std::string& name) { return {name, dataFor(name)}; }

std::string bigGroup()
{
    // A few thousand entries whose names repeat: extractions of many rows
    // keep landing on the same few hundred files.
    static const char* exts[] = {"DAT", "ART", "MAP", "VOC"};
    std::vector<Entry> entries;
    // 240 divides by 4, so the number fixes the extension: k = 1 and k = 241 both give E001.ART.
    // That makes 240 distinct names, numbers 0 to 119 appearing 13 times and 120 to 239 twelve
    // times.
    for (int k = 0; k < 3000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "E%03d.%s", k % 240, exts[k % 4]);
        entries.push_back(fixtureEntry(name));
    }
    return groupImage(entries);
}

// A plain file written into the scratch folder as a builder source; its bytes are generated in
// writeFixtures.
struct Source {
    const char* name;
    std::size_t size;
};
// The set mixes a lower-case name, an empty file and a 15-character name, longer than the 12
// characters an entry name allows.
const Source kSources[] = {{"SRC1.ART", 100}, {"SRC2.MAP", 7}, {"SRC3.VOC", 300},
                           {"tiles.art", 33}, {"ZERO.CON", 0}, {"LONGSOURCE1.ART", 12}};

// ---- A group read back by its bytes, independent of the engine -------------------

struct Parsed {
    // True only when every directory record fits and the data end exactly at the image's end.
    bool ok = false;
    std::vector<std::string> names;  // bytes up to the first zero
    std::vector<std::string> data;
};

// Reads four bytes little-endian, the highest byte shifted in first; callers keep at + 4 within s.
// Bytes 01 00 00 80 give 0x80000001, which comes out negative.
std::int32_t le32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return static_cast<std::int32_t>(v);
}

// Layout read: 16 header bytes (12 signature bytes, then the count n), n records of a 12-byte name
// and a 4-byte size, then the data in record order. With sizes 5 and 3, data start at 48 and the
// image must be exactly 56 bytes.
Parsed parseGroup(const std::string& img)
{
    Parsed p;
    if (img.size() < 16 || img.compare(0, 12, "KenSilverman") != 0)
        return p;
    const std::int32_t n = le32(img, 12);
    // Rejects a negative count and a directory that would not fit in the image.
    if (n < 0 || static_cast<std::size_t>(n + 1) * 16 > img.size())
        return p;
    std::size_t at = static_cast<std::size_t>(n + 1) * 16;
    for (std::int32_t k = 1; k <= n; ++k) {
        std::string field = img.substr(static_cast<std::size_t>(k) * 16, 12);
        // A name with no zero byte keeps all 12 bytes.
        field = field.substr(0, field.find('\0'));
        const std::int32_t size = le32(img, static_cast<std::size_t>(k) * 16 + 12);
        // Leaves ok false but keeps the entries read so far; learnGroup uses them without checking
        // ok.
        if (size < 0 || at + static_cast<std::size_t>(size) > img.size())
            return p;
        p.names.push_back(field);
        p.data.push_back(img.substr(at, static_cast<std::size_t>(size)));
        at += static_cast<std::size_t>(size);
    }
    p.ok = at == img.size();
    return p;
}

// Null for a missing path or one that is not a regular file, such as a folder.
std::optional<std::string> slurp(const std::string& path)
{
    if (!fs::is_regular_file(path))
        return std::nullopt;
    return readFile(path);
}

// ---- Legitimate boxes ---------------------------------------------------------------

bool legitimateBox(const QString& title, const QString& text)
{
    // A possibly negative number, a comma, a space and any text; the dot matches newlines, so the
    // text may span lines. "-5, x" matches, "5,x" does not.
    static const QRegularExpression numbered(R"(^-?\d+, .+$)", QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression moment(R"(^Clodhop Moment \d+$)");
    static const QRegularExpression extracted(
        R"(^We Done Clodhop! Items extracted = \d+(\r\nItems that could not be extracted = \d+)?$)");
    static const QRegularExpression found(R"(^We Done Clodhop! Items found = \d+$)");
    static const std::set<QString> momentTexts = {"Yore Buffer Overflowed Clodhop!",
                                                  "Buffer overflow Clodhop!",
                                                  "Machine outta memory Clodhop!",
                                                  "Clodhop stopped process!",
                                                  "I cain't find that file!",
                                                  "File not found!",
                                                  "We lost Clodhop, cain't find the path!",
                                                  "Path/file access error Clodhop!",
                                                  "Path?",
                                                  "Path not found!"};
    // Each title allows only its own texts; any title not listed here makes the box a fault.
    if (title == "No Errors!")
        return text == "We Done Clodhop!";
    if (title == "No Error.")
        return text == "Yew done done it Clodhop!";
    if (moment.match(title).hasMatch())
        return momentTexts.count(text) != 0;
    if (title == "No Disk Clodhop!")
        return text.startsWith("Clodhop! Insert a disk into \r\nDrive (");
    if (title == "Random Clodhop Moment")
        return numbered.match(text).hasMatch();
    // Either a numbered report or the name of a file that did not open as a group.
    if (title == "Morvex")
        return numbered.match(text).hasMatch() || text.endsWith(" is not a Valid kGroup file!");
    if (title == "SEEK")
        return extracted.match(text).hasMatch() || found.match(text).hasMatch();
    if (title == "Lenght Error")
        return text == "Filename has to be 12 characters or less";
    if (title == "Long file name detected")
        return text == "You'll have to rename it.\r\nIt can only be 12 characters.\r\nRight click the file to rename.";
    if (title == "No filename?")
        return text == "Please type in a name for this file!";
    if (title == "Done!")
        return text.endsWith(" has been created!");
    if (title == "Export")  // the preview's: what kept the entry from being exported, as one sentence
        return text.endsWith(".");
    return false;
}

// A row asked for that a list no longer holds: what a loop over rows meets
// when a nested click emptied the lists under it.
bool listIndexFailure(const QString& text) { return text.startsWith("380, ") || text.startsWith("381, "); }

// ---- The random user ----------------------------------------------------------------------

class Restless {
public:
    // The fixtures are written before any session, under top_/work; sub is a second folder for
    // lists and renames, and .app is handed to each Session's runtime.
    Restless(std::uint64_t seed, long budget) : rng_(seed), seed_(seed), budget_(budget)
    {
        root_ = top_.path() + "/work";
        sub_ = root_ + "/sub";
        app_ = root_ + "/.app";
        fs::create_directories(sub_);
        fs::create_directories(app_);
        writeFixtures();
    }

    // Saves the working folder and the four previous signal handlers and restores all of them,
    // then hands the ring's last lines to the result.
    RestlessResult run()
    {
        const std::string oldCwd = fs::current_path().string();
        fs::current_path(root_);  // where the lists start; relative names land here
        gSeed = seed_;
        gRing = &ring_;
        // The previous handlers are returned here and put back at the end of the run.
        auto oldSegv = std::signal(SIGSEGV, onFatalSignal);
        auto oldAbrt = std::signal(SIGABRT, onFatalSignal);
        auto oldBus = std::signal(SIGBUS, onFatalSignal);
        auto oldFpe = std::signal(SIGFPE, onFatalSignal);
        // Only when a sanitizer runtime supplied the weak symbol.
        if (&__sanitizer_set_death_callback)
            __sanitizer_set_death_callback(printRing);

        // A session ends when the browser closes; a new one starts while budget remains and no
        // fault has been recorded.
        while (res_.events < budget_ && !faulted()) {
            startSession();
            while (res_.events < budget_ && !faulted() && session_ && !mainClosed_) {
                // The files and the prompt count before each top-level event, so checkNothingLost
                // allows one lost file per rename answered during it, nested events included.
                const std::set<std::string> before = userFiles();
                const auto prompts = session_->dialogs.prompts.size();
                randomAction(0);
                // Runs pending deferred deletions now, so windows closed by the event are gone
                // before the checks see them.
                flushDeletes();
                checkAlways("after event");
                checkIdle();
                checkNothingLost(before, session_ ? session_->dialogs.prompts.size() - prompts : 0);
            }
            endSession();
        }

        fs::current_path(oldCwd);
        std::signal(SIGSEGV, oldSegv);
        std::signal(SIGABRT, oldAbrt);
        std::signal(SIGBUS, oldBus);
        std::signal(SIGFPE, oldFpe);
        gRing = nullptr;
        res_.lastEvents.assign(ring_.begin(), ring_.end());
        return res_;
    }

private:
    // Members are built in declaration order, so dialogs exist before rt receives them and rt
    // before windows; destruction runs in reverse, windows first.
    struct Session {
        RecordingDialogs dialogs;
        Runtime rt;
        WindowSet windows;
        explicit Session(const QString& app)
            : rt(dialogs, app, std::make_unique<Volumes>(std::vector<std::string>{"/"})), windows(rt)
        {
        }
    };

    // What a build packs, taken when it starts.
    struct BuildStart {
        std::string folder;
        QString name;
        std::vector<std::string> rows;
        // bytes[k] is rows[k]'s file content when the build began, or null if it could not be
        // read; verifyBuild accepts this or the file's current content.
        std::vector<std::optional<std::string>> bytes;
    };

    // ---- Set-up and sessions ----

    void writeFixtures()
    {
        writeFile(root_ + "/BIG.GRP", bigGroup());
        std::vector<Entry> small;
        // SMALL.GRP holds an empty name and E001.ART twice.
        for (const char* n : {"PAL.DAT", "TILES000.ART", "E001.ART", "GAME.CON", "", "E001.ART"})
            small.push_back(fixtureEntry(n));
        writeFile(root_ + "/SMALL.GRP", groupImage(small));
        // A signature that differs from the one parseGroup expects, so this group must be refused.
        writeFile(root_ + "/BADSIG.GRP", groupImage({fixtureEntry("A.DAT")}, std::nullopt, "KenSilverMan"));
        writeFile(root_ + "/NEG.GRP", groupImage({fixtureEntry("B.DAT")}, -1));
        std::vector<Entry> ten;
        for (int k = 0; k < 10; ++k)
            ten.push_back(fixtureEntry("T" + std::to_string(k) + ".VOC"));
        std::string trunc = groupImage(ten);
        // 83 bytes: the 16-byte header, four full records and 3 bytes of the fifth, while the
        // header counts ten, so the directory is cut short.
        writeFile(root_ + "/TRUNC.GRP", trunc.substr(0, 16 * 5 + 3));
        writeFile(sub_ + "/SUB.GRP", groupImage({fixtureEntry("S1.MAP"), fixtureEntry("S2.ART")}));
        for (const auto& s : kSources) {
            std::string d;
            // Byte i is 'a' + (i*7 + name length) % 26; for SRC2.MAP (8 characters) the bytes
            // begin 'i', 'p'.
            for (std::size_t i = 0; i < s.size; ++i)
                d += static_cast<char>('a' + (i * 7 + std::strlen(s.name)) % 26);
            writeFile(root_ + "/" + s.name, d);
        }
        writeFile(sub_ + "/S9.ART", "sub source");

        // Every image the fixtures were built from is parsed here, so any entry the browser
        // extracts has known bytes.
        for (const auto& img : {bigGroup(), groupImage(small), trunc, groupImage(ten),
                                groupImage({fixtureEntry("S1.MAP"), fixtureEntry("S2.ART")})})
            learnGroup(img);
        // These two groups are not parsed here, so their single entries are added by name.
        for (const char* n : {"A.DAT", "B.DAT"})
            truth_[n].insert(dataFor(n));
    }

    // Names go through bytesToUtf8 to match the title text onTitle receives.
    void learnGroup(const std::string& img)
    {
        const Parsed p = parseGroup(img);
        for (std::size_t k = 0; k < p.names.size(); ++k)
            truth_[bytesToUtf8(p.names[k])].insert(p.data[k]);
    }

    // Each session gets fresh dialogs, runtime and windows; the hooks are set so that every yield,
    // box and title of the session reaches the checks.
    void startSession()
    {
        session_ = std::make_unique<Session>(QString::fromStdString(app_));
        mainClosed_ = false;
        closedMidOperation_ = false;
        ++res_.sessions;
        log("-- session " + std::to_string(res_.sessions));
        Session& s = *session_;
        s.rt.yieldHook = [this] { onYield(); };
        s.dialogs.onBox = [this](const RecordingDialogs::Box& b) { onBox(b); };
        s.windows.start();
        Form1& f = s.windows.form1();
        // Every title as it is set: an extraction is checked when it reports
        // itself, before later events can change its file.
        f.onTitleSet = [this](const QString& t) { onTitle(t); };
    }

    // Order matters: close the browser unless already closed, run its deferred deletes, check the
    // group handles, destroy the session, flush again, and only then look for descriptors and part
    // files left behind.
    void endSession()
    {
        if (!session_)
            return;
        Form1& f = session_->windows.form1();
        if (!mainClosed_ && !faulted()) {
            log("close Form1 (end of run)");
            f.close();
        }
        flushDeletes();
        if (!faulted()) {
            for (int h : {handle::Group, handle::Output, handle::Packed, handle::Scratch})
                if (session_->rt.files.isOpen(h))
                    fail("handle " + std::to_string(h) + " still open after the browser closed");
        }
        session_.reset();
        flushDeletes();
        if (faulted())
            return;
        // Nothing of the scratch folder may stay open.
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(e.path(), ec);
            if (!ec && target.string().rfind(top_.path(), 0) == 0)
                fail("a file stays open after the program ended: " + target.string());
        }
        checkNoPartFiles();
        // Only a group still holding exactly the bytes verified at build time must parse; groups
        // overwritten or removed later are skipped.
        for (const auto& [path, img] : built_) {
            const auto now = slurp(path);
            if (now && *now == img && !parseGroup(img).ok)
                fail("built group no longer reads back: " + path);
        }
    }

    void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // ---- Faults and the log ----

    bool faulted() const { return !res_.ok; }

    // Keeps only the first fault, so res_.fault names the earliest one; later calls do nothing.
    void fail(const std::string& why)
    {
        if (faulted())
            return;
        res_.ok = false;
        res_.fault = why;
        log("!! " + why);
    }

    void log(const std::string& what)
    {
        // Two spaces of indent per nesting level; only the last 40 lines are kept.
        ring_.push_back(std::string(static_cast<std::size_t>(depth_) * 2, ' ') + what);
        if (trace_)
            std::fprintf(stderr, "[%ld] %s\n", res_.events, ring_.back().c_str());
        if (ring_.size() > 40)
            ring_.pop_front();
    }

    // ---- Random choices ----

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
    template <typename T>
    const T& oneOf(const std::vector<T>& v)
    {
        return v[static_cast<std::size_t>(pick(static_cast<int>(v.size())))];
    }

    // ---- Events ----

    Form1* form1() { return session_ && !mainClosed_ ? &session_->windows.form1() : nullptr; }
    Form2* form2() { return session_ ? session_->windows.form2() : nullptr; }
    MkBat* mkbat() { return session_ ? session_->windows.mkbat() : nullptr; }
    Preview* preview() { return session_ ? session_->windows.preview() : nullptr; }

    static bool usable(QWidget* w) { return w && w->isVisible(); }

    // Makes form the active window so a mnemonic key reaches its menus.
    void activate(QWidget* form)
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(form);
        QT_WARNING_POP
    }

    void clickRow(ListBox* list, int row, Qt::MouseButton b, bool dbl)
    {
        const QModelIndex i = list->model()->index(row, 0);
        // Scrolls first so the row's rectangle is on screen before its centre is clicked.
        static_cast<QAbstractItemView*>(list)->scrollTo(i);  // the list's own is protected
        const QPoint at = list->visualRect(i).center();
        if (dbl)
            QTest::mouseDClick(list->viewport(), b, {}, at);
        else
            QTest::mouseClick(list->viewport(), b, {}, at);
    }

    // A row of `list` at random, or -1 when it has none.
    int someRow(ListBox* list)
    {
        const int n = list->listCount();
        return n == 0 ? -1 : pick(n);
    }

    void listAction(const std::string& name, ListBox* list, bool multi)
    {
        const int row = someRow(list);
        // With a row, 0 to 2 left-click, 3 right-clicks and 4 double-clicks it; 5 to 9, or an
        // empty list, press one of the keys below.
        const int what = pick(10);
        if (what < 5 && row >= 0) {
            const bool dbl = what == 4;
            const Qt::MouseButton b = what == 3 ? Qt::RightButton : Qt::LeftButton;
            log(name + (dbl ? " dblclick " : b == Qt::RightButton ? " rightclick " : " click ") + std::to_string(row));
            clickRow(list, row, b, dbl);
            return;
        }
        static const std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {{Qt::Key_Down, {}},
                                                                                    {Qt::Key_Up, {}},
                                                                                    {Qt::Key_Space, {}},
                                                                                    {Qt::Key_Return, {}},
                                                                                    {Qt::Key_Minus, Qt::KeypadModifier},
                                                                                    {Qt::Key_Plus, Qt::KeypadModifier},
                                                                                    {Qt::Key_F1, {}},
                                                                                    {Qt::Key_End, {}},
                                                                                    {Qt::Key_Home, {}},
                                                                                    {Qt::Key_PageDown, {}}};
        const auto& [k, m] = oneOf(keys);
        log(name + " key " + QKeySequence(k | m).toString().toStdString() + (multi ? "" : ""));
        QTest::keyClick(list, k, m);
    }

    void dirAction(const std::string& name, DirList* dir)
    {
        // Only the scratch folder and the folders below it: never a parent.
        std::vector<int> safe;
        for (int r = 0; r < dir->count(); ++r) {
            const std::string p = dir->item(r)->toolTip().toStdString();
            if (p == root_ || p.rfind(root_ + "/", 0) == 0)
                safe.push_back(r);
        }
        const int what = pick(4);
        // The right-click is made at a fixed point whether or not any row is in the scratch
        // folder.
        if (what == 3) {
            log(name + " rightclick");
            QTest::mouseClick(dir->viewport(), Qt::RightButton, {}, QPoint(5, 5));
            return;
        }
        if (safe.empty())
            return;
        const int row = oneOf(safe);
        const QPoint at = dir->visualItemRect(dir->item(row)).center();
        if (what == 2) {
            log(name + " click " + dir->item(row)->text().toStdString() + ", Enter");
            QTest::mouseClick(dir->viewport(), Qt::LeftButton, {}, at);
            // Enter is pressed only if the click made the row current.
            if (dir->currentRow() == row)
                QTest::keyClick(dir, Qt::Key_Return);
            return;
        }
        log(name + " dblclick " + dir->item(row)->text().toStdString());
        QTest::mouseDClick(dir->viewport(), Qt::LeftButton, {}, at);
    }

    void typeInto(const std::string& name, QLineEdit* box, const std::vector<QString>& texts, bool enter)
    {
        const QString t = oneOf(texts);
        log(name + " type \"" + t.toStdString() + "\"" + (enter ? " Enter" : ""));
        // Ctrl+A then Backspace empties the box before typing.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Backspace);
        for (const QChar c : t) {
            if (c.unicode() < 128) {
                QTest::keyClick(box, c.toLatin1());
            } else {  // no key of its own: a key event that carries the text
                QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(box, &press);
                QCoreApplication::sendEvent(box, &release);
            }
        }
        if (enter)
            QTest::keyClick(box, Qt::Key_Return);
    }

    void button(const std::string& name, QPushButton* b)
    {
        // Clicks even a disabled button; the log marks it.
        log(name + " click" + (b->isEnabled() ? "" : " (disabled)"));
        QTest::mouseClick(b, Qt::LeftButton);
    }

    void menu(const std::string& name, QMainWindow* form, QAction* a)
    {
        log(name + " menu " + a->text().toStdString() + (a->isEnabled() ? "" : " (disabled)"));
        // Clicks the action's place on the menu bar rather than triggering it directly.
        QTest::mouseClick(form->menuBar(), Qt::LeftButton, {}, form->menuBar()->actionGeometry(a).center());
    }

    void mnemonic(const std::string& name, QMainWindow* form, char letter)
    {
        log(name + " Alt+" + std::string(1, letter));
        activate(form);
        QWidget* to = form->focusWidget() ? form->focusWidget() : form;
        // letter must be an upper-case A to Z; 'M' gives Key_A + 12.
        QTest::keyClick(to, static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')), Qt::AltModifier);
    }

    void closeWindow(const std::string& name, QWidget* form)
    {
        log("close " + name);
        form->close();
    }

    void randomAction(int)
    {
        if (res_.events >= budget_ || faulted())
            return;
        // Set before every action, so any input box the action opens gets one of these answers.
        if (session_)
            session_->dialogs.answers = QStringList{oneOf(renameAnswers())};
        // At top level the prompt count is noted, so onTitle counts only renames since the step
        // began.
        if (depth_ == 0)
            promptsAtStep_ = prompts();  // a step of extraction starts no earlier
        ++res_.events;
        if (depth_ > 0)
            ++res_.nested;
        Form1* f = form1();
        Form2* g = form2();
        MkBat* b = mkbat();
        Preview* p = preview();
        std::vector<std::function<void()>> windows;
        // Weights among the visible windows: with all four shown, the browser gets 5 of 12 picks,
        // the builder 4, the preview 2 and the batch window 1.
        if (usable(p))
            windows.insert(windows.end(), 2, [&] { previewAction(*p); });
        if (usable(f))
            windows.insert(windows.end(), 5, [&] { browserAction(*f); });
        if (usable(g))
            windows.insert(windows.end(), 4, [&] { builderAction(*g); });
        if (usable(b))
            windows.insert(windows.end(), 1, [&] { batchAction(*b); });
        if (windows.empty())
            return;
        oneOf(windows)();
    }

    static const std::vector<QString>& renameAnswers()
    {
        // Includes an empty name, a path upward, ".", a name longer than 12 characters and a
        // subfolder.
        static const std::vector<QString> a = {"",           "REN1.DAT", "Ren2.art",       "REN3.GRP",  "SRC1.ART",
                                               "../OUT.DAT", ".",        "TOOLONGNAME1.X", "sub/IN.DAT"};
        return a;
    }

    // The preview's own actions that leave the group as it is: tiles,
    // colours, frames, zoom, export into the scratch folder, and closing.
    void previewAction(Preview& p)
    {
        // Of nine picks: 0 to 1 show one of tiles 0 to 3, 2 a swap or palette, 3 a shade, 4 a
        // frame step, 5 a zoom, 6 to 7 an export, 8 closing.
        switch (pick(9)) {
        case 0:
        case 1: {
            const int tile = pick(4);
            log("Preview tile " + std::to_string(tile));
            p.Tiles_Click(tile);
            return;
        }
        case 2: {
            QComboBox* box = chance(0.5) ? p.SwapBox : p.PaletteBox;
            if (!box->isEnabled() || box->count() == 0)
                return;
            const int row = pick(box->count());
            log("Preview " + std::string(box == p.SwapBox ? "swap " : "palette ") + std::to_string(row));
            box->setCurrentIndex(row);
            return;
        }
        case 3:
            if (p.Shade->isEnabled()) {
                const int shade = p.Shade->minimum() + pick(p.Shade->maximum() - p.Shade->minimum() + 1);
                log("Preview shade " + std::to_string(shade));
                p.Shade->setValue(shade);
            }
            return;
        case 4: {
            const int by = chance(0.5) ? 1 : -1;
            log("Preview frame " + std::to_string(by));
            p.Frame_Step(by);
            return;
        }
        case 5: {
            const int by = chance(0.5) ? 1 : -1;
            log("Preview zoom " + std::to_string(by));
            p.Zoom_Click(by);
            if (chance(0.3))
                p.Fit_Click();
            return;
        }
        case 6:
        case 7: {
            const bool answered = chance(0.8);
            log(std::string("Preview export") + (answered ? " EXPORT" : " cancelled"));
            // An empty file list makes the save dialog read as cancelled.
            session_->dialogs.files = answered ? QStringList{QString::fromStdString(root_ + "/EXPORT")} : QStringList{};
            p.Export_Click();
            return;
        }
        case 8: closeWindow("Preview", &p); return;
        }
    }

    void browserAction(Form1& f)
    {
        static const std::vector<QString> searches = {"E", "E00", "DAT", "E1", "0.A", "PAL", "X", "S", "e2", "T"};
        // Picks 19, 22 and 25 have no case and fall to the default, Enter in Text1.
        switch (pick(26)) {
        case 20:
        case 21: {
            // Open a group: the big one more often than the rest.
            int row = -1;
            // Rows are walked only while a coin keeps coming up heads, so BIG.GRP is taken only if
            // the walk reaches it; otherwise any row.
            for (int r = 0; r < f.File1->listCount() && chance(0.5); ++r)
                if (f.File1->list(r) == "BIG.GRP")
                    row = r;
            if (row < 0)
                row = someRow(f.File1);
            if (row < 0)
                return;
            log("Form1.File1 click " + f.File1->list(row).toStdString() + ", OpeGrp");
            clickRow(f.File1, row, Qt::LeftButton, false);
            button("Form1.OpeGrp", f.OpeGrp);
            return;
        }
        case 23:
        case 24:
        case 1:
        case 2: {
            std::vector<QString> texts = searches;
            if (const int row = someRow(f.List1); row >= 0 && !f.List1->list(row).isEmpty()) {
                const QString name = f.List1->list(row);
                const int from = pick(static_cast<int>(name.size()));
                // A random non-empty slice of a listed name, repeated so oneOf must pick it; for
                // an 8-character name, from is 0 to 7 and the length 1 to 8 - from.
                texts.assign(3, name.mid(from, 1 + pick(static_cast<int>(name.size()) - from)));
            }
            typeInto("Form1.Text1", f.Text1, texts, true);
            button("Form1.Xtract", f.Xtract);
            return;
        }
        case 0: {
            const int row = someRow(f.File1);
            if (row < 0)
                return;
            const bool dbl = chance(0.3);
            log(std::string("Form1.File1 ") + (dbl ? "dblclick " : "click ") + f.File1->list(row).toStdString());
            clickRow(f.File1, row, Qt::LeftButton, dbl);
            return;
        }
        case 3: button("Form1.OpeGrp", f.OpeGrp); return;
        case 4:
        case 5:
        case 6: listAction("Form1.List1", f.List1, true); return;
        case 7: button("Form1.Xtract", f.Xtract); return;
        case 8: button("Form1.Command2", f.Command2); return;
        case 9: typeInto("Form1.Text1", f.Text1, searches, chance(0.6)); return;
        case 10: button("Form1.Command1", f.Command1); return;
        case 11: dirAction("Form1.Dir1", f.Dir1); return;
        case 12: menu("Form1", &f, oneOf(std::vector<QAction*>{f.mkGrp, f.mBat, f.xHelp})); return;
        case 13: mnemonic("Form1", &f, oneOf(std::vector<char>{'M', 'B', 'H', 'O', 'X', 'R', 'S'})); return;
        case 14: {
            log("Form1.List1 keypad-minus");
            QTest::keyClick(f.List1, Qt::Key_Minus, Qt::KeypadModifier);
            return;
        }
        case 15: {
            log("Form1 F1");
            QTest::keyClick(oneOf(std::vector<QWidget*>{f.List1, f.Text1, f.File1, f.Command2}), Qt::Key_F1);
            return;
        }
        case 16: {
            // Select a few rows by hand, then extract them.
            const int n = std::min(f.List1->listCount(), 1 + pick(4));
            for (int i = 0; i < n; ++i)
                clickRow(f.List1, pick(f.List1->listCount()), Qt::LeftButton, false);
            log("Form1.List1 " + std::to_string(n) + " clicks, then Xtract");
            button("Form1.Xtract", f.Xtract);
            return;
        }
        case 17: menu("Form1", &f, f.mkGrp); return;
        case 18:
            // Closing the browser is rare: 3 in 100 at top level, 8 in 100 during a yield, where
            // it is counted and marked so any later box is a fault.
            if (chance(depth_ > 0 ? 0.08 : 0.03)) {
                if (depth_ > 0) {
                    ++res_.mainClosedMidOperation;
                    closedMidOperation_ = true;
                }
                closeWindow("Form1", &f);
                mainClosed_ = true;
            }
            return;
        default: {
            log("Form1.Text1 Enter");
            QTest::keyClick(f.Text1, Qt::Key_Return);
            return;
        }
        }
    }

    void builderAction(Form2& g)
    {
        static const std::vector<QString> exts = {"DAT", "ART", "MAP", "grp", "", "VOC", "con", "A"};
        static const std::vector<QString> groups = {"OUT1.GRP",  "OUT2.GRP", "sub/OUT3.GRP", "NEW.GRP  ", "OUT1.GRP",
                                                    "SMALL.GRP", "",         "REN1.DAT",     "OUT2.GRP"};
        switch (pick(18)) {
        case 0:
        case 1:
        case 2: {
            const int row = someRow(g.File1);
            if (row < 0)
                return;
            // 0 double-clicks, 1 right-clicks, 2 clicks and presses keypad plus; the log shows the
            // rename answer in effect.
            const int how = pick(3);
            log(std::string("Form2.File1 ") +
                (how == 0   ? "dblclick "
                 : how == 1 ? "rightclick "
                            : "keypad-plus ") +
                g.File1->list(row).toStdString() + " answer \"" + session_->dialogs.answers.value(0).toStdString() +
                "\"");
            if (how == 2) {
                clickRow(g.File1, row, Qt::LeftButton, false);
                QTest::keyClick(g.File1, Qt::Key_Plus, Qt::KeypadModifier);
            } else {
                clickRow(g.File1, row, how == 0 ? Qt::LeftButton : Qt::RightButton, how == 0);
            }
            return;
        }
        case 3: listAction("Form2.List2", g.List2, false); return;
        case 4: typeInto("Form2.Text1", g.Text1, exts, chance(0.7)); return;
        case 5: listAction("Form2.List1", g.List1, false); return;
        case 6: button("Form2.Command2", g.Command2); return;
        case 7: typeInto("Form2.GrpName", g.GrpName, groups, false); return;
        case 8:
        case 9:
            // Usually fills an empty group name first, so most builds have a name.
            if (g.GrpName->text().isEmpty() && chance(0.8))
                typeInto("Form2.GrpName", g.GrpName, groups, false);
            button("Form2.Command3", g.Command3);
            return;
        case 10: menu("Form2", &g, oneOf(std::vector<QAction*>{g.resetGL, g.cBatch, g.HepMe})); return;
        case 11: mnemonic("Form2", &g, oneOf(std::vector<char>{'G', 'C', 'H', 'R', 'M'})); return;
        case 12: dirAction("Form2.Dir1", g.Dir1); return;
        case 13: {
            const int row = someRow(g.List2);
            if (row < 0)
                return;
            log("Form2.List2 dblclick " + g.List2->list(row).toStdString());
            clickRow(g.List2, row, Qt::LeftButton, true);
            return;
        }
        case 14:
            if (chance(0.15))
                closeWindow("Form2", &g);
            return;
        default: {
            log("Form2 F1");
            QTest::keyClick(oneOf(std::vector<QWidget*>{g.File1, g.List1, g.GrpName, g.Text1}), Qt::Key_F1);
            return;
        }
        }
    }

    void batchAction(MkBat& b)
    {
        static const std::vector<QString> names = {"RUN.BAT", "GO.BAT", "X.GRP", "", "sub/IN.BAT"};
        // The third line holds characters beyond ASCII, so typeInto sends them as key events that
        // carry text.
        static const std::vector<QString> lines = {"/gBIG.GRP /xA", "duke3d /gOUT1.GRP", "\xC3\xA9t\xC3\xA9", ""};
        switch (pick(7)) {
        case 0: typeInto("MkBat.Text1", b.Text1, names, chance(0.5)); return;
        case 1: typeInto("MkBat.Text2", b.Text2, lines, chance(0.5)); return;
        case 2:
        case 3: button("MkBat.Command1", b.Command1); return;
        case 4: mnemonic("MkBat", &b, 'M'); return;
        case 5:
            log("MkBat F1");
            QTest::keyClick(b.Text2, Qt::Key_F1);
            return;
        default:
            if (chance(0.3))
                closeWindow("MkBat", &b);
            return;
        }
    }

    // ---- Yields: the user goes on clicking ----

    void onYield()
    {
        if (faulted())
            return;
        Form2* g = form2();
        // The first yield of a build records what it packs, before nested actions can change the
        // list or the sources.
        if (g && g->building() && !buildStart_)
            buildStart_ = takeBuildStart(*g);
        checkAlways("during a yield");
        if (chance(0.2))
            QCoreApplication::processEvents();
        // Nested actions run only below depth 3, 1 to 3 at a time, each followed by the same
        // checks.
        if (depth_ < 3 && chance(0.25)) {
            ++depth_;
            const int n = 1 + pick(3);
            for (int i = 0; i < n && session_ && !faulted(); ++i) {
                randomAction(depth_);
                checkAlways("after a nested event");
            }
            --depth_;
        }
    }

    BuildStart takeBuildStart(Form2& g)
    {
        BuildStart s;
        s.folder = g.Dir1->nativePathWithSeparator();
        s.name = g.GrpName->text();
        // Trailing spaces are dropped, as in "NEW.GRP  ".
        while (s.name.endsWith(' '))
            s.name.chop(1);
        for (int r = 0; r < g.List1->listCount(); ++r) {
            const std::string row = g.List1->list(r).toStdString();
            s.rows.push_back(row);
            s.bytes.push_back(slurp(resolveCase(s.folder + row)));
        }
        return s;
    }

    // ---- Boxes and titles ----

    void onBox(const RecordingDialogs::Box& b)
    {
        // Logs at most 80 characters of the text.
        ++res_.boxes;
        log("   box [" + b.title.toStdString() + "] " + b.text.toStdString().substr(0, 80));
        // Once the browser closed mid-operation, any box at all is a fault.
        if (closedMidOperation_)  // the program ends at once, unreported
            return fail("a box after the browser closed: [" + b.title.toStdString() + "] " + b.text.toStdString());
        if (!legitimateBox(b.title, b.text))
            fail("a box the program does not name: [" + b.title.toStdString() + "] " + b.text.toStdString());
        else if (listIndexFailure(b.text))
            ++res_.listIndexBoxes;
        // "No Error." is the build's success box, so the build is checked at once.
        if (b.title == "No Error.")
            verifyBuild();
    }

    void verifyBuild()
    {
        Form2* g = form2();
        if (!g)
            return;
        // Uses the inputs taken at the build's first yield, or takes them now if the build never
        // yielded.
        const BuildStart s = buildStart_ ? *buildStart_ : takeBuildStart(*g);
        buildStart_.reset();
        const std::string path = s.folder + s.name.toStdString();
        const auto img = slurp(path);
        if (!img)
            return fail("the build reported success but " + path + " is missing");
        const Parsed p = parseGroup(*img);
        if (!p.ok)
            return fail("the built group does not read back: " + path);
        if (p.names.size() != s.rows.size())
            return fail("the built group holds " + std::to_string(p.names.size()) + " entries for " +
                        std::to_string(s.rows.size()) + " rows");
        for (std::size_t k = 0; k < s.rows.size(); ++k) {
            const auto name = utf8ToBytes(s.rows[k]);
            if (!name || p.names[k] != *name)
                return fail("entry " + std::to_string(k) + " of " + path + " is not named " + s.rows[k]);
            const auto now = slurp(resolveCase(s.folder + s.rows[k]));
            // An entry passes if it matches its source as it was at the start or as it is now.
            if (!(s.bytes[k] && p.data[k] == *s.bytes[k]) && !(now && p.data[k] == *now))
                return fail("entry " + s.rows[k] + " of " + path + " differs from its source file");
        }
        // The built entries become known bytes, so later extractions from this group pass.
        learnGroup(*img);
        built_[path] = *img;
        ++res_.builds;
    }

    void onTitle(const QString& t)
    {
        if (!t.startsWith("Extracted: "))
            return;
        // "Extracted: " is 11 characters, so the rest is the entry name.
        const std::string name = t.mid(11).toStdString();
        const auto it = truth_.find(name);
        if (it == truth_.end())
            return fail("extracted an entry no group holds: " + name);
        // Renames are counted from the previous report or step start, and the window moves on to
        // now.
        const qsizetype renamesBefore = std::exchange(promptsAtStep_, prompts());
        for (const std::string& folder : {root_, sub_}) {
            const auto bytes = slurp(folder + "/" + name);
            if (bytes && it->second.count(*bytes)) {
                ++res_.extracted;
                return;
            }
        }
        // The builder's rename, answered while this step yielded, may have
        // taken the output away under another name or put another file at
        // its name after it was complete: the user's own doing.
        if (prompts() > renamesBefore) {
            ++res_.extractedRenamed;
            return;
        }
        fail("extracted file " + name + " does not hold its entry's bytes");
    }

    // Input boxes asked so far: each one the builder's rename.
    qsizetype prompts() const { return session_ ? session_->dialogs.prompts.size() : 0; }

    // ---- Invariants ----

    void checkAlways(const char* when)
    {
        if (faulted())
            return;
        // top_ must hold only the work folder.
        const auto names = folderNames(top_.path());
        if (names.size() != 1 || names[0] != "work")
            return fail(std::string("a file outside the scratch folder, ") + when);
        Form1* f = form1();
        if (!f)
            return;
        const int n1 = f->List1->listCount(), n2 = f->List2->listCount(), n3 = f->List3->listCount();
        if (n1 == 0 && n2 == 0 && n3 == 0)
            return;
        // A walk that failed leaves its seed row "16" first, and the rows
        // read so far: out of line by design.
        const bool failedWalk = n2 > 0 && f->List2->list(0) == "16";
        // Normal lists line up as n, n + 1, n: 5, 6, 5 passes and 5, 5, 5 is a fault.
        if (!(n2 == n1 + 1 && n3 == n1) && !failedWalk)
            fail("entry lists out of line " + std::string(when) + ": " + std::to_string(n1) + ", " +
                 std::to_string(n2) + ", " + std::to_string(n3));
    }

    void checkIdle()
    {
        if (faulted() || !session_)
            return;
        // No build is running between top-level events, so a recorded start is dropped.
        buildStart_.reset();
        checkNoPartFiles();
        // The group handle is left out here; it is checked only when the session ends.
        for (int h : {handle::Output, handle::Packed, handle::Scratch})
            if (session_->rt.files.isOpen(h))
                fail("handle " + std::to_string(h) + " open between events");
    }

    // The files the user can see in the scratch folders.
    std::set<std::string> userFiles() const
    {
        std::set<std::string> out;
        for (const std::string& folder : {root_, sub_})
            for (const auto& e : fs::directory_iterator(folder))
                if (e.is_regular_file() && e.path().filename().string()[0] != '.')
                    out.insert(e.path().string());
        return out;
    }

    // Only a rename takes a file away, one per answered input box.
    void checkNothingLost(const std::set<std::string>& before, std::size_t renames)
    {
        if (faulted())
            return;
        const std::set<std::string> after = userFiles();
        std::vector<std::string> gone;
        for (const auto& f : before)
            if (!after.count(f))
                gone.push_back(f);
        // With one rename answered, one file gone passes and two is a fault.
        if (gone.size() > renames)
            fail("a file was lost: " + gone.front());
    }

    void checkNoPartFiles()
    {
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            const std::string n = e.path().filename().string();
            // A name beginning ".morvex-" and ending ".part"; the length test keeps the compare
            // within the name.
            if (n.rfind(".morvex-", 0) == 0 && n.size() > 5 && n.compare(n.size() - 5, 5, ".part") == 0)
                fail("a part file remains: " + e.path().string());
        }
    }

    TempDir top_;
    std::string root_, sub_, app_;
    // Seeded from seed_, so one seed replays the same sequence of random numbers.
    std::mt19937_64 rng_;
    std::uint64_t seed_;
    long budget_;
    RestlessResult res_;
    std::deque<std::string> ring_;
    // Set from the environment: every log line also goes to stderr with the event count.
    const bool trace_ = std::getenv("MORVEX_RESTLESS_TRACE") != nullptr;
    std::unique_ptr<Session> session_;
    int depth_ = 0;
    // The prompt count when the current extraction step began.
    qsizetype promptsAtStep_ = 0;
    bool mainClosed_ = false;
    bool closedMidOperation_ = false;
    std::optional<BuildStart> buildStart_;
    std::map<std::string, std::set<std::string>> truth_;  // entry name -> the bytes it may hold
    // Path to the image verified when it was built, read again in endSession.
    std::map<std::string, std::string> built_;
};

}  // namespace

std::string RestlessResult::summary() const
{
    std::ostringstream o;
    o << events << " events (" << nested << " during yields), " << sessions << " sessions, " << builds
      << " builds checked, " << extracted << " extractions checked, " << boxes << " boxes";
    // Optional counts appear only when nonzero; a fault adds its reason and the last events.
    if (extractedRenamed)
        o << ", " << extractedRenamed << " extractions renamed away by the user";
    if (listIndexBoxes)
        o << ", " << listIndexBoxes << " list-index reports";
    if (mainClosedMidOperation)
        o << ", browser closed " << mainClosedMidOperation << "x mid-operation";
    if (!ok) {
        o << "\nFAULT: " << fault << "\nlast events:\n";
        for (const auto& e : lastEvents)
            o << "  " << e << "\n";
    }
    return o.str();
}

RestlessResult runRestless(std::uint64_t seed, long events)
{
    // One Restless per run, so each seed starts from a fresh scratch folder.
    Restless user(seed, events);
    return user.run();
}

}  // namespace morvex::testkit
