/*
 * Applies a JSON list of site rows to copies of the built-in search and chapter tables, and writes
 * such tables back out as JSON. Both directions go by the one field table in fields(), which ties
 * each JSON key to a rule member and a kind. For each row, loadSources() copies the site's present
 * rules, lets RowReader check and overwrite them, and stores the copy only if no fault came back,
 * so a bad row changes nothing while its neighbours still apply. describeFaults() turns the
 * collected faults into texts for the user.
 */
#include "catalogue/sources_file.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace tomeloom {
namespace {

using Json = nlohmann::ordered_json;

struct SiteRules {
    SearchRule search;
    ChapterRule chapter;
};

// Decides which JSON type a field accepts, which check its text goes through and how it is
// exported. Template text is stored by read() as it stands; its {} slot is checked in apply(),
// since that depends on re_method too.
enum class Kind { Text, XPath, Regex, Template, Flag, TextList, Paging, Number };

// One field a row may name: its kind, whether a new site must name it (those whose empty value
// has no meaning), and where it lives.
struct Field {
    const char* name;
    Kind kind;
    bool neededByNewSite;
    // At most one member pointer is set, and it must fit the kind, because read() and
    // exportSources() rely on it. Paging sets none, as its code goes straight to isPaging. The
    // table below fills this struct by position, so a member put in the middle would shift the
    // later values.
    QString SearchRule::*searchText = nullptr;
    QString ChapterRule::*chapterText = nullptr;
    bool SearchRule::*searchFlag = nullptr;
    bool ChapterRule::*chapterFlag = nullptr;
    QStringList ChapterRule::*chapterList = nullptr;
    // Left out of an exported row while empty: a field no built-in site needs.
    bool exportedWhenEmpty = true;
    // A whole number within these bounds; left out of an exported row while unset.
    std::optional<int> ChapterRule::*chapterNumber = nullptr;
    // Both bounds are inclusive and must not be negative, as read() casts them to unsigned for one
    // of its comparisons.
    int least = 0;
    int most = 0;
};

Field searchText(const char* name, Kind kind, bool needed, QString SearchRule::*member) {
    return Field{name, kind, needed, member, nullptr, nullptr, nullptr};
}
Field chapterText(const char* name, Kind kind, bool needed, QString ChapterRule::*member) {
    return Field{name, kind, needed, nullptr, member, nullptr, nullptr};
}
Field chapterNumber(const char* name, std::optional<int> ChapterRule::*member, int least,
                    int most) {
    Field field{name, Kind::Number, false};
    field.chapterNumber = member;
    field.least = least;
    field.most = most;
    return field;
}
// A field of the book's details: most sites give them in their meta tags, so no built-in row
// names one.
Field detailXPath(const char* name, QString ChapterRule::*member) {
    Field field = chapterText(name, Kind::XPath, false, member);
    field.exportedWhenEmpty = false;
    return field;
}

// In the order a row is written: the search fields, then the chapter fields. The chapter list
// and the chapter text may be left to the page families the spider recognises.
const std::vector<Field>& fields() {
    // Built on first use and never changed, so the pointers fieldNamed() hands out stay good from
    // then on.
    static const std::vector<Field> all = {
        searchText("re_method", Kind::Text, true, &SearchRule::re_method),
        searchText("html_coding", Kind::Text, true, &SearchRule::html_coding),
        searchText("re_url", Kind::Template, true, &SearchRule::re_url),
        searchText("re_field", Kind::Text, true, &SearchRule::re_field),
        Field{"isByte", Kind::Flag, false, nullptr, nullptr, &SearchRule::isByte, nullptr},
        searchText("novel_list_name_xpath", Kind::XPath, true, &SearchRule::novel_list_name_xpath),
        searchText("novel_list_url_xpath", Kind::XPath, true, &SearchRule::novel_list_url_xpath),
        searchText("novel_author_xpath", Kind::XPath, false, &SearchRule::novel_author_xpath),
        searchText("novel_latestChapter_xpath", Kind::XPath, false,
                   &SearchRule::novel_latestChapter_xpath),
        searchText("novel_updateTime_xpath", Kind::XPath, false,
                   &SearchRule::novel_updateTime_xpath),
        searchText("dispose_name", Kind::Regex, false, &SearchRule::dispose_name),
        searchText("dispose_author", Kind::Regex, false, &SearchRule::dispose_author),
        searchText("dispose_latestChapter", Kind::Regex, false, &SearchRule::dispose_latestChapter),
        searchText("dispose_updateTime", Kind::Regex, false, &SearchRule::dispose_updateTime),
        searchText("dispose_url", Kind::Regex, false, &SearchRule::dispose_url),
        searchText("base_url", Kind::Text, false, &SearchRule::base_url),
        searchText("other_str", Kind::Text, false, &SearchRule::other_str),
        Field{"isPaging", Kind::Paging, false},
        chapterText("s_domain", Kind::Text, true, &ChapterRule::s_domain),
        chapterText("s_url_xpath", Kind::XPath, false, &ChapterRule::s_url_xpath),
        Field{"s_self_url", Kind::Flag, false, nullptr, nullptr, nullptr, &ChapterRule::s_self_url},
        chapterText("s_base_url", Kind::Text, false, &ChapterRule::s_base_url),
        chapterText("s_other_str", Kind::Text, false, &ChapterRule::s_other_str),
        chapterText("s_chapter_name_xpath", Kind::XPath, false, &ChapterRule::s_chapter_name_xpath),
        chapterText("s_chapter_content_xpath", Kind::XPath, false,
                    &ChapterRule::s_chapter_content_xpath),
        Field{"s_replace", Kind::TextList, false, nullptr, nullptr, nullptr, nullptr,
              &ChapterRule::s_replace},
        Field{"s_throttle_markers", Kind::TextList, false, nullptr, nullptr, nullptr, nullptr,
              &ChapterRule::s_throttle_markers, false},
        // No more at once than the engine's own eight: a row slows a site down, never speeds it
        // up. A minute between two requests already stretches a long book over a day.
        chapterNumber("s_concurrency", &ChapterRule::s_concurrency, 1, 8),
        chapterNumber("s_delay_ms", &ChapterRule::s_delay_ms, 0, 60000),
        detailXPath("s_author_xpath", &ChapterRule::s_author_xpath),
        detailXPath("s_category_xpath", &ChapterRule::s_category_xpath),
        detailXPath("s_status_xpath", &ChapterRule::s_status_xpath),
        detailXPath("s_description_xpath", &ChapterRule::s_description_xpath),
        detailXPath("s_cover_xpath", &ChapterRule::s_cover_xpath),
    };
    return all;
}

const Field* fieldNamed(const std::string& name) {
    for (const Field& field : fields())
        if (name == field.name)
            return &field;
    return nullptr;
}

// Null for a field that holds no text. Callers dereference the result unchecked, so they ask only
// for Text, XPath, Regex and Template fields.
QString* textOf(const Field& field, SiteRules& rules) {
    if (field.searchText)
        return &(rules.search.*field.searchText);
    if (field.chapterText)
        return &(rules.chapter.*field.chapterText);
    return nullptr;
}
// Only for Flag fields: without a search pointer it takes the chapter one for granted, and
// following a null member pointer is undefined.
bool* flagOf(const Field& field, SiteRules& rules) {
    if (field.searchFlag)
        return &(rules.search.*field.searchFlag);
    return &(rules.chapter.*field.chapterFlag);
}

// Throws when the value is not a string. No caller catches that, so each tests is_string() first,
// directly or through siteFault().
QString fromJson(const Json& value) {
    return QString::fromStdString(value.get<std::string>());
}
std::string toJson(const QString& text) {
    return text.toStdString();
}

// Replaces libxml2's default handler, which prints to stderr; the fault reaches the user through
// the returned text instead.
void ignoreGenericError(void*, const char*, ...) {}

// libxml2 tells a compile error by its code and the place in the expression, with no text.
struct XPathCompileError {
    bool seen = false;
    int offset = 0;
};

void captureError(void* user, xmlErrorPtr error) {
    auto* seen = static_cast<XPathCompileError*>(user);
    // Keeps the first error only. For an XPath error int1 holds the offset in bytes of the UTF-8
    // source, not in characters.
    if (!seen->seen && error != nullptr) {
        seen->seen = true;
        seen->offset = error->int1;
    }
}

// Why libxml2 cannot compile the expression; empty when it can.
QString xpathFault(const QString& expression) {
    // The parser needs initialising once per process, but the generic handler is set on each call
    // because threaded builds of libxml2 keep it per thread.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    std::unique_ptr<xmlXPathContext, void (*)(xmlXPathContext*)> context(
        xmlXPathNewContext(nullptr), xmlXPathFreeContext);
    if (!context)
        return QStringLiteral("out of memory");
    XPathCompileError error;
    context->error = captureError;
    context->userData = &error;
    const QByteArray source = expression.toUtf8();
    std::unique_ptr<xmlXPathCompExpr, void (*)(xmlXPathCompExpr*)> compiled(
        xmlXPathCtxtCompile(context.get(), reinterpret_cast<const xmlChar*>(source.constData())),
        xmlXPathFreeCompExpr);
    if (compiled)
        return QString();
    // Without a usable offset the fault is still reported, just with no position. An offset equal
    // to the size is allowed, as an expression that breaks off fails right at its end.
    if (!error.seen || error.offset < 0 || error.offset > source.size())
        return QStringLiteral("XPath 表达式无法编译");
    // Decoding the bytes before the error turns the byte offset into a character position, and at
    // + 1 counts from one. For //书[ with an offset of 6, those bytes decode to 4 characters and
    // the text says 5.
    const qsizetype at = QString::fromUtf8(source.left(error.offset)).size();
    return QStringLiteral("XPath 表达式无法编译（第 %1 个字符处出错）").arg(at + 1);
}

