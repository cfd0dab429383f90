/*
 * Lays out one tile per style from allEyeStyles in a two-column grid and keeps the highlights in
 * step with the eyeStyle setting in UserDefaults. A click on a tile writes the setting, then
 * refreshes every tile from what was stored. The changed signal refreshes them too, so a write
 * made elsewhere also moves the highlight.
 */
#include "menubar/EyeTypeGrid.h"

#include <QGridLayout>

namespace vellomar {

namespace {
constexpr int columns = 2;
constexpr int gap = 8;
constexpr int minimumColumnWidth = 10;
} // namespace

EyeTypeGrid::EyeTypeGrid(platform::UserDefaults& defaults, QWidget* parent)
    : QWidget(parent), m_defaults(defaults)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(gap);
    grid->setVerticalSpacing(gap);
    const EyeStyle stored = storedEyeStyle(defaults);
    for (EyeStyle style : allEyeStyles()) {
        auto* tile = new EyeTypeTile(
            style, style == stored, [this, style] { selectEyeStyle(style); }, this);
        tile->setMinimumWidth(minimumColumnWidth);
        const int index = int(m_tiles.size());
        // Tiles fill the grid row by row. For example, index 4 lands in row 2, column 0, and index
        // 5 in row 2, column 1.
        grid->addWidget(tile, index / columns, index % columns);
        m_tiles.append(tile);
    }
    // Equal stretch keeps both columns the same width, whatever the titles' lengths.
    for (int column = 0; column < columns; ++column)
        grid->setColumnStretch(column, 1);
    connect(&defaults, &platform::UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(eyeStyleKey))
            showStoredStyle();
    });
}

void EyeTypeGrid::selectEyeStyle(EyeStyle style)
{
    m_defaults.setString(QString::fromLatin1(eyeStyleKey), rawValue(style));
    showStoredStyle();
}

void EyeTypeGrid::showStoredStyle()
{
    const EyeStyle stored = storedEyeStyle(m_defaults);
    for (EyeTypeTile* tile : m_tiles)
        tile->setSelected(tile->style() == stored);
}

} // namespace vellomar
