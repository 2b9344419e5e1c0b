// Every control of the window can be told apart by assistive tools: on each page (the
// window's frame, each property page, the scan page, the settings dialog, the log
// windows, the help viewer, the template dialogs) every interactive widget has a name
// and no two shown together share one. The names are those the accessibility bridge
// announces: a widget's accessible name, its label buddy or its text; a combo box is
// announced by its current entry under Linux, so its name is the label that labels it.

#include "app/application.h"
#include "editors/serveritemeditor.h"
#include "frame/appsettings.h"
#include "frame/startupoptions.h"
#include "mainwindow/mainwindow.h"
#include "models/servermodel.h"
#include "scan/scanwidget.h"
#include "settings/settingsdialog.h"
#include "templates/deviceadddialog.h"
#include "templates/saveastemplatedialog.h"
#include "views/treeview.h"
#include "windows/debugwindow.h"
#include "windows/helpviewer.h"
#include "windows/statisticspage.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMultiMap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {

// One tag entry for the settings tree. Only the name varies: all the tags sit at address 0, read
// with Modbus function 3 (holding registers) and written with function 16 (multiple registers).
QVariantMap tagObject(const QString &name)
{
    return QVariantMap{
        {QStringLiteral("name"), name},
        {QStringLiteral("address"), QStringLiteral("0")},
        {QStringLiteral("access"), QStringLiteral("ReadWrite")},
        {QStringLiteral("device_type"), QStringLiteral("uint16")},
        {QStringLiteral("server_type"), QStringLiteral("uint16")},
        {QStringLiteral("read_func"), 3},
        {QStringLiteral("write_func"), 16},
        {QStringLiteral("enabled"), true},
    };
}

// One device entry holding a single tag, fixed as "T1"; the tag page is reached through that name.
QVariantMap deviceObject(const QString &name)
{
    return QVariantMap{{QStringLiteral("name"), name},
                       {QStringLiteral("address"), 1},
                       {QStringLiteral("enabled"), true},
                       {QStringLiteral("tags"), QVariantList{tagObject(QStringLiteral("T1"))}}};
}

// A serial and a TCP port, each with a device and a tag; nothing is opened.
QVariantList demoPorts()
{
    // The names form the paths faultsOf() passes to select(), such as "TCP1/D2/T1", so renaming an
    // entry here means changing those paths as well.
    return {QVariantMap{{QStringLiteral("name"), QStringLiteral("RTU1")},
                        {QStringLiteral("port_type"), QStringLiteral("MODBUS_RTU")},
                        {QStringLiteral("serial_name"), QStringLiteral("ttyPolvaneNone")},
                        {QStringLiteral("enabled"), true},
                        {QStringLiteral("devices"), QVariantList{deviceObject(QStringLiteral("D1"))}}},
            QVariantMap{{QStringLiteral("name"), QStringLiteral("TCP1")},
                        {QStringLiteral("port_type"), QStringLiteral("MODBUS_TCP")},
                        {QStringLiteral("ip_address"), QStringLiteral("127.0.0.1:1")},
                        {QStringLiteral("enabled"), true},
                        {QStringLiteral("devices"), QVariantList{deviceObject(QStringLiteral("D2"))}}}};
}

bool isInteractive(const QWidget *widget)
{
    // A scroll bar is a QAbstractSlider too, so it has to be turned away before the test below
    // would accept it.
    if (qobject_cast<const QScrollBar *>(widget))
        return false;
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget)
        || qobject_cast<const QAbstractSpinBox *>(widget) || qobject_cast<const QLineEdit *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QAbstractItemView *>(widget) || qobject_cast<const QAbstractSlider *>(widget);
}

// Turns a text with mnemonic marks into the plain text that is announced, so that titles and
// labels can be compared with accessible names.
QString stripped(QString text)
{
    // As the bridge shows a mnemonic text: "&Save" is "Save", "&&" an ampersand.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    // The doubled ampersands are parked as \x01 by now, so this removes mnemonic marks only. "Read
    // && &Write" becomes "Read \x01 &Write", then "Read \x01 Write", and ends as "Read & Write".
    text.remove(QLatin1Char('&'));
    text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return text.trimmed();
}

// What the bridge announces the widget as.
QString announcedName(QAccessibleInterface *iface, QWidget *widget)
{
    if (qobject_cast<QComboBox *>(widget)) {
        // Each relation pairs another interface with the kind of relation. Only one whose object
        // is a QLabel counts, and the first such label gives the name.
        const auto relations = iface->relations(QAccessible::Label);
        for (const auto &relation : relations) {
            if (qobject_cast<QLabel *>(relation.first->object()))
                return stripped(relation.first->text(QAccessible::Name));
        }
        // An empty name makes pageFaults() report the combo box, even when it has an accessible
        // name of its own.
        return QString();
    }
    return iface->text(QAccessible::Name).trimmed();
}

