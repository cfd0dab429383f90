/*
 * A link button: a TextButton drawn in the panel's caption text and caption font.
 */
#include "menubar/LinkLabel.h"

#include "menubar/PanelStyle.h"

namespace vellomar {

LinkLabel::LinkLabel(const QString& text, PaletteColor color, QWidget* parent)
    : TextButton(PanelStyle::caption(text), PanelStyle::captionFont(), std::move(color), parent)
{
}

} // namespace vellomar
