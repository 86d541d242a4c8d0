#pragma once
// A plain HTTP forward proxy on loopback for the tests of the proxy setting: it takes requests in
// the proxy form ("GET http://host:port/path"), fetches them from their site and answers with the
// site's answer unchanged. It counts what it forwarded, keeps every Proxy-Authorization it was
// shown, and, when it is given a login, answers 407 to a request without the right one. No
// CONNECT: the fake sites are plain HTTP. Include cpp-httplib before this header.
#include <httplib.h>

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class ForwardProxy {
public:
    ForwardProxy() {
        server_.set_payload_max_length(64 * 1024 * 1024);
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            forward(request, response);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // The port is bound already: a connection made before the loop runs waits for it.
    }
    ~ForwardProxy() {
        server_.stop();
        thread_.join();
    }
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // Requests without "Proxy-Authorization: Basic base64(user:password)" get 407 from now on.
    void requireLogin(const std::string& user, const std::string& password) {
        std::lock_guard hold(lock_);
        wanted_ = httplib::make_basic_authentication_header(user, password, true).second;
    }

    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int forwarded() const { return forwarded_; }
    int refused() const { return refused_; }
    std::vector<std::string> authorizations() const {
        std::lock_guard hold(lock_);
        return authorizations_;
    }

private:
    void forward(const httplib::Request& request, httplib::Response& response) {
        const std::string shown = request.get_header_value("Proxy-Authorization");
        {
            std::lock_guard hold(lock_);
            if (!shown.empty())
                authorizations_.push_back(shown);
            if (!wanted_.empty() && shown != wanted_) {
                ++refused_;
                response.status = 407;
                response.set_header("Proxy-Authenticate", "Basic realm=\"test\"");
                return;
            }
        }
        // The proxy form names the site: "http://127.0.0.1:PORT/path?query".
        const std::string& target = request.target;
        const std::string scheme = "http://";
        if (target.rfind(scheme, 0) != 0) {
            response.status = 400;  // a request meant for a site, not for a proxy
            return;
        }
        const auto slash = target.find('/', scheme.size());
        const std::string origin = target.substr(0, slash);
        const std::string path = slash == std::string::npos ? "/" : target.substr(slash);
        httplib::Client site(origin);
        site.set_decompress(false);
        httplib::Headers headers;
        for (const auto& [name, value] : request.headers) {
            const std::string lower = QByteArray::fromStdString(name).toLower().toStdString();
            if (lower.rfind("proxy-", 0) == 0 || lower == "host" || lower == "connection" ||
                lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
                lower == "local_port")
                continue;
            headers.emplace(name, value);
        }
        const httplib::Result answer = site.Get(path, headers);
        if (!answer) {
            response.status = 502;
            return;
        }
        ++forwarded_;
        response.status = answer->status;
        for (const auto& [name, value] : answer->headers) {
            const std::string lower = QByteArray::fromStdString(name).toLower().toStdString();
            if (lower == "content-length" || lower == "transfer-encoding" || lower == "connection")
                continue;
            response.set_header(name, value);
        }
        response.body = answer->body;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> forwarded_{0};
    std::atomic<int> refused_{0};
    mutable std::mutex lock_;
    std::string wanted_;
    std::vector<std::string> authorizations_;
};

}  // namespace testing_support
