#include "cli/cli.h"

#include <QCoreApplication>
#include <algorithm>
#include <string>
#include <vector>

#include "cli/check_sites_command.h"
#include "cli/cli_settings.h"
#include "cli/command_support.h"
#include "cli/download_command.h"
#include "cli/export_command.h"
#include "cli/help_command.h"
#include "cli/list_command.h"
#include "cli/search_command.h"
#include "cli/settings_command.h"
#include "cli/update_command.h"
#include "common/log.h"
#include "platform/console.h"
#include "platform/message_queue.h"
#include "platform/process.h"

namespace tomeloom {
namespace {

using namespace tomeloom::cli;

struct Command {
    const char* name;
    int (*run)(const std::vector<QString>&);
    const char* usage;  // null: the command reads its own help
};

// The site check reads its own arguments, help included.
int checkSites(const std::vector<QString>& args) {
    startWork();
    return checkSitesCommand(args);
}

const Command kCommands[] = {
    {"search", searchCommand, kSearchUsage},       {"download", downloadCommand, kDownloadUsage},
    {"update", updateCommand, kUpdateUsage},       {"list", listCommand, kListUsage},
    {"export", exportCommand, kExportUsage},       {"--check-sites", checkSites, nullptr},
    {"settings", settingsCommand, kSettingsUsage},
};

const Command* commandNamed(const char* name) {
    for (const Command& command : kCommands)
        if (std::string(name) == command.name)
            return &command;
    return nullptr;
}

// The sub-commands a mistyped word may have meant: the words, not the options.
QStringList commandWords() {
    QStringList names;
    for (const Command& command : kCommands)
        if (command.name[0] != '-')
            names << QString::fromLatin1(command.name);
    return names;
}

bool asksForHelp(const std::vector<QString>& args) {
    return std::any_of(args.begin(), args.end(), [](const QString& arg) {
        return arg == QLatin1String("--help") || arg == QLatin1String("-h");
    });
}

// A first argument the command line takes as a sub-command, known or not: a word of letters,
// digits, "-" and "_" that does not start with "-". Qt's own options ("-platform offscreen",
// "-style fusion", "--platform") start with "-", and what a file manager hands over (a path, a
// file name with its extension) holds other characters: both still open the window.
bool isCommandWord(const QString& argument) {
    if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')))
        return false;
    for (const char32_t c : argument.toUcs4())
        if (!QChar::isLetterOrNumber(c) && !QChar::isMark(c) && c != U'-' && c != U'_')
            return false;
    return true;
}

}  // namespace

bool isCommandLine(int argc, char** argv) {
    if (argc < 2)
        return false;
    const std::string first = argv[1];
    return commandNamed(argv[1]) != nullptr || first == "--help" || first == "-h" ||
           first == "--version" || isCommandWord(QString::fromUtf8(argv[1]));
}

int runCommandLine(int argc, char** argv) {
    platform::useParentConsole();
    // `tomeloom download … | head -1` closes the output long before the book is done; the
    // download still finishes and records itself, its later lines just go nowhere.
    platform::ignoreBrokenPipes();
    echoToStandardError(true);
    const std::string first = argv[1];
    if (first == "--version")
        return versionCommand();
    const Command* command = commandNamed(argv[1]);
    if (command == nullptr) {
        if (first == "--help" || first == "-h" || first == "help")
            return helpCommand();
        return unknownCommand(QString::fromUtf8(argv[1]), commandWords());
    }
    std::vector<QString> args;
    for (int i = 2; i < argc; ++i)
        args.push_back(QString::fromUtf8(argv[i]));
    if (command->usage != nullptr && asksForHelp(args)) {
        out(QString::fromUtf8(command->usage) + QLatin1Char('\n') + settingsFlagsUsage());
        return kStatusDone;
    }
    // To export, "--epub" chooses the file's format; it is no setting there.
    const bool epubIsFormat = first == "export";
    const auto format = std::find(args.begin(), args.end(), QStringLiteral("--epub"));
    const bool asksEpub = epubIsFormat && format != args.end();
    if (asksEpub)
        args.erase(format);
    SettingsFlags settingsFlags;
    QString settingsProblem;
    if (!takeSettingsFlags(args, &settingsFlags, &settingsProblem))
        return usageError(settingsProblem, command->usage != nullptr ? command->usage : kUsage);
    if (asksEpub)
        args.push_back(QStringLiteral("--epub"));
    const bool asksNetwork = first != "settings" && first != "list";
    if (!applySettingsFlags(settingsFlags, asksNetwork, &settingsProblem)) {
        err(settingsProblem + QLatin1Char('\n'));
        return kStatusFailed;
    }
    QCoreApplication app(argc, argv);
    int status = kStatusFailed;
    try {
        status = command->run(args);
    } catch (const std::exception& error) {
        err(QString::fromUtf8(error.what()) + QLatin1Char('\n'));
        log(error);
    }
    platform::shutdownQueues();
    return status;
}

}  // namespace tomeloom
