/*
 * Finds whether the owner can authenticate by fingerprint, else by password, else neither, and
 * runs disarm prompts. Each attempt makes its own context and records it in m_current. After
 * awaiting it checks that the object still exists and, at points, that m_current is still its
 * context. endAttempts() and the destructor invalidate the current context, and endAttempts also
 * refuses every later attempt. m_runningSteps counts probes and attempts in flight.
 */
#include "alarm/DisarmAuthenticator.h"

#include "platform/Logger.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <utility>

namespace vellomar {

namespace {
const platform::Logger log(QStringLiteral("auth"));
using platform::AuthenticationPolicy;

// Resumes the awaiting coroutine on a later turn of the event loop.
struct NextEventLoopTurn {
    // Never ready, so the coroutine always suspends and resumes from the event loop.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) const
    {
        // A queued call on the application object posts the resume as a new event.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [coroutine] { coroutine.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Counts a step for as long as it runs.
class RunningStep {
public:
    // The count is shared, so a step still running after its owner is destroyed decrements a live
    // counter.
    explicit RunningStep(std::shared_ptr<int> count) : m_count(std::move(count)) { ++*m_count; }
    ~RunningStep() { --*m_count; }
    RunningStep(const RunningStep&) = delete;
    RunningStep& operator=(const RunningStep&) = delete;

private:
    std::shared_ptr<int> m_count;
};
} // namespace

QString DisarmAuthenticator::title(Method method)
{
    switch (method) {
    case Method::touchID:
        return QCoreApplication::translate("DisarmAuthenticator", "your fingerprint");
    case Method::password:
        return QCoreApplication::translate("DisarmAuthenticator", "your password");
    case Method::none:
        return QCoreApplication::translate("DisarmAuthenticator", "your emergency code");
    }
    // A value outside the enum gets an empty title.
    return {};
}

DisarmAuthenticator::DisarmAuthenticator(platform::LocalAuthentication& authentication, QObject* parent)
    : QObject(parent), m_authentication(authentication)
{
}

DisarmAuthenticator::~DisarmAuthenticator()
{
    if (m_current)
        m_current->invalidate();
}

void DisarmAuthenticator::endAttempts()
{
    m_hasEndedAttempts = true;
    // m_current is cleared, so an attempt waiting for its next turn finds a different context and
    // returns false.
    if (const auto context = std::exchange(m_current, nullptr))
        context->invalidate();
}

QCoro::Task<DisarmAuthenticator::Method> DisarmAuthenticator::availableMethod()
{
    // The context and counter are passed by value, so the probe reaches nothing through this after
    // it suspends.
    return probe(m_authentication.makeContext(), m_runningSteps);
}

QCoro::Task<DisarmAuthenticator::Method>
DisarmAuthenticator::probe(std::shared_ptr<platform::AuthenticationContext> context,
                           std::shared_ptr<int> runningSteps)
{
    const RunningStep running(std::move(runningSteps));
    // Each answer is stored before it is tested: the compiler leaks a task awaited inside a condition.
    const bool biometrics =
        co_await context->canEvaluatePolicy(AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics);
    // Fingerprint is preferred; password is asked about only when it is unavailable.
    if (biometrics)
        co_return Method::touchID;
    const bool password =
        co_await context->canEvaluatePolicy(AuthenticationPolicy::deviceOwnerAuthentication);
    if (password)
        co_return Method::password;
    co_return Method::none;
}

QCoro::Task<bool> DisarmAuthenticator::authenticate()
{
    return runAttempt(this);
}

QCoro::Task<bool> DisarmAuthenticator::runAttempt(QPointer<DisarmAuthenticator> self)
{
    // self is dereferenced before any check, so it must exist on entry.
    const RunningStep running(self->m_runningSteps);
    if (self->m_hasEndedAttempts)
        co_return false;
    const std::shared_ptr<platform::AuthenticationContext> context = self->m_authentication.makeContext();
    // The newest attempt owns m_current; an older attempt still waiting finds a different context
    // and gives up.
    self->m_current = context;
    context->setLocalizedCancelTitle(QCoreApplication::translate("DisarmAuthenticator", "Stay armed"));

    // The attempt goes on after the input event that asked for it has been judged: a prompt
    // announced inside it would let that very key through the input lock as typing.
    const NextEventLoopTurn laterTurn;
    co_await laterTurn;
    // Disarmed by another road meanwhile: no prompt.
    if (!self || self->m_current != context)
        co_return false;

    const Method method = co_await self->availableMethod();
    if (!self)
        co_return false;

    AuthenticationPolicy policy = AuthenticationPolicy::deviceOwnerAuthenticationWithBiometrics;
    switch (method) {
    case Method::none:
        log.notice("no fingerprint or password: disarm with the emergency code or the phone");
        // Cleared only when it is still this attempt's context, so a newer attempt's context is
        // kept.
        if (self->m_current == context)
            self->m_current.reset();
        co_return false;
    case Method::password:
        // Announced once while the prompt is up; the reset below ends it whatever the result.
        if (!self->m_isAskingForPassword)
            self->announcePasswordPrompt(true);
        policy = AuthenticationPolicy::deviceOwnerAuthentication;
        break;
    case Method::touchID:
        break;
    }

    const QString reason =
        QCoreApplication::translate("DisarmAuthenticator", "disarm Vellomar",
                                    "The prompt shows it as: “Vellomar” is trying to <reason>.");
    const bool success = co_await context->evaluatePolicy(policy, reason);
    if (!self)
        co_return false;

    if (self->m_isAskingForPassword)
        self->announcePasswordPrompt(false);
    if (self->m_current == context)
        self->m_current.reset();
    co_return success;
}

void DisarmAuthenticator::announcePasswordPrompt(bool asking)
{
    m_isAskingForPassword = asking;
    // Each announcement, on or off, resets m_hasNotedTyping.
    m_hasNotedTyping = false;
    if (m_onPasswordPrompt)
        m_onPasswordPrompt(asking);
}

} // namespace vellomar
