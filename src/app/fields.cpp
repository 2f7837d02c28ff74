/*
 * Holds the tables of settings for a session and for the application as a whole, one Field per
 * setting with its key, label, type, form page, default and limits. Rows start in f() and are
 * refined by chained methods such as does() and lowering(), which hand on a changed copy. Session
 * rows depend on the home folder, the download folder and the user name, so currentSessionFields()
 * keeps one built table behind a mutex and builds it again when one of these changes;
 * globalFields() builds its table at each call. fieldNamed(), recordTitle() and fieldActsOn()
 * answer questions about such rows.
 */
#include "app/fields.h"

#include "app/json_text.h"

#include <QDir>
#include <QJsonArray>
#include <QMutex>
#include <QStandardPaths>

// Starts a row from the parts that rows have in common. Nothing is checked here: that a default
// lies within its own range or among its own choices is up to whoever writes the row. A row with a
// range but no choices passes an empty list to reach the last two arguments, as port does with {},
// 1, 65535.
Field f(const QString &key, const QString &label, const QString &type, const QString &group,
        const QJsonValue &defaultValue, const QStringList &choices, int minimum, int maximum)
{
    Field field;
    // The key is the name a value has in a record's JSON. Values are matched to rows by it, so
    // renaming one here leaves values saved under the old name without a row.
    field.key = key;
    field.label = label;
    field.type = type;
    // The group is the form page. It also switches checking on: a row with an empty group accepts
    // any value. fieldActsOn() reads the part after "Connection/" as a possible protocol name.
    field.group = group;
    field.defaultValue = defaultValue;
    // Used as the list of permitted texts for "enum" rows only. Without a list of stored values of
    // the same length, these texts are themselves what is saved, so rewording one makes older
    // saved values invalid.
    field.choices = choices;
    // The value check reads the range for "int" rows only, with both ends allowed.
    field.minimum = minimum;
    field.maximum = maximum;
    return field;
}

// Returns a changed copy and leaves the row it is called on as it was, which is what lets a table
// chain these calls on a temporary from f(). The same holds for the methods below, so a call whose
// result is dropped has no effect.
Field Field::does(unsigned flags, const QString &description, const QJsonValue &safeValue) const
{
    Field field = *this;
    // The flags are assigned, not added to those already there. A row with several effects has to
    // join them with | in one call, as keyFile does with LocalPath and ThisComputer; a second
    // does() would replace the flags, the description and the safe value together.
    field.effects = flags;
    // The description also names records held in this row's value when their errors are worded, so
    // it should read well as a label in front of a colon.
    field.what = description;
    // This need not equal the default: fipsAlgorithms starts as false with true as its safe value,
    // and reconnectSeconds starts at 5 with 3600. An array stands for several values, as for
    // mousePaste, where "None" and "Middle" are listed and the third choice, "Right", is not.
    field.safe = safeValue;
    return field;
}

// For a row whose value is the name of a record kept elsewhere, not the record itself.
// rloginCredential and rdpCredential both point to the kind "credential" this way.
Field Field::naming(const QString &kind) const
{
    Field field = *this;
    field.refersTo = kind;
    return field;
}

// For a row whose value can contain records of another kind. disallowedValues() passes this kind
// to fieldsOf() and walks an object, or each element of an array, by the rows it gets back. A
// plain text value is not walked but checked like any other, which matters for keymap, a
// "multiline" row.
Field Field::holding(const QString &kind) const
{
    Field field = *this;
    field.records = kind;
    return field;
}

// Names another row that this one weakens when it is set. lineDelay, characterDelay and
// pastePrompt all name ignoreBracketed, since a paced paste has the same result as ignoring
// bracketed paste mode. The key is plain text that nothing here verifies, so renaming
// ignoreBracketed means changing those three rows as well.
Field Field::lowering(const QString &guardKey) const
{
    Field field = *this;
    field.lowers = guardKey;
    return field;
}

// Tells that a text value is a list and what stands between its entries. The four SSH algorithm
// rows, kex, ciphers, macs and hostAlgorithms, use a comma.
Field Field::separatedBy(const QString &text) const
{
    Field field = *this;
    field.separator = text;
    return field;
}

// This flag and the one set by titling() are independent, so a row can carry both.
Field Field::identifying() const
{
    Field field = *this;
    field.identifies = true;
    return field;
}

// Give this to one row of a kind at most: recordTitle() stops at the first row that has it, and a
// second one would not be reached.
Field Field::titling() const
{
    Field field = *this;
    field.titles = true;
    return field;
}

