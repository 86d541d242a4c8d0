#pragma once
// How the program's queues travel between its processes, decided once per run.
//
// `ipc://` sockets inside the private queue folder where the system has AF_UNIX sockets. Where it
// has none (Windows before 10 1803, Wine), loopback TCP; any local program can reach such a port,
// so the endpoint names a per-run 128-bit secret that every message carries and the reader
// checks. A message without it is reported and dropped.
//
// A TCP queue's port is the one the system gives its reader at the moment it binds: a port
// picked beforehand and bound later may be taken by another process in between. So a TCP
// endpoint is first made without a port ("tcp://127.0.0.1:*/NAME.N#SECRET"), and its reader's
// bind gives the endpoint that writers connect to ("tcp://127.0.0.1:PORT#SECRET"); see
// MessageQueue::bindReader() for how writers learn it. The secret travels inside the endpoint
// text, which only the program's own processes are handed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace platform {

enum class QueueTransport { Ipc, Tcp };

// The transport of this run: the one set by setQueueTransport(), else decided on the first call
// by trying to bind an `ipc://` socket in `folder`.
QueueTransport queueTransport(const std::filesystem::path& folder);

// Forces the transport of this process, or with nothing has it decided again on the next call
// (a test runs both; a run never calls it).
void setQueueTransport(std::optional<QueueTransport> transport);

// The endpoint of the queue `name` of a run whose queue folder is `folder`; with TCP, one whose
// reader has not bound yet, distinct from every other endpoint this process has made.
std::string queueEndpoint(const std::filesystem::path& folder, const std::string& name);

// The address ZeroMQ connects or binds: the endpoint without its secret (and, for an endpoint
// whose reader has not bound, without its name: the address to bind, with the port left to the
// system).
std::string socketAddress(const std::string& endpoint);

// Whether `endpoint` is a TCP endpoint whose port its reader is yet to get from the system.
bool awaitsReaderPort(const std::string& endpoint);

// The endpoint writers use once the reader of `endpoint` is bound at `address` (as ZeroMQ gives
// it, "tcp://127.0.0.1:PORT"): the address with the endpoint's secret.
std::string readerEndpoint(const std::string& endpoint, const std::string& address);

// Whether `reader` can be the endpoint of the reader of `endpoint`: a loopback TCP port with the
// same secret. Anything else (a message naming some other host, say) is refused.
bool isReaderOf(const std::string& endpoint, const std::string& reader);

// The bytes that go on the wire for `message`: with the endpoint's secret in front when it has one.
std::string sealMessage(const std::string& endpoint, const std::string& message);

// The message inside `wire`, or nothing when the endpoint has a secret and `wire` does not carry
// it; the drop is then reported to the handler set by setDroppedMessageHandler().
std::optional<std::string> openMessage(const std::string& endpoint, const std::string& wire);

// A message a queue dropped because it lacked the run's secret: the queue's address and its size.
struct DroppedMessage {
    std::string queue;
    std::size_t bytes = 0;
};

// Where dropped messages are reported (the log of the process, in its words); by default a line
// on standard error.
void setDroppedMessageHandler(std::function<void(const DroppedMessage& dropped)> handler);

}  // namespace platform
