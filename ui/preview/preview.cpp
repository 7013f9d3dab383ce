/*
 * Shows one entry of a group in its own window and lets the user export it, replace it or edit one
 * of its tiles. ShowEntry clears every view, detects the entry's kind and hands off to one show
 * method, which decodes the entry and picks a page of the stacked widget. ART tiles are coloured
 * by the palettes found among the browser's entries, a LOOKUP.DAT swap and a shade. Sounds and
 * MIDI music are played by a SoundOutput that pulls bytes through a callback. Every change of the
 * group goes through saveChange, and afterChange shows the entry again at its new place, while
 * updateActions sets which actions are enabled after each change of state.
 */
#include "ui/preview/preview.h"

#include "cli/export.h"
#include "content/text.h"
#include "platform/charset.h"
#include "platform/paths.h"
#include "platform/save.h"
#include "runtime/files.h"
#include "runtime/qt/dialogs.h"
#include "runtime/qt/icon.h"
#include "runtime/qt/runtime.h"
#include "runtime/qt/sound_output.h"
#include "ui/preview/drawings.h"
#include "ui/preview/group_change.h"
#include "ui/preview/tile_views.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QDrag>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTemporaryDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

namespace morvex {

namespace {
// Text views read at most 1 MiB (1u << 20 = 1,048,576 bytes) of an entry, and leftOut tells how
// much is not shown.
constexpr std::uint64_t kTextBytes = 1u << 20;
// Hex views stop at 64 KiB (65,536 bytes); showHex reserves about 80 characters for every 16 of
// these bytes.
constexpr std::uint64_t kHexBytes = 64u << 10;
// Sounds up to this size are read whole for their waveform; longer ones are
// sampled a window per column.
constexpr std::uint64_t kWaveWholeBytes = 16u << 20;
// A whole-read sound is read in pieces of this size, rounded down in showSound to a whole number
// of frames.
constexpr std::uint64_t kWaveChunk = 1u << 20;
// The sampled window read at the start of each column when a sound is too long to read whole, also
// rounded down to whole frames.
constexpr std::uint64_t kWaveWindow = 4096;
// The waveform has at most this many columns; a sound with fewer frames gets one column per frame,
// and at least one.
constexpr int kWaveColumns = 2048;
// Under the map while the pointer names nothing.
const QString kMapHint = "Wheel or +/- zooms, a drag moves the map, a double-click or 0 fits it again.";
// How long a save waits for another program changing the same group.
constexpr std::chrono::seconds kGroupLockPatience{30};

// Converts a UTF-8 string from the content and platform code into a QString.
QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

// Uses the default locale's digit grouping, so 1234567 reads "1,234,567" in an English locale.
QString grouped(std::uint64_t n) { return QLocale().toString(static_cast<qulonglong>(n)); }

// `n` and its noun, singular only for one.
QString counted(std::uint64_t n, const char* one, const char* many) { return grouped(n) + " " + (n == 1 ? one : many); }

// A description as a sentence: a capital first and a full stop last.
QString sentence(QString s)
{
    // The string is trimmed first so that the checks below look at its real first and last
    // characters: "  bad header " becomes "Bad header.", and an empty string stays empty.
    s = s.trimmed();
    if (!s.isEmpty() && s[0].isLower())
        s[0] = s[0].toUpper();
    if (!s.isEmpty() && !s.endsWith('.') && !s.endsWith('?') && !s.endsWith('!'))
        s += '.';
    return s;
}

// What is left out of a view that shows the first `shown` bytes.
QString leftOut(std::uint64_t shown, std::uint64_t size)
{
    // Empty when the view holds every byte; with 1,048,576 shown of 2,000,000 this gives "Showing
    // the first 1,048,576 of 2,000,000 bytes; the rest is left out."
    return size > shown
               ? "Showing the first " + grouped(shown) + " of " + grouped(size) + " bytes; the rest is left out."
               : QString();
}
}  // namespace

// The sound output and the animation timer are children of the window, so Qt deletes them with it.
// build must come first, because wire connects the widgets it makes and restoreLayout restores the
// splitter it makes.
Preview::Preview(Runtime& rt, Windows& windows)
    : QWidget(nullptr, Qt::Window), rt_(rt), windows_(windows), player_(new SoundOutput(this)),
      animTimer_(new QTimer(this))
{
    build();
    wire();
    restoreLayout();
}

Preview::~Preview() = default;

// Makes every widget once. The stacked widget Views holds the pages Nothing, TextView, TilePane,
// Colours, Drawing and SoundPane, and each show method brings one of them to the front.
void Preview::build()
{
    setWindowIcon(programIcon());
    // The window opens without taking the keyboard from the browser, so it
    // is often inactive while the pointer rests on it: the palette grid's
    // hover text shows all the same.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    resize(720, 540);
    auto* layout = new QVBoxLayout(this);
    Actions = new QToolBar(this);
    Actions->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The tooltip names the action's first shortcut through keys.front(), so every call passes at
    // least one key sequence.
    auto action = [this](const QString& text, const QList<QKeySequence>& keys, const QString& tip) {
        auto* a = new QAction(text, this);
        // The buttons keep the "..." that says a dialog follows.
        a->setIconText(QString(text).remove('&'));
        a->setShortcuts(keys);
        // A shortcut works while any widget of this window has the focus, and not from other
        // windows.
        a->setShortcutContext(Qt::WindowShortcut);
        a->setToolTip(tip + " (" + keys.front().toString(QKeySequence::NativeText) + ")");
        Actions->addAction(a);
        return a;
    };
    ExportAct = action("&Export...", {QKeySequence(Qt::CTRL | Qt::Key_E)},
                       "Write the shown tile, tiles, palette, map or sound to a file");
    ReplaceAct = action("&Replace...", {QKeySequence(Qt::CTRL | Qt::Key_R)},
                        "Replace the tile shown large by a PNG picture, or else the whole entry, and save the group");
    ReplaceEntryAct = action("Replace &Whole Entry...", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
                             "Replace the whole entry by the bytes of a file and save the group");
    EditAct = action("Edit in Image E&ditor", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)},
                     "Open the tile shown large in the desktop's image editor; each save there can be put back");
    Actions->addSeparator();
    // Three key sequences are given so that zooming in works with the plus key, the equals key and
    // the platform's own zoom-in keys.
    ZoomInAct = action("Zoom &In", {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence::ZoomIn},
                       "Show the tile or the map larger");
    ZoomOutAct =
        action("Zoom &Out", {QKeySequence(Qt::Key_Minus), QKeySequence::ZoomOut}, "Show the tile or the map smaller");
    FitAct = action("&Fit", {QKeySequence(Qt::Key_0)}, "Fit the whole tile or map in the view again");
    // The status line sits in the toolbar after the actions; exports and saves report there, and
    // ShowEntry clears it.
    Status = new QLabel(Actions);
    Status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Actions->addSeparator();
    Actions->addWidget(Status);
    layout->addWidget(Actions);
    Views = new QStackedWidget(this);
    layout->addWidget(Views, 1);
    // Under the view: what the entry is, or what is wrong with it.
    Info = new QLabel(this);
    Info->setWordWrap(true);
    Info->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(Info);
    // The edit bar stays hidden until the watcher started by Edit_Click reports a change to the
    // exported picture.
    EditBar = new QWidget(this);
    auto* editRow = new QHBoxLayout(EditBar);
    editRow->setContentsMargins(0, 0, 0, 0);
    EditNote = new QLabel(EditBar);
    EditNote->setWordWrap(true);
    PutBack = new QPushButton("&Put it back", EditBar);
    PutBack->setToolTip("Replace the tile by the picture the image editor saved, and save the group");
    editRow->addWidget(EditNote, 1);
    editRow->addWidget(PutBack);
    EditBar->setVisible(false);
    layout->addWidget(EditBar);

    // An empty page, shown by showDamage; updateActions disables Export while it is showing.
    Nothing = new QWidget(Views);
    Views->addWidget(Nothing);

    TextView = new QPlainTextEdit(Views);
    TextView->setReadOnly(true);
    TextView->setLineWrapMode(QPlainTextEdit::NoWrap);
    TextView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Views->addWidget(TextView);

    // The tile grid sits on the left and the large tile on the right, sized 3 to 2. saveLayout
    // stores the splitter's state.
    TilePane = new QSplitter(Views);
    auto* gridSide = new QWidget(TilePane);
    auto* gridLayout = new QVBoxLayout(gridSide);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    auto* colourRow = new QHBoxLayout;
    auto* paletteLabel = new QLabel("&Palette:", gridSide);
    PaletteBox = new QComboBox(gridSide);
    PaletteBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    PaletteBox->setToolTip("The entries of this group that are palettes, PALETTE.DAT first");
    paletteLabel->setBuddy(PaletteBox);
    // updateShadeRange rewrites this label with the slider's value.
    ShadeLabel = new QLabel("Shade 0", gridSide);
    Shade = new QSlider(Qt::Horizontal, gridSide);
    // Page Up and Page Down move four shades at a time.
    Shade->setPageStep(4);
    Shade->setMinimumWidth(64);
    ShadeLabel->setBuddy(Shade);
    colourRow->addWidget(paletteLabel);
    colourRow->addWidget(PaletteBox);
    colourRow->addSpacing(12);
    auto* swapLabel = new QLabel("S&wap:", gridSide);
    SwapBox = new QComboBox(gridSide);
    SwapBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    swapLabel->setBuddy(SwapBox);
    colourRow->addWidget(swapLabel);
    colourRow->addWidget(SwapBox);
    colourRow->addSpacing(12);
    colourRow->addWidget(ShadeLabel);
    colourRow->addWidget(Shade, 1);
    gridLayout->addLayout(colourRow);
    Tiles = new TileGrid(gridSide);
    gridLayout->addWidget(Tiles, 1);
    auto* tileSide = new QWidget(TilePane);
    auto* tileLayout = new QVBoxLayout(tileSide);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    Tile = new TileView(tileSide);
    TileInfo = new QLabel(tileSide);
    TileInfo->setWordWrap(true);
    auto* frameRow = new QHBoxLayout;
    PrevFrame = new QPushButton("Pre&vious frame", tileSide);
    NextFrame = new QPushButton("Ne&xt frame", tileSide);
    Animate = new QPushButton("&Animate", tileSide);
    Animate->setCheckable(true);
    // The frame buttons start disabled, and showFrame enables them only for a tile whose animation
    // has more than one frame.
    for (QPushButton* b : {PrevFrame, NextFrame, Animate}) {
        b->setEnabled(false);
        frameRow->addWidget(b);
    }
    frameRow->addStretch(1);
    FrameInfo = new QLabel(tileSide);
    FrameInfo->setVisible(false);
    tileLayout->addWidget(Tile, 1);
    tileLayout->addLayout(frameRow);
    tileLayout->addWidget(FrameInfo);
    tileLayout->addWidget(TileInfo);
    TilePane->addWidget(gridSide);
    TilePane->addWidget(tileSide);
    TilePane->setStretchFactor(0, 3);
    TilePane->setStretchFactor(1, 2);
    Views->addWidget(TilePane);

    Colours = new PaletteView(Views);
    Views->addWidget(Colours);
    Drawing = new MapView(Views);
    Views->addWidget(Drawing);
    // Under the map's line: what the pointer is over, kept one line high so
    // the view does not jump as names come and go.
    MapPlace = new QLabel(this);
    MapPlace->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Kept one line high even when empty.
    MapPlace->setMinimumHeight(MapPlace->fontMetrics().height());
    MapPlace->setVisible(false);
    // The map's line goes right under Info rather than at the end of the layout, so it sits above
    // the edit bar.
    layout->insertWidget(layout->indexOf(Info) + 1, MapPlace);

    SoundPane = new QWidget(Views);
    auto* soundLayout = new QVBoxLayout(SoundPane);
    Wave = new WaveView(SoundPane);
    soundLayout->addWidget(Wave, 1);
    // The track list shares the sound page with the waveform; showSound and showMidi each show one
    // and hide the other.
    MidiTracks = new QPlainTextEdit(SoundPane);
    MidiTracks->setReadOnly(true);
    MidiTracks->setVisible(false);
    soundLayout->addWidget(MidiTracks, 1);
    auto* buttons = new QHBoxLayout;
    Play = new QPushButton("&Play", SoundPane);
    Stop = new QPushButton("S&top", SoundPane);
    buttons->addWidget(Play);
    buttons->addWidget(Stop);
    buttons->addStretch(1);
    soundLayout->addLayout(buttons);
    Views->addWidget(SoundPane);
}

