#pragma once

#include <QDialog>
#include <QMap>
#include <QString>
#include <QVariantMap>

class DeviceTemplateCatalog;
class QDialogButtonBox;
class QTableWidget;

// Lets the user pick device templates and how many devices of each to add to a
// port: one row per template file (the empty device first, then the built-in
// compact templates, then the user's), with an editable count.
class DeviceAddDialog : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DeviceAddDialog)

public:
    enum Column { MarkerColumn, TemplateColumn, ProducerColumn, DescriptionColumn, VersionColumn,
                  CountColumn, ColumnCount };
    // The template file path kept with the template column.
    static constexpr int PathRole = Qt::UserRole + 1;

    // Lists the templates of the program's catalogue.
    explicit DeviceAddDialog(QWidget *parent = nullptr);
    DeviceAddDialog(const DeviceTemplateCatalog *catalog, QWidget *parent);
    ~DeviceAddDialog() override;

    // Template file path -> number of devices, for the rows whose count is above 0.
    QMap<QString, int> templateCounts() const;

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void on_tableWidget_cellChanged(int row, int column);
    void on_tableWidget_cellDoubleClicked(int row, int column);

private:
    void setupUi();
    void retranslateUi();
    void fill(const DeviceTemplateCatalog *catalog);
    void appendRow(const QString &path, bool builtIn, const QVariantMap &data);
    int count(int row) const;
    void updateOkButton();

    QTableWidget *m_table = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