// Opens up an "enum" row: once a pattern is set, the value check tests the pattern alone and the
// choices serve only as examples in the error. The pattern must therefore accept the row's own
// choices and default. It needs no anchors, as the check adds them. For terminal, one leading
// letter or digit and up to 63 further characters give the 64 that the description promises. The
// description follows the words "it takes", so it is written as a noun phrase.
Field Field::matching(const QString &expression, const QString &description) const
{
    Field field = *this;
    field.pattern = expression;
    field.patternText = description;
    return field;
}

// Tells whether a row has a bearing on sessions of the given protocol. Only a page under
// "Connection/" that is named after a protocol limits its rows; rows on other pages act on all
// protocols. With "SSH2", a row on "Connection/Serial" gives false, while one on
// "Connection/Logon" or "Terminal/Input" gives true.
bool fieldActsOn(const Field &field, const QString &protocol)
{
    // The slash matters: host, port and the other rows on the plain "Connection" page do not start
    // with this text and so count for every protocol.
    static const QString page = QStringLiteral("Connection/");
    if (!field.group.startsWith(page))
        return true;
    const QString own = field.group.mid(page.size());
    // Read from the protocol row once and then kept, which works because its choices are literals
    // that do not change with the run-time defaults. The table is held in a local variable because
    // fieldNamed() points into it; the choices are copied out before it goes. The result is used
    // without a null test, so the session table must keep a row with the key "protocol".
    static const QStringList protocols = [] {
        const QList<Field> fields = sessionFields();
        return fieldNamed(fields, QStringLiteral("protocol"))->choices;
    }();
    // "Forwarding" and "Logon" end here, as they are pages but not protocols. The comparison is
    // exact, so a protocol's page must be spelt like its choice, as "Local Shell" is; otherwise
    // its rows would silently act on every protocol.
    if (!protocols.contains(own))
        return true;
    // SFTP has no page of its own and uses the SSH2 rows. A row on "Connection/SSH2" thus gives
    // true for "SSH2" and "SFTP" and false for "Telnet".
    return own == protocol || (own == QLatin1String("SSH2") && protocol == QLatin1String("SFTP"));
}

// Finds the text that names a record to the user, by way of the row marked with titling().
QString recordTitle(const QList<Field> &fields, const QJsonObject &record)
{
    for (const Field &field : fields) {
        // The first marked row decides, even if the record has no value for it; later rows are not
        // tried as a substitute.
        if (field.titles)
            return jsonText(record.value(field.key));
    }
    // A kind without a title row gets an empty text, which disallowedValues() takes as a sign to
    // use the bare description as the label.
    return QString();
}

// The pointer leads into the caller's list and holds only while that list exists and is not
// changed. Keep the list in a variable first: with fieldNamed(sessionFields(), key) the temporary
// list would be gone at the end of the statement. Keys are compared exactly, case included, and
// the first match wins.
const Field *fieldNamed(const QList<Field> &fields, const QString &key)
{
    for (const Field &field : fields) {
        if (field.key == key)
            return &field;
    }
    // An unknown key is an ordinary result, for instance for a record with a key that no row
    // describes, so callers with keys from outside must test for null.
    return nullptr;
}

namespace {

QString environmentUserName()
{
    // USER set to empty text wins over USERNAME: only an unset USER falls back.
    if (qEnvironmentVariableIsSet("USER"))
        return qEnvironmentVariable("USER");
    // USERNAME is the variable that Windows sets.
    if (qEnvironmentVariableIsSet("USERNAME"))
        return qEnvironmentVariable("USERNAME");
    // With neither variable set, the default user name of a session is simply empty.
    return QString();
}

// Shared by both tables: it is the default for a session's downloadDirectory and for both TFTP
// roots. Qt gives an empty text if it cannot determine the location, and a path it does give need
// not exist yet.
QString downloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

// Begins with a space, which is a delimiter too. The characters - _ . and / are left out, so a
// path or a host name stays one word, while the colon splits host:22 in two. This is an object
// with a run-time constructor, so the session table must not be built before this file's statics
// are initialised.
const QString wordDelimiterDefault = QStringLiteral(" `~!@#$%^&*()+=:;,?[]{}|\\\"'");

} // namespace

