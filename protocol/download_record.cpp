/*
 * Maps a download record to and from JSON and offers cheaper looks at single members for code that
 * walks a long history. Reading is lenient: a member that is absent or of the wrong kind leaves
 * its field empty instead of refusing the record. mistypedRecordMember() reports such wrong kinds
 * separately, and recordName() and recordStartTime() go straight to the JSON without building a
 * record.
 */
#include "protocol/download_record.h"

#include "protocol/download_control.h"

namespace tomeloom::protocol {

// Sets ten members and leaves the rest without a value, so a caller adds mode, conversion or a
// chapter range afterwards, before toJson().
DownloadRecord DownloadRecord::started(const QString& name, const QString& url,
                                       const QString& source, const QString& startTime) {
    DownloadRecord record;
    record.type = QString::fromLatin1(kTypeDownload);
    record.rowNum = 0;
    record.downloadFlag = static_cast<int>(InProgress);
    record.novelName = name;
    record.novelUrl = url;
    record.novelSource = source;
    record.startTime = startTime;
    record.endTime = QStringLiteral("--");
    record.size = QStringLiteral("--");
    record.novelPath = QStringLiteral("--");
    return record;
}

// The type comes from the field and is not fixed here, unlike in the control messages, because a
// record may have been read from an entry that names none.
JobMessage DownloadRecord::toJson() const {
    MemberWriter out(other);
    out.put("type", type);
    out.put("row_num", rowNum);
    out.put("download_flag", downloadFlag);
    out.put("novel_name", novelName);
    out.put("novel_url", novelUrl);
    out.put("novel_source", novelSource);
    out.put("startTime", startTime);
    out.put("endTime", endTime);
    out.put("size", size);
    out.put("novel_path", novelPath);
    out.put("novel_author", novelAuthor);
    out.put("mode", mode);
    out.put("conversion", conversion);
    out.put(kMemberChapterRange, chapterRange);
    out.put("missing", missing);
    out.put("missing_chapters", missingChapters);
    out.put("missing_reasons", missingReasons);
    out.put("new_chapters", newChapters);
    out.put("epub_path", epubPath);
    out.put("epub_error", epubError);
    out.put("cancelled", cancelled);
    out.put(kFailureReasonMember, failureReason);
    out.put("novel_details", novelDetails);
    return std::move(out).finish();
}

// Each field read here has its counterpart in toJson() under the same name; a new member needs
// both lines, or it is read and then lost on writing.
std::optional<DownloadRecord> DownloadRecord::fromJson(const JobMessage& json) {
    if (!json.is_object())
        return std::nullopt;
    MemberReader in(json);
    DownloadRecord record;
    record.type = in.text("type");
    record.rowNum = in.integer("row_num");
    record.downloadFlag = in.integer("download_flag");
    record.novelName = in.text("novel_name");
    record.novelUrl = in.text("novel_url");
    record.novelSource = in.text("novel_source");
    record.startTime = in.text("startTime");
    record.endTime = in.text("endTime");
    record.size = in.text("size");
    record.novelPath = in.text("novel_path");
    record.novelAuthor = in.text("novel_author");
    record.mode = in.text("mode");
    record.conversion = in.text("conversion");
    record.chapterRange = in.text(kMemberChapterRange);
    record.missing = in.integer("missing");
    record.missingChapters = in.texts("missing_chapters");
    record.missingReasons = in.texts("missing_reasons");
    record.newChapters = in.integer("new_chapters");
    record.epubPath = in.text("epub_path");
    record.epubError = in.text("epub_error");
    record.cancelled = in.boolean("cancelled");
    record.failureReason = in.text(kFailureReasonMember);
    record.novelDetails = in.object("novel_details");
    // Taken after the last read, since rest() returns what the reads before it left over.
    record.other = in.rest();
    return record;
}

// The values read are thrown away; what counts is the list of mistyped members the reader keeps
// meanwhile. With "row_num":"3" and "size":7 in an entry, row_num is read first, so the answer is
// that name with the value "3". A mistyped member that is not read here, such as epub_path, goes
// unreported.
std::optional<std::pair<std::string, JobMessage>> mistypedRecordMember(const JobMessage& json) {
    if (!json.is_object())
        return std::nullopt;
    // Read as fromJson() reads them, member by member: each history entry is checked as it is
    // read, and a long history should not pay for a whole record each.
    MemberReader in(json);
    in.text("type");
    in.integer("row_num");
    in.integer("download_flag");
    in.text("novel_name");
    in.text("novel_url");
    in.text("novel_source");
    in.text("startTime");
    in.text("endTime");
    in.text("size");
    in.text("novel_path");
    in.integer("missing");
    in.texts("missing_chapters");
    in.boolean("cancelled");
    in.integer("new_chapters");
    in.object("novel_details");
    // Only the members that every reader relies on count; the first of them in this order.
    const std::vector<std::string> mistyped = in.rest().mistyped;
    if (mistyped.empty())
        return std::nullopt;
    // at() finds the member, because a name gets into the list only by being present with the
    // wrong type.
    return std::make_pair(mistyped.front(), json.at(mistyped.front()));
}

// A name that is an empty text is returned as such; only a missing or non-text one gives nothing.
std::optional<std::string> recordName(const JobMessage& json) {
    const auto found = json.is_object() ? json.find("novel_name") : json.end();
    if (found == json.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// Here an absent, a non-text and an empty start time all give the same empty string, so a caller
// cannot tell them apart.
std::string recordStartTime(const JobMessage& json) {
    const auto found = json.is_object() ? json.find("startTime") : json.end();
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace tomeloom::protocol
