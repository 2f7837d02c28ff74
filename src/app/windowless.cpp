/*
 * Carries out the command-line runs that create a shortcut, import or export, each on a store that
 * withLoadedStore has loaded first. Import merges everything in memory, then checks what needs
 * trust, and only then saves the settings and after them the boards. Messages go to standard
 * error, and the exit code tells the outcome: 0 for success, 1 for a failed operation, 2 for wrong
 * use and 3 for an import that needs trust.
 */
#include "app/windowless.h"

#include "app/command_line.h"
#include "app/config.h"
#include "app/config_import.h"
#include "app/user_boards.h"
#include "app/launch.h"
#include "app/session_lookup.h"

#include <QCoreApplication>
#include <cstdio>
#include <functional>

namespace {

void say(const QString &text)
{
    // The length is counted in UTF-8 bytes, which can exceed the number of characters in the text.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int fail(const QString &text, int code)
{
    say(text);
    return code;
}

// Every windowless run starts from a loaded store; a profile that cannot be
// read must never be overwritten with defaults, so the run ends there.
int withLoadedStore(const QCommandLineParser &parser, const CommandLineOptions &options,
                    const std::function<int(Config &)> &work)
{
    // The store lives only as long as this call, so work must not keep the reference. Nothing is
    // saved here; work does that itself.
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
        // None and several are both refused; first() below needs at least one.
        if (references.size() != 1)
            return fail(QStringLiteral("Use exactly one --open-session with --create-shortcut.\n"), 2);
        QString error;
        const QJsonObject session = resolveSavedSession(store, references.first(), error);
        if (session.isEmpty())
            return fail(error + QLatin1Char('\n'), 1);
        // The shortcut gets the id and name of the session that was found, not the reference typed
        // on the command line.
        if (!writeSessionShortcut(parser.value(options.createShortcut), QCoreApplication::applicationFilePath(),
                                  store.dir, session.value("id").toString(), session.value("name").toString(), error))
            return fail(error + QLatin1Char('\n'), 1);
        return 0;
    });
}

int runImport(const QCommandLineParser &parser, const CommandLineOptions &options)
{
    return withLoadedStore(parser, options, [&](Config &store) {
        QJsonObject imported;
        QJsonArray boards;
        if (!importReadFile(parser.value(options.importFile), imported, store.error))
            return fail(store.error + QLatin1Char('\n'), 1);
        // Must come before importObject, which is to see the settings categories only.
        const QJsonValue incomingBoards = takeBoards(imported);
        // The order matters: importBoards judges the boards against the settings that importObject
        // has already merged, and it is skipped when that merge fails.
        if (!store.importObject(imported, false) || !importBoards(store, incomingBoards, boards, &store.leftOutKeys))
            return fail(store.error + QLatin1Char('\n'), 1);
        // Only a notice: the import goes on without these keys, and the notice appears even when
        // the run then ends for lack of trust.
        if (!store.leftOutKeys.isEmpty()) {
            QString leftOut = QStringLiteral("Left out (unknown to this program, or this computer's own record):\n");
            for (const QString &key : std::as_const(store.leftOutKeys))
                leftOut += QStringLiteral("  ") + key + QLatin1Char('\n');
            say(leftOut);
        }
        // With --trust-import the lists are not shown and the import goes straight on to saving.
        if (!parser.isSet(options.trustImport)) {
            // Each kind under its own heading; the first one found says what happened.
            QString listing;
            // With program and path items but no network items, the text opens with "Not imported:
            // the file contains items that run programs" and continues with "It also sets local
            // paths"; the empty kind adds no heading.
            const auto list = [&listing](const char *what, const QStringList &items) {
                if (items.isEmpty())
                    return;
                listing += (listing.isEmpty() ? QStringLiteral("Not imported: the file ") : QStringLiteral("It also "))
                    + QLatin1String(what) + QStringLiteral(":\n");
                for (const QString &item : items)
                    listing += QStringLiteral("  ") + item + QLatin1Char('\n');
            };
            list("contains items that run programs on this computer or type text into its tabs", store.programItems);
            list("forwards ports, the SSH agent, the X display or Kerberos credentials", store.networkItems);
            list("sets local paths for logs, private keys, known hosts, file transfers or the sync folder",
                 store.pathItems);
            list("connects at start-up, sends secrets to a host, changes which credential a session uses or "
                 "what a name you type or click opens, or switches off safeguards",
                 store.guardItems);
            // One item of one kind is enough to stop. Nothing has been saved yet, so the merged
            // settings are dropped with the store.
            if (!listing.isEmpty())
                return fail(listing + QStringLiteral("Re-run with --trust-import if you trust this file.\n"), 3);
        }
        // Settings go first: if this fails, the directory is not touched. If the boards fail
        // afterwards, the settings stay saved, which the message below says.
        if (!store.save())
            return fail(store.error + QLatin1Char('\n'), 1);
        QString error;
        // The store function can be called unchecked, because importBoards fails when boards
        // remain and none is installed.
        if (!boards.isEmpty() && !userBoardStore().store(store.dir, boards, error))
            return fail(QStringLiteral("The settings were imported, but not your BBS directory entries: ") + error
                            + QLatin1Char('\n'),
                        1);
        return 0;
    });
}

int runExport(const QCommandLineParser &parser, const CommandLineOptions &options)
{
    return withLoadedStore(parser, options, [&](Config &store) {
        // Ends with code 1 and the store's error text when the export fails; this run makes no
        // call to save().
        if (!store.exportFile(parser.value(options.exportFile), {}))
            return fail(store.error + QLatin1Char('\n'), 1);
        return 0;
    });
}