// What collect() notes about one control. The widget is not owned and the pointer is good only
// while the page exists, so pageFaults() turns it into text before it returns.
struct Control
{
    QWidget *widget = nullptr;
    QString name;
    bool shown = false;
};

// The interactive widgets below iface and the group boxes with a title, not entering
// the controls themselves (their items and cells) nor the widgets in skip.
void collect(QAccessibleInterface *iface, const QList<QWidget *> &skip, QList<Control> &controls)
{
    // Walks the accessibility tree depth first, so the controls are listed in the order the
    // interfaces give their children.
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface *child = iface->child(i);
        // A child may be missing or stand for something that is no widget, such as an item of a
        // view; the walk ends there for that branch.
        auto *widget = child ? qobject_cast<QWidget *>(child->object()) : nullptr;
        if (!widget || skip.contains(widget))
            continue;
        const auto *group = qobject_cast<QGroupBox *>(widget);
        const bool interactive = isInteractive(widget) || (group && !group->title().isEmpty());
        // Hidden controls are recorded too: they need a name like the others, but only those shown
        // take part in the search for shared names.
        if (interactive)
            controls.append({widget, announcedName(child, widget), !child->state().invisible});
        // A titled group box is recorded and entered as well. Other controls are not entered, so
        // the line edit inside a spin box is not reported as a second control.
        if (!interactive || group)
            collect(child, skip, controls);
    }
}

// Identifies a widget in a fault message. One without an object name is placed by its parent, for
// example "(unnamed in sideBar) (QToolButton)".
QString describe(const QWidget *widget)
{
    const QString name = widget->objectName().isEmpty()
        ? QStringLiteral("(unnamed in %1)").arg(widget->parentWidget() ? widget->parentWidget()->objectName() : QString())
        : widget->objectName();
    return QStringLiteral("%1 (%2)").arg(name, QLatin1String(widget->metaObject()->className()));
}

// The faults of one page: widgets without a name, group boxes not announced by their
// own title, names shared by controls shown together.
QStringList pageFaults(const QString &page, QWidget *root, const QList<QWidget *> &skip = {})
{
    // Works on the page as it stands: the caller must already have brought it to the front, since
    // visibility decides which names are compared.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(root);
    if (!iface)
        return {page + QStringLiteral(": no accessible interface")};
    QList<Control> controls;
    collect(iface, skip, controls);
    QStringList faults;
    // Without this a page on which the walk finds nothing would pass as faultless.
    if (controls.isEmpty())
        faults.append(page + QStringLiteral(": no controls found"));
    QMultiMap<QString, const QWidget *> shown;
    for (const Control &control : std::as_const(controls)) {
        // Qt's own helpers (the tool bar's extension button) are not ours to name.
        if (control.widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        // A nameless control is reported once and left out of the map, otherwise all nameless ones
        // would also be reported as sharing the empty name.
        if (control.name.isEmpty()) {
            faults.append(QStringLiteral("%1: %2 has no name").arg(page, describe(control.widget)));
            continue;
        }
        if (const auto *group = qobject_cast<QGroupBox *>(control.widget)) {
            // The title may hold a mnemonic while the announced name does not, so "&Parity" has to
            // be compared as "Parity".
            const QString title = stripped(group->title());
            if (control.name != title)
                faults.append(QStringLiteral("%1: %2 titled \"%3\" is announced as \"%4\"")
                                  .arg(page, describe(group), title, control.name));
        }
        // A plain group only names what it holds; a checkable one is a control itself.
        const auto *group = qobject_cast<QGroupBox *>(control.widget);
        // Controls that are hidden at the moment may repeat a name, as alternatives that are not
        // on screen together do.
        if (control.shown && (!group || group->isCheckable()))
            shown.insert(control.name, control.widget);
    }
    const QStringList names = shown.uniqueKeys();
    for (const QString &name : names) {
        const QList<const QWidget *> widgets = shown.values(name);
        if (widgets.size() < 2)
            continue;
        QStringList described;
        // QMultiMap::values() gives the latest insertion first; prepending restores the order in
        // which the controls were collected.
        for (const QWidget *widget : widgets)
            described.prepend(describe(widget));
        faults.append(QStringLiteral("%1: \"%2\" names %3").arg(page, name, described.join(QStringLiteral(", "))));
    }
    return faults;
}

// The widgets that were given a name of their own (setAccessibleName) below root.
QMap<QString, QString> ownNames(QWidget *root)
{
    // The key ends in the widget's address, which keeps apart widgets with the same description.
    // Keys from two calls therefore match only for widgets that lived through both.
    QMap<QString, QString> names;
    // findChildren() searches the whole subtree but leaves out root, so a name set on root itself
    // is not in the result.
    const auto widgets = root->findChildren<QWidget *>();
    for (const QWidget *widget : widgets) {
        // The tab bars' scroll buttons are named by Qt, in Qt's own translation.
        if (!widget->accessibleName().isEmpty() && !qobject_cast<const QTabBar *>(widget->parentWidget()))
            names.insert(describe(widget) + QLatin1Char('@') + QString::number(quintptr(widget), 16),
                         widget->accessibleName());
    }
    return names;
}

} // namespace

