#pragma once
// Settings files that each hold one value no settings form could set, with the words
// that must name it, for every way settings come in.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QtTest>

inline void addDisallowedValueRows()
{
    QTest::addColumn<QJsonObject>("file");
    QTest::addColumn<QString>("named");
    const QJsonObject board{{"name", "Board"}, {"protocol", "Telnet"}, {"host", "bbs.example"}, {"port", 23},
                            {"fontSize", 60}};
    QTest::newRow("number out of range") << QJsonObject{{"schema", 1}, {"sessions", QJsonArray{board}}}
                                         << "Session \"Board\": \"fontSize\" cannot be 60: it takes a whole number "
                                            "from 6 to 48.";
    QTest::newRow("unknown choice")
        << QJsonObject{{"schema", 1}, {"defaults", QJsonObject{{"cursorShape", "hollow"}}}}
        << "Default session: \"cursorShape\" cannot be \"hollow\": it takes one of \"Block\", \"Underline\", \"Bar\".";
    QTest::newRow("text for a number")
        << QJsonObject{{"schema", 1}, {"global", QJsonObject{{"recentCount", "8"}}}}
        << "Global settings: \"recentCount\" cannot be \"8\": it takes a whole number from 0 to 100.";
}
