#pragma once

#include <QModelIndex>
#include <QWidget>

class QDataWidgetMapper;
class QScrollArea;
class QTabWidget;
class QTableView;
class ServerItem;
class ServerItemDelegate;
class ServerItemEditor;
class ServerModel;
class StatisticsPage;
class TagTableFilterModel;
class TreeView;

// The window's "Objects" tab: the configuration tree beside the side tabs with the
// current item's property pages, the tag table of the activated item and the
// statistics. It keeps the views and the property pages on the model's current item;
// the window decides the mode and carries the commands.
class ObjectsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ObjectsPage)

public:
    explicit ObjectsPage(ServerModel *model, QWidget *parent = nullptr);

    TreeView *treeView() const { return m_treeView; }
    QTabWidget *sideTabs() const { return m_sideTabs; }
    QScrollArea *propertiesArea() const { return m_propertiesArea; }
    ServerItemEditor *itemEditor() const { return m_editor; }
    QTableView *tagTableView() const { return m_tagTableView; }
    TagTableFilterModel *tagTableFilter() const { return m_tagFilter; }
    StatisticsPage *statisticsPage() const { return m_statisticsPage; }

    // The tag table's columns for run or edit mode, full or compact.
    void showColumns(bool run, bool compact);
    // The address to priority columns fitted to their contents.
    void fitTagColumns();
    // After a load: "Objects" current and activated, it and every port expanded.
    void showLoadedTree();
    // The first of the items a load expands made current (the window's first event).
    void showFirstExpanded();
    // Before the engine starts: the tree focused with everything expanded, the root
    // activated and the tag table showing.
    void prepareRun();
    // The model selected item: the tree follows; the root while polling shows the
    // live values.
    void followSelection(ServerItem *item, bool running);
    void retranslate();
    // The views and the mapper let go of the model before its tree goes.
    void releaseModel();

private slots:
    void onCurrentChanged(const QModelIndex &index);
    void onItemEnabled();

private:
    ServerModel *m_model;
    TreeView *m_treeView = nullptr;
    QTabWidget *m_sideTabs = nullptr;
    QScrollArea *m_propertiesArea = nullptr;
    ServerItemEditor *m_editor = nullptr;
    ServerItemDelegate *m_delegate = nullptr;
    QDataWidgetMapper *m_mapper = nullptr;
    QTableView *m_tagTableView = nullptr;
    TagTableFilterModel *m_tagFilter = nullptr;
    StatisticsPage *m_statisticsPage = nullptr;
};
