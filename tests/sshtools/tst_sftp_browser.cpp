/*
 * Drives the SFTP browser window against a real sshd on this machine and checks the outcome both
 * in the window and on disk. The usual path is to write files, open a window, wait for its first
 * listing, give a command, wait until the window is idle, then compare its message and the files.
 * One server and three temporary directories serve the whole run, so cleanup() empties the remote
 * and local ones after each test and waits for the count of worker threads to fall back to its
 * starting value. A relay and a process killer play the silent, cut and crashed server.
 */
#include "sftp_fixture.h"

#include "modal_driver.h"
#include "sshtools/login_panel.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries one TCP connection to sshd until the test cuts it, as a failing network would.
class TcpRelay : public QObject {
public:
    TcpRelay(const QString &host, quint16 port) : host(host), target(port) {}
    // Listens on a port the system picks, so port() is useful only after this has returned true. A
    // new connection gets its own socket to sshd, and bytes are copied both ways as they arrive.
    // Only the latest pair of sockets is remembered, so one relay serves one connection.
    bool listen()
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            client = server.nextPendingConnection();
            upstream = new QTcpSocket(this);
            // Client bytes may arrive before the upstream socket is connected. connectToHost() has
            // opened the device by then, so write() buffers them until the connection stands.
            connect(client, &QTcpSocket::readyRead, this, [this] { upstream->write(client->readAll()); });
            connect(upstream, &QTcpSocket::readyRead, this, [this] {
                // While held, the bytes are left unread in the upstream socket, where heldBytes()
                // can count them. The other direction keeps flowing, so sshd still receives
                // requests and answers them.
                if (!held)
                    client->write(upstream->readAll());
            });
            upstream->connectToHost(host, target);
        });
        return server.listen(QHostAddress(host), 0);
    }
    quint16 port() const { return server.serverPort(); }
    // The server falls silent: what it sends from now on is kept back.
    void hold() { held = true; }
    // Zero before a client has connected. Without a hold the handler above drains the socket on
    // arrival, so once hold() is called a positive value shows that the server has sent something
    // the client will not get.
    qint64 heldBytes() const { return upstream ? upstream->bytesAvailable() : 0; }
    // abort() closes at once and throws away buffered data, unlike an orderly close. Before the
    // first connection both pointers are null and nothing happens.
    void drop()
    {
        if (client)
            client->abort();
        if (upstream)
            upstream->abort();
    }

private:
    QString host;
    quint16 target;
    QTcpServer server;
    // The sockets belong to the QTcpServer and to the relay; these pointers only watch them and
    // turn null when a socket is deleted.
    QPointer<QTcpSocket> client;
    QPointer<QTcpSocket> upstream;
    bool held = false;
};

// Kills a process and every process below it at once, as a crash or the OOM killer does.
void killTree(qint64 pid)
{
    // Children are looked up and killed before the process itself. In the other order they would
    // be given a new parent as soon as it died, and their parent id would no longer lead back to
    // it.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process can end between the directory listing and this open, so an unreadable entry is
        // simply passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or a closing
        // parenthesis, so the split starts two characters after the last one. For "812 (sshd) S
        // 790 ..." the fields are "S", "790" and so on, which puts the parent's id at index 1.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields.at(1).toLongLong() == pid)
            killTree(entry.toLongLong());
    }
    ::kill(pid_t(pid), SIGKILL);
}

class TestSftpBrowser : public QObject {
    Q_OBJECT

    std::unique_ptr<SshdServer> sshd;
    // Holds the known-hosts files and is handed to each window. Unlike the two directories below,
    // it is not emptied by cleanup(), so its files last for the whole run.
    QTemporaryDir profile;
    QTemporaryDir remote;   // what the server's side sees
    QTemporaryDir local;    // this computer's side
    // The worker threads counted once the shared server is up. Tests expect one more while a
    // window is connected, and cleanup() expects exactly this number.
    int threadsBefore = 0;

    QString remoteFile(const QString &name) const { return remote.filePath(name); }
    QString localFile(const QString &name) const { return local.filePath(name); }

    // The record for a key login to the shared server. Downloads are directed into the local
    // directory, where the tests look for them.
    QJsonObject session() const
    {
        QJsonObject record = keySession(*sshd, profile.filePath("known_hosts"), sshd->knownHostsLine());
        record.insert("downloadDirectory", local.path());
        return record;
    }

    // A window logged in and showing the test's remote folder.
    void openOnRemote(OpenBrowser &browser)
    {
        // The path is empty until the login is done and the first listing has arrived. A command
        // given before the login would be refused, so this wait has to come first.
        QTRY_VERIFY2_WITH_TIMEOUT(!browser->remotePath.isEmpty(), qPrintable(browser->message), 60000);
        browser->listRemote(remote.path());
        WAIT_IDLE(browser);
        QCOMPARE(browser->remotePath, remote.path());
    }

