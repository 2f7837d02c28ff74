#include "app/fields.h"

#include <QDir>
#include <QStandardPaths>

Field f(const QString &key, const QString &label, const QString &type, const QString &group,
        const QJsonValue &defaultValue, const QStringList &choices, int minimum, int maximum)
{
    Field field;
    field.key = key;
    field.label = label;
    field.type = type;
    field.group = group;
    field.defaultValue = defaultValue;
    field.choices = choices;
    field.minimum = minimum;
    field.maximum = maximum;
    return field;
}

namespace {

QString environmentUserName()
{
    // USER set to empty text wins over USERNAME: only an unset USER falls back.
    if (qEnvironmentVariableIsSet("USER"))
        return qEnvironmentVariable("USER");
    if (qEnvironmentVariableIsSet("USERNAME"))
        return qEnvironmentVariable("USERNAME");
    return QString();
}

QString downloadFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

const QString wordDelimiterDefault = QStringLiteral(" `~!@#$%^&*()+=:;,?[]{}|\\\"'");

} // namespace

QList<Field> sessionFields()
{
    const QString home = QDir::homePath();
    const QString downloads = downloadFolder();
    const QString conn = QStringLiteral("Connection");
    const QString ssh = QStringLiteral("Connection/SSH2");
    const QString fwd = QStringLiteral("Connection/Forwarding");
    const QString local = QStringLiteral("Connection/Local Shell");
    const QString serial = QStringLiteral("Connection/Serial");
    const QString telnet = QStringLiteral("Connection/Telnet");
    const QString rlogin = QStringLiteral("Connection/RLogin");
    const QString rdp = QStringLiteral("Connection/RDP");
    const QString logon = QStringLiteral("Connection/Logon");
    const QString emu = QStringLiteral("Terminal/Emulation");
    const QString look = QStringLiteral("Terminal/Appearance");
    const QString input = QStringLiteral("Terminal/Input");
    const QString behaviour = QStringLiteral("Terminal/Behaviour");
    const QString highlight = QStringLiteral("Terminal/Highlighting");
    const QString keys = QStringLiteral("Terminal/Key Mappings");
    const QString logging = QStringLiteral("Terminal/Logging");
    const QString transfer = QStringLiteral("File Transfer");

    return {
        f("protocol", "Protocol", "enum", conn, "SSH2",
          {"SSH2", "Telnet", "RLogin", "Local Shell", "Serial", "Raw TCP", "SFTP", "RDP"}),
        f("host", "Hostname", "string", conn, ""),
        f("port", "Port", "int", conn, 22, {}, 1, 65535),
        f("username", "Username", "string", conn, environmentUserName()),

        f("sshEngine", "SSH engine", "enum", ssh, "Built-in (libssh)", {"Built-in (libssh)", "OpenSSH"}),
        f("keyFile", "Private key / identity", "file", ssh, ""),
        f("certificateFile", "OpenSSH certificate", "file", ssh, ""),
        f("auth", "Authentication order", "string", ssh, "publickey,keyboard-interactive,password"),
        f("proxyJump", "Jump host (user@host:port)", "string", ssh, ""),
        f("proxyCommand", "Proxy command (trusted local command)", "string", ssh, ""),
        f("agentForward", "Forward agent", "bool", ssh, false),
        f("compression", "Compression", "bool", ssh, false),
        f("fipsAlgorithms", "Use FIPS-approved algorithms only", "bool", ssh, false),
        f("gssapi", "Kerberos (GSSAPI) login with the ticket from kinit", "bool", ssh, false),
        f("gssapiDelegate", "Delegate Kerberos credentials to the server", "bool", ssh, false),
        f("kex", "Key exchange algorithms (blank = secure defaults)", "string", ssh, ""),
        f("ciphers", "Ciphers (blank = secure defaults)", "string", ssh, ""),
        f("macs", "MAC algorithms (blank = secure defaults)", "string", ssh, ""),
        f("hostAlgorithms", "Host key algorithms (blank = secure defaults)", "string", ssh, ""),
        f("sshOptions", "Additional OpenSSH options, one Key=Value per line", "multiline", ssh, ""),

        f("forwards", "Forwards: L|bind:port:host:port, R|bind:port:host:port, D|bind:port", "multiline", fwd, ""),
        f("noShell", "Forwarding only (no remote shell)", "bool", fwd, false),
        f("x11", "Forward X11", "bool", fwd, false),
        f("x11Trusted", "Trust X11 clients", "bool", fwd, false),

        f("shell", "Shell executable (blank = system default)", "file", local, ""),
        f("shellArgs", "Shell arguments (quoted argument list)", "string", local, ""),
        f("workingDirectory", "Initial local directory", "directory", local, home),
        f("environment", "Environment (NAME=value per line)", "multiline", local, ""),

        f("device", "Serial device", "string", serial, ""),
        f("baud", "Baud rate", "int", serial, 38400, {}, 50, 4000000),
        f("dataBits", "Data bits", "enum", serial, "8", {"5", "6", "7", "8"}),
        f("parity", "Parity", "enum", serial, "None", {"None", "Odd", "Even", "Mark", "Space"}),
        f("stopBits", "Stop bits", "enum", serial, "1", {"1", "1.5", "2"}),
        f("flow", "Flow control", "enum", serial, "None", {"None", "RTS/CTS", "XON/XOFF"}),
        f("breakMs", "Serial break duration (ms)", "int", serial, 250, {}, 1, 10000),

        f("naws", "Negotiate window size (NAWS)", "bool", telnet, true),
        f("telnetSGA", "Negotiate suppress-go-ahead", "bool", telnet, true),
        f("bareCR", "Send bare CR", "bool", telnet, false),

        f("rloginClientUser", "Client user name (BBSes read it as the password; prefer a credential)", "string", rlogin, ""),
        f("rloginCredential", "Credential name (supplies the user name and, from the system vault, the password)", "string", rlogin, ""),
        f("rloginSpeed", "Terminal speed reported to the server", "int", rlogin, 115200, {}, 300, 4000000),

        f("rdpCredential", "Credential name (user name, and the password from the system vault; blank = ask)", "string", rdp, ""),
        f("rdpDomain", "Windows domain (optional)", "string", rdp, ""),
        f("rdpSize", "Remote desktop size", "enum", rdp, "Fit to tab",
          {"Fit to tab", "1024x768", "1280x720", "1280x800", "1280x1024", "1366x768", "1600x900", "1920x1080", "2560x1440"}),

        f("preConnect", "Pre-connect executable command (trusted)", "string", logon, ""),
        f("remoteCommand", "Remote command (blank = interactive shell)", "string", logon, ""),
        f("expectSend", "Logon pairs: expected text<TAB>response, one per line", "multiline", logon, ""),
        f("initialCR", "Send initial carriage return", "bool", logon, false),
        f("logonScript", "Logon script (Python or Lua)", "file", logon, ""),

        f("terminal", "Terminal type", "enum", emu, "xterm-256color",
          {"xterm-256color", "xterm", "vt220", "vt100", "ansi", "ansi-bbs", "linux", "scoansi", "wyse60", "dumb"}),
        f("ansiBbs", "ANSI-BBS emulation (DOS ANSI.SYS screen: bold = bright, blink, CP437 symbols)", "bool", emu, false),
        f("iceColours", "iCE colours (blink attribute gives a bright background)", "bool", emu, false),
        f("rows", "Initial rows", "int", emu, 24, {}, 2, 500),
        f("columns", "Initial columns", "int", emu, 80, {}, 10, 1000),
        f("scrollback", "Scrollback lines", "int", emu, 10000, {}, 0, 1024000),
        f("resizeMode", "Resize behaviour", "enum", emu, "Synchronize grid", {"Synchronize grid", "Scale font", "Retain grid"}),
        f("allowAlternate", "Allow alternate screen", "bool", emu, true),
        f("lineWrap", "Line wrap", "bool", emu, true),

        f("vgaFont", "Use the built-in VGA font (8×16 bitmap, for BBSes)", "bool", look, false),
        f("fontFamily", "Font family", "font", look, "monospace"),
        f("fontSize", "Font size (points)", "int", look, 12, {}, 6, 48),
        f("foreground", "Foreground", "color", look, "#dbe5ef"),
        f("background", "Background", "color", look, "#111923"),
        f("cursorColor", "Cursor colour", "color", look, "#ffbf69"),
        f("cursorShape", "Cursor shape", "enum", look, "Block", {"Block", "Underline", "Bar"}),
        f("cursorBlink", "Blinking cursor", "bool", look, true),
        f("encoding", "Character encoding", "enum", look, "UTF-8",
          {"UTF-8", "CP437", "ISO-8859-1", "Windows-1252", "KOI8-R", "Shift_JIS", "GB18030"}),
        f("label", "Tab title (blank = session name)", "string", look, ""),

        f("localEcho", "Local echo", "bool", input, false),
        f("translateCR", "Translate incoming CR to CR/LF", "bool", input, false),
        f("stripHighBit", "Strip high bit", "bool", input, false),
        f("ignoreTitle", "Ignore remote title requests", "bool", input, false),
        f("allowOSC52", "Allow remote clipboard writes", "bool", input, false),
        f("ignoreBracketed", "Ignore bracketed paste mode", "bool", input, false),
        f("backspaceDelete", "Backspace sends Delete", "bool", input, true),
        f("deleteBackspace", "Delete sends Backspace", "bool", input, false),
        f("bbsKeys", "BBS keys: Backspace sends 0x08, Delete sends 0x7F", "bool", input, false),
        f("copyHotkeys", "Use Ctrl+C / Ctrl+V copy/paste", "bool", input, false),
        f("functionKeysToRemote", "Function keys go to the remote program", "bool", input, false),
        f("wordDelimiters", "Word delimiters", "string", input, wordDelimiterDefault),
        f("copyOnSelect", "Copy on selection", "bool", input, false),
        f("mousePaste", "Mouse paste", "enum", input, "Middle", {"None", "Middle", "Right"}),
        f("scrollOnOutput", "Follow output when at bottom", "bool", input, true),
        f("scrollOnKey", "Scroll to bottom on keypress", "bool", input, true),
        f("lineDelay", "Line send delay (ms)", "int", input, 0, {}, 0, 10000),
        f("characterDelay", "Character send delay (ms)", "int", input, 0, {}, 0, 10000),
        f("pastePrompt", "Wait for prompt between lines", "string", input, ""),
        f("pasteWait", "Prompt maximum wait (ms; 0 = indefinite)", "int", input, 10000, {}, 0, 600000),
        f("answerback", "ENQ answerback (blank = disabled)", "string", input, ""),

        f("audioBell", "Audio bell", "bool", behaviour, false),
        f("visualBell", "Visual bell", "bool", behaviour, true),
        f("autoReconnect", "Automatically reconnect after failure", "bool", behaviour, false),
        f("reconnectSeconds", "Reconnect delay (seconds)", "int", behaviour, 5, {}, 1, 3600),
        f("closeOnDisconnect", "Close tab on disconnect", "bool", behaviour, false),
        f("clearOnDisconnect", "Clear terminal on disconnect", "bool", behaviour, false),
        f("keepaliveSeconds", "SSH keepalive (seconds; 0 = disabled)", "int", behaviour, 60, {}, 0, 3600),
        f("idleString", "Anti-idle string (blank = disabled)", "string", behaviour, ""),
        f("idleSeconds", "Anti-idle interval (seconds)", "int", behaviour, 300, {}, 1, 86400),

        f("keywords", "Highlighting: pattern<TAB>colour<TAB>regex (1/0), one per line", "multiline", highlight, ""),
        f("keywordCase", "Case-sensitive highlighting", "bool", highlight, false),
        f("keywordWhole", "Whole-word highlighting", "bool", highlight, false),

        f("keymap", "Keys: portable shortcut<TAB>action<TAB>value, one per line", "multiline", keys, ""),

        f("logPath", "Log filename / template", "file", logging, ""),
        f("logOnConnect", "Start logging on connect", "bool", logging, false),
        f("logRaw", "Raw binary log", "bool", logging, false),
        f("logAppend", "Append instead of overwrite", "bool", logging, true),
        f("logTimestamp", "Timestamp each line", "bool", logging, false),
        f("logRotate", "Rotate log at midnight", "bool", logging, false),
        f("logLinePrefix", "Each-line prefix", "string", logging, ""),
        f("logConnect", "Connect message", "string", logging, ""),
        f("logDisconnect", "Disconnect message", "string", logging, ""),

        f("uploadDirectory", "Upload directory", "directory", transfer, home),
        f("downloadDirectory", "Download directory", "directory", transfer, downloads),
        f("sftpRemote", "Initial SFTP remote directory", "string", transfer, ""),
        f("disableZmodem", "Disable Zmodem", "bool", transfer, false),
        f("zmodemExisting", "Zmodem download of an existing file", "enum", transfer, "Rename", {"Rename", "Overwrite", "Skip"}),
        f("modemPacket", "X/Ymodem packet size", "enum", transfer, "1024", {"128", "1024"}),
        f("kermitAutoStart", "Start Kermit downloads automatically", "bool", transfer, true),
    };
}

