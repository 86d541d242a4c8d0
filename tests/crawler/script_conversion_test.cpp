// The conversions a book is written out with, checked against what OpenCC itself expects of
// them, never against a second run of the converter.
#include "crawler/script_conversion.h"

#include <gtest/gtest.h>

#include <QDir>
#include <filesystem>
#include <optional>
#include <string>

#include "store/user_settings.h"
#include "tests/testing/temp_dir.h"

using namespace tomeloom;

namespace {

struct Phrase {
    const char* conversion;
    const char* in;
    const char* expected;
};

// Lines of OpenCC's own test cases (test/testcases/<conversion>.in and .ans of OpenCC 1.1.8, as
// its npm package ships them; Debian's source package of 1.1.6 could not be fetched here). Left
// out: the lines added after 1.1.6, whose dictionaries do not have them yet ("摩尔线程"). The
// t2s rows marked "s2t backwards" are the s2t case's answer with its input as the expected
// output: where Simplified has one character for several Traditional ones, the way back must
// find it.
const Phrase kPhrases[] = {
    // 干 is 幹, 乾 or stays 干 by the word it stands in; 发 is 髮 in 头发.
    {"s2t", "我干什么不干你事。", "我幹什麼不干你事。"},
    {"s2t", "太后的头发很干燥。", "太后的頭髮很乾燥。"},
    {"s2t", "想到自己一紧张就口吃，我就没胃口吃饭", "想到自己一緊張就口吃，我就沒胃口喫飯"},
    {"s2t", "夸夸其谈 夸父逐日", "誇誇其談 夸父逐日"},
    {"s2t", "金胄不是金色的甲胄。", "金胄不是金色的甲冑。"},
    {"s2t", "燕燕于飞，差池其羽。之子于归，远送于野。", "燕燕于飛，差池其羽。之子于歸，遠送於野。"},
    {"t2s", "我幹什麼不干你事。", "我干什么不干你事。"},  // s2t backwards
    {"t2s", "太后的頭髮很乾燥。", "太后的头发很干燥。"},  // s2t backwards
    {"t2s", "燕燕于飛，差池其羽。之子于歸，遠送於野。",
     "燕燕于飞，差池其羽。之子于归，远送于野。"},  // s2t backwards
    // A character beyond the Basic Multilingual Plane in the answer.
    {"t2s", "二噁英", "二\U0002BAC7英"},
    {"s2tw", "着装污染虚伪发泄棱柱群众里面", "著裝汙染虛偽發洩稜柱群眾裡面"},
    {"s2tw", "鲶鱼和鲇鱼是一种生物。", "鯰魚和鯰魚是一種生物。"},
    {"tw2s", "著裝著作汙染虛偽發洩稜柱群眾裡面", "着装著作污染虚伪发泄棱柱群众里面"},
    {"s2hk", "虚伪叹息", "虛偽嘆息"},
    {"s2hk", "潮湿灶台", "潮濕灶台"},
    {"s2hk", "为了核实这说法", "為了核實這説法"},
    {"hk2s", "虛偽歎息", "虚伪叹息"},
    {"hk2s", "讚歎沙河涌洶湧的波浪", "赞叹沙河涌汹涌的波浪"},
    {"s2twp", "鼠标里面的硅二极管坏了，导致光标分辨率降低。",
     "滑鼠裡面的矽二極體壞了，導致游標解析度降低。"},
    {"s2twp", "我们在老挝的服务器的硬盘需要使用互联网算法软件解决异步的问题。",
     "我們在寮國的伺服器的硬碟需要使用網際網路演算法軟體解決非同步的問題。"},
    {"s2twp", "为什么你在床里面睡着？", "為什麼你在床裡面睡著？"},
    {"s2twp", "海内存知己", "海內存知己"},
    {"tw2sp", "用滑鼠點選正規表示式", "用鼠标点击正则表达式"},
    {"tw2sp", "KB大橋也被視為帛琉人的後花園", "KB大桥也被视为帕劳人的后花园"},
};

}  // namespace

TEST(ScriptConversion, PhrasesComeOutAsOpenCCsOwnTestCasesExpect) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    for (const Phrase& phrase : kPhrases) {
        SCOPED_TRACE(std::string(phrase.conversion) + ": " + phrase.in);
        const ScriptConverter converter(QString::fromLatin1(phrase.conversion));
        EXPECT_FALSE(converter.isNone());
        EXPECT_EQ(converter.convert(std::string_view(phrase.in)), phrase.expected);
        EXPECT_EQ(converter.convert(QString::fromUtf8(phrase.in)),
                  QString::fromUtf8(phrase.expected));
    }
    // Every conversion the settings offer has its dictionaries where the program looks.
    for (const QString& name : conversionNames())
        EXPECT_NO_THROW(ScriptConverter{name}) << name.toStdString();
}

