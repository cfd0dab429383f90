/*
 * Sizes, places and shows one panel widget, either as a frameless tool window beside a tray icon
 * or the pointer, or as an ordinary titled window. open and openAsWindow both set the window kind
 * first, store a screen's available area in m_available, size the window to the content through
 * fitContent, position it and then call present. The content sits in a borderless scroll area with
 * no horizontal bar. An event filter on the content refits the window when its layout changes
 * while shown. Losing activation closes only the popup kind, while Escape closes either kind.
 */
#include "menubar/PanelPopup.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace vellomar {

namespace {
// Between the icon (or the pointer) and the popup.
constexpr int gap = 4;
// The popup kind; setOrdinaryWindow swaps these flags for plain Qt::Window and back.
constexpr Qt::WindowFlags popupFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
} // namespace

// No parent, so the panel is its own top-level window; the scroll area is its child and takes the
// content as its widget.
PanelPopup::PanelPopup(QWidget* content)
    : QWidget(nullptr, popupFlags), m_content(content), m_scroll(new QScrollArea(this))
{
    setWindowTitle(QStringLiteral("Vellomar"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidget(content);
    // Lets eventFilter see the content's layout requests.
    content->installEventFilter(this);
}

void PanelPopup::open(const QRect& iconGeometry)
{
    // The kind is set before measuring and moving, because changing the flags hides the window;
    // present shows it again.
    setOrdinaryWindow(false);
    const QPoint pointer = QCursor::pos();
    // An empty icon rectangle means the tray gave no geometry, so the screen is chosen at the
    // pointer, with the primary screen as the fallback.
    const QPoint anchor = iconGeometry.isEmpty() ? pointer : iconGeometry.center();
    QScreen* screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, m_available stays empty: fitContent then leaves the height uncapped,
    // and placement gets a rectangle of the popup's own size at the origin, so clamping puts the
    // popup at (0, 0).
    m_available = screen ? screen->availableGeometry() : QRect();
    fitContent();
    move(placement(iconGeometry, m_available.isEmpty() ? QRect(QPoint(0, 0), size()) : m_available, size(),
                   pointer));
    present();
}

void PanelPopup::openAsWindow()
{
    // An ordinary window that is already open keeps its size and place and is only raised.
    // Otherwise it is centred: an available area of 1920x1040 at the origin and a 400x600 window
    // give (760, 220), and std::max pins a window larger than the area to the area's top-left.
    if (!isVisible() || !m_ordinaryWindow) {
        setOrdinaryWindow(true);
        QScreen* screen = QGuiApplication::primaryScreen();
        m_available = screen ? screen->availableGeometry() : QRect();
        fitContent();
        if (!m_available.isEmpty())
            move(m_available.topLeft() + QPoint(std::max(0, (m_available.width() - width()) / 2),
                                                std::max(0, (m_available.height() - height()) / 2)));
    }
    present();
}

void PanelPopup::present()
{
    // The state heads the panel: it is what the owner opened it for.
    m_scroll->verticalScrollBar()->setValue(0);
    show();
    raise();
    activateWindow();
}

void PanelPopup::setOrdinaryWindow(bool ordinary)
{
    // Returns early when the kind is unchanged, since setWindowFlags would hide a visible window
    // for nothing.
    if (ordinary == m_ordinaryWindow)
        return;
    // Hides the window until it is shown again in its new kind.
    setWindowFlags(ordinary ? Qt::WindowFlags(Qt::Window) : popupFlags);
    m_ordinaryWindow = ordinary;
}

// The content, the scroll area and the window all take the content's size hint, with the height
// capped. For example, an available height of 800 gives room 800 - 8 - 24 = 768, so a content 900
// tall becomes 768 and gains a scroll bar's width. The floor of 100 can still exceed a very short
// area.
void PanelPopup::fitContent()
{
    m_content->resize(m_content->sizeHint());
    QSize size = m_content->size();
    // A panel taller than the screen scrolls; the rest of the room is left to the tray.
    const int room = m_available.isEmpty() ? size.height() : m_available.height() - 2 * gap - 24;
    if (size.height() > room) {
        size.setHeight(std::max(room, 100));
        size.rwidth() += m_scroll->verticalScrollBar()->sizeHint().width();
    }
    m_scroll->resize(size);
    resize(size);
}

// Pure, with no state. For an icon at (1800, 0, 24x24), centre (1811, 11), an area of 1920x1080
// and a 300x400 popup: the icon is in the upper half, so y = 23 + 1 + 4 = 28, and x = 1811 - 150 =
// 1661, clamped to 1920 - 300 = 1620.
QPoint PanelPopup::placement(const QRect& iconGeometry, const QRect& availableGeometry,
                             const QSize& popupSize, const QPoint& pointer)
{
    const bool hasIcon = !iconGeometry.isEmpty();
    const QPoint anchor = hasIcon ? iconGeometry.center() : pointer;
    // An anchor exactly on the area's centre row counts as the lower half, so the popup goes above
    // it.
    const bool below = anchor.y() < availableGeometry.center().y();
    int x = anchor.x() - popupSize.width() / 2;
    int y;
    if (hasIcon)
        y = below ? iconGeometry.bottom() + 1 + gap : iconGeometry.top() - gap - popupSize.height();
    else
        y = below ? pointer.y() + gap : pointer.y() - gap - popupSize.height();
    // The std::max keeps each clamp range from reversing, so a popup larger than the area pins to
    // the area's left or top edge.
    x = std::clamp(x, availableGeometry.left(),
                   std::max(availableGeometry.left(), availableGeometry.right() + 1 - popupSize.width()));
    y = std::clamp(y, availableGeometry.top(),
                   std::max(availableGeometry.top(), availableGeometry.bottom() + 1 - popupSize.height()));
    return {x, y};
}

bool PanelPopup::eventFilter(QObject* watched, QEvent* event)
{
    // The panel grows and shrinks with what it shows.
    if (watched == m_content && event->type() == QEvent::LayoutRequest && isVisible())
        fitContent();
    return QWidget::eventFilter(watched, event);
}

bool PanelPopup::event(QEvent* event)
{
    // Clicking elsewhere deactivates the window; the ordinary window stays open when it loses
    // activation.
    if (event->type() == QEvent::WindowDeactivate && !m_ordinaryWindow)
        close();
    return QWidget::event(event);
}

void PanelPopup::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vellomar
