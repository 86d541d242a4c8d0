// The fake novel sites as a process, for the end-to-end run: the catalogue's real host names,
// told apart by the Host header, on one HTTP and one HTTPS port.
//
//   fakesite_server --http-port 80 --https-port 443 --cert c.pem --key k.pem
//                   [--bind 127.0.0.1] [--slow-book NAME [--slow-ms 400]] [--chapters 5]
//                   [--result-pages 1] [--commands]
//
// With --commands it reads commands from standard input, one a line, words split by spaces, and
// answers each with one line on standard output ("ok", a number, or "error: ..."), so that a
// driver can change the books and faults of the running sites and count what was asked:
//
//   book SITE NAME CHAPTERS   the book now has this many chapters, at no added latency
//   fail PATH STATUS          PATH answers with STATUS until cleared
//   hold PATH MS              PATH answers after MS (a stop of the server ends the wait)
//   clear                     every fault and hold off
//   count PATH                the requests for PATH since the start or the last reset
//   reset                     the counters back to zero
#include "tests/fakesite/fake_site.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string runCommand(fakesite::FakeSite& site, const std::string& line) {
    std::istringstream words(line);
    std::string verb, first, second, third;
    words >> verb >> first >> second >> third;
    if (verb == "book" && !third.empty() &&
        tomeloom::novel_source().find(QString::fromStdString(first))) {
        site.addBook(QString::fromStdString(first), QString::fromStdString(second),
                     std::atoi(third.c_str()));
        return "ok";
    }
    if ((verb == "fail" || verb == "hold") && !second.empty()) {
        fakesite::Knobs knobs;
        (verb == "fail" ? knobs.status : knobs.latencyMs) = std::atoi(second.c_str());
        site.setKnobs(first, knobs);
        return "ok";
    }
    if (verb == "clear") {
        site.clearKnobs();
        return "ok";
    }
    if (verb == "count" && !first.empty())
        return std::to_string(site.requestCount(first));
    if (verb == "reset") {
        site.resetCounters();
        return "ok";
    }
    return "error: cannot do \"" + line + "\"";
}

// Answers the commands until the input ends. The thread is left to the process's end: it may be
// waiting for a line when the server stops, so it holds the sites itself.
void readCommands(std::shared_ptr<fakesite::FakeSite> site) {
    std::thread([site] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::printf("%s\n", runCommand(*site, line).c_str());
            std::fflush(stdout);
        }
    }).detach();
}

}  // namespace

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1", cert, key;
    int httpPort = 0, httpsPort = 0, slowMs = 400, chapters = 0, resultPages = 0;
    QString slowBook;
    bool commands = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--commands") {
            commands = true;
            --i;
            continue;
        }
        if (i + 1 == argc) {
            std::fprintf(stderr, "option %s needs a value\n", opt.c_str());
            return 2;
        }
        const char* value = argv[i + 1];
        if (opt == "--http-port")
            httpPort = std::atoi(value);
        else if (opt == "--https-port")
            httpsPort = std::atoi(value);
        else if (opt == "--cert")
            cert = value;
        else if (opt == "--key")
            key = value;
        else if (opt == "--bind")
            bind = value;
        else if (opt == "--slow-book")
            slowBook = QString::fromUtf8(value);
        else if (opt == "--slow-ms")
            slowMs = std::atoi(value);
        else if (opt == "--chapters")
            chapters = std::atoi(value);
        else if (opt == "--result-pages")
            resultPages = std::atoi(value);
        else {
            std::fprintf(stderr, "unknown option %s\n", opt.c_str());
            return 2;
        }
    }
    if (httpPort <= 0 && httpsPort <= 0) {
        std::fprintf(stderr, "usage: %s --http-port N [--https-port N --cert PEM --key PEM]\n",
                     argv[0]);
        return 2;
    }
    // Wait for the end signal on a blocked mask, so no handler runs inside the server's threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    try {
        const auto site = std::make_shared<fakesite::FakeSite>();
        if (chapters > 0)
            site->setDefaultChapters(chapters);
        if (resultPages > 0)
            site->setResultPages(resultPages);
        if (!slowBook.isEmpty())
            site->setSlowBook(slowBook, slowMs);
        site->startByHost(bind, httpPort, httpsPort, cert, key);
        std::printf("fakesite ready on %s http %d https %d\n", bind.c_str(), httpPort, httpsPort);
        std::fflush(stdout);
        if (commands)
            readCommands(site);
        int received = 0;
        sigwait(&signals, &received);
        site->stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fakesite: %s\n", e.what());
        return 1;
    }
    return 0;
}
