// What the tests of the run-time layer share: a run-time object with
// recording dialogs, and small helpers that drive the controls as a user.
#pragma once

#include "platform/errors.h"
#include "testkit/recording_dialogs.h"
#include "runtime/qt/list_box.h"
#include "runtime/qt/runtime.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace morvex::controls_test {

// The members are built in declaration order, so appDir and dialogs exist before rt is given them.
// The default root "/" is used when a test names no volumes.
struct Env {
    explicit Env(std::vector<std::string> roots = {"/"})
        : rt(dialogs, appDir.path(), std::make_unique<Volumes>(std::move(roots)))
    {
    }
    QTemporaryDir appDir;
    RecordingDialogs dialogs;
    Runtime rt;
};

// Returns 0 if f finishes, or the number of the RtError it throws.
inline int errorNumber(const std::function<void()>& f)
{
    try {
        f();
    } catch (const RtError& e) {
        return e.number();
    }
    return 0;
}

// Opening write-only creates an empty file, or empties an existing one. The ASSERT returns only
// from touch, not from the calling test.
inline void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

inline QStringList rowsOf(ListBox& l)
{
    QStringList out;
    for (int i = 0; i < l.listCount(); ++i)
        out << l.list(i);
    return out;
}

// sendEvent delivers the event at once, and the pressed button and the held buttons are the same.
inline void send(QWidget* w, QEvent::Type type, Qt::MouseButton b, QPoint at)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), b, b, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

inline void pressKey(QWidget* w, int k, Qt::KeyboardModifiers m = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent e(QEvent::KeyPress, k, m, text);
    QCoreApplication::sendEvent(w, &e);
}

// A list on screen with rows "r0".."r{n-1}", logging its events.
struct ShownList {
    // The list is resized and shown so that visualRect gives real geometry for rowCentre.
    ShownList(Runtime& rt, ListBox::Mode mode, int n) : list(rt, mode)
    {
        for (int i = 0; i < n; ++i)
            list.addItem(QStringLiteral("r%1").arg(i));
        list.resize(200, 300);
        list.show();
        // Each callback appends to log, so a test can compare the events in order, such as "down1"
        // then "click".
        list.onClick = [this] { log << "click"; };
        list.onDblClick = [this] { log << "dbl"; };
        list.onMouseDown = [this](int b, int, int, int) { log << QStringLiteral("down%1").arg(b); };
        list.onKeyDown = [this](int code, int) { log << QStringLiteral("key%1").arg(code); };
    }
    QPoint rowCentre(int row) { return list.visualRect(list.model()->index(row, 0)).center(); }
    void mouse(QEvent::Type t, Qt::MouseButton b, int row) { send(list.viewport(), t, b, rowCentre(row)); }
    ListBox list;
    QStringList log;
};

}  // namespace morvex::controls_test
