#pragma once

#include "platform/TypingReceiver.h"

#include <QByteArray>
#include <QWidget>

class QLabel;
class QPushButton;

namespace vellomar::platform {

// The system's authentication prompt: a small window above every other window of the app (the
// lock screen and the notch panels included) that shows the reason and a cancel button and, on
// the password road, a masked field. The field takes the typing the input lock passes through
// and, when the lock is not engaged, ordinary keyboard focus. Return submits, Escape cancels.
class AuthenticationPrompt : public QWidget, public TypingReceiver {
    Q_OBJECT
public:
    enum class Road { password, fingerprint };

    // Longest password accepted, in UTF-8 bytes; further typing is ignored.
    static constexpr qsizetype passwordCapacity = 1024;

    AuthenticationPrompt(Road road, const QString& reason, const QString& cancelTitle);
    ~AuthenticationPrompt() override;

    // Shows the prompt centred on the primary screen, raised and focused.
    void present();

    void receiveTypedKey(const TypedKey& key) override;

    // What has been typed so far; valid until wipePassword().
    const QByteArray& password() const { return m_password; }
    // Overwrites the typed password and empties the field.
    void wipePassword();
    // While a check runs, typing is ignored.
    void setChecking(bool checking);
    void showWrongPassword();
    void showFingerprintNoMatch();

signals:
    void submitted();
    void cancelled();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateField();

    Road m_road;
    QByteArray m_password;
    bool m_checking = false;
    QLabel* m_field = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace vellomar::platform
