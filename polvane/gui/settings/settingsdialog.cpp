/*
 * Builds the settings dialog in code and moves values between its widgets and the AppSettings in
 * m_settings. The constructor creates the widgets first and sets their texts afterwards; fill()
 * then takes over a set of settings and shows it. OK leads to accept(), which reads the widgets
 * back into m_settings before the dialog closes, while Cancel bypasses that step. The MQTT page
 * takes part through its own load() and save() on the same settings. Texts are kept apart from
 * construction so that a language change can set them again without touching what the user
 * entered.
 */
#include "settingsdialog.h"

#include "mqtt/mqttsettingspage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Creates a widget under its parent, which then owns it, and gives it the object name that
// findChild() and style sheets match. T must be constructible from a parent pointer alone.
template<typename T>
T *named(QWidget *parent, const char *name)
{
    auto *widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// The entries looked for and written in log_flags. They are not translated, unlike the check box
// captions, so stored flags don't depend on the language.
const QString Err = QStringLiteral("ERR");
const QString Warn = QStringLiteral("WARN");
const QString Info = QStringLiteral("INFO");

} // namespace

// The widgets must exist before retranslate(), which uses their pointers unchecked. No setting is
// shown yet: without a fill() first, accept() would read back the initial widget states, such as
// cleared check boxes.
SettingsDialog::SettingsDialog(QWidget *parent)
    : QDialog(parent)
    , m_settings(*AppSettings::instance())
{
    setObjectName(QStringLiteral("SettingsDialog"));
    buildWidgets();
    retranslate();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::buildWidgets()
{
    m_logGroup = named<QGroupBox>(this, "groupBox_5");
    m_err = named<QCheckBox>(m_logGroup, "b_dbg_err");
    m_warn = named<QCheckBox>(m_logGroup, "b_dbg_warn");
    m_info = named<QCheckBox>(m_logGroup, "b_dbg_info");
    auto *logLayout = new QHBoxLayout(m_logGroup);
    logLayout->addWidget(m_err);
    logLayout->addWidget(m_warn);
    logLayout->addWidget(m_info);
    logLayout->addStretch(1);

    m_protocolGroup = named<QGroupBox>(this, "groupBox_2");
    m_dde = named<QCheckBox>(m_protocolGroup, "ddeEnabledCheckBox");
    m_opc = named<QCheckBox>(m_protocolGroup, "opcEnabledCheckbox");
    auto *protocolLayout = new QHBoxLayout(m_protocolGroup);
    protocolLayout->addWidget(m_dde);
    protocolLayout->addWidget(m_opc);
    protocolLayout->addStretch(1);

    m_statGroup = named<QGroupBox>(this, "groupBox");
    m_byTimer = named<QRadioButton>(m_statGroup, "byTimerButton");
    m_timer = named<QTimeEdit>(m_statGroup, "updateTimerEdit");
    m_timer->setDisplayFormat(QString::fromLatin1(AppSettings::TimerFormat));
    m_everyNth = named<QRadioButton>(m_statGroup, "everyNthRequestButton");
    m_counter = named<QSpinBox>(m_statGroup, "requestCountEdit");
    // The lower bound keeps the request count from being zero; setValue() moves a value outside
    // the range to the nearest bound.
    m_counter->setRange(1, 999999999);
    // Neither mode is chosen at this point, so both editors start disabled. The two buttons share
    // a parent and exclude each other, so checking one unchecks the other, and the two toggled
    // signals leave just the chosen mode's editor enabled.
    m_timer->setEnabled(false);
    m_counter->setEnabled(false);
    connect(m_byTimer, &QRadioButton::toggled, m_timer, &QWidget::setEnabled);
    connect(m_everyNth, &QRadioButton::toggled, m_counter, &QWidget::setEnabled);
    auto *statLayout = new QGridLayout(m_statGroup);
    statLayout->addWidget(m_byTimer, 0, 0);
    statLayout->addWidget(m_timer, 0, 1);
    statLayout->addWidget(m_everyNth, 1, 0);
    statLayout->addWidget(m_counter, 1, 1);

    m_miscGroup = named<QGroupBox>(this, "groupBox_6");
    m_logging = named<QCheckBox>(m_miscGroup, "enableLoggingCheckBox");
    m_modbusLogLabel = named<QLabel>(m_miscGroup, "label");
    m_modbusLogMode = named<QComboBox>(m_miscGroup, "modbusLogModeCombo");
    // The item data holds the setting's value; the caption stays empty until retranslate() fills
    // it by index. The order of the items here must therefore match the indexes used there.
    m_modbusLogMode->addItem(QString(), 0);
    m_modbusLogMode->addItem(QString(), 1);
    m_tagViewLabel = named<QLabel>(m_miscGroup, "label_2");
    m_tagViewMode = named<QComboBox>(m_miscGroup, "tagViewModeCombo");
    m_tagViewMode->addItem(QString(), 0);
    m_tagViewMode->addItem(QString(), 1);
    m_modbusLogLabel->setBuddy(m_modbusLogMode);
    m_tagViewLabel->setBuddy(m_tagViewMode);
    m_runCollapsed = named<QCheckBox>(m_miscGroup, "runCollapsedCheckBox");
    m_clearQueue = named<QCheckBox>(m_miscGroup, "clearQueueCheckBox");
    auto *miscLayout = new QGridLayout(m_miscGroup);
    miscLayout->addWidget(m_logging, 0, 0, 1, 2);
    miscLayout->addWidget(m_modbusLogLabel, 1, 0);
    miscLayout->addWidget(m_modbusLogMode, 1, 1);
    miscLayout->addWidget(m_tagViewLabel, 2, 0);
    miscLayout->addWidget(m_tagViewMode, 2, 1);
    miscLayout->addWidget(m_runCollapsed, 3, 0, 1, 2);
    miscLayout->addWidget(m_clearQueue, 4, 0, 1, 2);

    m_buttons = named<QDialogButtonBox>(this, "buttonBox");
    m_buttons->setOrientation(Qt::Horizontal);
    m_buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    // The program's own settings on the first tab, the MQTT publisher's on the second.
    auto *general = new QWidget;
    general->setObjectName(QStringLiteral("generalPage"));
    auto *generalLayout = new QVBoxLayout(general);
    generalLayout->addWidget(m_logGroup);
    generalLayout->addWidget(m_protocolGroup);
    generalLayout->addWidget(m_statGroup);
    generalLayout->addWidget(m_miscGroup);
    generalLayout->addStretch(1);
    m_mqttPage = new MqttSettingsPage;
    m_tabs = named<QTabWidget>(this, "settingsTabs");
    // The tab widget takes ownership of both pages, which were created without a parent. Their
    // order matters, as retranslate() titles them by index.
    m_tabs->addTab(general, QString());
    m_tabs->addTab(m_mqttPage, QString());

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
}

// Selects by stored value instead of position. For a value that no item carries, findData() gives
// -1 and the box is left with no selection, which accept() handles.
void SettingsDialog::selectData(QComboBox *combo, int data)
{
    combo->setCurrentIndex(combo->findData(data));
}

void SettingsDialog::fill(const AppSettings &s)
{
    // The whole set is taken over, so settings without a widget here keep their values when
    // accept() writes the others back.
    m_settings = s;
    m_clearQueue->setChecked(s.clear_queue);
    m_logging->setChecked(s.log_file_enabled);
    m_err->setChecked(s.log_flags.contains(Err));
    m_warn->setChecked(s.log_flags.contains(Warn));
    m_info->setChecked(s.log_flags.contains(Info));
    m_dde->setChecked(s.dde_enabled);
    m_opc->setChecked(s.opc_enabled);
    m_runCollapsed->setChecked(s.start_collapsed);
    if (s.update_stat_by_timer)
        m_byTimer->setChecked(true);
    else
        m_everyNth->setChecked(true);
    // An invalid time is shown as 00:00, because setTime() ignores invalid values and the editor
    // would keep its earlier time.
    m_timer->setTime(s.update_stat_timer.isValid() ? s.update_stat_timer : QTime(0, 0));
    m_counter->setValue(s.update_stat_counter);
    selectData(m_modbusLogMode, s.modbus_logging_mode);
    selectData(m_tagViewMode, s.rt_tag_view_mode ? 1 : 0);
    m_mqttPage->load(s);
}

// Everything is collected before the base class call, since that ends the dialog and announces
// acceptance; whoever reacts to it finds m_settings complete.
void SettingsDialog::accept()
{
    m_settings.clear_queue = m_clearQueue->isChecked();
    m_settings.log_file_enabled = m_logging->isChecked();
    // Cleared first because the flags are appended: the list would otherwise gain duplicates and
    // keep flags whose boxes were unchecked.
    m_settings.log_flags.clear();
    if (m_err->isChecked())
        m_settings.log_flags.append(Err);
    if (m_warn->isChecked())
        m_settings.log_flags.append(Warn);
    if (m_info->isChecked())
        m_settings.log_flags.append(Info);
    m_settings.dde_enabled = m_dde->isChecked();
    m_settings.opc_enabled = m_opc->isChecked();
    m_settings.start_collapsed = m_runCollapsed->isChecked();
    m_settings.update_stat_by_timer = m_byTimer->isChecked();
    m_settings.update_stat_timer = m_timer->time();
    m_settings.update_stat_counter = m_counter->value();
    // With no selection the mode becomes 0. A stored 7, for example, matches neither item, leaves
    // index -1 in fill(), and is saved as 0 on OK.
    m_settings.modbus_logging_mode = m_modbusLogMode->currentIndex() >= 0 ? m_modbusLogMode->currentData().toInt() : 0;
    // Item data 1 means true; both item 0 and an empty selection give false.
    m_settings.rt_tag_view_mode = m_tagViewMode->currentIndex() >= 0 && m_tagViewMode->currentData().toInt() == 1;
    m_mqttPage->save(m_settings);
    QDialog::accept();
}

// Qt sends LanguageChange when a translator is installed or removed, so an open dialog changes its
// language at once.
void SettingsDialog::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

// Sets texts only and may run any number of times; selections and entered values survive. A new
// caption belongs here, or it won't follow a language change.
void SettingsDialog::retranslate()
{
    setWindowTitle(tr("Settings"));
    m_tabs->setTabText(0, tr("General"));
    m_tabs->setTabText(1, tr("MQTT"));
    m_logGroup->setTitle(tr("Log flags"));
    m_err->setText(tr("ERR"));
    m_warn->setText(tr("WARN"));
    m_info->setText(tr("INFO"));
    m_protocolGroup->setTitle(tr("Protocols"));
    m_dde->setText(tr("DDE Enabled"));
    m_opc->setText(tr("OPC enabled"));
    m_statGroup->setTitle(tr("Statistic update"));
    m_byTimer->setText(tr("By timer"));
    m_everyNth->setText(tr("Every Nth request"));
    // Each editor stands beside its mode's button; the group would name both alike.
    m_timer->setAccessibleName(tr("Update interval"));
    m_counter->setAccessibleName(tr("Requests per update"));
    m_miscGroup->setTitle(tr("Misc"));
    m_logging->setText(tr("Enable logging to file"));
    m_modbusLogLabel->setText(tr("Modbus traffic log:"));
    m_modbusLogMode->setItemText(0, tr("All messages"));
    m_modbusLogMode->setItemText(1, tr("Error messages"));
    m_tagViewLabel->setText(tr("Tag table view:"));
    m_tagViewMode->setItemText(0, tr("Full"));
    m_tagViewMode->setItemText(1, tr("Compact"));
    m_runCollapsed->setText(tr("Run collapsed in tray in server mode"));
    m_clearQueue->setText(tr("Clear request queue if time exceeds"));
}
