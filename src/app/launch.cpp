/*
 * Builds the text of a desktop launcher, saves it, then makes it executable for its owner. The
 * inputs are checked before anything is written, so a refusal leaves an existing file as it was.
 * The session name gets the string escapes alone, while each variable part of the Exec line is
 * quoted first and then passed through those same escapes. A failure returns false with a message
 * in error; success leaves error unchanged.
 */
#include "app/launch.h"

#include "app/save_file.h"

#include "app/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString desktopValue(const QString &text)
{
    QString result;
    result.reserve(text.size() + 8);
    // One pass is the same as the four replacements in turn: the backslashes
    // that the later escapes insert are never doubled.
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': result += QLatin1String("\\\\"); break;
        // A raw line break in a session name would end the Name line, and the rest would be read
        // as a line of its own.
        case '\n': result += QLatin1String("\\n"); break;
        case '\r': result += QLatin1String("\\r"); break;
        case '\t': result += QLatin1String("\\t"); break;
        default: result += c;
        }
    }
    return result;
}

QString desktopArgument(const QString &text)
{
    QString quoted;
    quoted.reserve(text.size() + 8);
    quoted += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
        case '$':
        case '\\':
        case '`':
            quoted += QLatin1Char('\\');
            quoted += c;
            break;
        // A lone % starts a field code in Exec, so 50% is written as 50%%.
        case '%': quoted += QLatin1String("%%"); break;
        default: quoted += c;
        }
    }
    quoted += QLatin1Char('"');
    // The string escapes come last because a reader undoes them first: a\b is quoted as "a\\b",
    // then stored with four backslashes, and $ ends up as \\$.
    return desktopValue(quoted);
}

bool writeSessionShortcut(const QString &file, const QString &program, const QString &configDir,
                          const QString &id, const QString &name, QString &error)
{
    if (id.isEmpty() || !QFileInfo(program).isFile()) {
        error = QStringLiteral("Choose an existing application and saved session.");
        return false;
    }
    const QString env = findTool(QStringLiteral("env"));
    if (env.isEmpty()) {
        error = QStringLiteral("The system env utility is required for desktop shortcuts.");
        return false;
    }
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Version=1.0\n")
        + QStringLiteral("Name=") + desktopValue(name) + QLatin1Char('\n')
        + QStringLiteral("Comment=Open a saved Corvaso Terminal session\n")
        + QStringLiteral("Exec=") + desktopArgument(env) + QLatin1Char(' ') + desktopArgument(program)
        + QStringLiteral(" --config ") + desktopArgument(configDir) + QStringLiteral(" --open-session ")
        + desktopArgument(id) + QLatin1Char('\n')
        + QStringLiteral("Icon=corvaso-terminal\n"
                         "Terminal=false\n"
                         "Categories=Network;TerminalEmulator;\n");
    const QByteArray bytes = text.toUtf8();

    QSaveFile out(file);
    if (!saveFileWrite(out, bytes)) {
        error = out.errorString();
        return false;
    }
    // A failure here leaves a working launcher, just with the umask's mode.
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}