// Runs all pages against one main window, built in initTestCase(). Rows leave their tab and
// selection behind, so each page has to set up the state it needs and must not count on the row
// before it.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void pages_data();
    void pages();
    void namesFollowLanguage();

private:
    // Opens the property page of a tree item, named by its path below the server item.
    void select(const QString &path);
    QStringList faultsOf(const QString &page);

    // Declared before the window, so the folder is removed only after the window is gone.
    QTemporaryDir m_home;
    std::unique_ptr<MainWindow> m_window;
};

void TestAccessibility::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Has to come before the settings are loaded and saved below, so that what is looked up under
    // XDG_DATA_HOME lands in the temporary folder and not in the user's own data.
    qputenv("XDG_DATA_HOME", m_home.path().toLocal8Bit());
    // Holds only because main() creates an Application; with a plain QApplication the cast gives
    // null and the test case stops here.
    auto *app = qobject_cast<Application *>(QCoreApplication::instance());
    QVERIFY(app);
    app->loadTranslations();
    QAccessible::setActive(true);

    AppSettings *settings = AppSettings::instance();
    settings->load();
    settings->srv = QVariantMap{{QStringLiteral("ports"), demoPorts()}};
    settings->language = QStringLiteral("en_US");
    settings->dde_enabled = false;
    settings->opc_enabled = false;
    settings->opc_forced = false;
    settings->geometry.clear();
    // The window is built after this, so the demo tree and the English language are in place, in
    // memory and saved, when it starts.
    QVERIFY(settings->save());

    m_window = std::make_unique<MainWindow>(StartupOptions::parse({QStringLiteral("polvane")}));
    m_window->show();
    // Controls of a window not yet shown count as invisible, and the check for shared names would
    // then have nothing to compare.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    m_window->treeView()->expandAll();
}

void TestAccessibility::cleanupTestCase()
{
    // The window goes first, so its destructor cannot meet settings that are already destroyed.
    m_window.reset();
    AppSettings::destroyInstance();
}

void TestAccessibility::select(const QString &path)
{
    ServerModel *model = m_window->model();
    QModelIndex index = model->server_index();
    // Goes down one level per name: "TCP1/D2" finds the port below the server item, then the
    // device below the port. An empty path has no parts and leaves the server item selected, which
    // gives the root page.
    for (const QString &name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        QModelIndex found;
        // Stops at the first row with the name, so of two siblings named alike the upper one is
        // taken.
        for (int row = 0; row < model->rowCount(index) && !found.isValid(); ++row) {
            if (model->index(row, 0, index).data().toString() == name)
                found = model->index(row, 0, index);
        }
        index = found;
    }
    // A failed check records the failure and returns from this helper only; the caller carries on.
    QVERIFY2(index.isValid(), qPrintable(path));
    m_window->mainTabs()->setCurrentIndex(0);
    m_window->sideTabs()->setCurrentIndex(0);
    m_window->treeView()->setCurrentIndex(index);
    // Setting the current index does not emit activated(), so it is emitted by hand, as if the
    // user had opened the item.
    emit m_window->treeView()->activated(index);
}

