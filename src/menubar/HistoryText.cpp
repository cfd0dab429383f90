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

// Making a formatter costs far more than using one (a tenth of a millisecond for the date),
// so each is kept until the locale changes; one per thread, as ICU formatters are not to be
// shared between threads.
template <typename Format, typename Make> const Format* cachedFormat(Make make)
{
    thread_local QString localeName;
    thread_local std::unique_ptr<Format> format;
    const QString current = QLocale().bcp47Name();
    if (!format || current != localeName) {
        format.reset(make(currentLocale()));
        localeName = current;
    }
    return format.get();
}

} // namespace

QString formatIncidentTime(const QDateTime& time)
{
    const icu::DateFormat* format = cachedFormat<icu::DateFormat>([](const icu::Locale& locale) {
        return icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kMedium,
                                                       locale);
    });
    if (!format)
        return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
    icu::UnicodeString text;
    format->format(UDate(time.toMSecsSinceEpoch()), text);
    return toQString(text);
}

QString formatBatteryPercent(int percent)
{
    const icu::NumberFormat* format = cachedFormat<icu::NumberFormat>([](const icu::Locale& locale) {
        UErrorCode status = U_ZERO_ERROR;
        icu::NumberFormat* made = icu::NumberFormat::createPercentInstance(locale, status);
        if (U_FAILURE(status)) {
            delete made;
            return static_cast<icu::NumberFormat*>(nullptr);
        }
        return made;
    });
    if (!format)
        return QString::number(percent) + u'%';
    icu::UnicodeString text;
    format->format(percent / 100.0, text);
    return toQString(text);
}

} // namespace vellomar
