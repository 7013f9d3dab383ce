/*
 * Main window with a fixed-size client widget under the menu bar; controls are placed in twips
 * converted at the screen's logical dpi. Menu actions and widgets carry their help number in one
 * shared property, and contextForF1 tries the highlighted menu item, then the focus chain, then
 * the window. Menu clicks, F1, closing and resizing all run their handlers through
 * Runtime::dispatch, each on a copy of the std::function so that a handler may reassign its own
 * slot. Titles are stored as given and reach Qt through titleSync_ with "[*]" doubled.
 */
#include "runtime/qt/form.h"

#include "runtime/qt/label.h"
#include "runtime/qt/icon.h"
#include "runtime/qt/runtime.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <cmath>

namespace morvex {

namespace {

const char* const kHelpContext = "helpContext";

// A missing property reads as 0, which the lookups treat as no context.
int contextOf(const QObject* o) { return o ? o->property(kHelpContext).toInt() : 0; }

}  // namespace

// CustomizeWindowHint keeps only the listed buttons, so the window has no maximize button.
Form::Form(Runtime& rt, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                              Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint),
      rt_(rt), client_(new QWidget(this)), titleSync_(this, [this] {
          // Qt shows "[*][*]" as a plain "[*]" and removes a single one.
          QMainWindow::setWindowTitle(QString(title_).replace(QLatin1String("[*]"), QLatin1String("[*][*]")));
      })
{
    setCentralWidget(client_);
    setWindowIcon(programIcon());
    // Lets F1 be caught while the menu bar holds the keyboard.
    menuBar()->installEventFilter(this);
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), this);
    f1->setContext(Qt::WindowShortcut);
    QObject::connect(f1, &QShortcut::activated, this, [this] {
        if (onHelpKey) {
            const auto handler = onHelpKey;
            const int context = contextForF1();
            // The context is chosen before the handler runs.
            rt_.dispatch([&] { handler(context); }, this);
        }
    });
}

// Rounded to the nearest pixel: at 96 dpi, 1440 twips is 96 px and 1000 twips is 66.67, so 67 px.
int Form::twips(int t) const { return static_cast<int>(std::lround(t * logicalDpiX() / 1440.0)); }

void Form::setClientSize(int widthTwips, int heightTwips)
{
    clientPx_ = QSize(twips(widthTwips), twips(heightTwips));
    holdSize();
}

// The menu bar's height depends on its items, so this runs again when one
// is added.
void Form::holdSize()
{
    // Nothing is held until setClientSize gives a size.
    if (!clientPx_.isValid())
        return;
    client_->setFixedSize(clientPx_);
    QMenuBar* bar = menuBar();
    int barHeight = bar->sizeHint().height();
    // A menu bar that wraps may need more height at this width; the larger value is used.
    if (bar->hasHeightForWidth())
        barHeight = std::max(barHeight, bar->heightForWidth(clientPx_.width()));
    // Example: 4800 by 3600 twips at 96 dpi is a 320 by 240 client, so a 22 px bar holds the
    // window at 320 by 262.
    held_ = QSize(clientPx_.width(), clientPx_.height() + barHeight);
    setFixedSize(held_);
}

QSize Form::heldSize() const { return held_; }

void Form::place(QWidget* w, int left, int top, int width, int height)
{
    // Placed in the client so coordinates start under the menu bar.
    if (w->parentWidget() != client_)
        w->setParent(client_);
    w->setGeometry(twips(left), twips(top), twips(width), twips(height));
    if (auto* label = dynamic_cast<Label*>(w))
        label->adjustSize();  // such a label takes the size of its text
}

QAction* Form::addMenuItem(const QString& caption, int helpContext, std::function<void()> onClick)
{
    QAction* a = menuBar()->addAction(caption);
    a->setProperty(kHelpContext, helpContext);
    QObject::connect(a, &QAction::triggered, this, [this, handler = std::move(onClick)] {
        if (handler)
            rt_.dispatch(handler, this);
    });
    // An added item can change the bar's height.
    holdSize();
    return a;
}

void Form::setHelpContext(QWidget* w, int context) { w->setProperty(kHelpContext, context); }

int Form::contextForF1() const
{
    if (QAction* active = menuBar()->activeAction())
        if (int n = contextOf(active))
            return n;
    // Walks up from the focused control, stopping at the window, whose own number is the last
    // resort.
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget())
        if (int n = contextOf(w))
            return n;
    return helpContext_;
}

void Form::restoreHeldSize()
{
    if (!isMinimized() && size() != heldSize())
        resize(heldSize());
}

void Form::setFocusOrder(std::initializer_list<QWidget*> order)
{
    QWidget* previous = nullptr;
    for (QWidget* w : order) {
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
    // An empty order leaves the focus alone.
    if (order.size() > 0)
        (*order.begin())->setFocus();
}

void Form::showCentred()
{
    // Centred only on the first show; later shows keep the window where it was.
    if (!shownOnce_) {
        shownOnce_ = true;
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    show();
}

void Form::setWindowTitle(const QString& title)
{
    title_ = title;
    // Marks the title as set here, so windowTitle returns it exactly and not Qt's copy.
    titled_ = true;
    if (onTitleSet)
        onTitleSet(title);
    // The sync reads title_ when it runs, so only the last title of a turn reaches Qt.
    titleSync_.request();
}

QString Form::windowTitle() const
{
    if (titled_)
        return title_;
    // Never titled here: undoes any doubling in Qt's own title.
    return QMainWindow::windowTitle().replace(QLatin1String("[*][*]"), QLatin1String("[*]"));
}

void Form::closeEvent(QCloseEvent* e)
{
    bool cancel = false;
    if (onQueryUnload) {
        const auto handler = onQueryUnload;
        // The handler may set cancel; it is read once dispatch returns.
        rt_.dispatch([&] { handler(&cancel); }, this);
    }
    if (cancel) {
        // A refused close keeps the window open and skips onUnload.
        e->ignore();
        return;
    }
    if (onUnload) {
        const auto handler = onUnload;
        rt_.dispatch(handler, this);
    }
    e->accept();
}

void Form::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    if (onResize) {
        const auto handler = onResize;
        rt_.dispatch(handler, this);
    }
}

void Form::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    // A state change such as minimizing also runs onResize.
    if (e->type() == QEvent::WindowStateChange && onResize) {
        const auto handler = onResize;
        rt_.dispatch(handler, this);
    }
}

// F1 on a highlighted menu item: the menu bar has the keyboard then.
bool Form::eventFilter(QObject* o, QEvent* e)
{
    if (o == menuBar() && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F1 &&
        menuBar()->activeAction()) {
        if (onHelpKey) {
            const auto handler = onHelpKey;
            const int context = contextForF1();
            rt_.dispatch([&] { handler(context); }, this);
        }
        // The F1 key is consumed here and not passed to the menu bar.
        return true;
    }
    return QMainWindow::eventFilter(o, e);
}

}  // namespace morvex
