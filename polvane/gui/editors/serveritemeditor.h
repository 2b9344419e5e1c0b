#pragma once

#include "config/device.h"

#include <QMap>
#include <QPointer>
#include <QStackedWidget>

class BackgroundTask;
class QAbstractItemModel;
class IServerItemEditor;
class ServerItem;

// The property area: one page per kind of item, showing the page that fits the
// item selected in the tree.
//
// The port and device pages test their items against the real link and slave. The
// tests share one background task, so only one runs at a time and the window keeps
// painting while it waits; while it runs the pages take no input that touches an
// item (busy()), and the caller must not remove items or start the engine either.
class ServerItemEditor : public QStackedWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerItemEditor)

public:
    static constexpr const char *HelpFile = ":/doc/polvane.txt";

    explicit ServerItemEditor(QWidget *parent = nullptr);
    ~ServerItemEditor() override;

    void showItem(ServerItem *item);
    // The page for an item type (1 root, 2 port, 3 device, 4 tag), or nullptr.
    IServerItemEditor *editorFor(int itemType) const;
    // Pages are enabled in edit mode and disabled in run mode.
    void setPagesEnabled(bool on);

    // True while a test of any page runs, the tag page's test reads and writes included.
    bool isBusy() const;
    // True while a test runs on the port of item's branch (the port, its devices and
    // their tags), and while the tag page's repeated reads are on there: adding,
    // pasting, cutting, moving or reloading items there waits for the test, so the
    // window's commands for it are off meanwhile.
    bool locksStructure(const ServerItem *item) const;
    BackgroundTask *liveTask() const { return m_task; }
    // The model whose items the frame shows (the delegate tells it): before that model
    // removes items or resets, a running test is waited for, so that it never works
    // on an item that is gone.
    void followModel(const QAbstractItemModel *model);

    // Waits for a running live test of any page to end (at most one exchange): before the
    // tree changes under it, and before polling opens the ports it may hold.
    void finishTest();
    // Ends the tag page's repeated test reads: no test starts again by itself.
    void stopRepeating();

signals:
    // A page altered its item.
    void changed();
    // The device page switched a device's template.
    void deviceTemplateChanged(Device *device, const QString &templateId);
    // The port or device page altered an item's enabled flag.
    void itemEnabled();
    // A test started (true) or ended (false).
    void busyChanged(bool busy);
    // A test of any page, the tag page's included, started or ended (isBusy()), or the
    // tag page's repeated reads were switched on or off (locksStructure()).
    void testsChanged();

private:
    void addPage(int itemType, IServerItemEditor *page);
    void updatePageSizes();
    void updateEnabled();
    void noteTestedItem(bool busy);
    bool repeatingReads() const;

    QMap<int, IServerItemEditor *> m_pages;
    BackgroundTask *m_task = nullptr;
    bool m_pagesEnabled = true;
    QPointer<const QAbstractItemModel> m_model;
    QPointer<ServerItem> m_testedItem; // the item the running test works on
};
