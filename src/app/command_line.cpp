/*
 * Prepares the command line before the application object takes it. The constructor copies the
 * arguments and rewrites one alias, windowless() parses that copy to tell whether the run needs no
 * window, and addTo() gives a parser the shared option set. parseQuitAfter() stands apart and
 * checks a single value.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstring>

RewrittenArguments::RewrittenArguments(int count, char **argv) : argc(count)
{
    storage.reserve(count);
    bool afterDoubleDash = false;
    for (int i = 0; i < count; ++i) {
        QByteArray argument(argv[i]);
        // Arguments after a bare "--" are positional and stay as typed. Before it,
        // "--session=work" loses its first 10 characters and becomes "--open-session=work".
        if (!afterDoubleDash) {
            if (argument == "--")
                afterDoubleDash = true;
            else if (argument == "--session")
                argument = "--open-session";
            else if (argument.startsWith("--session="))
                argument = "--open-session=" + argument.mid(10);
        }
        storage.push_back(argument);
    }
    // Pointers are taken only once storage is full, because replacing an element would leave an
    // earlier pointer dangling.
    for (QByteArray &argument : storage)
        pointers.push_back(argument.data());
    // By convention argv ends with a null pointer, which argc does not count.
    pointers.push_back(nullptr);
}

void CommandLineOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({config, noSave, openSession, createShortcut, connect, local, script, arg,
                       importFile, trustImport, exportFile, screenshot, quitAfter});
}

bool RewrittenArguments::windowless() const
{
    QStringList arguments;
    for (const QByteArray &argument : storage)
        arguments << QString::fromLocal8Bit(argument);
    QCommandLineParser parser;
    CommandLineOptions options;
    options.addTo(parser);
    const QCommandLineOption help({"h", "help", "?"}, QString()), helpAll("help-all", QString()),
        version({"v", "version"}, QString());
    parser.addOptions({help, helpAll, version});
    // A refused line only prints its error. Qt's own options (-style, -platform) are
    // refused here too, so that counts only where no display could take a window anyway.
    if (!parser.parse(arguments) && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QList<const QCommandLineOption *> windowlessOptions{
        &help, &helpAll, &version, &options.createShortcut, &options.importFile, &options.exportFile};
    return std::any_of(windowlessOptions.begin(), windowlessOptions.end(),
                       [&parser](const QCommandLineOption *option) { return parser.isSet(*option); });
}

bool parseQuitAfter(const QString &text, int &milliseconds)
{
    // Parsing in 64 bits lets 2147483648 arrive intact and fail the range check. On failure
    // milliseconds keeps its old value.
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > 2147483647LL)
        return false;
    milliseconds = int(value);
    return true;
}
