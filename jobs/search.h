#pragma once
// The search of one site: its result pages read with the site's rules into a list of hits. A
// search of every site is the caller's loop over this, one site a thread.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <mutex>
#include <optional>

#include "catalogue/novel_source_data.h"
#include "protocol/job_message.h"

namespace tomeloom::jobs {

// The User-Agent every search request carries.
QMap<QString, QString> searchHeaders();

// Which site is searched and by what rules; the built-in catalogue where no table is given.
struct SearchRequest {
    QString site;
    QString keyword;
    QMap<QString, QString> headers = searchHeaders();
    const SearchRuleTable* searchRules = nullptr;
    const ChapterRuleTable* chapterRules = nullptr;
    // The title is also searched in the other Chinese script, and the hits of that search whose
    // book is not listed yet follow those of the title as typed.
    bool alsoOtherScript = false;
};

// Why a site could not be searched, and the box a search of that site alone shows for it.
struct SearchFailure {
    QString reason;
    QString boxText;
};

// Where the hits of a search go: the result pages are read on several threads at once, and each
// page joins as one block.
class HitSink {
public:
    HitSink(HitList& hits, std::mutex& lock) : hits_(hits), lock_(lock) {}
    void add(const HitList& block);
    // The hits of `block` whose book (its address) is not listed yet.
    void addNew(const HitList& block);
    bool empty() const;
    void clear();

private:
    HitList& hits_;
    std::mutex& lock_;
};

// Reads every result page of the site for the keyword into `hits` (emptied first), echoing and
// logging as a search job does; then, when asked, for the keyword in the other script. Nothing
// when the site was searched, whether or not it listed anything; the search in the other script
// only adds hits, and its failure is logged, never the site's.
std::optional<SearchFailure> searchSite(const SearchRequest& request, HitSink& hits);

// Reads one further result page, fetched here, into `hits`.
void fetchResultPage(const SearchRequest& request, const QString& pageUrl, HitSink& hits);
// Reads a result page from an answer already received; relative hit links are resolved against
// `pageUrl`, the address it came from.
void readResultPage(const SearchRequest& request, const QByteArray& answer, const QString& pageUrl,
                    HitSink& hits);

}  // namespace tomeloom::jobs