void Preview::wire()
{
    // Clicks, drags and the actions that read or write files go through rt_.dispatch with this
    // window. Colour, zoom and frame changes call their handlers directly.
    Tiles->onTileClick = [this](int i) { rt_.dispatch([this, i] { Tiles_Click(i); }, this); };
    Tiles->onTileDrag = [this](int i) { rt_.dispatch([this, i] { Tile_Drag(i); }, this); };
    Tile->onDrag = [this] { rt_.dispatch([this] { Tile_Drag(tileIndex_); }, this); };
    connect(Play, &QPushButton::clicked, this, [this] { rt_.dispatch([this] { Play_Click(); }, this); });
    connect(Stop, &QPushButton::clicked, this, [this] { rt_.dispatch([this] { Stop_Click(); }, this); });
    // A sound that ends by itself disables Stop, just as Stop_Click does.
    player_->onFinished = [this] {
        Stop->setEnabled(false);
        midiRenderer_.reset();  // the sound output no longer pulls from it
    };
    connect(ExportAct, &QAction::triggered, this, [this] { rt_.dispatch([this] { Export_Click(); }, this); });
    connect(ReplaceAct, &QAction::triggered, this, [this] { rt_.dispatch([this] { Replace_Click(); }, this); });
    connect(ReplaceEntryAct, &QAction::triggered, this,
            [this] { rt_.dispatch([this] { ReplaceEntry_Click(); }, this); });
    connect(EditAct, &QAction::triggered, this, [this] { rt_.dispatch([this] { Edit_Click(); }, this); });
    connect(PutBack, &QPushButton::clicked, this, [this] { rt_.dispatch([this] { PutBack_Click(); }, this); });
    // A new swap recolours the tiles. showArt and findSwaps block these signals while they refill
    // the boxes, so Colours_Change does not run on half-built lists.
    connect(SwapBox, &QComboBox::currentIndexChanged, this, [this] { Colours_Change(); });
    connect(ZoomInAct, &QAction::triggered, this, [this] { Zoom_Click(1); });
    connect(ZoomOutAct, &QAction::triggered, this, [this] { Zoom_Click(-1); });
    connect(FitAct, &QAction::triggered, this, [this] { Fit_Click(); });
    // An empty place means the pointer is over nothing, and the hint comes back.
    Drawing->onPlace = [this](const QString& place) { MapPlace->setText(place.isEmpty() ? kMapHint : place); };
    connect(PaletteBox, &QComboBox::currentIndexChanged, this, [this] { Colours_Change(); });
    connect(Shade, &QSlider::valueChanged, this, [this] { Colours_Change(); });
    connect(PrevFrame, &QPushButton::clicked, this, [this] { Frame_Step(-1); });
    connect(NextFrame, &QPushButton::clicked, this, [this] { Frame_Step(1); });
    connect(Animate, &QPushButton::toggled, this, [this](bool on) { Animate_Click(on); });
    // Each tick shows the next frame; Animate_Click sets the interval.
    connect(animTimer_, &QTimer::timeout, this, [this] { Frame_Step(1); });
    // Nothing is shown yet (src_ is null), so Export, Replace and Edit start disabled.
    updateActions();
}

