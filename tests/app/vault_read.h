#pragma once

#include "app/vault.h"

#include <QObject>
#include <QTest>
#include <QTimer>

// One secret read through the vault's asynchronous call, with how often a 10 ms
// timer of the caller's event loop ticked while it waited.
struct VaultAnswer {
    QString secret;
    QString error;
    bool answered = false;
    bool answeredAtOnce = false;  // before vaultRead returned: it must never be
    int ticks = 0;
};

inline VaultAnswer readFromVault(const QString &credentialId, int limitMs = 15000)
{
    VaultAnswer answer;
    QObject context;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&answer] { ++answer.ticks; });
    tick.start(10);
    vaultRead(credentialId, &context, [&answer](const QString &secret, const QString &error) {
        answer.secret = secret;
        answer.error = error;
        answer.answered = true;
    });
    answer.answeredAtOnce = answer.answered;
    (void)QTest::qWaitFor([&answer] { return answer.answered; }, limitMs);
    return answer;
}