// The search job takes the first capture group of every match, as the built-in rules expect.
QString regexFault(const QString& pattern) {
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid())
        return QStringLiteral("正则表达式无法编译（%1）").arg(expression.errorString());
    // Tested after validity, because captureCount() is -1 for a broken pattern and that would hide
    // the real error text. The pattern \d+ has 0 groups and is refused, (\d+) has 1 and passes; a
    // (?:...) group does not count.
    if (expression.captureCount() < 1)
        return QStringLiteral("正则表达式没有捕获组");
    return QString();
}

// Checks one row and, when it is sound, applies it to `rules`.
class RowReader {
public:
    // Keeps references, so row and rules must outlive the reader. Sound fields are written to
    // rules even when another field is bad, so the caller passes a copy and drops it if apply()
    // returns a fault.
    RowReader(const Json& row, SiteRules& rules, bool isNew)
        : row_(row), rules_(rules), isNew_(isNew) {}

    // Returns pairs of field and reason, empty when the row is sound. It carries on after a fault,
    // so one load can report several bad fields of a row. Call it once per reader, as faults_ is
    // not cleared.
    std::vector<std::pair<QString, QString>> apply() {
        std::map<std::string, bool> named;
        for (const auto& [name, value] : row_.items()) {
            if (name == "site")
                continue;
            const Field* field = fieldNamed(name);
            if (!field) {
                fault(QString::fromStdString(name), QStringLiteral("未知字段"));
                continue;
            }
            // Noted before the value is read, so a field with a bad value is reported for that
            // value and not also as missing.
            named[name] = true;
            read(*field, value);
        }
        // An existing site inherits what its row leaves out, so only a new one is held to the
        // required fields.
        if (isNew_)
            for (const Field& field : fields())
                if (field.neededByNewSite && !named.count(field.name))
                    fault(QString::fromLatin1(field.name), QStringLiteral("新网站必须给出此字段"));
        // A "get" search fills the keyword into the address, so the address needs its slot.
        const SearchRule& search = rules_.search;
        // Runs after the fields are applied and so sees the merged result: a row that only
        // switches re_method to get is checked against the address the site already had. A row for
        // an existing site that names neither field skips this.
        if ((isNew_ || named.count("re_url") || named.count("re_method")) &&
            search.re_method == QLatin1String("get") &&
            !search.re_url.contains(QStringLiteral("{}")))
            fault(QStringLiteral("re_url"), QStringLiteral("GET 搜索的网址模板缺少占位符 {}"));
        return faults_;
    }

private:
    void fault(const QString& field, const QString& reason) { faults_.emplace_back(field, reason); }

