// The one reader of every sub-command's options, on its own: which argument is whose value, what
// is a word, and that the first argument that does not fit is the one the user is told of.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <vector>

#include "cli/command_line_options.h"

using tomeloom::cli::CommandLineOptions;
using tomeloom::cli::ParsedArguments;

namespace {

using Texts = std::vector<const char*>;

QStringList listOf(const Texts& texts) {
    QStringList list;
    for (const char* text : texts)
        list << QString::fromUtf8(text);
    return list;
}

std::vector<QString> argsOf(const Texts& texts) {
    const QStringList list = listOf(texts);
    return std::vector<QString>(list.begin(), list.end());
}

// A sub-command like download's: a switch, a value that may be joined, one that may not, and a
// value that can be refused.
struct Taken {
    bool json = false;
    QStringList names;  // every --name in order, so a repeated one shows
    QString out;
    QString count;
};

CommandLineOptions optionsFor(Taken& taken) {
    CommandLineOptions options;
    options.flag(QStringLiteral("--json"), [&taken] { taken.json = true; });
    options.value(QStringLiteral("--name"), QStringLiteral("--name 后面需要书名"),
                  [&taken](const QString& v) {
                      taken.names << v;
                      return QString();
                  });
    options.value(
        QStringLiteral("--out"), QStringLiteral("--out 后面需要一个值"),
        [&taken](const QString& v) {
            taken.out = v;
            return QString();
        },
        false);
    options.value(QStringLiteral("--count"), QStringLiteral("--count 后面需要数"),
                  [&taken](const QString& v) {
                      if (v != QLatin1String("1") && v != QLatin1String("2"))
                          return QStringLiteral("不是 1 或 2：%1").arg(v);
                      taken.count = v;
                      return QString();
                  });
    return options;
}

TEST(CommandLineOptions, ValuesWordsAndTheFirstProblemInTheirOrder) {
    const struct {
        Texts args;
        Texts words;
        QString problem;
        Texts names;
        const char* out;
        bool json;
    } cases[] = {
        // A value is the next argument whatever it looks like, and a repeated option is taken
        // each time.
        {{"a", "--name", "--json", "b", "--name=x=y"},
         {"a", "b"},
         {},
         {"--json", "x=y"},
         {},
         false},
        // A single dash makes a word, not an option.
        {{"-x", "--json"}, {"-x"}, {}, {}, {}, true},
        // "--out=" is no spelling of an option that takes no joined value.
        {{"--out", "f", "--out=g"}, {}, QStringLiteral("未知的选项：--out=g"), {}, "f", false},
        {{"--name="}, {}, {}, {""}, "", false},
        {{"w", "--name"}, {"w"}, QStringLiteral("--name 后面需要书名"), {}, "", false},
        // Reading stops at the first problem: what follows it is not taken.
        {{"--count", "3", "--json", "--bogus"},
         {},
         QStringLiteral("不是 1 或 2：3"),
         {},
         {},
         false},
        {{"--bogus", "--count", "3"}, {}, QStringLiteral("未知的选项：--bogus"), {}, "", false},
        {{"--count=3"}, {}, QStringLiteral("不是 1 或 2：3"), {}, "", false},
        {{"--jsonx"}, {}, QStringLiteral("未知的选项：--jsonx"), {}, "", false},
    };
    for (const auto& c : cases) {
        Taken taken;
        const ParsedArguments parsed = optionsFor(taken).parse(argsOf(c.args));
        const std::string label = listOf(c.args).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(QStringList(parsed.words.begin(), parsed.words.end()), listOf(c.words)) << label;
        EXPECT_EQ(parsed.problem, c.problem) << label;
        EXPECT_EQ(taken.names, listOf(c.names)) << label;
        EXPECT_EQ(taken.out, QString::fromUtf8(c.out)) << label;
        EXPECT_EQ(taken.json, c.json) << label;
    }
}

TEST(CommandLineOptions, WordsTheCommandRefusesAndOptionsThatEndTheReading) {
    bool help = false;
    int seen = 0;
    CommandLineOptions options;
    options.flag(
        QStringLiteral("-h"), [&help] { help = true; }, true);
    options.words([&seen](const QString& word) {
        return ++seen > 1 ? QStringLiteral("多余：%1").arg(word) : QString();
    });
    // Whatever follows the help is not read, so it cannot turn the help into a usage error.
    ParsedArguments parsed = options.parse(argsOf({"one", "-h", "two", "--bogus"}));
    EXPECT_TRUE(help);
    EXPECT_TRUE(parsed.stopped);
    EXPECT_TRUE(parsed.problem.isEmpty());
    EXPECT_EQ(seen, 1);
    // A word the command takes itself is not kept among the words.
    EXPECT_TRUE(parsed.words.empty());

    help = false;
    seen = 0;
    parsed = options.parse(argsOf({"one", "two", "-h"}));
    EXPECT_FALSE(help);
    EXPECT_EQ(parsed.problem, QStringLiteral("多余：two"));
}

TEST(CommandLineOptions, KeepingOthersTakesOutOnlyItsOwn) {
    QString proxy;
    bool epub = false;
    CommandLineOptions options;
    options.keepOthers();
    options.flag(QStringLiteral("--epub"), [&epub] { epub = true; });
    options.value(QStringLiteral("--proxy"), QStringLiteral("--proxy 后面需要代理"),
                  [&proxy](const QString& v) {
                      proxy = v;
                      return QString();
                  });
    const ParsedArguments parsed = options.parse(
        argsOf({"download", "--name", "x", "--proxy=none", "--unknown", "--epub", "url"}));
    EXPECT_TRUE(parsed.problem.isEmpty());
    EXPECT_EQ(QStringList(parsed.words.begin(), parsed.words.end()),
              listOf({"download", "--name", "x", "--unknown", "url"}));
    EXPECT_EQ(proxy, QStringLiteral("none"));
    EXPECT_TRUE(epub);
    EXPECT_EQ(options.parse(argsOf({"a", "--proxy"})).problem,
              QStringLiteral("--proxy 后面需要代理"));
}

}  // namespace
