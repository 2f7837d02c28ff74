#pragma once
// What the Transfer menu does with the current tab once the user has chosen
// files: the protocols themselves live in the tab and the transfer engines. Each
// opens its chooser and returns; the choice is acted on once the user has made it.

#include "session/session.h"

class QStatusBar;

void transferSendFile(SessionPage *page, bool asText);
void transferReceiveOutputAsText(SessionPage *page);
void transferQueueZmodemUpload(SessionPage *page, QStatusBar *status);
void transferChooseAndSend(SessionPage *page, SessionPage::TransferKind kind, bool several);
void transferXmodemReceive(SessionPage *page);
