/*
 * Carries the proxy password between processes as a message of its own or as an extra key in
 * another message.
 */
#include "common/proxy_password_message.h"

#include "common/settings_in_force.h"

namespace tomeloom {
namespace {

constexpr const char* kPasswordKey = "proxy_password";

}  // namespace

JobMessage makeProxyPasswordMessage(const QString& password) {
    JobMessage message = JobMessage::object();
    message["type"] = kTypeProxyPassword;
    message[kPasswordKey] = toUtf8(password);
    return message;
}

QString proxyPasswordOf(const JobMessage& message) {
    return textField(message, kPasswordKey);
}

void addProxyPassword(JobMessage& message, const QString& password) {
    // With no key added, takeProxyPassword returns early and the password in force stays.
    if (!password.isEmpty())
        message[kPasswordKey] = toUtf8(password);
}

void takeProxyPassword(JobMessage& message) {
    if (!message.is_object() || !message.contains(kPasswordKey))
        return;
    setProxyPassword(proxyPasswordOf(message));
    // Erased once stored, so later users of the message do not see it.
    message.erase(kPasswordKey);
}

}  // namespace tomeloom
