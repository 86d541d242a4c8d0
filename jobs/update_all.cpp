#include "jobs/update_all.h"

#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace tomeloom::jobs {

void runLibraryUpdates(const std::vector<QString>& indexUrls, int atOnce,
                       const std::function<void(std::size_t book)>& run,
                       const std::function<void(std::size_t book)>& answered) {
    // Each host's books, in the order asked; a worker takes a whole host and goes through its
    // books one after another.
    std::map<QString, std::vector<std::size_t>> byHost;
    std::vector<QString> hosts;
    for (std::size_t i = 0; i < indexUrls.size(); ++i) {
        const QUrl url(indexUrls[i], QUrl::TolerantMode);
        // A port is a server of its own; the catalogue's sites all use their scheme's.
        const QString host =
            url.host().toLower() + QLatin1Char(':') +
            QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
        auto [entry, added] = byHost.try_emplace(host);
        if (added)
            hosts.push_back(host);
        entry->second.push_back(i);
    }
    std::mutex lock;
    std::size_t nextHost = 0;
    const auto work = [&] {
        for (;;) {
            std::vector<std::size_t> books;
            {
                std::lock_guard guard(lock);
                if (nextHost == hosts.size())
                    return;
                books = byHost[hosts[nextHost++]];
            }
            for (std::size_t i : books) {
                run(i);
                std::lock_guard guard(lock);
                if (answered)
                    answered(i);
            }
        }
    };
    const int workers = std::max(1, std::min(atOnce, static_cast<int>(hosts.size())));
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

}  // namespace tomeloom::jobs
