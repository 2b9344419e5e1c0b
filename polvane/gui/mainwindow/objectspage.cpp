/*
 * Builds the page that pairs the configuration tree with a tabbed side holding the item editor,
 * the tag table and the statistics. The tree's current index drives everything: when it changes, a
 * data mapper loads that item into the editor, and each edit goes back through the mapper into the
 * shared model. The tag table reads the same model through a column filter. The tab titles stay
 * blank until retranslate() runs, and releaseModel() ends the page's use of the model.
 */
#include "objectspage.h"

#include "config/server.h"
#include "editors/serveritemdelegate.h"
#include "editors/serveritemeditor.h"
#include "models/servermodel.h"
#include "models/tagtablefiltermodel.h"
#include "models/tagtablemodel.h"
#include "views/tagtabledelegate.h"
#include "views/treeview.h"
#include "windows/statisticspage.h"

#include <QDataWidgetMapper>
#include <QHeaderView>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

ObjectsPage::ObjectsPage(ServerModel *model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("objectsPage"));
    // The widgets are made without a parent; the scroll area, tab widget, splitter and layout take
    // ownership as they are added.
    m_treeView = new TreeView();
    m_treeView->setObjectName(QStringLiteral("treeView"));
    m_treeView->setModel(m_model);
    m_treeView->setHeaderHidden(true);

    m_editor = new ServerItemEditor();
    m_editor->setObjectName(QStringLiteral("itemEditor"));
    m_propertiesArea = new QScrollArea();
    m_propertiesArea->setObjectName(QStringLiteral("propertiesArea"));
    m_propertiesArea->setWidgetResizable(true);
    m_propertiesArea->setWidget(m_editor);
    m_delegate = new ServerItemDelegate(this);
    m_mapper = new QDataWidgetMapper(this);
    m_mapper->setModel(m_model);
    m_mapper->setItemDelegate(m_delegate);
    // With manual submit nothing reaches the model until submit() is called, which the editor's
    // changed signal does below.
    m_mapper->setSubmitPolicy(QDataWidgetMapper::ManualSubmit);
    // The whole editor is mapped as one widget to column 0, so the delegate moves a complete item
    // rather than single fields.
    m_mapper->addMapping(m_editor, 0);

    m_tagFilter = new TagTableFilterModel(this);
    m_tagFilter->setSourceModel(m_model->tagModel());
    m_tagTableView = new QTableView();
    m_tagTableView->setObjectName(QStringLiteral("tagTableView"));
    m_tagTableView->setModel(m_tagFilter);
    m_tagTableView->setItemDelegate(new TagTableDelegate(m_tagTableView));
    m_tagTableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tagTableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tagTableView->setAlternatingRowColors(true);
    m_tagTableView->horizontalHeader()->setStretchLastSection(true);
    m_tagTableView->verticalHeader()->setDefaultSectionSize(m_tagTableView->verticalHeader()->minimumSectionSize());

    m_statisticsPage = new StatisticsPage();

    m_sideTabs = new QTabWidget();
    m_sideTabs->setObjectName(QStringLiteral("sideTabs"));
    m_sideTabs->addTab(m_propertiesArea, QString());
    m_sideTabs->addTab(m_tagTableView, QString());
    m_sideTabs->addTab(m_statisticsPage, QString());

    auto *splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("objectsSplitter"));
    splitter->addWidget(m_treeView);
    splitter->addWidget(m_sideTabs);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 4);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    connect(m_tagTableView, &QAbstractItemView::doubleClicked, m_model, &ServerModel::onItemActivated);
    connect(m_treeView, &QAbstractItemView::activated, m_model, &ServerModel::onItemActivated);
    connect(m_treeView, &QAbstractItemView::clicked, m_model, &ServerModel::onItemActivated);
    // The selection model comes from setModel() above; setting another model replaces it, and this
    // connection would have to be made again.
    connect(m_treeView->selectionModel(), &QItemSelectionModel::currentChanged, this, &ObjectsPage::onCurrentChanged);
    // Direct connections run in the order they are made, so the edit is in the model before
    // modified is raised.
    connect(m_editor, &ServerItemEditor::changed, m_mapper, &QDataWidgetMapper::submit);
    connect(m_editor, &ServerItemEditor::changed, m_model, &ServerModel::modified);
    connect(m_editor, &ServerItemEditor::itemEnabled, this, &ObjectsPage::onItemEnabled);
}

