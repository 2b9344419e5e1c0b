/*
 * Exercises the MQTT settings page without showing it, through child widgets found by their object
 * names. Settings travel from the map in the shared AppSettings instance into the widgets with
 * load() and back with save(), so a test can compare what went in with what came out. That map is
 * global to the process, so it is emptied after each test function and the instance is destroyed
 * at the end. Other tests change widgets directly and watch the problem list, its label and the
 * answers of a scripted file dialog.
 */
#include "mqtt/mqttsettingspage.h"

#include "base/scripteddialogs.h"
#include "frame/appsettings.h"
#include "mqtt/mqttsettings.h"

#include <QtTest/QtTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>

class TestMqttSettingsPage : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { AppSettings::instance()->mqtt.clear(); }
    void cleanupTestCase() { AppSettings::destroyInstance(); }
    void untouchedPageLeavesTheFileAlone();
    void loadShowsAndSaveKeepsEverything();
    void problemsShowWhileTyping();
    void browseFillsTheFileName();
};

void TestMqttSettingsPage::untouchedPageLeavesTheFileAlone()
{
    AppSettings &app = *AppSettings::instance();
    MqttSettingsPage page;
    page.load(app);
    QVERIFY(!page.findChild<QCheckBox *>(QStringLiteral("enabledCheck"))->isChecked());
    page.save(app);
    // Saving a page nobody edited must add no keys, not even default values.
    QVERIFY(app.mqtt.isEmpty());
}

void TestMqttSettingsPage::loadShowsAndSaveKeepsEverything()
{
    AppSettings &app = *AppSettings::instance();
    MqttSettings s;
    s.enabled = true;
    s.host = QStringLiteral("10.0.0.5");
    s.port = 8883;
    s.clientId = QStringLiteral("line-2");
    s.prefix = QStringLiteral("plant/line2");
    s.qos = 1;
    s.retain = false;
    s.onChange = false;
    s.keepAlive = 45; // not on the page: kept as loaded
    s.userName = QStringLiteral("plc");
    s.passwordFile = QStringLiteral("/etc/polvane/mqtt.pw");
    s.passwordVariable = QStringLiteral("LINE2_PW");
    s.tls = true;
    s.caFile = QStringLiteral("/etc/ssl/ca.pem");
    s.certFile = QStringLiteral("/etc/ssl/c.pem");
    s.keyFile = QStringLiteral("/etc/ssl/c.key");
    app.mqtt = s.toMap();

    MqttSettingsPage page;
    page.load(app);
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("hostEdit"))->text(), s.host);
    QCOMPARE(page.findChild<QSpinBox *>(QStringLiteral("portSpin"))->value(), 8883);
    QCOMPARE(page.findChild<QComboBox *>(QStringLiteral("qosCombo"))->currentIndex(), 1);
    QVERIFY(page.findChild<QGroupBox *>(QStringLiteral("tlsGroup"))->isChecked());
    QVERIFY(page.problems().isEmpty());

    // With the map emptied, whatever the comparison below finds must come from the page, including
    // the keep-alive of 45, which the page has to remember from load().
    app.mqtt.clear();
    page.save(app);
    QCOMPARE(MqttSettings::fromApp(app), s);

    // Edits reach the settings.
    page.findChild<QLineEdit *>(QStringLiteral("prefixEdit"))->setText(QStringLiteral("site3"));
    page.findChild<QComboBox *>(QStringLiteral("qosCombo"))->setCurrentIndex(0);
    page.findChild<QCheckBox *>(QStringLiteral("enabledCheck"))->setChecked(false);
    page.save(app);
    const MqttSettings back = MqttSettings::fromApp(app);
    QCOMPARE(back.prefix, QStringLiteral("site3"));
    QCOMPARE(back.qos, 0);
    QVERIFY(!back.enabled);
    // The settings carry only the name of a password file and of a variable; a password itself
    // must not end up in the map.
    QVERIFY(!app.mqtt.contains(QStringLiteral("password")));
}

void TestMqttSettingsPage::problemsShowWhileTyping()
{
    MqttSettingsPage page;
    auto *label = page.findChild<QLabel *>(QStringLiteral("problemsLabel"));
    auto *prefix = page.findChild<QLineEdit *>(QStringLiteral("prefixEdit"));
    prefix->setText(QStringLiteral("a/#"));
    // Off: nothing to complain about.
    QVERIFY(label->text().isEmpty());
    // Switching on has to judge text that is already there: # is an MQTT wildcard and not allowed
    // in a topic to publish to.
    page.findChild<QCheckBox *>(QStringLiteral("enabledCheck"))->setChecked(true);
    QVERIFY(label->text().contains(QLatin1String("a/#")));
    QCOMPARE(page.problems().size(), 1);
    prefix->setText(QStringLiteral("a/b"));
    QVERIFY(label->text().isEmpty());
    // The prefix is valid by now, so the single problem counted comes from TLS alone.
    page.findChild<QGroupBox *>(QStringLiteral("tlsGroup"))->setChecked(true);
    QCOMPARE(page.problems().size(), 1); // no CA file
}

void TestMqttSettingsPage::browseFillsTheFileName()
{
    ScriptedDialogs dialogs;
    // One answer is queued. The first click uses it up, and the second finds none left, which acts
    // as a cancel.
    dialogs.answerFile(QStringLiteral("/tmp/ca.pem"));
    MqttSettingsPage page;
    // The TLS files are there to choose only with TLS on.
    auto *tls = page.findChild<QGroupBox *>(QStringLiteral("tlsGroup"));
    QVERIFY(!page.findChild<QPushButton *>(QStringLiteral("caFileButton"))->isEnabled());
    // click() does nothing on a disabled button, and a checkable group box enables its children
    // only while it is checked.
    tls->setChecked(true);
    page.findChild<QPushButton *>(QStringLiteral("caFileButton"))->click();
    QCOMPARE(dialogs.count(QStringLiteral("open")), 1);
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("caFileEdit"))->text(), QStringLiteral("/tmp/ca.pem"));
    // Cancelled: the name stays.
    page.findChild<QPushButton *>(QStringLiteral("caFileButton"))->click();
    QCOMPARE(page.findChild<QLineEdit *>(QStringLiteral("caFileEdit"))->text(), QStringLiteral("/tmp/ca.pem"));
}

// Widgets need a QApplication, which this macro creates.
QTEST_MAIN(TestMqttSettingsPage)
#include "tst_mqttsettingspage.moc"
