/*
 * Brings key-map changes made to saved sessions into their open tabs by a three-way merge: the
 * saved map last followed is the base, the saved map now and the tab's own map are the two sides.
 */
#include "sessions/saved_keymaps.h"

#include "app/config.h"
#include "app/fields.h"
#include "app/list_edits.h"
#include "session/session.h"

#include <QSet>

namespace {

QString keymapOf(const QJsonObject &record)
{
    return record.value("keymap").toString();
}

} // namespace

void SavedKeymaps::opened(const SessionPage &page)
{
    followed.insert(page.tabId, keymapOf(page.profile));
}

void SavedKeymaps::follow(const Config &config, const QList<SessionPage *> &pages)
{
    QSet<QString> open;
    const QList<Field> fields = sessionFields();
    const ListShape shape = listShape(fieldNamed(fields, QStringLiteral("keymap")));
    for (SessionPage *page : pages) {
        open.insert(page->tabId);
        const QJsonObject stored = config.session(page->profile.value("id").toString());
        // A tab without a saved session is left alone and keeps its earlier entry.
        if (stored.isEmpty())
            continue;
        const QString saved = keymapOf(config.effective(stored));
        const QString own = keymapOf(page->profile);
        const auto last = followed.constFind(page->tabId);
        const QString was = last == followed.constEnd() ? own : *last;
        if (saved != was && saved != own)
            page->setKeymap(listWithEdits(shape, was, saved, own).toString());
        // Recorded even when the tab needed no change, or the next call would merge from an
        // outdated base.
        followed.insert(page->tabId, saved);
    }
    // Drops the entries of tabs no longer open; erase returns the next position.
    for (auto it = followed.begin(); it != followed.end();) {
        if (open.contains(it.key()))
            ++it;
        else
            it = followed.erase(it);
    }
}
