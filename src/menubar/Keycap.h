#pragma once

#include <QWidget>

namespace vellomar {

// One key of a keyboard shortcut; the label is shown exactly as given.
class Keycap : public QWidget {
    Q_OBJECT
public:
    explicit Keycap(const QString& label, QWidget* parent = nullptr);

    const QString& label() const { return m_label; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
};

} // namespace vellomar
