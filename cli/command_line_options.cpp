/*
 * Matches arguments against a table of options that flag() and value() fill through chained calls.
 * parse() walks the arguments once and hands each value to the callback registered for it;
 * leftover words, the first problem and the stop mark come back in ParsedArguments. Callbacks run
 * as their arguments are met, so those ahead of a problem have already taken effect when it is
 * reported.
 */
#include "cli/command_line_options.h"

namespace tomeloom::cli {

CommandLineOptions& CommandLineOptions::flag(const QString& name, std::function<void()> take,
                                             bool endsReading) {
    Option option;
    option.name = name;
    option.endsReading = endsReading;
    option.takeFlag = std::move(take);
    options_.push_back(std::move(option));
    return *this;
}

CommandLineOptions& CommandLineOptions::value(const QString& name, const QString& missing,
                                              TakeValue take, bool joined) {
    Option option;
    option.name = name;
    option.hasValue = true;
    option.joined = joined;
    option.missing = missing;
    option.takeValue = std::move(take);
    options_.push_back(std::move(option));
    return *this;
}

CommandLineOptions& CommandLineOptions::words(TakeWord take) {
    takeWord_ = std::move(take);
    return *this;
}

CommandLineOptions& CommandLineOptions::keepOthers() {
    keepOthers_ = true;
    return *this;
}

ParsedArguments CommandLineOptions::parse(const std::vector<QString>& args) const {
    ParsedArguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const Option* matched = nullptr;
        bool joinedValue = false;
        for (const Option& option : options_) {
            if (arg == option.name) {
                matched = &option;
                break;
            }
            // The "=" belongs to the comparison: without it "--names" would match "--name".
            if (option.hasValue && option.joined &&
                arg.startsWith(option.name + QLatin1Char('='))) {
                matched = &option;
                joinedValue = true;
                break;
            }
        }
        if (matched == nullptr) {
            // Asked before the "--" test and takeWord_, so with keepOthers() neither of them sees
            // an argument.
            if (keepOthers_) {
                parsed.words.push_back(arg);
                continue;
            }
            // An option registered with `joined` false also ends here when written "--out=x",
            // while "-x" with one dash counts as a word.
            if (arg.startsWith(QLatin1String("--"))) {
                parsed.problem = QStringLiteral("未知的选项：%1").arg(arg);
                return parsed;
            }
            if (takeWord_) {
                parsed.problem = takeWord_(arg);
                if (!parsed.problem.isEmpty())
                    return parsed;
            } else {
                parsed.words.push_back(arg);
            }
            continue;
        }
        if (!matched->hasValue) {
            matched->takeFlag();
            if (matched->endsReading) {
                parsed.stopped = true;
                return parsed;
            }
            continue;
        }
        QString value;
        if (joinedValue) {
            // For "--name=abc" this is mid(6 + 1), "abc"; "--name=" passes an empty value on to
            // the callback.
            value = arg.mid(matched->name.size() + 1);
        } else if (i + 1 < args.size()) {
            // Moving `i` on keeps the value from being read again as an argument of its own, so in
            // "--name --json" the second is the name.
            value = args[++i];
        } else {
            parsed.problem = matched->missing;
            return parsed;
        }
        parsed.problem = matched->takeValue(value);
        if (!parsed.problem.isEmpty())
            return parsed;
    }
    return parsed;
}

}  // namespace tomeloom::cli
