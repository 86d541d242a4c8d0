#pragma once
// One chapter as the spider found it: its place in the book's chapter list (from 1), its title
// when the page had one, and its cleaned text.
#include <QString>
#include <optional>

namespace tomeloom {

struct TomeloomcrawlItem {
    int num = 0;
    std::optional<QString> chapter_name;
    QString chapter_content;
};

}  // namespace tomeloom
