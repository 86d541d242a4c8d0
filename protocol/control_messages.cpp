/*
 * Turns the typed control messages into JSON and back. On the way out, toJson() starts a writer
 * from the members kept in other, adds the type and the struct's own fields, and finishes the
 * writer last. On the way in, fromJson() refuses a message of another type, reads the fields
 * through a MemberReader, and returns nothing when a required one is absent or of the wrong kind.
 * What it has not read is gathered by rest(), so that call comes after the reads. A member's name
 * must be the same in both directions.
 */
#include "protocol/control_messages.h"

#include <limits>

#include "protocol/download_control.h"
#include "protocol/download_turn.h"
#include "protocol/proxy_password_message.h"
#include "protocol/queue_reader.h"

namespace tomeloom::protocol {
namespace {

// Narrows a member to int without wrapping: a value outside the range of int, such as 3000000000,
// counts as no value, just as an absent member does. What follows from that is up to the caller:
// done, total and failed refuse the message, throttled_seconds falls back to 0.
std::optional<int> smallInteger(MemberReader& in, const char* name) {
    const auto value = in.integer(name);
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*value);
}

// Shared by the row message and siteCheckRowJson(), so the two list a row's members alike. A field
// added to SiteCheckRow has to be added here, in SiteCheckRowMessage::fromJson() and in its
// operator==.
void putRow(MemberWriter& out, const SiteCheckRow& row) {
    out.put("site", row.site);
    out.put("search", row.search);
    out.put("index", row.index);
    out.put("chapter", row.chapter);
    out.put("time", row.time);
    out.put("passed", JobMessage(row.passed));
}

}  // namespace

JobMessage DownloadProgress::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeDownloadProgress);
    out.put("novel_name", novelName);
    out.put("startTime", startTime);
    out.put("done", done);
    out.put("total", total);
    out.put("failed", failed);
    // Left out at 0 or below, and an absent member reads back as 0. A negative value therefore
    // does not survive the round trip: -5 is not written and comes back as 0.
    if (throttledSeconds > 0)
        out.put("throttled_seconds", throttledSeconds);
    return std::move(out).finish();
}

std::optional<DownloadProgress> DownloadProgress::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeDownloadProgress))
        return std::nullopt;
    MemberReader in(json);
    // The result is dropped because hasType() has already checked it; the read marks the type as
    // taken, so that rest() does not hand it back among the other members.
    in.text("type");
    const auto name = in.text("novel_name");
    const auto start = in.text("startTime");
    const auto done = smallInteger(in, "done");
    const auto total = smallInteger(in, "total");
    const auto failed = smallInteger(in, "failed");
    if (!name || !start || !done || !total || !failed)
        return std::nullopt;
    const int throttled = smallInteger(in, "throttled_seconds").value_or(0);
    // Filled by position. The four counts are all int, so swapping two of them, here or in the
    // struct, would still compile.
    return DownloadProgress{*name, *start, *done, *total, *failed, throttled, in.rest()};
}

JobMessage DownloadCancel::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeDownloadCancel);
    out.put("novel_name", novelName);
    out.put("startTime", startTime);
    return std::move(out).finish();
}

// Only the presence of the two texts is checked. Empty ones pass, which is what
// makeDownloadCancel() sends for a record without a name or start time.
std::optional<DownloadCancel> DownloadCancel::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeDownloadCancel))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto name = in.text("novel_name");
    const auto start = in.text("startTime");
    if (!name || !start)
        return std::nullopt;
    return DownloadCancel{*name, *start, in.rest()};
}

// One struct serves two message types: started picks the type, and mode goes out only with a
// waiting download, even if a started one has it set.
JobMessage DownloadTurn::toJson() const {
    MemberWriter out(other);
    out.put("type", started ? kTypeDownloadStarted : kTypeDownloadWaiting);
    out.put("novel_name", novelName);
    out.put("startTime", startTime);
    if (!started)
        out.put("mode", mode);
    return std::move(out).finish();
}

