/*
 * Loads translation files into a table by locale and file name, and installs all files of one
 * locale at a time. m_translators owns the translators, while m_installed only lists those Qt
 * currently uses, so a translator must leave Qt and that list before it is deleted.
 */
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
    // Translators are taken out of Qt before the deletes below, while the QApplication base still
    // exists.
    for (QTranslator *translator : std::as_const(m_installed))
        removeTranslator(translator);
    for (const auto &files : std::as_const(m_translators))
        qDeleteAll(files);
}

QString Application::localeKey(const QString &fileName)
{
    const QStringList pieces = QFileInfo(fileName).completeBaseName().split(QLatin1Char('_'));
    if (pieces.size() < 2)
        return QString();
    // Only the last two pieces count: "editors_ru_ru" splits into editors, ru, ru and gives
    // "ru_RU", the same key as "ru_ru".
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
        QMap<QString, QTranslator *> &ofLocale = m_translators[key];
        if (QTranslator *previous = ofLocale.value(file.fileName())) {
            // A replaced translator may be in use, so it is uninstalled before the delete. Its
            // successor is installed by the next setLanguage().
            if (m_installed.removeOne(previous))
                removeTranslator(previous);
            delete previous;
        }
        ofLocale.insert(file.fileName(), translator);
    }
}

QStringList Application::availableLanguages() const
{
    return m_translators.keys();
}

void Application::setLanguage(const QString &locale)
{
    for (QTranslator *translator : std::as_const(m_installed))
        removeTranslator(translator);
    m_installed.clear();
    const auto found = m_translators.constFind(locale);
    if (found == m_translators.constEnd())
        return;
    // Files go in by name order, and Qt searches the last installed translator first, so a later
    // name wins where two translate the same text.
    for (QTranslator *translator : *found) {
        installTranslator(translator);
        m_installed.append(translator);
    }
    m_currentLanguage = locale;
}
