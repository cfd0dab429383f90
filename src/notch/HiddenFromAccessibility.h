#pragma once

class QWidget;

namespace vellomar {

// Keeps a purely decorative widget out of what assistive technologies read: its accessible
// interface reports it invisible, with no name and no children. Call it from the widget's
// constructor, before anything asks for that interface.
void hideFromAccessibility(QWidget& widget);

} // namespace vellomar
