// The preview window's rows: a real double-click on an entry to the finished
// first paint of its view, a big map's drawing, and the peak memory of
// previews of 1 GiB entries. Each sets the preview beside the same windows
// with the same group open and no preview, so the peak difference is what
// the preview itself costs.
#include "harness.h"

#include "testkit/recording_dialogs.h"
#include "runtime/qt/runtime.h"
#include "ui/main/form1.h"
#include "ui/preview/drawings.h"
#include "ui/preview/preview.h"
#include "ui/windows.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStackedWidget>
#include <chrono>
#include <cstring>
#include <fstream>

namespace bench {

namespace {

// Appends v as `bytes` bytes, lowest first; put(s, 0x0102, 2) appends 02 01, and put(s, -1, 2)
// appends FF FF.
void put(std::string& s, std::int64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

// One entry for writeGroup, which places the entries back to back in the order given.
struct Part {
    // Copied without a terminator into the entry's 12-byte name slot, which the directory's zeros
    // pad.
    std::string name;
    // The length the directory declares; the next entry starts this many bytes later, however much
    // `write` puts out.
    std::int64_t size;
    // Writes the entry's bytes at the stream's position; what it leaves
    // unwritten up to `size` is a hole of zeros.
    std::function<void(std::ostream&)> write;
};

// A group whose entries may be sparse: 1 GiB entries cost no disk.
void writeGroup(const fs::path& path, const std::vector<Part>& parts)
{
    // One 16-byte record for the header and one for each entry, zero-filled; three parts take 64
    // bytes.
    std::string dir((parts.size() + 1) * 16, '\0');
    std::memcpy(dir.data(), "KenSilverman", 12);
    std::string n;
    // The entry count takes the last 4 bytes of the header record, after the 12-byte signature.
    put(n, static_cast<std::int64_t>(parts.size()), 4);
    std::memcpy(&dir[12], n.data(), 4);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::memcpy(&dir[(i + 1) * 16], parts[i].name.data(), parts[i].name.size());
        std::string s;
        put(s, parts[i].size, 4);
        std::memcpy(&dir[(i + 1) * 16 + 12], s.data(), 4);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(dir.data(), static_cast<std::streamsize>(dir.size()));
    // Where the next entry begins: the directory's length plus the declared sizes before it.
    std::int64_t at = static_cast<std::int64_t>(dir.size());
    for (const Part& p : parts) {
        // Each writer starts at its declared position, so a writer that writes less leaves the
        // rest unwritten and the next entry still lands where the directory says.
        out.seekp(at);
        p.write(out);
        at += p.size;
    }
    out.close();
    // Sets the file to its declared length, so a last entry written short or not at all still has
    // its full size, as a hole.
    fs::resize_file(path, static_cast<std::uintmax_t>(at));
}

void writeBytes(std::ostream& out, const std::string& s)
{
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// An ART file's header and tables for `tiles` tiles of one size, numbered
// from 0, with no attributes; the pixels follow.
std::string artHead(int tiles, int width, int height)
{
    // Four 4-byte values, then all widths, all heights and a 4-byte attribute word for each tile;
    // 256 tiles take 16 + 512 + 512 + 1,024 = 2,064 bytes.
    std::string s;
    put(s, 1, 4);          // version
    put(s, 0, 4);          // unused count
    put(s, 0, 4);          // first tile
    put(s, tiles - 1, 4);  // last tile
    for (int i = 0; i < tiles; ++i)
        put(s, width, 2);
    for (int i = 0; i < tiles; ++i)
        put(s, height, 2);
    for (int i = 0; i < tiles; ++i)
        put(s, 0, 4);
    return s;
}

// 256 tiles of 128 x 128: 4 MiB of pixels.
std::string tilesArt()
{
    // Pixels follow tile by tile, each tile in columns (x outer, y inner), 4,194,304 bytes; the
    // modulo keeps every value below 255.
    std::string s = artHead(256, 128, 128);
    for (int t = 0; t < 256; ++t)
        for (int x = 0; x < 128; ++x)
            for (int y = 0; y < 128; ++y)
                s += static_cast<char>((x / 8 + y / 8 + t) % 255);
    return s;
}

std::string palette()
{
    // 768 colour bytes from 0 to 63, a shade count of 32, 32 shade tables of 256 bytes and a
    // 65,536-byte table: 74,498 bytes.
    std::string s;
    for (int i = 0; i < 768; ++i)
        s += static_cast<char>(i % 64);
    put(s, 32, 2);
    s += std::string(32 * 256, '\x01');
    return s + std::string(65536, '\0');
}

// 2,048 square sectors of 4 walls in a grid, each wall shared with its
// neighbour where one lies beyond it: 8,192 walls, and a sprite a sector.
std::string wallsMap()
{
    // 2,048 sectors in rows of 64 make a grid of 64 x 32 cells, each 1,024 units on a side.
    constexpr int kSide = 64, kSectors = 2048;
    std::string sectors, walls, sprites;
    for (int s = 0; s < kSectors; ++s) {
        // Sector s owns the four walls from w = 4s on, so a wall's sector is its index divided by
        // 4.
        const int gx = s % kSide, gy = s / kSide, x = gx * 1024, y = gy * 1024, w = s * 4;
        // A sector record holds its first wall and its wall count, 2 bytes each, then 36 zero
        // bytes: 40 bytes.
        put(sectors, w, 2);
        put(sectors, 4, 2);
        sectors += std::string(36, '\0');
        const int xs[4] = {x, x + 1024, x + 1024, x}, ys[4] = {y, y, y + 1024, y + 1024};
        // Wall k faces wall (k + 2) mod 4 of the neighbour across it, or -1 at the grid's edge;
        // for s = 65 the facing walls are 6, 267, 516 and 257.
        const int next[4] = {gy > 0 ? (s - kSide) * 4 + 2 : -1, gx < kSide - 1 ? (s + 1) * 4 + 3 : -1,
                             gy < kSectors / kSide - 1 ? (s + kSide) * 4 : -1, gx > 0 ? (s - 1) * 4 + 1 : -1};
        for (int k = 0; k < 4; ++k) {
            put(walls, xs[k], 4);
            put(walls, ys[k], 4);
            // Each wall points to the next corner of its own loop, with wall 3 going back to wall
            // 0, then to its facing wall and that wall's sector; 18 zero bytes end a 32-byte
            // record.
            put(walls, w + (k + 1) % 4, 2);
            put(walls, next[k], 2);
            put(walls, next[k] >= 0 ? next[k] / 4 : -1, 2);
            walls += std::string(18, '\0');
        }
        // One sprite at each cell's centre, 44 bytes per sprite.
        put(sprites, x + 512, 4);
        put(sprites, y + 512, 4);
        sprites += std::string(36, '\0');
    }
    std::string m;
    // Version 7, a start point of (512, 512, 0), angle 0 and start sector 0; each count precedes
    // its records.
    put(m, 7, 4);
    put(m, 512, 4);
    put(m, 512, 4);
    put(m, 0, 4);
    put(m, 0, 2);
    put(m, 0, 2);
    put(m, kSectors, 2);
    m += sectors;
    put(m, kSectors * 4, 2);
    m += walls;
    put(m, kSectors, 2);
    return m + sprites;
}

// A VOC of 1 GiB: one sound block and continuations of 16 MiB each, samples
// left as holes.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;
// The 3-byte length field holds at most 16,777,215; the first block's length of 16,777,202 still
// fits.
constexpr std::int64_t kVocBlock = (std::int64_t{1} << 24) - 16;
std::int64_t vocSize()
{
    // 65 blocks: 64 full blocks hold 1,073,740,800 bytes and the 65th holds the last 1,024.
    const std::int64_t blocks = (kGiB + kVocBlock - 1) / kVocBlock;
    // Header, 4 bytes per block, the first block's 2 extra bytes, the samples and a 1-byte end:
    // 1,073,742,113 bytes.
    return 26 + blocks * 4 + 2 + kGiB + 1;
}
void writeVoc(std::ostream& out)
{
    // The entry's place in the group; every block position is counted from it.
    const std::int64_t start = out.tellp();
    std::string h = std::string("Creative Voice File\x1A", 20);
    put(h, 26, 2);
    put(h, 0x010A, 2);
    put(h, 0x1129, 2);
    writeBytes(out, h);
    std::int64_t left = kGiB, at = start + 26;
    for (bool first = true; left > 0; first = false) {
        const std::int64_t n = std::min(left, kVocBlock);
        // Type 1 first, whose length also counts the two bytes after it; type 2 continuations
        // follow, holding samples only.
        std::string b(1, first ? 1 : 2);
        put(b, n + (first ? 2 : 0), 3);
        if (first)
            b += std::string("\xA6\x00", 2);  // 11,111 Hz, 8-bit
        // Only the block headers are written, and the samples between them stay holes.
        out.seekp(at);
        writeBytes(out, b);
        at += static_cast<std::int64_t>(b.size()) + n;
        left -= n;
    }
    out.seekp(at);
    writeBytes(out, std::string(1, '\0'));
}

// A VOC of 262,000 blocks, 21 MiB: a sound block and continuations of 80
// samples each, as a long sound cut into many small blocks is.
constexpr int kVocBlocks = 262000;
// 26 + 262,000 x 84 + 2 + 1 = 22,008,029 bytes, all written, as a square wave that swaps between
// 188 and 68 every 25 samples.
std::string manyBlocksVoc()
{
    std::string s = std::string("Creative Voice File\x1A", 20);
    put(s, 26, 2);
    put(s, 0x010A, 2);
    put(s, 0x1129, 2);
    for (int b = 0; b < kVocBlocks; ++b) {
        s += static_cast<char>(b == 0 ? 1 : 2);
        put(s, b == 0 ? 82 : 80, 3);
        if (b == 0)
            s += std::string("\xA6\x00", 2);  // 11,111 Hz, 8-bit
        for (int i = 0; i < 80; ++i)
            s += static_cast<char>(128 + (((b * 80 + i) / 25) % 2 ? 60 : -60));
    }
    return s + std::string(1, '\0');
}

// One tile of 32,767 x 32,767 (1 GiB of pixels, a hole).
std::string hugeTileHeader() { return artHead(1, 32767, 32767); }

// Rows of the small group, as the browser lists them. Each 1 GiB entry
// has a group of its own: positions in a group are 32-bit.
enum { kTiles, kPalette, kMap };

fs::path makeGroups(const Data& d)
{
    const fs::path folder = d.root / "preview";
    // The groups are built once under the data root and reused while SMALL.GRP exists.
    if (fs::exists(folder / "SMALL.GRP"))
        return folder;
    fs::create_directories(folder);
    const std::string art = tilesArt(), pal = palette(), map = wallsMap(), huge = hugeTileHeader();
    // The writer refers to the string without copying it, so the strings above must outlive the
    // writeGroup calls.
    auto bytes = [](const std::string& s) { return [&s](std::ostream& o) { writeBytes(o, s); }; };
    writeGroup(folder / "SMALL.GRP", {{"TILES000.ART", static_cast<std::int64_t>(art.size()), bytes(art)},
                                      {"PALETTE.DAT", static_cast<std::int64_t>(pal.size()), bytes(pal)},
                                      {"BIG.MAP", static_cast<std::int64_t>(map.size()), bytes(map)}});
    // 1 GiB of text: holes would read as zeros, so it is written.
    writeGroup(folder / "TEXT.GRP", {{"HUGE.TXT", kGiB, [](std::ostream& o) {
                                          // 1,023 letters and a newline make 1,024 bytes, and 2^20
                                          // such lines make exactly the declared 1 GiB.
                                          const std::string line(1023, 'h');
                                          for (std::int64_t i = 0; i < kGiB / 1024; ++i) {
                                              writeBytes(o, line);
                                              o.put('\n');
                                          }
                                      }}});
    writeGroup(folder / "VOC.GRP", {{"HUGE.VOC", vocSize(), writeVoc}});
    // Only the header is written; the 1,073,676,289 pixel bytes are the hole that resize_file
    // leaves.
    writeGroup(folder / "TILE.GRP",
               {{"HUGE.ART", static_cast<std::int64_t>(huge.size()) + 32767ll * 32767, bytes(huge)}});
    writeGroup(folder / "ZEROS.GRP", {{"HUGE.BIN", kGiB, [](std::ostream&) {}}});
    return folder;
}

std::vector<std::string> childArgs(const Data& d, const char* task, const fs::path& group, int row)
{
    return {task, d.root.string(), group.string(), std::to_string(row)};
}

Row previewRow(const Data& d, const fs::path& group, const std::string& task, const char* child, int row)
{
    // Both sides run as child processes on the same group and row; "no preview" opens the group
    // and sends no clicks, so it reports zero times.
    Row r;
    r.task = task;
    r.oursName = "preview";
    r.ours = [=] { return runChild(childArgs(d, child, group, row)); };
    r.theirsName = "no preview";
    r.theirs = [=] { return runChild(childArgs(d, "preview-none", group, row)); };
    return r;
}

double secondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double cpuNow()
{
    // CPU time of the whole process, every thread included.
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void send(QWidget* to, QEvent::Type type, QPoint at)
{
    // Press and double-click carry the left button held, and a release carries none, as in a real
    // click.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), to->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(to, &e);
}

// Notes the paint of the preview's current view, which ends the timing.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(morvex::WindowSet& w) : windows_(w) {}
    // Set by the filter; the caller clears it between the untimed and the timed double-click.
    bool painted = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        // The filter sees every paint in the application; only a paint of the preview's current
        // page, or of a widget inside it, counts.
        if (e->type() == QEvent::Paint)
            if (morvex::Preview* p = windows_.preview()) {
                QWidget* view = p->Views->currentWidget();
                auto* w = qobject_cast<QWidget*>(o);
                if (w && view && (w == view || view->isAncestorOf(w)))
                    painted = true;
            }
        return false;
    }

private:
    morvex::WindowSet& windows_;
};

}  // namespace

void addPreviewRows(std::vector<Row>& rows, const Data& d)
{
    const fs::path folder = makeGroups(d);
    rows.push_back(
        previewRow(d, folder / "SMALL.GRP", "preview: 4 MiB ART of 256 tiles, to first paint", "preview-open", kTiles));
    rows.push_back(
        previewRow(d, folder / "SMALL.GRP", "preview: the same, the window already open", "preview-again", kTiles));
    rows.push_back(previewRow(d, folder / "SMALL.GRP", "preview: map of 8,192 walls drawn", "preview-map", kMap));
    rows.push_back(previewRow(d, folder / "TEXT.GRP", "preview: 1 GiB text entry", "preview-open", 0));
    rows.push_back(previewRow(d, folder / "VOC.GRP", "preview: 1 GiB VOC entry", "preview-open", 0));
    rows.push_back(previewRow(d, folder / "TILE.GRP", "preview: ART of one 1 GiB tile", "preview-open", 0));
    rows.push_back(previewRow(d, folder / "ZEROS.GRP", "preview: 1 GiB of zeros (bytes)", "preview-open", 0));
    addVocBlocksRow(rows, d);
}

void addVocBlocksRow(std::vector<Row>& rows, const Data& d)
{
    // This folder has its own check, so it is built even where the preview folder exists already.
    const fs::path folder = d.root / "preview-voc";
    fs::create_directories(folder);
    if (!fs::exists(folder / "BLOCKS.GRP")) {
        const std::string voc = manyBlocksVoc();
        writeGroup(folder / "BLOCKS.GRP", {{"BLOCKS.VOC", static_cast<std::int64_t>(voc.size()),
                                            [&voc](std::ostream& o) { writeBytes(o, voc); }}});
    }
    rows.push_back(previewRow(d, folder / "BLOCKS.GRP", "preview: VOC of 262,000 blocks (21 MiB)", "preview-open", 0));
}

int previewChild(int argc, char** argv)
{
    // argv: --child TASK APPDIR GROUP ROW
    const std::string task = argv[2];
    // Returns 2 when fewer than the five arguments are given.
    if (argc < 6)
        return 2;
    // Runs offscreen unless the environment already names a platform.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // Boxes are recorded, not shown; any box raised while the group opens fails the run below.
    morvex::RecordingDialogs dialogs;
    morvex::Runtime rt(dialogs, QString::fromStdString(argv[3]));
    morvex::WindowSet windows(rt);
    windows.start();
    morvex::Form1& f = windows.form1();
    const fs::path group = argv[4];
    // Selects the group's folder, then its file, then opens it with the open button's handler.
    f.Dir1->setPath(QString::fromStdString(group.parent_path().string()));
    f.File1->refresh();
    for (int i = 0; i < f.File1->listCount(); ++i)
        if (f.File1->list(i) == QString::fromStdString(group.filename().string()))
            f.File1->setListIndex(i);
    f.OpeGrp_Click();
    const int row = std::atoi(argv[5]);
    // The run counts only if opening raised no box and the asked row exists.
    bool ok = dialogs.boxes.empty() && row < f.List1->listCount();
    // Twenty rounds of events let the opened group's list settle before anything is timed.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();

    double wall = 0, cpu = 0;
    if (task != "preview-none") {
        QWidget* list = f.List1->viewport();
        PaintWatch watch(windows);
        app.installEventFilter(&watch);
        // The palette row is opened first and waited for up to 10 seconds, and the flag is then
        // cleared.
        if (task == "preview-again") {
            // The window already open on another entry.
            const QPoint other = f.List1->visualRect(f.List1->model()->index(kPalette, 0)).center();
            for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease})
                send(list, type, other);
            const auto t = std::chrono::steady_clock::now();
            while (!watch.painted && secondsSince(t) < 10)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
            watch.painted = false;
        }
        const QPoint at = f.List1->visualRect(f.List1->model()->index(row, 0)).center();
        // The first click only selects; timing starts at the double-click.
        send(list, QEvent::MouseButtonPress, at);
        send(list, QEvent::MouseButtonRelease, at);
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpuNow();
        send(list, QEvent::MouseButtonDblClick, at);
        send(list, QEvent::MouseButtonRelease, at);
        // Waits in 5 ms slices for up to 10 seconds; without a paint the run fails.
        while (!watch.painted && secondsSince(t0) < 10)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        wall = secondsSince(t0);
        cpu = cpuNow() - c0;
        ok = ok && watch.painted && windows.preview();
        // For the map, one synchronous repaint is timed instead, and success depends on the info
        // text naming 8,192 walls.
        if (ok && task == "preview-map") {
            auto* map = windows.preview()->Drawing;
            const auto t1 = std::chrono::steady_clock::now();
            const double c1 = cpuNow();
            map->repaint();
            wall = secondsSince(t1);
            cpu = cpuNow() - c1;
            ok = windows.preview()->Info->text().contains("8,192 walls");
        }
        if (!ok)
            std::fprintf(stderr, "%s: %s\n", task.c_str(),
                         windows.preview() ? windows.preview()->Info->text().toStdString().c_str() : "no preview");
    }
    // Wall-clock and CPU seconds go to standard output with six decimals each.
    std::printf("%.6f %.6f\n", wall, cpu);
    return ok ? 0 : 1;
}

}  // namespace bench
