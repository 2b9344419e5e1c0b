/*
 * Lists device templates in a table and collects a device count for each, keyed by template file
 * path. The constructor builds the widgets, fills the rows and connects the slots last. From then
 * on a changed cell leads to updateOkButton(), which allows OK while at least one count is above
 * zero. Counts live in the table items alone, and templateCounts() reads them from there.
 */
#include "deviceadddialog.h"

#include "frame/debuglog.h"
#include "templates/devicetemplatecatalog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QTableWidgetItem *readOnlyItem(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // Without the edit flag a cell cannot be changed by the user, which leaves the count column as
    // the editable one.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

DeviceAddDialog::DeviceAddDialog(QWidget *parent)
    : DeviceAddDialog(DeviceTemplateCatalog::instance(), parent)
{
}

DeviceAddDialog::DeviceAddDialog(const DeviceTemplateCatalog *catalog, QWidget *parent)
    : QDialog(parent)
{
    setupUi();
    fill(catalog);
    // Column widths are fitted to the cell contents, so this has to follow fill().
    m_table->resizeColumnToContents(MarkerColumn);
    m_table->resizeColumnToContents(VersionColumn);
    m_table->resizeColumnToContents(CountColumn);
    m_table->resizeRowsToContents();
    // Filling triggers no slot yet, so the button's first state is set here: the counts start at 0
    // and OK is disabled.
    updateOkButton();
    // Slots are matched by object name: on_tableWidget_... needs the name "tableWidget" given in
    // setupUi(), and renaming it would leave them unconnected.
    QMetaObject::connectSlotsByName(this);
}

DeviceAddDialog::~DeviceAddDialog() = default;

void DeviceAddDialog::setupUi()
{
    setModal(true);
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setObjectName(QStringLiteral("tableWidget"));
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setAlternatingRowColors(true);
    // With sorting on, a row could move while appendRow() is still setting its items, and later
    // items would land in another row.
    m_table->setSortingEnabled(false);
    m_table->horizontalHeader()->setDefaultSectionSize(150);
    m_table->horizontalHeader()->setSectionResizeMode(DescriptionColumn, QHeaderView::Stretch);
    m_table->verticalHeader()->setMinimumSectionSize(1);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addWidget(m_buttons);
    resize(800, 400);
    retranslateUi();
}

void DeviceAddDialog::retranslateUi()
{
    setWindowTitle(tr("Select device template..."));
    m_table->setAccessibleName(tr("Device templates"));
    // The labels follow the order of the Column enum; the marker column has an empty title.
    m_table->setHorizontalHeaderLabels({QString(), tr("Template"), tr("Producer"), tr("Description"),
                                        tr("Version"), tr("Count")});
}

void DeviceAddDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void DeviceAddDialog::fill(const DeviceTemplateCatalog *catalog)
{
    // Rows are added before the slots are connected: filling changes no count.
    const QString empty = QLatin1String(DeviceTemplateCatalog::EmptyTemplateFile);
    // The empty device is offered even without a catalogue.
    appendRow(empty, true, DeviceTemplateCatalog::readTemplateFile(empty));
    if (!catalog)
        return;
    const QList<DeviceTemplateCatalog::TemplateFile> files = catalog->compactFiles();
    for (const DeviceTemplateCatalog::TemplateFile &file : files)
        appendRow(file.path, file.builtIn, file.data);
}

void DeviceAddDialog::appendRow(const QString &path, bool builtIn, const QVariantMap &data)
{
    const QString id = data.value(QStringLiteral("id")).toString();
    // A file that could not be read into a map with an id is logged and gets no row.
    if (id.isEmpty()) {
        PV_ERR(QStringLiteral("Invalid template '%1'").arg(path));
        return;
    }
    const int row = m_table->rowCount();
    m_table->insertRow(row);
    m_table->setItem(row, MarkerColumn, readOnlyItem(builtIn ? QStringLiteral(" ") : QStringLiteral("@")));
    QTableWidgetItem *idItem = readOnlyItem(id);
    // The path rides along on the item because the visible id is not checked for duplicates, while
    // templateCounts() needs a key for the file.
    idItem->setData(PathRole, path);
    m_table->setItem(row, TemplateColumn, idItem);
    m_table->setItem(row, ProducerColumn, readOnlyItem(data.value(QStringLiteral("producer")).toString()));
    m_table->setItem(row, DescriptionColumn, readOnlyItem(data.value(QStringLiteral("comment")).toString()));
    m_table->setItem(row, VersionColumn, readOnlyItem(data.value(QStringLiteral("version")).toString()));
    auto *countItem = new QTableWidgetItem;
    // Storing an int rather than text makes Qt's default delegate open a spin box for the cell.
    countItem->setData(Qt::EditRole, 0);
    m_table->setItem(row, CountColumn, countItem);
}

int DeviceAddDialog::count(int row) const
{
    const QTableWidgetItem *item = m_table->item(row, CountColumn);
    return item ? item->data(Qt::EditRole).toInt() : 0;
}

QMap<QString, int> DeviceAddDialog::templateCounts() const
{
    QMap<QString, int> result;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // The spin box also accepts negative numbers, so the test is for above zero rather than
        // for nonzero.
        if (count(row) > 0)
            result.insert(m_table->item(row, TemplateColumn)->data(PathRole).toString(), count(row));
    }
    return result;
}

void DeviceAddDialog::updateOkButton()
{
    bool any = false;
    for (int row = 0; row < m_table->rowCount() && !any; ++row)
        any = count(row) > 0;
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(any);
}

void DeviceAddDialog::on_tableWidget_cellChanged(int, int)
{
    updateOkButton();
}

void DeviceAddDialog::on_tableWidget_cellDoubleClicked(int row, int column)
{
    // The table's own edit trigger already opens the editor on a double click in this column.
    if (column == CountColumn)
        return;
    QTableWidgetItem *item = m_table->item(row, CountColumn);
    if (!item)
        return;
    // The first double click on a row sets its count to 1, and the resulting cellChanged signal
    // enables OK. A further one opens the count for editing, so a number already entered is not
    // overwritten.
    if (count(row) == 0) {
        item->setData(Qt::EditRole, 1);
    } else {
        m_table->setCurrentItem(item);
        m_table->editItem(item);
    }
}
