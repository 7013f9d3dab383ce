// The preview window: one entry of the browser's open group shown for what
// it holds (tiles, a palette, a map, a sound, text, else its bytes), read
// where it lies through the shared file handles, only as far as it is shown.
#pragma once

#include "content/art.h"
#include "content/kind.h"
#include "content/lookup.h"
#include "content/map.h"
#include "content/midi.h"
#include "content/palette.h"
#include "content/sound.h"
#include "ui/common/windows_seam.h"
#include "ui/preview/entry_source.h"
#include "ui/preview/group_change.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QRgb>
#include <QVector>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMimeData;
class QFileSystemWatcher;
class QTemporaryDir;
class QComboBox;
class QSlider;
class QTimer;
class QLabel;
class QPlainTextEdit;
class QToolBar;
class QPushButton;
class QSplitter;
class QStackedWidget;

namespace morvex::cli {
struct EntrySpot;
}

namespace morvex {

class Runtime;
class SoundOutput;
class TileGrid;
class TileView;
class PaletteView;
class MapView;
class WaveView;

class Preview : public QWidget {
public:
    Preview(Runtime& rt, Windows& windows);
    ~Preview() override;

    QToolBar* Actions;
    QAction* ExportAct;        // Ctrl+E: the shown tile, sheet, palette, map or sound
    QAction* ReplaceAct;       // Ctrl+R: the shown tile by a PNG, else the whole entry by a file
    QAction* ReplaceEntryAct;  // Ctrl+Shift+R: the whole entry by a file
    QAction* EditAct;          // Ctrl+Shift+E: the shown tile in the desktop's image editor
    QAction* ZoomInAct;        // +
    QAction* ZoomOutAct;       // -
    QAction* FitAct;           // 0: the whole tile or map in the view again
    QLabel* Status;            // what the last action did
    QLabel* Info;              // what the entry is, or what is wrong with it
    QWidget* EditBar;          // shown once the image editor saved the tile
    QLabel* EditNote;
    QPushButton* PutBack;
    QStackedWidget* Views;
    QWidget* Nothing;          // a damaged entry shows no view
    QPlainTextEdit* TextView;  // text and hex
    QSplitter* TilePane;
    QComboBox* PaletteBox;  // the group's palettes, PALETTE.DAT first
    QComboBox* SwapBox;     // none, then the swaps of the group's LOOKUP.DAT
    QLabel* ShadeLabel;
    QSlider* Shade;  // 0: the palette's own colours; else that shade table
    TileGrid* Tiles;
    TileView* Tile;
    QPushButton* PrevFrame;
    QPushButton* NextFrame;
    QPushButton* Animate;  // plays the animation at its speed while down
    QLabel* FrameInfo;
    QLabel* TileInfo;  // the shown tile's number, size and attributes
    PaletteView* Colours;
    MapView* Drawing;
    QLabel* MapPlace;  // the sector, wall or sprite under the pointer
    QWidget* SoundPane;
    WaveView* Wave;
    QPushButton* Play;
    QPushButton* Stop;
    QPlainTextEdit* MidiTracks;  // a MIDI song's tracks, in place of the waveform

    // Shows `entry` in place of what the window showed.
    void ShowEntry(const EntryPlace& entry);
    void Tiles_Click(int index);
    void Colours_Change();
    void Frame_Step(int by);
    void Animate_Click(bool on);
    void Export_Click();
    void Replace_Click();
    void ReplaceEntry_Click();
    void Edit_Click();
    void PutBack_Click();
    // Tile `index` dragged out to another program as a PNG file.
    void Tile_Drag(int index);
    // What such a drag carries: the tile as an indexed PNG written to a
    // private folder kept while the window lives, as a file URL, and the
    // picture itself; null with a message when it could not be written.
    QMimeData* tileDragData(int index);
    // The folder the tile being edited lies in; empty when none is.
    QString editFolder() const;
    // The large tile or the map one step larger (+1) or smaller (-1); the
    // map around the pointer when it is over the map.
    void Zoom_Click(int steps);
    void Fit_Click();
    // The General MIDI sound font MIDI entries play with; Debian's unless
    // set. Takes effect from the next entry shown.
    void setSoundFont(const QString& path) { soundFont_ = path; }
    void Play_Click();
    void Stop_Click();
    void Form_Unload();

