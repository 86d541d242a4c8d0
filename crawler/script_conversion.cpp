#include "crawler/script_conversion.h"

#include <QStringList>
#include <exception>
#include <mutex>
#include <system_error>

#include "store/user_settings.h"

#ifdef TOMELOOM_WITH_OPENCC
#include <opencc/SimpleConverter.hpp>
#else
// Without OpenCC no converter is ever made; its owner only needs the type complete.
namespace opencc {
class SimpleConverter {};
}  // namespace opencc
#endif

namespace tomeloom {
namespace {

const QString kNone = QStringLiteral("none");

QString knownNames() {
    return conversionNames().join(QStringLiteral("、"));
}

}  // namespace

ScriptConversionError::ScriptConversionError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QString ScriptConversionError::message() const {
    return QString::fromUtf8(what());
}

#ifdef TOMELOOM_WITH_OPENCC

ScriptConverter::ScriptConverter(const QString& name, const std::filesystem::path& folder)
    : name_(name) {
    if (!conversionNames().contains(name))
        throw ScriptConversionError(
            QStringLiteral("未知的简繁转换：%1（可用：%2）").arg(name, knownNames()));
    if (name == kNone)
        return;
    const std::filesystem::path config = folder / (name.toStdString() + ".json");
    const QString where = QString::fromStdU16String(config.u16string());
    std::error_code error;
    // OpenCC's own word for a missing file is its name alone; the user needs to hear where.
    if (!std::filesystem::is_regular_file(config, error))
        throw ScriptConversionError(
            QStringLiteral("找不到简繁转换 %1 的配置文件：%2").arg(name, where));
    try {
        const std::u8string utf8 = config.u8string();
        converter_ =
            std::make_unique<opencc::SimpleConverter>(std::string(utf8.begin(), utf8.end()));
    } catch (const std::exception& e) {
        throw ScriptConversionError(QStringLiteral("无法加载简繁转换 %1 的词典（%2）：%3")
                                        .arg(name, where, QString::fromUtf8(e.what())));
    }
}

std::string ScriptConverter::convert(std::string_view utf8) const {
    if (!converter_)
        return std::string(utf8);
    // OpenCC reads its input as a C string: a NUL in a text would end it there. Each piece
    // between them is converted alone and the NULs kept.
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    for (;;) {
        const std::size_t nul = utf8.find('\0');
        const std::string_view piece = utf8.substr(0, nul);
        if (!piece.empty())
            out += converter_->Convert(piece.data(), piece.size());
        if (nul == std::string_view::npos)
            return out;
        out += '\0';
        utf8.remove_prefix(nul + 1);
    }
}

#else

// A build without OpenCC (a Windows build made without it) still writes books unconverted, and
// says so when asked for any conversion.
ScriptConverter::ScriptConverter(const QString& name, const std::filesystem::path& folder)
    : name_(name) {
    (void)folder;
    if (!conversionNames().contains(name))
        throw ScriptConversionError(
            QStringLiteral("未知的简繁转换：%1（可用：%2）").arg(name, knownNames()));
    if (name != kNone)
        throw ScriptConversionError(
            QStringLiteral("此版本不含简繁转换（OpenCC），无法使用 %1").arg(name));
}

std::string ScriptConverter::convert(std::string_view utf8) const {
    return std::string(utf8);
}

#endif

ScriptConverter::~ScriptConverter() = default;

bool scriptConversionBuiltIn() {
#ifdef TOMELOOM_WITH_OPENCC
    return true;
#else
    return false;
#endif
}

std::optional<QString> inOtherScript(const QString& text, QString* problem) {
    if (!scriptConversionBuiltIn())
        return std::nullopt;
    // Read once a process: a search of every site converts the title once a site, and reading
    // the dictionaries takes far longer than converting a title. One at a time, as nothing says
    // OpenCC's converters may be shared between threads.
    static std::mutex lock;
    static std::unique_ptr<ScriptConverter> converters[2];
    const std::lock_guard guard(lock);
    const QString names[2] = {QStringLiteral("s2t"), QStringLiteral("t2s")};
    try {
        for (int i = 0; i < 2; ++i) {
            if (!converters[i])
                converters[i] = std::make_unique<ScriptConverter>(names[i]);
            const QString other = converters[i]->convert(text);
            if (other != text)
                return other;
        }
    } catch (const ScriptConversionError& error) {
        if (problem)
            *problem = error.message();
    }
    return std::nullopt;
}

QString ScriptConverter::convert(const QString& text) const {
    if (!converter_)
        return text;
    const QByteArray bytes = text.toUtf8();
    const std::string converted =
        convert(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return QString::fromUtf8(converted.data(), static_cast<int>(converted.size()));
}

}  // namespace tomeloom
