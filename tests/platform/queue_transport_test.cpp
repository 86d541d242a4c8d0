#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>
#include <zmq.hpp>

#include "platform/message_queue.h"
#include "platform/process.h"
#include "platform/queue_transport.h"

using platform::MessageQueue;
using platform::QueueFolder;
using platform::QueueTransport;

namespace {

// Loopback TCP forced for the whole test, whatever this system offers; dropped messages caught.
class TcpQueues : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setQueueTransport(QueueTransport::Tcp);
        platform::setDroppedMessageHandler([this](const platform::DroppedMessage& message) {
            std::lock_guard guard(lock);
            dropped.push_back(message);
        });
    }
    void TearDown() override {
        platform::shutdownQueues();
        platform::setDroppedMessageHandler(nullptr);
        platform::setQueueTransport(std::nullopt);
    }
    std::vector<platform::DroppedMessage> droppedMessages() {
        std::lock_guard guard(lock);
        return dropped;
    }

    std::mutex lock;
    std::vector<platform::DroppedMessage> dropped;
};

}  // namespace

TEST_F(TcpQueues, EndpointsAreLoopbackPortsWithASecretAndNothingOfTheFolder) {
    QueueFolder folder;
    const std::string a = folder.endpoint("download_quequ");
    const std::string b = folder.endpoint("result_quequ");
    EXPECT_NE(a, b);
    std::vector<std::string> bound;
    for (const auto& endpoint : {a, b}) {
        EXPECT_EQ(endpoint.find(folder.path().filename().string()), std::string::npos);
        bound.push_back(MessageQueue(endpoint).bindReader().endpoint());
    }
    for (const auto& endpoint : bound) {
        EXPECT_EQ(endpoint.rfind("tcp://127.0.0.1:", 0), 0u) << endpoint;
        const auto mark = endpoint.rfind('#');
        ASSERT_NE(mark, std::string::npos) << endpoint;
        EXPECT_EQ(endpoint.size() - mark - 1, 32u) << "128 bits in hex: " << endpoint;
        EXPECT_EQ(endpoint.find(folder.path().filename().string()), std::string::npos);
        EXPECT_EQ(endpoint.substr(mark), a.substr(a.rfind('#'))) << "one secret per run";
    }
    EXPECT_NE(platform::socketAddress(bound[0]), platform::socketAddress(bound[1]))
        << "one port per queue";
}

// Whatever port an endpoint might name when it is made, another process may take it before the
// reader binds: the reader's port is the one the system gives it at its bind.
TEST_F(TcpQueues, APortTakenAfterTheEndpointWasMadeIsNotTheReaders) {
    QueueFolder folder;
    MessageQueue queue(folder.endpoint("q"));
    zmq::context_t context(1);
    zmq::socket_t other(context, zmq::socket_type::pull);
    other.set(zmq::sockopt::linger, 0);
    const std::string named = platform::socketAddress(queue.endpoint());
    if (named != "tcp://127.0.0.1:*")
        other.bind(named);
    queue.put("first");
    EXPECT_EQ(queue.take(), "first");
}
TEST_F(TcpQueues, TextTravelsWholeBetweenThreads) {
    QueueFolder folder;
    MessageQueue queue(folder.endpoint("q"));
    const std::string text = "{\"keyword\":\"斗罗大陆 𠀀\"}";
    std::thread writer([&] { queue.put(text); });
    EXPECT_EQ(queue.take(), text);
    writer.join();
}

