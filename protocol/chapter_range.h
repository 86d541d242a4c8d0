#pragma once
// Which chapters of a book a download or an export takes, by their places in the index (the
// first chapter listed is 1): "1-100,250-" is the first hundred and everything from the 250th
// on, "5" the fifth alone. An empty range takes every chapter. A range that ends open ("250-")
// grows with the book, so an update of such a book fetches what the site adds.
//
//     QString problem;
//     const std::optional<ChapterRange> range = ChapterRange::parse(text, &problem);
//     if (!range) ... problem says why, in words for the user ...
//     if (range->contains(n)) ...
#include <QString>
#include <optional>
#include <vector>

namespace tomeloom {

class ChapterRange {
public:
    // Every chapter.
    ChapterRange() = default;

    // Nothing, and why in *problem, for a text that is not a range; spaces anywhere are fine.
    static std::optional<ChapterRange> parse(const QString& text, QString* problem = nullptr);

    bool all() const { return spans_.empty(); }
    bool contains(int place) const;
    // The range as parse() takes it, spans in the order given ("1-100,250-"); empty for all.
    QString text() const;

    bool operator==(const ChapterRange&) const = default;

private:
    struct Span {
        int first = 1;
        int last = 0;  // 0: no end
        bool operator==(const Span&) const = default;
    };
    std::vector<Span> spans_;
};

}  // namespace tomeloom