namespace {

// Takes the three run-time defaults as arguments instead of looking them up, so the table is sure
// to match the values that the cache in currentSessionFields() compared. Another default that can
// change at run time needs the same treatment: an argument here, a member in BuiltSessionFields
// and a term in the comparison. Without these, the table would keep the value from its first
// build.
QList<Field> buildSessionFields(const QString &home, const QString &downloads, const QString &userName)
{
    // No slash and no protocol name: the rows on this page apply to every protocol.
    const QString conn = QStringLiteral("Connection");
    // The texts after the slash for SSH2, Local Shell, Serial, Telnet, RLogin and RDP repeat
    // choices of the protocol row, and fieldActsOn() depends on that match. Changing one side
    // alone makes the page apply to all protocols.
    const QString ssh = QStringLiteral("Connection/SSH2");
    // Not a protocol name, so these rows count for all protocols, not just for SSH2.
    const QString fwd = QStringLiteral("Connection/Forwarding");
    const QString local = QStringLiteral("Connection/Local Shell");
    const QString serial = QStringLiteral("Connection/Serial");
    const QString telnet = QStringLiteral("Connection/Telnet");
    const QString rlogin = QStringLiteral("Connection/RLogin");
    const QString rdp = QStringLiteral("Connection/RDP");
    // Shared by all protocols in the same way as the forwarding page.
    const QString logon = QStringLiteral("Connection/Logon");
    // Pages outside "Connection/" are never tied to a protocol.
    const QString emu = QStringLiteral("Terminal/Emulation");
    const QString look = QStringLiteral("Terminal/Appearance");
    const QString input = QStringLiteral("Terminal/Input");
    const QString behaviour = QStringLiteral("Terminal/Behaviour");
    const QString highlight = QStringLiteral("Terminal/Highlighting");
    const QString keys = QStringLiteral("Terminal/Key Mappings");
    const QString logging = QStringLiteral("Terminal/Logging");
    const QString transfer = QStringLiteral("File Transfer");

    // Keys must be unique: with a duplicate, fieldNamed() would find the first row while the
    // defaults object kept the value of the last. An enum default has to repeat one of its choices
    // letter for letter. Choices that look like numbers are still texts: dataBits has "8" as its
    // default, and a JSON number 8 is refused by the value check, whereas port is an "int" row and
    // takes 22 but not "22". The protocol row has to stay, as fieldActsOn() reads its choices.
    return {
        f("protocol", "Protocol", "enum", conn, "SSH2",
          {"SSH2", "Telnet", "RLogin", "Local Shell", "Serial", "Raw TCP", "SFTP", "RDP"})
              .does(Effect::Destination, QStringLiteral("protocol")),
        f("host", "Hostname", "string", conn, "").does(Effect::Destination, QStringLiteral("host")),
        f("port", "Port", "int", conn, 22, {}, 1, 65535).does(Effect::Destination, QStringLiteral("port")),
        f("username", "Username", "string", conn, userName)
            .does(Effect::Destination, QStringLiteral("user name")),

        f("sshEngine", "SSH engine", "enum", ssh, "Built-in (libssh)", {"Built-in (libssh)", "OpenSSH"})
            .does(Effect::Inert),
        f("keyFile", "Private key / identity", "file", ssh, "")
            .does(Effect::LocalPath | Effect::ThisComputer, QStringLiteral("private key")),
        f("certificateFile", "OpenSSH certificate", "file", ssh, "")
            .does(Effect::LocalPath | Effect::ThisComputer, QStringLiteral("OpenSSH certificate")),
        f("auth", "Authentication order", "string", ssh, "publickey,keyboard-interactive,password").does(Effect::Inert),
        f("proxyJump", "Jump host (user@host:port)", "string", ssh, "")
            .does(Effect::Destination | Effect::Guard, QStringLiteral("jump host"), QJsonValue("")),
        f("proxyCommand", "Proxy command (trusted local command)", "string", ssh, "")
            .does(Effect::RunsHere | Effect::Destination | Effect::ThisComputer, QStringLiteral("proxy command")),
        f("agentForward", "Forward agent", "bool", ssh, false)
            .does(Effect::Opens, QStringLiteral("agent forwarding"), QJsonValue(false)),
        f("compression", "Compression", "bool", ssh, false).does(Effect::Inert),
        f("fipsAlgorithms", "Use FIPS-approved algorithms only", "bool", ssh, false)
            .does(Effect::Guard, QStringLiteral("use FIPS-approved algorithms only"), QJsonValue(true)),
        f("gssapi", "Kerberos (GSSAPI) login with the ticket from kinit", "bool", ssh, false).does(Effect::Inert),
        f("gssapiDelegate", "Delegate Kerberos credentials to the server", "bool", ssh, false)
            .does(Effect::Opens, QStringLiteral("Kerberos credential delegation"), QJsonValue(false)),
        f("kex", "Key exchange algorithms (blank = secure defaults)", "string", ssh, "")
            .does(Effect::Guard, QStringLiteral("key exchange algorithms"), QJsonValue(""))
            .separatedBy(QStringLiteral(",")),
        f("ciphers", "Ciphers (blank = secure defaults)", "string", ssh, "")
            .does(Effect::Guard, QStringLiteral("ciphers"), QJsonValue(""))
            .separatedBy(QStringLiteral(",")),
        f("macs", "MAC algorithms (blank = secure defaults)", "string", ssh, "")
            .does(Effect::Guard, QStringLiteral("MAC algorithms"), QJsonValue(""))
            .separatedBy(QStringLiteral(",")),
        f("hostAlgorithms", "Host key algorithms (blank = secure defaults)", "string", ssh, "")
            .does(Effect::Guard, QStringLiteral("host key algorithms"), QJsonValue(""))
            .separatedBy(QStringLiteral(",")),
        f("sshOptions", "Additional OpenSSH options, one Key=Value per line", "multiline", ssh, "")
            .does(Effect::RunsHere, QStringLiteral("extra SSH options")),

        f("forwards", "Forwards: L|bind:port:host:port, R|bind:port:host:port, D|bind:port", "multiline", fwd, "")
            .does(Effect::Opens, QStringLiteral("port forward"), QJsonValue("")),
        f("noShell", "Forwarding only (no remote shell)", "bool", fwd, false).does(Effect::Inert),
        f("x11", "Forward X11", "bool", fwd, false)
            .does(Effect::Opens, QStringLiteral("X11 forwarding"), QJsonValue(false)),
        f("x11Trusted", "Trust X11 clients", "bool", fwd, false)
            .does(Effect::Opens, QStringLiteral("trust X11 clients"), QJsonValue(false)),

        f("shell", "Shell executable (blank = system default)", "file", local, "")
            .does(Effect::RunsHere | Effect::ThisComputer, QStringLiteral("local shell program")),
        f("shellArgs", "Shell arguments (quoted argument list)", "string", local, "")
            .does(Effect::RunsHere | Effect::ThisComputer, QStringLiteral("shell arguments")),
        f("workingDirectory", "Initial local directory", "directory", local, home)
            .does(Effect::Inert | Effect::ThisComputer),
        f("environment", "Environment (NAME=value per line)", "multiline", local, "")
            .does(Effect::RunsHere | Effect::ThisComputer, QStringLiteral("local environment")),

        f("device", "Serial device", "string", serial, "")
            .does(Effect::Destination | Effect::ThisComputer, QStringLiteral("serial device")),
        f("baud", "Baud rate", "int", serial, 38400, {}, 50, 4000000).does(Effect::Inert),
        f("dataBits", "Data bits", "enum", serial, "8", {"5", "6", "7", "8"}).does(Effect::Inert),
        f("parity", "Parity", "enum", serial, "None", {"None", "Odd", "Even", "Mark", "Space"}).does(Effect::Inert),
        f("stopBits", "Stop bits", "enum", serial, "1", {"1", "1.5", "2"}).does(Effect::Inert),
        f("flow", "Flow control", "enum", serial, "None", {"None", "RTS/CTS", "XON/XOFF"}).does(Effect::Inert),
        f("breakMs", "Serial break duration (ms)", "int", serial, 250, {}, 1, 10000).does(Effect::Inert),

        f("naws", "Negotiate window size (NAWS)", "bool", telnet, true).does(Effect::Inert),
        f("telnetSGA", "Negotiate suppress-go-ahead", "bool", telnet, true).does(Effect::Inert),
        f("bareCR", "Send bare CR", "bool", telnet, false).does(Effect::Inert),

        f("rloginClientUser", "Client user name (BBSes read it as the password; prefer a credential)", "string", rlogin, "")
            .does(Effect::Secret | Effect::ThisComputer, QStringLiteral("RLogin client user name")),
        f("rloginCredential", "Credential name (supplies the user name and, from the system vault, the password)", "string", rlogin, "")
            .does(Effect::Secret, QStringLiteral("stored credential")).naming("credential"),
        f("rloginSpeed", "Terminal speed reported to the server", "int", rlogin, 115200, {}, 300, 4000000)
            .does(Effect::Inert),

        f("rdpCredential", "Credential name (user name, and the password from the system vault; blank = ask)", "string", rdp, "")
            .does(Effect::Secret, QStringLiteral("stored credential")).naming("credential"),
        f("rdpDomain", "Windows domain (optional)", "string", rdp, "").does(Effect::Inert),
        f("rdpSize", "Remote desktop size", "enum", rdp, "Fit to tab",
          {"Fit to tab", "1024x768", "1280x720", "1280x800", "1280x1024", "1366x768", "1600x900", "1920x1080", "2560x1440"})
              .does(Effect::Inert),

        f("preConnect", "Pre-connect executable command (trusted)", "string", logon, "")
            .does(Effect::RunsHere | Effect::ThisComputer, QStringLiteral("pre-connect program")),
        f("remoteCommand", "Remote command (blank = interactive shell)", "string", logon, "")
            .does(Effect::RunsHere, QStringLiteral("remote command")),
        f("expectSend", "Logon pairs: expected text<TAB>response, one per line", "multiline", logon, "")
            .does(Effect::RunsHere | Effect::Secret, QStringLiteral("logon pair")),
        f("initialCR", "Send initial carriage return", "bool", logon, false)
            .does(Effect::Guard, QStringLiteral("press Enter at the host as soon as connected"), QJsonValue(false)),
        f("logonScript", "Logon script (Python or Lua)", "file", logon, "")
            .does(Effect::RunsHere | Effect::ThisComputer, QStringLiteral("logon script")),

        f("terminal", "Terminal type", "enum", emu, "xterm-256color",
          {"xterm-256color", "xterm", "vt220", "vt100", "ansi", "ansi-bbs", "linux", "scoansi", "wyse60", "dumb"})
            .does(Effect::Inert)
            .matching(QStringLiteral("[A-Za-z0-9][A-Za-z0-9._+-]{0,63}"),
                      QStringLiteral("a terminal name of up to 64 letters, digits, \".\", \"_\", \"+\" and \"-\"")),
        f("ansiBbs", "ANSI-BBS emulation (DOS ANSI.SYS screen: bold = bright, blink, CP437 symbols)", "bool", emu, false)
            .does(Effect::Inert),
        f("iceColours", "iCE colours (blink attribute gives a bright background)", "bool", emu, false)
            .does(Effect::Inert),
        f("rows", "Initial rows", "int", emu, 24, {}, 2, 500).does(Effect::Inert),
        f("columns", "Initial columns", "int", emu, 80, {}, 10, 1000).does(Effect::Inert),
        f("scrollback", "Scrollback lines", "int", emu, 10000, {}, 0, 1024000).does(Effect::Inert),
        f("resizeMode", "Resize behaviour", "enum", emu, "Synchronize grid", {"Synchronize grid", "Scale font", "Retain grid"})
            .does(Effect::Inert),
        f("allowAlternate", "Allow alternate screen", "bool", emu, true).does(Effect::Inert),
        f("lineWrap", "Line wrap", "bool", emu, true).does(Effect::Inert),

        f("vgaFont", "Use the built-in VGA font (8×16 bitmap, for BBSes)", "bool", look, false).does(Effect::Inert),
        f("fontFamily", "Font family", "font", look, "monospace").does(Effect::Inert),
        f("fontSize", "Font size (points)", "int", look, 12, {}, 6, 48).does(Effect::Inert),
        f("foreground", "Foreground", "color", look, "#dbe5ef").does(Effect::Inert),
        f("background", "Background", "color", look, "#111923").does(Effect::Inert),
        f("cursorColor", "Cursor colour", "color", look, "#ffbf69").does(Effect::Inert),
        f("cursorShape", "Cursor shape", "enum", look, "Block", {"Block", "Underline", "Bar"}).does(Effect::Inert),
        f("cursorBlink", "Blinking cursor", "bool", look, true).does(Effect::Inert),
        f("encoding", "Character encoding", "enum", look, "UTF-8",
          {"UTF-8", "CP437", "ISO-8859-1", "Windows-1252", "KOI8-R", "Shift_JIS", "GB18030"}).does(Effect::Inert),
        f("label", "Tab title (blank = session name)", "string", look, "").does(Effect::Inert),

        // What is typed is drawn on the screen, a password at a prompt that hides it too.
        f("localEcho", "Local echo", "bool", input, false)
            .does(Effect::Guard, QStringLiteral("local echo (shows typed passwords on screen)"), QJsonValue(false)),
        f("translateCR", "Translate incoming CR to CR/LF", "bool", input, false).does(Effect::Inert),
        f("stripHighBit", "Strip high bit", "bool", input, false).does(Effect::Inert),
        f("ignoreTitle", "Ignore remote title requests", "bool", input, false)
            .does(Effect::Guard, QStringLiteral("ignore remote title requests"), QJsonValue(true)),
        f("allowOSC52", "Allow remote clipboard writes", "bool", input, false)
            .does(Effect::Guard, QStringLiteral("allow remote clipboard writes"), QJsonValue(false)),
        f("ignoreBracketed", "Ignore bracketed paste mode", "bool", input, false)
            .does(Effect::Guard, QStringLiteral("ignore bracketed paste mode"), QJsonValue(false)),
        f("backspaceDelete", "Backspace sends Delete", "bool", input, true).does(Effect::Inert),
        f("deleteBackspace", "Delete sends Backspace", "bool", input, false).does(Effect::Inert),
        f("bbsKeys", "BBS keys: Backspace sends 0x08, Delete sends 0x7F", "bool", input, false).does(Effect::Inert),
        f("copyHotkeys", "Use Ctrl+C / Ctrl+V copy/paste", "bool", input, false)
            .does(Effect::Guard, QStringLiteral("Ctrl+V types the clipboard into the tab"), QJsonValue(false)),
        f("functionKeysToRemote", "Function keys go to the remote program", "bool", input, false).does(Effect::Inert),
        f("wordDelimiters", "Word delimiters", "string", input, wordDelimiterDefault).does(Effect::Inert),
        f("copyOnSelect", "Copy on selection", "bool", input, false).does(Effect::Inert),
        // A right-click that pastes types the clipboard where a menu was expected.
        f("mousePaste", "Mouse paste", "enum", input, "Middle", {"None", "Middle", "Right"})
            .does(Effect::Guard, QStringLiteral("mouse button that types the clipboard into the tab"),
                  QJsonArray{"None", "Middle"}),
        f("scrollOnOutput", "Follow output when at bottom", "bool", input, true).does(Effect::Inert),
        f("scrollOnKey", "Scroll to bottom on keypress", "bool", input, true).does(Effect::Inert),
        // A paced paste goes out without the bracketed-paste markers.
        f("lineDelay", "Line send delay (ms)", "int", input, 0, {}, 0, 10000)
            .does(Effect::Guard, QStringLiteral("line send delay"), QJsonValue(0))
            .lowering(QStringLiteral("ignoreBracketed")),
        f("characterDelay", "Character send delay (ms)", "int", input, 0, {}, 0, 10000)
            .does(Effect::Guard, QStringLiteral("character send delay"), QJsonValue(0))
            .lowering(QStringLiteral("ignoreBracketed")),
        f("pastePrompt", "Wait for prompt between lines", "string", input, "")
            .does(Effect::Guard, QStringLiteral("wait for prompt between lines"), QJsonValue(""))
            .lowering(QStringLiteral("ignoreBracketed")),
        f("pasteWait", "Prompt maximum wait (ms; 0 = indefinite)", "int", input, 10000, {}, 0, 600000)
            .does(Effect::Inert),
        f("answerback", "ENQ answerback (blank = disabled)", "string", input, "")
            .does(Effect::Guard, QStringLiteral("ENQ answerback"), QJsonValue("")),

        f("audioBell", "Audio bell", "bool", behaviour, false).does(Effect::Inert),
        f("visualBell", "Visual bell", "bool", behaviour, true).does(Effect::Inert),
        // Each reconnect runs the logon again, with no one at the keys.
        f("autoReconnect", "Automatically reconnect after failure", "bool", behaviour, false)
            .does(Effect::Guard, QStringLiteral("reconnect and log on again by itself after a failure"),
                  QJsonValue(false)),
        f("reconnectSeconds", "Reconnect delay (seconds)", "int", behaviour, 5, {}, 1, 3600)
            .does(Effect::Guard, QStringLiteral("seconds between automatic reconnects"), QJsonValue(3600)),
        f("closeOnDisconnect", "Close tab on disconnect", "bool", behaviour, false).does(Effect::Inert),
        f("clearOnDisconnect", "Clear terminal on disconnect", "bool", behaviour, false).does(Effect::Inert),
        f("keepaliveSeconds", "SSH keepalive (seconds; 0 = disabled)", "int", behaviour, 60, {}, 0, 3600)
            .does(Effect::Inert),
        f("idleString", "Anti-idle string (blank = disabled)", "string", behaviour, "")
            .does(Effect::RunsHere, QStringLiteral("anti-idle string")),
        f("idleSeconds", "Anti-idle interval (seconds)", "int", behaviour, 300, {}, 1, 86400).does(Effect::Inert),

        f("keywords", "Highlighting: pattern<TAB>colour<TAB>regex (1/0), one per line", "multiline", highlight, "")
            .does(Effect::Inert),
        f("keywordCase", "Case-sensitive highlighting", "bool", highlight, false).does(Effect::Inert),
        f("keywordWhole", "Whole-word highlighting", "bool", highlight, false).does(Effect::Inert),

        f("keymap", "Keys: portable shortcut<TAB>action<TAB>value, one per line", "multiline", keys, "")
            .does(Effect::RunsHere, QStringLiteral("key map rule"))
            .holding(QStringLiteral("keymap")),

        f("logPath", "Log filename / template", "file", logging, "")
            .does(Effect::LocalPath | Effect::ThisComputer, QStringLiteral("log file")),
        f("logOnConnect", "Start logging on connect", "bool", logging, false).does(Effect::Inert),
        f("logRaw", "Raw binary log", "bool", logging, false)
            .does(Effect::Guard, QStringLiteral("raw binary log (typed passwords included)"), QJsonValue(false)),
        f("logAppend", "Append instead of overwrite", "bool", logging, true)
            .does(Effect::Guard, QStringLiteral("append to the log instead of overwriting it"), QJsonValue(true)),
        f("logTimestamp", "Timestamp each line", "bool", logging, false).does(Effect::Inert),
        f("logRotate", "Rotate log at midnight", "bool", logging, false).does(Effect::Inert),
        f("logLinePrefix", "Each-line prefix", "string", logging, "").does(Effect::Inert),
        f("logConnect", "Connect message", "string", logging, "").does(Effect::Inert),
        f("logDisconnect", "Disconnect message", "string", logging, "").does(Effect::Inert),

        f("uploadDirectory", "Upload directory", "directory", transfer, home).does(Effect::Inert | Effect::ThisComputer),
        f("downloadDirectory", "Download directory", "directory", transfer, downloads)
            .does(Effect::LocalPath | Effect::ThisComputer, QStringLiteral("download folder")),
        f("sftpRemote", "Initial SFTP remote directory", "string", transfer, "").does(Effect::Inert),
        f("disableZmodem", "Disable Zmodem", "bool", transfer, false)
            .does(Effect::Guard, QStringLiteral("disable Zmodem"), QJsonValue(true)),
        f("zmodemExisting", "Zmodem download of an existing file", "enum", transfer, "Rename", {"Rename", "Overwrite", "Skip"})
            .does(Effect::Guard, QStringLiteral("Zmodem download of an existing file"), QJsonArray{"Rename", "Skip"}),
        f("modemPacket", "X/Ymodem packet size", "enum", transfer, "1024", {"128", "1024"}).does(Effect::Inert),
        f("kermitAutoStart", "Start Kermit downloads automatically", "bool", transfer, true)
            .does(Effect::Guard, QStringLiteral("start Kermit downloads automatically"), QJsonValue(false)),
    };
}

} // namespace

