#include "application.h"

#include <QDir>
#include <QFileInfo>
#include <QTranslator>

Application::Application(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

Application::~Application()
{
    if (m_installed)
        removeTranslator(m_installed);
    qDeleteAll(m_translators);
}

QString Application::localeKey(const QString &fileName)
{
    const QStringList pieces = QFileInfo(fileName).completeBaseName().split(QLatin1Char('_'));
    if (pieces.size() < 2)
        return QString();
    return pieces.at(pieces.size() - 2).toLower() + QLatin1Char('_') + pieces.last().toUpper();
}

void Application::loadTranslations(const QString &folder)
{
    const QDir dir(folder);
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*_*.qm")},
                                                  QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &file : files) {
        auto *translator = new QTranslator;
        if (!translator->load(file.filePath())) {
            delete translator;
            continue;
        }
        const QString key = localeKey(file.fileName());
        if (QTranslator *previous = m_translators.value(key)) {
            if (previous == m_installed) {
                removeTranslator(previous);
                m_installed = nullptr;
            }
            delete previous;
        }
        m_translators.insert(key, translator);
    }
}

QStringList Application::availableLanguages() const
{
    return m_translators.keys();
}

void Application::setLanguage(const QString &locale)
{
    if (m_installed) {
        removeTranslator(m_installed);
        m_installed = nullptr;
    }
    QTranslator *translator = m_translators.value(locale);
    if (!translator)
        return;
    installTranslator(translator);
    m_installed = translator;
    m_currentLanguage = locale;
}
