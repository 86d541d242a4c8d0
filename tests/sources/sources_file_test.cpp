// Site rules as data: reading "sources.json", checking its rows, and the export that a user
// starts from.
#include "catalogue/sources_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "common/log.h"
#include "catalogue/novel_source_data.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using Json = nlohmann::ordered_json;

namespace {

// Lays the rows over the built-in tables, so whatever a row leaves out or gets wrong can be
// compared with the built-in rules. No file is touched.
LoadedSources load(const QByteArray& json) {
    return loadSources(json, builtinNovelSource(), builtinCrawlSource());
}

QByteArray bytes(const Json& json) {
    return QByteArray::fromStdString(json.dump());
}

// A complete row for a new site, taken from a built-in one as a user would from the export.
Json newSiteRow(const char* name) {
    // Exported anew on each call, so a test may change its row freely. The row brings the fields a
    // new site needs, which a partial row would not. Place 4 depends on the order of the built-in
    // catalogue.
    Json rows =
        Json::parse(exportSources(builtinNovelSource(), builtinCrawlSource()).toStdString());
    Json row = rows.at(4);  // 笔趣阁_biz
    row["site"] = name;
    return row;
}

}  // namespace

TEST(SourcesFile, ExportLoadsBackAsTheBuiltInCatalogue) {
    const QByteArray exported = exportSources(builtinNovelSource(), builtinCrawlSource());
    // No-break spaces stay visible to whoever edits the file.
    EXPECT_FALSE(exported.contains("\xC2\xA0"));
    EXPECT_TRUE(exported.contains("\\u00a0"));
    const LoadedSources loaded = load(exported);
    EXPECT_TRUE(loaded.fileError.isEmpty()) << loaded.fileError.toStdString();
    EXPECT_TRUE(loaded.faults.empty());
    EXPECT_TRUE(loaded.search == builtinNovelSource());
    EXPECT_TRUE(loaded.chapters == builtinCrawlSource());
    // Every row names every field, so it is a complete file to edit.
    const Json rows = Json::parse(exported.toStdString());
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.at(0).at("site"), "棉花糖");
    // Comes to 27. A row with throttle markers would have one more, since the export writes those
    // only where there are some.
    EXPECT_EQ(rows.at(0).size(), 1u + 18u + 8u);
}

TEST(SourcesFile, RowsReplaceNamedFieldsAndAddSitesAfterTheBuiltInOnes) {
    Json rows = Json::array();
    // Of the two fields, s_replace belongs to the chapter rule and other_str to the search rule,
    // so one row changes both tables. The empty array is a value like any other: it clears the
    // list instead of leaving the built-in one.
    rows.push_back({{"site", "笔趣阁_biz"}, {"s_replace", Json::array()}, {"other_str", "?x"}});
    rows.push_back(newSiteRow("新站"));
    // A second row for a site goes on from the first.
    rows.push_back({{"site", "新站"}, {"s_domain", "new.example"}});
    const LoadedSources loaded = load(bytes(rows));
    ASSERT_TRUE(loaded.faults.empty());

    QStringList searchKeys = builtinNovelSource().keys();
    QStringList crawlKeys = builtinCrawlSource().keys();
    // `<<` appends to the copy and returns it, so the expected order is the built-in sites first
    // and the new one last. The second 新站 row must add no second key.
    EXPECT_EQ(loaded.search.keys(), searchKeys << QStringLiteral("新站"));
    EXPECT_EQ(loaded.chapters.keys(), crawlKeys << QStringLiteral("新站"));

    // A copy of the built-in rule with just the one field changed: comparing whole rules shows
    // that the fields the row did not name kept their values.
    SearchRule biz = *builtinNovelSource().find(QStringLiteral("笔趣阁_biz"));
    biz.other_str = QStringLiteral("?x");
    EXPECT_TRUE(*loaded.search.find(QStringLiteral("笔趣阁_biz")) == biz);
    ChapterRule bizChapters = *builtinCrawlSource().find(QStringLiteral("笔趣阁_biz"));
    bizChapters.s_replace.clear();
    EXPECT_TRUE(*loaded.chapters.find(QStringLiteral("笔趣阁_biz")) == bizChapters);

    // Equal to the built-in rule and not to the changed one, because newSiteRow copies from the
    // built-in export and the first row's other_str belongs to 笔趣阁_biz alone.
    EXPECT_TRUE(*loaded.search.find(QStringLiteral("新站")) ==
                *builtinNovelSource().find(QStringLiteral("笔趣阁_biz")));
    EXPECT_EQ(loaded.chapters.find(QStringLiteral("新站"))->s_domain,
              QStringLiteral("new.example"));
}

