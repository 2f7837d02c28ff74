/*
 * Builds the directory window and keeps its table, buttons and details in step with the in-memory
 * directory. Slow work goes to the worker as a job that uses copies and returns a closure, and
 * that closure updates the dialog on the GUI thread. Loading runs from startLoad through
 * finishLoad to showRows, then releases the callers queued by whenLoaded. A later change alters
 * the directory, calls saveLater and then refresh. Generation counters discard results that a
 * newer request has overtaken.
 */
#include "bbs/bbsdir_dialog.h"

#include "bbs/bbsdir_table_model.h"
#include "bbs/bbsdir_worker.h"
#include "window/window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <utility>

// In the initializers, window means the parameter, so directory can read the configuration path
// although the member of that name is initialized after it.
BbsDirectoryDialog::BbsDirectoryDialog(MainWindow *window)
    : QDialog(window), directory(window->config.dir), window(window), worker(std::make_unique<BbsWorker>(this))
{
    setObjectName(QStringLiteral("bbsDirectory"));
    setWindowTitle(QStringLiteral("BBS Directory"));
    resize(900, 600);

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
    // The fixed height follows the font: a font 16 pixels high gives rows of 22.
    tree->verticalHeader()->setDefaultSectionSize(tree->fontMetrics().height() + 6);
    tree->horizontalHeader()->setStretchLastSection(false);
    // The first column takes whatever width the others leave, so it grows and shrinks with the
    // dialog.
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
    statusLabel->setText(QStringLiteral("Loading the directory…"));
    layout->addWidget(statusLabel);

    auto *buttons = new QHBoxLayout;
    // Creates a button, ties its action to the dialog's lifetime and appends it to the row, so the
    // order of these calls is the order on screen.
    const auto button = [this, buttons](const QString &text, std::function<void()> action) {
        auto *made = new QPushButton(text, this);
        QObject::connect(made, &QPushButton::clicked, this, std::move(action));
        buttons->addWidget(made);
        return made;
    };
    // The selection is read at the click, not when the button is made.
    connectButton = button(QStringLiteral("Connect"), [this] { (void)connectEntry(selectedId(), {}, {}); });
    connectButton->setDefault(true);
    // Success and failure both put their message on the status line; a cancelled login brings an
    // empty text and so clears it.
    saveButton = button(QStringLiteral("Save as session"), [this] {
        (void)saveAsSession(selectedId(), {}, {}, [this](bool, const QString &text) { statusLabel->setText(text); });
    });
    addButton = button(QStringLiteral("Add…"), [this] { addClicked(); });
    editButton = button(QStringLiteral("Edit…"), [this] { editSelected(); });
    removeButton = button(QStringLiteral("Remove"), [this] { removeClicked(); });
    newerButton = button(QStringLiteral("Use new address"), [this] { useNewAddress(); });
    buttons->addStretch();
    updateButton = button(QStringLiteral("Update lists"), [this] { updateLists(); });
    listsButton = button(QStringLiteral("Lists…"), [this] { editLists(); });
    button(QStringLiteral("Close"), [this] { close(); });
    layout->addLayout(buttons);

    QObject::connect(search, &QLineEdit::textChanged, this, [this] { searchChanged(); });
    // This must follow setModel, which gives the view a new selection model; a connection made
    // earlier would listen to the old one.
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { selectionChanged(); });
    QObject::connect(tree, &QTableView::activated, this, [this](const QModelIndex &index) {
        const QString id = BbsTableModel::idAt(index);
        if (!id.isEmpty())
            (void)connectEntry(id, {}, {});
    });
    // Until the directory is read, only searching and closing make sense.
    for (QPushButton *waiting : {addButton, updateButton, listsButton})
        waiting->setEnabled(false);
    // With nothing loaded yet, this shows an empty table and, through selectionChanged, disables
    // the entry buttons and hides the new-address button.
    refresh();
    startLoad();
}

// Defined here because the worker's unique_ptr needs the complete BbsWorker type to destroy it,
// and the header only declares that class.
BbsDirectoryDialog::~BbsDirectoryDialog() = default;

