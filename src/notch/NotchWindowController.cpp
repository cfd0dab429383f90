/*
 * Keeps one top-level panel per screen, paired by index with NotchLayout::forAllScreens. rebuild
 * grows or shrinks the panel list to the screen count, then lays out, masks, shows and raises
 * every panel. start runs it and subscribes once to screen changes, each of which rebuilds again.
 * Each panel owns a NotchRootView that gets placeholder geometry until rebuild applies the real
 * layout.
 */
#include "notch/NotchWindowController.h"

#include "platform/WindowStacking.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

namespace vellomar {

namespace {

// Where a new window waits, unseen, for its screen's layout.
const QRectF placeholderScreen(0, 0, 800, 600);

void assertMainThread()
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

NotchWindowController::NotchWindowController(ArmingStateMachine& machine, FacePositions& facePositions,
                                             Services services, QObject* parent)
    : QObject(parent), m_machine(machine), m_facePositions(facePositions), m_services(services)
{
}

NotchWindowController::~NotchWindowController() = default;

void NotchWindowController::start()
{
    rebuild();
    // A second start only rebuilds, since the observer already exists.
    if (m_screenObserver)
        return;
    // The QPointer turns a notification after destruction into a no-op.
    QPointer<NotchWindowController> controller = this;
    m_screenObserver = m_services.screens.observeChanges([controller] {
        if (controller)
            controller->screensChanged();
    });
}

void NotchWindowController::screensChanged()
{
    assertMainThread();
    rebuild();
}

void NotchWindowController::rebuild()
{
    const QList<NotchLayout> layouts = NotchLayout::forAllScreens(m_services.screens);
    while (m_panels.size() < std::size_t(layouts.size()))
        m_panels.push_back(makePanel());
    // Surplus panels are hidden, then destroyed by their unique_ptr as they are popped, taking
    // their hosts with them.
    while (m_panels.size() > std::size_t(layouts.size())) {
        m_panels.back().panel->hide();
        m_panels.pop_back();
    }
    for (std::size_t i = 0; i < m_panels.size(); ++i) {
        const NotchLayout& layout = layouts[qsizetype(i)];
        Panel& panel = m_panels[i];
        // Existing panels are reused: their eyes keep their state while layout, geometry and mask
        // change.
        panel.host->setNotchLayout(layout);
        const QRect geometry = m_services.screens.toWindowGeometry(layout.windowFrame);
        panel.panel->setGeometry(geometry);
        // Without a compositor the see-through corners would show as black: the window itself
        // takes the backdrop's outline.
        panel.panel->setMask(MossfurEyesView::notchBackdropRegion(geometry.size(), layout.shoulder));
        // show and raise run on every rebuild, for existing panels too, keeping them on top.
        panel.panel->show();
        panel.panel->raise();
    }
}

NotchWindowController::Panel NotchWindowController::makePanel()
{
    // A layout built from a fixed 800×600 frame gives the new host a usable size until rebuild
    // sets the real one.
    const NotchLayout placeholder =
        NotchLayout::make(std::nullopt, placeholderScreen, m_services.screens.statusBarThickness());
    auto panel =
        std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                               Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                               Qt::WindowTransparentForInput);
    // Never activates the application, lets every click through and draws only the eyes' shape.
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_X11DoNotAcceptFocus);
    panel->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    panel->setFocusPolicy(Qt::NoFocus);
    panel->setWindowTitle(QStringLiteral("Vellomar eyes"));
    // Stays in sight above the lock screen during an incident.
    platform::setWindowLevel(*panel, platform::WindowLevel::notchPanel);
    panel->setGeometry(m_services.screens.toWindowGeometry(placeholder.windowFrame));

    // The host is a child of the panel, so it is deleted along with it.
    auto* host = new NotchRootView(m_machine, m_facePositions, m_services.defaults, m_services.reduceMotion,
                                   m_services.clock, placeholder, panel.get());
    auto* stack = new QVBoxLayout(panel.get());
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(host);
    return Panel{std::move(panel), host};
}

} // namespace vellomar