// A site's own throttle words: read, checked like any list of texts, and written back by the
// export only where a row has some, so the built-in catalogue exports as it always has.
TEST(SourcesFile, ThrottleMarkersAreASitesOwnListOfTexts) {
    Json rows = Json::array();
    rows.push_back({{"site", "求书网"}, {"s_throttle_markers", {"服务器繁忙", "稍后访问"}}});
    const LoadedSources loaded = load(bytes(rows));
    ASSERT_TRUE(loaded.faults.empty());
    EXPECT_EQ(loaded.chapters.find(QStringLiteral("求书网"))->s_throttle_markers,
              (QStringList{QStringLiteral("服务器繁忙"), QStringLiteral("稍后访问")}));
    const Json exported = Json::parse(exportSources(loaded.search, loaded.chapters).toStdString());
    // Place 2 is 求书网, as the export keeps the catalogue's order. Row 0 has no markers, so the
    // field is left out there instead of being written as an empty list.
    EXPECT_EQ(exported.at(2).at("s_throttle_markers"), Json({"服务器繁忙", "稍后访问"}));
    EXPECT_FALSE(exported.at(0).contains("s_throttle_markers"));
    EXPECT_TRUE(load(exportSources(loaded.search, loaded.chapters)).chapters == loaded.chapters);

    Json wrong = Json::array();
    // One bare text is not taken as a list of one. The row is refused, so the chapter rules stay
    // as built in.
    wrong.push_back({{"site", "求书网"}, {"s_throttle_markers", "服务器繁忙"}});
    const LoadedSources refused = load(bytes(wrong));
    ASSERT_EQ(refused.faults.size(), 1u);
    EXPECT_EQ(refused.faults[0].field, QStringLiteral("s_throttle_markers"));
    EXPECT_TRUE(refused.chapters == builtinCrawlSource());
}