// A directory with an 8 MiB list merged is a file of tens of megabytes: it is
// read, and its table made, on the worker, and the dialog takes it over by value.
void BbsDirectoryDialog::startLoad()
{
    const quint64 generation = ++loadGeneration;
    // The search text is copied now because widgets may only be used on the GUI thread. The
    // QPointer lets the result notice that the dialog has been destroyed.
    worker->run([self = QPointer<BbsDirectoryDialog>(this), generation, dir = directory.dir,
                 filter = search->text().trimmed()]() -> std::function<void()> {
        BbsDirectory loaded(dir);
        (void)loaded.load();  // a failed load is shown on the status line
        // One entry from another source is enough. A directory of only built-in and manual entries
        // leaves this false, and finishLoad then suggests downloading the lists.
        bool fromLists = false;
        for (const BbsRecord &entry : loaded.entries) {
            const QByteArrayView source = entry.utf8(BbsField::Source);
            fromLists = fromLists || (source != "builtin" && source != "manual");
        }
        // The capture calls makeRows while the closure is being created, so the rows are made on
        // the worker and only the hand-over runs on the GUI thread.
        return [self, generation, loaded, rows = BbsTableModel::makeRows(loaded, true, filter), fromLists] {
            if (self && self->loadGeneration == generation)
                self->finishLoad(loaded, rows, fromLists);
        };
    });
}

void BbsDirectoryDialog::finishLoad(BbsDirectory loaded, std::shared_ptr<const BbsTableModel::Rows> rows,
                                    bool fromLists)
{
    // The directory is replaced and loading cleared before the waiters run; a waiting saveLater
    // would otherwise queue itself again.
    directory = std::move(loaded);
    loading = false;
    for (QPushButton *waiting : {addButton, updateButton, listsButton})
        waiting->setEnabled(true);
    statusLabel->setText(directory.error);
    if (!fromLists && directory.error.isEmpty())
        statusLabel->setText(
            QStringLiteral("Press Update lists to download the Synchronet BBS List and the Telnet BBS Guide."));
    showRows(std::move(rows));
    // The queue is moved out before the loop, so each waiter runs once and nothing called from
    // here can alter the list being walked.
    const std::vector<std::function<void()>> waiting = std::exchange(loadWaiters, {});
    for (const std::function<void()> &then : waiting)
        then();
}

void BbsDirectoryDialog::whenLoaded(std::function<void()> then)
{
    if (loading)
        loadWaiters.push_back(std::move(then));
    else
        then();
}

void BbsDirectoryDialog::inBackground(std::function<QByteArray(const BbsDirectory &)> work,
                                      std::function<void(QByteArray)> done)
{
    // The snapshot is taken at the call, so the job never reads the live directory, and changes
    // made after this point are not part of its result.
    worker->run([self = QPointer<BbsDirectoryDialog>(this), snapshot = directory, work = std::move(work),
                 done = std::move(done)]() -> std::function<void()> {
        return [self, made = work(snapshot), done] {
            if (self)
                done(made);
        };
    });
}

void BbsDirectoryDialog::saveLater(std::function<void(const QString &error)> done)
{
    // Before the file is read the directory is empty: written now, it would
    // replace every entry the user has.
    if (loading) {
        whenLoaded([this, done = std::move(done)] { saveLater(done); });
        return;
    }
    // prepareSave runs here, on the GUI thread, and fixes what will be written; a later change
    // needs its own save. The job is mutable because a failed writeSave leaves its reason in
    // save.error.
    worker->run(
        [self = QPointer<BbsDirectoryDialog>(this), save = directory.prepareSave(),
         done = std::move(done)]() mutable -> std::function<void()> {
            const bool saved = BbsDirectory::writeSave(save);
            return [self, error = saved ? QString() : save.error, done] {
                if (!self)
                    return;
                // As save() does: the change stays in memory and the next save writes it.
                if (!error.isEmpty())
                    self->directory.error = error;
                if (done)
                    done(error);
            };
        },
        BbsWorker::OnClose::Finish);
}

// Up to this many entries the table is made at once; a bigger directory is
// ordered on the worker, as ordering it here would stop the window at every change.
constexpr qsizetype orderedAtOnce = 20000;

