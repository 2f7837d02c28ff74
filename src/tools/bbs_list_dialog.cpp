/*
 * Shows the entries read from a BBS list in a table with a tick box on each row, and lets the user
 * choose a folder and whether passwords come along. The constructor builds the whole dialog; the
 * Import and Cancel buttons only accept or reject it, and nothing is saved here. The choices are
 * read back through chosen(), folder() and withPasswords(). Table rows and entries share one
 * index, which is how a tick leads back to its entry.
 */
#include "tools/bbs_list_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QVBoxLayout>

BbsListDialog::BbsListDialog(const QList<QJsonObject> &entries, const QString &fileName, const QStringList &warnings,
                             QWidget *parent)
    : QDialog(parent), entries(entries)
{
    setWindowTitle(QStringLiteral("Import BBS list"));
    resize(760, 480);
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QString::number(entries.size()) + QStringLiteral(" entries in ") + fileName
                                 + QStringLiteral(". Untick any you do not want. They are saved as BBS sessions "
                                                  "(CP437, ANSI-BBS, VGA font)."),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    folderEdit = new QLineEdit(QStringLiteral("BBS"), this);
    folderEdit->setObjectName(QStringLiteral("bbsFolder"));
    form->addRow(QStringLiteral("Folder"), folderEdit);
    layout->addLayout(form);

    // Sorting stays off: chosen() takes row n of the table for entry n, and reordered rows would
    // return the wrong entries.
    table = new QTableWidget(int(entries.size()), 5, this);
    table->setObjectName(QStringLiteral("bbsEntries"));
    table->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Port"),
                                      QStringLiteral("Protocol"), QStringLiteral("User name")});
    bool anyPassword = false;
    for (int row = 0; row < entries.size(); ++row) {
        const QJsonObject &entry = entries.at(row);
        // The presence of the key is enough, so an entry with an empty password counts too.
        anyPassword = anyPassword || entry.contains("password");
        // These strings are for display only. A missing text value shows as an empty cell, and a
        // missing or non-numeric port as 0.
        const QStringList cells{entry.value("name").toString(), entry.value("host").toString(),
                                QString::number(entry.value("port").toInt()), entry.value("protocol").toString(),
                                entry.value("username").toString()};
        for (int column = 0; column < cells.size(); ++column) {
            auto *item = new QTableWidgetItem(cells.at(column));
            // Without ItemIsEditable the cells are read-only, so the table cannot drift from the
            // entries that chosen() returns.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | (column == 0 ? Qt::ItemIsUserCheckable
                                                                                      : Qt::NoItemFlags));
            // Qt draws a tick box only once an item has a check state; the flag alone shows none.
            if (column == 0)
                item->setCheckState(Qt::Checked);
            table->setItem(row, column, item);
        }
    }
    table->horizontalHeader()->setStretchLastSection(true);
    table->resizeColumnsToContents();
    layout->addWidget(table, 1);

    if (!warnings.isEmpty()) {
        auto *skipped = new QLabel(QStringLiteral("Skipped:\n") + warnings.join(QLatin1Char('\n')));
        skipped->setWordWrap(true);
        // Plain text keeps any markup in a warning from being rendered.
        skipped->setTextFormat(Qt::PlainText);
        skipped->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A list can skip thousands of sections: they scroll in a few lines'
        // room instead of pushing the buttons off the screen.
        auto *scroller = new QScrollArea(this);
        // The scroll area takes ownership of the label, which was created without a parent.
        scroller->setWidget(skipped);
        scroller->setWidgetResizable(true);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setMaximumHeight(skipped->fontMetrics().lineSpacing() * 8);
        layout->addWidget(scroller);
    }

    passwords = new QCheckBox(QStringLiteral("Also import passwords, into the system vault (not the settings file)"),
                              this);
    passwords->setObjectName(QStringLiteral("bbsPasswords"));
    // With no passwords in the list the box stays disabled and unticked, so withPasswords() gives
    // false. Otherwise it also starts unticked, and importing them takes a deliberate click.
    passwords->setEnabled(anyPassword);
    passwords->setToolTip(anyPassword
                              ? QStringLiteral("Each password becomes a saved credential; RLogin sessions use it to "
                                               "log in.")
                              : QStringLiteral("The list contains no passwords."));
    layout->addWidget(passwords);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(QStringLiteral("Import"), QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // On a small screen the size asked for above may not fit: with 1024 by 400 available, 760 by
    // 480 is cut to 760 by 400.
    const QRect room = screen()->availableGeometry();
    resize(qMin(width(), room.width()), qMin(height(), room.height()));
}

// Returns the ticked entries in list order, or an empty list when none is ticked. They come back
// whole, with any password still in them whatever the passwords box says; that choice is reported
// by withPasswords() alone.
QList<QJsonObject> BbsListDialog::chosen() const
{
    QList<QJsonObject> ticked;
    for (int row = 0; row < entries.size(); ++row) {
        if (table->item(row, 0)->checkState() == Qt::Checked)
            ticked << entries.at(row);
    }
    return ticked;
}

// May be empty, when the field is cleared or holds only spaces.
QString BbsListDialog::folder() const
{
    return folderEdit->text().trimmed();
}

bool BbsListDialog::withPasswords() const
{
    return passwords->isChecked();
}
