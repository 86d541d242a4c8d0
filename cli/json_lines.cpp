/*
 * Turns the structs of the command line's JSON output into JSON objects, one toJson for each kind
 * of line. Text goes in as UTF-8. An optional value either becomes null or leaves its member out,
 * and which of the two is part of what a script sees.
 */
#include "cli/json_lines.h"

namespace tomeloom::cli {

JobMessage SearchHitLine::toJson() const {
    JobMessage line = JobMessage::object();
    line["site"] = toUtf8(site);
    line["name"] = toUtf8(name);
    line["author"] = toUtf8(author);
    line["latest"] = toUtf8(latest);
    line["updated"] = toUtf8(updated);
    line["url"] = toUtf8(url);
    return line;
}

JobMessage UpdatedBookLine::toJson() const {
    JobMessage line = JobMessage::object();
    line["name"] = toUtf8(name);
    line["site"] = toUtf8(site);
    line["ok"] = ok;
    line["new_chapters"] = newChapters;
    line["missing"] = missing;
    // The member is there on success too, as null, so a script can read it without testing for it
    // first.
    line["failure"] = failure ? JobMessage(toUtf8(*failure)) : JobMessage();
    return line;
}

JobMessage UpdateSummaryLine::toJson() const {
    JobMessage line = JobMessage::object();
    line["summary"] = toUtf8(summary);
    line["books"] = books;
    line["updated"] = updated;
    line["new_chapters"] = newChapters;
    line["failed"] = failed;
    return line;
}

JobMessage ListedRecordLine::toJson() const {
    // Starts from the record's own members; those set below are added, or replace one of the same
    // name.
    JobMessage line = record.toJson();
    line["state"] = toUtf8(state);
    line["chapters_fetched"] = chaptersFetched ? JobMessage(*chaptersFetched) : JobMessage();
    line["chapters_total"] = chaptersTotal ? JobMessage(*chaptersTotal) : JobMessage();
    // A record of a book that lacks nothing may not say so; the line always does.
    if (!record.missing)
        line["missing"] = 0;
    // Unlike the chapter counts, these four are left out when unknown, not written as null.
    for (const auto& [key, value] :
         {std::pair{"author", author}, std::pair{"category", category},
          std::pair{"book_status", bookStatus}, std::pair{"description", description}})
        if (value)
            line[key] = toUtf8(*value);
    return line;
}

}  // namespace tomeloom::cli
