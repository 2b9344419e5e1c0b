/*
 * Shows the MQTT publisher's settings as a form and reads them back: load() fills the widgets from
 * the application settings, settings() builds a new object from the widgets, and save() writes
 * that object out. Each edit passes through updateProblems(), which rebuilds the problem text and
 * emits changed(). Labels and browse buttons get their texts by position in retranslate(), so the
 * order in which build() creates them matters.
 */
#include "mqttsettingspage.h"

#include "base/dialogs.h"
#include "frame/appsettings.h"
#include "mqtt/mqttsettings.h"

#include <QtCore/QEvent>
#include <QtCore/QFileInfo>
#include <QtGui/QPalette>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QVBoxLayout>

MqttSettingsPage::MqttSettingsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MqttSettingsPage"));
    // build() comes first, since the next two calls write to widgets that it creates; a default
    // MqttSettings then gives the page defined contents before load() is called.
    build();
    retranslate();
    showSettings(MqttSettings());
}

MqttSettingsPage::~MqttSettingsPage() = default;

QLayout *MqttSettingsPage::fileRow(QLineEdit *edit, const QString &objectName)
{
    // A layout, not a widget: the edit stays beside its label, which names it.
    auto *layout = new QHBoxLayout;
    layout->addWidget(edit, 1);
    auto *browse = new QPushButton(this);
    browse->setObjectName(objectName);
    layout->addWidget(browse);
    // Appended in call order, which retranslate() relies on to pair each button with its
    // accessible name.
    m_browseButtons << browse;
    connect(browse, &QPushButton::clicked, this, [this, edit] {
        // The dialog starts in the folder of the path now entered; a cancelled dialog gives an
        // empty name, which leaves the edit as it was.
        const QString name = Dialogs::instance()->openFileName(this, tr("Choose a file"),
                                                               QFileInfo(edit->text()).path(), QString());
        if (!name.isEmpty())
            edit->setText(name);
    });
    return layout;
}

void MqttSettingsPage::build()
{
    const auto line = [this](const char *name) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QLatin1String(name));
        connect(edit, &QLineEdit::textChanged, this, &MqttSettingsPage::updateProblems);
        return edit;
    };
    const auto check = [this](const char *name) {
        auto *box = new QCheckBox(this);
        box->setObjectName(QLatin1String(name));
        connect(box, &QCheckBox::toggled, this, &MqttSettingsPage::updateProblems);
        return box;
    };
    m_enabled = check("enabledCheck");
    m_host = line("hostEdit");
    m_port = new QSpinBox(this);
    m_port->setObjectName(QStringLiteral("portSpin"));
    m_port->setRange(1, 65535);
    // Connected after setRange(), which already moves the value from 0 to 1 and would otherwise
    // count as an edit.
    connect(m_port, &QSpinBox::valueChanged, this, &MqttSettingsPage::updateProblems);
    m_clientId = line("clientIdEdit");
    m_prefix = line("prefixEdit");
    m_qos = new QComboBox(this);
    m_qos->setObjectName(QStringLiteral("qosCombo"));
    // The item data is the number settings() returns. The items must stay in the order 0, 1,
    // because showSettings() and retranslate() address them by index.
    m_qos->addItem(QString(), 0);
    m_qos->addItem(QString(), 1);
    connect(m_qos, &QComboBox::currentIndexChanged, this, &MqttSettingsPage::updateProblems);
    m_retain = check("retainCheck");
    m_onChange = check("onChangeCheck");
    m_userName = line("userNameEdit");
    m_passwordFile = line("passwordFileEdit");
    m_passwordVariable = line("passwordVariableEdit");
    m_caFile = line("caFileEdit");
    m_certFile = line("certFileEdit");
    m_keyFile = line("keyFileEdit");

    // Collects the labels in creation order: the host label gets index 0, the user name 5 and the
    // CA file 8, the same places their texts have in retranslate().
    const auto labelFor = [this](QWidget *buddy) {
        auto *label = new QLabel(this);
        label->setBuddy(buddy);
        m_labels << label;
        return label;
    };
    auto *form = new QFormLayout;
    const auto row = [form, labelFor](QWidget *field) { form->addRow(labelFor(field), field); };
    row(m_host);
    row(m_port);
    row(m_clientId);
    row(m_prefix);
    row(m_qos);
    // A check box carries its own text, so this row and the next take no label and do not count in
    // m_labels.
    form->addRow(m_retain);
    form->addRow(m_onChange);
    row(m_userName);
    // The field is a layout here, so the label's buddy has to be the edit inside it.
    form->addRow(labelFor(m_passwordFile), fileRow(m_passwordFile, QStringLiteral("passwordFileButton")));
    row(m_passwordVariable);

    m_tls = new QGroupBox(this);
    m_tls->setObjectName(QStringLiteral("tlsGroup"));
    // An unchecked group box disables its children, so the TLS files can be edited only with TLS
    // on; their texts stay and settings() still returns them.
    m_tls->setCheckable(true);
    connect(m_tls, &QGroupBox::toggled, this, &MqttSettingsPage::updateProblems);
    auto *tlsForm = new QFormLayout(m_tls);
    tlsForm->addRow(labelFor(m_caFile), fileRow(m_caFile, QStringLiteral("caFileButton")));
    tlsForm->addRow(labelFor(m_certFile), fileRow(m_certFile, QStringLiteral("certFileButton")));
    tlsForm->addRow(labelFor(m_keyFile), fileRow(m_keyFile, QStringLiteral("keyFileButton")));

    m_passwordNote = new QLabel(this);
    m_passwordNote->setWordWrap(true);
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("problemsLabel"));
    m_problems->setWordWrap(true);
    // A red that reads on the desktop's light and dark themes alike.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    // Lightness runs from 0 to 255; the colour is chosen once, from the palette the page has while
    // it is built.
    m_problems->setStyleSheet(dark ? QStringLiteral("color: #ff6e6e") : QStringLiteral("color: #b00020"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_enabled);
    layout->addLayout(form);
    layout->addWidget(m_tls);
    layout->addWidget(m_passwordNote);
    layout->addWidget(m_problems);
    layout->addStretch(1);
}

