/*
 * Runs the password or fingerprint prompt window. Keys arrive either as Qt key events on the
 * window, translated by typedKey, or already translated from the input lock. Both paths go through
 * receiveTypedKey, which acts on Escape, Return, keypad Enter and Backspace and appends other
 * printable text to a UTF-8 byte buffer. That buffer is reserved at full capacity up front, every
 * removal zeroes the bytes it drops, and the field shows only one dot per character. An
 * application-wide event filter raises the prompt again whenever another top-level window shows
 * while it is visible.
 */
#include "platform/linux/auth/AuthenticationPrompt.h"

#include "platform/InputEvent.h"
#include "platform/WindowStacking.h"

#include <QApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>

namespace vellomar::platform {

namespace {
using VirtualKey::deleteKey;
using VirtualKey::returnKey;
constexpr quint16 keypadEnterKey = VirtualKey::keypadEnter;
constexpr quint16 escapeKey = VirtualKey::escape;
constexpr quint64 controlFlag = ModifierFlag::control;
constexpr quint64 commandFlag = ModifierFlag::command;

// The same key, as the input lock would pass it: the virtual codes of the keys the prompt acts
// on, the modifiers as flags and the produced text.
TypedKey typedKey(const QKeyEvent& event)
{
    TypedKey key;
    switch (event.key()) {
    case Qt::Key_Return:
        key.keyCode = returnKey;
        break;
    case Qt::Key_Enter:
        key.keyCode = keypadEnterKey;
        break;
    case Qt::Key_Backspace:
        key.keyCode = deleteKey;
        break;
    case Qt::Key_Escape:
        key.keyCode = escapeKey;
        break;
    default:
        // A code that matches none of the cases in receiveTypedKey, so the key falls through to
        // its text handling.
        key.keyCode = 0xFFFF;
        break;
    }
    if (event.modifiers() & Qt::ControlModifier)
        key.flags |= controlFlag;
    if (event.modifiers() & Qt::MetaModifier)
        key.flags |= commandFlag;
    key.text = event.text();
    return key;
}

bool isPrintable(const QString& text)
{
    // Empty text, as from a bare modifier press, is not printable. Neither is any text holding a
    // control character, such as the tab character.
    return !text.isEmpty() && std::none_of(text.begin(), text.end(),
                                           [](QChar c) { return c.category() == QChar::Other_Control; });
}

// Drops the last UTF-8 character.
void chopLastCharacter(QByteArray& bytes)
{
    qsizetype end = bytes.size();
    // Walks back over UTF-8 continuation bytes (top bits 10), then over the lead byte. For "aé",
    // stored as 61 C3 A9, end steps from 3 past A9 to 2, then past C3 to 1, leaving "a". An empty
    // buffer stays unchanged.
    while (end > 0 && (quint8(bytes[end - 1]) & 0xC0) == 0x80)
        --end;
    if (end > 0)
        --end;
    // The dropped bytes are zeroed before truncating, so they do not linger in the reserved
    // storage.
    std::memset(bytes.data() + end, 0, size_t(bytes.size() - end));
    bytes.truncate(end);
}
} // namespace

AuthenticationPrompt::AuthenticationPrompt(Road road, const QString& reason, const QString& cancelTitle)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint),
      m_road(road)
{
    // Closing the window never deletes it; whoever owns the prompt decides when it goes.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setObjectName(QStringLiteral("authenticationPrompt"));
    // Marks the window with the highest level, so stacking puts it above the lock screen and notch
    // panels.
    setWindowLevel(*this, WindowLevel::authenticationPrompt);
    setWindowTitle(tr("Vellomar"));
    // Reserved once so that typing never moves the password to a new, unwiped allocation.
    m_password.reserve(passwordCapacity);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* message = new QLabel(tr("“Vellomar” is trying to %1.").arg(reason), this);
    message->setWordWrap(true);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);

    // Only the password road has a field. On the fingerprint road m_field stays null, which
    // updateField checks.
    if (road == Road::password) {
        m_field = new QLabel(this);
        m_field->setObjectName(QStringLiteral("passwordField"));
        m_field->setFrameShape(QFrame::StyledPanel);
        m_field->setMinimumHeight(28);
        m_field->setAccessibleName(tr("Password"));
        layout->addWidget(m_field);
    }
    m_note = new QLabel(road == Road::fingerprint ? tr("Touch the fingerprint reader.")
                                                  : tr("Type your password, then press Return."),
                        this);
    m_note->setObjectName(QStringLiteral("note"));
    layout->addWidget(m_note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(cancelTitle, this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setFocusPolicy(Qt::NoFocus); // the window keeps the keyboard
    connect(m_cancelButton, &QPushButton::clicked, this, &AuthenticationPrompt::cancelled);
    buttons->addWidget(m_cancelButton);
    layout->addLayout(buttons);

    setFocusPolicy(Qt::StrongFocus);
    setMinimumWidth(360);
    updateField();
    // Installed on the whole application so eventFilter sees the Show event of every other window.
    qApp->installEventFilter(this);
}

AuthenticationPrompt::~AuthenticationPrompt()
{
    wipePassword();
}

void AuthenticationPrompt::present()
{
    adjustSize();
    // Moves the prompt so its centre meets the screen's centre. Without a primary screen it stays
    // where Qt places it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

void AuthenticationPrompt::receiveTypedKey(const TypedKey& key)
{
    switch (key.keyCode) {
    // Escape cancels on either road, even while a check runs.
    case escapeKey:
        emit cancelled();
        return;
    case returnKey:
    case keypadEnterKey:
        // Submitting is possible only on the password road and only while no check is running.
        if (m_road == Road::password && !m_checking)
            emit submitted();
        return;
    case deleteKey:
        if (m_road == Road::password && !m_checking) {
            chopLastCharacter(m_password);
            updateField();
        }
        return;
    default:
        break;
    }
    // Control and Meta combinations never add characters, so shortcuts do not leak into the
    // password.
    if (m_road != Road::password || m_checking || (key.flags & (controlFlag | commandFlag)) ||
        !isPrintable(key.text))
        return;
    const QByteArray bytes = key.text.toUtf8();
    // A key that would overflow is dropped whole. With 1023 bytes stored, a two-byte character is
    // refused, so the buffer never grows past its reserve.
    if (m_password.size() + bytes.size() > passwordCapacity)
        return;
    m_password.append(bytes);
    updateField();
}

void AuthenticationPrompt::wipePassword()
{
    std::memset(m_password.data(), 0, size_t(m_password.size()));
    m_password.truncate(0);
    updateField();
}

void AuthenticationPrompt::setChecking(bool checking)
{
    m_checking = checking;
    if (checking)
        m_note->setText(tr("Checking…"));
}

void AuthenticationPrompt::showWrongPassword()
{
    m_note->setText(tr("Wrong password. Try again."));
}

void AuthenticationPrompt::showFingerprintNoMatch()
{
    m_note->setText(tr("No match. Touch the fingerprint reader again."));
}

void AuthenticationPrompt::keyPressEvent(QKeyEvent* event)
{
    receiveTypedKey(typedKey(*event));
    // Accepted so the key does not propagate to any parent.
    event->accept();
}

bool AuthenticationPrompt::eventFilter(QObject* watched, QEvent* event)
{
    // A window of ours that appears later (the lock screen when the incident starts) must not
    // cover the prompt.
    if (event->type() == QEvent::Show && watched != this && isVisible()) {
        // Only top-level windows matter. The raise waits for a zero-delay timer, so it runs after
        // the Show event has been handled.
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow())
            QTimer::singleShot(0, this, [this] { raise(); });
    }
    return QWidget::eventFilter(watched, event);
}

void AuthenticationPrompt::updateField()
{
    if (!m_field)
        return;
    // Dots only, one per character typed, counted without decoding the password anywhere else.
    const auto characters = std::count_if(m_password.cbegin(), m_password.cend(),
                                          [](char byte) { return (quint8(byte) & 0xC0) != 0x80; });
    m_field->setText(QString(qsizetype(characters), QChar(0x2022)));
}

} // namespace vellomar::platform
