#pragma once
// The names of a download record's members where a reader has to say one: the window tells the
// user which member a record lacks, and finds again, under its name, a member that came with a
// type the typed record does not take. The book's details are listed in the order they are shown.
namespace tomeloom::protocol {

inline constexpr const char* kNovelNameMember = "novel_name";
inline constexpr const char* kDownloadFlagMember = "download_flag";
inline constexpr const char* kStartTimeMember = "startTime";
inline constexpr const char* kEndTimeMember = "endTime";
inline constexpr const char* kSizeMember = "size";
inline constexpr const char* kNovelPathMember = "novel_path";

// The members of a record's "novel_details": what the index page said of the book.
inline constexpr const char* kBookDetailMembers[] = {
    "author", "category", "status", "update_time", "latest_chapter", "description"};

}  // namespace tomeloom::protocol
