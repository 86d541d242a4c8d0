/*
 * Builds the message that carries the proxy password, and puts the password into other messages or
 * takes it out again.
 */
#include "protocol/proxy_password_message.h"

#include "protocol/control_messages.h"

namespace tomeloom {
namespace {

constexpr const char* kPasswordKey = protocol::kProxyPasswordMember;

}  // namespace

JobMessage makeProxyPasswordMessage(const QString& password) {
    return protocol::ProxyPassword{password, {}}.toJson();
}

QString proxyPasswordOf(const JobMessage& message) {
    return textField(message, kPasswordKey);
}

void addProxyPassword(JobMessage& message, const QString& password) {
    if (!password.isEmpty())
        message[kPasswordKey] = toUtf8(password);
}

// A member that is not a text is erased too and gives an empty password, whereas nothing is
// returned only when the member is absent.
std::optional<QString> takeProxyPassword(JobMessage& message) {
    if (!message.is_object() || !message.contains(kPasswordKey))
        return std::nullopt;
    QString password = proxyPasswordOf(message);
    message.erase(kPasswordKey);
    return password;
}

}  // namespace tomeloom
