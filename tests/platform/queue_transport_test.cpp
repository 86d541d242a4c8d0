#include <gtest/gtest.h>

#include <mutex>
#include <zmq.hpp>

#include "platform/message_queue.h"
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
        platform::setDroppedMessageHandler([this](const std::string& reason) {
            std::lock_guard guard(lock);
            dropped.push_back(reason);
        });
    }
    void TearDown() override {
        platform::shutdownQueues();
        platform::setDroppedMessageHandler(nullptr);
        platform::setQueueTransport(std::nullopt);
    }
    std::vector<std::string> droppedReasons() {
        std::lock_guard guard(lock);
        return dropped;
    }

    std::mutex lock;
    std::vector<std::string> dropped;
};

}  // namespace

TEST_F(TcpQueues, EndpointsAreLoopbackPortsWithASecretAndNothingOfTheFolder) {
    QueueFolder folder;
    const std::string a = folder.endpoint("download_quequ");
    const std::string b = folder.endpoint("result_quequ");
    for (const auto& endpoint : {a, b}) {
        EXPECT_EQ(endpoint.rfind("tcp://127.0.0.1:", 0), 0u) << endpoint;
        const auto mark = endpoint.rfind('#');
        ASSERT_NE(mark, std::string::npos) << endpoint;
        EXPECT_EQ(endpoint.size() - mark - 1, 32u) << "128 bits in hex: " << endpoint;
        EXPECT_EQ(endpoint.find(folder.path().filename().string()), std::string::npos);
    }
    EXPECT_NE(platform::socketAddress(a), platform::socketAddress(b)) << "one port per queue";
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
    intruder.connect(platform::socketAddress(queue.endpoint()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        intruder.send(zmq::buffer(cases[i].wire), zmq::send_flags::none);
        const std::string genuine = "genuine " + std::to_string(i);
        intruder.send(zmq::buffer(platform::sealMessage(queue.endpoint(), genuine)),
                      zmq::send_flags::none);
        EXPECT_EQ(queue.take(), genuine) << cases[i].name;
        EXPECT_EQ(droppedReasons().size(), i + 1) << cases[i].name;
    }
}

TEST(QueueTransport, EndpointsWithoutASecretPassUnchanged) {
    const std::string endpoint = "ipc:///tmp/tomeloom-x/q#notasecret";
    EXPECT_EQ(platform::socketAddress(endpoint), endpoint);
    EXPECT_EQ(platform::sealMessage(endpoint, "m"), "m");
    EXPECT_EQ(platform::openMessage(endpoint, "m"), "m");
}
