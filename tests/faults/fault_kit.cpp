/*
 * Makes the knobs for each misbehaviour, gathers what a job puts on its result queue, and composes
 * the novel file expected when chapters are lost. ResultCollector's own thread takes messages and
 * stores them under a lock, while the test thread waits on a condition variable. Marks put on the
 * same queue tell the reader when to stop and how many messages came before a drain. The file
 * helpers build their bytes from the fake site's expected titles and texts.
 */
#include "tests/faults/fault_kit.h"

#include "protocol/download_control.h"

#include <gtest/gtest.h>

#include "tests/testing/queue_reader_word.h"

#include <QUrl>
#include <atomic>

namespace faults {

fakesite::Knobs refuse() {
    return {.refuse = true};
}

fakesite::Knobs resetMidBody(int times) {
    return {.resetMidBody = true, .resetTimes = times};
}

fakesite::Knobs status(int code, int times) {
    return {.status = code, .statusTimes = times};
}

// The pause outlasts the time-out by two seconds: 1500 ms gives pauses of 3500 ms.
fakesite::Knobs dripPast(std::chrono::milliseconds timeout, int pieceBytes) {
    return {.dripBytes = pieceBytes, .dripDelayMs = static_cast<int>(timeout.count()) + 2000};
}

fakesite::Knobs stallPast(std::chrono::milliseconds timeout) {
    return {.stallMs = static_cast<int>(timeout.count()) + 2000};
}

fakesite::Knobs drip(int bytes, int delayMs) {
    return {.dripBytes = bytes, .dripDelayMs = delayMs};
}

fakesite::Knobs truncatedGzip() {
    return {.truncatedGzip = true};
}

fakesite::Knobs declaredCharset(const char* charset) {
    return {.declaredCharset = QString::fromLatin1(charset)};
}

// The word travels in the same field as a real address, so redirectTo("loop") would give equal
// knobs.
fakesite::Knobs redirectLoop() {
    return {.redirectTo = QStringLiteral("loop")};
}

fakesite::Knobs redirectTo(const QString& address) {
    return {.redirectTo = address};
}

fakesite::Knobs huge(qint64 bytes, bool gzip) {
    return {.gzip = gzip, .hugeBodyBytes = bytes};
}

fakesite::Knobs emptyBody() {
    return {.emptyBody = true};
}

fakesite::Knobs garbage() {
    return {.garbage = true};
}

namespace {
// Shared by end markers and drain marks, so no two collectors in this process wait for the same
// text.
std::atomic<int> collectorNumber{0};
}

// The thread starts in the constructor's body, when the lock, the lists and the callback it uses
// are already built.
ResultCollector::ResultCollector(platform::MessageQueue queue, std::function<void()> onArrival)
    : queue_(std::move(queue)),
      endMarker_(tomeloom::encodeMessage(
          tomeloom::JobMessage{{"type", "0"}, {"collector_end", ++collectorNumber}})),
      arrival_(std::move(onArrival)) {
    reader_ = std::thread([this] {
        for (;;) {
            std::string message = queue_.take();
            if (message == endMarker_)
                return;
            if (testing_support::takeInQueueReader(message))
                continue;
            // A download's progress is no result.
            if (const auto decoded = tomeloom::decodeMessage(message);
                decoded &&
                tomeloom::messageType(*decoded) == QLatin1String(tomeloom::kTypeDownloadProgress))
                continue;
            {
                std::lock_guard guard(lock_);
                // A mark is noted, not stored: if three messages came before it, it holds 3, and
                // drain returns those three even when a fourth arrives before it wakes.
                if (auto mark = marks_.find(message); mark != marks_.end()) {
                    mark->second = messages_.size();
                    arrived_.notify_all();
                    continue;
                }
            }
            // Runs without the lock, so a slow callback does not block the test thread's calls.
            // The message is stored only afterwards, so waitForFirst cannot return before the
            // first callback is done.
            if (arrival_)
                arrival_();
            std::lock_guard guard(lock_);
            messages_.push_back(std::move(message));
            arrived_.notify_all();
        }
    });
}

// The reader must be joined before the members go: it uses them, and destroying a joinable
// std::thread ends the program.
ResultCollector::~ResultCollector() {
    queue_.put(endMarker_);
    reader_.join();
}

bool ResultCollector::waitForFirst(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, limit, [this] { return !messages_.empty(); });
}