void BbsDirectoryDialog::refresh()
{
    // The limit is inclusive: 20000 entries are handled here and 20001 go to the worker.
    if (directory.entries.size() <= orderedAtOnce) {
        showRows(BbsTableModel::makeRows(directory, false, search->text().trimmed()));
        return;
    }
    // If two refreshes take numbers 5 and 6, the rows made for 5 no longer match the counter when
    // they arrive and are dropped.
    const quint64 generation = ++rowsGeneration;
    // Tells select() that an id it cannot find may still turn up in the rows being made.
    rowsPending = true;
    worker->run([self = QPointer<BbsDirectoryDialog>(this), generation, snapshot = directory,
                 filter = search->text().trimmed()]() -> std::function<void()> {
        return [self, generation, rows = BbsTableModel::makeRows(snapshot, true, filter)] {
            if (self && self->rowsGeneration == generation)
                self->showRows(rows);
        };
    });
}

// Rows made from an older directory, still on their way, are dropped once
// these are shown.
void BbsDirectoryDialog::showRows(std::shared_ptr<const BbsTableModel::Rows> rows)
{
    ++rowsGeneration;
    // Cleared before showTable, or reselecting an entry that has vanished would be stored as a
    // wanted selection with no rows on the way.
    rowsPending = false;
    // Read before setRows, while the current index still refers to the old rows.
    const QString remembered = selectedId();
    model->setRows(std::move(rows), search->text().trimmed());
    showTable(remembered);
    // The wish is used up even if the id is not found, so it cannot move the selection at some
    // later refresh.
    if (!wantedSelection.isEmpty())
        select(std::exchange(wantedSelection, QString()));
}

void BbsDirectoryDialog::searchChanged()
{
    const QString remembered = selectedId();
    // Filters the rows the model already holds, without the worker; a false result means the table
    // needs no rebuilding.
    if (model->setFilter(search->text().trimmed()))
        showTable(remembered);
}

// After the model was rebuilt: the group headings span the table, and the entry
// is selected again when it is still shown.
void BbsDirectoryDialog::showTable(const QString &reselect)
{
    // Spans belong to row numbers, not to content, so old ones would stretch ordinary rows once
    // the headings have moved.
    tree->clearSpans();
    for (const int row : model->headingRows())
        tree->setSpan(row, 0, 1, model->columnCount());
    select(reselect);
    // Called directly because the selection signal does not fire when the same row stays selected,
    // yet the entry's data may have changed.
    selectionChanged();
}

void BbsDirectoryDialog::select(const QString &id)
{
    const QModelIndex found = model->indexOfId(id);
    // An id that is not shown leaves the current row alone.
    if (found.isValid())
        tree->setCurrentIndex(found);
    else if (rowsPending)
        wantedSelection = id;  // selected when the rows being made are shown
}

QString BbsDirectoryDialog::selectedId() const
{
    return BbsTableModel::idAt(tree->currentIndex());
}

void BbsDirectoryDialog::selectionChanged()
{
    const QString id = selectedId();
    // Also empty when the id is no longer in the directory, in which case the buttons behave as if
    // nothing were selected.
    const QJsonObject entry = id.isEmpty() ? QJsonObject() : directory.entry(id);
    const bool has = !entry.isEmpty();
    const QString source = entry.value("source").toString();
    const bool manual = source == QLatin1String("manual");
    connectButton->setEnabled(has);
    saveButton->setEnabled(has);
    editButton->setEnabled(has);
    editButton->setText(manual || !has ? QStringLiteral("Edit…") : QStringLiteral("Copy and edit…"));
    // A manual entry can always be removed and a built-in one never. An entry from a list
    // qualifies only when connected() holds for it, and the button then reads "Remove from
    // Recent".
    removeButton->setEnabled(has && (manual || (source != QLatin1String("builtin") && connected(entry))));
    removeButton->setText(manual || !has ? QStringLiteral("Remove") : QStringLiteral("Remove from Recent"));

    const QJsonObject newer = entry.value("newer").toObject();
    newerButton->setVisible(!newer.isEmpty());
    // Escaped because the details label renders rich text; a less-than sign in a description could
    // otherwise be read as markup.
    QString text = entry.value("description").toString().toHtmlEscaped();
    if (!newer.isEmpty())
        text += QStringLiteral("<br><i>The list now gives %1 port %2 (%3). Press Use new address to switch.</i>")
                    .arg(newer.value("host").toString().toHtmlEscaped(),
                         QString::number(newer.value("port").toInt()), newer.value("protocol").toString());
    details->setText(text);
}

void BbsDirectoryDialog::useNewAddress()
{
    // False means nothing was switched, so there is nothing to save or redraw.
    if (!directory.acceptNewer(selectedId()))
        return;
    saveLater();  // a failure stays in directory.error; the next save writes it
    refresh();
}
