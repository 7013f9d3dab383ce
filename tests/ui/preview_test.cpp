// The preview window on its real widgets, opened by real double-clicks on
// the browser's entry list: each kind of entry shown, damaged entries
// described, the entry read where it lies and only as far as it is shown.
#include "window_fixture.h"

#include "testkit/content_fixtures.h"

#include "content/art.h"
#include "content/map.h"
#include "content/midi.h"
#include "content/palette.h"
#include "content/sound.h"
#include "runtime/files.h"
#include "runtime/qt/sound_output.h"
#include "ui/preview/drawings.h"
#include "ui/preview/preview.h"
#include "ui/preview/tile_views.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QPointer>
#include <QTest>
#include <QWindow>
#include <QApplication>
#include <unistd.h>

using namespace morvex;
using namespace morvex::testkit;

namespace {

using content::expandComponent;

// Picks colour `i` out of a 768-byte table holding three bytes per colour, each put through
// content::expandComponent as the preview does. For example, i = 7 reads bytes 21, 22 and 23.
QColor colourOf(const std::array<std::uint8_t, 768>& six, int i)
{
    return QColor(expandComponent(six[3 * i]), expandComponent(six[3 * i + 1]), expandComponent(six[3 * i + 2]));
}

// The square of squareMap with wall 0 between two sectors.
const std::string kMap =
    mapFile(7, {{0, 0, 1, 2}, {1024, 0, 2}, {1024, 1024, 3}, {0, 1024, 0}}, {{256, 256}}, 1, 512, 512, 0, 0);

// Opens the preview the way a user does: a mouse double-click on the browser's entry list, not a
// direct call to the handler.
class PreviewWindow : public WindowTest {
protected:
    // A real double-click on the entry list's row.
    Preview* doubleClick(int row)
    {
        // The browser must be shown so that visualRect gives a rectangle on screen and the
        // synthetic click lands on the row.
        f.show();
        const QModelIndex i = f.List1->model()->index(row, 0);
        // The row's rectangle is in viewport coordinates, so the double-click goes to the viewport
        // at its centre.
        QTest::mouseDClick(f.List1->viewport(), Qt::LeftButton, {}, f.List1->visualRect(i).center());
        Preview* p = windows.preview();
        // Pending events are run only when a window opened, so its layout and first paint are done
        // before a check grabs it. Without a window, nullptr goes back for the caller's ASSERT to
        // catch.
        if (p)
            QCoreApplication::processEvents();
        return p;
    }
    // Shared by ShowsEachKindOfEntry, which runs it once for each palette layout. `paletteInfo` is
    // the start expected of the palette row's Info line.
    void expectEachKind(const std::string& palette, const char* paletteInfo);
};

}  // namespace

// The group's palette in the tidy layout and in the one the game shipped:
// tiles take its colours either way.
TEST_F(PreviewWindow, ShowsEachKindOfEntry)
{
    // Both palette files are built from this colour table, so colourOf predicts every tile pixel
    // and palette cell.
    const auto six = knownColours();
    // ASSERT_NO_FATAL_FAILURE stops the test if an ASSERT inside the helper failed, instead of
    // going on to the second layout.
    ASSERT_NO_FATAL_FAILURE(expectEachKind(paletteFile(six, 2, true),
                                           "256 colours and 2 shade tables, with a "
                                           "translucency table."));
    ASSERT_NO_FATAL_FAILURE(expectEachKind(shippedPaletteFile(six),
                                           "256 colours and 32 shade tables, with a translucency table.\n"
                                           "8,192 bytes follow the translucency table, as in the palette Duke "
                                           "Nukem 3D shipped with"));
}

