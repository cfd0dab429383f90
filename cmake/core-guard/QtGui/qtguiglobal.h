// Found ahead of Qt's own header by code of the alarm and remote core, which sees only QtCore:
// drawing belongs in src/alarm/ui, src/menubar or src/notch.
#error "the core includes a QtGui header"
