#include "app/setting_triggers_names.h"

#include "app/command_action.h"
#include "app/config.h"
#include "app/json_text.h"
#include "app/session_lookup.h"
#include "app/session_target.h"
#include "app/setting_holds.h"
#include "app/setting_labels.h"

#include <QHash>
#include <QJsonArray>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

namespace {

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// What a handle opens in one document; what that does is resolved only for a
// handle that changed.
struct Opened {
    enum class Kind { Nothing, Saved, Typed };
    Kind kind = Kind::Nothing;
    QString id;  // Saved: the record
    QString path;
    QJsonObject session;  // as it opens
    bool complete = false;
    QString destination;
    QSet<QString> identities;
    ImportItems items;
};

// Resolves handles in one document, each saved session's acts once.
class Side {
public:
    Side(const Config &config, const SessionDoesOf &does) : view(config), does(does) {}

    Opened saved(const QJsonObject &record) const
    {
        Opened opened;
        opened.kind = Opened::Kind::Saved;
        opened.id = jsonText(record.value("id"));
        opened.path = sessionPath(record);
        opened.session = record;
        return opened;
    }

    // --open-session and a desktop shortcut, resolved as resolveSavedSession does.
    Opened openSession(const QString &text)
    {
        const Index &found = index();
        const auto byId = found.byId.constFind(text);
        if (sessionIdIsOwn(text) && byId != found.byId.cend())
            return saved(found.records.at(byId.value()));
        const QList<int> matches = found.byNameOrPath.value(text);
        if (matches.size() == 1)
            return saved(found.records.at(matches.first()));
        if (matches.isEmpty() && byId != found.byId.cend())
            return saved(found.records.at(byId.value()));
        return Opened{};
    }

    // --connect, the toolbar's connection field, resolved as connectTarget does.
    Opened connect(const QString &typed)
    {
        const QString text = typed.trimmed();
        if (text.isEmpty())
            return Opened{};
        const Index &found = index();
        if (const auto match = found.firstByConnectText.constFind(text); match != found.firstByConnectText.cend())
            return saved(found.records.at(match.value()));
        QJsonObject session;
        QString error;
        if (!connectNewSession(view, text, session, error))
            return Opened{};
        Opened opened;
        opened.kind = Opened::Kind::Typed;
        opened.session = session;
        return opened;
    }

    // What `opened` does where it connects.
    const Opened &completed(Opened &opened)
    {
        if (opened.complete || opened.kind == Opened::Kind::Nothing)
            return opened;
        if (opened.kind == Opened::Kind::Saved) {
            if (const auto known = savedById.constFind(opened.id); known != savedById.constEnd())
                return opened = *known;
        }
        const QJsonObject session =
            opened.kind == Opened::Kind::Saved ? view.effective(opened.session) : opened.session;
        opened.destination = sessionDestination(session);
        const SessionDoes done = does(session);
        opened.identities = QSet<QString>(done.identities.begin(), done.identities.end());
        opened.items = done.items;
        opened.complete = true;
        if (opened.kind == Opened::Kind::Saved)
            savedById.insert(opened.id, opened);
        return opened;
    }

    QList<QJsonObject> records() const
    {
        QList<QJsonObject> all;
        for (const QJsonValue &value : view.sessions())
            all << value.toObject();
        return all;
    }

private:
    // Every text a saved session is found by, made once: a large document judged
    // text by text must not be searched whole for each.
    struct Index {
        QList<QJsonObject> records;
        QHash<QString, int> byId;                   // the first with the id
        QHash<QString, QList<int>> byNameOrPath;    // each record once per text
        QHash<QString, int> firstByConnectText;     // name, or folder "/" name
    };
    const Index &index()
    {
        if (indexed)
            return *indexed;
        Index made;
        made.records = records();
        for (int i = 0; i < made.records.size(); ++i) {
            const QJsonObject &record = made.records.at(i);
            const QString id = jsonText(record.value("id"));
            if (!made.byId.contains(id))
                made.byId.insert(id, i);
            const QString name = record.value("name").toString();
            const QString path = sessionPath(record);
            made.byNameOrPath[name] << i;
            if (path != name)
                made.byNameOrPath[path] << i;
            for (const QString &text : {name, record.value("folder").toString() + QLatin1Char('/') + name}) {
                if (!made.firstByConnectText.contains(text))
                    made.firstByConnectText.insert(text, i);
            }
        }
        indexed = std::move(made);
        return *indexed;
    }

