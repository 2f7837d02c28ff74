/*
 * Builds a tab, applies its settings and takes it down again. The constructor wires the terminal's
 * callbacks and the timers to the page, then leaves the rest of the setup to apply(), which later
 * changes of the settings can use as well. apply() replaces the profile and rebuilds the codecs
 * and parsers that depend on it, while the small setters change one profile entry and leave that
 * state alone. The destructor cuts the callbacks before the objects behind them go.
 */
#include "session/session.h"

#include "app/config.h"
#include "session/transport.h"
#include "terminal/terminal.h"

#include <QLabel>
#include <QTextCodec>
#include <QVBoxLayout>

namespace {

// Never fails on a bad setting: a missing or unknown encoding name gives the UTF-8 codec.
QTextCodec *sessionCodec(const QJsonObject &profile)
{
    QTextCodec *codec = QTextCodec::codecForName(profile.value("encoding").toString("UTF-8").toLatin1());
    return codec ? codec : QTextCodec::codecForName("UTF-8");
}

} // namespace

SessionPage::SessionPage(Config *store, const QJsonObject &session, QWidget *parent)
    : QWidget(parent), profile(store->effective(session)), tabId(newId()), config(store)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    statusLabel = new QLabel(statusText, this);
    statusLabel->setContentsMargins(10, 5, 10, 5);
    statusLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With automatic detection, a status text that looks like markup would be rendered instead of
    // shown as written.
    statusLabel->setTextFormat(Qt::PlainText);
    statusLabel->setWordWrap(true);
    layout->addWidget(statusLabel, 0);
    terminal = new Terminal(this);
    layout->addWidget(terminal, 1);

    terminal->onInput = [this](const QByteArray &bytes) { send(bytes, false); };
    terminal->onResize = [this](int columns, int rows) {
        // No transport exists before the first connect, yet the window still hears of the new
        // size.
        if (transport)
            transport->resize(columns, rows);
        if (onChanged)
            onChanged();
    };
    terminal->onTitle = [this](const QString &title) {
        // A label set for the tab wins: the remote title is then not even stored.
        if (!profile.value("label").toString().isEmpty())
            return;
        setProperty("remoteTitle", title);
        if (onChanged)
            onChanged();
    };
    terminal->onPasteRequest = [this] {
        if (onPasteRequest)
            onPasteRequest(this);
    };
    terminal->onAction = [this](const QString &action) {
        if (onAction)
            onAction(this, action);
    };
    terminal->onBell = [this] { ringBell(); };

    // Needs the terminal and config, which are set by now. With no transport and no onChanged yet,
    // it neither resizes nor reports.
    apply(profile);

    reconnectTimer.setSingleShot(true);
    connect(&reconnectTimer, &QTimer::timeout, this, [this] { reconnectTimeout(); });
    connect(&idleTimer, &QTimer::timeout, this, [this] { idleCheck(); });
    connect(&stoppingTimer, &QTimer::timeout, this, [this] { checkCancelledPeer(); });
    // Single shot because pump() picks the next delay itself after every entry.
    pumpTimer.setSingleShot(true);
    connect(&pumpTimer, &QTimer::timeout, this, [this] { pump(); });
    logFlushTimer.setSingleShot(true);
    connect(&logFlushTimer, &QTimer::timeout, this, [this] { flushLog(); });
}

SessionPage::~SessionPage()
{
    // Cleared before disconnecting, so that nothing the disconnect reports reaches the window from
    // a tab being destroyed.
    onChanged = nullptr;
    onMessage = nullptr;
    onCloseRequest = nullptr;
    disconnectSession();
    if (transport) {
        // Unhooked before the delete, so that a transport reporting from its own destructor cannot
        // call into this page.
        transport->onData = nullptr;
        transport->onStatus = nullptr;
        transport->onFinished = nullptr;
        delete transport;
        transport = nullptr;
    }
    // The terminal goes with the child widgets; nothing it says reaches a half-gone tab.
    terminal->onInput = nullptr;
    terminal->onResize = nullptr;
    terminal->onTitle = nullptr;
    terminal->onPasteRequest = nullptr;
    terminal->onAction = nullptr;
    terminal->onBell = nullptr;
}

void SessionPage::apply(const QJsonObject &session)
{
    profile = config->effective(session);
    terminal->configure(profile);
    const QString encoding = profile.value("encoding").toString();
    cp437 = encoding == QLatin1String("CP437");
    // The match is exact, with a missing entry counting as UTF-8. Another spelling such as "utf-8"
    // leaves this false, and highCharBytes() then goes through the encoder.
    utf8Session = profile.value("encoding").toString("UTF-8") == QLatin1String("UTF-8");
    ansiBbs = profile.value("ansiBbs").toBool(false);

    // Text cut inside a multibyte sequence at this moment is lost with the old decoders.
    QTextCodec *codec = sessionCodec(profile);
    // A decoder remembers an unfinished sequence of its own stream, so capture and display cannot
    // share one.
    captureDecoder.reset(codec->makeDecoder());
    displayDecoder.reset(codec->makeDecoder());
    encoder.reset(codec->makeEncoder());
    utf8Screen = Utf8ScreenState();

    // Fresh parsers: a sequence half received before the change is forgotten.
    filter = AnsiBbsFilter();
    translator = EmulationTranslator();
    translator.kind = EmulationTranslator::kindOf(profile.value("terminal").toString());
    // Has to follow the reset above, which drops the previous hook along with the old translator.
    translator.highChar = [this](unsigned char byte) { return highCharBytes(byte); };

    // Comes after configure(), so the transport is told the size the terminal has under the new
    // settings.
    if (transport)
        transport->resize(terminal->columns(), terminal->rows());
    if (onChanged)
        onChanged();
}

// A high glyph from the translator, written so that the decoder that reads the
// translator's output next turns it back into the same CP437 character.
QByteArray SessionPage::highCharBytes(unsigned char byte) const
{
    // The mask turns 0x80 to 0xFF into table index 0 to 127: byte 0xC4 reads entry 0x44.
    const QString glyph{QChar(cp437High()[byte & 0x7F])};
    if (utf8Session)
        return glyph.toUtf8();
    if (cp437)
        return QByteArray(1, char(byte));
    return encoder->fromUnicode(glyph);
}

void SessionPage::setLabel(const QString &label)
{
    if (label.isEmpty())
        profile.remove("label");
    else
        profile.insert("label", label);
}

void SessionPage::setSessionId(const QString &id)
{
    profile.insert("id", id);
}

void SessionPage::setSessionName(const QString &name)
{
    profile.insert("name", name);
}

// Bypasses apply(), so a sequence half received by the decoders or parsers survives the change.
void SessionPage::setKeymap(const QString &keymap)
{
    profile.insert("keymap", keymap);
    terminal->setKeymap(keymap);
}

void SessionPage::clearUnseenActivity()
{
    unseenActivity = false;
}

void SessionPage::setStatus(const QString &text)
{
    // Stored before onChanged runs, so a listener that reads statusText finds the new text.
    statusText = text;
    statusLabel->setText(text);
    if (onChanged)
        onChanged();
}
