/*
 * Remembers, in a dynamic property of the page, what each key held before a script changed it, and
 * works out the difference on request. apiNoteTabEdit has to run before the change, because it
 * saves whatever the profile holds at that moment. apiTabEdits then compares the saved values with
 * the current profile, and apiForgetTabEdits starts over.
 */
#include "api/api_ops.h"

#include "session/session.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>

namespace {

// Per key, the value the tab had before a script first changed it there: [value],
// or [] when the tab's record lacked the key.
constexpr char editsProperty[] = "apiOriginalValues";

QJsonArray heldValue(const QJsonObject &record, const QString &key)
{
    return record.contains(key) ? QJsonArray{record.value(key)} : QJsonArray();
}

} // namespace

void apiNoteTabEdit(SessionPage &page, const QString &key)
{
    QJsonObject originals = page.property(editsProperty).toJsonObject();
    // A second note would replace the original with the script's own earlier value.
    if (originals.contains(key))
        return;
    originals.insert(key, heldValue(page.profile, key));
    page.setProperty(editsProperty, originals);
}

QJsonObject apiTabEdits(const SessionPage &page, QStringList &removed, QJsonObject *before)
{
    QJsonObject changed;
    const QJsonObject originals = page.property(editsProperty).toJsonObject();
    for (auto it = originals.begin(); it != originals.end(); ++it) {
        const QJsonArray now = heldValue(page.profile, it.key());
        // A key set back to its original value is no edit: [80] changed to [81] and back to [80]
        // is passed over.
        if (now == it.value().toArray())
            continue;
        if (now.isEmpty())
            removed << it.key();
        else
            changed.insert(it.key(), now.first());
        // A key the tab lacked at first has no earlier value, so it gets no entry in `before`.
        if (before && !it.value().toArray().isEmpty())
            before->insert(it.key(), it.value().toArray().first());
    }
    return changed;
}

void apiForgetTabEdits(SessionPage &page)
{
    page.setProperty(editsProperty, QVariant());
}
