#include "bbs/bbsdir_dialog.h"

#include "window/window.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QString addressMark(const QJsonObject &effective)
{
    if (!effective.value("newer").toObject().isEmpty())
        return QStringLiteral("  (new address in list)");
    if (effective.value("override").toObject().contains("protocol"))
        return QStringLiteral("  (your choice: ") + effective.value("protocol").toString() + QLatin1Char(')');
    return QString();
}

QString lastConnectedText(const QJsonObject &entry)
{
    const QDateTime when = QDateTime::fromString(entry.value("lastConnected").toString(), Qt::ISODateWithMs);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

bool matches(const QJsonObject &entry, const QString &filter)
{
    for (const char *key : {"name", "host", "description"}) {
        if (entry.value(QLatin1String(key)).toString().contains(filter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QTreeWidgetItem *groupRow(QTreeWidget *tree, const QString &label)
{
    auto *group = new QTreeWidgetItem(tree, QStringList{label});
    group->setFirstColumnSpanned(true);
    group->setFlags(Qt::ItemIsEnabled);
    QFont bold = group->font(0);
    bold.setWeight(QFont::Bold);
    group->setFont(0, bold);
    return group;
}

QTreeWidgetItem *entryRow(QTreeWidgetItem *group, const QJsonObject &entry)
{
    const QJsonObject used = BbsDirectory::effective(entry);
    auto *row = new QTreeWidgetItem(group, QStringList{
                                               used.value("name").toString(),
                                               used.value("host").toString() + addressMark(used),
                                               QString::number(used.value("port").toInt()),
                                               used.value("protocol").toString(),
                                               lastConnectedText(used),
                                           });
    row->setData(0, Qt::UserRole, entry.value("id").toString());
    row->setToolTip(0, used.value("description").toString());
    return row;
}

} // namespace

BbsDirectoryDialog::BbsDirectoryDialog(MainWindow *window)
    : QDialog(window), directory(window->config.dir), window(window)
{
    setObjectName(QStringLiteral("bbsDirectory"));
    setWindowTitle(QStringLiteral("BBS Directory"));
    resize(900, 600);
    (void)directory.load();  // a failed load is shown on the status line below

    auto *layout = new QVBoxLayout(this);
    search = new QLineEdit(this);
    search->setObjectName(QStringLiteral("bbsSearch"));
    search->setPlaceholderText(QStringLiteral("Search by name, address or description"));
    search->setClearButtonEnabled(true);
    layout->addWidget(search);

    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("bbsDirectoryTree"));
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Address"), QStringLiteral("Port"),
                           QStringLiteral("Type"), QStringLiteral("Last connected")});
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->setColumnWidth(1, 240);
    layout->addWidget(tree, 1);

    details = new QLabel(this);
    details->setWordWrap(true);
    details->setTextFormat(Qt::RichText);
    details->setMinimumHeight(48);
    details->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    details->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(details);

    statusLabel = new QLabel(this);
    statusLabel->setWordWrap(true);
    statusLabel->setText(directory.error);
    layout->addWidget(statusLabel);

    auto *buttons = new QHBoxLayout;
    const auto button = [this, buttons](const QString &text, std::function<void()> action) {
        auto *made = new QPushButton(text, this);
        QObject::connect(made, &QPushButton::clicked, this, std::move(action));
        buttons->addWidget(made);
        return made;
    };
    connectButton = button(QStringLiteral("Connect"), [this] { (void)connectEntry(selectedId(), {}, {}); });
    connectButton->setDefault(true);
    saveButton = button(QStringLiteral("Save as session"), [this] {
        QString text;
        (void)saveAsSession(selectedId(), &text, {}, {});
        statusLabel->setText(text);
    });
    button(QStringLiteral("Add…"), [this] { addClicked(); });
    editButton = button(QStringLiteral("Edit…"), [this] { editSelected(); });
    removeButton = button(QStringLiteral("Remove"), [this] { removeClicked(); });
    newerButton = button(QStringLiteral("Use new address"), [this] { useNewAddress(); });
    buttons->addStretch();
    updateButton = button(QStringLiteral("Update lists"), [this] { updateLists(); });
    button(QStringLiteral("Lists…"), [this] { editLists(); });
    button(QStringLiteral("Close"), [this] { close(); });
    layout->addLayout(buttons);

    QObject::connect(search, &QLineEdit::textChanged, this, [this] { refresh(); });
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, this, [this] { selectionChanged(); });
    QObject::connect(tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *item) {
        const QString id = item->data(0, Qt::UserRole).toString();
        if (!id.isEmpty())
            (void)connectEntry(id, {}, {});
    });
    refresh();

    bool fromLists = false;
    for (const QJsonValue &value : std::as_const(directory.entries)) {
        const QString source = value.toObject().value("source").toString();
        fromLists = fromLists || (source != QLatin1String("builtin") && source != QLatin1String("manual"));
    }
    if (!fromLists && directory.error.isEmpty())
        statusLabel->setText(
            QStringLiteral("Press Update lists to download the Synchronet BBS List and the Telnet BBS Guide."));
}

