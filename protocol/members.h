#pragma once
// What every typed message and record is read from and written to: a JSON object whose members
// keep their places. A message or a record may come from another version of the program with
// members this one does not know, or with a known member of a type it does not expect; both
// are kept as they came and written back where they stood, so that what is read and written
// again (a history entry above all) keeps its bytes.
//
//     MemberReader in(json);
//     record.novelName = in.text("novel_name");
//     record.other = in.rest();
//     ...
//     MemberWriter out(record.other);
//     out.put("novel_name", record.novelName);
//     return std::move(out).finish();
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/job_message.h"

namespace tomeloom::protocol {

// The members a typed message did not take, and the order of all its members as it came.
struct OtherMembers {
    // Every member's name in the order read; empty for a message made here.
    std::vector<std::string> order;
    // The members not taken, in their order.
    JobMessage extra = JobMessage::object();
    // The known members that came with a type the reader did not take, in the order asked for.
    std::vector<std::string> mistyped;

    // Two messages are the same whatever order their members came in.
    bool operator==(const OtherMembers& other) const { return extra == other.extra; }
};

class MemberReader {
public:
    explicit MemberReader(const JobMessage& object);

    bool isObject() const { return object_.is_object(); }
    // A member is taken only when it has the type asked for; else it stays with rest().
    std::optional<QString> text(const char* name);
    std::optional<std::int64_t> integer(const char* name);
    std::optional<bool> boolean(const char* name);
    // An array of texts only.
    std::optional<QStringList> texts(const char* name);
    std::optional<JobMessage> object(const char* name);
    // A list of lists of texts (the hits of a search result).
    std::optional<HitList> hits(const char* name);

    OtherMembers rest() const;

private:
    const JobMessage* find(const char* name);
    void take(const char* name) { taken_.emplace_back(name); }

    const JobMessage& object_;
    std::vector<std::string> taken_;
    std::vector<std::string> mistyped_;
};

class MemberWriter {
public:
    explicit MemberWriter(const OtherMembers& other) : other_(other) {}

    void put(const char* name, JobMessage value);
    void put(const char* name, const char* value) { put(name, JobMessage(value)); }
    void put(const char* name, const std::string& value) { put(name, JobMessage(value)); }
    void put(const char* name, const QString& value) { put(name, JobMessage(toUtf8(value))); }
    void put(const char* name, int value) { put(name, JobMessage(value)); }
    void put(const char* name, std::int64_t value) { put(name, JobMessage(value)); }
    void put(const char* name, bool value) { put(name, JobMessage(value)); }
    void put(const char* name, const QStringList& values);
    void put(const char* name, const HitList& hits);
    template <typename T>
    void put(const char* name, const std::optional<T>& value) {
        if (value)
            put(name, *value);
    }

    // The members where they came (known ones with their new values), then the known members
    // that are new in the order put, then the unknown members added since.
    JobMessage finish() &&;

private:
    const OtherMembers& other_;
    std::vector<std::pair<std::string, JobMessage>> known_;
};

// The typed form of a "type" member, for the readers of one message type.
bool hasType(const JobMessage& message, const char* type);

}  // namespace tomeloom::protocol
