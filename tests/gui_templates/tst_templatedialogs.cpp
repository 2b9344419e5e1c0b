// The add-device dialog (rows, markers, the OK rule, double-clicks, the result)
// and the save-as-template dialog (id validator, forbidden names, the record).

#include "templates/deviceadddialog.h"
#include "templates/saveastemplatedialog.h"
#include "templates/devicetemplatecatalog.h"

#include "frame/appsettings.h"
#include "frame/debugqt.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A failed QVERIFY returns from this helper only: the test is marked as failed, but the caller
// carries on without the file. An existing file is overwritten.
void writeTemplate(const QString &path, const QString &id, const QString &comment)
{
    QJsonObject object{{"comment", comment}, {"producer", "Me"}, {"version", "20240101120000"}};
    // An empty id leaves the key out of the object altogether instead of writing an empty string.
    // addDialogUserTemplates uses this to make a template that the catalogue refuses.
    if (!id.isEmpty())
        object.insert(QStringLiteral("id"), id);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(object).toJson());
}

// The lookup goes by object name, so renaming the widget in the dialog breaks the tests here. The
// result is null when there is no such child.
QTableWidget *tableOf(const QDialog &dialog)
{
    return dialog.findChild<QTableWidget *>(QStringLiteral("tableWidget"));
}

QPushButton *okOf(const QDialog &dialog)
{
    return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
}

// The ids of the built-in compact templates in file name order, empty device apart.
QStringList builtInCompactIds()
{
    QStringList ids;
    const QDir folder(QLatin1String(DeviceTemplateCatalog::CompactFolder));
    // Sorting by name matters, since the tests compare this list with the table rows position by
    // position.
    for (const QString &name : folder.entryList({QStringLiteral("*.tpl")}, QDir::Files, QDir::Name)) {
        // The tests put the empty device in front themselves, under its displayed id
        // "Modbus_device", so its file must not add a second entry here.
        if (name != QLatin1String("modbus_device.tpl"))
            ids.append(DeviceTemplateCatalog::readTemplateFile(folder.filePath(name)).value("id").toString());
    }
    return ids;
}

// Needs an item in every cell of the column, because item() returns null for a cell that was never
// filled.
QStringList column(const QTableWidget *table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.append(table->item(row, column)->text());
    return texts;
}

// Changes the item directly, with no editor and no key events. The tests read the OK button right
// after this call without running the event loop, so the dialog has to react synchronously.
void setCount(QTableWidget *table, int row, int count)
{
    table->item(row, DeviceAddDialog::CountColumn)->setData(Qt::EditRole, count);
}

} // namespace

// Qt Test runs the slots in the order of their declaration, between initTestCase and
// cleanupTestCase. addDialogLayout has to stay ahead of addDialogUserTemplates, because it expects
// no user folder and the latter creates one and leaves files in it.
class TestTemplateDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void addDialogLayout();
    void addDialogUserTemplates();
    void addDialogOkRuleAndResult();
    void addDialogDoubleClick();
    void saveDialogId_data();
    void saveDialogId();
    void saveDialogRecord();

private:
    QTemporaryDir m_home;
    QString m_userFolder;
    // Its message handler appends to m_log. Members are destroyed in reverse order, m_log before
    // m_sink, so cleanupTestCase drops the sink while the log still exists.
    QScopedPointer<DebugQt> m_sink;
    QStringList m_log;
};

void TestTemplateDialogs::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Set before AppSettings is first used here, so that the templates folder falls inside the
    // temporary home. The check below ends the run before a test can write to the real user's
    // folder, as Qt Test skips the tests when initTestCase fails.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path()));
    m_userFolder = AppSettings::instance()->templatesDir();
    QVERIFY(m_userFolder.startsWith(m_home.path()));
    // The mask must let through the catalogue's "invalid template" message, which
    // addDialogUserTemplates looks for in m_log.
    m_sink.reset(new DebugQt(DebugQt::LevelErr | DebugQt::Message));
    m_sink->setEmitting(true);
    connect(m_sink.data(), &DebugQt::msg, this, [this](const QString &line) { m_log.append(line); });
}

