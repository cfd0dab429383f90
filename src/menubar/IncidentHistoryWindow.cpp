#include "menubar/IncidentHistoryWindow.h"

#include "menubar/IncidentLogView.h"
#include "menubar/VellomarColors.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QToolBar>

namespace vellomar {

IncidentHistoryWindow::IncidentHistoryWindow(IncidentLog& log) : m_log(log) {}

IncidentHistoryWindow::~IncidentHistoryWindow() = default;

IncidentLogView* IncidentHistoryWindow::view() const
{
    return m_window ? static_cast<IncidentLogView*>(m_window->centralWidget()) : nullptr;
}

void IncidentHistoryWindow::show()
{
    if (!m_window) {
        m_window = std::make_unique<QMainWindow>();
        m_window->setWindowTitle(QCoreApplication::translate("IncidentHistoryWindow", "Incident History"));
        m_window->setCentralWidget(new IncidentLogView(m_log, VellomarColors::shared()));
        QToolBar* toolbar = m_window->addToolBar(QString());
        toolbar->setMovable(false);
        toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QAction* refresh =
            toolbar->addAction(QIcon::fromTheme(QStringLiteral("view-refresh")),
                               QCoreApplication::translate("IncidentHistoryWindow", "Refresh"));
        QObject::connect(refresh, &QAction::triggered, m_window.get(), [this] { m_log.reload(); });
        m_window->resize(560, 480);
        // Centred once; later shows keep where the owner left it.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            m_window->move(screen->availableGeometry().center() - m_window->rect().center());
    }
    // Never opens with stale content. A hidden window reloads as its content comes on screen;
    // reloading here as well would read the whole history twice.
    if (m_window->isVisible())
        m_log.reload();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace vellomar
