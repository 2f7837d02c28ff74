#pragma once

#include <QByteArray>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <vector>

// "--session" is an alias of "--open-session" that the parser never sees: the
// argument vector is rewritten before the application object takes it. The
// rewritten vector must outlive the application, so it owns its strings.
class RewrittenArguments {
public:
    RewrittenArguments(int argc, char **argv);
    int &count() { return argc; }
    char **vector() { return pointers.data(); }
    // Help, version, or a launcher, import or export run: nothing shows a window.
    bool windowless() const;

private:
    std::vector<QByteArray> storage;
    std::vector<char *> pointers;
    int argc = 0;
};

struct CommandLineOptions {
    QCommandLineOption config{{"c", "config"}, "Use an isolated configuration directory", "directory"};
    QCommandLineOption noSave{"no-save", "Do not save configuration changes"};
    QCommandLineOption openSession{{"s", "open-session"},
        "Open a saved session by folder/name or ID (repeatable; --session is an alias)", "name"};
    QCommandLineOption createShortcut{"create-shortcut", "Write a launcher for one --open-session and exit", "file"};
    QCommandLineOption connect{"connect", "Connect to an SSH/Telnet/RLogin/raw URI", "uri"};
    QCommandLineOption local{"local", "Open a local shell"};
    QCommandLineOption script{"script", "Run a Python or Lua script in the first session", "file"};
    QCommandLineOption arg{"arg", "Pass a script argument (repeatable)", "argument"};
    QCommandLineOption importFile{"import", "Import settings and exit", "file"};
    QCommandLineOption trustImport{"trust-import",
        "Let --import bring in everything it would otherwise refuse: programs run on this computer, "
        "text typed into tabs, secrets sent to hosts, safeguards switched off, port, agent and X11 "
        "forwarding, local paths and connections made at start-up"};
    QCommandLineOption exportFile{"export", "Export settings and exit", "file"};
    QCommandLineOption screenshot{"screenshot", "Save a screenshot after startup", "file"};
    QCommandLineOption quitAfter{"quit-after", "Exit after the given milliseconds (for automated tests)", "milliseconds"};

    void addTo(QCommandLineParser &parser) const;
};

// The --quit-after value: a whole number from 0 to 2147483647, else false.
bool parseQuitAfter(const QString &text, int &milliseconds);