void Preview::updateActions()
{
    // Counts as ART only when the header decoded with at least one tile; showArt leaves art_ empty
    // when decoding fails.
    const bool art = kind_ == content::Kind::Art && !art_.tiles.empty();
    // Text and Other entries have no exporter, and a damaged entry shows the Nothing page, so in
    // both cases Export is off.
    const bool exportable =
        src_ && Views->currentWidget() != Nothing &&
        (art || kind_ == content::Kind::Palette || kind_ == content::Kind::Map || kind_ == content::Kind::Voc ||
         kind_ == content::Kind::Wav || kind_ == content::Kind::Midi);
    // While saveChange runs, busy_ disables Export, both Replace actions, Edit and Put it back.
    ExportAct->setEnabled(exportable && !busy_);
    // An RFF or ZIP is changed as a whole by morvex-grp, never in place here.
    const bool editable = !entry_.archive && !busy_;
    ReplaceAct->setEnabled(src_ != nullptr && editable);
    ReplaceEntryAct->setEnabled(src_ != nullptr && editable);
    EditAct->setEnabled(art && tileIndex_ >= 0 && editable);
    // A missing file has size 0 in QFileInfo, so Put it back needs a tile out for editing and a
    // non-empty picture.
    PutBack->setEnabled(!busy_ && editTile_ >= 0 && QFileInfo(editPath_).size() > 0);
    // Zooming needs a large tile or the map.
    const bool zoomable = (art && tileIndex_ >= 0) || Views->currentWidget() == Drawing;
    ZoomInAct->setEnabled(zoomable);
    ZoomOutAct->setEnabled(zoomable);
    FitAct->setEnabled(zoomable);
}

void Preview::Zoom_Click(int steps)
{
    // Anywhere but the map, the large tile zooms.
    if (Views->currentWidget() != Drawing)
        return Tile->zoomBy(steps);
    const QPoint pointer = Drawing->mapFromGlobal(QCursor::pos());
    // When the pointer is over the map, the map zooms about the pointer so that the place under it
    // stays put; a keyboard zoom with the pointer elsewhere zooms about the map's centre.
    Drawing->zoomBy(steps, Drawing->rect().contains(pointer) ? QPointF(pointer) : QRectF(Drawing->rect()).center());
}

void Preview::Fit_Click()
{
    if (Views->currentWidget() == Drawing)
        Drawing->fit();
    else
        Tile->fit();
}

void Preview::showCentred()
{
    // The window is centred on the primary screen's free area using its current size, so it is
    // sized before this is called.
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
    show();
}

void Preview::returnFocusTo(QWidget* w)
{
    // The timer starts here, and event gives the focus back only if the window is activated within
    // 500 ms.
    returnFocus_ = w;
    returnArmed_.start();
}

bool Preview::event(QEvent* e)
{
    // returnFocus_ is cleared on the first activation either way, so an activation that comes too
    // late drops the request.
    if (e->type() == QEvent::WindowActivate && returnFocus_) {
        const QPointer<QWidget> w = returnFocus_;
        returnFocus_ = nullptr;
        // 500 ms is the window after returnFocusTo in which an activation still counts as the one
        // it asked for.
        if (returnArmed_.elapsed() < 500) {
            // After the activation is done with, not inside it.
            QTimer::singleShot(0, w, [w] {
                // The QPointer is null if the widget was deleted before the timer fired, and then
                // nothing happens.
                if (w) {
                    w->window()->activateWindow();
                    w->setFocus(Qt::OtherFocusReason);
                }
            });
        }
    }
    return QWidget::event(e);
}

// $XDG_CONFIG_HOME/morvex/morvex.conf keeps the window's size and the split
// between the tile grid and the large tile from one run to the next.
void Preview::restoreLayout()
{
    // saveLayout opens the same settings, under the same organisation and application names.
    QSettings settings("morvex", "morvex");
    const QSize size = settings.value("preview/size").toSize();
    // A missing value gives an invalid QSize, and the window then keeps the size that build gave
    // it.
    if (size.isValid()) {
        // A size remembered on a larger screen still fits this one.
        QSize fit = size;
        if (const QScreen* s = QGuiApplication::primaryScreen())
            fit = size.boundedTo(s->availableGeometry().size());
        // Saved at 2560 x 1440 on a screen with 1920 x 1040 free, the window opens at 1920 x 1040,
        // and never below its minimum size hint.
        resize(fit.expandedTo(minimumSizeHint()));
    }
    // An empty or unreadable state makes restoreState fail and leaves the 3 to 2 split set in
    // build.
    TilePane->restoreState(settings.value("preview/split").toByteArray());
}

void Preview::saveLayout()
{
    QSettings settings("morvex", "morvex");
    settings.setValue("preview/size", size());
    settings.setValue("preview/split", TilePane->saveState());
}

void Preview::closeEvent(QCloseEvent* e)
{
    // The layout is stored before Form_Unload clears the views.
    saveLayout();
    Form_Unload();
    e->accept();
}

void Preview::Form_Unload()
{
    animTimer_->stop();
    // The player is stopped before src_ is reset, because Play_Click's pull callback holds a plain
    // pointer to the entry source.
    player_->stop();
    midiRenderer_.reset();
    // Closing drops any tile out for editing together with its temporary folder.
    endEdit();
    Tiles->clear();
    src_.reset();
}

// ---- Showing an entry ---------------------------------------------------------

void Preview::ShowEntry(const EntryPlace& entry)
{
    // The player is stopped before src_ and sound_ are replaced below, for the same reason as in
    // Form_Unload, and before the MIDI renderer it pulls from is dropped.
    player_->stop();
    midiRenderer_.reset();
    midi_.clear();
    midiInfo_.clear();
    MidiTracks->clear();
    Tiles->clear();
    Tile->setImage(QImage());
    TileInfo->clear();
    Drawing->clear();
    MapPlace->setVisible(false);
    TextView->clear();
    art_ = {};
    sound_ = {};
    // -1 means no tile is shown large and no tile is chosen in the grid.
    tileIndex_ = -1;
    baseTile_ = -1;
    frameOffsets_.clear();
    frameStep_ = 0;
    animTimer_->stop();
    {
        // Blocked so that unchecking Animate does not call Animate_Click while the state is half
        // cleared.
        const QSignalBlocker quiet(Animate);
        Animate->setChecked(false);
    }
    for (QPushButton* b : {PrevFrame, NextFrame, Animate})
        b->setEnabled(false);
    FrameInfo->setVisible(false);
    Status->clear();
    entry_ = entry;
    setWindowTitle("Preview: " + entry.name);
    // Every show method and export reads the entry through this source.
    src_ = std::make_unique<EntrySource>(rt_.files, handle::Preview, entry);
    // Names are single bytes; the list shows them as their characters.
    const std::string nameBytes = utf8ToBytes(entry.name.toStdString()).value_or("");
    kind_ = content::detectKind(*src_, nameBytes);
    // Each show method either fills a page and sets Info or falls back to showDamage.
    switch (kind_) {
    case content::Kind::Art: showArt(); break;
    case content::Kind::Palette: showPalette(); break;
    case content::Kind::Map: showMap(); break;
    case content::Kind::Voc:
    case content::Kind::Wav: showSound(); break;
    case content::Kind::Text: showText(); break;
    case content::Kind::Midi: showMidi(); break;
    case content::Kind::Other: showHex(""); break;
    }
    // Runs after the show method, which has picked the page and set tileIndex_ that the enabled
    // states depend on.
    updateActions();
}

void Preview::showDamage(const std::string& description)
{
    // The decoder's message is turned into a sentence, and the Nothing page is shown in place of
    // the view.
    Info->setText(sentence(text(description)));
    Views->setCurrentWidget(Nothing);
}