std::vector<std::string> ResultCollector::settle(std::chrono::milliseconds grace) {
    std::this_thread::sleep_for(grace);
    std::lock_guard guard(lock_);
    return messages_;
}

std::vector<std::string> ResultCollector::drain(std::chrono::milliseconds limit) {
    const std::string mark = tomeloom::encodeMessage(
        tomeloom::JobMessage{{"type", "0"}, {"collector_drain", ++collectorNumber}});
    {
        std::lock_guard guard(lock_);
        // Enters the mark with no count yet. This has to come before the put, or the reader could
        // meet an unknown mark and store it as a result.
        marks_[mark];
    }
    queue_.put(mark);
    std::unique_lock guard(lock_);
    // After a time-out the mark stays in the map, so one that comes through late is still not
    // taken for a message.
    if (!arrived_.wait_for(guard, limit, [&] { return marks_[mark].has_value(); })) {
        ADD_FAILURE() << "the queue did not pass a mark on";
        return messages_;
    }
    return std::vector<std::string>(messages_.begin(),
                                    messages_.begin() + static_cast<long>(*marks_[mark]));
}

// With two messages the test has failed, but the first is still decoded so the caller can check
// it.
std::optional<tomeloom::JobMessage> onlyMessage(const std::vector<std::string>& messages) {
    EXPECT_EQ(messages.size(), 1u) << "the job must put exactly one message";
    if (messages.empty())
        return std::nullopt;
    std::string error;
    auto decoded = tomeloom::decodeMessage(messages.front(), &error);
    EXPECT_TRUE(decoded.has_value()) << error;
    return decoded;
}

// A range with from above to gives no bytes, which callers use for "nothing before chapter 1".
// Line breaks inside the text become CRLF along with those around it.
QByteArray chapterSpan(const fakesite::FakeSite& site, const fakesite::Book& book, int from,
                       int to) {
    QString text;
    for (int n = from; n <= to; ++n)
        text += QLatin1Char('\n') + site.chapterTitle(book, n) + QLatin1Char('\n') +
                site.expectedChapterText(book, n) + QLatin1Char('\n');
    return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8();
}

QByteArray novelFileWithout(const fakesite::FakeSite& site, const fakesite::Book& book,
                            const std::set<int>& missing, const std::set<int>& blank) {
    QByteArray bytes;
    for (int n = 1; n <= book.chapters; ++n) {
        if (missing.count(n))
            continue;
        // Three line breaks are what chapterSpan would give for an empty title and an empty text.
        // A chapter in both sets is left out, since missing is looked at first.
        bytes += blank.count(n) ? QByteArray("\r\n\r\n\r\n") : chapterSpan(site, book, n, n);
    }
    return bytes;
}

std::string difference(const QByteArray& actual, const QByteArray& expected) {
    if (actual == expected)
        return {};
    int at = 0;
    while (at < actual.size() && at < expected.size() && actual.at(at) == expected.at(at))
        ++at;
    // Shows up to 40 bytes before the difference and 120 from it on: at byte 100, bytes 60 to 219.
    // When one array is the start of the other, the difference is at the shorter one's end.
    const int from = std::max(0, at - 40);
    const auto around = [&](const QByteArray& bytes) {
        return QString::fromUtf8(bytes.mid(from, at - from + 120)).toStdString();
    };
    return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
           ", first difference at byte " + std::to_string(at) + "\n  actual:   " + around(actual) +
           "\n  expected: " + around(expected);
}

std::string pathOf(const QString& url) {
    return QUrl(url).path().toStdString();
}

}  // namespace faults