    const Config &view;
    const SessionDoesOf &does;
    QHash<QString, Opened> savedById;
    std::optional<Index> indexed;
};

// Whether `after` does other than every one of `before`: connects elsewhere, or
// does there what they did not, or leaves out what they did. A handle the user
// knows that now does less is moved all the same: half of a swap, the other half
// refused, would leave a name opening what the user did not choose.
bool doesOther(const Opened &after, const QList<Opened> &before)
{
    return std::none_of(before.begin(), before.end(), [&after](const Opened &each) {
        return each.destination == after.destination && each.identities == after.identities;
    });
}

// A text a user would type for a host: a URI, a user or port, a dotted name or
// address, or this computer by name (as the resolver reads it: in any case, with or
// without the root's dot). A bare word typed before a session took it was meant
// for a session, as often as not, and a new name is no capture.
bool namesAHost(const QString &text)
{
    if (text.contains(QLatin1String("://")))
        return true;
    // A folder/name path reads as a host with a path, which no one types for a host.
    if (text.contains(QLatin1Char('/')))
        return false;
    return text.contains(QLatin1Char('@')) || text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('.'))
        || text.trimmed().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

QString shown(const Opened &opened, const QSet<QString> &besides = {})
{
    switch (opened.kind) {
    case Opened::Kind::Nothing: return QStringLiteral("nothing");
    case Opened::Kind::Typed: return opened.destination;
    case Opened::Kind::Saved: break;
    }
    return savedSessionText(opened.path, opened.destination, opened.items, besides);
}

QString shownEach(const QList<Opened> &all)
{
    QStringList each;
    for (const Opened &opened : all)
        each << shown(opened);
    return each.join(QStringLiteral(" or "));
}

QSet<QString> itemTexts(const QList<Opened> &all)
{
    QSet<QString> texts;
    for (const Opened &each : all) {
        for (const ImportItem &item : each.items)
            texts.insert(item.what + QLatin1Char('\n') + item.value);
    }
    return texts;
}

// One change of a handle, and the ways the user reaches it.
struct Change {
    QString subject;
    QStringList typedAt;
    bool clicked = false;
    QString now;
    QString instead;
};

class Changes {
public:
    void add(const QString &subject, const QString &where, bool clicked, const QString &now, const QString &instead)
    {
        const QString key = subject + QLatin1Char('\x1f') + now + QLatin1Char('\x1f') + instead;
        auto found = byKey.find(key);
        if (found == byKey.end()) {
            found = byKey.insert(key, changes.size());
            changes.append(Change{subject, {}, false, now, instead});
        }
        Change &change = changes[*found];
        if (clicked)
            change.clicked = true;
        else if (!change.typedAt.contains(where))
            change.typedAt << where;
    }

    void addFolder(const QString &folder, const QString &now)
    {
        folders.append(ImportItem{QStringLiteral("Connect selected on folder ") + quoted(folder)
                                      + QStringLiteral(" in the session tree"),
                                  QStringLiteral("now also opens"), now});
    }

    void addTab(const QString &title, const QString &now, const QString &instead)
    {
        tabs.append(ImportItem{QStringLiteral("The tab titled ") + quoted(title), QStringLiteral("now stands for"),
                               now + QStringLiteral(" instead of ") + instead});
    }

