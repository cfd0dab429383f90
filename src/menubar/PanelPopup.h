#pragma once

#include <QRect>
#include <QWidget>

#include <optional>

class QScrollArea;

namespace vellomar {

// The frameless window that holds the panel under the tray icon. Clicking elsewhere (the
// window loses activation) or Escape closes it. It takes no input grab: the input lock must be
// able to take the keyboard and pointer while the panel is still open during arming. Where no
// tray holds the icon, the same panel shows as an ordinary window instead.
class PanelPopup : public QWidget {
    Q_OBJECT
public:
    explicit PanelPopup(QWidget* content);

    // Shows the popup under the icon (above it when the icon is in the lower half of its
    // screen), or near the pointer when the tray gives no geometry, inside the available area
    // of that screen; a panel taller than that area scrolls. Either way of showing it opens the
    // panel at its top.
    void open(const QRect& iconGeometry);
    // Shows the panel as an ordinary window titled "Vellomar", amid the primary screen the first
    // time; closing it hides it.
    void openAsWindow();
    bool isOrdinaryWindow() const { return m_ordinaryWindow; }

    // Where the popup goes; everything in global coordinates.
    static QPoint placement(const QRect& iconGeometry, const QRect& availableGeometry, const QSize& popupSize,
                            const QPoint& pointer);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setOrdinaryWindow(bool ordinary);
    void fitContent();
    // Shows the panel scrolled to its top and gives it the focus.
    void present();

    QWidget* m_content;
    QScrollArea* m_scroll;
    QRect m_available;
    bool m_ordinaryWindow = false;
};

} // namespace vellomar
