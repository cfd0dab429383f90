/*
 * Builds the program's palette. Each dynamic colour holds a shared Provider with a light and a
 * dark value, and each fixed colour holds a single QColor; resolve picks a value for an
 * appearance. The palette is constructed once, inside shared, and handed out by reference.
 */
#include "menubar/VellomarColors.h"

namespace vellomar {

namespace {

QColor rgb(QRgb value)
{
    // Forces full opacity: the hex constants give only RGB, so the alpha byte is set to 0xFF.
    return QColor::fromRgb(value | 0xFF000000u);
}

PaletteColor pair(QRgb light, QRgb dark)
{
    // Each call makes a new Provider, so two pairs with equal values still compare unequal. Two
    // fields share a provider only when one is copied from the other, as ok is.
    return PaletteColor::dynamic(
        std::make_shared<const PaletteColor::Provider>(PaletteColor::Provider{rgb(light), rgb(dark)}));
}

} // namespace

PaletteColor PaletteColor::dynamic(std::shared_ptr<const Provider> provider)
{
    PaletteColor color;
    color.m_provider = std::move(provider);
    return color;
}

PaletteColor PaletteColor::fixed(QColor value)
{
    PaletteColor color;
    color.m_fixed = value;
    return color;
}

QColor PaletteColor::resolve(ColorScheme scheme) const
{
    // A dynamic colour ignores m_fixed, which stays a default QColor for it.
    return m_provider ? m_provider->resolve(scheme) : m_fixed;
}

bool PaletteColor::operator==(const PaletteColor& other) const
{
    // Dynamic colours compare by provider identity, not by their light and dark values.
    return m_provider == other.m_provider && m_fixed == other.m_fixed;
}

VellomarColors::VellomarColors()
    : bgCanvas(pair(0xFEF9EA, 0x0A1D1B)), bgSurface(pair(0xFFFFFF, 0x112F2C)),
      bgRaised(pair(0xFDF2CF, 0x1E4440)), notch(PaletteColor::fixed(Qt::black)),
      textPrimary(pair(0x112F2C, 0xFEF9EA)), textSecondary(pair(0x3F5D59, 0x7F9895)),
      textInverse(pair(0xFEF9EA, 0x112F2C)), textOnAccent(PaletteColor::fixed(rgb(0x112F2C))),
      border(pair(0xC9D6D4, 0x1E4440)), borderStrong(pair(0x7F9895, 0x3F5D59)),
      watch(PaletteColor::fixed(rgb(0xE2B540))), watchStrong(pair(0xA9831F, 0xEFD27F)),
      watchSubtle(pair(0xFAF0D4, 0x5C4710)), alert(PaletteColor::fixed(rgb(0xDA525D))),
      alertStrong(pair(0xA8323D, 0xEC9AA0)), alertSubtle(pair(0xF8DCDE, 0xA8323D)),
      ok(textSecondary), // the one pair two fields share: the same provider
      okSubtle(pair(0xE7EEED, 0x1E4440)), eyeIris(PaletteColor::fixed(rgb(0xE2B540))),
      eyeAlarm(PaletteColor::fixed(rgb(0xDA525D))), eyeLid(PaletteColor::fixed(rgb(0xFDF2CF))),
      eyeGlint(PaletteColor::fixed(rgb(0xFEF9EA)))
{
}

const VellomarColors& VellomarColors::shared()
{
    static const VellomarColors palette; // thread-safe once-only initialisation
    return palette;
}

} // namespace vellomar