namespace {

// Every session resolved builds on these: they are built again only when a
// run-time default they hold (home, download folder, user name) changed.
struct BuiltSessionFields {
    // The three inputs the table was built from, kept to be compared with the current ones on the
    // next call.
    QString home;
    QString downloads;
    QString userName;
    // Empty only before the first build, which is how currentSessionFields() recognises that
    // state.
    QList<Field> fields;
    // Each row's default under its key, derived from the list above and replaced together with it,
    // so the two always agree.
    QJsonObject defaults;
};

// Hands out the cached table and defaults, building them first if needed. The result is a copy, so
// a caller can go on using it without the lock even if another thread causes a rebuild. Qt's
// containers share their data until one side changes it, which keeps such copies cheap.
BuiltSessionFields currentSessionFields()
{
    static QMutex mutex;
    static BuiltSessionFields built;
    // The inputs are read afresh at each call, so a changed USER shows in the next table without
    // any notification. Reading them before taking the lock keeps the locked part short.
    const QString home = QDir::homePath();
    const QString downloads = downloadFolder();
    const QString userName = environmentUserName();
    // Held until after the return value has been copied, so no other thread can replace the table
    // halfway through that copy.
    const QMutexLocker lock(&mutex);
    // The test for an empty list is needed beside the comparisons: if all three inputs were empty,
    // they would equal those of a table never built, and the caller would get no rows.
    if (built.fields.isEmpty() || built.home != home || built.downloads != downloads || built.userName != userName) {
        // The whole struct is replaced, with empty defaults, so nothing from the previous table
        // survives into the loop below.
        built = BuiltSessionFields{home, downloads, userName, buildSessionFields(home, downloads, userName), {}};
        for (const Field &field : std::as_const(built.fields))
            built.defaults.insert(field.key, field.defaultValue);
    }
    return built;
}

} // namespace

