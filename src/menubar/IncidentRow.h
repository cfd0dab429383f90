#pragma once

#include "alarm/IncidentLog.h"
#include "menubar/VellomarColors.h"

#include <QIcon>
#include <QWidget>

#include <functional>

namespace vellomar {

class ThumbnailCache;

// One incident of the history: its first still, trigger, time, photo count and power, with
// buttons to show its folder and to delete the local copy.
class IncidentRow : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize thumbnailSize{64, 48};
    static constexpr qreal thumbnailCornerRadius = 8;

    // What every row of a list shares, made once for the list rather than for each row.
    struct Shared {
        const VellomarColors& colors;
        ColorScheme scheme;
        ThumbnailCache& thumbnails;
        QIcon trash; // from the icon theme, whose lookup is slow
    };
    static QIcon trashIcon();

    // `separatorAbove`: a line in the border colour along the top, for every row but the first.
    IncidentRow(const IncidentLog::Entry& entry, const Shared& shared, bool separatorAbove,
                std::function<void()> reveal, std::function<void()> deleteEntry, QWidget* parent = nullptr);

    // "3 photos · Battery 87% · On battery", as the facts row shows it.
    static QStringList facts(const IncidentSummary& summary, qsizetype photoCount);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_separator; // invalid: none
};

} // namespace vellomar