    void read(const Field& field, const Json& value) {
        const QString name = QString::fromLatin1(field.name);
        switch (field.kind) {
            case Kind::Text:
            case Kind::XPath:
            case Kind::Regex:
            case Kind::Template: {
                if (!value.is_string()) {
                    fault(name, QStringLiteral("类型不对，应为文本"));
                    return;
                }
                const QString text = fromJson(value);
                // An empty string skips the compile checks and is stored, which is how a row
                // clears a built-in XPath or pattern.
                if (!text.isEmpty() && field.kind == Kind::XPath)
                    if (const QString why = xpathFault(text); !why.isEmpty())
                        return fault(name, why);
                if (!text.isEmpty() && field.kind == Kind::Regex)
                    if (const QString why = regexFault(text); !why.isEmpty())
                        return fault(name, why);
                *textOf(field, rules_) = text;
                return;
            }
            case Kind::Flag:
                if (!value.is_boolean())
                    return fault(name, QStringLiteral("类型不对，应为 true 或 false"));
                *flagOf(field, rules_) = value.get<bool>();
                return;
            case Kind::TextList: {
                if (!value.is_array())
                    return fault(name, QStringLiteral("类型不对，应为文本列表"));
                // Built aside and assigned only once each item has proved to be text. It replaces
                // the site's list rather than adding to it.
                QStringList list;
                for (const Json& item : value) {
                    if (!item.is_string())
                        return fault(name, QStringLiteral("类型不对，列表中只能有文本"));
                    list << fromJson(item);
                }
                rules_.chapter.*field.chapterList = list;
                return;
            }
            case Kind::Paging:
                readPaging(value);
                return;
            case Kind::Number: {
                // 2.0 and "2" are not whole numbers as JSON has them; nor is true.
                if (!value.is_number_integer())
                    return fault(name, QStringLiteral("类型不对，应为整数"));
                // JSON's positive numbers come unsigned, and may not fit a signed one.
                const bool inRange =
                    value.is_number_unsigned()
                        ? value.get<std::uint64_t>() >= static_cast<std::uint64_t>(field.least) &&
                              value.get<std::uint64_t>() <= static_cast<std::uint64_t>(field.most)
                        : value.get<std::int64_t>() >= field.least &&
                              value.get<std::int64_t>() <= field.most;
                if (!inRange)
                    return fault(name, QStringLiteral("超出范围，应为 %1 到 %2 之间的整数")
                                           .arg(field.least)
                                           .arg(field.most));
                // The range test has placed the value between two ints, so neither the signed read
                // nor the cast can change it.
                rules_.chapter.*field.chapterNumber = static_cast<int>(value.get<std::int64_t>());
                return;
            }
        }
    }

