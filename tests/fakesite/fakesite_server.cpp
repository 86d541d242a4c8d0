// The fake novel sites as a process, for the end-to-end run: the catalogue's real host names,
// told apart by the Host header, on one HTTP and one HTTPS port.
//
//   fakesite_server --http-port 80 --https-port 443 --cert c.pem --key k.pem
//                   [--bind 127.0.0.1] [--slow-book NAME [--slow-ms 400]] [--chapters 5]
//                   [--result-pages 1]
#include "tests/fakesite/fake_site.h"

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1", cert, key;
    int httpPort = 0, httpsPort = 0, slowMs = 400, chapters = 0, resultPages = 0;
    QString slowBook;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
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
        fakesite::FakeSite site;
        if (chapters > 0)
            site.setDefaultChapters(chapters);
        if (resultPages > 0)
            site.setResultPages(resultPages);
        if (!slowBook.isEmpty())
            site.setSlowBook(slowBook, slowMs);
        site.startByHost(bind, httpPort, httpsPort, cert, key);
        std::printf("fakesite ready on %s http %d https %d\n", bind.c_str(), httpPort, httpsPort);
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        site.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fakesite: %s\n", e.what());
        return 1;
    }
    return 0;
}
