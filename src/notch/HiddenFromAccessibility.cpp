/*
 * Installs, once per process, an accessibility factory that answers only for widgets carrying a
 * marker property, giving them an interface that reports them invisible, nameless and childless;
 * hideFromAccessibility sets that property and installs the factory on first use.
 */
#include "notch/HiddenFromAccessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

#include <mutex>

namespace vellomar {

namespace {

constexpr char hiddenProperty[] = "vellomarHiddenFromAccessibility";

class HiddenAccessibleWidget : public QAccessibleWidget {
public:
    explicit HiddenAccessibleWidget(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
    QString text(QAccessible::Text) const override { return {}; }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* hiddenInterface(const QString&, QObject* object)
{
    // Any object without the marker gets null here, leaving its interface to whatever else Qt
    // would provide.
    if (!object || !object->isWidgetType() || !object->property(hiddenProperty).toBool())
        return nullptr;
    return new HiddenAccessibleWidget(static_cast<QWidget*>(object));
}

} // namespace

void hideFromAccessibility(QWidget& widget)
{
    static std::once_flag installed;
    // call_once keeps the factory from being installed again for every widget hidden later.
    std::call_once(installed, [] { QAccessible::installFactory(hiddenInterface); });
    widget.setProperty(hiddenProperty, true);
}

} // namespace vellomar
