#include "menubar/HistoryText.h"

#include <QLocale>

#include <unicode/datefmt.h>
#include <unicode/numfmt.h>

#include <memory>

namespace vellomar {

namespace {

icu::Locale currentLocale()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(QLocale().bcp47Name().toStdString(), status);
    return U_FAILURE(status) ? icu::Locale::getRoot() : locale;
}

QString toQString(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

} // namespace

QString formatIncidentTime(const QDateTime& time)
{
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
        icu::DateFormat::kMedium, icu::DateFormat::kMedium, currentLocale()));
    if (!format)
        return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(UDate(time.toMSecsSinceEpoch()), text);
    return toQString(text);
}

QString formatBatteryPercent(int percent)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createPercentInstance(currentLocale(), status));
    if (U_FAILURE(status) || !format)
        return QString::number(percent) + u'%';
    icu::UnicodeString text;
    format->format(percent / 100.0, text);
    return toQString(text);
}

} // namespace vellomar