// Returns the palettes the tiles can be shown in, PALETTE.DAT first. When there is no usable
// PALETTE.DAT, it writes into note which colours are used instead. The list is never empty: a grey
// ramp stands in when nothing decodes.
std::vector<Preview::NamedPalette> Preview::findPalettes(QString& note)
{
    // Only entries of a palette's size are tried; the list is kept while
    // the table's candidates stay the same.
    std::vector<EntryPlace> candidates;
    // Only entries of this group whose size lies between kPaletteBytes and kMaxPaletteFileBytes
    // are tried.
    for (EntryPlace& e : windows_.browser().entries())
        if (e.group == entry_.group && e.size >= static_cast<std::int64_t>(content::kPaletteBytes) &&
            static_cast<std::uint64_t>(e.size) <= content::kMaxPaletteFileBytes)
            candidates.push_back(std::move(e));
    auto same = [](const EntryPlace& a, const EntryPlace& b) {
        return a.name == b.name && a.group == b.group && a.position == b.position && a.size == b.size &&
               a.archive == b.archive;
    };
    // The four-iterator std::equal also compares lengths, so an entry added, removed or moved in
    // the table starts a new scan; otherwise the earlier decoded palettes are reused.
    if (!std::equal(candidates.begin(), candidates.end(), paletteCandidates_.begin(), paletteCandidates_.end(), same)) {
        paletteCandidates_ = std::move(candidates);
        paletteScan_.clear();
        paletteFault_.clear();
        for (const EntryPlace& e : paletteCandidates_) {
            EntrySource src(rt_.files, handle::Preview, e);
            // One batch per candidate, so a candidate's reads share one open.
            EntrySource::Batch once(src);
            auto palette = content::decodePalette(src);
            // Only the first failure of an entry named PALETTE.DAT (in any case) is kept, for the
            // note below.
            const bool main = e.name.compare("PALETTE.DAT", Qt::CaseInsensitive) == 0;
            if (palette)
                paletteScan_.push_back({e.name, std::move(*palette)});
            else if (main && paletteFault_.isEmpty())
                paletteFault_ = text(palette.error());
        }
        // PALETTE.DAT first, the others in the group's order.
        std::stable_partition(paletteScan_.begin(), paletteScan_.end(), [](const NamedPalette& p) {
            return p.name.compare("PALETTE.DAT", Qt::CaseInsensitive) == 0;
        });
    }
    std::vector<NamedPalette> found = paletteScan_;
    const bool hasMain = !found.empty() && found.front().name.compare("PALETTE.DAT", Qt::CaseInsensitive) == 0;
    if (!hasMain) {
        QString why = paletteFault_;
        // The full stop is dropped so that the reason fits inside the parentheses below.
        if (why.endsWith('.'))
            why.chop(1);
        const QString what =
            why.isEmpty() ? "This group has no PALETTE.DAT" : "The group's PALETTE.DAT cannot be used (" + why + ")";
        // With a broken PALETTE.DAT and one other palette X, this reads "The group's PALETTE.DAT
        // cannot be used (reason): tiles are shown in the colours of X."
        note = found.empty() ? what + ": tiles are shown in a grey ramp."
                             : what + ": tiles are shown in the colours of " + found.front().name + ".";
    }
    if (found.empty())
        found.push_back({"Grey ramp", content::greyPalette()});
    return found;
}

void Preview::showArt()
{
    // Only the header is decoded here; TileGrid reads the pixels of each tile from src_ itself.
    auto art = content::decodeArtHeader(*src_);
    if (!art)
        return showDamage(art.error());
    art_ = std::move(*art);
    QString note;
    palettes_ = findPalettes(note);
    // A file holding tiles 0 to 255 reads "Tiles 0 to 255 (256 tiles, N pixels)."; a single tile
    // gives "Tile 0 (1 tile, ...)".
    QString line = (art_.tiles.size() == 1
                        ? "Tile " + QString::number(art_.firstTile)
                        : "Tiles " + QString::number(art_.firstTile) + " to " + QString::number(art_.lastTile)) +
                   " (" + counted(art_.tiles.size(), "tile", "tiles") + ", " +
                   counted(art_.totalPixels, "pixel", "pixels") + ").";
    if (!note.isEmpty())
        line += "\n" + note;
    Info->setText(line);
    {
        // Blocked so that Colours_Change does not run for each item added; the colours are
        // computed once below, after the swaps and shade range are known.
        const QSignalBlocker quiet(PaletteBox), quietShade(Shade);
        PaletteBox->clear();
        for (const NamedPalette& p : palettes_)
            PaletteBox->addItem(p.name);
        PaletteBox->setCurrentIndex(0);
        // A list of one palette cannot be changed.
        PaletteBox->setEnabled(palettes_.size() > 1);
        Shade->setValue(0);
    }
    findSwaps();
    // Must run after PaletteBox is filled, because it reads the shade count of the current
    // palette.
    updateShadeRange();
    colours_ = currentColours();
    Tiles->setTiles(src_.get(), &art_, colours_);
    TileInfo->setText("Click a tile to see it large.");
    Views->setCurrentWidget(TilePane);
}

void Preview::updateShadeRange()
{
    // With no valid palette chosen, the count is 0.
    const int i = PaletteBox->currentIndex();
    const int shades = i >= 0 && static_cast<std::size_t>(i) < palettes_.size() ? palettes_[i].palette.shadeCount : 0;
    const QSignalBlocker quiet(Shade);
    // 32 shade tables give a range of 0 to 31. With 0 or 1 shade tables the range is 0 to 0 and
    // the slider is disabled. setRange clamps the value, so shade 20 becomes 15 when the palette
    // changes to one with 16 shade tables.
    Shade->setRange(0, std::max(0, shades - 1));
    Shade->setEnabled(shades > 1);
    Shade->setToolTip(shades > 1 ? "Shade 0 (the palette's own colours) to " + QString::number(shades - 1) +
                                       " (darkest), through the palette's shade tables"
                                 : QString("This palette has no shade tables."));
    // Reads the value after clamping, so the label matches the slider.
    ShadeLabel->setText("Shade " + QString::number(Shade->value()));
}

// Fills the swap box from the browser's LOOKUP.DAT. Item 0 is always "None", so swap k of the list
// sits at box index k + 1, and currentColours subtracts one.
void Preview::findSwaps()
{
    swaps_.clear();
    const QSignalBlocker quiet(SwapBox);
    SwapBox->clear();
    SwapBox->addItem("None");
    QString why;
    const auto place = windows_.browser().entryNamed("LOOKUP.DAT");
    // A LOOKUP.DAT found only in another group does not count.
    if (!place || place->group != entry_.group) {
        why = "This group has no LOOKUP.DAT.";
    } else {
        EntrySource src(rt_.files, handle::Preview, *place);
        EntrySource::Batch once(src);
        auto lookup = content::decodeLookup(src);
        if (!lookup) {
            why = "The group's LOOKUP.DAT cannot be used: " + text(lookup.error());
            // The full stop is added only when the decoder's message lacks one.
            if (!why.endsWith('.'))
                why += '.';
        } else {
            swaps_ = std::move(lookup->swaps);
            if (swaps_.empty())
                why = "The group's LOOKUP.DAT holds no swaps.";
        }
    }
    for (const content::PaletteSwap& w : swaps_)
        SwapBox->addItem("Swap " + QString::number(w.number));
    // Index 0 ("None") is chosen again each time the list is rebuilt.
    SwapBox->setCurrentIndex(0);
    SwapBox->setEnabled(!swaps_.empty());
    SwapBox->setToolTip(why.isEmpty() ? "The palette swaps of the group's LOOKUP.DAT, as the games recolour sprites"
                                      : why);
}

QVector<QRgb> Preview::currentColours() const
{
    const int i = PaletteBox->currentIndex();
    // With no valid palette chosen, the tiles are drawn in the grey ramp.
    if (i < 0 || static_cast<std::size_t>(i) >= palettes_.size())
        return colourTable(content::greyPalette());
    // -1 is "None", and then no swap table is passed below.
    const int w = SwapBox->currentIndex() - 1;
    const std::array<std::uint8_t, 256>* swap =
        w >= 0 && static_cast<std::size_t>(w) < swaps_.size() ? &swaps_[static_cast<std::size_t>(w)].indices : nullptr;
    return colourTable(palettes_[static_cast<std::size_t>(i)].palette, Shade->value(), swap);
}