std::optional<DownloadTurn> DownloadTurn::fromJson(const JobMessage& json) {
    const bool started = hasType(json, kTypeDownloadStarted);
    // The second type is tested only when the first did not match, so past this point started
    // false means a waiting download.
    if (!started && !hasType(json, kTypeDownloadWaiting))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto name = in.text("novel_name");
    const auto start = in.text("startTime");
    if (!name || !start)
        return std::nullopt;
    // A waiting message without a mode is still accepted, since a plain download has none. For a
    // started message the member is not looked at.
    const auto mode = started ? std::nullopt : in.text("mode");
    return DownloadTurn{started, *name, *start, mode, in.rest()};
}

JobMessage QueueReader::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeQueueReader);
    out.put("queue", queue);
    out.put("reader", reader);
    return std::move(out).finish();
}

std::optional<QueueReader> QueueReader::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeQueueReader))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto queue = in.text("queue");
    const auto reader = in.text("reader");
    if (!queue || !reader)
        return std::nullopt;
    // The endpoints are plain UTF-8 strings in the struct, while the reader delivers QString.
    return QueueReader{toUtf8(*queue), toUtf8(*reader), in.rest()};
}

JobMessage ProxyPassword::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeProxyPassword);
    out.put(kProxyPasswordMember, password);
    return std::move(out).finish();
}

std::optional<ProxyPassword> ProxyPassword::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeProxyPassword))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto password = in.text(kProxyPasswordMember);
    // Tests whether the member is there, not whether it is empty: an empty password is a valid
    // message, the one that clears the kept password.
    if (!password)
        return std::nullopt;
    return ProxyPassword{*password, in.rest()};
}

JobMessage SiteCheckRequest::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeSiteCheck);
    out.put("check_id", checkId);
    out.put("keyword", keyword);
    return std::move(out).finish();
}

std::optional<SiteCheckRequest> SiteCheckRequest::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeSiteCheck))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto id = in.text("check_id");
    const auto keyword = in.text("keyword");
    if (!id || !keyword)
        return std::nullopt;
    return SiteCheckRequest{*id, *keyword, in.rest()};
}

JobMessage SiteCheckRowMessage::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeSiteCheckRow);
    out.put("check_id", checkId);
    putRow(out, row);
    return std::move(out).finish();
}

std::optional<SiteCheckRowMessage> SiteCheckRowMessage::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeSiteCheckRow))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    SiteCheckRowMessage message;
    const auto id = in.text("check_id");
    const auto site = in.text("site");
    const auto search = in.text("search");
    const auto index = in.text("index");
    const auto chapter = in.text("chapter");
    const auto time = in.text("time");
    const auto passed = in.boolean("passed");
    // For passed this asks whether a boolean was given, not what it says; a row that failed its
    // check (false) is read like one that passed.
    if (!id || !site || !search || !index || !chapter || !time || !passed)
        return std::nullopt;
    message.checkId = *id;
    message.row = SiteCheckRow{*site, *search, *index, *chapter, *time, *passed};
    message.other = in.rest();
    return message;
}

// Compares the row field by field; a field missing from this list would let two different rows
// count as equal.
bool SiteCheckRowMessage::operator==(const SiteCheckRowMessage& o) const {
    return checkId == o.checkId && row.site == o.row.site && row.search == o.row.search &&
           row.index == o.row.index && row.chapter == o.row.chapter && row.time == o.row.time &&
           row.passed == o.row.passed && other == o.other;
}

JobMessage SiteCheckDone::toJson() const {
    MemberWriter out(other);
    out.put("type", kTypeSiteCheckDone);
    out.put("check_id", checkId);
    out.put("passed", JobMessage(passed));
    return std::move(out).finish();
}

std::optional<SiteCheckDone> SiteCheckDone::fromJson(const JobMessage& json) {
    if (!hasType(json, kTypeSiteCheckDone))
        return std::nullopt;
    MemberReader in(json);
    in.text("type");
    const auto id = in.text("check_id");
    const auto passed = in.boolean("passed");
    // A check that ended with passed false is a complete message; only an absent or non-boolean
    // member is refused.
    if (!id || !passed)
        return std::nullopt;
    return SiteCheckDone{*id, *passed, in.rest()};
}

// Starts from an empty set of other members, so nothing but the row's six members comes out.
// Without a type the result is no message, and SiteCheckRowMessage::fromJson() does not take it
// back.
JobMessage siteCheckRowJson(const SiteCheckRow& row) {
    const OtherMembers none;
    MemberWriter out(none);
    putRow(out, row);
    return std::move(out).finish();
}

}  // namespace tomeloom::protocol