BbsDirectoryDialog::~BbsDirectoryDialog() = default;

void BbsDirectoryDialog::refresh()
{
    const QString remembered = selectedId();
    const QString filter = search->text().trimmed();
    tree->setUpdatesEnabled(false);
    tree->clear();
    QHash<QString, QTreeWidgetItem *> groups;
    QTreeWidgetItem *reselect = nullptr;
    for (const auto &[label, entry] : directory.ordered()) {
        if (!filter.isEmpty() && !matches(BbsDirectory::effective(entry), filter))
            continue;
        QTreeWidgetItem *&group = groups[label];
        if (!group)
            group = groupRow(tree, label);
        QTreeWidgetItem *row = entryRow(group, entry);
        if (!remembered.isEmpty() && entry.value("id").toString() == remembered)
            reselect = row;
    }
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        it.value()->setText(0, it.key() + QStringLiteral("  (%1)").arg(it.value()->childCount()));
    tree->expandAll();
    tree->setUpdatesEnabled(true);
    if (reselect)
        tree->setCurrentItem(reselect);
    selectionChanged();
}

QString BbsDirectoryDialog::selectedId() const
{
    const QTreeWidgetItem *item = tree->currentItem();
    return item ? item->data(0, Qt::UserRole).toString() : QString();
}

void BbsDirectoryDialog::selectionChanged()
{
    const QJsonObject entry = directory.entry(selectedId());
    const bool has = !entry.isEmpty();
    const QString source = entry.value("source").toString();
    const bool manual = source == QLatin1String("manual");
    connectButton->setEnabled(has);
    saveButton->setEnabled(has);
    editButton->setEnabled(has);
    editButton->setText(manual || !has ? QStringLiteral("Edit…") : QStringLiteral("Copy and edit…"));
    removeButton->setEnabled(has && (manual || (source != QLatin1String("builtin") && connected(entry))));
    removeButton->setText(manual || !has ? QStringLiteral("Remove") : QStringLiteral("Remove from Recent"));

    const QJsonObject newer = entry.value("newer").toObject();
    newerButton->setVisible(!newer.isEmpty());
    QString text = entry.value("description").toString().toHtmlEscaped();
    if (!newer.isEmpty())
        text += QStringLiteral("<br><i>The list now gives %1 port %2 (%3). Press Use new address to switch.</i>")
                    .arg(newer.value("host").toString().toHtmlEscaped(),
                         QString::number(newer.value("port").toInt()), newer.value("protocol").toString());
    details->setText(text);
}

void BbsDirectoryDialog::useNewAddress()
{
    if (!directory.acceptNewer(selectedId()))
        return;
    (void)directory.save();  // a failure stays in directory.error; the next save writes it
    refresh();
}