void TestTemplateDialogs::cleanupTestCase()
{
    m_sink.reset();
    AppSettings::destroyInstance();
}

void TestTemplateDialogs::addDialogLayout()
{
    // No user folder yet: the empty device, then the built-in compact templates.
    QVERIFY(DeviceTemplateCatalog::instance()->load(m_userFolder));
    DeviceAddDialog dialog;
    const QTableWidget *table = tableOf(dialog);
    QVERIFY(table);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Select device template..."));
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers.append(table->horizontalHeaderItem(c)->text());
    QCOMPARE(headers, (QStringList{"", "Template", "Producer", "Description", "Version", "Count"}));

    // Comparing whole columns checks the order and the number of rows too, so an extra or repeated
    // template also fails here.
    QCOMPARE(column(table, DeviceAddDialog::TemplateColumn),
             QStringList{QStringLiteral("Modbus_device")} + builtInCompactIds());
    QCOMPARE(table->item(0, DeviceAddDialog::TemplateColumn)->data(DeviceAddDialog::PathRole).toString(),
             QLatin1String(DeviceTemplateCatalog::EmptyTemplateFile));
    // A built-in template is marked with one space, not with an empty text; "@" is for the user's
    // own.
    for (const QString &marker : column(table, DeviceAddDialog::MarkerColumn))
        QCOMPARE(marker, QStringLiteral(" "));
    // The count is the one cell of a row that can be typed into; the flag test is turned into a
    // bool so that it compares with the column check.
    for (int c = 0; c < DeviceAddDialog::ColumnCount; ++c) {
        const bool editable = table->item(1, c)->flags() & Qt::ItemIsEditable;
        QCOMPARE(editable, c == DeviceAddDialog::CountColumn);
    }
    QCOMPARE(table->item(1, DeviceAddDialog::CountColumn)->data(Qt::EditRole), QVariant(0));
    QVERIFY(!okOf(dialog)->isEnabled());
    QCOMPARE(table->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(table->selectionMode(), QAbstractItemView::SingleSelection);
}

void TestTemplateDialogs::addDialogUserTemplates()
{
    QVERIFY(QDir().mkpath(m_userFolder));
    // Same file name and id as a built-in template, so it has to replace that row and not add one.
    const QString override = QDir(m_userFolder).filePath(QStringLiteral("VPM-310.tpl"));
    writeTemplate(override, QStringLiteral("VPM-310"), QStringLiteral("mine"));
    writeTemplate(QDir(m_userFolder).filePath(QStringLiteral("Extra.tpl")), QStringLiteral("Extra"), "x");
    // A file without an id gets no row, yet load() still succeeds; the one trace of it is a log
    // message with its full path.
    const QString noId = QDir(m_userFolder).filePath(QStringLiteral("noid.tpl"));
    writeTemplate(noId, QString(), QStringLiteral("no id"));
    // Emptied so that the check for exactly one message counts this load alone.
    m_log.clear();

    // The dialog lists what the catalogue found in the user's folder.
    QVERIFY(DeviceTemplateCatalog::instance()->load(m_userFolder));
    DeviceAddDialog dialog;
    const QTableWidget *table = tableOf(dialog);
    const QStringList ids = column(table, DeviceAddDialog::TemplateColumn);
    // One row for the overridden template, in its built-in place, marked as the user's.
    QCOMPARE(ids, QStringList{QStringLiteral("Modbus_device")} + builtInCompactIds()
                      + QStringList{QStringLiteral("Extra")});
    // The comparison above has already failed if the id is missing, so the index is not -1 here.
    // It is also at least 1, because the empty device takes row 0, which makes row - 1 below a
    // valid built-in row.
    const int row = static_cast<int>(ids.indexOf(QStringLiteral("VPM-310")));
    QCOMPARE(table->item(row, DeviceAddDialog::MarkerColumn)->text(), QStringLiteral("@"));
    QCOMPARE(table->item(row, DeviceAddDialog::DescriptionColumn)->text(), QStringLiteral("mine"));
    QCOMPARE(table->item(row, DeviceAddDialog::TemplateColumn)->data(DeviceAddDialog::PathRole).toString(),
             override);
    QCOMPARE(table->item(table->rowCount() - 1, DeviceAddDialog::MarkerColumn)->text(), QStringLiteral("@"));
    QCOMPARE(table->item(row - 1, DeviceAddDialog::MarkerColumn)->text(), QStringLiteral(" "));
    QVERIFY(m_log.filter(QStringLiteral("invalid template '%1'").arg(noId)).size() == 1);

    // Extra.tpl and noid.tpl stay until m_home is destroyed. The later dialog tests do not see
    // them, since they load a catalogue of their own without a user folder.
    QVERIFY(QFile::remove(override));
}

void TestTemplateDialogs::addDialogOkRuleAndResult()
{
    // A local catalogue loaded with an empty folder path succeeds and leaves the shared instance
    // alone. It is declared before the dialog that receives its address, so it is destroyed after
    // it.
    DeviceTemplateCatalog catalog;
    QVERIFY(catalog.load(QString()));
    DeviceAddDialog dialog(&catalog, nullptr);
    QTableWidget *table = tableOf(dialog);
    QVERIFY(table->rowCount() >= 3);
    QPushButton *ok = okOf(dialog);

    setCount(table, 1, 2);
    QVERIFY(ok->isEnabled());
    // Row 2 gets its count before row 1 goes back to 0. With counts 0 and 1, OK must stay enabled,
    // so the dialog cannot judge by the changed row alone; at 0 and 0 it goes off.
    setCount(table, 2, 1);
    setCount(table, 1, 0);
    QVERIFY(ok->isEnabled());
    setCount(table, 2, 0);
    QVERIFY(!ok->isEnabled());
    // A negative count is no device: with row 1 at 0 and row 2 at -3 nothing would be added, so OK
    // stays disabled.
    setCount(table, 2, -3);
    QVERIFY(!ok->isEnabled());

    setCount(table, 0, 1);
    setCount(table, 2, 3);
    const auto pathOf = [table](int row) {
        return table->item(row, DeviceAddDialog::TemplateColumn)->data(DeviceAddDialog::PathRole).toString();
    };
    // Keys are template paths, not ids. Row 1 was set back to 0 and must be absent from the map,
    // not present with a zero.
    const QMap<QString, int> expected{{pathOf(0), 1}, {pathOf(2), 3}};
    QCOMPARE(dialog.templateCounts(), expected);
}

void TestTemplateDialogs::addDialogDoubleClick()
{
    DeviceTemplateCatalog catalog;
    QVERIFY(catalog.load(QString()));
    DeviceAddDialog dialog(&catalog, nullptr);
    QTableWidget *table = tableOf(dialog);
    // open() shows the dialog without blocking, unlike exec(), so the test can go on to send it
    // mouse events. windowHandle() needs the native window this creates.
    dialog.open();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    // Through the window, so that the view sees the press before the double-click.
    const QPoint cell = table->viewport()->mapTo(
        &dialog, table->visualItemRect(table->item(1, DeviceAddDialog::ProducerColumn)).center());
    QTest::mouseDClick(dialog.windowHandle(), Qt::LeftButton, {}, cell);
    QCOMPARE(table->item(1, DeviceAddDialog::CountColumn)->data(Qt::EditRole), QVariant(1));
    QVERIFY(okOf(dialog)->isEnabled());
    const QModelIndex countIndex = table->model()->index(1, DeviceAddDialog::CountColumn);
    // No index widget means that no editor is open: the first double-click only raised the count
    // from 0 to 1.
    QVERIFY(!table->indexWidget(countIndex));

    // A second double-click opens the count for editing instead of counting on.
    // Well after the first one in event time, so that it is not taken as one long click.
    QTest::mouseDClick(dialog.windowHandle(), Qt::LeftButton, {}, cell, 1000);
    // The count stays at 1 instead of going to 2, and the current cell moves from the clicked
    // producer column to the count column of the same row.
    QCOMPARE(table->item(1, DeviceAddDialog::CountColumn)->data(Qt::EditRole), QVariant(1));
    QCOMPARE(table->currentRow(), 1);
    QCOMPARE(table->currentColumn(), int(DeviceAddDialog::CountColumn));
    // The open editor of the count cell.
    QVERIFY(table->indexWidget(countIndex));
    dialog.reject();
}

// Supplies saveDialogId with one run per row. The column names must match the QFETCH names there,
// and the row values follow the order of the columns.
void TestTemplateDialogs::saveDialogId_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("okEnabled");
    QTest::newRow("free id") << "Pump" << "Pump" << true;
    QTest::newRow("blank refused") << "my pump" << "mypump" << true;
    // The typed text is ../a\b. Both separators are dropped key by key while the dots pass, which
    // leaves "..ab".
    QTest::newRow("separators refused") << "../a\\b" << "..ab" << true;
    // The id is judged together with the extension: "VPM-310" and "tpl" give the forbidden
    // VPM-310.tpl, whereas "VPM-3100" further down gives a name that is not in the list.
    QTest::newRow("built-in name") << "VPM-310" << "VPM-310" << false;
    QTest::newRow("empty device name") << "modbus_device" << "modbus_device" << false;
    QTest::newRow("longer than a built-in name") << "VPM-3100" << "VPM-3100" << true;
    // Forbidden names are compared with regard to case, so this id is free although VPM-310 is
    // not.
    QTest::newRow("other case") << "vpm-310" << "vpm-310" << true;
    QTest::newRow("empty") << "" << "" << true;
}

