/*
 * Carries one update dialog from the check through the offer and the installation to the restart.
 * start() asks for the feed, checked() decides whether there is something to offer, and
 * showState() redraws the message and buttons at each step. The dialog deletes itself when closed,
 * so callbacks from the check and the installer hold it through a QPointer and do nothing once it
 * is gone. Choices that must outlast it go into the window's global settings.
 */
#include "tools/update_dialog.h"

#include "window/window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Text layout wraps a line in time that grows with the square of its length: one
// unbroken line of 400 KB takes seconds to show and 2 MB takes minutes. So long lines
// are cut, at a space where the piece has one.
QString notesForDisplay(const QString &notes)
{
    constexpr qsizetype longest = 1000;
    const QString text = notes.trimmed();
    QString shown;
    // A cut at a space swaps the space for a newline, so only cuts inside a word lengthen the
    // text, by one character each. For 2500 characters this reserves 2500 + 2 + 1 = 2503.
    shown.reserve(text.size() + text.size() / longest + 1);
    bool first = true;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (!first)
            shown += QLatin1Char('\n');
        first = false;
        while (line.size() > longest) {
            // One character past the limit is searched, so a space at index 1000 still allows a
            // full piece of 1000. With the last space at 990, 990 characters are shown and the
            // rest starts at 991, dropping the space. A space at index 0 counts as none, as it
            // would give an empty piece.
            qsizetype cut = line.first(longest + 1).lastIndexOf(QLatin1Char(' '));
            if (cut > 0) {
                shown += line.first(cut);
                line = line.sliced(cut + 1);
            } else {
                // A character outside the basic plane takes two UTF-16 units. If the 1000th unit
                // is the first half of such a pair, the cut moves back to 999 to keep the pair
                // whole.
                cut = line.at(longest - 1).isHighSurrogate() ? longest - 1 : longest;
                shown += line.first(cut);
                line = line.sliced(cut);
            }
            shown += QLatin1Char('\n');
        }
        shown += line;
    }
    return shown;
}

// The feed's short texts go into a word-wrapped label, which is as slow as the notes
// view with a long one; a real version or date is far shorter than this.
QString shortened(const QString &text)
{
    constexpr qsizetype longest = 100;
    if (text.size() <= longest)
        return text;
    // A text of 150 characters keeps its first 100, or 99 if the cut would split a surrogate pair,
    // and gains the ellipsis.
    return text.left(text.at(longest - 1).isHighSurrogate() ? longest - 1 : longest) + QStringLiteral("…");
}

}  // namespace

