#pragma once
// The names of a download record's members where a reader has to say one: the window tells the
// user which member a record lacks, and finds again, under its name, a member that came with a
// type the typed record does not take.
namespace tomeloom::protocol {

inline constexpr const char* kNovelNameMember = "novel_name";
inline constexpr const char* kDownloadFlagMember = "download_flag";
inline constexpr const char* kStartTimeMember = "startTime";
inline constexpr const char* kEndTimeMember = "endTime";
inline constexpr const char* kSizeMember = "size";
inline constexpr const char* kNovelPathMember = "novel_path";

}  // namespace tomeloom::protocol
