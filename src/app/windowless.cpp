#include "app/windowless.h"

#include "app/command_line.h"
#include "app/config.h"
#include "app/launch.h"
#include "app/session_lookup.h"

#include <QCoreApplication>
#include <cstdio>
#include <functional>

namespace {

int fail(const QString &text, int code)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
    return code;
}

// Every windowless run starts from a loaded store; a profile that cannot be
// read must never be overwritten with defaults, so the run ends there.
int withLoadedStore(const QCommandLineParser &parser, const CommandLineOptions &options,
                    const std::function<int(Config &)> &work)
{
    Config store(parser.value(options.config));
    if (!store.load())
        return fail(store.error + QLatin1Char('\n'), 1);
    return work(store);
}

} // namespace

int runCreateShortcut(const QCommandLineParser &parser, const CommandLineOptions &options)
{
    return withLoadedStore(parser, options, [&](Config &store) {
        const QStringList references = parser.values(options.openSession);
        if (references.size() != 1)
            return fail(QStringLiteral("Use exactly one --open-session with --create-shortcut.\n"), 2);
        QString error;
        const QJsonObject session = resolveSavedSession(store, references.first(), error);
        if (session.isEmpty())
            return fail(error + QLatin1Char('\n'), 1);
        if (!writeSessionShortcut(parser.value(options.createShortcut), QCoreApplication::applicationFilePath(),
                                  store.dir, session.value("id").toString(), session.value("name").toString(), error))
            return fail(error + QLatin1Char('\n'), 1);
        return 0;
    });
}

int runImport(const QCommandLineParser &parser, const CommandLineOptions &options)
{
    return withLoadedStore(parser, options, [&](Config &store) {
        if (!store.importFile(parser.value(options.importFile), false))
            return fail(store.error + QLatin1Char('\n'), 1);
        if ((!store.programItems.isEmpty() || !store.pathItems.isEmpty()) && !parser.isSet(options.trustImport)) {
            QString listing;
            const auto list = [&listing](const QString &heading, const QStringList &items) {
                listing += heading;
                for (const QString &item : items)
                    listing += QStringLiteral("  ") + item + QLatin1Char('\n');
            };
            if (!store.programItems.isEmpty())
                list(QStringLiteral("Not imported: the file contains items that run local programs:\n"),
                     store.programItems);
            if (!store.pathItems.isEmpty())
                list((store.programItems.isEmpty() ? QStringLiteral("Not imported: the file")
                                                   : QStringLiteral("It also"))
                         + QStringLiteral(" sets local paths for logs, private keys, known hosts or file "
                                          "transfers:\n"),
                     store.pathItems);
            listing += QStringLiteral("Re-run with --trust-import if you trust this file.\n");
            return fail(listing, 3);
        }
        if (!store.save())
            return fail(store.error + QLatin1Char('\n'), 1);
        return 0;
    });
}

int runExport(const QCommandLineParser &parser, const CommandLineOptions &options)
{
    return withLoadedStore(parser, options, [&](Config &store) {
        if (!store.exportFile(parser.value(options.exportFile), {}))
            return fail(store.error + QLatin1Char('\n'), 1);
        return 0;
    });
}
