#include "platform/queue_transport.h"

#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <zmq.hpp>

namespace platform {
namespace {

constexpr std::size_t kSecretBytes = 16;  // 128 bits
constexpr char kSecretMark = '#';

constexpr char kLoopback[] = "tcp://127.0.0.1:";
// The port of an endpoint whose reader is yet to bind, as ZeroMQ reads it when binding.
constexpr char kAnyPort[] = "tcp://127.0.0.1:*";

// `lock` guards the other fields. It is not recursive, so a function holding it must not call
// another one here that takes it.
struct State {
    std::mutex lock;
    std::optional<QueueTransport> transport;
    std::string secret;                    // raw bytes, made once per process that makes endpoints
    unsigned long long endpointsMade = 0;  // tells apart endpoints that wait for their port
    std::function<void(const DroppedMessage&)> dropped;
};

State& state() {
    // Never destroyed: a reader thread may still check a message while static destructors run.
    static auto* instance = new State;
    return *instance;
}

// UTF-8 whatever the locale. The bytes are copied one by one because std::u8string does not
// convert to std::string.
std::string pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string newSecret() {
    // std::random_device reads the system's cryptographic source (getrandom, RtlGenRandom).
    std::random_device source;
    std::string secret;
    while (secret.size() < kSecretBytes) {
        // Each word gives four bytes, the lowest first, so 16 bytes take four draws.
        const unsigned int word = source();
        for (int i = 0; i < 4 && secret.size() < kSecretBytes; ++i)
            secret.push_back(static_cast<char>((word >> (8 * i)) & 0xff));
    }
    return secret;
}

std::string toHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // A plain char may be negative, and its shifted value would index before the table. As
        // unsigned, the byte 0xaf gives 10 and 15, written "af".
        const auto byte = static_cast<unsigned char>(c);
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0xf]);
    }
    return hex;
}

// Reads back exactly what toHex() writes: 32 lower-case digits. Another length, an upper-case
// digit or any other character gives nothing.
std::optional<std::string> fromHex(const std::string& hex) {
    if (hex.size() != 2 * kSecretBytes)
        return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = digit(hex[i]);
        const int low = digit(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

// The secret named by the endpoint, or nothing for an endpoint without one.
std::optional<std::string> secretOf(const std::string& endpoint) {
    const auto mark = endpoint.rfind(kSecretMark);
    if (mark == std::string::npos || endpoint.compare(0, 6, "tcp://") != 0)
        return std::nullopt;
    return fromHex(endpoint.substr(mark + 1));
}

// Any failure to bind means no ipc. The socket and its context are closed at the end of the try
// block, before the probe's file is removed, and a file that was never made is no error.
bool ipcWorks(const std::filesystem::path& folder) {
    const std::filesystem::path probePath = folder / "probe";
    bool works = true;
    try {
        zmq::context_t context(1);
        zmq::socket_t probe(context, zmq::socket_type::pull);
        probe.set(zmq::sockopt::linger, 0);
        probe.bind("ipc://" + pathText(probePath));
    } catch (const zmq::error_t&) {
        works = false;
    }
    std::error_code ignored;
    std::filesystem::remove(probePath, ignored);
    return works;
}

void report(const DroppedMessage& message) {
    std::function<void(const DroppedMessage&)> handler;
    {
        // The handler is copied and then called with the lock released, so it may itself call
        // functions here that take the lock.
        std::lock_guard guard(state().lock);
        handler = state().dropped;
    }
    if (handler)
        handler(message);
    else
        std::fprintf(stderr,
                     "queue %s: a message of %zu bytes without this run's secret was dropped\n",
                     message.queue.c_str(), message.bytes);
}

}  // namespace

QueueTransport queueTransport(const std::filesystem::path& folder) {
    State& s = state();
    // Held during the probe as well, so threads that ask at the same time get one probe and one
    // answer. Later calls do not look at `folder`.
    std::lock_guard guard(s.lock);
    if (!s.transport)
        s.transport = ipcWorks(folder) ? QueueTransport::Ipc : QueueTransport::Tcp;
    return *s.transport;
}

void setQueueTransport(std::optional<QueueTransport> transport) {
    std::lock_guard guard(state().lock);
    state().transport = transport;
}

std::string queueEndpoint(const std::filesystem::path& folder, const std::string& name) {
    // Called before the lock is taken below, since queueTransport() locks the same mutex.
    if (queueTransport(folder) == QueueTransport::Ipc)
        return "ipc://" + pathText(folder / name);
    State& s = state();
    std::lock_guard guard(s.lock);
    if (s.secret.empty())
        s.secret = newSecret();
    return std::string(kAnyPort) + "/" + name + "." + std::to_string(++s.endpointsMade) +
           kSecretMark + toHex(s.secret);
}

std::string socketAddress(const std::string& endpoint) {
    if (!secretOf(endpoint))
        return endpoint;
    if (awaitsReaderPort(endpoint))
        return kAnyPort;
    return endpoint.substr(0, endpoint.rfind(kSecretMark));
}

bool awaitsReaderPort(const std::string& endpoint) {
    const std::string prefix = std::string(kAnyPort) + "/";
    return endpoint.compare(0, prefix.size(), prefix) == 0 && secretOf(endpoint).has_value();
}

std::string readerEndpoint(const std::string& endpoint, const std::string& address) {
    // `endpoint` must contain a mark: without one, rfind() gives npos and substr() throws
    // std::out_of_range.
    return address + endpoint.substr(endpoint.rfind(kSecretMark));
}

bool isReaderOf(const std::string& endpoint, const std::string& reader) {
    const auto secret = secretOf(endpoint);
    // A reader still waiting for its port is refused even with the right secret, as "*" is no port
    // to connect to.
    if (!secret || secretOf(reader) != secret || awaitsReaderPort(reader))
        return false;
    const std::string address = socketAddress(reader);
    const std::size_t prefix = std::char_traits<char>::length(kLoopback);
    if (address.compare(0, prefix, kLoopback) != 0)
        return false;
    const std::string port = address.substr(prefix);
    // Digits up to the end of the address leave no room for a path or a second host after the
    // loopback prefix.
    return !port.empty() && port.size() <= 5 &&
           port.find_first_not_of("0123456789") == std::string::npos;
}

std::string sealMessage(const std::string& endpoint, const std::string& message) {
    const auto secret = secretOf(endpoint);
    return secret ? *secret + message : message;
}

std::optional<std::string> openMessage(const std::string& endpoint, const std::string& wire) {
    const auto secret = secretOf(endpoint);
    if (!secret)
        return wire;
    // Compared in full whatever differs, so the time taken tells nothing about the secret.
    unsigned char difference = wire.size() < kSecretBytes ? 1 : 0;
    // A short `wire` reads as zeros past its end, but `difference` then starts at 1 and bits are
    // only ever added to it, so such a message is dropped whatever it holds.
    for (std::size_t i = 0; i < kSecretBytes; ++i) {
        const char got = i < wire.size() ? wire[i] : '\0';
        difference |= static_cast<unsigned char>(got ^ (*secret)[i]);
    }
    if (difference != 0) {
        report(DroppedMessage{socketAddress(endpoint), wire.size()});
        return std::nullopt;
    }
    // A wire of exactly 16 bytes is a valid empty message, which differs from nothing.
    return wire.substr(kSecretBytes);
}

void setDroppedMessageHandler(std::function<void(const DroppedMessage& dropped)> handler) {
    std::lock_guard guard(state().lock);
    state().dropped = std::move(handler);
}

}  // namespace platform
