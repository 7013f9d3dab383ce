// A window laid out in twips with a fixed outer size, a menu bar of plain
// items, help context numbers and F1.
#pragma once

#include "runtime/qt/control_common.h"

#include <QMainWindow>
#include <functional>
#include <initializer_list>

class QAction;

namespace morvex {

class Runtime;

class Form : public QMainWindow {
public:
    Form(Runtime& rt, QWidget* parent = nullptr);

    // Twips at the screen's logical dpi (1440 to the inch).
    int twips(int t) const;
    // The client area under the menu bar, fixed to this size.
    void setClientSize(int widthTwips, int heightTwips);
    void place(QWidget* w, int left, int top, int width, int height);
    QWidget* client() const { return client_; }
    // The outer size that Form_Resize holds, in pixels.
    QSize heldSize() const;
    // Springs back to the held size unless minimized.
    void restoreHeldSize();
    // The keyboard focus order; the window opens on its first control.
    void setFocusOrder(std::initializer_list<QWidget*> order);

    // A menu bar item without sub-items.
    QAction* addMenuItem(const QString& caption, int helpContext, std::function<void()> onClick);

    void setHelpContext(int context) { helpContext_ = context; }
    int helpContext() const { return helpContext_; }
    static void setHelpContext(QWidget* w, int context);
    // The number F1 opens now: the highlighted menu item's, else the focused
    // control's, else the window's.
    int contextForF1() const;
    std::function<void(int context)> onHelpKey;

    // Handlers the window wires: closing (set *cancel to refuse), unload and
    // every size or state change.
    std::function<void(bool* cancel)> onQueryUnload;
    std::function<void()> onUnload;
    std::function<void()> onResize;

    // Shows the window centred on the screen the first time.
    void showCentred();

    // The title exactly as given: Qt reads "[*]" as its modified-marker
    // placeholder and would drop it from a group named "a[*]b.grp". The
    // window system gets it at most once an event-loop turn: a loop that
    // retitles per entry would otherwise wait on the X server per entry.
    void setWindowTitle(const QString& title);
    QString windowTitle() const;
    // Told of every title as it is set, including those the window system
    // never shows because a later one came in the same turn.
    std::function<void(const QString& title)> onTitleSet;

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    Runtime& rt_;

private:
    void holdSize();
    QWidget* client_;
    QSize clientPx_;
    QSize held_;
    int helpContext_ = 0;
    bool shownOnce_ = false;
    QString title_;
    bool titled_ = false;
    OncePerFrame titleSync_;
};

}  // namespace morvex