    ImportItems items() const
    {
        ImportItems all;
        for (const Change &change : changes) {
            QString label;
            if (!change.typedAt.isEmpty())
                label = QStringLiteral("Typing ") + quoted(change.subject) + QStringLiteral(" at ")
                    + change.typedAt.join(QStringLiteral(" or "))
                    + (change.clicked ? QStringLiteral(", or clicking it in the session tree") : QString());
            else
                label = QStringLiteral("Clicking ") + quoted(change.subject) + QStringLiteral(" in the session tree");
            all.append(ImportItem{label, QStringLiteral("now opens"),
                                  change.now + QStringLiteral(" instead of ") + change.instead});
        }
        // A tab that changes hands as a typed or clicked name does is asked once,
        // under the name.
        QSet<QString> said;
        for (const ImportItem &item : std::as_const(all))
            said.insert(item.value);
        for (const ImportItem &tab : tabs) {
            if (!said.contains(tab.value))
                all.append(tab);
        }
        return all + folders;
    }

private:
    QList<Change> changes;
    QHash<QString, qsizetype> byKey;
    ImportItems folders;
    ImportItems tabs;
};

// A typed handle: held when a saved session takes it over from what it opened.
void typedHandle(const QString &text, const QString &where, Opened was, Opened is, Side &before, Side &after,
                 Changes &changes)
{
    if (is.kind != Opened::Kind::Saved || (was.kind == Opened::Kind::Saved && was.id == is.id))
        return;
    if (was.kind == Opened::Kind::Nothing || (was.kind == Opened::Kind::Typed && !namesAHost(text)))
        return;
    before.completed(was);
    after.completed(is);
    if (!doesOther(is, {was}))
        return;
    changes.add(text, where, false, shown(is, itemTexts({was})), shown(was));
}

// The records each text could name in one document, in the document's order, each
// as named by its name or folder/name path ("n:") or by its id ("i:"). Where this
// is the same in two documents, every resolver answers the text alike in both.
QHash<QString, QStringList> candidatesOf(const QList<QJsonObject> &records)
{
    QHash<QString, QStringList> byText;
    for (const QJsonObject &record : records) {
        const QString id = jsonText(record.value("id"));
        const QString name = jsonText(record.value("name"));
        const QString path = sessionPath(record);
        if (!name.isEmpty())
            byText[name] << QStringLiteral("n:") + id;
        if (path != name)
            byText[path] << QStringLiteral("n:") + id;
        if (!id.isEmpty())
            byText[id] << QStringLiteral("i:") + id;
    }
    return byText;
}

// The sessions each path and each folder of a document holds, as the tree draws
// them: folders that draw alike are one place to the user, whichever of them the
// tree's folder item stands for.
struct Places {
    QMap<QString, QList<QJsonObject>> paths;    // by the path as drawn
    QMap<QString, QList<QJsonObject>> folders;  // every folder and the folders above it, as drawn
    QHash<QString, QString> written;            // each path and folder as drawn: as its first session writes it
};

// The places `now` holds as drawn, in the order of how the user wrote them before
// (else as they are written now), so a question lists them alike on every
// computer, whatever its fonts draw.
QStringList inWrittenOrder(const QMap<QString, QList<QJsonObject>> &now, const Places &was, const Places &is)
{
    QStringList keys = now.keys();
    const auto written = [&](const QString &key) { return was.written.value(key, is.written.value(key)); };
    std::stable_sort(keys.begin(), keys.end(), [&](const QString &a, const QString &b) { return written(a) < written(b); });
    return keys;
}

Places placesOf(const QList<QJsonObject> &records)
{
    Places places;
    for (const QJsonObject &record : records) {
        for (const QString &path : sessionPathHandles(record)) {
            places.paths[path] << record;
            if (!places.written.contains(path))
                places.written.insert(path, sessionPath(record));
        }
        const QStringList levels = jsonText(record.value("folder")).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (qsizetype depth = 1; depth <= levels.size(); ++depth) {
            const QString written = levels.mid(0, depth).join(QLatin1Char('/'));
            for (const QString &folder : folderHandles(written)) {
                places.folders[folder] << record;
                if (!places.written.contains(folder))
                    places.written.insert(folder, written);
            }
        }
    }
    return places;
}

// The title a saved session's tab shows: its tab title, else its name.
QString tabTitle(const QJsonObject &record)
{
    const QString label = jsonText(record.value("label"));
    return label.isEmpty() ? jsonText(record.value("name")) : label;
}

// The sessions each tab title stands for, as the tab bar draws it, and what `is`
// newly titles so: only a session both documents hold whose title text changed.
// Their tabs are open, or the next start restores them, under the new title; a new
// session's tab the user opens by its path in the tree.
struct TabTitles {
    Places was;
    QMap<QString, QList<QJsonObject>> newcomers;  // by the new title as drawn
};

TabTitles tabTitlesOf(const QList<QJsonObject> &wasRecords, const QList<QJsonObject> &isRecords)
{
    TabTitles titles;
    QHash<QString, QString> wasTitle;
    for (const QJsonObject &record : wasRecords)
        wasTitle.insert(jsonText(record.value("id")), tabTitle(record));
    for (const QJsonObject &record : isRecords) {
        const auto before = wasTitle.constFind(jsonText(record.value("id")));
        if (before == wasTitle.constEnd())
            continue;
        if (const QString title = tabTitle(record); title != *before)
            titles.newcomers[labelAsDrawn(title, DrawnIn::TabTitle)] << record;
    }
    // Most judgements retitle nothing: the old titles are drawn only for one that does.
    if (titles.newcomers.isEmpty())
        return titles;
    for (const QJsonObject &record : wasRecords) {
        const QString title = tabTitle(record);
        const QString drawn = labelAsDrawn(title, DrawnIn::TabTitle);
        titles.was.paths[drawn] << record;
        if (!titles.was.written.contains(drawn))
            titles.was.written.insert(drawn, title);
    }
    return titles;
}

// Whether `after` would do there what none of `before` did, wherever it connects.
bool doesMoreThere(const Opened &after, const QList<Opened> &before)
{
    QSet<QString> did;
    for (const Opened &each : before)
        did.unite(each.identities);
    return !did.contains(after.identities);
}

// A handle that stands for several sessions (a path as drawn, a folder): each
// session new to it is held when `more` says it would do what those before did not.
template <typename Held>
void placeHandle(const QList<QJsonObject> &was, const QList<QJsonObject> &is, Side &before, Side &after,
                 bool (*more)(const Opened &, const QList<Opened> &), const Held &hold)
{
    if (was.isEmpty())
        return;
    QSet<QString> ids;
    for (const QJsonObject &record : was)
        ids.insert(jsonText(record.value("id")));
    QList<QJsonObject> newcomers;
    for (const QJsonObject &record : is) {
        if (!ids.contains(jsonText(record.value("id"))))
            newcomers << record;
    }
    if (newcomers.isEmpty())
        return;
    QList<Opened> did;
    for (const QJsonObject &record : was) {
        Opened opened = before.saved(record);
        did << before.completed(opened);
    }
    for (const QJsonObject &record : std::as_const(newcomers)) {
        Opened opened = after.saved(record);
        after.completed(opened);
        if (more(opened, did))
            hold(opened, did);
    }
}

} // namespace

