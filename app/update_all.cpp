/*
 * Groups update requests by the server they go to and works through the groups on several threads,
 * and builds those requests from the stored history. A worker claims a whole group under the lock,
 * runs its books with the lock released, and takes the lock again to store each record and
 * announce it. The calling thread is one of the workers, and the function returns only when they
 * have all ended.
 */
#include "app/update_all.h"

#include <QUrl>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "protocol/download_control.h"

namespace tomeloom {

std::vector<JobMessage> runLibraryUpdates(
    const std::vector<JobMessage>& requests, int atOnce,
    const std::function<JobMessage(JobMessage request)>& run,
    const std::function<void(const JobMessage& record)>& answered) {
    std::vector<JobMessage> records(requests.size());
    // Each host's books, in the order asked; a worker takes a whole host and goes through its
    // books one after another.
    std::map<QString, std::vector<std::size_t>> byHost;
    std::vector<QString> hosts;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // An https address without a port and one that spells out 443 give the same key, while
        // plain http on that host gives port 80 and so a separate turn. An address with no host
        // name still gets a key, so its book is run too.
        const QUrl url(textField(requests[i], "novel_url"), QUrl::TolerantMode);
        // A port is a server of its own; the catalogue's sites all use their scheme's.
        const QString host =
            url.host().toLower() + QLatin1Char(':') +
            QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
        auto [entry, added] = byHost.try_emplace(host);
        if (added)
            hosts.push_back(host);
        // Indices are kept instead of requests, so that each record can later go into the slot of
        // the request it answers.
        entry->second.push_back(i);
    }
    std::mutex lock;
    std::size_t nextHost = 0;
    const auto work = [&] {
        for (;;) {
            std::vector<std::size_t> books;
            {
                // The claim is made under the lock, so no two workers get the same host.
                std::lock_guard guard(lock);
                if (nextHost == hosts.size())
                    return;
                books = byHost[hosts[nextHost++]];
            }
            for (std::size_t i : books) {
                JobMessage record = run(requests[i]);
                std::lock_guard guard(lock);
                // The lock is held through `answered` as well, so a slow callback holds up the
                // other workers when they store a record or claim a host.
                records[i] = record;
                if (answered)
                    answered(record);
            }
        }
    };
    // With `atOnce` 4 and two hosts this gives 2: one new thread and the calling one. An empty
    // list or an `atOnce` of 0 gives 1, the calling thread alone.
    const int workers = std::max(1, std::min(atOnce, static_cast<int>(hosts.size())));
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i)
        threads.emplace_back(work);
    work();
    // The threads use this function's locals by reference, so they must end before it returns.
    for (std::thread& thread : threads)
        thread.join();
    return records;
}

std::vector<JobMessage> libraryUpdateRequests(const JobMessage& records, const QString& startTime) {
    std::vector<JobMessage> requests;
    if (!records.is_object())
        return requests;
    for (const JobMessage& record : records) {
        // A record without the flag yields a null value here, which differs from Finished, so it
        // is skipped.
        if (!record.is_object() || record.value("download_flag", JobMessage()) != Finished)
            continue;
        const QString site = textField(record, "novel_source");
        const QString url = textField(record, "novel_url");
        const QString name = textField(record, "novel_name");
        if (site.isEmpty() || url.isEmpty() || name.isEmpty())
            continue;
        JobMessage request = makeDownloadRecord(name, url, site, startTime);
        if (record.contains(kMemberChapterRange))
            request[kMemberChapterRange] = record[kMemberChapterRange];
        request["mode"] = kModeUpdate;
        requests.push_back(std::move(request));
    }
    return requests;
}

}  // namespace tomeloom
