#include "bbs/bbsdir_dialog.h"

#include "bbs/bbsdir_table_model.h"
#include "bbs/bbsdir_worker.h"
#include "window/window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

BbsDirectoryDialog::BbsDirectoryDialog(MainWindow *window)
    : QDialog(window), directory(window->config.dir), window(window), worker(std::make_unique<BbsWorker>(this))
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

    tree = new QTableView(this);
    tree->setObjectName(QStringLiteral("bbsDirectoryTree"));
    model = new BbsTableModel(tree);
    tree->setModel(model);
    tree->setShowGrid(false);
    tree->setWordWrap(false);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->verticalHeader()->hide();
    // Rows of one height let the view place any of hundreds of thousands at once.
    tree->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tree->verticalHeader()->setDefaultSectionSize(tree->fontMetrics().height() + 6);
    tree->horizontalHeader()->setStretchLastSection(false);
    tree->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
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

    QObject::connect(search, &QLineEdit::textChanged, this, [this] { searchChanged(); });
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { selectionChanged(); });
    QObject::connect(tree, &QTableView::activated, this, [this](const QModelIndex &index) {
        const QString id = BbsTableModel::idAt(index);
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
    showRows(BbsTableModel::makeRows(directory.ordered(), false));
}

void BbsDirectoryDialog::showRows(std::shared_ptr<const BbsTableModel::Rows> rows)
{
    const QString remembered = selectedId();
    model->setRows(std::move(rows), search->text().trimmed());
    showTable(remembered);
}

void BbsDirectoryDialog::searchChanged()
{
    const QString remembered = selectedId();
    if (model->setFilter(search->text().trimmed()))
        showTable(remembered);
}

// After the model was rebuilt: the group headings span the table, and the entry
// is selected again when it is still shown.
void BbsDirectoryDialog::showTable(const QString &reselect)
{
    tree->clearSpans();
    for (const int row : model->headingRows())
        tree->setSpan(row, 0, 1, model->columnCount());
    select(reselect);
    selectionChanged();
}

void BbsDirectoryDialog::select(const QString &id)
{
    const QModelIndex found = model->indexOfId(id);
    if (found.isValid())
        tree->setCurrentIndex(found);
}

QString BbsDirectoryDialog::selectedId() const
{
    return BbsTableModel::idAt(tree->currentIndex());
}

void BbsDirectoryDialog::selectionChanged()
{
    const QString id = selectedId();
    const QJsonObject entry = id.isEmpty() ? QJsonObject() : directory.entry(id);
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