    void readPaging(const Json& value) {
        if (!value.is_object())
            return fault(QStringLiteral("isPaging"), QStringLiteral("类型不对，应为对象"));
        // Starts blank, not from the site's present rule, so the object replaces the whole rule:
        // {} empties it, and naming just one of the two members is refused below even if the site
        // already had both.
        PagingRule paging;
        // faults_ may already hold faults of earlier fields, so only growth from here on means
        // that this object is bad.
        const std::size_t faultsBefore = faults_.size();
        for (const auto& [name, member] : value.items()) {
            const QString qualified = QStringLiteral("isPaging.") + QString::fromStdString(name);
            const bool isXPath = name == "page_xpath";
            if (!isXPath && name != "code_reg") {
                fault(qualified, QStringLiteral("未知字段"));
                continue;
            }
            if (!member.is_string()) {
                fault(qualified, QStringLiteral("类型不对，应为文本"));
                continue;
            }
            const QString text = fromJson(member);
            const QString why = text.isEmpty() ? QString()
                                : isXPath      ? xpathFault(text)
                                               : regexFault(text);
            if (!why.isEmpty()) {
                fault(qualified, why);
                continue;
            }
            (isXPath ? paging.page_xpath : paging.code_reg) = text;
        }
        // Leaves before the pair test, since a member rejected above stayed empty and would draw a
        // second, misleading fault.
        if (faults_.size() != faultsBefore)
            return;
        if (paging.page_xpath.isEmpty() != paging.code_reg.isEmpty())
            return fault(QStringLiteral("isPaging"),
                         QStringLiteral("page_xpath 与 code_reg 须同时给出或同时为空"));
        rules_.search.isPaging = paging;
    }

