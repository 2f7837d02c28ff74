/*
 * Starts, watches and cancels file transfers on a tab. These operations sit in the global table
 * and receive no page, so they go through withTab, which finds the tab or replies with an error.
 * The outcome travels through the page's dynamic properties "lastTransfer" and "lastTransferOk",
 * which "transfer.state" reads back when a script polls.
 */
#include "api/api_ops.h"

#include "api/api_fields.h"
#include "session/session.h"
#include "terminal/terminal.h"

namespace {

// The operations of this family name their tab by id; "active" is no id.
QJsonObject withTab(const MainWindow &window, const QJsonObject &request,
                    const std::function<QJsonObject(SessionPage &)> &act)
{
    SessionPage *page = apiTabById(window, apiText(request, QStringLiteral("tab")));
    return page ? act(*page) : apiError(QStringLiteral("No such tab"));
}

QJsonObject startTransfer(MainWindow &window, const QJsonObject &request)
{
    // Built once, on the first call. The names are matched exactly, so "XMODEM-SEND" is an unknown
    // kind.
    static const QHash<QString, SessionPage::TransferKind> kinds{
        {QStringLiteral("xmodem-send"), SessionPage::TransferKind::XmodemSend},
        {QStringLiteral("xmodem1k-send"), SessionPage::TransferKind::Xmodem1kSend},
        {QStringLiteral("xmodem-receive"), SessionPage::TransferKind::XmodemReceive},
        {QStringLiteral("ymodem-send"), SessionPage::TransferKind::YmodemSend},
        {QStringLiteral("ymodem-receive"), SessionPage::TransferKind::YmodemReceive},
        {QStringLiteral("kermit-send"), SessionPage::TransferKind::KermitSend},
        {QStringLiteral("kermit-receive"), SessionPage::TransferKind::KermitReceive},
    };
    // request can be captured by reference because withTab runs the lambda before it returns.
    // kinds is static and needs no capture.
    return withTab(window, request, [&request](SessionPage &page) {
        const auto kind = kinds.constFind(apiText(request, QStringLiteral("kind")));
        if (kind == kinds.constEnd())
            return apiError(QStringLiteral("Unknown transfer kind"));
        // A locked tab promises that nothing is typed into its connection.
        if (page.terminal->locked())
            return apiError(QStringLiteral("Session is locked"));
        // Emptied before the start, so that polling does not show the message of an earlier
        // transfer as the result of this one. Doing it afterwards could wipe the message of a
        // transfer that ended at once.
        page.setProperty("lastTransfer", QString());
        return QJsonObject{{"started", page.startTransfer(*kind, apiTexts(request, QStringLiteral("files")))}};
    });
}

} // namespace

// An open ZMODEM file chooser counts as active too. xfer can be set without being active, so it is
// asked after the null test. "zmodem.status" uses the same test.
bool apiTransferActive(const SessionPage &page)
{
    return page.zmodem || page.zmodemChooserOpen || (page.xfer && page.xfer->active());
}

void apiAddTransferOps(ApiOps &ops)
{
    ops.insert(QStringLiteral("transfer.start"), startTransfer);
    // Before a page's first transfer the properties are unset, and reading them gives an empty
    // message and false.
    ops.insert(QStringLiteral("transfer.state"), [](MainWindow &window, const QJsonObject &request) {
        return withTab(window, request, [](SessionPage &page) {
            return QJsonObject{{"active", apiTransferActive(page)},
                               {"message", page.property("lastTransfer").toString()},
                               {"ok", page.property("lastTransferOk").toBool()}};
        });
    });
    ops.insert(QStringLiteral("transfer.cancel"), [](MainWindow &window, const QJsonObject &request) {
        return withTab(window, request, [](SessionPage &page) {
            page.cancelZmodem();
            return QJsonObject{{"cancelled", true}};
        });
    });
}
