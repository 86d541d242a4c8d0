#pragma once
// The one reader of a sub-command's arguments: the options it knows, each with what it does with
// its value, and the words between them. Every sub-command answers the same way: the first
// argument that does not fit stops the reading, and what is wrong is said in the sub-command's
// own words.
//
//     std::optional<QString> name;
//     bool json = false;
//     CommandLineOptions options;
//     options.flag("--json", [&] { json = true; });
//     options.value("--name", "--name 后面需要书名", [&](const QString& v) { name = v; return
//     QString(); }); const ParsedArguments parsed = options.parse(args); if
//     (!parsed.problem.isEmpty()) ... usage, exit 64 ...
#include <QString>
#include <functional>
#include <vector>

namespace tomeloom::cli {

struct ParsedArguments {
    // The words that are no option, in their order (with keepOthers(): the arguments that are
    // none of these options, unknown options among them).
    std::vector<QString> words;
    // Empty when every argument fit; else what is wrong with the first that did not.
    QString problem;
    // An option marked as ending the reading was met; the arguments after it were not read.
    bool stopped = false;
};

class CommandLineOptions {
public:
    // Gives the problem with the value, or the empty text when it is taken.
    using TakeValue = std::function<QString(const QString& value)>;
    // Gives the problem with the word, or the empty text when it is taken.
    using TakeWord = std::function<QString(const QString& word)>;

    // An option alone. With `endsReading`, nothing after it is read (a help that answers at once).
    CommandLineOptions& flag(const QString& name, std::function<void()> take,
                             bool endsReading = false);
    // An option with a value: the next argument, whatever it is, or with `joined` also the rest
    // of "--name=value". `missing` is the problem when the option stands last.
    CommandLineOptions& value(const QString& name, const QString& missing, TakeValue take,
                              bool joined = true);
    // What is done with a word: by default it is kept among the words.
    CommandLineOptions& words(TakeWord take);
    // Arguments that are none of these options are kept among the words, unknown options too,
    // for a later reader: the options shared by every sub-command are taken out first this way.
    CommandLineOptions& keepOthers();

    // Reads `args` in order. An unknown "--option" is a problem ("未知的选项：--option") unless
    // keepOthers() was asked for; a word is anything that does not start with "--".
    ParsedArguments parse(const std::vector<QString>& args) const;

private:
    struct Option {
        QString name;
        bool hasValue = false;
        bool joined = false;
        bool endsReading = false;
        QString missing;
        std::function<void()> takeFlag;
        TakeValue takeValue;
    };
    std::vector<Option> options_;
    TakeWord takeWord_;
    bool keepOthers_ = false;
};

}  // namespace tomeloom::cli
