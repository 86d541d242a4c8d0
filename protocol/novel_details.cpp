/*
 * Converts a book's details to and from JSON, where an absent field writes no member and a missing
 * member reads as an absent field.
 */
#include "protocol/novel_details.h"

namespace tomeloom::protocol {

JobMessage NovelDetails::toJson() const {
    MemberWriter out(other);
    out.put("author", author);
    out.put("category", category);
    out.put("status", status);
    out.put("update_time", updateTime);
    out.put("latest_chapter", latestChapter);
    out.put("description", description);
    return std::move(out).finish();
}

std::optional<NovelDetails> NovelDetails::fromJson(const JobMessage& json) {
    if (!json.is_object())
        return std::nullopt;
    MemberReader in(json);
    NovelDetails details;
    details.author = in.text("author");
    details.category = in.text("category");
    details.status = in.text("status");
    details.updateTime = in.text("update_time");
    details.latestChapter = in.text("latest_chapter");
    details.description = in.text("description");
    // Taken after all the reads, so it holds just what they left: unknown members, and known ones
    // that were not texts, which toJson() writes back unless the field has been set since.
    details.other = in.rest();
    return details;
}

}  // namespace tomeloom::protocol