QList<Field> globalFields()
{
    const QString downloads = downloadFolder();
    const QString general = QStringLiteral("General");
    const QString tabs = QStringLiteral("Terminal/Tabs");
    const QString paste = QStringLiteral("Terminal/Paste");
    const QString commandWindow = QStringLiteral("Terminal/Command Window");
    const QString tftp = QStringLiteral("TFTP Server");

    return {
        f("theme", "Application theme", "enum", general, "Dark", {"Dark", "System", "Light"}),
        f("confirmClose", "Confirm disconnect/close", "bool", general, true),
        f("updateNotifications", "Check for new versions once a day", "bool", "General/Updates", true),
        f("syncFolder", "Sync folder (shared by Nextcloud, Syncthing, Dropbox or a network share; blank = no sync)",
          "directory", "General/Sync", ""),
        f("recentCount", "Recent session count", "int", general, 8, {}, 0, 100),
        f("warnConnections", "Warn above this many connections", "int", general, 20, {}, 1, 500),
        f("startup", "On startup", "enum", "General/Startup", "None", {"None", "Local shell", "Restore previous", "Snapshot"}),
        f("startupSnapshot", "Startup snapshot name", "string", "General/Startup", ""),
        f("sequential", "Connect multiple sessions sequentially", "bool", "General/Startup", false),
        f("sessionSort", "Session sort order", "enum", "General/Sessions", "Natural", {"Alphabetical", "Natural", "Manual"}),
        f("useWizard", "New sessions use wizard", "bool", "General/Sessions", true),
        f("tabsBottom", "Tabs at bottom", "bool", tabs, false),
        f("reuseTabs", "Reuse disconnected tabs", "bool", tabs, true),
        f("duplicateSuffix", "Append number to duplicate tabs", "bool", tabs, true),
        f("mruTabs", "Ctrl+Tab uses recent order", "bool", tabs, false),
        f("altNumbers", "Alt+number changes tab (takes Alt+1…9 from the terminal)", "bool", tabs, false),
        f("inactivitySeconds", "Inactivity indication after seconds", "int", tabs, 5, {}, 1, 999),
        f("pasteWarning", "Confirm paste at this many newlines (0 = always)", "int", paste, 2, {}, 0, 10000),
        f("quotation", "Quotation prefix", "string", paste, "> "),
        f("commandScope", "Command destination", "enum", commandWindow, "Active session",
          {"Active session", "All sessions", "Visible sessions", "Selected groups"}),
        f("commandHistory", "Command history limit", "int", commandWindow, 100, {}, 0, 10000),
        f("commandSwap", "Swap Enter and Ctrl+Enter", "bool", commandWindow, false),
        f("tftpPort", "UDP listen port", "int", tftp, 1069, {}, 1, 65535),
        f("tftpUpload", "Upload root", "directory", tftp, downloads),
        f("tftpDownload", "Download root", "directory", tftp, downloads),
        f("tftpOverwrite", "Allow overwriting files", "bool", tftp, false),
        f("tftpRestrict", "Restrict to connected endpoint IPs", "bool", tftp, true),
        f("python", "Python executable (blank = auto-detect)", "file", "Automation", ""),
        f("autosave", "Automatically save settings", "bool", "Configuration", true),
    };
}