void MqttSettingsPage::retranslate()
{
    m_enabled->setText(tr("Publish the tags to an MQTT broker"));
    m_clientId->setPlaceholderText(tr("automatic: polvane-<host>-<process>"));
    m_qos->setItemText(0, tr("0: at most once"));
    m_qos->setItemText(1, tr("1: at least once"));
    m_retain->setText(tr("Retain values on the broker"));
    m_onChange->setText(tr("Publish only when a value or its quality changes (else after every poll)"));
    // Only a hint while the field is empty: settings() then returns an empty string, not this
    // name.
    m_passwordVariable->setPlaceholderText(QLatin1String(MqttSettings::DefaultPasswordVariable));
    m_tls->setTitle(tr("TLS"));
    const QStringList labels{tr("Host:"), tr("Port:"), tr("Client id:"), tr("Topic prefix:"), tr("Quality of service:"),
                             tr("User name:"), tr("Password file:"), tr("Password variable:"),
                             tr("CA file:"), tr("Client certificate:"), tr("Client key:")};
    // A row added in build() needs its text at the same place in the list, or the labels after it
    // get the wrong ones.
    for (int i = 0; i < m_labels.size() && i < labels.size(); ++i)
        m_labels.at(i)->setText(labels.at(i));
    // In the order of the file rows: password, CA, certificate, key.
    const QStringList browseNames{tr("Browse for the password file"), tr("Browse for the CA file"),
                                  tr("Browse for the client certificate"), tr("Browse for the client key")};
    for (int i = 0; i < m_browseButtons.size(); ++i) {
        // The list holds QWidget pointers, but only fileRow() fills it, and always with a
        // QPushButton, so the cast holds.
        auto *button = static_cast<QPushButton *>(m_browseButtons.at(i));
        button->setText(tr("Browse..."));
        // The buttons all show the same text, so the accessible name tells them apart; value()
        // gives an empty string for an index past the list.
        button->setAccessibleName(browseNames.value(i));
    }
    m_passwordNote->setText(tr("The password is never stored in the configuration. It is read from the "
                               "password file, which only its owner may read, or else from the "
                               "environment variable."));
    updateProblems();
}

void MqttSettingsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

// Each setter that changes a widget fires its signal, so changed() can be emitted several times
// with the form half filled. The closing updateProblems() judges the complete form, and emits
// changed() even if no widget changed.
void MqttSettingsPage::showSettings(const MqttSettings &s)
{
    m_enabled->setChecked(s.enabled);
    m_host->setText(s.host);
    // A port outside the valid range is moved to its nearer end: 0 becomes 1 and 70000 becomes
    // 65535.
    m_port->setValue(qBound(1, s.port, 65535));
    m_clientId->setText(s.clientId);
    m_prefix->setText(s.prefix);
    // Only a stored 1 selects the second entry; another value, such as 2, is shown as 0 and saved
    // as 0 later.
    m_qos->setCurrentIndex(s.qos == 1 ? 1 : 0);
    m_retain->setChecked(s.retain);
    m_onChange->setChecked(s.onChange);
    m_userName->setText(s.userName);
    m_passwordFile->setText(s.passwordFile);
    m_passwordVariable->setText(s.passwordVariable);
    m_tls->setChecked(s.tls);
    m_caFile->setText(s.caFile);
    m_certFile->setText(s.certFile);
    m_keyFile->setText(s.keyFile);
    m_keepAlive = s.keepAlive;
    updateProblems();
}

void MqttSettingsPage::load(const AppSettings &app)
{
    showSettings(MqttSettings::fromApp(app));
}

void MqttSettingsPage::save(AppSettings &app) const
{
    // problems() is not consulted here: a caller that wants to refuse unusable settings has to ask
    // first.
    settings().saveTo(app);
}

MqttSettings MqttSettingsPage::settings() const
{
    MqttSettings s;
    s.enabled = m_enabled->isChecked();
    s.host = m_host->text().trimmed();
    s.port = m_port->value();
    s.clientId = m_clientId->text().trimmed();
    s.prefix = m_prefix->text().trimmed();
    s.qos = m_qos->currentData().toInt();
    s.retain = m_retain->isChecked();
    s.onChange = m_onChange->isChecked();
    s.keepAlive = m_keepAlive;
    // Not trimmed, unlike the other text fields: spaces at either end stay part of the user name.
    s.userName = m_userName->text();
    s.passwordFile = m_passwordFile->text().trimmed();
    s.passwordVariable = m_passwordVariable->text().trimmed();
    s.tls = m_tls->isChecked();
    s.caFile = m_caFile->text().trimmed();
    s.certFile = m_certFile->text().trimmed();
    s.keyFile = m_keyFile->text().trimmed();
    return s;
}

QStringList MqttSettingsPage::problems() const
{
    const MqttSettings s = settings();
    return s.enabled ? s.problems() : QStringList();
}

void MqttSettingsPage::updateProblems()
{
    // The label is created after the fields that settings() reads, so a null pointer means build()
    // is still at work and some fields may not exist yet.
    if (!m_problems)
        return;
    m_problems->setText(problems().join(QLatin1Char('\n')));
    // Emitted even when the problem text stays the same, because an edit can change what
    // settings() returns without causing a problem.
    emit changed();
}