// A site's own pace: whole numbers within their bounds, or the row is refused; unset, they stay
// out of the export, so that the built-in catalogue exports as it always did.
TEST(SourcesFile, PaceOfASiteIsTwoWholeNumbersWithinBounds) {
    const auto paceOf = [](const LoadedSources& loaded) {
        const ChapterRule* rule = loaded.chapters.find(QStringLiteral("求书网"));
        return std::make_pair(rule->s_concurrency, rule->s_delay_ms);
    };
    struct Valid {
        Json row;
        std::optional<int> concurrency;
        std::optional<int> delayMs;
    };
    const Valid valid[] = {
        {{{"s_concurrency", 1}}, 1, std::nullopt},
        {{{"s_concurrency", 8}}, 8, std::nullopt},
        {{{"s_delay_ms", 0}}, std::nullopt, 0},
        {{{"s_delay_ms", 60000}}, std::nullopt, 60000},
        {{{"s_concurrency", 2}, {"s_delay_ms", 100}}, 2, 100},
    };
    for (const Valid& v : valid) {
        Json row = v.row;
        row["site"] = "求书网";
        const LoadedSources loaded = load(bytes(Json::array({row})));
        ASSERT_TRUE(loaded.faults.empty()) << row.dump();
        EXPECT_EQ(paceOf(loaded), std::make_pair(v.concurrency, v.delayMs)) << row.dump();
        // Exported as it was given, on its own row only, and read back the same.
        const QByteArray exported = exportSources(loaded.search, loaded.chapters);
        const Json rows = Json::parse(exported.toStdString());
        EXPECT_EQ(rows.at(2).contains("s_concurrency"), v.concurrency.has_value()) << row.dump();
        EXPECT_EQ(rows.at(2).contains("s_delay_ms"), v.delayMs.has_value()) << row.dump();
        if (v.concurrency) {
            EXPECT_EQ(rows.at(2).at("s_concurrency"), *v.concurrency);
        }
        if (v.delayMs) {
            EXPECT_EQ(rows.at(2).at("s_delay_ms"), *v.delayMs);
        }
        EXPECT_FALSE(rows.at(0).contains("s_concurrency") || rows.at(0).contains("s_delay_ms"));
        const LoadedSources again = load(exported);
        EXPECT_TRUE(again.faults.empty()) << row.dump();
        EXPECT_TRUE(again.chapters == loaded.chapters) << row.dump();
    }
    // The built-in rows set no pace, and the export names none.
    for (const auto& [key, rule] : builtinCrawlSource())
        EXPECT_FALSE(rule.s_concurrency || rule.s_delay_ms) << key.toStdString();
    const QByteArray builtin = exportSources(builtinNovelSource(), builtinCrawlSource());
    EXPECT_FALSE(builtin.contains("s_concurrency") || builtin.contains("s_delay_ms"));

    struct Bad {
        const char* field;
        Json value;
        const char* reason;
    };
    const Bad bad[] = {
        {"s_concurrency", "2", "类型不对，应为整数"},
        {"s_concurrency", 2.0, "类型不对，应为整数"},
        {"s_concurrency", 1.5, "类型不对，应为整数"},
        {"s_concurrency", true, "类型不对，应为整数"},
        {"s_concurrency", nullptr, "类型不对，应为整数"},
        {"s_concurrency", Json::array({2}), "类型不对，应为整数"},
        {"s_delay_ms", Json::object(), "类型不对，应为整数"},
        {"s_delay_ms", "100ms", "类型不对，应为整数"},
        {"s_concurrency", 0, "超出范围，应为 1 到 8 之间的整数"},
        {"s_concurrency", 9, "超出范围，应为 1 到 8 之间的整数"},
        {"s_concurrency", -1, "超出范围，应为 1 到 8 之间的整数"},
        {"s_delay_ms", -1, "超出范围，应为 0 到 60000 之间的整数"},
        {"s_delay_ms", 60001, "超出范围，应为 0 到 60000 之间的整数"},
        // Past what a 32-bit or even a signed 64-bit number holds: still just too large.
        {"s_delay_ms", Json(std::uint64_t(18446744073709551615u)),
         "超出范围，应为 0 到 60000 之间的整数"},
        {"s_concurrency", Json(std::int64_t(-4294967295)), "超出范围，应为 1 到 8 之间的整数"},
        {"s_concurrency", Json(std::int64_t(4294967298)), "超出范围，应为 1 到 8 之间的整数"},
    };
    for (const Bad& b : bad) {
        // Beside a sound field, which must not apply either.
        Json row = {{"site", "求书网"}, {"s_concurrency", 2}, {"s_delay_ms", 100}};
        row[b.field] = b.value;
        const LoadedSources loaded = load(bytes(Json::array({row})));
        ASSERT_EQ(loaded.faults.size(), 1u) << row.dump();
        EXPECT_EQ(loaded.faults[0].site, QStringLiteral("求书网"));
        EXPECT_EQ(loaded.faults[0].field.toStdString(), b.field) << row.dump();
        EXPECT_EQ(loaded.faults[0].reason.toStdString(), b.reason) << row.dump();
        // The row is skipped whole: not even its sound field applied.
        EXPECT_TRUE(loaded.chapters == builtinCrawlSource()) << row.dump();
        const QStringList texts = describeFaults(loaded);
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(texts[0].contains(QString::fromUtf8(b.field))) << texts[0].toStdString();
    }
}

