// What every control shares: the run time's key codes and mouse buttons, the
// key-down and mouse-down handler shapes, the list limit, the name order of
// file and folder lists, and work folded to once a frame.
#pragma once

#include <QString>
#include <Qt>
#include <functional>
#include <string>

class QKeyEvent;
class QObject;
class QWidget;

namespace morvex {

class Runtime;

// The run time's key codes and mouse buttons.
namespace key {
constexpr int Enter = 13;
constexpr int Space = 32;
constexpr int KeypadPlus = 107;
constexpr int KeypadMinus = 109;
constexpr int F1 = 112;
constexpr int Plus = 187;
constexpr int Minus = 189;
}  // namespace key
namespace button {
constexpr int Left = 1;
constexpr int Right = 2;
constexpr int Middle = 4;
}  // namespace button
// Shift state bits: 1 Shift, 2 Ctrl, 4 Alt.
int runtimeKeyCode(const QKeyEvent* e);
int runtimeShift(Qt::KeyboardModifiers m);
int runtimeButton(Qt::MouseButton b);

// The most rows a list holds.
constexpr int kMaxRows = 32767;
// Fails with 5: the list (`what`: "list", "group list") has no room for more rows.
[[noreturn]] void failListFull(const std::string& what);

using KeyHandler = std::function<void(int keyCode, int shift)>;
using MouseHandler = std::function<void(int button, int shift, int x, int y)>;

// The key-down event with the run time's codes, ahead of the control's own
// handling; a no-op without a handler.
void raiseKeyDown(Runtime& rt, const KeyHandler& onKeyDown, const QKeyEvent* e, QWidget* origin);

// Names sorted without regard to case; names equal but for case in code order.
bool lessNoCase(const QString& a, const QString& b);

// Work that a loop may ask for on every step but that only has to be done
// by the time the window system next runs (a repaint, user input): the first
// request runs at once, later ones are folded into one run when the event
// loop next gets control, and while requests keep coming, into one run per
// such turn.
class OncePerFrame {
public:
    OncePerFrame(QObject* owner, std::function<void()> work);
    void request();
    void cancel();  // what waits is no longer wanted

private:
    void turnEnded();
    QObject* owner_;
    std::function<void()> work_;
    bool waiting_ = false;
    bool dirty_ = false;
};

}  // namespace morvex