void TestTemplateDialogs::saveDialogId()
{
    QFETCH(QString, typed);
    QFETCH(QString, id);
    QFETCH(bool, okEnabled);

    SaveAsTemplateDialog dialog;
    dialog.setForbiddenNames({QStringLiteral("VPM-310.tpl"), QStringLiteral("modbus_device.tpl")});
    dialog.setExtension(QStringLiteral("tpl"));
    // Starts from a non-empty id, so that the "empty" row really changes the text through clear();
    // keyClicks sends nothing for it.
    dialog.setRecord({QStringLiteral("start"), QString(), QString()});
    auto *idEdit = dialog.findChild<QLineEdit *>(QStringLiteral("idEdit"));
    QVERIFY(idEdit);
    idEdit->clear();
    // Typed as keys because a validator filters user input only; setText() would put blanks and
    // separators straight into the field.
    QTest::keyClicks(idEdit, typed);
    QCOMPARE(idEdit->text(), id);
    QCOMPARE(dialog.record().id, id);
    QCOMPARE(okOf(dialog)->isEnabled(), okEnabled);
}

void TestTemplateDialogs::saveDialogRecord()
{
    SaveAsTemplateDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Save template..."));
    dialog.setForbiddenNames({QStringLiteral("Boiler.tpl")});
    dialog.setExtension(QStringLiteral("tpl"));
    // The initial id is judged as well as typed ones.
    dialog.setRecord({QStringLiteral("Boiler"), QStringLiteral("Velmora"), QStringLiteral("line 1\nline 2")});
    QVERIFY(!okOf(dialog)->isEnabled());
    QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("producerEdit"))->text(), QStringLiteral("Velmora"));
    QCOMPARE(dialog.findChild<QPlainTextEdit *>(QStringLiteral("commentEdit"))->toPlainText(),
             QStringLiteral("line 1\nline 2"));

    dialog.findChild<QLineEdit *>(QStringLiteral("producerEdit"))->setText(QStringLiteral("Other"));
    // Producer and comment are read back from the dialog, so the edited "Other" has to survive a
    // trip through record() and setRecord(). Replacing the forbidden id must also enable OK again.
    dialog.setRecord({QStringLiteral("Pump"), dialog.record().producer, dialog.record().comment});
    QVERIFY(okOf(dialog)->isEnabled());
    const SaveAsTemplateDialog::Record record = dialog.record();
    QCOMPARE(record.id, QStringLiteral("Pump"));
    QCOMPARE(record.producer, QStringLiteral("Other"));
    QCOMPARE(record.comment, QStringLiteral("line 1\nline 2"));
}

QTEST_MAIN(TestTemplateDialogs)
#include "tst_templatedialogs.moc"