// Each bad row is skipped whole, named by its site and field; the built-in row stays in force
// and the good rows around it still apply.
TEST(SourcesFile, BadRowsAreSkippedNamingSiteAndField) {
    struct Case {
        const char* what;
        Json row;
        const char* site;
        const char* field;
    };
    Json unknownInPaging = newSiteRow("新站");
    unknownInPaging["isPaging"] = {{"page_xpath", "//a/@href"}, {"code_regex", "p=(\\d+)"}};
    Json missing = newSiteRow("新站");
    missing.erase("novel_list_url_xpath");
    const Case cases[] = {
        {"unknown field",
         {{"site", "求书网"}, {"s_replace_list", Json::array()}},
         "求书网",
         "s_replace_list"},
        {"text where a flag goes", {{"site", "求书网"}, {"isByte", "true"}}, "求书网", "isByte"},
        {"number where text goes", {{"site", "求书网"}, {"re_url", 7}}, "求书网", "re_url"},
        {"list holding a number",
         {{"site", "求书网"}, {"s_replace", {"广告", 3}}},
         "求书网",
         "s_replace"},
        {"text where a list goes",
         {{"site", "求书网"}, {"s_replace", "广告"}},
         "求书网",
         "s_replace"},
        {"XPath that does not compile",
         {{"site", "顶点小说"}, {"s_url_xpath", "//div[@id='list'"}},
         "顶点小说",
         "s_url_xpath"},
        {"regular expression that does not compile",
         {{"site", "顶点小说"}, {"dispose_author", "作者：(.*"}},
         "顶点小说",
         "dispose_author"},
        {"regular expression without its capture",
         {{"site", "顶点小说"}, {"dispose_author", "作者：.*"}},
         "顶点小说",
         "dispose_author"},
        {"paging expression that does not compile",
         {{"site", "全本小说网"},
          {"isPaging", {{"page_xpath", "//a[@@]"}, {"code_reg", "p=(\\d)"}}}},
         "全本小说网",
         "isPaging.page_xpath"},
        {"unknown paging field", unknownInPaging, "新站", "isPaging.code_regex"},
        {"get template without its placeholder",
         {{"site", "笔趣阁_la"}, {"re_url", "https://www.biquge.la/ar.php"}},
         "笔趣阁_la",
         "re_url"},
        {"switched to get, template still without its placeholder",
         {{"site", "棉花糖"}, {"re_method", "get"}},
         "棉花糖",
         "re_url"},
        {"new site without a field it needs", missing, "新站", "novel_list_url_xpath"},
        {"no site", {{"re_method", "get"}}, "", "site"},
        {"site that would split the crawl parameter", {{"site", "a|b"}}, "", "site"},
        {"site named as the all-sites entry", {{"site", "全部网站"}}, "", "site"},
        {"paging with its expression alone",
         {{"site", "全本小说网"}, {"isPaging", {{"page_xpath", "//a[@class='next']/@href"}}}},
         "全本小说网",
         "isPaging"},
        {"paging with its page pattern alone",
         {{"site", "全本小说网"}, {"isPaging", {{"code_reg", "page=(\\d+)"}}}},
         "全本小说网",
         "isPaging"},
        {"paging with one half empty",
         {{"site", "全本小说网"}, {"isPaging", {{"page_xpath", ""}, {"code_reg", "page=(\\d+)"}}}},
         "全本小说网",
         "isPaging"},
    };
    for (const Case& c : cases) {
        Json rows = Json::array();
        rows.push_back(c.row);
        rows.push_back({{"site", "笔趣阁_biz"}, {"other_str", "/"}});
        const LoadedSources loaded = load(bytes(rows));
        ASSERT_EQ(loaded.faults.size(), 1u) << c.what;
        EXPECT_EQ(loaded.faults[0].row, 1) << c.what;
        EXPECT_EQ(loaded.faults[0].site.toStdString(), c.site) << c.what;
        EXPECT_EQ(loaded.faults[0].field.toStdString(), c.field) << c.what;
        // The skipped row changed nothing; the good row after it applied.
        SearchRuleTable expected = builtinNovelSource();
        expected.findMutable(QStringLiteral("笔趣阁_biz"))->other_str = QStringLiteral("/");
        EXPECT_TRUE(loaded.search == expected) << c.what;
        EXPECT_TRUE(loaded.chapters == builtinCrawlSource()) << c.what;

        const QStringList texts = describeFaults(loaded);
        ASSERT_EQ(texts.size(), 1) << c.what;
        EXPECT_TRUE(texts[0].contains(QString::fromUtf8(c.field))) << texts[0].toStdString();
        if (*c.site) {
            EXPECT_TRUE(texts[0].contains(QString::fromUtf8(c.site))) << texts[0].toStdString();
        }
    }
}

