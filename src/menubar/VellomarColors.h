#pragma once

#include <QColor>

#include <memory>

namespace vellomar {

// The appearance a colour is drawn in. `unknown` is an appearance that is neither light nor
// dark (no best match); it draws the light values.
enum class ColorScheme { light, dark, unknown };

// A colour of the palette. A dynamic colour resolves to its light or dark value each time it
// is drawn; a fixed colour has one value.
class PaletteColor {
public:
    // The rule that picks a value for an appearance; shared where two fields share a pair.
    struct Provider {
        QColor light;
        QColor dark;
        QColor resolve(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    };

    static PaletteColor dynamic(std::shared_ptr<const Provider> provider);
    static PaletteColor fixed(QColor value);

    QColor resolve(ColorScheme scheme) const;
    bool isDynamic() const { return m_provider != nullptr; }
    const Provider* provider() const { return m_provider.get(); }

    bool operator==(const PaletteColor& other) const;

private:
    std::shared_ptr<const Provider> m_provider;
    QColor m_fixed;
};

// The one palette of the program: 22 named colours, 14 following the appearance and 8 fixed.
// Built once on first use and kept for the life of the process; copies share the same colours.
struct VellomarColors {
    PaletteColor bgCanvas;
    PaletteColor bgSurface;
    PaletteColor bgRaised;
    PaletteColor notch;
    PaletteColor textPrimary;
    PaletteColor textSecondary;
    PaletteColor textInverse;
    PaletteColor textOnAccent;
    PaletteColor border;
    PaletteColor borderStrong;
    PaletteColor watch;
    PaletteColor watchStrong;
    PaletteColor watchSubtle;
    PaletteColor alert;
    PaletteColor alertStrong;
    PaletteColor alertSubtle;
    PaletteColor ok;
    PaletteColor okSubtle;
    PaletteColor eyeIris;
    PaletteColor eyeAlarm;
    PaletteColor eyeLid;
    PaletteColor eyeGlint;

    // The shared instance, built exactly once even when several threads ask at once.
    static const VellomarColors& shared();

    bool operator==(const VellomarColors&) const = default;

private:
    VellomarColors();
};

} // namespace vellomar