void Preview::Colours_Change()
{
    // Only ART entries have tile colours; for any other kind the box and slider changes are
    // ignored.
    if (kind_ != content::Kind::Art)
        return;
    updateShadeRange();
    colours_ = currentColours();
    Tiles->setColours(colours_);
    // The large tile is drawn again only when a tile has been chosen.
    if (baseTile_ >= 0)
        showFrame();
}

void Preview::Tiles_Click(int index)
{
    // Indices from the grid or from a drag are checked against the decoded tiles.
    if (!src_ || index < 0 || static_cast<std::size_t>(index) >= art_.tiles.size())
        return;
    animTimer_->stop();
    // Unchecking Animate fires toggled, so Animate_Click runs with false and stops the timer a
    // second time.
    Animate->setChecked(false);
    baseTile_ = index;
    // The frame offsets of the clicked tile's animation, relative to that tile; frame 0 is shown
    // first.
    frameOffsets_ = animationOffsets(art_.tiles[static_cast<std::size_t>(index)].attributes);
    frameStep_ = 0;
    showFrame();
}

void Preview::Frame_Step(int by)
{
    if (baseTile_ < 0 || frameOffsets_.empty())
        return;
    const int n = static_cast<int>(frameOffsets_.size());
    // Wraps both ways: with 4 frames at frame 0, a step of -1 gives ((-1 % 4) + 4) % 4 = 3,
    // because % keeps the sign in C++.
    frameStep_ = ((frameStep_ + by) % n + n) % n;
    showFrame();
}

void Preview::Animate_Click(bool on)
{
    animTimer_->stop();
    // A single frame has nothing to animate, and the timer stays stopped.
    if (!on || baseTile_ < 0 || frameOffsets_.size() < 2)
        return;
    const auto& a = art_.tiles[static_cast<std::size_t>(baseTile_)].attributes;
    // The interval comes from the base tile's animation speed, not from the frame being shown.
    animTimer_->start(animationInterval(a.speed));
}

void Preview::showFrame()
{
    // The tile shown is the base tile moved by the current frame's offset, which can land outside
    // this file.
    const int index = baseTile_ + (frameOffsets_.empty() ? 0 : frameOffsets_[static_cast<std::size_t>(frameStep_)]);
    const int frames = static_cast<int>(frameOffsets_.size());
    const bool animated = frames > 1;
    PrevFrame->setEnabled(animated);
    NextFrame->setEnabled(animated);
    Animate->setEnabled(animated);
    FrameInfo->setVisible(animated);
    // With firstTile 256 and 256 tiles, base 250 plus an offset of 8 gives index 258, which is
    // outside this file, and the line names tile 256 + 258 = 514.
    if (index < 0 || static_cast<std::size_t>(index) >= art_.tiles.size()) {
        // A frame that lies in another ART file of the set.
        tileIndex_ = -1;
        Tile->setImage(QImage());
        FrameInfo->setText("Frame " + QString::number(frameStep_ + 1) + " of " + QString::number(frames) + ": tile " +
                           QString::number(art_.firstTile + index) + ", which this file does not hold.");
        TileInfo->clear();
        updateActions();
        return;
    }
    // Set before updateActions so that Edit and the zoom actions follow the tile now shown.
    tileIndex_ = index;
    updateActions();
    const content::TileInfo& t = art_.tiles[static_cast<std::size_t>(index)];
    const auto& a = t.attributes;
    QString line = "Tile " + QString::number(t.number) + ": " + QString::number(t.width) + " x " +
                   QString::number(t.height) +
                   "\nAnimation: " + counted(static_cast<std::uint64_t>(a.frames), "frame", "frames") + ", " +
                   content::animationName(a.animation) + ", speed " + QString::number(a.speed) + "\nCentre offset: x " +
                   QString::number(a.xOffset) + ", y " + QString::number(a.yOffset);
    auto img = tileImage(*src_, t, colours_, 0);
    if (!img) {
        Tile->setImage(QImage());
        line += "\n" + sentence(text(img.error()));
    } else {
        Tile->setImage(std::move(*img));
        // The centre is the middle of the tile moved by its offsets, in whole pixels: width 33
        // with x offset 2 gives 16 + 2 = 18.
        if (t.width > 0 && t.height > 0)
            Tile->setCentre(QPointF(t.width / 2 + a.xOffset, t.height / 2 + a.yOffset));
    }
    TileInfo->setText(line);
    FrameInfo->setText("Frame " + QString::number(frameStep_ + 1) + " of " + QString::number(frames) + ": tile " +
                       QString::number(t.number) + ".");
}

void Preview::showPalette()
{
    auto palette = content::decodePalette(*src_);
    if (!palette)
        return showDamage(palette.error());
    Colours->setPalette(*palette);
    // A palette is always described as 256 colours; only the shade tables and the translucency
    // table vary.
    QString line = "256 colours and " +
                   counted(static_cast<std::uint64_t>(palette->shadeCount), "shade table", "shade tables") +
                   (palette->translucency.empty() ? "." : ", with a translucency table.");
    // Anything the decoder reports after the tables is added on a second line.
    const std::string after = content::trailingDescription(*palette);
    if (!after.empty())
        line += "\n" + text(after);
    Info->setText(line);
    Views->setCurrentWidget(Colours);
}

void Preview::showMap()
{
    auto map = content::decodeMap(*src_);
    if (!map)
        return showDamage(map.error());
    Drawing->setMap(*map);
    Info->setText("Map version " + QString::number(map->version) + ": " +
                  counted(map->sectors.size(), "sector", "sectors") + ", " +
                  counted(map->walls.size(), "wall", "walls") + ", " +
                  counted(map->sprites.size(), "sprite", "sprites") + ".");
    Views->setCurrentWidget(Drawing);
    // No place has been named yet, so the hint shows.
    MapPlace->setText(kMapHint);
    MapPlace->setVisible(true);
}

void Preview::showSound()
{
    // One open of the group for all the block headers, however many.
    auto sound = [this] {
        EntrySource::Batch once(*src_);
        return content::decodeSound(*src_);
    }();
    if (!sound)
        return showDamage(sound.error());
    sound_ = std::move(*sound);
    const std::uint64_t frames = sound_.frames();
    const int fb = sound_.frameBytes();
    // 1,000 frames give 1,000 columns, 10,000,000 frames give 2,048, and a sound with no frames
    // still gets one.
    const int columns = static_cast<int>(std::min<std::uint64_t>(kWaveColumns, std::max<std::uint64_t>(frames, 1)));
    WavePeaks peaks(columns, frames);
    QString failure;
    if (frames > 0) {
        EntrySource::Batch once(*src_);
        // Read whole up to a size, else a window at the start of each column;
        // reads of whole frames.
        const bool whole = sound_.dataBytes <= kWaveWholeBytes;
        // Reads are cut to whole frames: with 3-byte frames the 4,096-byte window becomes 4,095
        // and the 1 MiB piece becomes 1,048,575.
        const std::uint64_t length = whole ? kWaveChunk - kWaveChunk % fb : kWaveWindow - kWaveWindow % fb;
        // A whole read of 3,000,000 bytes in pieces of 1,048,576 takes ceil(3,000,000 / 1,048,576)
        // = 3 reads; a sampled sound takes one read per column.
        const std::uint64_t reads = whole ? (sound_.dataBytes + length - 1) / length : columns;
        // The loop stops at the first failed read, and the sound is then shown as damaged.
        for (std::uint64_t k = 0; k < reads && failure.isEmpty(); ++k) {
            // Sampled at 10,000,000 frames over 2,048 columns, column 1 starts at frame 10,000,000
            // / 2,048 = 4,882.
            const std::uint64_t frame = whole ? k * (length / fb) : k * frames / columns;
            auto pcm = content::readPcm(*src_, sound_, frame * fb, length);
            if (!pcm)
                failure = text(pcm.error());
            else
                peaks.add(pcm->data(), pcm->size(), sound_.bits, fb, frame);
        }
    }
    if (!failure.isEmpty())
        return showDamage(failure.toStdString());
    Wave->setPeaks(std::move(peaks.low), std::move(peaks.high));
    Wave->setVisible(true);
    MidiTracks->setVisible(false);
    Info->setText(QString::number(sound_.rate) + " Hz, " + QString::number(sound_.bits) + "-bit, " +
                  (sound_.channels == 1 ? QString("mono") : QString::number(sound_.channels) + " channels") + ", " +
                  QString::number(sound_.seconds(), 'f', 3) + " seconds.");
    const bool audio = SoundOutput::available();
    // Play needs an audio output and at least one frame.
    Play->setEnabled(audio && frames > 0);
    Stop->setEnabled(false);
    const QString why = audio ? QString() : QString("This machine has no audio output.");
    Play->setToolTip(why);
    Stop->setToolTip(why);
    Views->setCurrentWidget(SoundPane);
}

