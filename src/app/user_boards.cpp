/*
 * Moves the user's own boards between a settings file and the store that the BBS directory
 * installs. On import, takeBoards lifts the list out of the object first, and importBoards later
 * filters it against the declared board fields and gathers what needs trust. importBoards only
 * reads the store; the caller writes the returned boards afterwards, once it has decided to accept
 * them.
 */
#include "app/user_boards.h"

#include "app/config.h"
#include "app/config_import.h"
#include "app/fields.h"
#include "app/json_text.h"
#include "app/setting_holds.h"

namespace {

const QString category = QStringLiteral("bbsEntries");
const QString userSource = QStringLiteral("manual");

bool isUserBoard(const QJsonObject &entry)
{
    return entry.value("source").toString() == userSource;
}

// Whether a board's key may come from a file: one the directory writes for
// itself (the new address a list offers) never does.
bool fromOutside(const Field *field)
{
    // A null field means the board record does not declare the key, and such a key is refused as
    // well.
    return field && !(field->effects & Effect::State);
}

// A board as a board declares it; an "override" may only replace the board's own keys.
QJsonObject declaredBoard(const QJsonObject &entry, QStringList *leftOut)
{
    const QList<Field> fields = recordFields(QStringLiteral("board"));
    const QString name = QStringLiteral("bbsEntries[\"") + jsonText(entry.value("name")) + QStringLiteral("\"].");
    QJsonObject board;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        if (fromOutside(fieldNamed(fields, it.key())))
            board.insert(it.key(), it.value());
        else if (leftOut)
            leftOut->append(name + it.key());
    }
    // Read from the filtered board, not from the entry. An override that is not an object becomes
    // an empty one here.
    const QJsonObject override = board.value("override").toObject();
    QJsonObject kept;
    for (auto it = override.begin(); it != override.end(); ++it) {
        // An override inside an override is dropped and reported with a name ending in
        // "].override.override".
        if (fromOutside(fieldNamed(fields, it.key())) && it.key() != QLatin1String("override"))
            kept.insert(it.key(), it.value());
        else if (leftOut)
            leftOut->append(name + QStringLiteral("override.") + it.key());
    }
    // Only a board that brought an override gets the filtered one, so that others do not gain an
    // empty key.
    if (board.contains("override"))
        board.insert("override", kept);
    return board;
}

} // namespace

UserBoardStore &userBoardStore()
{
    static UserBoardStore store;
    return store;
}

bool exportedBoards(const QString &dir, QJsonArray &boards, QString &error)
{
    boards = QJsonArray();
    return !userBoardStore().read || userBoardStore().read(dir, boards, error);
}

QJsonValue takeBoards(QJsonObject &imported)
{
    // Undefined stands for a missing category alone: a JSON null in the file comes back as Null,
    // which importBoards rejects as not a list.
    return imported.contains(category) ? imported.take(category) : QJsonValue(QJsonValue::Undefined);
}

bool importBoards(Config &config, const QJsonValue &incoming, QJsonArray &boards, QStringList *leftOut)
{
    boards = QJsonArray();
    if (incoming.isUndefined())
        return true;
    const QJsonValue &value = incoming;
    if (!value.isArray()) {
        config.error = QStringLiteral("Invalid ") + category + QStringLiteral(" category.");
        return false;
    }
    for (const QJsonValue &element : value.toArray()) {
        // An element that is not an object turns into an empty one, has no source and is therefore
        // reported as left out.
        const QJsonObject entry = element.toObject();
        if (!isUserBoard(entry)) {
            if (leftOut)
                leftOut->append(QStringLiteral("bbsEntries[\"") + jsonText(entry.value("name"))
                                + QStringLiteral("\"] (not your own board)"));
            continue;
        }
        QJsonObject board = declaredBoard(entry, leftOut);
        // Boards are merged and stored by id: one that arrives with a stored board's id replaces
        // it, while one without a text id gets a new id and is added.
        if (board.value("id").toString().isEmpty())
            board.insert("id", newId());
        boards.append(board);
    }
    // Returning before the store is looked at lets an import without own boards succeed where no
    // directory is installed.
    if (boards.isEmpty())
        return true;
    const UserBoardStore &store = userBoardStore();
    QJsonArray stored;
    // Only read is called here, but a missing store function must fail now, before the caller
    // saves the settings and then has nowhere to put the boards.
    if (!store.read || !store.store) {
        config.error = QStringLiteral("BBS directory entries cannot be imported here.");
        return false;
    }
    if (!store.read(config.dir, stored, config.error))
        return false;
    // The settings are already merged, so the same root stands on both sides and only the boards
    // differ between the two states.
    const HeldItems held =
        settingsGate(config.root, stored, config.root, mergeByKey(stored, boards, QLatin1String("id")));
    // Appended, because the lists may already hold items from the rest of the import.
    config.programItems += importLines(held.programs);
    config.networkItems += importLines(held.network);
    config.pathItems += importLines(held.paths);
    config.guardItems += importLines(held.guards);
    return true;
}
