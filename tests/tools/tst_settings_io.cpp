// Settings export and import through the Tools menu, with the questions a user answers.
#include "modal_driver.h"
#include "tools_fixture.h"
#include "profile_file.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUuid>
#include <QtTest>

namespace {

using Driver = ModalDriver;

QJsonObject sshSession(const QString &name, const QString &host)
{
    return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"name", name},
                       {"protocol", "SSH2"},
                       {"host", host}};
}

QJsonObject launchCommand(int n)
{
    return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"label", QStringLiteral("Tool %1").arg(n)},
                       {"type", "Launch Application"},
                       {"value", QStringLiteral("/usr/bin/tool%1").arg(n)}};
}

// A settings file as another profile's export writes it.
QString exportedFile(const QString &folder, const QString &name, QJsonObject document)
{
    document.insert("schema", 1);
    const QString path = folder + "/" + name;
    return writeFile(path, QJsonDocument(exportedObject(document)).toJson(QJsonDocument::Indented))
        ? path
        : QString("export failed: " + path);
}

QStringList treeNames(MainWindow &window)
{
    QStringList names;
    for (QTreeWidgetItemIterator it(window.sessionTree); *it; ++it)
        names << (*it)->text(0);
    return names;
}

} // namespace

class SettingsIoTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void anExportImportsIntoAnotherProfile();
    void answeringNoToTheSummaryRestoresEvenReplacedSessions();
    void aDuplicateRefusedIsReportedAndChangesNothing();
    void programItemsAreListedUpToFifteen_data();
    void programItemsAreListedUpToFifteen();
    void localPathsAreShownAndKeptOnlyOnYes();
    void anImportThatChangesNothingStillAsks();
    void aBrokenFileIsNamedInTheWarning();
    void cancellingTheFileDialogsDoesNothing();

private:
    std::unique_ptr<QTemporaryDir> temp;
    QString profile() const { return temp->filePath("profile"); }
};

void SettingsIoTest::init()
{
    temp = std::make_unique<QTemporaryDir>();
}

void SettingsIoTest::anExportImportsIntoAnotherProfile()
{
    const QString file = temp->filePath("exported.json");
    QJsonArray sessions{sshSession("alpha", "a.example"), sshSession("beta", "b.example")};
    {
        QVERIFY(writeProfileFile(temp->filePath("source"), QJsonObject{{"sessions", sessions}}));
        MainWindow source(temp->filePath("source"), false);
        Driver driver({Driver::chooseFile(file)});
        QVERIFY(triggerMenuEntry(source, "Tools", "Export settings…"));
        QCOMPARE(driver.seen("QFileDialog"), QStringList{"Export settings"});
    }
    QVERIFY(fileContent(file).contains("b.example"));

    MainWindow window(profile(), false);
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.at(0).startsWith("Import settings|Import exported.json?\n\nNew sessions: 2\nChanged categories: "),
             qPrintable(boxes.at(0)));
    QVERIFY(boxes.at(0).contains("sessions"));
    QVERIFY(boxes.at(0).endsWith("\n\nImported items are merged with your settings; nothing is deleted."));
    QCOMPARE(savedSettings(profile()).value("sessions").toArray().size(), 2);
    QVERIFY(treeNames(window).contains("beta"));
}

void SettingsIoTest::answeringNoToTheSummaryRestoresEvenReplacedSessions()
{
    const QString file = exportedFile(temp->path(), "new.json",
                                      QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "new.example")}}});
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "old.example")}}}));
    MainWindow window(profile(), false);
    window.save(true);
    const QJsonObject before = window.config.root;
    const QByteArray onDisk = fileContent(profile() + "/settings.json");

    Driver refused({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QCOMPARE(refused.seen("QMessageBox").value(0),
             QString("Corvaso Terminal|Duplicate session: alpha\nReplace matching saved sessions?"));
    QCOMPARE(window.config.root, before);
    QCOMPARE(fileContent(profile() + "/settings.json"), onDisk);

    Driver kept({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(kept.seen("QMessageBox").value(1).contains("New sessions: 0\n"));
    const QJsonArray saved = savedSettings(profile()).value("sessions").toArray();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).toObject().value("host").toString(), QString("new.example"));
}

void SettingsIoTest::aDuplicateRefusedIsReportedAndChangesNothing()
{
    const QString file = exportedFile(temp->path(), "dup.json",
                                      QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "new.example"),
                                                                          sshSession("gamma", "g.example")}}});
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "old.example")}}}));
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::No), Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QCOMPARE(driver.seen("QMessageBox").value(1), QString("Import|" + QDir::toNativeSeparators(file)
                                                       + ": Duplicate session: alpha"));
    QCOMPARE(window.config.root, before);
}

