// Qt keys as the run time's key codes; the text box's key-down.
#include "runtime/qt/controls_fixture.h"
#include "runtime/qt/control_common.h"
#include "runtime/qt/text_box.h"

using namespace morvex;
using namespace morvex::controls_test;

// Return and keypad Enter both give key::Enter; keypad minus, plus and 5 have their own codes,
// while shifted symbols give their unshifted key, so underscore gives Minus, equal gives Plus and
// Shift+! gives 49, the code of 1.
TEST(KeyCodes, QtKeysMapToTheRunTimeCodes)
{
    const struct {
        int key;
        Qt::KeyboardModifiers mods;
        int code;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, key::Enter},
        {Qt::Key_Enter, Qt::KeypadModifier, key::Enter},
        {Qt::Key_Minus, Qt::KeypadModifier, key::KeypadMinus},
        {Qt::Key_Minus, Qt::NoModifier, key::Minus},
        {Qt::Key_Underscore, Qt::ShiftModifier, key::Minus},
        {Qt::Key_Plus, Qt::KeypadModifier, key::KeypadPlus},
        {Qt::Key_Plus, Qt::ShiftModifier, key::Plus},
        {Qt::Key_Equal, Qt::NoModifier, key::Plus},
        {Qt::Key_F1, Qt::NoModifier, key::F1},
        {Qt::Key_F12, Qt::NoModifier, 123},
        {Qt::Key_A, Qt::ShiftModifier, 65},
        {Qt::Key_Z, Qt::ControlModifier, 90},
        {Qt::Key_5, Qt::NoModifier, 53},
        {Qt::Key_5, Qt::KeypadModifier, 101},
        {Qt::Key_Exclam, Qt::ShiftModifier, 49},
        {Qt::Key_Space, Qt::NoModifier, key::Space},
        {Qt::Key_Left, Qt::NoModifier, 37},
        {Qt::Key_Down, Qt::KeypadModifier, 40},
        {Qt::Key_Tab, Qt::NoModifier, 9},
        {Qt::Key_Escape, Qt::NoModifier, 27},
        {Qt::Key_Delete, Qt::NoModifier, 46},
        {Qt::Key_Backspace, Qt::NoModifier, 8},
    };
    // Each case becomes a real key event, so keypad and shift modifiers reach the mapping as from
    // a keyboard; letters give upper-case codes, Shift+A 65 and Ctrl+Z 90.
    for (const auto& c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods);
        EXPECT_EQ(runtimeKeyCode(&e), c.code) << "Qt key 0x" << std::hex << c.key;
    }
    // Shift counts 1, Control 2 and Alt 4, so Shift+Alt gives 5; the keypad flag adds nothing, so
    // Control with keypad gives 2.
    EXPECT_EQ(runtimeShift(Qt::ShiftModifier | Qt::AltModifier), 5);
    EXPECT_EQ(runtimeShift(Qt::ControlModifier | Qt::KeypadModifier), 2);
    EXPECT_EQ(runtimeButton(Qt::LeftButton), button::Left);
    EXPECT_EQ(runtimeButton(Qt::RightButton), button::Right);
    EXPECT_EQ(runtimeButton(Qt::MiddleButton), button::Middle);
}

TEST(TextBox, KeyDownComesBeforeTheTextChanges)
{
    Env env;
    TextBox limited(env.rt, nullptr, 12);
    EXPECT_EQ(limited.maxLength(), 12);
    TextBox t(env.rt);
    EXPECT_GT(t.maxLength(), 30000);
    QStringList seen;
    // onKeyDown sees the text before the key is applied: Shift+A arrives as 65/1 with empty text,
    // Return as 13/0 with the A already in.
    t.onKeyDown = [&](int code, int shift) { seen << QStringLiteral("%1/%2/%3").arg(code).arg(shift).arg(t.text()); };
    pressKey(&t, Qt::Key_A, Qt::ShiftModifier, "A");
    pressKey(&t, Qt::Key_Return);
    EXPECT_EQ(seen, (QStringList{"65/1/", "13/0/A"}));
    EXPECT_EQ(t.text(), "A");
}