UpdateDialog::UpdateDialog(MainWindow *window, bool interactive)
    : QDialog(window), window(window), interactive(interactive)
{
    setWindowTitle(QStringLiteral("Corvaso Terminal Updates"));
    // checkForUpdates() finds an open dialog by this name, so the two strings must stay the same.
    setObjectName(QStringLiteral("updateDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 360);
    auto *layout = new QVBoxLayout(this);
    message = new QLabel(this);
    message->setWordWrap(true);
    notesView = new QPlainTextEdit(this);
    notesView->setReadOnly(true);
    notesView->hide();
    notifications = new QCheckBox(QStringLiteral("Check for new versions once a day"), this);
    // Set before the signal is connected below, so filling in the box does not write the setting
    // back. A missing setting counts as on, as it does in checkForUpdates().
    notifications->setChecked(window->config.globals().value(QLatin1String("updateNotifications")).toBool(true));
    buttons = new QDialogButtonBox(this);
    layout->addWidget(message, 0);
    layout->addWidget(notesView, 1);
    layout->addWidget(notifications, 0);
    layout->addWidget(buttons, 0);
    connect(notifications, &QCheckBox::toggled, this,
            [this](bool on) { storeGlobal(QStringLiteral("updateNotifications"), on); });
}

UpdateDialog::~UpdateDialog() = default;

// waitForUser must be set before this call if it is wanted: without it, a release found by the
// daily check opens the dialog at once.
void UpdateDialog::start()
{
    showState(QStringLiteral("checking"), QStringLiteral("Checking for a new version…"));
    if (interactive)
        show();
    const QPointer<UpdateDialog> self(this);
    Update::check(this, [self](bool ok, const Release &found, const QString &error) {
        if (self)
            self->checked(ok, found, error);
    });
}

void UpdateDialog::checked(bool ok, const Release &found, const QString &error)
{
    if (ok) {
        const QString skipped = window->config.globals().value(QLatin1String("skippedVersion")).toString();
        // A skipped version silences only the daily check. After skipping 2.1.0, that check stays
        // quiet about 2.1.0 but offers 2.1.1, while a check from the menu offers both.
        if (Update::isNewer(found.version, Update::currentVersion()) && (interactive || found.version != skipped)) {
            // Stored before showState(), because showAvailable() builds its text from this member.
            release = found;
            showState(QStringLiteral("available"), QString());
            // Found by the daily check, it waits for the user instead of opening over their work.
            if (!interactive && waitForUser) {
                const QPointer<UpdateDialog> self(this);
                waitForUser(QStringLiteral("Corvaso Terminal %1 is available…").arg(shortened(release.version)), [self] {
                    if (!self)
                        return;
                    self->show();
                    self->raise();
                    self->activateWindow();
                });
                return;
            }
            show();
            raise();
            return;
        }
        // A dialog that was never shown gets no close from the user, so the automatic one has to
        // delete itself here and after a failure.
        if (interactive)
            showState(QStringLiteral("uptodate"),
                      QStringLiteral("You have the latest version (%1).").arg(Update::currentVersion()));
        else
            deleteLater();
        return;
    }
    if (interactive)
        showState(QStringLiteral("failed"), QStringLiteral("Corvaso Terminal could not check for a new version.\n") + error);
    else
        deleteLater();
}

void UpdateDialog::showState(const QString &name, const QString &text)
{
    state = name;
    // The old buttons are deleted later, not at once, because this can run inside the click of one
    // of them: Update Now calls updateNow(), which comes here.
    for (QAbstractButton *button : buttons->buttons()) {
        buttons->removeButton(button);
        button->deleteLater();
    }
    if (name == QLatin1String("available")) {
        showAvailable();
        return;
    }
    notesView->hide();
    // The offer switches the label to rich text. Error texts may contain markup characters, so the
    // format goes back to plain before they are shown.
    message->setTextFormat(Qt::PlainText);
    message->setText(text);
    buttons->addButton(QDialogButtonBox::Close);
    // The button box outlives each state, so without UniqueConnection every further state would
    // add another connection to close().
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close, Qt::UniqueConnection);
    if (name == QLatin1String("installed")) {
        QPushButton *restartButton = buttons->addButton(QStringLiteral("Restart Now"), QDialogButtonBox::AcceptRole);
        connect(restartButton, &QPushButton::clicked, this, [this] { restart(); });
    }
    // While the package downloads, Close ends the installation; once pkexec runs it goes
    // on without the dialog, so the installer's news disables Close then.
    buttons->setEnabled(true);
}

void UpdateDialog::showAvailable()
{
    notesView->setVisible(!release.notes.trimmed().isEmpty());
    const QString hint = Update::installKind() == InstallKind::Debian
        ? QStringLiteral("Update Now downloads the new package and installs it. You will be asked for your password.")
        : QStringLiteral("This copy was not installed from a package, so Update Now opens the download page.");
    const QString date = release.released.isEmpty()
        ? QString()
        : QStringLiteral(" The new version was released on ") + shortened(release.released).toHtmlEscaped()
            + QLatin1Char('.');
    // The label reads HTML, so the feed's version and date are escaped. They are shortened first,
    // since a cut after escaping could split an entity such as &amp;.
    message->setTextFormat(Qt::RichText);
    // One arg() call fills all four places in a single pass, so a "%2" inside the feed's version
    // is not replaced in turn.
    message->setText(QStringLiteral("<b>Corvaso Terminal %1 is available.</b><br>You have version %2.%3<br><br>%4")
                         .arg(shortened(release.version).toHtmlEscaped(), Update::currentVersion(), date, hint));
    notesView->setPlainText(notesForDisplay(release.notes));
    buttons->setEnabled(true);
    connect(buttons->addButton(QStringLiteral("Update Now"), QDialogButtonBox::AcceptRole), &QPushButton::clicked, this,
            [this] { updateNow(); });
    connect(buttons->addButton(QStringLiteral("Not Now"), QDialogButtonBox::RejectRole), &QPushButton::clicked, this,
            [this] { close(); });
    connect(buttons->addButton(QStringLiteral("Skip This Version"), QDialogButtonBox::DestructiveRole),
            &QPushButton::clicked, this, [this] { skipVersion(); });
}

void UpdateDialog::storeGlobal(const QString &key, const QJsonValue &value)
{
    window->config.setGlobal(key, value);
    window->save(false);
}

void UpdateDialog::skipVersion()
{
    storeGlobal(QStringLiteral("skippedVersion"), release.version);
    close();
}

void UpdateDialog::updateNow()
{
    if (Update::installKind() == InstallKind::Manual) {
        const QString page = release.page.startsWith(QLatin1String("https://")) ? release.page : Update::pageUrl();
        QDesktopServices::openUrl(QUrl(page));
        close();
        return;
    }
    // This state must be set before Update::install(), which can refuse and call back before it
    // returns; set afterwards, it would cover the failure message.
    showState(QStringLiteral("installing"),
              QStringLiteral("Downloading and installing Corvaso Terminal ") + shortened(release.version)
                  + QStringLiteral("…"));
    const QPointer<UpdateDialog> self(this);
    Update::install(this, release, [self](bool ok, const QString &text) {
        if (!self)
            return;
        if (ok)
            self->showState(QStringLiteral("installed"), QStringLiteral("Corvaso Terminal ") + shortened(self->release.version)
                                                             + QStringLiteral(" is installed. Restart Corvaso Terminal to use it."));
        else
            self->showState(QStringLiteral("failed"), QStringLiteral("The update could not be installed.\n") + text);
    }, [self] {
        if (self)
            self->buttons->setEnabled(false);
    });
}

void UpdateDialog::restart()
{
    // Saving comes first because the new process starts while this one is still running.
    window->save(true);
    // The first argument is the program's own name, which startDetached() takes separately, so
    // only the rest are passed on.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
                            QDir::currentPath());
    // The exit waits for the next turn of the event loop, so the click handler that led here can
    // return first.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}
