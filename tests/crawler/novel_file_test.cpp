#include "crawler/novel_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <QDir>
#include <QFileInfo>
#include <csignal>
#include <stdexcept>

#include "crawler/novel_spider.h"
#include "crawler/tomeloomcrawl_pipeline.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

TomeloomcrawlItem item(int num, std::optional<QString> title, const QString& text) {
    return TomeloomcrawlItem{num, std::move(title), text};
}

NovelSpider spiderFor(const QString& name) {
    static const ChapterRuleTable rules({{QStringLiteral("站"), ChapterRule{}}});
    return NovelSpider(QStringLiteral("站|") + name + QStringLiteral("|http://a.test/"), rules);
}

// Runs the collector over the items the way the engine does.
void collect(TomeloomcrawlPipeline& pipeline, NovelSpider& spider,
             const std::vector<TomeloomcrawlItem>& items) {
    for (const auto& i : items)
        pipeline.processItem(i, spider);
    pipeline.close(spider);
}

}  // namespace

TEST(NovelFile, MakesTheNameOneSafeFileNameComponent) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("斗破苍穹"), QStringLiteral("斗破苍穹")},
        {QStringLiteral("问:答?"), QStringLiteral("问_答_")},
        {QStringLiteral("a\\b/c*d\"e<f>g|h"), QStringLiteral("a_b_c_d_e_f_g_h")},
        {QStringLiteral("tab\there\u001F"), QStringLiteral("tab_here_")},
        {QStringLiteral("末尾. . "), QStringLiteral("末尾")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QString(), QStringLiteral("_")},
        {QStringLiteral("con"), QStringLiteral("_con")},
        {QStringLiteral("Nul.txt"), QStringLiteral("_Nul.txt")},
        {QStringLiteral("com7"), QStringLiteral("_com7")},
        {QStringLiteral("LPT1.x.y"), QStringLiteral("_LPT1.x.y")},
        {QStringLiteral("COM0"), QStringLiteral("COM0")},
        {QStringLiteral("console"), QStringLiteral("console")},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(safeNovelName(name), safe) << name.toStdString();

    testing_support::TempCurrentDir dir;
    EXPECT_EQ(novel_file_path(QStringLiteral("上/下")),
              QDir::toNativeSeparators(QDir::currentPath() + QStringLiteral("/novels/上_下.txt")));
}

TEST(NovelFile, WritesChaptersInOrderWithCrLf) {
    const QByteArray bytes = novelFileBytes({
        item(3, QStringLiteral("T3"), QString()),
        item(1, QStringLiteral("T1"), QStringLiteral("C1")),
        item(2, std::nullopt, QStringLiteral("第一行\n\u3000\u3000第二行")),
    });
    EXPECT_EQ(bytes, QStringLiteral("\r\nT1\r\nC1\r\n"
                                    "\r\n\r\n第一行\r\n\u3000\u3000第二行\r\n"
                                    "\r\nT3\r\n\r\n")
                         .toUtf8());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
}

TEST(ChapterCollector, ReplacesAnOlderFileOnlyWhenItCollectedSomething) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("novels"));
    const QString path = dir.file(QStringLiteral("novels/书_1.txt"));
    writeFile(path, "old book");
    NovelSpider spider = spiderFor(QStringLiteral("书?1"));

    TomeloomcrawlPipeline empty;
    collect(empty, spider, {});
    EXPECT_FALSE(empty.wroteFile());
    EXPECT_EQ(readFile(path), QByteArray("old book"));

    TomeloomcrawlPipeline full;
    collect(full, spider,
            {item(2, QStringLiteral("T2"), QStringLiteral("C2")),
             item(1, QStringLiteral("T1"), QStringLiteral("C1"))});
    EXPECT_TRUE(full.wroteFile());
    EXPECT_EQ(QFileInfo(full.filePath()), QFileInfo(path));
    EXPECT_EQ(readFile(path), QByteArray("\r\nT1\r\nC1\r\n\r\nT2\r\nC2\r\n"));
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files).size(), 1);
}

// Windows has no file size limit to stand in for a full disk.
#ifndef _WIN32
TEST(ChapterCollector, FailedWriteKeepsTheOldBookAndLeavesNoTemporaryFile) {
    testing_support::TempCurrentDir dir;
    QDir().mkdir(QStringLiteral("novels"));
    const QString path = dir.file(QStringLiteral("novels/书.txt"));
    writeFile(path, "old book");
    NovelSpider spider = spiderFor(QStringLiteral("书"));
    TomeloomcrawlPipeline pipeline;
    for (int i = 1; i <= 50; ++i)
        pipeline.processItem(item(i, QStringLiteral("章"), QString(400, QLatin1Char('x'))), spider);

    // A file size limit stands in for a full disk: writes past it fail with EFBIG, even as root.
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 4096;
    setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(pipeline.close(spider), std::runtime_error);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(pipeline.wroteFile());
    EXPECT_EQ(readFile(path), QByteArray("old book"));
    EXPECT_EQ(QDir(dir.file(QStringLiteral("novels"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("书.txt")});
}
#endif