// Builds one group with an entry of each kind, then double-clicks each row in turn. It checks the
// shared parts (one reused window, title, kind, info line, no open handle, no message box) and
// then each case's own checks.
void PreviewWindow::expectEachKind(const std::string& palette, const char* paletteInfo)
{
    const auto six = knownColours();
    // The rows' order is the `row` field of the cases below. DATA.BIN is built with an explicit
    // length of 5 because its bytes start with a NUL.
    openGroup("g.grp", groupImage({{"TILES000.ART", twoTileArt()},
                                   {"PALETTE.DAT", palette},
                                   {"E1L1.MAP", kMap},
                                   {"BLIP.VOC", everyBlockVoc()},
                                   {"GAME.CON", "define X 1\r\n// caf\xE9\r\n"},
                                   {"DATA.BIN", std::string("\x00\x01"
                                                            "ABC",
                                                            5)}}));
    // Six entries, one for each case. A different count means the group was not listed as built.
    ASSERT_EQ(f.List1->listCount(), 6);
    struct Case {
        int row;
        const char* title;
        content::Kind kind;
        const char* info;  // the start of the line under the view
        std::function<void(Preview&)> check;
    } cases[] = {
        {0, "Preview: TILES000.ART", content::Kind::Art, "Tiles 10 to 11 (2 tiles",
         [&](Preview& p) {
             // For ART, the stacked Views widget must show the tile pane.
             ASSERT_EQ(p.Views->currentWidget(), p.TilePane);
             // Each tile enlarged by a whole factor in the palette's colours;
             // index 255 is not drawn, so the checkerboard (4-pixel squares,
             // white first) shows.
             const QImage shot = p.Tiles->viewport()->grab().toImage();
             // Tile 10 is 2 x 3 and tile 11 is 2 x 1. The factors 21 and 32 are the largest whole
             // numbers that keep the longer side within 64 pixels: 64 / 3 rounds down to 21, and
             // 64 / 2 is 32.
             ASSERT_EQ(p.Tiles->thumbRect(0).size(), QSize(2, 3) * 21);
             ASSERT_EQ(p.Tiles->thumbRect(1).size(), QSize(2, 1) * 32);
             const QPoint a = p.Tiles->thumbRect(0).topLeft(), b = p.Tiles->thumbRect(1).topLeft();
             // Gives the centre of the enlarged square for pixel (x, y) at factor f. For example,
             // (1, 2) at 21 gives (31, 52).
             auto px = [](int f, int x, int y) { return QPoint(x * f + f / 2, y * f + f / 2); };
             // Tile 10's indices 1 to 6 run down each column: column 0 holds 1..3 and column 1
             // holds 4..6. Tile 11's second pixel is index 255, so at x 32 and x 36 the first two
             // checkerboard squares show through, white then grey 204.
             for (auto [at, colour] : {std::pair{a + px(21, 0, 0), colourOf(six, 1)},
                                       {a + px(21, 0, 2), colourOf(six, 3)},
                                       {a + px(21, 1, 0), colourOf(six, 4)},
                                       {a + px(21, 1, 2), colourOf(six, 6)},
                                       {b + px(32, 0, 0), colourOf(six, 7)},
                                       {b + QPoint(32, 0), QColor(255, 255, 255)},
                                       {b + QPoint(36, 0), QColor(204, 204, 204)}})
                 EXPECT_EQ(shot.pixelColor(at), colour) << at.x() << "," << at.y();
             // A click on a tile shows it large at a whole zoom, with its attributes.
             QTest::mouseClick(p.Tiles->viewport(), Qt::LeftButton, {}, a);
             EXPECT_GE(p.Tile->zoom(), 2);
             EXPECT_EQ(p.TileInfo->text(),
                       "Tile 10: 2 x 3\nAnimation: 5 frames, forward, speed 7\n"
                       "Centre offset: x -2, y 3");
             // The large view centres the tile. `origin` is the top-left of the 2z by 3z picture
             // inside the viewport, and the point checked is the centre of pixel (1, 2), which is
             // index 6.
             const QImage large = p.Tile->viewport()->grab().toImage();
             const int z = p.Tile->zoom();
             const QPoint origin((large.width() - 2 * z) / 2, (large.height() - 3 * z) / 2);
             EXPECT_EQ(large.pixelColor(origin + QPoint(z + z / 2, 2 * z + z / 2)), colourOf(six, 6));
         }},
        {1, "Preview: PALETTE.DAT", content::Kind::Palette, paletteInfo,
         [&](Preview& p) {
             // Each palette index has a cell. Indices 0 and 255 are the ends, and 63/64 sit on
             // either side of a row or block boundary.
             ASSERT_EQ(p.Views->currentWidget(), p.Colours);
             const QImage shot = p.Colours->grab().toImage();
             for (int i : {0, 1, 63, 64, 200, 255})
                 EXPECT_EQ(shot.pixelColor(p.Colours->cellRect(i).center()), colourOf(six, i)) << "index " << i;
         }},
        {2, "Preview: E1L1.MAP", content::Kind::Map, "Map version 7: 1 sector, 4 walls, 1 sprite.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.Drawing);
             const QImage shot = p.Drawing->grab().toImage();
             // Maps map coordinates through the drawing's own transform to the pixel where they
             // land.
             auto at = [&](double x, double y) { return shot.pixelColor(p.Drawing->toWidget(x, y).toPoint()); };
             // (512, 0) is the midpoint of wall 0, the wall between two sectors, so it is drawn in
             // the two-sided colour. The other three walls' midpoints get kWall.
             EXPECT_EQ(at(512, 0), QColor(MapView::kTwoSided)) << "wall 0 lies between two sectors";
             EXPECT_EQ(at(1024, 512), QColor(MapView::kWall));
             EXPECT_EQ(at(512, 1024), QColor(MapView::kWall));
             EXPECT_EQ(at(0, 512), QColor(MapView::kWall));
             EXPECT_NE(at(512, 300), QColor(MapView::kWall)) << "inside the sector";
             // The sprite stands at (256, 256). The start is at the centre (512, 512) with angle
             // 0, so its arrow is drawn 8 pixels to the right and not 8 pixels below.
             EXPECT_EQ(at(256, 256), QColor(MapView::kSprite));
             const QPoint start = p.Drawing->toWidget(512, 512).toPoint();
             EXPECT_EQ(shot.pixelColor(start + QPoint(8, 0)), QColor(MapView::kStart)) << "the arrow faces east";
             EXPECT_NE(shot.pixelColor(start + QPoint(0, 8)), QColor(MapView::kStart));
         }},
        {3, "Preview: BLIP.VOC", content::Kind::Voc, "10000 Hz, 8-bit, mono, 0.001 seconds.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.SoundPane);
             // Stop stays off until something plays. Play is only checked where there is no audio
             // output, since elsewhere it depends on the machine.
             EXPECT_FALSE(p.Stop->isEnabled());
             if (!SoundOutput::available()) {
                 EXPECT_FALSE(p.Play->isEnabled());
                 EXPECT_EQ(p.Play->toolTip(), "This machine has no audio output.");
             }
         }},
        {4, "Preview: GAME.CON", content::Kind::Text, "Text, 21 bytes.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.TextView);
             // "Text, 21 bytes." counts the 12 bytes of "define X 1\r\n" plus the 9 of "//
             // caf\xE9\r\n". The view shows CR LF as one line break, and the lone byte 0xE9 as é.
             EXPECT_EQ(p.TextView->toPlainText(), "define X 1\n// caf\u00E9\n");
         }},
        {5, "Preview: DATA.BIN", content::Kind::Other, "5 bytes.",
         [](Preview& p) {
             ASSERT_EQ(p.Views->currentWidget(), p.TextView);
             const QString dump = p.TextView->toPlainText();
             // The dump starts with an 8-digit offset and the bytes in hex. Its character column
             // shows the two non-printing bytes as dots.
             EXPECT_TRUE(dump.startsWith("00000000  00 01 41 42 43")) << dump.toStdString();
             EXPECT_TRUE(dump.trimmed().endsWith("..ABC")) << dump.toStdString();
         }},
    };
    // The first window seen is kept, so that every later double-click must bring back that same
    // window instead of a new one.
    Preview* first = nullptr;
    for (const auto& c : cases) {
        Preview* p = doubleClick(c.row);
        ASSERT_NE(p, nullptr) << c.title;
        if (!first)
            first = p;
        EXPECT_EQ(p, first) << c.title << ": one window, reused";
        EXPECT_TRUE(p->isVisible()) << c.title;
        EXPECT_EQ(p->windowTitle(), c.title);
        EXPECT_EQ(p->kind(), c.kind) << c.title;
        EXPECT_TRUE(p->Info->text().startsWith(c.info)) << c.title << ": " << p->Info->text().toStdString();
        c.check(*p);
        // The preview's file handle must be closed again once each event has been handled.
        EXPECT_FALSE(rt.files.isOpen(handle::Preview)) << c.title << ": nothing stays open between events";
        EXPECT_TRUE(dialogs.boxes.empty()) << c.title << ": " << lastBox().text.toStdString();
        // Label3 counts rows from 1, so "File Number: row + 1" shows that the double-click also
        // ran the list's single-click handler.
        EXPECT_EQ(f.Label3->caption(), "File Number: " + QString::number(c.row + 1)) << "the clicks ran List1_Click";
    }
}

