#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

struct Config;

// The connections a user makes from the defaults alone, to a host no setting
// names: a host or URI typed into the toolbar's field, given to --connect or held
// by a Connect Session command, the Quick Connect form, and a board dialled from
// the BBS directory. Each takes the defaults under its own protocol, whatever
// protocol the defaults themselves name, so what the defaults do is what each of
// these does under every protocol it can take.
struct ConnectTrigger {
    QString id;     // the same in every settings document
    QString label;  // how a question names it
    QJsonObject session;  // as the code that opens it resolves it
};

QList<ConnectTrigger> connectTriggers(const Config &config);