// A local program that finds the port can connect, but what it sends without the run's secret is
// dropped and reported; the next sealed message on the same connection still arrives, so the
// drop happened first.
TEST_F(TcpQueues, MessagesWithoutTheSecretAreDroppedAndReported) {
    struct Case {
        const char* name;
        std::string wire;
    };
    QueueFolder folder;
    MessageQueue queue(folder.endpoint("q"));
    const std::string sealed = platform::sealMessage(queue.endpoint(), "x");
    const std::string secret = sealed.substr(0, sealed.size() - 1);
    std::string wrongSecret = secret;
    wrongSecret[7] = static_cast<char>(wrongSecret[7] ^ 1);
    const std::vector<Case> cases = {
        {"no secret", "{\"type\":\"download\"}"},
        {"wrong secret", wrongSecret + "{\"type\":\"download\"}"},
        {"shorter than a secret", secret.substr(0, 5)},
        {"empty", ""},
    };
    zmq::context_t context(1);
    zmq::socket_t intruder(context, zmq::socket_type::push);
    intruder.set(zmq::sockopt::linger, 0);
    intruder.connect(platform::socketAddress(queue.bindReader().endpoint()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        intruder.send(zmq::buffer(cases[i].wire), zmq::send_flags::none);
        const std::string genuine = "genuine " + std::to_string(i);
        intruder.send(zmq::buffer(platform::sealMessage(queue.endpoint(), genuine)),
                      zmq::send_flags::none);
        EXPECT_EQ(queue.take(), genuine) << cases[i].name;
        const auto dropped = droppedMessages();
        ASSERT_EQ(dropped.size(), i + 1) << cases[i].name;
        EXPECT_EQ(dropped.back().bytes, cases[i].wire.size()) << cases[i].name;
    }
}

// Run only as a child of the test below: binds the reader of the endpoint named on its input,
// says where on the parent's queue, then sends back the first message it takes.
TEST(QueueReaderStandIn, DISABLED_BindsSaysWhereAndEchoes) {
    std::string line;
    ASSERT_TRUE(platform::readInputLine(line));
    const auto blank = line.find(' ');
    const MessageQueue mine(line.substr(0, blank));
    const MessageQueue parent(line.substr(blank + 1));
    parent.put(mine.endpoint() + " " + mine.bindReader().endpoint());
    parent.put(mine.take());
    platform::shutdownQueues();
}

// Readers in many processes bind at the same moment; each gets a port of its own, and what was
// put for each before its writer learned where it is reaches it.
TEST_F(TcpQueues, ReadersBindingAtOnceInManyProcessesEachGetTheirOwnPort) {
    constexpr int kReaders = 8;
    QueueFolder folder;
    const MessageQueue parent = MessageQueue(folder.endpoint("parent")).bindReader();
    std::vector<std::string> endpoints;
    std::vector<platform::ChildProcess> children;
    for (int i = 0; i < kReaders; ++i) {
        std::string name = "q";
        name += std::to_string(i);
        endpoints.push_back(folder.endpoint(name));
        // Put before the reader even exists: it waits in this process.
        std::string message = "to ";
        message += std::to_string(i);
        MessageQueue(endpoints.back()).put(message);
        std::string error;
        auto child = platform::startOwnProcess(
            {"--gtest_also_run_disabled_tests", "--gtest_filter=QueueReaderStandIn.*"}, &error,
            platform::ChildInput::Pipe);
        ASSERT_TRUE(child.has_value()) << error;
        children.push_back(*child);
    }
    // Every child gets its line at once, so that they bind at the same time.
    for (int i = 0; i < kReaders; ++i)
        ASSERT_TRUE(platform::sendInput(
            children[static_cast<std::size_t>(i)],
            endpoints[static_cast<std::size_t>(i)] + " " + parent.endpoint() + "\n"));
    std::set<std::string> ports;
    std::set<std::string> echoes;
    for (int received = 0; received < 2 * kReaders; ++received) {
        const auto message = parent.take(std::chrono::seconds(60));
        ASSERT_TRUE(message.has_value()) << "a reader did not answer";
        const auto blank = message->find(' ');
        if (message->rfind("to ", 0) == 0) {
            echoes.insert(*message);
            continue;
        }
        const std::string endpoint = message->substr(0, blank);
        const std::string reader = message->substr(blank + 1);
        EXPECT_TRUE(platform::setQueueReader(endpoint, reader)) << reader;
        ports.insert(platform::socketAddress(reader));
    }
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kReaders));
    EXPECT_EQ(echoes.size(), static_cast<std::size_t>(kReaders));
    for (auto& child : children)
        EXPECT_EQ(platform::waitForProcess(child), 0);
    // A reader elsewhere is believed only on loopback and with this run's secret.
    const std::string secret = endpoints[0].substr(endpoints[0].rfind('#'));
    EXPECT_FALSE(platform::setQueueReader(endpoints[0], "tcp://10.0.0.1:5000" + secret));
    EXPECT_FALSE(
        platform::setQueueReader(endpoints[0], "tcp://127.0.0.1:5000#" + std::string(32, '0')));
    EXPECT_FALSE(platform::setQueueReader(endpoints[0], endpoints[1]));
}

TEST(QueueTransport, EndpointsWithoutASecretPassUnchanged) {
    const std::string endpoint = "ipc:///tmp/tomeloom-x/q#notasecret";
    EXPECT_EQ(platform::socketAddress(endpoint), endpoint);
    EXPECT_EQ(platform::sealMessage(endpoint, "m"), "m");
    EXPECT_EQ(platform::openMessage(endpoint, "m"), "m");
}
