#include "platform/linux/cloud/SecretServicePasswords.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace vellomar::platform {

namespace {

// Matches items whatever schema stored them, so a password stored with secret-tool counts.
SecretSchema makePasswordSchema()
{
    SecretSchema schema{};
    schema.name = "org.freedesktop.Secret.Generic";
    schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

const SecretSchema passwordSchema = makePasswordSchema();

PasswordLookup lookupInSecretService(const QString& applicationId, const QString& account)
{
    GError* error = nullptr;
    const QByteArray application = applicationId.toUtf8();
    const QByteArray accountName = account.toUtf8();
    gchar* password =
        secret_password_lookup_sync(&passwordSchema, nullptr, &error, "application", application.constData(),
                                    "account", accountName.constData(), nullptr);
    if (error) {
        PasswordLookup answer{PasswordLookup::Outcome::unreachable, {}, QString::fromUtf8(error->message)};
        g_error_free(error);
        // libsecret keeps talking to the service it first found; a restarted keyring is
        // found again only after this.
        secret_service_disconnect();
        return answer;
    }
    if (!password)
        return PasswordLookup{PasswordLookup::Outcome::missing, {}, {}};
    PasswordLookup answer{PasswordLookup::Outcome::found, QString::fromUtf8(password), {}};
    secret_password_free(password); // wipes the copy
    return answer;
}

} // namespace

SecretServicePasswords::SecretServicePasswords(QString applicationId)
    : m_applicationId(std::move(applicationId))
{
    m_work.setMaxThreadCount(1);
}

SecretServicePasswords::~SecretServicePasswords()
{
    m_work.waitForDone();
}

QCoro::Task<PasswordLookup> SecretServicePasswords::lookup(QString account)
{
    co_return co_await QtConcurrent::run(&m_work, lookupInSecretService, m_applicationId, std::move(account));
}

} // namespace vellomar::platform