// For each damaged entry, the expected text comes from the same detector and decoder the preview
// relies on. The window must show that error text exactly, on the Nothing page.
TEST_F(PreviewWindow, DamagedEntriesShowTheirDescriptionAndNothingElse)
{
    // A VOC with a single block, its last byte cut off so that the block runs past the end of the
    // data.
    std::string vocPast = vocFile({{1, std::string("\x9c\x00\x01\x02", 4)}}, false);
    vocPast.resize(vocPast.size() - 1);
    const std::string art = twoTileArt();
    struct Case {
        std::string name, bytes;
    } cases[] = {
        {"RANGE.ART", art.substr(0, 8) + std::string("\x00\x00\x00\x00\xff\xff\x00\x00", 8) + art.substr(16)},
        {"CUT.ART", art.substr(0, art.size() - 1)},
        {"HUGE.ART", artFile(0, {{32767, 32767, 0, "x"}})},
        {"COUNTS.MAP", squareMap().substr(0, squareMap().size() - 50)},
        {"POINT2.MAP", mapFile(7, {{0, 0, 1}, {1, 1, 2}}, {})},
        {"PAST.VOC", vocPast},
        {"PALETTE.DAT", paletteFile(knownColours(), 2, true).substr(0, 700)},
        {"CUT.MID", oneNoteMidi().substr(0, oneNoteMidi().size() - 1)},
    };
    // All cases go into one group in their listed order, so the list row equals the case index.
    std::vector<Entry> entries;
    for (const auto& c : cases)
        entries.push_back({c.name, c.bytes});
    openGroup("bad.grp", groupImage(entries));
    for (int row = 0; row < static_cast<int>(std::size(cases)); ++row) {
        const Case& c = cases[row];
        content::SpanSource bytes(bytesOf(c.bytes));
        const content::Kind kind = content::detectKind(bytes, c.name);
        // Gives the decoder's error text, or "<decoded>" when the bytes decode. Every case must
        // fail to decode.
        auto failure = [](const auto& result) { return result ? std::string("<decoded>") : result.error(); };
        std::string expected;
        switch (kind) {
        case content::Kind::Art: expected = failure(content::decodeArtHeader(bytes)); break;
        case content::Kind::Map: expected = failure(content::decodeMap(bytes)); break;
        case content::Kind::Voc: expected = failure(content::decodeSound(bytes)); break;
        case content::Kind::Palette: expected = failure(content::decodePalette(bytes)); break;
        case content::Kind::Midi: expected = failure(content::decodeMidi(bytes)); break;
        // A case detected as a kind with no decoder here is reported, and `expected` stays empty.
        default: ADD_FAILURE() << c.name << " is taken for " << content::kindName(kind);
        }
        EXPECT_NE(expected, "<decoded>") << c.name;
        Preview* p = doubleClick(row);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->Info->text().toStdString(), expected) << c.name;
        EXPECT_EQ(p->Views->currentWidget(), p->Nothing) << c.name;
        EXPECT_TRUE(dialogs.boxes.empty()) << c.name << ": " << lastBox().text.toStdString();
        EXPECT_FALSE(rt.files.isOpen(handle::Preview)) << c.name;
    }
    // The data folder still holds only the group, so showing damaged entries wrote no file.
    EXPECT_EQ(folderNames(data.path()), std::vector<std::string>{"bad.grp"}) << "nothing written";

    // An entry the group file ends inside: the read's own failure is shown.
    openGroup("cut.grp", groupImage({{"A.TXT", "abc"}, {"B.BIN", "defg", 400}}));
    // B.BIN is listed with 400 bytes but the group holds only 4, so the read itself fails. The
    // Info line starts with the read's report rather than a decoder message.
    Preview* p = doubleClick(1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->Info->text().startsWith("62, ")) << p->Info->text().toStdString();
    EXPECT_EQ(p->Views->currentWidget(), p->Nothing);
    EXPECT_FALSE(rt.files.isOpen(handle::Preview));
}