void ObjectsPage::showColumns(bool run, bool compact)
{
    m_tagFilter->setVisibleColumns(
        TagTableModel::visibleColumns(run, compact ? TagTableModel::CompactView : TagTableModel::FullView));
    fitTagColumns();
}

void ObjectsPage::fitTagColumns()
{
    const QList<int> shown = m_tagFilter->visibleColumns();
    for (int column = 0; column < shown.size(); ++column) {
        // The list position is the table's column, the value the source model's column: if
        // shown.at(2) is AddrColumn, the test uses AddrColumn but column 2 is resized.
        const int source = shown.at(column);
        if (source >= TagTableModel::AddrColumn && source <= TagTableModel::PriColumn)
            m_tagTableView->resizeColumnToContents(column);
    }
}

void ObjectsPage::showLoadedTree()
{
    const QModelIndex rootIndex = m_model->server_index();
    m_treeView->setCurrentIndex(rootIndex);
    // Setting the current index from code emits neither clicked nor activated, so the model is
    // told directly.
    m_model->onItemActivated(rootIndex);
    const QList<QModelIndex> expanded = m_model->auto_expanded_indexes();
    for (const QModelIndex &index : expanded)
        m_treeView->expand(index);
}

void ObjectsPage::showFirstExpanded()
{
    const QList<QModelIndex> expanded = m_model->auto_expanded_indexes();
    // With nothing to expand, the current item stays as it is.
    if (!expanded.isEmpty()) {
        m_treeView->setCurrentIndex(expanded.first());
        m_model->onItemActivated(expanded.first());
    }
    for (const QModelIndex &index : expanded)
        m_treeView->expand(index);
}

void ObjectsPage::prepareRun()
{
    m_treeView->setFocus();
    const QModelIndex rootIndex = m_model->server_index();
    m_treeView->setCurrentIndex(rootIndex);
    m_model->onItemActivated(rootIndex);
    m_treeView->expandAll();
    m_sideTabs->setCurrentWidget(m_tagTableView);
}

void ObjectsPage::followSelection(ServerItem *item, bool running)
{
    const QModelIndex index = m_model->item_index(item);
    // An item without a valid index leaves the selection alone, and an index that is already
    // current is not set again.
    if (index.isValid() && index != m_treeView->currentIndex())
        m_treeView->setCurrentIndex(index);
    if (running && item == m_model->root())
        m_sideTabs->setCurrentWidget(m_tagTableView);
}

void ObjectsPage::onCurrentChanged(const QModelIndex &index)
{
    // The mapper finds rows only beneath its root index, so the parent must be set first. For the
    // third child of a device, the root becomes the device and the row 2.
    m_mapper->setRootIndex(index.parent());
    m_mapper->setCurrentModelIndex(index);
    const ServerItem *item = ServerModel::itemFromIndex(index);
    // Selecting a tag leaves the tag table for its properties; the statistics tab is not
    // disturbed.
    if (item && item->type() == ServerItem::TagKind && m_sideTabs->currentWidget() == m_tagTableView)
        m_sideTabs->setCurrentWidget(m_propertiesArea);
}

void ObjectsPage::onItemEnabled()
{
    // The mapper follows the tree, so the tree's current index is the item shown in the editor.
    const QModelIndex index = m_treeView->currentIndex();
    m_model->onItemActivated(index);
    m_treeView->expand(index);
}

void ObjectsPage::retranslate()
{
    // Tabs are looked up by widget, so their order can change without touching the titles.
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_propertiesArea), tr("Properties"));
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_tagTableView), tr("Tags"));
    m_sideTabs->setTabText(m_sideTabs->indexOf(m_statisticsPage), tr("Statistics"));
    m_treeView->setAccessibleName(tr("Configuration"));
    m_tagTableView->setAccessibleName(tr("Tag table"));
}

void ObjectsPage::releaseModel()
{
    disconnect(m_editor, nullptr, m_model, nullptr);
    m_mapper->clearMapping();
    m_mapper->setModel(nullptr);
    m_tagTableView->setModel(nullptr);
    m_treeView->setModel(nullptr);
    // The table has let go of the filter by now, so it can be deleted. showColumns() and
    // fitTagColumns() use the filter unchecked and must not be called afterwards.
    delete m_tagFilter;
    m_tagFilter = nullptr;
}
