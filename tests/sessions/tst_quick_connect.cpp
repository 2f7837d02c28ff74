// Quick connect: the short form, naming, validation and the optional save.
#include "../common/session_tree_helpers.h"
#include "../session/tst_transport_socket_peers.h"
#include "modal_driver.h"
#include "session/session.h"
#include "sessions/field_editor.h"
#include "window/window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

// Fills the form's protocol, host, port and "Save session" rows, then presses OK.
ModalDriver::Step fill(const QString &protocol, const QString &host, int port, bool keep)
{
    return ModalDriver::fill<FieldEditor>([=](FieldEditor &form) {
        form.findChild<QComboBox *>("protocol")->setCurrentText(protocol);
        form.findChild<QLineEdit *>("host")->setText(host);
        form.findChild<QSpinBox *>("port")->setValue(port);
        form.findChild<QCheckBox *>("saveQuick")->setChecked(keep);
        return true;
    });
}

QJsonObject fileRoot(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

} // namespace

class QuickConnectTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void theFormShowsSixteenRowsOnOnePageAndCancelChangesNothing();
    void aQuickConnectionIsNamedAfterItsHostOrProtocol_data();
    void aQuickConnectionIsNamedAfterItsHostOrProtocol();
    void aSavedQuickConnectionIsStoredAndASecondIsRefused();
    void aConnectionFailingValidationOpensNothing();

private:
    QTemporaryDir temp;
};

void QuickConnectTest::init()
{
    QFile::remove(temp.filePath("settings.json"));
}

void QuickConnectTest::theFormShowsSixteenRowsOnOnePageAndCancelChangesNothing()
{
    MainWindow window(temp.path(), true);
    const QJsonObject before = window.config.root;
    QStringList keys;
    QString title;
    QString saveLabel;
    int pages = 0;
    const ModalDriver::Step look = ModalDriver::fill<FieldEditor>([&](FieldEditor &form) {
        title = form.windowTitle();
        for (const Field &row : std::as_const(form.fields))
            keys << row.key;
        pages = form.pages->count();
        saveLabel = form.findChild<QCheckBox *>("saveQuick")->text();
        return false;
    });
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes), look});
    window.quickConnect();
    QVERIFY(answeredAll(answers));
    QCOMPARE(title, QString("Quick Connect"));
    QCOMPARE(keys, QStringList({"protocol", "host", "port", "username", "keyFile", "proxyJump", "shell",
                                "workingDirectory", "device", "baud", "dataBits", "parity", "stopBits", "flow",
                                "rdpDomain", "saveQuick"}));
    QCOMPARE(pages, 1);
    QCOMPARE(saveLabel, QString("Save session"));
    QVERIFY(window.sessions().isEmpty());
    QCOMPARE(window.config.root, before);
}

void QuickConnectTest::aQuickConnectionIsNamedAfterItsHostOrProtocol_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("name");
    QTest::newRow("raw TCP to a peer") << "Raw TCP" << "127.0.0.1" << "127.0.0.1";
    QTest::newRow("local shell") << "Local Shell" << "" << "Local Shell";
}

void QuickConnectTest::aQuickConnectionIsNamedAfterItsHostOrProtocol()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);
    QFETCH(QString, name);
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), true);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes), fill(protocol, host, peer.port(), false)});
    window.quickConnect();

    QCOMPARE(answers.seen("QMessageBox"), QStringList());
    QVERIFY(answeredAll(answers));
    QCOMPARE(window.sessions().size(), 1);
    const QJsonObject profile = window.current()->profile;
    QCOMPARE(profile.value("name").toString(), name);
    const QString id = profile.value("id").toString();
    QVERIFY(!QUuid::fromString(id).isNull() && !id.startsWith('{'));
    QVERIFY(id != window.config.root.value("defaults").toObject().value("id").toString());
    // Not saved: neither listed nor remembered as recent.
    QVERIFY(window.config.sessions().isEmpty());
    QCOMPARE(window.sessionTree->topLevelItemCount(), 0);
    QVERIFY(!window.config.root.value("recent").toArray().contains(id));
    if (!host.isEmpty())
        QVERIFY2(peer.accept(), qPrintable(peer.lastError()));
}

void QuickConnectTest::aSavedQuickConnectionIsStoredAndASecondIsRefused()
{
    ScriptedPeer peer;
    QVERIFY2(peer.start(), qPrintable(peer.lastError()));
    MainWindow window(temp.path(), false);
    {
        ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes),
                                 fill("Raw TCP", "127.0.0.1", peer.port(), true)});
        window.quickConnect();
        QVERIFY(answeredAll(answers));
        QCOMPARE(answers.seen("QMessageBox"), QStringList());
    }
    QVERIFY2(peer.accept(), qPrintable(peer.lastError()));
    const QJsonObject stored = window.config.sessions().at(0).toObject();
    const QString id = stored.value("id").toString();
    QCOMPARE(window.current()->profile.value("id").toString(), id);
    QCOMPARE(stored.value("name").toString(), QString("127.0.0.1"));
    QCOMPARE(stored.value("saveQuick"), QJsonValue(true));
    QVERIFY(treeItemByKey(window.sessionTree, id));
    QCOMPARE(window.config.root.value("recent").toArray().first().toString(), id);
    const QJsonArray onDisk = fileRoot(temp.filePath("settings.json")).value("sessions").toArray();
    QCOMPARE(onDisk.size(), 1);
    QCOMPARE(onDisk.at(0).toObject().value("id").toString(), id);

    ModalDriver again({}, {ModalDriver::press(QMessageBox::Yes), fill("Raw TCP", "127.0.0.1", peer.port(), true)});
    window.quickConnect();
    QVERIFY(answeredAll(again));
    QCOMPARE(again.seen("QMessageBox"),
             QStringList("Quick Connect|A session with this name already exists in the folder."));
    QCOMPARE(window.config.sessions().size(), 1);
    QCOMPARE(window.sessions().size(), 1);
}

void QuickConnectTest::aConnectionFailingValidationOpensNothing()
{
    MainWindow window(temp.path(), true);
    ModalDriver answers({}, {ModalDriver::press(QMessageBox::Yes), fill("SSH2", "", 22, true)});
    window.quickConnect();
    QVERIFY(answeredAll(answers));
    QCOMPARE(answers.seen("QMessageBox"), QStringList("Quick Connect|Enter a valid hostname or IP address."));
    QVERIFY(window.sessions().isEmpty());
    QVERIFY(window.config.sessions().isEmpty());
}

QTEST_MAIN(QuickConnectTest)
#include "tst_quick_connect.moc"