// A MIDI entry: its tracks and length, and Play where the synthesiser, its
// sound font and an audio output are all there; else a tooltip says which
// is missing.
TEST_F(PreviewWindow, MidiMusicIsDescribedAndPlayedOrSaysWhatIsMissing)
{
    // A format 1 file with 96 ticks per quarter note and two tracks. The first holds only a
    // track-name meta event (FF 03, length 5, "Tempo") and its end. The second is oneNoteMidi's
    // track, cut after its 14-byte MThd chunk.
    const std::string named = midiFile(
        1, 96,
        {midiTrack({{0, std::string("\xFF\x03\x05", 3) + "Tempo"}, {0, kEndOfTrack}}), oneNoteMidi().substr(14)});
    openGroup("g.grp", groupImage({{"SONG.MID", named}}));
    Preview* p = doubleClick(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind(), content::Kind::Midi);
    ASSERT_EQ(p->Views->currentWidget(), p->SoundPane);
    EXPECT_EQ(p->Info->text(), "MIDI music, format 1: 2 tracks, 1 note, 0.750 seconds.");
    // A track's name comes first when it has one. Track 1's name is "Tempo", even though that
    // track holds no notes.
    EXPECT_EQ(p->MidiTracks->toPlainText(), "Track 1: Tempo, 0 notes\nTrack 2: 1 note");
    EXPECT_TRUE(p->MidiTracks->isVisible());
    // For MIDI, the sound pane swaps the waveform for the track list.
    EXPECT_FALSE(p->Wave->isVisible());
    EXPECT_FALSE(p->Stop->isEnabled());
    EXPECT_FALSE(rt.files.isOpen(handle::Preview));

    // The sound font counts as present only if it can be read.
    const bool font = ::access(content::kGeneralMidiFont, R_OK) == 0;
    // The tooltip names the first missing piece, in this order: the synthesiser in the build, the
    // sound font, the audio output. It is empty, and Play enabled, only when all three are there.
    const QString expected = !content::midiSynthBuilt()
                                 ? "FluidSynth is missing: this build of Morvex plays no MIDI music."
                             : !font ? QString("The General MIDI sound font ") + content::kGeneralMidiFont +
                                           " is missing: install the package fluid-soundfont-gm."
                             : !SoundOutput::available() ? "This machine has no audio output."
                                                         : "";
    EXPECT_EQ(p->Play->toolTip(), expected);
    EXPECT_EQ(p->Play->isEnabled(), expected.isEmpty());

    // Without the font, whatever else is there.
    const QString gone = QString::fromStdString(data.file("gone.sf2"));
    // ShowEntry on the same entry works out Play's state again, now with a sound font path that
    // does not exist.
    p->setSoundFont(gone);
    p->ShowEntry(p->entry());
    EXPECT_FALSE(p->Play->isEnabled());
    // The font message is only checked where the synthesiser is built, because otherwise the
    // synthesiser message comes first.
    if (content::midiSynthBuilt()) {
        EXPECT_EQ(p->Play->toolTip(),
                  "The General MIDI sound font " + gone + " is missing: install the package fluid-soundfont-gm.");
    }
    // Exported as the MIDI file it is, whatever plays it.
    ASSERT_TRUE(p->ExportAct->isEnabled());
    // The name is chosen without an extension and ".mid" is added. The file must hold the entry's
    // bytes unchanged.
    dialogs.files << QString::fromStdString(data.file("song"));
    p->Export_Click();
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
    EXPECT_EQ(readFile(data.file("song.mid")), named);
    EXPECT_EQ(p->Status->text(), "Exported to song.mid.");

    // A sound shown next has its waveform back.
    openGroup("v.grp", groupImage({{"BLIP.VOC", everyBlockVoc()}}));
    p = doubleClick(0);
    ASSERT_NE(p, nullptr);
    // A VOC shown after MIDI brings the waveform back and hides the track list.
    EXPECT_TRUE(p->Wave->isVisible());
    EXPECT_FALSE(p->MidiTracks->isVisible());
}

