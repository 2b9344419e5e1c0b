#pragma once

#include <QMap>
#include <QStackedWidget>

class Device;
class IServerItemEditor;
class ServerItem;

// The property area: one page per kind of item, showing the page that fits the
// item selected in the tree.
class ServerItemEditor : public QStackedWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerItemEditor)

public:
    explicit ServerItemEditor(QWidget *parent = nullptr);
    ~ServerItemEditor() override;

    void showItem(ServerItem *item);
    // The page for an item type (1 root, 2 port, 3 device, 4 tag), or nullptr.
    IServerItemEditor *editorFor(int itemType) const;
    // Pages are enabled in edit mode and disabled in run mode.
    void setPagesEnabled(bool on);

signals:
    // A page altered its item.
    void changed();
    // The device page switched a device's template.
    void deviceTemplateChanged(Device *device, const QString &templateId);
    // The port or device page altered an item's enabled flag.
    void itemEnabled();

private:
    QMap<int, IServerItemEditor *> m_pages;
};
