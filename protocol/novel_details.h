#pragma once
// What a book's index page said of it, as a download record's "novel_details" member carries it
// to the window's tooltip and into history.dat: each one a text, absent where the page said
// nothing.
#include <QString>
#include <optional>

#include "protocol/job_message.h"
#include "protocol/members.h"

namespace tomeloom::protocol {

struct NovelDetails {
    std::optional<QString> author;
    std::optional<QString> category;
    std::optional<QString> status;
    std::optional<QString> updateTime;
    std::optional<QString> latestChapter;
    std::optional<QString> description;
    OtherMembers other;

    JobMessage toJson() const;
    // Any JSON object reads as details; nothing for anything else.
    static std::optional<NovelDetails> fromJson(const JobMessage& json);
    bool operator==(const NovelDetails&) const = default;
};

}  // namespace tomeloom::protocol
