#include "window/window.h"

#include "session/session.h"
#include "terminal/terminal.h"

#include <QDialog>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr qsizetype hexViewBytes = 65536;
constexpr qsizetype hexRun = 16;
constexpr qsizetype hexColumnWidth = 47;  // 16 bytes as two digits and a space between

// Offset, hex and text columns; offsets count from the first byte shown, and a
// short last run is padded so its text column lines up with the rest.
QString hexViewText(const QByteArray &capture)
{
    const QByteArray shown = capture.right(hexViewBytes);
    QString text;
    text.reserve((shown.size() / hexRun + 1) * (8 + 2 + hexColumnWidth + 2 + hexRun + 1));
    QString printable;
    for (qsizetype offset = 0; offset < shown.size(); offset += hexRun) {
        const QByteArray run = shown.mid(offset, hexRun);
        printable.resize(0);
        for (const char byte : run) {
            const auto code = static_cast<unsigned char>(byte);
            printable += code >= 32 && code <= 126 ? QChar(code) : QChar(u'.');
        }
        text += QString::number(offset, 16).rightJustified(8, u'0');
        text += QLatin1String("  ");
        text += QString::fromLatin1(run.toHex(' ')).leftJustified(hexColumnWidth);
        text += QLatin1String("  ");
        text += printable;
        text += u'\n';
    }
    return text;
}

} // namespace

// A snapshot of the received bytes; it does not follow later data.
void MainWindow::hexView()
{
    SessionPage *page = current();
    if (!page || page->isLocked())
        return;
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Received bytes — hex view"));
    dialog->resize(850, 580);
    auto *layout = new QVBoxLayout(dialog);
    auto *view = new QPlainTextEdit(dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setPlainText(hexViewText(page->terminal->rawCapture()));
    layout->addWidget(view);
    dialog->show();
}
