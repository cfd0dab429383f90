#pragma once

#include <QEvent>
#include <QObject>

namespace vellomar::test {

// Installed as an event filter, notes when the watched widget has finished a paint.
class PaintWatch : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace vellomar::test
