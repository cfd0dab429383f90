// vellomar-auth-helper SERVICE USER [CONFDIR]
//
// Checks one password with PAM, in a process of its own so that no PAM module ever runs inside
// the alarm and a module that hangs or crashes can be killed without harm. The password arrives
// on standard input and never on the command line. Exit status 0 means accepted; anything else,
// a crash included, means refused.

#include <security/pam_appl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr int accepted = 0;
constexpr int refused = 1;
constexpr int misused = 2;

// Longer input is refused rather than cut, so a truncated password can never match.
char password[4096];

struct Conversation {
    const char* password;
};

int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data)
{
    const auto* conversation = static_cast<const Conversation*>(data);
    auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        switch (messages[i]->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
            replies[i].resp = ::strdup(conversation->password);
            if (replies[i].resp)
                break;
            [[fallthrough]];
        case PAM_PROMPT_ECHO_ON: // a question we cannot answer: refuse rather than guess
            for (int j = 0; j < i; ++j) {
                if (replies[j].resp) {
                    ::explicit_bzero(replies[j].resp, std::strlen(replies[j].resp));
                    std::free(replies[j].resp);
                }
            }
            std::free(replies);
            return PAM_CONV_ERR;
        default:
            break; // informational and error texts need no answer
        }
    }
    *responses = replies;
    return PAM_SUCCESS;
}

// Reads all of standard input; false when it does not fit or holds a NUL byte, which PAM would
// take as the end of the password and so accept a password followed by anything.
bool readPassword()
{
    size_t length = 0;
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, password + length, sizeof password - 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        length += size_t(got);
        if (length == sizeof password - 1) {
            char extra;
            if (::read(STDIN_FILENO, &extra, 1) != 0)
                return false;
            break;
        }
    }
    password[length] = '\0';
    return std::memchr(password, '\0', length) == nullptr;
}

// Only root may check another account's password; everyone else only their own.
bool mayCheck(const char* user)
{
    if (::getuid() == 0)
        return true;
    const passwd* self = ::getpwuid(::getuid());
    return self && std::string_view(self->pw_name) == user;
}

int check(const char* service, const char* user, const char* confdir)
{
    Conversation conversation{password};
    const pam_conv conv{converse, &conversation};
    pam_handle_t* handle = nullptr;
    int status = confdir ? ::pam_start_confdir(service, user, &conv, confdir, &handle)
                         : ::pam_start(service, user, &conv, &handle);
    if (status != PAM_SUCCESS)
        return refused;
    // An empty password never counts, whatever the stack says about null passwords.
    status = ::pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    ::pam_end(handle, status);
    return status == PAM_SUCCESS ? accepted : refused;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return misused;
    const char* service = argv[1];
    const char* user = argv[2];
    const char* confdir = argc == 4 ? argv[3] : nullptr;
    if (!mayCheck(user))
        return refused;

    int result = refused;
    if (readPassword())
        result = check(service, user, confdir);
    ::explicit_bzero(password, sizeof password);
    return result;
}
