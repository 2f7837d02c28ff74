#pragma once
// What the Transfer menu does with the current tab once the user has chosen
// files: the protocols themselves live in the tab and the transfer engines.

#include "session/session.h"

class QStatusBar;
class QWidget;

void transferSendFile(QWidget *parent, SessionPage *page, bool asText);
void transferReceiveOutputAsText(QWidget *parent, SessionPage *page);
void transferQueueZmodemUpload(QWidget *parent, SessionPage *page, QStatusBar *status);
void transferChooseAndSend(QWidget *parent, SessionPage *page, SessionPage::TransferKind kind, bool several);
void transferXmodemReceive(QWidget *parent, SessionPage *page);