QString savedSessionText(const QString &path, const QString &destination, const ImportItems &items,
                         const QSet<QString> &besides)
{
    QString text = QStringLiteral("saved session ") + quoted(path) + QStringLiteral(" (") + destination;
    QStringList said;
    for (const ImportItem &item : items) {
        if (!besides.isEmpty() && besides.contains(item.what + QLatin1Char('\n') + item.value))
            continue;
        const QString line = item.what + QStringLiteral(" ") + item.value;
        if (!said.contains(line))
            said << line;
    }
    if (!said.isEmpty())
        text += QStringLiteral("; ") + said.join(QStringLiteral("; "));
    return text + QLatin1Char(')');
}

void heldHandles(const Config &beforeView, const SessionDoesOf &doesBefore, const Config &afterView,
                 const SessionDoesOf &doesAfter, HeldItems &held)
{
    Side before(beforeView, doesBefore);
    Side after(afterView, doesAfter);
    const QList<QJsonObject> wasRecords = before.records();
    const QList<QJsonObject> isRecords = after.records();

    const QHash<QString, QStringList> wasNamed = candidatesOf(wasRecords);
    const QHash<QString, QStringList> isNamed = candidatesOf(isRecords);
    // Every text either document opens a session by, in the order first met, that
    // names other records, or the same in another way, in the two documents.
    QStringList texts;
    QSet<QString> met;
    for (const QList<QJsonObject> *records : {&wasRecords, &isRecords}) {
        for (const QJsonObject &record : *records) {
            for (const QString &text : {jsonText(record.value("name")), sessionPath(record), jsonText(record.value("id"))}) {
                if (text.isEmpty() || met.contains(text))
                    continue;
                met.insert(text);
                if (wasNamed.value(text) != isNamed.value(text))
                    texts << text;
            }
        }
    }

    Changes changes;
    const QString openAt = QStringLiteral("--open-session");
    const QString connectAt = QStringLiteral("--connect or the connection field");
    const auto isName = [](const QStringList &candidates) {
        return std::any_of(candidates.begin(), candidates.end(),
                           [](const QString &candidate) { return candidate.startsWith(QLatin1String("n:")); });
    };
    for (const QString &text : std::as_const(texts)) {
        if (!isName(wasNamed.value(text)) && !isName(isNamed.value(text))) {
            typedHandle(text, QStringLiteral("--open-session or a desktop shortcut"), before.openSession(text),
                        after.openSession(text), before, after, changes);
            continue;
        }
        typedHandle(text, openAt, before.openSession(text), after.openSession(text), before, after, changes);
        typedHandle(text, connectAt, before.connect(text), after.connect(text), before, after, changes);
    }

    const Places was = placesOf(wasRecords);
    const Places is = placesOf(isRecords);
    for (const QString &path : inWrittenOrder(is.paths, was, is)) {
        placeHandle(was.paths.value(path), is.paths.value(path), before, after, doesOther,
                    [&](const Opened &opened, const QList<Opened> &did) {
                        changes.add(opened.path, QString(), true, shown(opened, itemTexts(did)), shownEach(did));
                    });
    }
    for (const QString &folder : inWrittenOrder(is.folders, was, is)) {
        // Connect selected opens whatever the folder holds: a session moved in that
        // only connects somewhere is a plain move.
        placeHandle(was.folders.value(folder), is.folders.value(folder), before, after, doesMoreThere,
                    [&](const Opened &opened, const QList<Opened> &did) {
                        changes.addFolder(was.written.value(folder), shown(opened, itemTexts(did)));
                    });
    }

    const TabTitles tabs = tabTitlesOf(wasRecords, isRecords);
    Places retitled;
    for (auto title = tabs.newcomers.cbegin(); title != tabs.newcomers.cend(); ++title)
        retitled.written.insert(title.key(), tabTitle(title.value().constFirst()));
    for (const QString &title : inWrittenOrder(tabs.newcomers, tabs.was, retitled)) {
        // Typing into a tab goes wherever the session it now stands for connects.
        placeHandle(tabs.was.paths.value(title), tabs.newcomers.value(title), before, after, doesOther,
                    [&](const Opened &opened, const QList<Opened> &did) {
                        changes.addTab(tabs.was.written.value(title), shown(opened, itemTexts(did)), shownEach(did));
                    });
    }

    QSet<QString> said;
    for (const ImportItem &item : held.all())
        said.insert(item.line());
    for (const ImportItem &item : changes.items()) {
        if (!said.contains(item.line()))
            held.guards.append(item);
    }
}
