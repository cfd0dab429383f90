#pragma once

#include "menubar/TextButton.h"

namespace vellomar {

// The upper-case text of a link button, in the caller's colour; the whole text rectangle is
// the hit area. The text comes localized and is upper-cased here.
class LinkLabel : public TextButton {
    Q_OBJECT
public:
    LinkLabel(const QString& text, PaletteColor color, QWidget* parent = nullptr);
};

} // namespace vellomar
