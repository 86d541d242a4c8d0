#pragma once
// The Chinese script a book is written out in: the store keeps every chapter as the site gave
// it, and a TXT or EPUB made from it may be converted on the way out, Simplified to Traditional
// (also as Taiwan or Hong Kong write it) or back, by OpenCC's own dictionaries.
//
//     const ScriptConverter converter(QStringLiteral("s2t"));  // throws ScriptConversionError
//     if (!converter.isNone())
//         text = converter.convert(text);
//
// "none" loads nothing and converts nothing, so a book without conversion never meets OpenCC.
// An unknown name, or dictionaries that are not where the program looks for them, is an error
// with its reason in Chinese, never a book silently left as it was.
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/programs.h"

namespace opencc {
class SimpleConverter;
}

namespace tomeloom {

class ScriptConversionError : public std::runtime_error {
public:
    explicit ScriptConversionError(const QString& message);
    // The reason as the user reads it.
    QString message() const;
};

class ScriptConverter {
public:
    // `name` is one of conversionNames() (common/user_settings.h); its configuration and
    // dictionaries are read from `folder`.
    explicit ScriptConverter(const QString& name, const std::filesystem::path& folder =
                                                      platform::conversionDataFolder());
    ~ScriptConverter();
    ScriptConverter(const ScriptConverter&) = delete;
    ScriptConverter& operator=(const ScriptConverter&) = delete;

    const QString& name() const { return name_; }
    bool isNone() const { return !converter_; }

    // The text in the other script; bytes that are not Chinese pass unchanged, line breaks too.
    std::string convert(std::string_view utf8) const;
    QString convert(const QString& text) const;

private:
    QString name_;
    std::unique_ptr<opencc::SimpleConverter> converter_;
};

// False in a build made without OpenCC, where every name but "none" is refused.
bool scriptConversionBuiltIn();

// `text` in the other script: Traditional when it holds a Simplified character, else Simplified
// when it holds a Traditional one. Nothing when it reads the same in both, in a build without
// OpenCC, or when the dictionaries cannot be read (`problem` then says why).
std::optional<QString> inOtherScript(const QString& text, QString* problem = nullptr);

}  // namespace tomeloom
