/*
 * Fills the right side of the window's status bar and turns a choice in the language box into
 * languageChosen(). The widgets are made without texts; retranslate() and setCounts() supply them,
 * so both are needed after construction and after a language change. Changes the program makes to
 * the language box are kept silent, so that only a user's choice is announced.
 */
#include "mainstatusbar.h"

#include "app/application.h"
#include "frame/version.h"
#include "windows/clocklabel.h"

#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QMainWindow>
#include <QStatusBar>

MainStatusBar::MainStatusBar(QMainWindow *window)
    : QObject(window)
{
    m_countsLabel = new QLabel(window);
    m_countsLabel->setObjectName(QStringLiteral("countsLabel"));
    m_countsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_countsLabel->setIndent(50);
    m_versionLabel = new QLabel(window);
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    m_langSelector = new QComboBox(window);
    m_langSelector->setObjectName(QStringLiteral("langSelector"));
    // Assistive tools announce a combo box by its entry; the label tells what it chooses.
    m_langLabel = new QLabel(window);
    m_langLabel->setObjectName(QStringLiteral("langLabel"));
    m_langLabel->setBuddy(m_langSelector);
    fillLanguageSelector();
    // currentIndexChanged also fires when code changes the entry, which is why
    // fillLanguageSelector() and selectLanguage() block the box's signals.
    connect(m_langSelector, &QComboBox::currentIndexChanged, this,
            [this](int index) { emit languageChosen(m_langSelector->itemData(index).toString()); });
    m_clock = new ClockLabel(window, QString::fromLatin1(ClockFormat));
    m_clock->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Shown only when the program started without a session bus.
    m_busLabel = new QLabel(window);
    m_busLabel->setObjectName(QStringLiteral("busLabel"));
    QStatusBar *bar = window->statusBar();
    // Permanent widgets line up from left to right in the order they are added, which puts the
    // clock at the right edge.
    bar->addPermanentWidget(m_busLabel);
    m_busLabel->setVisible(false);
    bar->addPermanentWidget(m_countsLabel);
    bar->addPermanentWidget(m_versionLabel);
    bar->addPermanentWidget(m_langLabel);
    bar->addPermanentWidget(m_langSelector);
    bar->addPermanentWidget(m_clock);
}

// Each entry shows the language's own name, capitalised, and carries the key as its data: "ru_RU"
// is listed as "Русский". A locale without a native name is listed by its key. Without an
// Application instance the list stays empty.
void MainStatusBar::fillLanguageSelector()
{
    // Adding the first entry moves the current index from -1 to 0, which would otherwise be
    // announced as a choice.
    const QSignalBlocker blocker(m_langSelector);
    m_langSelector->clear();
    const auto *app = qobject_cast<Application *>(QCoreApplication::instance());
    const QStringList keys = app ? app->availableLanguages() : QStringList();
    for (const QString &key : keys) {
        const QLocale locale(key);
        QString name = locale.nativeLanguageName();
        if (!name.isEmpty())
            name[0] = name.at(0).toUpper();
        m_langSelector->addItem(name.isEmpty() ? key : name, key);
    }
}

void MainStatusBar::selectLanguage(const QString &key)
{
    const QSignalBlocker blocker(m_langSelector);
    // For a key that is not in the list findData() gives -1, and the box then shows no entry.
    m_langSelector->setCurrentIndex(m_langSelector->findData(key));
}

void MainStatusBar::setCounts(int ports, int devices, int tags)
{
    m_countsLabel->setText(tr("ports: %1, devices: %2, tags: %3").arg(ports).arg(devices).arg(tags));
}

void MainStatusBar::setBusMissing(bool missing)
{
    m_busLabel->setVisible(missing);
}

// The counts are not set here because their numbers are not kept; the window calls setCounts()
// again after a language change.
void MainStatusBar::retranslate()
{
    m_versionLabel->setText(tr("Version: %1").arg(QLatin1String(POLVANE_VERSION)));
    m_langLabel->setText(tr("Language:"));
    m_busLabel->setText(tr("No session bus: OPC and DDE are off"));
    m_busLabel->setAccessibleName(tr("Session bus"));
}
