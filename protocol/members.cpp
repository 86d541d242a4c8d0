/*
 * Reads typed members out of a JSON object and writes them back without losing what was not
 * understood. A MemberReader notes the name of a member it hands out; rest() then collects the
 * others along with the order of all names. A MemberWriter is given that remainder, gathers new
 * values through put(), and finish() merges the two in the old order. Call rest() after the last
 * read, since a member read later would also be in the remainder.
 */
#include "protocol/members.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace tomeloom::protocol {

// Only a reference is kept, so the object must outlive the reader.
MemberReader::MemberReader(const JobMessage& object) : object_(object) {}

const JobMessage* MemberReader::find(const char* name) {
    if (!object_.is_object())
        return nullptr;
    const auto found = object_.find(name);
    return found == object_.end() ? nullptr : &*found;
}

std::optional<QString> MemberReader::text(const char* name) {
    const JobMessage* value = find(name);
    if (!value)
        return std::nullopt;
    if (!value->is_string()) {
        mistyped_.emplace_back(name);
        return std::nullopt;
    }
    take(name);
    return fromUtf8(value->get_ref<const std::string&>());
}

// The JSON library stores a parsed 5 as unsigned and -3 as signed, so both forms are handled.
// 9223372036854775808 is one past the signed maximum: it gives nothing and stays with rest(), but
// is not listed as mistyped, as it is an integer after all. 1.5 or a text is listed.
std::optional<std::int64_t> MemberReader::integer(const char* name) {
    const JobMessage* value = find(name);
    if (!value)
        return std::nullopt;
    // A count too large for a signed number is read as unsigned: it stays as it came.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        take(name);
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    // is_number_integer() is true for unsigned numbers too; without the second test, one that is
    // too large would be converted here to a wrong value.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        take(name);
        return value->get<std::int64_t>();
    }
    if (!value->is_number_integer())
        mistyped_.emplace_back(name);
    return std::nullopt;
}

std::optional<bool> MemberReader::boolean(const char* name) {
    const JobMessage* value = find(name);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean()) {
        mistyped_.emplace_back(name);
        return std::nullopt;
    }
    take(name);
    return value->get<bool>();
}

std::optional<QStringList> MemberReader::texts(const char* name) {
    const JobMessage* value = find(name);
    if (!value)
        return std::nullopt;
    if (!value->is_array()) {
        mistyped_.emplace_back(name);
        return std::nullopt;
    }
    QStringList out;
    for (const auto& element : *value) {
        // An array of anything else is still an array: kept as it came.
        if (!element.is_string())
            return std::nullopt;
        out << fromUtf8(element.get_ref<const std::string&>());
    }
    take(name);
    return out;
}

std::optional<JobMessage> MemberReader::object(const char* name) {
    const JobMessage* value = find(name);
    if (!value)
        return std::nullopt;
    if (!value->is_object()) {
        mistyped_.emplace_back(name);
        return std::nullopt;
    }
    take(name);
    return *value;
}

// One entry or field of another type rejects the whole list, and nothing is noted as mistyped. The
// member is then still free to be read as another type, as SearchResult::fromJson does with
// "data".
std::optional<HitList> MemberReader::hits(const char* name) {
    const JobMessage* value = find(name);
    if (!value || !value->is_array())
        return std::nullopt;
    HitList out;
    for (const auto& entry : *value) {
        if (!entry.is_array())
            return std::nullopt;
        Hit hit;
        for (const auto& field : entry) {
            if (!field.is_string())
                return std::nullopt;
            hit << fromUtf8(field.get_ref<const std::string&>());
        }
        out << hit;
    }
    take(name);
    return out;
}

// A mistyped member was never taken, so it is in extra as well. For members type, x and size with
// type and size taken, order is type, x, size and extra holds only x.
OtherMembers MemberReader::rest() const {
    OtherMembers other;
    other.mistyped = mistyped_;
    if (!object_.is_object())
        return other;
    auto& extra = other.extra.get_ref<JobMessage::object_t&>();
    for (auto member = object_.begin(); member != object_.end(); ++member) {
        other.order.push_back(member.key());
        if (std::find(taken_.begin(), taken_.end(), member.key()) == taken_.end())
            extra.emplace_back(member.key(), member.value());
    }
    return other;
}

// Names are not checked for repeats here: when one is put twice, finish() writes the first value.
void MemberWriter::put(const char* name, JobMessage value) {
    known_.emplace_back(name, std::move(value));
}

void MemberWriter::put(const char* name, const QStringList& values) {
    JobMessage array = JobMessage::array();
    for (const QString& value : values)
        array.push_back(toUtf8(value));
    put(name, std::move(array));
}

void MemberWriter::put(const char* name, const HitList& hits) {
    JobMessage data = JobMessage::array();
    for (const Hit& hit : hits) {
        JobMessage fields = JobMessage::array();
        for (const QString& field : hit)
            fields.push_back(toUtf8(field));
        data.push_back(std::move(fields));
    }
    put(name, std::move(data));
}

// With order a, x, b, extra holding x = 1, and b = 2 and c = 3 put, the result is x = 1, b = 2, c
// = 3. The name a is dropped because nobody supplies a value for it, which is how an optional
// member that was cleared disappears. The call moves the values out, so a writer can finish only
// once.
JobMessage MemberWriter::finish() && {
    JobMessage out = JobMessage::object();
    auto& members = out.get_ref<JobMessage::object_t&>();
    std::unordered_set<std::string> written;
    const auto known = [this](const std::string& name) {
        return std::find_if(known_.begin(), known_.end(),
                            [&](const auto& member) { return member.first == name; });
    };
    const JobMessage& extra = other_.extra;
    const auto emit = [&](const std::string& name, JobMessage value) {
        if (written.insert(name).second)
            members.emplace_back(name, std::move(value));
    };
    for (const std::string& name : other_.order) {
        // A put value wins over an extra one of the same name, so a mistyped member is replaced in
        // its old place once its field is set.
        if (const auto mine = known(name); mine != known_.end()) {
            emit(name, std::move(mine->second));
        } else if (extra.is_object()) {
            const auto found = extra.find(name);
            if (found != extra.end())
                emit(name, *found);
        }
    }
    for (auto& [name, value] : known_)
        if (!written.count(name))
            emit(name, std::move(value));
    if (extra.is_object())
        for (auto member = extra.begin(); member != extra.end(); ++member)
            emit(member.key(), member.value());
    return out;
}

bool hasType(const JobMessage& message, const char* type) {
    return message.is_object() && messageType(message) == QLatin1String(type);
}

}  // namespace tomeloom::protocol
