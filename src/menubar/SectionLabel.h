#pragma once

#include <QWidget>

namespace vellomar {

// The small upper-case heading of a panel section. The text comes localized from the caller
// and is only upper-cased here.
class SectionLabel : public QWidget {
    Q_OBJECT
public:
    explicit SectionLabel(const QString& text, QWidget* parent = nullptr);

    // What is drawn.
    const QString& shownText() const { return m_shown; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_shown;
};

} // namespace vellomar
