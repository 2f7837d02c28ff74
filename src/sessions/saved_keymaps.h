#pragma once

#include <QHash>
#include <QList>
#include <QString>

struct Config;
class SessionPage;

// Open tabs of a saved session take the key-map rules that reach the saved session
// after they opened (from the sync, a script or another form): what was added, removed
// or changed there since a tab last followed it is laid onto the tab's own key map, so
// a rule changed on the tab alone stays the tab's.
class SavedKeymaps {
public:
    // The key map a tab opened with is the saved one it follows from then on.
    void opened(const SessionPage &page);
    void follow(const Config &config, const QList<SessionPage *> &pages);

private:
    QHash<QString, QString> followed;  // tab id → its saved session's key map as the tab last took it
};