    const Json& row_;
    SiteRules& rules_;
    bool isNew_ = false;
    std::vector<std::pair<QString, QString>> faults_;
};

// Why a row cannot name this site; empty when it can.
QString siteFault(const Json& site) {
    if (!site.is_string() || site.get<std::string>().empty())
        return QStringLiteral("缺少网站名（site）");
    const QString name = fromJson(site);
    // The crawl parameter joins the site key and the novel name with "|".
    if (name.contains(QLatin1Char('|')))
        return QStringLiteral("网站名不能含有“|”");
    if (name == QStringLiteral("全部网站"))
        return QStringLiteral("“全部网站”是保留的名称");
    return QString();
}

}  // namespace

// The tables returned are complete in each case: built-in rows first in their own order, then new
// sites in file order. fileError means the file as a whole was unusable; other problems go to
// faults row by row.
LoadedSources loadSources(const QByteArray& json, const SearchRuleTable& builtinSearch,
                          const ChapterRuleTable& builtinChapters) {
    LoadedSources out;
    // Filled first so that both early returns below hand back the built-in tables unchanged.
    out.search = builtinSearch;
    out.chapters = builtinChapters;
    Json rows;
    try {
        rows = Json::parse(json.constData(), json.constData() + json.size());
    } catch (const Json::exception& error) {
        out.fileError = QStringLiteral("不是 JSON（%1）").arg(QString::fromUtf8(error.what()));
        return out;
    }
    if (!rows.is_array()) {
        out.fileError = QStringLiteral("应为网站规则的列表（[...]）");
        return out;
    }

    std::vector<SearchRuleTable::Row> search(builtinSearch.begin(), builtinSearch.end());
    std::vector<ChapterRuleTable::Row> chapters(builtinChapters.begin(), builtinChapters.end());
    int number = 0;
    for (const Json& row : rows) {
        // Counted before the checks, so skipped rows keep their place and the number is the
        // entry's position in the list, from 1.
        ++number;
        if (!row.is_object()) {
            out.faults.push_back(
                {number, QString(), QString(), QStringLiteral("应为对象（{...}）")});
            continue;
        }
        const auto site = row.find("site");
        const QString why = site == row.end() ? siteFault(Json()) : siteFault(*site);
        if (!why.isEmpty()) {
            out.faults.push_back({number, QString(), QStringLiteral("site"), why});
            continue;
        }
        const QString key = fromJson(*site);
        // Looked up in the working copies, not the built-in tables, so a second row for a site
        // builds on the first, and a site added earlier in the file is no longer new. The search
        // is repeated for each row because emplace_back() may move the vectors' storage.
        auto searchRow = std::find_if(search.begin(), search.end(),
                                      [&](const auto& r) { return r.first == key; });
        auto chapterRow = std::find_if(chapters.begin(), chapters.end(),
                                       [&](const auto& r) { return r.first == key; });
        const bool isNew = searchRow == search.end() || chapterRow == chapters.end();
        SiteRules rules;
        // An existing site starts from its present rules, so its row need only name what changes;
        // a new one starts from the defaults.
        if (!isNew)
            rules = SiteRules{searchRow->second, chapterRow->second};
        const auto faults = RowReader(row, rules, isNew).apply();
        if (!faults.empty()) {
            for (const auto& [field, reason] : faults)
                out.faults.push_back({number, key, field, reason});
            continue;
        }
        if (isNew) {
            search.emplace_back(key, rules.search);
            chapters.emplace_back(key, rules.chapter);
        } else {
            searchRow->second = rules.search;
            chapterRow->second = rules.chapter;
        }
    }
    out.search = SearchRuleTable(std::move(search));
    out.chapters = ChapterRuleTable(std::move(chapters));
    return out;
}