void Preview::showMidi()
{
    // The bytes are read first and decoded from memory; midi_ keeps them for playMidi.
    auto bytes = content::readMidi(*src_);
    if (!bytes)
        return showDamage(bytes.error());
    auto song = content::decodeMidi(*bytes);
    if (!song)
        return showDamage(song.error());
    midi_ = std::move(*bytes);
    midiInfo_ = "MIDI music, format " + QString::number(song->format) + ": " +
                counted(song->tracks.size(), "track", "tracks") + ", " + counted(song->notes, "note", "notes") + ", " +
                QString::number(song->seconds, 'f', 3) + " seconds.";
    Info->setText(midiInfo_);
    QStringList lines;
    for (std::size_t i = 0; i < song->tracks.size(); ++i) {
        const content::MidiTrack& t = song->tracks[i];
        const auto* name = reinterpret_cast<const unsigned char*>(t.name.data());
        // Track names are raw bytes, read as Windows-1252 and trimmed; an empty name is left out
        // of the line.
        const QString named = text(content::windows1252ToUtf8({name, t.name.size()})).trimmed();
        lines += "Track " + QString::number(i + 1) + ": " + (named.isEmpty() ? QString() : named + ", ") +
                 counted(t.notes, "note", "notes");
    }
    MidiTracks->setPlainText(lines.join('\n'));
    Wave->setVisible(false);
    MidiTracks->setVisible(true);
    // Play needs the synthesiser, its sound font and somewhere to play.
    QString why;
    // The checks run in order, so the tooltip names the first thing that is missing.
    if (!content::midiSynthBuilt())
        why = "FluidSynth is missing: this build of Morvex plays no MIDI music.";
    else if (!QFileInfo(soundFont_).isReadable())
        why = "The General MIDI sound font " + soundFont_ + " is missing: install the package " +
              content::kGeneralMidiFontPackage + ".";
    else if (!SoundOutput::available())
        why = "This machine has no audio output.";
    Play->setEnabled(why.isEmpty());
    Stop->setEnabled(false);
    Play->setToolTip(why);
    Stop->setToolTip(why);
    Views->setCurrentWidget(SoundPane);
}

void Preview::playMidi()
{
    // Any earlier sound stops before its renderer is dropped, so the player never pulls from a
    // renderer that is gone.
    player_->stop();
    midiRenderer_.reset();
    // Loading the font's instruments takes a moment.
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    auto opened = content::MidiRenderer::open(midi_, QFile::encodeName(soundFont_).toStdString());
    QGuiApplication::restoreOverrideCursor();
    if (!opened) {
        Info->setText(midiInfo_ + "\n" + sentence(text(opened.error())));
        return;
    }
    midiRenderer_ = std::move(*opened);
    content::MidiRenderer* song = midiRenderer_.get();
    using content::MidiRenderer;
    // The renderer's output is 16-bit at its own rate and channel count, and its total size in
    // bytes is given up front.
    const bool started =
        player_->play(MidiRenderer::kRate, 16, MidiRenderer::kChannels, static_cast<qint64>(song->totalBytes()),
                      [this, song](qint64 at, char* out, qint64 max) -> qint64 {
                          // The song is rendered in order only: a jump ends it.
                          if (static_cast<std::uint64_t>(at) != song->renderedBytes())
                              return 0;
                          // Renders as many bytes as the player asks for into its buffer; the
                          // count actually written is returned.
                          auto n = song->render({reinterpret_cast<unsigned char*>(out), static_cast<std::size_t>(max)});
                          if (!n) {
                              // A rendering error is shown under the view, and returning 0 ends
                              // the sound.
                              Info->setText(midiInfo_ + "\n" + sentence(text(n.error())));
                              return 0;
                          }
                          return static_cast<qint64>(*n);
                      });
    Stop->setEnabled(started);
    if (!started) {
        // The renderer is dropped when the output did not start, since nothing will pull from it.
        midiRenderer_.reset();
        Info->setText(midiInfo_ + "\nThe music could not be played on this machine's audio output.");
    }
}

void Preview::Play_Click()
{
    // MIDI music plays through the renderer and never reads PCM.
    if (src_ && kind_ == content::Kind::Midi && !midi_.empty())
        return playMidi();
    if (!src_ || sound_.frames() == 0)
        return;
    // The sound's description is copied into the callback, so replacing sound_ later leaves the
    // playing sound's parameters as they were. src_ itself is reached through a plain pointer,
    // which is why the player is stopped before src_ is reset.
    const content::Sound sound = sound_;
    const EntrySource* src = src_.get();
    const bool started = player_->play(
        static_cast<int>(sound.rate), sound.bits, sound.channels, static_cast<qint64>(sound.dataBytes),
        [src, sound](qint64 at, char* out, qint64 max) -> qint64 {
            // Reads PCM at the byte offset the player asks for, at most max bytes; a failed read
            // returns 0, which ends the sound.
            auto pcm = content::readPcm(*src, sound, static_cast<std::uint64_t>(at), static_cast<std::uint64_t>(max));
            if (!pcm)
                return 0;
            std::copy(pcm->begin(), pcm->end(), out);
            return static_cast<qint64>(pcm->size());
        });
    Stop->setEnabled(started);
    if (!started)
        Info->setText(Info->text() + "\nThe sound could not be played on this machine's audio output.");
}

void Preview::Stop_Click()
{
    // The player is stopped before the renderer it may be pulling from is dropped.
    player_->stop();
    midiRenderer_.reset();
    Stop->setEnabled(false);
}

void Preview::showText()
{
    // At most 1 MiB is read, even for larger text entries.
    const std::uint64_t n = std::min(src_->size(), kTextBytes);
    auto bytes = content::readBytes(*src_, 0, n);
    if (!bytes)
        return showDamage(bytes.error());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    // The bytes are read as Windows-1252 text.
    TextView->setPlainText(text(content::windows1252ToUtf8({p, bytes->size()})));
    const QString more = leftOut(n, src_->size());
    // A text shown whole reads "Text, 1,234 bytes."; a cut one reads only the leftOut line.
    Info->setText(more.isEmpty() ? "Text, " + counted(src_->size(), "byte", "bytes") + "." : more);
    Views->setCurrentWidget(TextView);
}

void Preview::showHex(const QString& what)
{
    // At most 64 KiB is dumped. ShowEntry passes an empty what, so Info gives the byte count.
    const std::uint64_t n = std::min(src_->size(), kHexBytes);
    auto bytes = content::readBytes(*src_, 0, n);
    if (!bytes)
        return showDamage(bytes.error());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    QString all;
    all.reserve(static_cast<qsizetype>((n / 16 + 1) * 80));
    // Each line from hexLines is ASCII-range text, added as Latin-1.
    for (const std::string& line : content::hexLines(0, {p, bytes->size()})) {
        all += QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
        all += '\n';
    }
    TextView->setPlainText(all);
    QString line = what.isEmpty() ? counted(src_->size(), "byte", "bytes") + "." : what;
    const QString more = leftOut(n, src_->size());
    if (!more.isEmpty())
        line += "\n" + more;
    Info->setText(line);
    Views->setCurrentWidget(TextView);
}

