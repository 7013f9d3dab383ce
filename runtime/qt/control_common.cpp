/*
 * Maps Qt keys, modifiers and mouse buttons to the run time's codes, raises key-down handlers
 * through Runtime::dispatch, orders names without case, and folds repeated work. OncePerFrame runs
 * the first request at once and posts turnEnded. Later requests only set dirty_, and turnEnded
 * reruns and reposts while they keep coming.
 */
#include "runtime/qt/control_common.h"

#include "platform/errors.h"
#include "runtime/qt/runtime.h"

#include <QKeyEvent>
#include <QObject>

namespace morvex {

void failListFull(const std::string& what)
{
    // Ties the literal in the message to kMaxRows, so changing the limit breaks the build until
    // the text follows.
    static_assert(kMaxRows == 32767, "the text names the limit");
    fail(err::InvalidArgument, "The " + what + " is full: it holds at most 32,767 rows.");
}

int runtimeKeyCode(const QKeyEvent* e)
{
    const int k = e->key();
    const bool keypad = e->modifiers() & Qt::KeypadModifier;
    // Letters give their upper-case code whatever the shift: Qt::Key_Q gives 81.
    if (k >= Qt::Key_A && k <= Qt::Key_Z)
        return 'A' + (k - Qt::Key_A);
    // Keypad digits take 96 to 105, so keypad 5 gives 101; main-row 5 keeps its character code,
    // 53.
    if (k >= Qt::Key_0 && k <= Qt::Key_9)
        return keypad ? 96 + (k - Qt::Key_0) : '0' + (k - Qt::Key_0);
    if (k >= Qt::Key_F1 && k <= Qt::Key_F24)
        return 112 + (k - Qt::Key_F1);
    // Only keys carrying the keypad modifier reach this switch; Key_Plus without it falls to the
    // main switch and gets 187.
    if (keypad) {
        switch (k) {
        case Qt::Key_Asterisk: return 106;
        case Qt::Key_Plus: return key::KeypadPlus;
        case Qt::Key_Minus: return key::KeypadMinus;
        case Qt::Key_Period:
        case Qt::Key_Comma: return 110;
        case Qt::Key_Slash: return 111;
        default: break;  // keypad arrows, Home, Enter... map as the main keys
        }
    }
    switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return key::Enter;
    case Qt::Key_Space: return key::Space;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Meta: return 91;
    case Qt::Key_Menu: return 93;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    // Shifted digits carry the digit key's code.
    case Qt::Key_ParenRight: return '0';
    case Qt::Key_Exclam: return '1';
    case Qt::Key_At: return '2';
    case Qt::Key_NumberSign: return '3';
    case Qt::Key_Dollar: return '4';
    case Qt::Key_Percent: return '5';
    case Qt::Key_AsciiCircum: return '6';
    case Qt::Key_Ampersand: return '7';
    case Qt::Key_Asterisk: return '8';
    case Qt::Key_ParenLeft: return '9';
    // The main keyboard's punctuation, shifted or not.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return key::Plus;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return key::Minus;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: break;
    }
    // Latin-1 letters keep their Qt value; anything else has no code.
    return k > 0 && k <= 0xff ? k : 0;
}

int runtimeShift(Qt::KeyboardModifiers m)
{
    // Shift with Ctrl gives 3; Meta and the keypad bit are ignored.
    return (m & Qt::ShiftModifier ? 1 : 0) | (m & Qt::ControlModifier ? 2 : 0) | (m & Qt::AltModifier ? 4 : 0);
}

int runtimeButton(Qt::MouseButton b)
{
    switch (b) {
    case Qt::LeftButton: return button::Left;
    case Qt::RightButton: return button::Right;
    case Qt::MiddleButton: return button::Middle;
    default: return 0;
    }
}

void raiseKeyDown(Runtime& rt, const KeyHandler& onKeyDown, const QKeyEvent* e, QWidget* origin)
{
    if (!onKeyDown)
        return;
    const auto handler = onKeyDown;  // the handler may replace it
    const int code = runtimeKeyCode(e);
    const int shift = runtimeShift(e->modifiers());
    rt.dispatch([&] { handler(code, shift); }, origin);
}

bool lessNoCase(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Names equal but for case fall back to a case-sensitive compare, so "A" sorts before "a" and
    // the order is fixed.
    return c != 0 ? c < 0 : a < b;
}

OncePerFrame::OncePerFrame(QObject* owner, std::function<void()> work) : owner_(owner), work_(std::move(work)) {}

void OncePerFrame::request()
{
    // A request while a run is pending only marks dirty_: ten requests in one turn give one run
    // now and one at turnEnded.
    if (waiting_) {
        dirty_ = true;
        return;
    }
    waiting_ = true;  // work that asks again is folded in, not nested
    work_();
    // Posted at normal priority: it runs ahead of the repaint, which Qt posts
    // at low priority, so the frame shows the finished work.
    QMetaObject::invokeMethod(
        owner_, [this] { turnEnded(); }, Qt::QueuedConnection);
}

// Clears only dirty_; waiting_ stays set, so the posted turnEnded still runs and resets it without
// calling work_.
void OncePerFrame::cancel() { dirty_ = false; }

void OncePerFrame::turnEnded()
{
    // No request since the last run ends the chain; the next request runs at once again.
    if (!dirty_) {
        waiting_ = false;
        return;
    }
    // Cleared before work_ runs, so a request made during the run is kept for the following turn.
    dirty_ = false;
    work_();
    // Requests still coming: the next run waits for the next turn as well.
    QMetaObject::invokeMethod(
        owner_, [this] { turnEnded(); }, Qt::QueuedConnection);
}

}  // namespace morvex
