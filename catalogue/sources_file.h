#pragma once
// Site rules as data: "sources.json" in the working folder lets a user mend a site whose pages
// changed, or add one, without a new build.
//
// The file is a JSON list of site rows. Each row names its site in "site" and carries any of the
// catalogue's own field names (those of SearchRule and ChapterRule, `isPaging` as an object with
// `page_xpath` and `code_reg`). A row for a built-in site replaces the fields it names and keeps
// the others; a row for a new site adds it after the built-in ones, and must then name every
// field that has no meaning when empty. exportSources() writes the built-in catalogue in exactly
// this form, so a user starts from a complete file.
//
// Every row is checked before it is used: unknown field, wrong type, an XPath or regular
// expression that does not compile (a regular expression also needs its capture group), a search
// address template without its "{}". A row with any fault is skipped whole and the built-in row
// stays in force; a file that is not a JSON list at all changes nothing.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

#include "catalogue/novel_source_data.h"

namespace tomeloom {

inline constexpr char kSourcesFileName[] = "sources.json";

// One fault of one row: its place in the file (from 1), the site it names (empty when it names
// none), the field (empty when the row as a whole is wrong) and why.
struct SourcesFault {
    int row = 0;
    QString site;
    QString field;
    QString reason;
};

struct LoadedSources {
    SearchRuleTable search;
    ChapterRuleTable chapters;
    // The faults of the rows that were skipped, in file order.
    std::vector<SourcesFault> faults;
    // Set when the file could not be used at all (not JSON, not a list); the tables are then the
    // built-in ones.
    QString fileError;
};

// The built-in tables with the rows of `json` applied.
LoadedSources loadSources(const QByteArray& json, const SearchRuleTable& builtinSearch,
                          const ChapterRuleTable& builtinChapters);

// The tables as a loadable file: one row per site in the order of `search`, UTF-8, indented.
// No-break spaces are written as "\u00a0" so that an editor does not turn them into spaces.
QByteArray exportSources(const SearchRuleTable& search, const ChapterRuleTable& chapters);

// The texts a user is shown and the log is given for what went wrong with a file.
QStringList describeFaults(const LoadedSources& loaded);

}  // namespace tomeloom
