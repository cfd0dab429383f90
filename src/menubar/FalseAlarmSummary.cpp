/*
 * Builds a card that summarizes the week's false alarms from one FalseAlarmLog::Stats value. A
 * header carries a Reset link when there is at least one false alarm. Below it comes either a
 * "none yet" line, or the metrics, a per-trigger line and, when the 90th percentile is over
 * closeToLimitSeconds, a warning. Colours are resolved once against the given scheme and set in
 * palettes, so the card keeps the stats and scheme it was built with.
 */
#include "menubar/FalseAlarmSummary.h"

#include "alarm/TriggerKind.h"
#include "menubar/PanelStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace vellomar {

namespace {

QString localized(const char* text)
{
    return QCoreApplication::translate("FalseAlarmSummary", text);
}

QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
              bool monospaced = false)
{
    // The label has no parent yet; it takes one when its layout is installed under this widget.
    auto* l = new QLabel(text);
    l->setFont(monospaced ? PanelStyle::monospacedFont(pixelSize, weight)
                          : PanelStyle::font(pixelSize, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, color);
    l->setPalette(palette);
    return l;
}

// A value above its caption.
QVBoxLayout* metricStack(const QString& value, const QString& caption, const VellomarColors& colors,
                         ColorScheme scheme)
{
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    stack->addWidget(label(value, 17, QFont::DemiBold, colors.textPrimary.resolve(scheme), true));
    stack->addWidget(label(caption, 11, QFont::Normal, colors.textSecondary.resolve(scheme)));
    return stack;
}

} // namespace

QString FalseAlarmSummary::perTriggerLine(const FalseAlarmLog::Stats& stats)
{
    QStringList pieces;
    // For example, byTrigger holding a trigger titled A with 3 and one titled B with 1 gives "A 3
    // · B 1", in byTrigger's iteration order.
    for (const auto& [trigger, count] : stats.byTrigger)
        pieces << triggerKindTitle(trigger) + u' ' + QString::number(count);
    return pieces.join(QStringLiteral(" \u00B7 "));
}

bool FalseAlarmSummary::showsCloseToLimitWarning(const FalseAlarmLog::Stats& stats)
{
    // An absent percentile never warns, and one exactly equal to the limit does not either,
    // because the comparison is strict.
    return stats.p90Seconds && *stats.p90Seconds > closeToLimitSeconds;
}

FalseAlarmSummary::FalseAlarmSummary(const FalseAlarmLog::Stats& stats, const VellomarColors& colors,
                                     ColorScheme scheme, std::function<void()> clear, QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, colors.bgSurface.resolve(scheme));
    setPalette(background);
    const QColor secondary = colors.textSecondary.resolve(scheme);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(8);

    auto* header = new QHBoxLayout;
    QLabel* title = label(localized("FALSE ALARMS \u00B7 LAST 7 DAYS"), 11, QFont::DemiBold, secondary);
    QFont tracked = title->font();
    tracked.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    title->setFont(tracked);
    header->addWidget(title);
    header->addStretch();
    // The Reset link, and with it the clear callback, exists only when there is something to
    // reset.
    if (stats.count >= 1) {
        QLabel* reset =
            label(QStringLiteral("<a href=\"reset\">%1</a>").arg(localized("Reset").toHtmlEscaped()), 11,
                  QFont::Normal, secondary);
        reset->setObjectName(QStringLiteral("reset"));
        reset->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(reset, &QLabel::linkActivated, this, [clear = std::move(clear)] { clear(); });
        header->addWidget(reset);
    }
    stack->addLayout(header);

    // With no false alarms the card ends after this line: no metrics, trigger line or warning.
    if (stats.count == 0) {
        QLabel* none =
            label(localized("None yet. Each time you disarm during the %1 grace period, it's counted here.")
                      .arg(formatSeconds(gracePeriodSeconds)),
                  12, QFont::Normal, secondary);
        none->setWordWrap(true);
        stack->addWidget(none);
        return;
    }

    auto* metrics = new QHBoxLayout;
    metrics->setSpacing(18);
    metrics->addLayout(metricStack(QString::number(stats.count), localized("total"), colors, scheme));
    // Median and percentile show only when present. The total and the grace period always show, so
    // the row has two to four values.
    if (stats.medianSeconds)
        metrics->addLayout(
            metricStack(formatSeconds(*stats.medianSeconds), localized("median to disarm"), colors, scheme));
    if (stats.p90Seconds)
        metrics->addLayout(
            metricStack(formatSeconds(*stats.p90Seconds), localized("90% within"), colors, scheme));
    metrics->addLayout(
        metricStack(formatSeconds(gracePeriodSeconds), localized("grace period"), colors, scheme));
    metrics->addStretch();
    stack->addLayout(metrics);

    stack->addWidget(label(perTriggerLine(stats), 12, QFont::Normal, secondary));

    if (showsCloseToLimitWarning(stats)) {
        auto* warning = new QHBoxLayout;
        warning->setSpacing(6);
        auto* icon = new QLabel;
        // The 12 px icon matches the warning text's pixel size.
        icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(12, 12));
        warning->addWidget(icon);
        warning->addWidget(
            label(localized("You're often close to the limit. Consider a longer grace period."), 12,
                  QFont::Medium, colors.watchStrong.resolve(scheme)));
        warning->addStretch();
        stack->addLayout(warning);
    }
}

} // namespace vellomar