// Returns a list of its own to the caller. Store it in a variable before passing it to
// fieldNamed(), whose result points into it.
QList<Field> sessionFields()
{
    return currentSessionFields().fields;
}

// Comes from the same cache as sessionFields(), but each call checks the inputs again. If the
// environment changes between the two calls, the rows and the defaults can stem from different
// builds.
QJsonObject sessionFieldDefaults()
{
    return currentSessionFields().defaults;
}

// The application-wide counterpart of sessionFields(). It builds the list anew at each call and
// shares no state, so it needs no lock, and a changed download folder shows at once. For the same
// reason, a caller with several lookups should fetch the list once and keep it.
QList<Field> globalFields()
{
    const QString downloads = downloadFolder();
    // Some rows below write a longer page such as "General/Updates" in place. None of the pages
    // starts with "Connection/", so fieldActsOn() gives true for these rows whatever the protocol.
    const QString general = QStringLiteral("General");
    const QString tabs = QStringLiteral("Terminal/Tabs");
    const QString paste = QStringLiteral("Terminal/Paste");
    const QString commandWindow = QStringLiteral("Terminal/Command Window");
    const QString tftp = QStringLiteral("TFTP Server");

    // The rules for keys, defaults and choices are those of the session table. Safe values here
    // often sit at an end of the range: warnConnections has 1, its minimum, which warns soonest,
    // and pasteWarning has 0, which its label explains as always asking, although it starts at 2.
    // The two TFTP roots start as the same folder. The default port 1069 is above 1023, so
    // listening on it does not need the privileges that Unix systems traditionally ask for TFTP's
    // standard port 69.
    return {
        f("theme", "Application theme", "enum", general, "Dark", {"Dark", "System", "Light"}).does(Effect::Inert),
        f("confirmClose", "Confirm disconnect/close", "bool", general, true)
            .does(Effect::Guard, QStringLiteral("confirm disconnect/close"), QJsonValue(true)),
        f("updateNotifications", "Check for new versions once a day", "bool", "General/Updates", true)
            .does(Effect::Guard, QStringLiteral("check for new versions daily"), QJsonValue(true)),
        f("syncFolder", "Sync folder (shared by Nextcloud, Syncthing, Dropbox or a network share; blank = no sync)",
          "directory", "General/Sync", "").does(Effect::LocalPath, QStringLiteral("sync folder")),
        f("recentCount", "Recent session count", "int", general, 8, {}, 0, 100).does(Effect::Inert),
        f("warnConnections", "Warn above this many connections", "int", general, 20, {}, 1, 500)
            .does(Effect::Guard, QStringLiteral("warn above this many connections"), QJsonValue(1)),
        f("startup", "On startup", "enum", "General/Startup", "None", {"None", "Local shell", "Restore previous", "Snapshot"})
            .does(Effect::Destination, QStringLiteral("start-up action")),
        f("startupSnapshot", "Startup snapshot name", "string", "General/Startup", "")
            .does(Effect::Destination, QStringLiteral("start-up snapshot")),
        f("sequential", "Connect multiple sessions sequentially", "bool", "General/Startup", false).does(Effect::Inert),
        f("sessionSort", "Session sort order", "enum", "General/Sessions", "Natural", {"Alphabetical", "Natural", "Manual"})
            .does(Effect::Inert),
        f("useWizard", "New sessions use wizard", "bool", "General/Sessions", true).does(Effect::Inert),
        f("tabsBottom", "Tabs at bottom", "bool", tabs, false).does(Effect::Inert),
        f("reuseTabs", "Reuse disconnected tabs", "bool", tabs, true).does(Effect::Inert),
        f("duplicateSuffix", "Append number to duplicate tabs", "bool", tabs, true).does(Effect::Inert),
        f("mruTabs", "Ctrl+Tab uses recent order", "bool", tabs, false).does(Effect::Inert),
        f("altNumbers", "Alt+number changes tab (takes Alt+1…9 from the terminal)", "bool", tabs, false)
            .does(Effect::Trigger),
        f("inactivitySeconds", "Inactivity indication after seconds", "int", tabs, 5, {}, 1, 999).does(Effect::Inert),
        f("pasteWarning", "Confirm paste at this many newlines (0 = always)", "int", paste, 2, {}, 0, 10000)
            .does(Effect::Guard, QStringLiteral("paste confirmation at this many newlines"), QJsonValue(0)),
        f("quotation", "Quotation prefix", "string", paste, "> ").does(Effect::Inert),
        f("commandScope", "Command destination", "enum", commandWindow, "Active session",
          {"Active session", "All sessions", "Visible sessions", "Selected groups"}).does(Effect::Trigger),
        f("commandHistory", "Command history limit", "int", commandWindow, 100, {}, 0, 10000).does(Effect::Inert),
        f("commandSwap", "Swap Enter and Ctrl+Enter", "bool", commandWindow, false).does(Effect::Trigger),
        f("tftpPort", "UDP listen port", "int", tftp, 1069, {}, 1, 65535).does(Effect::Inert),
        f("tftpUpload", "Upload root", "directory", tftp, downloads)
            .does(Effect::LocalPath, QStringLiteral("TFTP upload root")),
        f("tftpDownload", "Download root", "directory", tftp, downloads)
            .does(Effect::LocalPath, QStringLiteral("TFTP download root")),
        f("tftpOverwrite", "Allow overwriting files", "bool", tftp, false)
            .does(Effect::Guard, QStringLiteral("allow TFTP uploads over existing files"), QJsonValue(false)),
        f("tftpRestrict", "Restrict to connected endpoint IPs", "bool", tftp, true)
            .does(Effect::Guard, QStringLiteral("restrict TFTP clients to connected hosts"), QJsonValue(true)),
        f("python", "Python executable (blank = auto-detect)", "file", "Automation", "")
            .does(Effect::RunsHere, QStringLiteral("Python interpreter")),
        f("autosave", "Automatically save settings", "bool", "Configuration", true).does(Effect::Inert),
    };
}