// ---- Changes and exports ------------------------------------------------------

namespace {
// The folder the group lies in, where the file dialogs open.
QString groupFolderOf(const std::string& path) { return QFileInfo(QString::fromStdString(path)).absolutePath(); }
}  // namespace

// Copies the entry's bytes unchanged to path in 1 MiB pieces, each written at its own offset, and
// commits once all are written. It returns an empty string on success, or a message naming the
// entry when a read fails and the file when a write fails.
std::string Preview::saveEntryBytes(const std::string& path)
{
    try {
        SaveFile out(path, SaveMode::Replace, Links::Follow);
        std::vector<unsigned char> piece(1 << 20);
        std::uint64_t done = 0;
        // One batch for all the reads of the copy.
        EntrySource::Batch once(*src_);
        while (done < src_->size()) {
            // A 2,500,000-byte entry is copied in pieces of 1,048,576, 1,048,576 and 402,848
            // bytes.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), src_->size() - done));
            if (const auto failed = src_->read(done, {piece.data(), n}))
                return entry_.name.toStdString() + ": " + failed->description;
            writeAllAt(out.fd(), reinterpret_cast<const char*>(piece.data()), n, static_cast<std::int64_t>(done), path);
            done += n;
        }
        out.commit(static_cast<std::int64_t>(done), false);
        return {};
    } catch (const RtError& e) {
        return nameText(path) + ": " + std::to_string(e.number()) + ", " + e.description();
    }
}

std::optional<cli::EntrySpot> Preview::spot() const
{
    // A group may hold a name twice, so its entry is named by where it lies;
    // an archive's names are its own, and its entries are read through it.
    if (entry_.archive)
        return std::nullopt;
    // EntrySpot counts from 0, while positions count from 1: the entry at position 3 is spot 2.
    return cli::EntrySpot{entry_.position - 1, entry_.size};
}

void Preview::Export_Click()
{
    // The enabled state is checked again here, so the rules of updateActions hold for this call
    // too.
    if (!src_ || !ExportAct->isEnabled())
        return;
    const bool sound = kind_ == content::Kind::Voc || kind_ == content::Kind::Wav;
    const bool midi = kind_ == content::Kind::Midi;
    const QString ext = midi ? "mid" : sound ? "wav" : "png";
    std::optional<std::string> tile;
    QString suggested = QFileInfo(entry_.name).completeBaseName();
    // With a tile shown large, only that tile is exported, suggested as TILE plus four digits:
    // tile 42 becomes TILE0042.png. Otherwise the entry's base name is suggested, so SOUND.VOC
    // becomes SOUND.wav.
    if (kind_ == content::Kind::Art && tileIndex_ >= 0) {
        const int number = art_.tiles[static_cast<std::size_t>(tileIndex_)].number;
        tile = std::to_string(number);
        suggested = QString("TILE%1").arg(number, 4, 10, QChar('0'));
    }
    QString path = rt_.dialogs.chooseFile(this, "Export", groupFolderOf(entry_.group) + "/" + suggested + "." + ext,
                                          midi    ? "MIDI music (*.mid)"
                                          : sound ? "WAV sounds (*.wav)"
                                                  : "PNG pictures (*.png)",
                                          true);
    if (path.isEmpty())
        return;
    // The extension is added only when the chosen name has none, so "out" becomes "out.png" but
    // "out.jpg" is kept as it is.
    if (QFileInfo(path).suffix().isEmpty())
        path += "." + ext;
    // MIDI is a file format of its own that every sequencer reads: its bytes go out as they are.
    const std::string failure = midi ? saveEntryBytes(QFile::encodeName(path).toStdString())
                                     : cli::exportEntry(entry_.group, entry_.name.toStdString(),
                                                        QFile::encodeName(path).toStdString(), tile, nullptr, spot());
    // Both ways return an empty string on success and a message otherwise.
    if (!failure.empty()) {
        rt_.dialogs.message(this, sentence(text(failure)), "Export", Icon::Critical);
        return;
    }
    Status->setText("Exported to " + QFileInfo(path).fileName() + ".");
}

void Preview::Replace_Click()
{
    if (!src_ || !ReplaceAct->isEnabled())
        return;
    // Without a tile shown large, Replace replaces the whole entry.
    if (kind_ != content::Kind::Art || tileIndex_ < 0)
        return ReplaceEntry_Click();
    // The tile's own number is used, not its index in this file.
    const int number = art_.tiles[static_cast<std::size_t>(tileIndex_)].number;
    const QString path = rt_.dialogs.chooseFile(this, "Replace tile " + QString::number(number),
                                                groupFolderOf(entry_.group), "PNG pictures (*.png)", false);
    if (path.isEmpty())
        return;
    const std::string png = QFile::encodeName(path).toStdString();
    // The status is set only when saveChange returns true, that is, when it reported no problem.
    if (saveChange("Replace", [&](const EntryChange& change, const LockWait& wait) {
            return replaceTile(change, number, png, wait);
        }))
        Status->setText("Tile " + QString::number(number) + " replaced by " + QFileInfo(path).fileName() + ".");
}

void Preview::ReplaceEntry_Click()
{
    if (!src_ || !ReplaceEntryAct->isEnabled())
        return;
    const QString path =
        rt_.dialogs.chooseFile(this, "Replace " + entry_.name, groupFolderOf(entry_.group), "All files (*)", false);
    if (path.isEmpty())
        return;
    const std::string file = QFile::encodeName(path).toStdString();
    // Any file can replace the entry; replaceEntry refuses when the group has changed since it was
    // shown.
    if (saveChange("Replace",
                   [&](const EntryChange& change, const LockWait& wait) { return replaceEntry(change, file, wait); }))
        Status->setText(entry_.name + " replaced by " + QFileInfo(path).fileName() + ".");
}

// Runs one save of the shown entry under the group lock and shows the entry again when the save
// was made. It returns false when the outcome holds a problem, after showing that problem, even if
// the change was saved.
bool Preview::saveChange(const QString& title,
                         const std::function<ChangeOutcome(const EntryChange&, const LockWait&)>& save)
{
    // The change names the entry as the table showed it: its name bytes, its 1-based position and
    // its size, which the save checks against the group.
    EntryChange change{entry_.group, utf8ToBytes(entry_.name.toStdString()).value_or(""), entry_.position, entry_.size};
    LockWait wait;
    // While waiting for the lock, the runtime is given control through rt_.yield(), for at most
    // kGroupLockPatience (30 seconds).
    wait.pause = [this] { rt_.yield(); };
    wait.limit = kGroupLockPatience;
    // busy_ disables every action that reads or writes the group until the save returns.
    busy_ = true;
    updateActions();
    const ChangeOutcome out = save(change, wait);
    busy_ = false;
    // A saved change is shown even when a problem came with it; the problem dialog follows below.
    if (out.saved)
        afterChange(out.position, out.size);
    updateActions();
    if (!out.problem.empty()) {
        rt_.dialogs.message(this, text(out.problem), title, Icon::Critical);
        return false;
    }
    return true;
}

