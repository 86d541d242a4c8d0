#pragma once
// What the crawl fault tests share, in-process and through the program's executable: where on a
// book a fault is put, and what the novel file and the download record must look like after.
#include <QString>
#include <set>

#include "protocol/job_message.h"
#include "tests/fakesite/fake_site.h"
#include "tests/faults/fault_kit.h"

namespace faults {

inline constexpr int kChapters = 5;
inline constexpr int kFaultyChapter = 2;

enum class Target { Index, OneChapter, EveryChapter };

// What the novel file looks like afterwards.
enum class Shape {
    Whole,
    None,         // no file
    LosesTarget,  // the faulty chapters are missing; no file when that is all of them
    BlankTarget,  // the faulty chapters are there with neither title nor text
    // The faulty chapters are read by the charset the page declares, whatever that gives; the
    // other chapters are untouched.
    MisreadTarget,
};

// Puts the fault on the pages `target` names, each page with a knob of its own so that "so many
// times" counts per page; the bait is the first such page saved under `baitPath`. Returns the
// numbers of the faulty chapters.
std::set<int> applyCrawlFault(fakesite::FakeSite& site, const fakesite::Book& book, Target target,
                              const KnobMaker& knobs, const QString& baitPath);

// Checks the novel file of `book` under the current directory.
void expectNovelFile(const fakesite::FakeSite& site, const fakesite::Book& book, Shape shape,
                     const std::set<int>& faulty);

// Checks the record a download job put back: finished with the file's size and path when the
// file is there, failed with both still "--" when it is not.
void expectRecord(const tomeloom::JobMessage& record, const fakesite::Book& book,
                  const QString& startTime);

}  // namespace faults