// Brings the named page to the front and returns its faults. The names must match the rows of
// pages_data().
QStringList TestAccessibility::faultsOf(const QString &page)
{
    MainWindow *window = m_window.get();
    // The editor's current widget is asked for after select(), because the selection decides which
    // page that is.
    const auto itemPage = [&](const QString &path) {
        select(path);
        return pageFaults(page, window->itemEditor()->currentWidget());
    };
    if (page == QLatin1String("window")) {
        window->mainTabs()->setCurrentIndex(0);
        window->sideTabs()->setCurrentIndex(1);
        // The skipped widgets have rows of their own; what remains is the frame around them.
        return pageFaults(page, window,
                          {window->itemEditor(), window->scanWidget(), window->statisticsPage(),
                           window->trafficWindow(), window->logWindow()});
    }
    if (page == QLatin1String("root page"))
        return itemPage(QString());
    if (page == QLatin1String("RTU port page"))
        return itemPage(QStringLiteral("RTU1"));
    if (page == QLatin1String("TCP port page"))
        return itemPage(QStringLiteral("TCP1"));
    if (page == QLatin1String("device page"))
        return itemPage(QStringLiteral("TCP1/D2"));
    if (page == QLatin1String("tag page"))
        return itemPage(QStringLiteral("TCP1/D2/T1"));
    if (page == QLatin1String("statistics")) {
        window->mainTabs()->setCurrentIndex(0);
        window->sideTabs()->setCurrentWidget(window->statisticsPage());
        return pageFaults(page, window->statisticsPage());
    }
    if (page == QLatin1String("scanning")) {
        window->mainTabs()->setCurrentIndex(1);
        return pageFaults(page, window->scanWidget());
    }
    if (page == QLatin1String("traffic")) {
        window->mainTabs()->setCurrentWidget(window->trafficWindow());
        return pageFaults(page, window->trafficWindow());
    }
    if (page == QLatin1String("log")) {
        window->mainTabs()->setCurrentWidget(window->logWindow());
        return pageFaults(page, window->logWindow());
    }
    if (page == QLatin1String("help viewer")) {
        window->helpViewer()->show();
        const QStringList faults = pageFaults(page, window->helpViewer());
        // Hidden again so that the viewer does not stay open for the rows that follow.
        window->helpViewer()->hide();
        return faults;
    }
    if (page.startsWith(QLatin1String("settings"))) {
        // The dialog may live on the stack because the faults come back as plain strings that
        // outlast its widgets.
        SettingsDialog dialog(window);
        dialog.fill(*AppSettings::instance());
        auto *tabs = dialog.findChild<QTabWidget *>();
        if (!tabs)
            return {page + QStringLiteral(": no tabs")};
        // "settings" checks the first tab and "settings MQTT" the second; controls on the tab
        // behind are checked for a name but not for sharing one.
        tabs->setCurrentIndex(page.endsWith(QLatin1String("MQTT")) ? 1 : 0);
        dialog.show();
        return pageFaults(page, &dialog);
    }
    if (page == QLatin1String("add devices")) {
        DeviceAddDialog dialog(window);
        dialog.show();
        return pageFaults(page, &dialog);
    }
    if (page == QLatin1String("save as template")) {
        SaveAsTemplateDialog dialog(window);
        dialog.show();
        return pageFaults(page, &dialog);
    }
    // A row without a branch above fails instead of passing unchecked.
    return {page + QStringLiteral(": unknown page")};
}

void TestAccessibility::pages_data()
{
    QTest::addColumn<QString>("page");
    for (const char *page : {"window", "root page", "RTU port page", "TCP port page", "device page", "tag page",
                             "statistics", "scanning", "traffic", "log", "help viewer", "settings", "settings MQTT",
                             "add devices", "save as template"})
        QTest::newRow(page) << QString::fromLatin1(page);
}

void TestAccessibility::pages()
{
    QFETCH(QString, page);
    const QStringList faults = faultsOf(page);
    // The leading line break puts each fault on a line of its own in the test output.
    QVERIFY2(faults.isEmpty(), qPrintable(QLatin1Char('\n') + faults.join(QLatin1Char('\n'))));
}

// The names given to widgets are texts of the window: they are translated with it.
void TestAccessibility::namesFollowLanguage()
{
    MainWindow *window = m_window.get();
    // A dialog open while the language changes follows it too.
    SettingsDialog dialog(window);
    dialog.fill(*AppSettings::instance());
    const QList<QWidget *> roots{window, window->helpViewer()};
    QMap<QString, QString> english;
    for (QWidget *root : roots)
        english.insert(ownNames(root));
    // With no names to begin with, both comparisons below would hold without having tested
    // anything.
    QVERIFY(!english.isEmpty());

    QComboBox *selector = window->languageSelector();
    selector->setCurrentIndex(selector->findData(QStringLiteral("ru_RU")));
    // Reads the names afresh on each call, since the check below repeats it until the window has
    // caught up.
    const auto untranslated = [&] {
        QStringList left;
        QMap<QString, QString> now;
        for (QWidget *root : roots)
            now.insert(ownNames(root));
        for (auto it = english.cbegin(); it != english.cend(); ++it) {
            // A widget that is gone by now yields an empty string here, which differs from its
            // English name and so counts as translated.
            if (now.value(it.key()) == it.value())
                left.append(QStringLiteral("%1: \"%2\"").arg(it.key(), it.value()));
        }
        return left;
    };
    QTRY_VERIFY2(untranslated().isEmpty(), qPrintable(untranslated().join(QLatin1Char('\n'))));
    selector->setCurrentIndex(selector->findData(QStringLiteral("en_US")));
    // Equal sizes mean that every English name is back on the same widget. This also leaves the
    // shared window in the language it started with.
    QTRY_VERIFY(untranslated().size() == english.size());
}

// Written out instead of using QTEST_MAIN, because the window and initTestCase() need the
// program's own Application class.
int main(int argc, char **argv)
{
    Application app(argc, argv);
    TestAccessibility test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_accessibility.moc"