    // Finds a row by the full path stored in its user data, since the shown text differs for
    // folders: "zz-folder" is displayed as "zz-folder/". Gives null when the pane has no such row.
    QTreeWidgetItem *remoteRow(OpenBrowser &browser, const QString &name) const
    {
        auto *tree = browser->findChild<QTreeWidget *>("remoteFiles");
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            if (tree->topLevelItem(row)->data(0, Qt::UserRole).toString() == remoteFile(name))
                return tree->topLevelItem(row);
        }
        return nullptr;
    }

    // A session that reaches sshd through `relay`, trusted under the relay's port.
    QJsonObject relayedSession(const TcpRelay &relay)
    {
        // The relay must already be listening, because its port goes into both the record and the
        // trusted line.
        QJsonObject record = session();
        record.insert("port", relay.port());
        QFile hosts(profile.filePath("relay_hosts"));
        // A known-hosts line for a port other than the default names that port, so the server's
        // line would not match a connection made to the relay. With sshd on 4022 and the relay on
        // 5033, "[host]:4022" becomes "[host]:5033" and the key stays the same. The copy goes to a
        // file of its own, leaving the shared one alone, and is flushed when hosts goes out of
        // scope on return.
        if (hosts.open(QIODevice::WriteOnly))
            hosts.write(QByteArray(sshd->knownHostsLine())
                            .replace(":" + QByteArray::number(sshd->port()), ":" + QByteArray::number(relay.port())));
        record.insert("knownHostsFile", hosts.fileName());
        return record;
    }

    // Numbers are padded to five digits, so sorting by name is also sorting by number: index 7
    // with the prefix "file-" gives "file-00007". The prefix may lead into a subfolder, which must
    // already exist. The first failure returns false and leaves the files made so far.
    bool makeEmptyFiles(const QString &prefix, int count) const
    {
        for (int index = 0; index < count; ++index) {
            const QByteArray name =
                QFile::encodeName(remoteFile(prefix)) + QByteArray::number(index).rightJustified(5, '0');
            // With the umask of 022 set in initTestCase() the mode stays 0644, which the big
            // listing test expects to read as -rw-r--r--.
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
            ::close(fd);
        }
        return true;
    }

    // Clears any earlier selection first, so the button clicked next acts on this one item. The
    // folder must already be listed, or the row is not found.
    void selectRemote(OpenBrowser &browser, const QString &name)
    {
        QTreeWidgetItem *row = remoteRow(browser, name);
        QVERIFY2(row, qPrintable(name));
        auto *tree = browser->findChild<QTreeWidget *>("remoteFiles");
        tree->clearSelection();
        row->setSelected(true);
    }

    // Finds the button by object name and clicks it as a user would. Where the click opens a
    // dialog, the tests construct their ModalDriver beforehand, so that it is ready to answer.
    void click(OpenBrowser &browser, const char *name)
    {
        auto *button = browser->findChild<QAbstractButton *>(QLatin1StringView(name));
        QVERIFY2(button, name);
        button->click();
    }

    // Cancels the transfer once its part file holds some bytes. Progress is reported at
    // most every 150 ms, and a quiet machine carries the whole file in less.
    static void cancelOnceThePartGrows(OpenBrowser &browser, const QString &part)
    {
        // The button is recognised by its text, so a changed label would leave this pointer null.
        QPushButton *cancel = nullptr;
        for (QPushButton *button : browser->findChildren<QPushButton *>()) {
            if (button->text() == u"Cancel")
                cancel = button;
        }
        // The timer is a child of the button, and the button is also the context of the
        // connection, so no poll can run after the window is gone.
        auto *look = new QTimer(cancel);
        look->setTimerType(Qt::PreciseTimer);
        look->setInterval(1);
        QObject::connect(look, &QTimer::timeout, cancel, [cancel, look, part] {
            // A part file that does not exist yet has size 0, so polling can begin before the
            // transfer does, and the callers start it first. The timer stops itself before the
            // click, so the transfer is cancelled once.
            if (QFileInfo(part).size() > 0) {
                look->stop();
                cancel->click();
            }
        });
        look->start();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString missing = SshdServer::missingProgram(); !missing.isEmpty())
            QSKIP(qPrintable(missing + QStringLiteral(" is not installed")));
        if (::geteuid() != 0)
            QSKIP("the test server lets in only root's generated key here");
        // Done before the server starts, because a child process inherits both settings. Without
        // the agent's socket, keys from the user's own agent play no part in the logins. The fixed
        // umask gives the file mode checks known values to compare with.
        qunsetenv("SSH_AUTH_SOCK");
        ::umask(022);
        sshd = std::make_unique<SshdServer>();
        QVERIFY2(sshd->start(), qPrintable(sshd->lastError()));
        threadsBefore = workerThreads();
    }

    void cleanup()
    {
        // Only the two directories that stand for the server and this computer are emptied, so one
        // test's files cannot show up in the next one's listings.
        for (QTemporaryDir *dir : {&remote, &local}) {
            // System entries are included so that dangling links are found and removed as well.
            const QStringList names = QDir(dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                                  | QDir::NoDotAndDotDot);
            for (const QString &name : names) {
                const QString path = dir->filePath(name);
                // isDir() follows links, so a link to a folder must be told apart here. It is
                // removed as a link, and the folder it points to is dealt with under its own name.
                if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
                    QDir(path).removeRecursively();
                else
                    QFile::remove(path);
            }
        }
        // Every window's worker ends once its window is gone.
        QTRY_COMPARE_WITH_TIMEOUT(workerThreads(), threadsBefore, 20000);
    }

    void aListingPutsFoldersFirstWithoutRegardToCase()
    {
        QVERIFY(writeFile(remoteFile("b"), "b"));
        QVERIFY(QDir(remote.path()).mkdir("c"));
        QVERIFY(writeFile(remoteFile("A"), "A"));
        QVERIFY(QDir(remote.path()).mkdir("B"));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        // Both folders come ahead of the file "A", although "A" precedes them by name.
        QCOMPARE(browser->remoteNames(), (QStringList{"B", "c", "A", "b"}));
        QVERIFY(browser->message.isEmpty());
    }

    void aMissingFolderLeavesThePathAndSaysWhy()
    {
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        const QString missing = remoteFile("nowhere");
        browser->listRemote(missing);
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Cannot open ") + missing + QStringLiteral(": no such file"));
        // A listing that fails leaves the window on the last folder that opened.
        QCOMPARE(browser->remotePath, remote.path());
        QVERIFY(browser->findChild<QLabel *>("sftpStatus")->text().contains("color:#c0392b"));
    }

    void filesRoundTripByteForByte()
    {
        const QByteArray bytes = randomBytes(300000, 7);
        QVERIFY(writeFile(localFile("one.bin"), bytes));
        QVERIFY(writeFile(localFile("empty"), QByteArray()));
        // The mode becomes 0700, which the plain 0644 of a new file could not produce, so the
        // check after the upload shows that the bits travelled with the file.
        QVERIFY(QFile::setPermissions(localFile("one.bin"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);

        browser->upload({localFile("one.bin"), localFile("empty")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Uploaded 2 file(s)"));
        QCOMPARE(readFile(remoteFile("one.bin")), bytes);
        QCOMPARE(readFile(remoteFile("empty")), QByteArray());
        QCOMPARE(fileMode(remoteFile("one.bin")), 0700);
        QVERIFY(!QFile::exists(remoteFile("one.bin.part")));
        // Compared with retries, which gives the pane time to show the new files after the upload
        // itself has finished.
        QTRY_COMPARE_WITH_TIMEOUT(browser->remoteNames(), (QStringList{"empty", "one.bin"}), 10000);

        // A bare name is taken relative to the folder being shown, as the full path in the message
        // proves.
        browser->makeRemoteFolder("sub");
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Made folder ") + remoteFile("sub"));
        QVERIFY(QFileInfo(remoteFile("sub")).isDir());

        // The target lies in another folder, so this is a move as well as a rename.
        browser->renameRemote(remoteFile("one.bin"), remoteFile("sub/two.bin"));
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Renamed"));
        QCOMPARE(readFile(remoteFile("sub/two.bin")), bytes);

        QVERIFY(QFile::remove(localFile("one.bin")));
        browser->download({remoteFile("sub")});
        WAIT_IDLE(browser);
        // Downloads are counted by files: the folder "sub" holds one file and counts as one.
        QCOMPARE(browser->message, QStringLiteral("Downloaded 1 file(s) to ") + local.path());
        QCOMPARE(readFile(localFile("sub/two.bin")), bytes);
        auto *localTree = browser->findChild<QTreeWidget *>("localFiles");
        QTRY_COMPARE_WITH_TIMEOUT(localTree->topLevelItem(0)->text(0), QStringLiteral("sub/"), 5000);

        browser->deleteRemote({remoteFile("sub"), remoteFile("empty")});
        WAIT_IDLE(browser);
        // Deletions are counted by the items asked for. "sub" and "empty" make 2, though the file
        // inside "sub" went as well.
        QCOMPARE(browser->message, QStringLiteral("Deleted 2 item(s)"));
        QVERIFY(!QFileInfo::exists(remoteFile("sub")));
        QVERIFY(!QFileInfo::exists(remoteFile("empty")));
    }

    void aLargeFileArrivesIntactBothWays()
    {
        // 40 << 20 is 41,943,040 bytes, 40 MiB.
        const QByteArray bytes = randomBytes(40 << 20, 11);
        QVERIFY(writeFile(localFile("large.bin"), bytes));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        browser->upload({localFile("large.bin")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Uploaded 1 file(s)"));
        QVERIFY(readFile(remoteFile("large.bin")) == bytes);
        // With the original gone, the bytes read back at the end can only have come from the
        // server.
        QVERIFY(QFile::remove(localFile("large.bin")));
        browser->download({remoteFile("large.bin")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Downloaded 1 file(s) to ") + local.path());
        QVERIFY(readFile(localFile("large.bin")) == bytes);
    }

    void failuresNameTheRemotePath()
    {
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        const QString missing = remoteFile("gone.txt");
        browser->download({missing});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Cannot open ") + missing + QStringLiteral(": no such file"));
        // The parent folder "no" does not exist, so the server cannot make "such" inside it.
        browser->makeRemoteFolder(remoteFile("no/such"));
        WAIT_IDLE(browser);
        QCOMPARE(browser->message,
                 QStringLiteral("Cannot make ") + remoteFile("no/such") + QStringLiteral(": no such file"));
        // A rename involves two paths; the message names the source.
        browser->renameRemote(missing, remoteFile("other"));
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Cannot rename ") + missing + QStringLiteral(": no such file"));
        browser->chmodRemote({missing}, 0600);
        WAIT_IDLE(browser);
        QCOMPARE(browser->message,
                 QStringLiteral("Cannot change permissions of ") + missing + QStringLiteral(": no such file"));
    }

    void anExistingRemoteFileIsOverwritten()
    {
        // The old text has 32 bytes and the new one 4. Writing over it without cutting the file
        // short would leave 28 old bytes at the end.
        QVERIFY(writeFile(remoteFile("same.txt"), "the old and much longer content\n"));
        QVERIFY(writeFile(localFile("same.txt"), "new\n"));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        browser->upload({localFile("same.txt")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Uploaded 1 file(s)"));
        QCOMPARE(readFile(remoteFile("same.txt")), QByteArray("new\n"));
    }

    void aCancelledUploadResumesByteExact()
    {
        // 64 MiB, large enough that the cancel is meant to land while the file is still on its
        // way.
        const QByteArray bytes = randomBytes(64 << 20, 13);
        QVERIFY(writeFile(localFile("big.bin"), bytes));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        // Must be set up before the upload starts, since the part file may grow and vanish
        // quickly.
        cancelOnceThePartGrows(browser, remoteFile("big.bin.part"));
        browser->upload({localFile("big.bin")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Cancelled. Start the same transfer again to resume it."));
        QVERIFY(!QFile::exists(remoteFile("big.bin")));
        const qint64 kept = QFileInfo(remoteFile("big.bin.part")).size();
        // An empty part would leave nothing to resume and a full one nothing to send, so the size
        // must lie strictly between the two for the second upload to test anything.
        QVERIFY2(kept > 0 && kept < bytes.size(), qPrintable(QString::number(kept)));
        browser->upload({localFile("big.bin")});
        WAIT_IDLE(browser);
        // The suffix shows that the second run went on from the kept part; a fresh start would
        // also have produced the right bytes.
        QCOMPARE(browser->message, QStringLiteral("Uploaded 1 file(s) (1 resumed)"));
        QVERIFY(readFile(remoteFile("big.bin")) == bytes);
        QVERIFY(!QFile::exists(remoteFile("big.bin.part")));
        QCOMPARE(QDir(remote.path()).entryList(QDir::Files), QStringList{"big.bin"});
    }

    void aPartNotWrittenHereStartsAfresh()
    {
        const QByteArray bytes = randomBytes(5000, 17);
        QVERIFY(writeFile(localFile("data.bin"), bytes));
        // the stranger's part is newer than the source, as a resumable one would be
        QFile source(localFile("data.bin"));
        QVERIFY(source.open(QIODevice::ReadWrite)
                && source.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        source.close();
        // The 1000 bytes of "Z" are a plausible size for a part of the 5000-byte file. If they
        // were resumed from, the result would begin with them and differ from the source.
        QVERIFY(writeFile(remoteFile("data.bin.part"), QByteArray(1000, 'Z')));
        QVERIFY(writeFile(localFile("pulled.bin.part"), QByteArray(1000, 'Z')));
        QVERIFY(writeFile(remoteFile("pulled.bin"), bytes));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        browser->upload({localFile("data.bin")});
        WAIT_IDLE(browser);
        // No "(1 resumed)" follows, so the foreign part was not used.
        QCOMPARE(browser->message, QStringLiteral("Uploaded 1 file(s)"));
        QCOMPARE(readFile(remoteFile("data.bin")), bytes);
        browser->download({remoteFile("pulled.bin")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Downloaded 1 file(s) to ") + local.path());
        QCOMPARE(readFile(localFile("pulled.bin")), bytes);
    }

    void aCancelledDownloadKeepsItsPartAndResumes()
    {
        const QByteArray bytes = randomBytes(64 << 20, 19);
        QVERIFY(writeFile(remoteFile("down.bin"), bytes));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        cancelOnceThePartGrows(browser, localFile("down.bin.part"));
        browser->download({remoteFile("down.bin")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Cancelled. Start the same transfer again to resume it."));
        // The final name must not appear until the download is complete; what has arrived stays
        // under the .part name.
        QVERIFY(!QFile::exists(localFile("down.bin")));
        const qint64 kept = QFileInfo(localFile("down.bin.part")).size();
        QVERIFY2(kept > 0 && kept < bytes.size(), qPrintable(QString::number(kept)));
        QCOMPARE(fileMode(localFile("down.bin.part")), 0644);
        browser->download({remoteFile("down.bin")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, QStringLiteral("Downloaded 1 file(s) to ") + local.path() + " (1 resumed)");
        QVERIFY(readFile(localFile("down.bin")) == bytes);
        QCOMPARE(QDir(local.path()).entryList(QDir::Files), QStringList{"down.bin"});
    }

    void aDownloadKeepsTheRemotePermissionBits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("private key") << 0600;
        QTest::newRow("program") << 0755;
        QTest::newRow("group writable, masked") << 0664;
    }
    void aDownloadKeepsTheRemotePermissionBits()
    {
        QFETCH(int, mode);
        QVERIFY(writeFile(remoteFile("id_key"), "secret\n"));
        // chmod() ignores the umask, so the remote file gets exactly the mode of the row, 0664
        // included.
        QVERIFY(::chmod(QFile::encodeName(remoteFile("id_key")).constData(), mode_t(mode)) == 0);
        QVERIFY(writeFile(localFile("id_key"), "older copy\n"));   // replaced, mode and all
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        browser->download({remoteFile("id_key")});
        WAIT_IDLE(browser);
        QCOMPARE(readFile(localFile("id_key")), QByteArray("secret\n"));
        // The bits of the mask are taken away from the remote mode: 0664 becomes 0644, while 0600
        // and 0755 have none of them and pass unchanged.
        QCOMPARE(fileMode(localFile("id_key")), mode & ~022);
    }

    void aLinkLoopOnTheServerIsWalkedOnce()
    {
        QVERIFY(QDir(remote.path()).mkpath("loop"));
        QVERIFY(writeFile(remoteFile("loop/f.txt"), "f\n"));
        // One link is relative and one absolute, and both lead back to "loop" itself. A walk that
        // followed either without noticing would go round again and again.
        QVERIFY(QFile::link(".", remoteFile("loop/self")));
        QVERIFY(QFile::link(remoteFile("loop"), remoteFile("loop/again")));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        browser->download({remoteFile("loop")});
        WAIT_IDLE(browser);
        // Exactly one file is counted, so f.txt was not fetched a second time through a link.
        QCOMPARE(browser->message, QStringLiteral("Downloaded 1 file(s) to ") + local.path());
        QCOMPARE(readFile(localFile("loop/f.txt")), QByteArray("f\n"));
        QVERIFY(!QFileInfo::exists(localFile("loop/self/f.txt")));
        QVERIFY(!QFileInfo::exists(localFile("loop/again/f.txt")));
    }

    void deletingAFolderLeavesTheFolderItLinksToIntact()
    {
        QVERIFY(QDir(remote.path()).mkpath("keep"));
        QVERIFY(writeFile(remoteFile("keep/precious.txt"), "keep me\n"));
        QVERIFY(QDir(remote.path()).mkpath("trash"));
        // Deleting "trash" has to remove this link itself. Following it would empty "keep", which
        // was never selected.
        QVERIFY(QFile::link(remoteFile("keep"), remoteFile("trash/link")));
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        selectRemote(browser, "trash");
        ModalDriver driver({ModalDriver::press(QMessageBox::Yes)});
        click(browser, "remoteFilesDelete");
        QTRY_COMPARE(driver.shown.size(), 1);  // answered, and the deletion under way
        WAIT_IDLE(browser);
        QCOMPARE(driver.seen("QMessageBox"),
                 QStringList{"Delete|Delete 1 item(s) on the server? Folders are deleted with everything in them."});
        QCOMPARE(browser->message, QStringLiteral("Deleted 1 item(s)"));
        QVERIFY(!QFileInfo::exists(remoteFile("trash")));
        QCOMPARE(readFile(remoteFile("keep/precious.txt")), QByteArray("keep me\n"));
    }

    void thePermissionsDialogDropsSpecialBits()
    {
        QVERIFY(writeFile(remoteFile("tool"), "#!/bin/sh\n"));
        // 04755 is 0755 plus the set-user-ID bit.
        QVERIFY(::chmod(QFile::encodeName(remoteFile("tool")).constData(), 04755) == 0);
        OpenBrowser browser(session(), profile.path());
        openOnRemote(browser);
        selectRemote(browser, "tool");
        // Declared before the driver, whose handler fills it by reference.
        QList<bool> shown;
        ModalDriver driver({ModalDriver::on<QDialog>([&shown](QDialog &dialog) {
            for (QCheckBox *box : dialog.findChildren<QCheckBox *>())
                shown << box->isChecked();
            dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        })});
        click(browser, "remoteFilesPermissions");
        // Waiting for the dialog comes first: the window is still idle until the dialog is
        // answered, so WAIT_IDLE on its own could return too early.
        QTRY_COMPARE(driver.shown.size(), 1);
        WAIT_IDLE(browser);
        QCOMPARE(driver.seen(), QStringList{"Permissions"});
        // The nine boxes read as owner, group and others, each with read, write and execute: 111
        // 101 101 is 0755. The set-user-ID bit has no box, so pressing Ok without a change drops
        // it.
        QCOMPARE(shown, (QList<bool>{true, true, true, true, false, true, true, false, true}));
        QCOMPARE(browser->message, QStringLiteral("Permissions set to 0755 on 1 item(s)"));
        QCOMPARE(fileMode(remoteFile("tool")), 0755);
    }

    void aTypedLocalNameCannotReachAnotherFolder()
    {
        QVERIFY(QDir(local.path()).mkpath("inner"));
        QVERIFY(writeFile(localFile("inner/file.txt"), "x"));
        OpenBrowser browser(session(), profile.path());
        // The pane shows "inner", so "../escaped" would land in the local directory above it,
        // where the test can look for it. Only the local side is used, so there is no wait for the
        // login.
        browser->listLocal(localFile("inner"));
        ModalDriver driver({ModalDriver::type("../escaped")});
        click(browser, "localFilesNewFolder");
        QTRY_VERIFY_WITH_TIMEOUT(browser->findChild<QLabel *>("sftpStatus")->text().contains("cannot hold"), 5000);
        QVERIFY(!QFileInfo::exists(localFile("escaped")));
        auto *tree = browser->findChild<QTreeWidget *>("localFiles");
        tree->topLevelItem(0)->setSelected(true);
        ModalDriver rename({ModalDriver::type("../moved.txt")});
        click(browser, "localFilesRename");
        QTRY_COMPARE_WITH_TIMEOUT(rename.shown.size(), 1, 5000);
        // The file must still be under its old name, as a refused rename changes nothing on either
        // side.
        QVERIFY(QFileInfo::exists(localFile("inner/file.txt")));
        QVERIFY(!QFileInfo::exists(localFile("moved.txt")));
    }

    void aRefusedHostKeyNeverConnects()
    {
        // The line on file carries a different key for this server, which is what a changed host
        // key looks like to the client. It is kept in its own file so that the trusted one stays
        // valid.
        QJsonObject record = keySession(*sshd, profile.filePath("stale_hosts"), sshd->wrongKnownHostsLine());
        OpenBrowser browser(record, profile.path());
        QTRY_VERIFY_WITH_TIMEOUT(!browser->message.isEmpty(), 60000);
        QVERIFY(!browser->connected);
        QVERIFY2(browser->message.contains("REMOTE HOST IDENTIFICATION HAS CHANGED"), qPrintable(browser->message));
        QCOMPARE(browser->panel->step(), QStringLiteral("Could not connect: ") + browser->message);
        // A script marks the browser busy before it asks, and waits until it is not.
        browser->setBusy(true);
        browser->listRemote("/");
        QCOMPARE(browser->findChild<QLabel *>("sftpStatus")->text(), QStringLiteral("Not connected."));
        // The refusal has to clear the busy mark set above, or a script waiting on it would never
        // go on.
        QVERIFY(!browser->isBusy());
        QCOMPARE(browser->message, QStringLiteral("Not connected."));
    }

    void aServerWithoutSftpSaysSo()
    {
        SshdServer plain;
        // sshd runs the forced command in place of the SFTP subsystem. The login succeeds and the
        // service then ends at once, so the failure has its own wording, apart from "Could not
        // connect".
        plain.settings = {QStringLiteral("ForceCommand /bin/false")};
        QVERIFY2(plain.start(), qPrintable(plain.lastError()));
        OpenBrowser browser(keySession(plain, profile.filePath("plain_hosts"), plain.knownHostsLine()),
                            profile.path());
        QTRY_VERIFY_WITH_TIMEOUT(!browser->message.isEmpty(), 60000);
        QVERIFY(!browser->connected);
        QCOMPARE(browser->panel->step(),
                 QStringLiteral("The server has no SFTP service: ") + browser->message);
    }

    void aBigFolderIsListedWhileTheWindowKeepsAnswering()
    {
        const int count = 20000;
        QVERIFY(makeEmptyFiles("file-", count));
        QVERIFY(QDir(remote.path()).mkdir("zz-folder"));
        // One slice of rows per turn, however fast this machine is.
        OpenBrowser browser(session(), profile.path(), SftpLimits{.fillMsPerTurn = 0});
        // The first listing must be finished before the probe is attached, or its rows would be
        // counted along with those of the big folder.
        QTRY_VERIFY2_WITH_TIMEOUT(!browser->remotePath.isEmpty() && !browser->isBusy(), qPrintable(browser->message),
                                  60000);
        // A timer that fires on every turn of the event loop, and the turns it had
        // reached each time rows went into the pane.
        int turns = 0;
        QTimer probe;
        // An interval of zero makes the timer fire whenever the event loop comes round, so the
        // count grows only while the window is free to handle events.
        probe.setInterval(0);
        connect(&probe, &QTimer::timeout, [&turns] { ++turns; });
        QList<int> turnsAtRows;
        auto *tree = browser->findChild<QTreeWidget *>("remoteFiles");
        // With the probe as context, this connection ends when the probe is destroyed, which
        // happens before the window goes, so the handler cannot run on locals that no longer
        // exist.
        connect(tree->model(), &QAbstractItemModel::rowsInserted, &probe, [&] { turnsAtRows << turns; });
        probe.start();
        browser->listRemote(remote.path());
        WAIT_IDLE(browser);
        probe.stop();

        const QStringList names = browser->remoteNames();
        QCOMPARE(names.size(), count + 1);
        QCOMPARE(names.first(), QStringLiteral("zz-folder"));
        QCOMPARE(names.at(1), QStringLiteral("file-00000"));
        // The folder takes index 0, so file number n stands at n + 1, and index 12346 holds file
        // 12345.
        QCOMPARE(names.at(12346), QStringLiteral("file-12345"));
        QCOMPARE(names.last(), QStringLiteral("file-19999"));
        QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("zz-folder/"));
        QCOMPARE(tree->topLevelItem(1)->text(3), QStringLiteral("-rw-r--r--"));
        QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("0 B"));
        QVERIFY(browser->message.isEmpty());
        QStringList seen;
        for (const int turn : std::as_const(turnsAtRows))
            seen << QString::number(turn);
        // Rows added in a single turn would all carry the same number. The fill must come in more
        // than one insertion and span at least 3 turns, which shows that other events were handled
        // in between.
        QVERIFY2(turnsAtRows.size() > 1 && turnsAtRows.last() - turnsAtRows.first() >= 3,
                 qPrintable("turns when rows arrived: " + seen.join(u' ')));
    }

    void aListingPastTheLimitIsCutAndSaysSo()
    {
        QVERIFY(QDir(remote.path()).mkdir("many"));
        QVERIFY(makeEmptyFiles("many/entry-", 60));
        // The limit is 50 and the folder holds 60, so ten entries are left out of the listing.
        OpenBrowser browser(session(), profile.path(), SftpLimits{.listingEntries = 50});
        openOnRemote(browser);
        const QString folder = remoteFile("many");
        browser->listRemote(folder);
        WAIT_IDLE(browser);
        QCOMPARE(browser->remoteNames().size(), 50);
        QCOMPARE(browser->message,
                 QStringLiteral("Showing the first 50 entries of ") + folder + ": the folder holds more.");
        // A transfer never works from a cut listing: it would leave files behind unsaid.
        browser->download({folder});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message,
                 folder + QStringLiteral(" holds more entries than the 50 that can be handled at once"));
        QVERIFY(!QFileInfo::exists(localFile("many")));
        // Nor from one further down: the folders made on the way go again.
        QVERIFY(QDir(remote.path()).mkpath("outer/inner"));
        // "outer" itself is well within the limit, so the download can begin; only "inner" goes
        // over it. The message must name that folder, and the local "outer" must not remain.
        QVERIFY(makeEmptyFiles("outer/inner/entry-", 60));
        browser->download({remoteFile("outer")});
        WAIT_IDLE(browser);
        QCOMPARE(browser->message, remoteFile("outer/inner")
                                       + QStringLiteral(" holds more entries than the 50 that can be handled at once"));
        QVERIFY(!QFileInfo::exists(localFile("outer")));
    }

    void closingTheWindowLeavesNoWorkerThread_data()
    {
        QTest::addColumn<bool>("silentServer");
        QTest::newRow("listing from a server that fell silent") << true;
        QTest::newRow("upload in flight") << false;
    }
    void closingTheWindowLeavesNoWorkerThread()
    {
        QFETCH(bool, silentServer);
        TcpRelay relay(sshd->host(), sshd->port());
        QVERIFY(relay.listen());
        OpenBrowser browser(relayedSession(relay), profile.path());
        openOnRemote(browser);
        // A connected window runs exactly one worker thread.
        QCOMPARE(workerThreads(), threadsBefore + 1);
        if (silentServer) {
            // Held only now, after login and first listing, so that it is the new listing whose
            // answer goes missing.
            relay.hold();
            browser->listRemote(remote.path());
            // The server has answered, so the worker waits in a read that nothing else would end.
            QTRY_VERIFY_WITH_TIMEOUT(relay.heldBytes() > 0, 20000);
        } else {
            // 64 MiB keeps the upload busy long enough for the window to be closed in the middle
            // of it.
            QVERIFY(writeFile(localFile("big.bin"), randomBytes(64 << 20, 23)));
            auto *bar = browser->findChild<QProgressBar *>();
            browser->upload({localFile("big.bin")});
            // A visible bar above zero proves that data is moving, not merely that the upload was
            // asked for.
            QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible() && bar->value() > 0, 60000);
        }
        // Guards the point of the test: had the work already ended, closing the window would prove
        // nothing about stopping it.
        QVERIFY(browser->isBusy());
        browser->close();
        // The window pointer turns null because closing deletes the window, not just hides it.
        QTRY_VERIFY_WITH_TIMEOUT(browser.window.isNull(), 5000);
        // The relay still holds the connection open: only the window can have ended the worker.
        QTRY_COMPARE_WITH_TIMEOUT(workerThreads(), threadsBefore, 20000);
    }

    void closingWhileTheServerIsSilentDuringLoginLeavesNoWorker()
    {
        TcpRelay relay(sshd->host(), sshd->port());
        QVERIFY(relay.listen());
        // Set before the window opens, so not even the server's first bytes get through.
        relay.hold();
        QJsonObject record = relayedSession(relay);
        // Asks for the connection attempt to be given up after 3 seconds, well inside the 20
        // seconds allowed below for the worker to end.
        record.insert("sshOptions", "ConnectTimeout 3");
        OpenBrowser browser(record, profile.path());
        // The server's greeting is held back: the worker waits inside its login.
        QTRY_VERIFY_WITH_TIMEOUT(relay.heldBytes() > 0, 20000);
        QCOMPARE(workerThreads(), threadsBefore + 1);
        browser->close();
        QTRY_VERIFY_WITH_TIMEOUT(browser.window.isNull(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(workerThreads(), threadsBefore, 20000);
    }

    void aConnectionThatDiesWhileIdleIsReportedLost()
    {
        TcpRelay relay(sshd->host(), sshd->port());
        QVERIFY(relay.listen());
        // The short keepalive gives an idle connection traffic every 200 ms, so the loss can be
        // noticed without any command from the user.
        OpenBrowser browser(relayedSession(relay), profile.path(), SftpLimits{.keepaliveMs = 200});
        openOnRemote(browser);
        relay.drop();
        QTRY_COMPARE_WITH_TIMEOUT(browser->message, QStringLiteral("Connection lost"), 20000);
        QVERIFY(browser->findChild<QLabel *>("sftpStatus")->text().contains("color:#c0392b"));
        QVERIFY(!browser->isBusy());
        // Nothing would run a later command: it is refused instead of waiting for ever.
        browser->listRemote(remote.path());
        QVERIFY(!browser->isBusy());
        QCOMPARE(browser->findChild<QLabel *>("sftpStatus")->text(), QStringLiteral("Not connected."));
    }

    // The server's processes are killed while the browser is idle: it says at once,
    // without waiting for its keepalive, that it is no longer connected, and carries
    // out nothing more.
    void aServerWhoseProcessesAreKilledLeavesTheBrowserNotConnected()
    {
        // This test needs a server of its own, since the shared one must survive for the tests
        // that follow.
        SshdServer doomed;
        QVERIFY2(doomed.start(), qPrintable(doomed.lastError()));
        OpenBrowser browser(keySession(doomed, profile.filePath("known_hosts"), doomed.knownHostsLine()),
                            profile.path());
        QTRY_VERIFY_WITH_TIMEOUT(browser->connected, 30000);
        WAIT_IDLE(browser);
        QCOMPARE(browser->panel->step(), QStringLiteral("Connected \u2014 SFTP"));
        // sshd serves a connection from a child process, so killing the listener alone would leave
        // this session running.
        killTree(doomed.pid());
        QTRY_VERIFY_WITH_TIMEOUT(!browser->connected, 10000);
        QCOMPARE(browser->message, QStringLiteral("Connection lost"));
        // The panel must not go on claiming a connection that is gone.
        QVERIFY(browser->panel->step() != QStringLiteral("Connected \u2014 SFTP"));
        browser->listRemote(remote.path());
        QVERIFY(!browser->isBusy());
        QCOMPARE(browser->message, QStringLiteral("Not connected."));
        QCOMPARE(browser->findChild<QLabel *>("sftpStatus")->text(), QStringLiteral("Not connected."));
    }

    void aPasswordLoginGoesThroughThePanel()
    {
        // An empty string means the password account is ready; otherwise it says why not, and the
        // test is skipped.
        if (const QString why = ensurePasswordUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshdServer server;
        server.settings = {QStringLiteral("PasswordAuthentication yes")};
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        QJsonObject record = keySession(server, profile.filePath("password_hosts"), server.knownHostsLine());
        // Turns the key record into a password one. The key file is removed, so the password is
        // the only credential the record leads to.
        record.insert("username", passwordUser());
        record.insert("auth", "password");
        record.remove("keyFile");
        OpenBrowser browser(record, profile.path());
        // The worker is now blocked until the panel gets an answer.
        QTRY_VERIFY_WITH_TIMEOUT(browser->panel->isAsking(), 60000);
        auto *answer = browser->panel->findChild<QLineEdit *>(QStringLiteral("loginAnswer"));
        QVERIFY(answer);
        QCOMPARE(answer->echoMode(), QLineEdit::Password);
        // Before the login every server operation is refused and changes nothing.
        browser->listRemote("/");
        QCOMPARE(browser->findChild<QLabel *>("sftpStatus")->text(), QStringLiteral("Not connected."));
        QVERIFY(!browser->isBusy());
        QCOMPARE(browser->message, QStringLiteral("Not connected."));
        QTest::keyClicks(answer, passwordUserPassword());
        QTest::keyClick(answer, Qt::Key_Return);
        QTRY_VERIFY2_WITH_TIMEOUT(browser->connected, qPrintable(browser->message), 60000);
        // The first listing follows the login; until it arrives nothing is busy yet.
        QTRY_COMPARE_WITH_TIMEOUT(browser->remotePath, QStringLiteral("/"), 60000);
        QVERIFY(browser->remoteNames().contains("tmp"));
        // The password must not reach the log, while the user's name in the prompt does.
        QVERIFY(!browser->panel->logText().contains(passwordUserPassword()));
        QVERIFY(browser->panel->logText().contains(passwordUser() + "@"));
    }

    void closingDuringThePasswordQuestionEndsTheWorker()
    {
        if (const QString why = ensurePasswordUser(); !why.isEmpty())
            QSKIP(qPrintable(why));
        SshdServer server;
        server.settings = {QStringLiteral("PasswordAuthentication yes")};
        QVERIFY2(server.start(), qPrintable(server.lastError()));
        QJsonObject record = keySession(server, profile.filePath("password_hosts"), server.knownHostsLine());
        record.insert("username", passwordUser());
        record.insert("auth", "password");
        record.remove("keyFile");
        OpenBrowser browser(record, profile.path());
        QTRY_VERIFY_WITH_TIMEOUT(browser->panel->isAsking(), 60000);
        // The worker is waiting for an answer that will not come, so closing the window must
        // release it.
        browser->close();
        QTRY_VERIFY_WITH_TIMEOUT(browser.window.isNull(), 5000);
        // cleanup() waits for the worker's thread to end.
    }
};

QTEST_MAIN(TestSftpBrowser)
#include "tst_sftp_browser.moc"