// A new site must name each field whose empty value means nothing; without any one of them the
// row is skipped and names that field. With those alone it is a site.
TEST(SourcesFile, NewSiteNeedsEachOfItsRequiredFieldsAndNoOther) {
    const char* const needed[] = {"re_method", "html_coding",           "re_url",
                                  "re_field",  "novel_list_name_xpath", "novel_list_url_xpath",
                                  "s_domain"};
    const Json full = newSiteRow("新站");
    Json bare = {{"site", "新站"}};
    for (const char* field : needed)
        bare[field] = full.at(field);
    const LoadedSources minimal = load(bytes(Json::array({bare})));
    EXPECT_TRUE(minimal.faults.empty()) << describeFaults(minimal).join(u'\n').toStdString();
    ASSERT_NE(minimal.search.find(QStringLiteral("新站")), nullptr);
    EXPECT_EQ(minimal.chapters.find(QStringLiteral("新站"))->s_domain,
              QString::fromStdString(full.at("s_domain").get<std::string>()));

    for (const char* field : needed) {
        SCOPED_TRACE(field);
        Json row = bare;
        row.erase(field);
        const LoadedSources loaded = load(bytes(Json::array({row})));
        const bool named = std::any_of(loaded.faults.begin(), loaded.faults.end(), [&](auto& f) {
            return f.field == QLatin1String(field) &&
                   f.reason == QStringLiteral("新网站必须给出此字段");
        });
        EXPECT_TRUE(named) << describeFaults(loaded).join(u'\n').toStdString();
        EXPECT_EQ(loaded.search.find(QStringLiteral("新站")), nullptr);
        EXPECT_EQ(loaded.chapters.find(QStringLiteral("新站")), nullptr);
    }
}

// Every field a row may name, each set to a value no built-in site has: what is loaded is what
// the export writes back, field by field, for a new site and for a built-in one it replaces. A
// field read but dropped (or never exported) shows as the one that differs.
TEST(SourcesFile, EveryFieldOfARowIsLoadedAndExportedAsGiven) {
    const Json given = {
        {"re_method", "get"},
        {"html_coding", "gbk"},
        {"re_url", "https://x.example/s?{}"},
        {"re_field", "kw"},
        {"isByte", true},
        {"novel_list_name_xpath", "//h3/a/text()"},
        {"novel_list_url_xpath", "//h3/a/@href"},
        {"novel_author_xpath", "//p[1]/text()"},
        {"novel_latestChapter_xpath", "//p[2]/text()"},
        {"novel_updateTime_xpath", "//p[3]/text()"},
        {"dispose_name", "名：(.*)"},
        {"dispose_author", "作者：(.*)"},
        {"dispose_latestChapter", "最新：(.*)"},
        {"dispose_updateTime", "更新：(.*)"},
        {"dispose_url", "(/book/\\d+/)"},
        {"base_url", "https://x.example"},
        {"other_str", "?from=s"},
        {"isPaging", {{"page_xpath", "//a[@class='next']/@href"}, {"code_reg", "page=(\\d+)"}}},
        {"s_domain", "x.example"},
        {"s_url_xpath", "//dd/a/@href"},
        {"s_self_url", true},
        {"s_base_url", "https://x.example/b/"},
        {"s_other_str", "?r=1"},
        {"s_chapter_name_xpath", "//h1/text()"},
        {"s_chapter_content_xpath", "//div[@id='c']/text()"},
        {"s_replace", {"广告一", "广告二"}},
        {"s_throttle_markers", {"服务器繁忙"}},
    };
    for (const char* site : {"新站", "求书网"}) {
        SCOPED_TRACE(site);
        Json row = {{"site", site}};
        row.update(given);
        const LoadedSources loaded = load(bytes(Json::array({row})));
        ASSERT_TRUE(loaded.faults.empty()) << describeFaults(loaded).join(u'\n').toStdString();
        const Json exported =
            Json::parse(exportSources(loaded.search, loaded.chapters).toStdString());
        const auto back = std::find_if(exported.begin(), exported.end(),
                                       [&](const Json& r) { return r.at("site") == site; });
        ASSERT_NE(back, exported.end());
        EXPECT_EQ(back->size(), row.size()) << back->dump(2);
        for (const auto& [field, value] : row.items())
            EXPECT_EQ(back->value(field, Json()), value) << field;
    }
}