// Shows the entry again after a save, at the position and size the save reported. The palette,
// swap, shade and chosen tile are kept where they still exist.
void Preview::afterChange(std::int64_t position, std::int64_t size)
{
    // Read before ShowEntry, which resets baseTile_ to -1 and refills the boxes.
    const int tile = baseTile_;
    EntryPlace place = entry_;
    place.position = position;
    place.size = size;
    // The colours chosen stay, so the changed tile is seen as before.
    const QString palette = PaletteBox->currentText(), swap = SwapBox->currentText();
    const int shade = Shade->value();
    // The browser reloads the group first, because ShowEntry and findPalettes read the browser's
    // entries.
    windows_.browser().groupChanged(place.group);
    ShowEntry(place);
    if (kind_ == content::Kind::Art) {
        // Choices are found again by their text, and one that is gone falls back to index 0. These
        // changes are not blocked, so Colours_Change recolours the tiles.
        PaletteBox->setCurrentIndex(std::max(0, PaletteBox->findText(palette)));
        SwapBox->setCurrentIndex(std::max(0, SwapBox->findText(swap)));
        Shade->setValue(shade);
    }
    // The tile is shown again only if the new file still has that index.
    if (tile >= 0 && static_cast<std::size_t>(tile) < art_.tiles.size())
        Tiles_Click(tile);
}

// ---- The tile in the image editor --------------------------------------------

QString Preview::editFolder() const { return editDir_ ? editDir_->path() : QString(); }

void Preview::endEdit()
{
    // The watcher is deleted first, so no change is reported for the folder that is removed next.
    delete watcher_;
    watcher_ = nullptr;
    editDir_.reset();  // removes the folder and the picture in it
    editPath_.clear();
    // -1 means no tile is out for editing, which disables Put it back.
    editTile_ = -1;
    EditBar->setVisible(false);
}

QMimeData* Preview::tileDragData(int index)
{
    // Returns null for anything but a decoded ART tile with pixels, and after showing a message
    // when the picture could not be made.
    if (!src_ || kind_ != content::Kind::Art || index < 0 || static_cast<std::size_t>(index) >= art_.tiles.size() ||
        art_.tiles[static_cast<std::size_t>(index)].pixels() == 0)
        return nullptr;
    // The drag folder is made once and reused, so each later drag of the same tile overwrites its
    // file.
    if (!dragDir_) {
        // Mode 0700, as the image editor's folder: the file is the user's alone.
        dragDir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/morvex-drag-XXXXXX");
        if (!dragDir_->isValid()) {
            const QString why = dragDir_->errorString();
            dragDir_.reset();
            rt_.dialogs.message(this, "No private folder could be made for the picture: " + why + ".", "Drag",
                                Icon::Critical);
            return nullptr;
        }
    }
    const int number = art_.tiles[static_cast<std::size_t>(index)].number;
    const QString path = dragDir_->path() + "/" + QString::fromStdString(cli::tileFileName(number));
    const std::string failure =
        cli::exportEntry(entry_.group, entry_.name.toStdString(), QFile::encodeName(path).toStdString(),
                         std::to_string(number), nullptr, spot());
    if (!failure.empty()) {
        rt_.dialogs.message(this, sentence(text(failure)), "Drag", Icon::Critical);
        return nullptr;
    }
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(path)});
    // The image data is loaded from the file just written, so the drag carries both the file and
    // the picture.
    data->setImageData(QImage(path));
    return data;
}

void Preview::Tile_Drag(int index)
{
    QMimeData* data = tileDragData(index);
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    const QImage picture = qvariant_cast<QImage>(data->imageData());
    // The drag's picture is at most 64 x 64 pixels and keeps its aspect ratio; a smaller tile
    // keeps its own size.
    if (!picture.isNull())
        drag->setPixmap(
            QPixmap::fromImage(picture.scaled(QSize(64, 64).boundedTo(picture.size()), Qt::KeepAspectRatio)));
    // exec returns once the drop is done or cancelled.
    drag->exec(Qt::CopyAction);
}

void Preview::Edit_Click()
{
    if (!src_ || !EditAct->isEnabled())
        return;
    // Any earlier edit is dropped, together with its folder, before a new one starts.
    endEdit();
    // QTemporaryDir makes the folder with mode 0700: the picture is the
    // user's alone until it is put back.
    auto dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/morvex-edit-XXXXXX");
    // On failure the folder was never kept, and the window goes on without an edit.
    if (!dir->isValid()) {
        rt_.dialogs.message(this, "No private folder could be made for the picture: " + dir->errorString() + ".",
                            "Edit in Image Editor", Icon::Critical);
        return;
    }
    const int number = art_.tiles[static_cast<std::size_t>(tileIndex_)].number;
    const QString path = dir->path() + "/" + QString::fromStdString(cli::tileFileName(number));
    // If the export fails, dir goes out of scope here, and its folder is removed.
    const std::string failure =
        cli::exportEntry(entry_.group, entry_.name.toStdString(), QFile::encodeName(path).toStdString(),
                         std::to_string(number), nullptr, spot());
    if (!failure.empty()) {
        rt_.dialogs.message(this, sentence(text(failure)), "Edit in Image Editor", Icon::Critical);
        return;
    }
    editDir_ = std::move(dir);
    editPath_ = path;
    // The entry is recorded so that PutBack_Click can check that the window still shows it.
    editEntry_ = entry_;
    editTile_ = number;
    watcher_ = new QFileSystemWatcher(this);
    // Editors often write a new file and rename it over the old one, which
    // ends a watch on the file: the folder is watched too.
    watcher_->addPath(editDir_->path());
    watcher_->addPath(path);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { Edited_Change(); });
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { Edited_Change(); });
    // When no application opens the picture, the edit still stands, so a picture saved to path can
    // be put back.
    if (!rt_.dialogs.openWithDesktop(path)) {
        rt_.dialogs.message(this,
                            "No application opens PNG pictures on this desktop. The tile is in " + path +
                                "; save it there and put it back.",
                            "Edit in Image Editor", Icon::None);
    }
    Status->setText("Tile " + QString::number(number) + " is open in the image editor.");
}

void Preview::Edited_Change()
{
    if (!watcher_ || editPath_.isEmpty())
        return;
    const QFileInfo info(editPath_);
    // A rename over the file ends the watch on it, so the file is watched again whenever it exists
    // and is not watched.
    if (info.exists() && !watcher_->files().contains(editPath_))
        watcher_->addPath(editPath_);
    const QString name = info.fileName();
    // An empty or missing file is reported, but nothing is offered to be put back.
    if (!info.exists() || info.size() == 0)
        EditNote->setText(name + (info.exists() ? " is empty" : " is gone") +
                          ": the image editor has not saved a picture to put back.");
    else
        EditNote->setText("The image editor saved " + name + ". Put it back into tile " + QString::number(editTile_) +
                          " of " + editEntry_.name + "?");
    // The bar shows after any change, and updateActions then enables Put it back only for a
    // non-empty file.
    EditBar->setVisible(true);
    updateActions();
}

void Preview::PutBack_Click()
{
    if (editTile_ < 0 || busy_)
        return;
    const QFileInfo info(editPath_);
    // The file is checked again, because the editor may have changed it after the note was
    // written.
    if (!info.exists() || info.size() == 0) {
        rt_.dialogs.message(this,
                            info.fileName() + (info.exists() ? " is empty" : " is gone") +
                                ": the image editor removed or emptied it. Nothing was saved.",
                            "Put It Back", Icon::Critical);
        return;
    }
    // Only the group and the name are compared, not the position, so the tile can be put back
    // again after an earlier save has moved the entry.
    if (!src_ || entry_.group != editEntry_.group || entry_.name != editEntry_.name) {
        rt_.dialogs.message(this,
                            "The window no longer shows " + editEntry_.name +
                                ", the entry the tile came from; show it again to put the tile back. Nothing was "
                                "saved.",
                            "Put It Back", Icon::Critical);
        return;
    }
    // editTile_ holds the tile's number, the same number replaceTile is given from Replace_Click.
    const int number = editTile_;
    const std::string png = QFile::encodeName(editPath_).toStdString();
    if (saveChange("Put It Back", [&](const EntryChange& change, const LockWait& wait) {
            return replaceTile(change, number, png, wait);
        })) {
        // The edit stays open with its folder and watcher, so a later save in the editor brings
        // the bar back.
        EditBar->setVisible(false);
        updateActions();
        Status->setText("Tile " + QString::number(number) + " put back from the image editor.");
    }
}

}  // namespace morvex
