#pragma once
// What the app tests see of the program's processes from outside: a process's children and
// state from /proc, waiting for a condition with a deadline, and a site that holds its answers
// until the test lets them go.
#include "tests/testing/local_server.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app_test {

// The ids of the children of process `pid`.
std::vector<long long> childrenOf(long long pid);
// The state letter of `pid` in /proc ('R', 'S', 'Z', ...), or 0 when there is no such process.
char processState(long long pid);
// Whether `pid` has ended (gone, or ended and not yet waited for by its parent).
bool processEnded(long long pid);
// The command line of `pid`, its arguments joined by blanks.
std::string commandLineOf(long long pid);
// Checks `done` until it holds or `timeout` has passed; returns whether it held.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A site on loopback that holds every request until the test releases it, and counts.
class HoldingSite {
public:
    HoldingSite();
    ~HoldingSite();  // releases whatever is still held
    std::string url(const std::string& path) const;

    // Waits until `count` requests have arrived in all.
    bool waitArrived(int count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Lets `count` more held requests answer (an empty page).
    void release(int count);
    void releaseAll();
    int arrived();
    int maxInFlight();

private:
    testing_support::LocalServer server_;
    std::mutex lock_;
    std::condition_variable changed_;
    int arrived_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
    int permits_ = 0;
};

}  // namespace app_test