TEST(SourcesFile, RowWithSeveralFaultsNamesEachAndRowThatIsNoObjectIsNamedByPlace) {
    Json rows = Json::array();
    rows.push_back(3);
    // Both fields are wrong and both are reported: checking goes on after the first fault in a
    // row. "][" breaks at its first character, hence the 1 in the reason below.
    rows.push_back({{"site", "求书网"}, {"isByte", 1}, {"s_url_xpath", "]["}});
    const LoadedSources loaded = load(bytes(rows));
    ASSERT_EQ(loaded.faults.size(), 3u);
    EXPECT_EQ(loaded.faults[0].row, 1);
    EXPECT_TRUE(loaded.faults[0].site.isEmpty());
    EXPECT_EQ(loaded.faults[1].field, QStringLiteral("isByte"));
    EXPECT_EQ(loaded.faults[2].field, QStringLiteral("s_url_xpath"));
    // Where in the expression it went wrong, so that a user finds it.
    EXPECT_TRUE(loaded.faults[2].reason.contains(QStringLiteral("第 1 个字符")))
        << loaded.faults[2].reason.toStdString();
    EXPECT_TRUE(describeFaults(loaded)[0].contains(QStringLiteral("第 1 行")));
    EXPECT_TRUE(loaded.search == builtinNovelSource());
}

TEST(SourcesFile, FileThatIsNoListOfRowsChangesNothing) {
    // The first three are not valid JSON: one cut off, one plain text, one empty. The last is
    // valid, but its top level is a single object where a list of rows is needed.
    for (const QByteArray& text : {QByteArray("{\"site\": \"新站\""), QByteArray("not json"),
                                   QByteArray(""), QByteArray("{\"site\": \"新站\"}")}) {
        const LoadedSources loaded = load(text);
        EXPECT_FALSE(loaded.fileError.isEmpty()) << text.toStdString();
        EXPECT_TRUE(loaded.search == builtinNovelSource());
        EXPECT_TRUE(loaded.chapters == builtinCrawlSource());
        EXPECT_EQ(describeFaults(loaded).size(), 1) << text.toStdString();
    }
}

// What every process sees: the working folder's file, read again once it has changed.
TEST(SourcesFile, CatalogueInForceFollowsTheWorkingFolderFile) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("log"));
    EXPECT_TRUE(novel_source() == builtinNovelSource());
    EXPECT_TRUE(sourcesProblems().isEmpty());

    Json rows = Json::array();
    rows.push_back(newSiteRow("新站"));
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")), bytes(rows));
    // Held as a reference while the file is rewritten below. No call here reloads anything: asking
    // for the catalogue or its problems again is what picks up a changed file.
    const SearchRuleTable& before = novel_source();
    EXPECT_EQ(before.keys().last(), QStringLiteral("新站"));
    EXPECT_EQ(crawl_source().keys().last(), QStringLiteral("新站"));

    // 新站 stays in the file, so the one problem comes from the broken 顶点小说 row alone, and that site
    // keeps its built-in rule.
    rows.push_back({{"site", "顶点小说"}, {"s_url_xpath", "//dl["}});
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")), bytes(rows));
    const QStringList problems = sourcesProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_TRUE(problems[0].contains(QStringLiteral("顶点小说")));
    EXPECT_TRUE(problems[0].contains(QStringLiteral("s_url_xpath")));
    EXPECT_TRUE(QString::fromUtf8(testing_support::readDailyLogs()).contains(problems[0]));
    EXPECT_TRUE(*crawl_source().find(QStringLiteral("顶点小说")) ==
                *builtinCrawlSource().find(QStringLiteral("顶点小说")));
    // What was handed out before the change is still there to read.
    EXPECT_EQ(before.keys().last(), QStringLiteral("新站"));

    QFile::remove(dir.file(QStringLiteral("sources.json")));
    EXPECT_TRUE(novel_source() == builtinNovelSource());
    EXPECT_TRUE(sourcesProblems().isEmpty());

    // A file that cannot be read is one problem, said once however often it is asked for.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("sources.json")));
    EXPECT_EQ(sourcesProblems().size(), 1);
    EXPECT_TRUE(sourcesProblems().at(0).contains(QStringLiteral("无法读取")))
        << sourcesProblems().at(0).toStdString();
    EXPECT_TRUE(novel_source() == builtinNovelSource());
    const QString logged = QString::fromUtf8(testing_support::readDailyLogs());
    // sourcesProblems() has been asked several times by now, and the log must still hold the line
    // just once.
    EXPECT_EQ(QString::fromUtf8(testing_support::readDailyLogs()).count(sourcesProblems().at(0)), 1)
        << logged.toStdString();
    QDir().rmdir(QStringLiteral("sources.json"));
}

