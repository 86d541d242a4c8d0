#pragma once
// The W3C's EPUB checker over a file the tests made. It runs on Java, which the Windows tests
// (under Wine) do not have: there ran() is false and the test says so when it skips.
#include <QString>

namespace testing_support {

struct EpubcheckVerdict {
    bool ran = false;
    bool clean = false;  // neither errors nor warnings
    QString report;      // what the checker said, or why it could not run
};

EpubcheckVerdict epubcheck(const QString& path);

}  // namespace testing_support

// Fails the test unless the checker finds the file clean; notes in `skipped` when it cannot run
// here.
#define EXPECT_VALID_EPUB(path, skipped)                                                     \
    do {                                                                                     \
        const testing_support::EpubcheckVerdict verdict_ = testing_support::epubcheck(path); \
        if (!verdict_.ran)                                                                   \
            (skipped) = verdict_.report;                                                     \
        else                                                                                 \
            EXPECT_TRUE(verdict_.clean) << (path).toStdString() << "\n"                      \
                                        << verdict_.report.toStdString();                    \
    } while (false)