// Writes the form loadSources() reads, one row per search rule in table order. ordered_json keeps
// keys as inserted, so site comes first and the others follow the order of fields().
QByteArray exportSources(const SearchRuleTable& search, const ChapterRuleTable& chapters) {
    Json rows = Json::array();
    for (const auto& [key, searchRule] : search) {
        const ChapterRule* chapterRule = chapters.find(key);
        SiteRules rules{searchRule, chapterRule ? *chapterRule : ChapterRule{}};
        Json row = Json::object();
        row["site"] = toJson(key);
        for (const Field& field : fields()) {
            switch (field.kind) {
                case Kind::Flag:
                    row[field.name] = *flagOf(field, rules);
                    break;
                case Kind::TextList: {
                    const QStringList& texts = rules.chapter.*field.chapterList;
                    // Leaving the key out loses nothing for a new site, whose list is empty by
                    // default.
                    if (texts.isEmpty() && !field.exportedWhenEmpty)
                        break;
                    Json list = Json::array();
                    for (const QString& text : texts)
                        list.push_back(toJson(text));
                    row[field.name] = list;
                    break;
                }
                case Kind::Paging: {
                    Json paging = Json::object();
                    // An empty rule is written as {}, which readPaging() takes back as an empty
                    // rule.
                    if (!rules.search.isPaging.empty()) {
                        paging["page_xpath"] = toJson(rules.search.isPaging.page_xpath);
                        paging["code_reg"] = toJson(rules.search.isPaging.code_reg);
                    }
                    row[field.name] = paging;
                    break;
                }
                case Kind::Number:
                    // An unset number is left out rather than written as null, because read()
                    // accepts only integers for this kind.
                    if (const std::optional<int>& number = rules.chapter.*field.chapterNumber)
                        row[field.name] = *number;
                    break;
                default:
                    if (textOf(field, rules)->isEmpty() && !field.exportedWhenEmpty)
                        break;
                    row[field.name] = toJson(*textOf(field, rules));
            }
        }
        rows.push_back(row);
    }
    // A no-break space looks like a plain one in an editor, so it is written below as an escape
    // that parses back to the same character. In UTF-8 the byte C2 only ever starts a character,
    // so the pair cannot match across two others.
    QByteArray out = QByteArray::fromStdString(rows.dump(2));
    // JSON's structure is ASCII, so these bytes only ever stand inside a string.
    out.replace("\xC2\xA0", "\\u00a0");
    out += '\n';
    return out;
}

QStringList describeFaults(const LoadedSources& loaded) {
    QString file = QString::fromLatin1(kSourcesFileName);
    if (!loaded.fileError.isEmpty())
        return {
            QStringLiteral("%1 无法使用，网站规则没有任何改动：%2").arg(file, loaded.fileError)};
    QStringList out;
    // One text per fault, so a row with two bad fields gives two. Where no site name is known the
    // row number takes its place, counting entries of the list and not lines of the file.
    for (const SourcesFault& fault : loaded.faults) {
        QString text = fault.site.isEmpty()
                           ? QStringLiteral("%1：第 %2 行").arg(file).arg(fault.row)
                           : QStringLiteral("%1：网站“%2”").arg(file, fault.site);
        if (!fault.field.isEmpty())
            text += QStringLiteral("的字段 %1").arg(fault.field);
        text += QStringLiteral("：%1，这一行已跳过").arg(fault.reason);
        out << text;
    }
    return out;
}

}  // namespace tomeloom