#ifdef TOMELOOM_EXE
TEST(SourcesFile, ProgramExportsTheBuiltInCatalogueAndLeavesTheFolderAlone) {
    testing_support::TempCurrentDir dir;
    // A file of the user's own does not change what is exported.
    testing_support::writeFile(dir.file(QStringLiteral("sources.json")), "[]");
    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.start(QStringLiteral(TOMELOOM_EXE), {QStringLiteral("--export-sources")});
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitCode(), 0);
    // Windows' C runtime ends the lines of a text stream with CR LF.
    const QByteArray out = program.readAllStandardOutput().replace("\r\n", "\n");
    EXPECT_EQ(out, exportSources(builtinNovelSource(), builtinCrawlSource()));
    const LoadedSources loaded = load(out);
    EXPECT_TRUE(loaded.faults.empty());
    EXPECT_TRUE(loaded.search == builtinNovelSource());
    EXPECT_TRUE(loaded.chapters == builtinCrawlSource());
    // Hidden entries are listed too, so a log folder or any other file the program made on the
    // side would show up here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("sources.json")});
}
#endif

// Expressions for a book's details, for a site without og: meta tags: read and checked like any
// XPath, and exported only where a row names them, so the built-in catalogue exports as before.
TEST(SourcesFile, DetailExpressionsAreOptionalXPathsLeftOutOfTheExportWhileEmpty) {
    const char* const fields[] = {"s_author_xpath", "s_category_xpath", "s_status_xpath",
                                  "s_description_xpath", "s_cover_xpath"};
    Json row = {{"site", "求书网"}};
    for (const char* field : fields)
        row[field] = std::string("//div[@id='info']/p[@class='") + field + "']/text()";
    const LoadedSources loaded = load(bytes(Json::array({row})));
    ASSERT_TRUE(loaded.faults.empty());
    const ChapterRule& rule = *loaded.chapters.find(QStringLiteral("求书网"));
    EXPECT_EQ(rule.s_author_xpath,
              QStringLiteral("//div[@id='info']/p[@class='s_author_xpath']/text()"));
    EXPECT_EQ(rule.s_cover_xpath,
              QStringLiteral("//div[@id='info']/p[@class='s_cover_xpath']/text()"));
    const Json exported = Json::parse(exportSources(loaded.search, loaded.chapters).toStdString());
    for (const char* field : fields) {
        EXPECT_EQ(exported.at(2).at(field), row.at(field)) << field;
        EXPECT_FALSE(exported.at(0).contains(field)) << field;
    }
    EXPECT_TRUE(load(exportSources(loaded.search, loaded.chapters)).chapters == loaded.chapters);

    for (const char* field : fields) {
        const LoadedSources refused =
            load(bytes(Json::array({{{"site", "求书网"}, {field, "//div[@id='info'"}}})));
        ASSERT_EQ(refused.faults.size(), 1u) << field;
        EXPECT_EQ(refused.faults[0].field, QString::fromLatin1(field));
        EXPECT_TRUE(refused.chapters == builtinCrawlSource());
    }
}