TEST_F(PreviewWindow, ReadsOnlyWhatItShows)
{
    // A 1 GiB tile in a sparse group: the grid samples 64 of its columns, and
    // the large view refuses it by its size before reading a pixel.
    std::string art = artFile(0, {{32767, 32767, 0, ""}});
    // The ART header plus 32767 x 32767 one-byte pixels, 1,073,676,289 of them, about 1 GiB.
    const std::int64_t artSize = static_cast<std::int64_t>(art.size()) + 32767ll * 32767;
    // 3 << 20 is 3,145,728 bytes of 0x01, the total the Info line reports.
    const std::string bin(3 << 20, '\x01');
    const std::string image = groupImage({{"BIG.BIN", bin}, {"BIG.ART", art, static_cast<std::int32_t>(artSize)}});
    const std::string path = data.file("big.grp");
    // Only the 48 bytes before the entries' data, BIN.BIN and the ART header are written. truncate
    // then runs the file out to full size with zeros, without writing them.
    writeFile(path, image.substr(0, 48) + bin + art);  // the ART last, run out to its size below
    ASSERT_EQ(::truncate(path.c_str(), 48 + static_cast<off_t>(bin.size()) + artSize), 0);
    // The group is opened through the browser's own file list and its Open button.
    clickFile("big.grp");
    f.OpeGrp_Click();
    ASSERT_EQ(f.List1->listCount(), 2);

    Preview* p = doubleClick(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind(), content::Kind::Other);
    // Detection may read twice kDetectBytes plus the blend mark. The 64 KiB shown fall inside that
    // bound.
    EXPECT_LE(p->source()->bytesRead(), 2 * content::kDetectBytes + content::kBlendMark.size())
        << "the detection's bytes (with where a palette's blend tables would be marked) and the first 64 KiB";
    EXPECT_TRUE(p->Info->text().contains("Showing the first 65,536 of 3,145,728 bytes; the rest is left out."))
        << p->Info->text().toStdString();
    // 65,536 bytes at 16 a line make 4,096 dump lines, and the document holds one line more.
    EXPECT_EQ(p->TextView->document()->lineCount(), 4096 + 1);

    p = doubleClick(1);
    ASSERT_EQ(p->kind(), content::Kind::Art) << p->Info->text().toStdString();
    // The huge tile is sampled down to a 64 x 64 thumbnail.
    EXPECT_EQ(p->Tiles->thumbRect(0).size(), QSize(64, 64));
    // This bounds the reading to detection, 64 sampled columns of 32767 bytes and 4 KiB for the
    // header. Clicking the tile must not raise it, because the large view refuses by size first.
    EXPECT_LE(p->source()->bytesRead(), content::kDetectBytes + 64 * 32767 + 4096);
    QTest::mouseClick(p->Tiles->viewport(), Qt::LeftButton, {}, p->Tiles->thumbRect(0).center());
    EXPECT_TRUE(p->TileInfo->text().endsWith("pixels, more than the 64 Mpixel a preview shows."))
        << p->TileInfo->text().toStdString();
    EXPECT_LE(p->source()->bytesRead(), content::kDetectBytes + 64 * 32767 + 4096);
}