void SettingsIoTest::programItemsAreListedUpToFifteen_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("fifteen: all listed") << 15;
    QTest::newRow("sixteen: fifteen and an ellipsis") << 16;
}

void SettingsIoTest::programItemsAreListedUpToFifteen()
{
    QFETCH(int, count);
    QJsonArray commands;
    for (int n = 1; n <= count; ++n)
        commands.append(launchCommand(n));
    const QString file = exportedFile(temp->path(), "tools.json", QJsonObject{{"commands", commands}});
    MainWindow window(profile(), false);
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    const QString text = driver.seen("QMessageBox").value(0);
    QVERIFY2(text.contains(QStringLiteral("This file contains %1 item(s) that run programs on this computer:\n• ")
                               .arg(count)),
             qPrintable(text));
    QVERIFY(text.contains("/usr/bin/tool15"));
    QVERIFY(!text.contains("/usr/bin/tool16"));
    QCOMPARE(text.contains(QString::fromUtf8("\n• …")), count > 15);
    QVERIFY(text.endsWith("\n\nOnly import them if you trust where this file came from."));
    QCOMPARE(window.config.root.value("commands").toArray().size(), 0);
}

void SettingsIoTest::localPathsAreShownAndKeptOnlyOnYes()
{
    QJsonObject board = sshSession("Board", "bbs.example");
    board.insert("protocol", "Telnet");
    board.insert("logPath", "/home/victim/.profile");
    board.insert("logOnConnect", true);
    const QString file = exportedFile(temp->path(), "board.json", QJsonObject{{"sessions", QJsonArray{board}}});
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;

    Driver refused({Driver::chooseFile(file), Driver::press(QMessageBox::No)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    const QString text = refused.seen("QMessageBox").value(0);
    QVERIFY2(text.endsWith(QString::fromUtf8("\n\nThis file contains 1 local path(s) for logs, private keys, known "
                                             "hosts or file transfers:\n• Session \"Board\": log file — "
                                             "/home/victim/.profile\n\nOnly import them if you trust where this "
                                             "file came from.")),
             qPrintable(text));
    QVERIFY(!text.contains("run programs"));
    QCOMPARE(window.config.root, before);

    Driver kept({Driver::chooseFile(file), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    const QJsonArray saved = savedSettings(profile()).value("sessions").toArray();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.at(0).toObject().value("logPath").toString(), QString("/home/victim/.profile"));
}

void SettingsIoTest::anImportThatChangesNothingStillAsks()
{
    QVERIFY(writeProfileFile(profile(), QJsonObject{{"sessions", QJsonArray{sshSession("alpha", "a.example")}}}));
    MainWindow window(profile(), false);
    const QString file = exportedFile(temp->path(), "same.json", window.config.root);
    QVERIFY(window.config.importFile(file, true));  // the document now holds what the file brings
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Yes), Driver::press(QMessageBox::Yes)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    const QString summary = driver.seen("QMessageBox").value(1);
    QVERIFY2(summary.contains("New sessions: 0\nChanged categories: none\n"), qPrintable(summary));
}

void SettingsIoTest::aBrokenFileIsNamedInTheWarning()
{
    const QString file = temp->filePath("broken.json");
    QVERIFY(writeFile(file, "{ not json"));
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    Driver driver({Driver::chooseFile(file), Driver::press(QMessageBox::Ok)});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    const QStringList boxes = driver.seen("QMessageBox");
    QCOMPARE(boxes.size(), 1);
    QVERIFY2(boxes.at(0).startsWith("Import|") && boxes.at(0).contains(QDir::toNativeSeparators(file)),
             qPrintable(boxes.at(0)));
    QCOMPARE(window.config.root, before);
}

void SettingsIoTest::cancellingTheFileDialogsDoesNothing()
{
    MainWindow window(profile(), false);
    const QJsonObject before = window.config.root;
    Driver driver({Driver::cancel(), Driver::cancel()});
    QVERIFY(triggerMenuEntry(window, "Tools", "Import settings…"));
    QVERIFY(triggerMenuEntry(window, "Tools", "Export settings…"));
    QCOMPARE(driver.seen(), (QStringList{"Import settings", "Export settings"}));
    QCOMPARE(window.config.root, before);
    QCOMPARE(QDir(temp->path()).entryList(QDir::Files), QStringList());
}

QTEST_MAIN(SettingsIoTest)
#include "tst_settings_io.moc"