    void showCentred();
    // The window system may activate the window when it is shown: the first
    // activation within half a second from now hands the keyboard back to
    // `w`, where the user was.
    void returnFocusTo(QWidget* w);
    content::Kind kind() const { return kind_; }
    const EntrySource* source() const { return src_.get(); }
    // The shown entry's bytes as they are, saved at `path`; the failure as
    // "SUBJECT: text", or an empty string.
    std::string saveEntryBytes(const std::string& path);
    // Where export finds the shown entry.
    std::optional<cli::EntrySpot> spot() const;
    const EntryPlace& entry() const { return entry_; }
    // The tile shown large (0-based in the ART), -1 for none.
    int shownTile() const { return tileIndex_; }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;

private:
    void build();
    void wire();
    // The size and split the window had when it was last closed.
    void restoreLayout();
    void saveLayout();
    void showArt();
    void showPalette();
    void showMap();
    void showSound();
    void showMidi();
    void playMidi();
    void showText();
    void showHex(const QString& what);
    void showDamage(const std::string& description);
    struct NamedPalette {
        QString name;
        content::Palette palette;
    };
    // The group's palettes; `note` says when PALETTE.DAT is missing or
    // damaged. Never empty: the grey ramp stands in for none.
    std::vector<NamedPalette> findPalettes(QString& note);
    void updateShadeRange();
    // The swaps of the group's LOOKUP.DAT into SwapBox; a tooltip says why
    // there are none.
    void findSwaps();
    void Edited_Change();  // the watched file or its folder changed
    void endEdit();
    // Saves a change made by `save` with the group's lock waited for with
    // the window live; the browser and the window read the group again.
    // True when it was saved without a problem.
    bool saveChange(const QString& title,
                    const std::function<ChangeOutcome(const EntryChange&, const LockWait&)>& save);
    QVector<QRgb> currentColours() const;
    void showFrame();
    void updateActions();
    // The entry saved anew at `position`, `size`: the browser reads the
    // group again and the window shows the entry where it now lies.
    void afterChange(std::int64_t position, std::int64_t size);

    Runtime& rt_;
    Windows& windows_;
    EntryPlace entry_;
    std::unique_ptr<EntrySource> src_;
    content::Kind kind_ = content::Kind::Other;
    content::ArtFile art_;
    content::Sound sound_;
    std::vector<unsigned char> midi_;  // the MIDI entry shown, whole
    QString midiInfo_;                 // its line under the view
    std::unique_ptr<content::MidiRenderer> midiRenderer_;
    QString soundFont_ = content::kGeneralMidiFont;
    QVector<QRgb> colours_;
    SoundOutput* player_;
    QPointer<QWidget> returnFocus_;
    QElapsedTimer returnArmed_;
    int tileIndex_ = -1;  // the tile shown large
    int baseTile_ = -1;   // the tile clicked, whose animation is stepped
    std::vector<int> frameOffsets_;
    int frameStep_ = 0;
    QTimer* animTimer_;
    std::vector<NamedPalette> palettes_;
    std::vector<content::PaletteSwap> swaps_;
    // The tile being edited in the image editor: a private folder, the
    // picture in it, whose entry and which tile.
    std::unique_ptr<QTemporaryDir> editDir_;
    QFileSystemWatcher* watcher_ = nullptr;
    QString editPath_;
    EntryPlace editEntry_;
    int editTile_ = -1;
    std::unique_ptr<QTemporaryDir> dragDir_;  // the tiles dragged out
    std::vector<EntryPlace> paletteCandidates_;
    std::vector<NamedPalette> paletteScan_;
    QString paletteFault_;  // why PALETTE.DAT did not decode
    bool busy_ = false;     // a change is being saved
};

}  // namespace morvex