TEST_F(PreviewWindow, WithoutAPaletteTilesAreGreyAndALineSaysSo)
{
    // With no PALETTE.DAT in the group, indices are drawn as grey. Pixel (1, 0) of tile 10 sits 21
    // pixels right of the thumbnail's corner and is index 4, which is drawn as (4, 4, 4).
    openGroup("g.grp", groupImage({{"TILES000.ART", twoTileArt()}}));
    Preview* p = doubleClick(0);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->Info->text().endsWith("This group has no PALETTE.DAT: tiles are shown in a grey ramp."))
        << p->Info->text().toStdString();
    const QImage shot = p->Tiles->viewport()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(p->Tiles->thumbRect(0).topLeft() + QPoint(21, 0)), QColor(4, 4, 4));
}

// Clicks as the window system delivers them (press, release, press,
// double-click, release), not a lone double-click event.
TEST_F(PreviewWindow, ARealDoubleClickTogglesTwiceAndLeavesTheKeyboardOnTheList)
{
    openGroup("g.grp", groupImage({{"A.TXT", "a"}, {"B.TXT", "bb"}, {"C.TXT", "ccc"}}));
    f.show();
    f.activateWindow();
    f.List1->setFocus();
    // Events sent to the QWindow go through Qt's platform path: press, release, press,
    // double-click, release.
    QWindow* w = f.windowHandle();
    ASSERT_NE(w, nullptr);
    // Takes a row's centre from viewport coordinates to the browser window's, where the events are
    // sent.
    auto rowAt = [&](int row) {
        const QPoint inList = f.List1->visualRect(f.List1->model()->index(row, 0)).center();
        return f.List1->viewport()->mapTo(&f, inList);
    };

    // A right-button double-click must open no preview.
    QTest::mouseDClick(w, Qt::RightButton, {}, rowAt(0));
    EXPECT_EQ(windows.preview(), nullptr) << "another button's double-click opens nothing";

    QTest::mouseDClick(w, Qt::LeftButton, {}, rowAt(1));
    Preview* p = windows.preview();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->windowTitle(), "Preview: B.TXT");
    EXPECT_EQ(f.List1->listIndex(), 1);
    // The two presses each toggle row 1, so it ends unselected.
    EXPECT_FALSE(f.List1->selected(1)) << "each of the two clicks toggles the row";
    EXPECT_EQ(f.Label3->caption(), "File Number: 2");
    // The window system's activation of the new window is handed back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == f.List1; }))
        << "the preview took the keyboard";

    // A third click selects the row; keypad minus lands in the list and extracts it.
    QTest::mouseClick(w, Qt::LeftButton, {}, rowAt(1));
    EXPECT_TRUE(f.List1->selected(1));
    // The third click selected the row, so keypad minus, sent to whatever has focus, extracts
    // B.TXT into the data folder.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(f.windowTitle(), "Extracted: B.TXT");
    EXPECT_EQ(readFile(data.file("B.TXT")), "bb");

    // Again on another row: the same window is refreshed, the keyboard stays.
    QTest::mouseDClick(w, Qt::LeftButton, {}, rowAt(2));
    EXPECT_EQ(windows.preview(), p);
    EXPECT_EQ(p->windowTitle(), "Preview: C.TXT");
    // Gives any late activation of the refreshed window time to take focus before focus is
    // checked.
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), f.List1);
    EXPECT_TRUE(dialogs.boxes.empty()) << lastBox().text.toStdString();
}

// Uses its own WindowSession rather than the fixture, so that closing the browser can be watched
// on its own.
TEST(PreviewLifetime, ClosingTheBrowserClosesThePreview)
{
    WindowSession s;
    s.openGroup("g.grp", groupImage({{"A.TXT", "hello"}}));
    s.f.show();
    s.f.List1->setListIndex(0);
    s.f.List1_DblClick();
    // QPointer becomes null if the preview is deleted, so being deleted or being hidden both count
    // as closed.
    QPointer<Preview> p = s.windows.preview();
    ASSERT_TRUE(p && p->isVisible());
    s.f.close();
    EXPECT_TRUE(!p || !p->isVisible());
}