TEST(ScriptConversion, LineEndsNulsAndLatinTextPassAsTheyAre) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    const ScriptConverter s2t(QStringLiteral("s2t"));
    using namespace std::string_literals;
    // The phrases of the s2t case above, split by what a chapter holds besides Chinese.
    EXPECT_EQ(s2t.convert("Chapter 1\r\n太后的头发\n\n很干燥。\r"s),
              "Chapter 1\r\n太后的頭髮\n\n很乾燥。\r"s);
    EXPECT_EQ(s2t.convert("头发\0干燥\0"s), "頭髮\0乾燥\0"s);
    EXPECT_EQ(s2t.convert(std::string_view()), std::string());
}

TEST(ScriptConversion, DictionariesLoadFromAFolderNamedInChinese) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    // Where a user unzips the Windows program is often a folder of their own named in Chinese;
    // OpenCC must not read such names in a narrow code page.
    const testing_support::TempCurrentDir dir;
    const std::filesystem::path folder =
        std::filesystem::path(dir.path().toStdU16String()) / u"简繁词典";
    std::filesystem::create_directory(folder);
    for (const char* file : {"s2t.json", "STPhrases.ocd2", "STCharacters.ocd2"})
        std::filesystem::copy_file(platform::conversionDataFolder() / file, folder / file);
    const ScriptConverter s2t(QStringLiteral("s2t"), folder);
    EXPECT_EQ(s2t.convert(std::string_view("太后的头发很干燥。")), "太后的頭髮很乾燥。");
}

TEST(ScriptConversion, NoneConvertsNothingAndWantsNoDictionary) {
    const testing_support::TempCurrentDir empty;
    const ScriptConverter none(QStringLiteral("none"), empty.path().toStdU16String());
    EXPECT_TRUE(none.isNone());
    EXPECT_EQ(none.convert(std::string_view("头发")), "头发");
}

TEST(ScriptConversion, AnUnknownNameOrAMissingDictionaryIsAnErrorThatSaysWhat) {
    if (!scriptConversionBuiltIn())
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    const testing_support::TempCurrentDir dir;
    // A configuration whose dictionary is nowhere, in this folder or OpenCC's own (where it
    // looks too).
    testing_support::writeFile(
        dir.file(QStringLiteral("s2t.json")),
        QByteArrayLiteral("{\"name\": \"s2t\", \"segmentation\": {\"type\": \"mmseg\", \"dict\": "
                          "{\"type\": \"ocd2\", \"file\": \"NoSuchPhrases.ocd2\"}}, "
                          "\"conversion_chain\": [{\"dict\": {\"type\": \"ocd2\", "
                          "\"file\": \"NoSuchPhrases.ocd2\"}}]}"));
    const std::filesystem::path folder = dir.path().toStdU16String();
    const struct {
        const char* name;
        const char* says;
    } cases[] = {
        {"s2x", "未知的简繁转换：s2x（可用：none、s2t"},
        {"S2T", "未知的简繁转换：S2T"},
        {"", "未知的简繁转换："},
        {"t2s", "找不到简繁转换 t2s 的配置文件："},
        {"s2t", "无法加载简繁转换 s2t 的词典"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const ScriptConverter converter(QString::fromLatin1(c.name), folder);
            ADD_FAILURE() << "no error";
        } catch (const ScriptConversionError& error) {
            EXPECT_TRUE(error.message().startsWith(QString::fromUtf8(c.says)))
                << error.message().toStdString();
        }
    }
}

TEST(ScriptConversion, AKeywordInOneScriptIsAlsoTriedInTheOther) {
    if (!scriptConversionBuiltIn()) {
        EXPECT_EQ(inOtherScript(QString::fromUtf8("太后的头发很干燥。")), std::nullopt);
        GTEST_SKIP() << "built without OpenCC (TOMELOOM_WITH_OPENCC=OFF)";
    }
    const struct {
        const char* typed;
        std::optional<const char*> other;
    } cases[] = {
        // The s2t case of OpenCC's tests above, both ways.
        {"太后的头发很干燥。", "太后的頭髮很乾燥。"},
        {"太后的頭髮很乾燥。", "太后的头发很干燥。"},
        // The same in both scripts, or no Chinese at all: nothing more to search for.
        {"人口", std::nullopt},
        {"Harry Potter 3", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        QString problem;
        const std::optional<QString> other = inOtherScript(QString::fromUtf8(c.typed), &problem);
        ASSERT_EQ(other.has_value(), c.other.has_value());
        if (other) {
            EXPECT_EQ(*other, QString::fromUtf8(*c.other));
        }
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}
