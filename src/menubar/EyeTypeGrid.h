#pragma once

#include "menubar/EyeTypeTile.h"
#include "platform/UserDefaults.h"

#include <QList>
#include <QWidget>

namespace vellomar {

// The panel's eye-type grid: one tile per style, in two flexible columns. Choosing a tile
// stores its style under "eyeStyle" (where the notch eyes read it); the highlight follows the
// stored setting. Usable in every alarm state.
class EyeTypeGrid : public QWidget {
    Q_OBJECT
public:
    explicit EyeTypeGrid(platform::UserDefaults& defaults, QWidget* parent = nullptr);

    const QList<EyeTypeTile*>& tiles() const { return m_tiles; }
    void selectEyeStyle(EyeStyle style);

private:
    void showStoredStyle();

    platform::UserDefaults& m_defaults;
    QList<EyeTypeTile*> m_tiles;
};

} // namespace vellomar
