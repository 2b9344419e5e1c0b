#pragma once

#include <QApplication>
#include <QMap>
#include <QString>
#include <QStringList>

class QTranslator;

// The application object: the toolkit's GUI application plus the table of loaded
// user-interface translations, keyed by locale (en_US, ru_RU, ...). Each widget
// library carries its own translation files ("editors_ru_ru.qm" beside
// "ru_ru.qm"); a language is every file of its locale installed together.
class Application : public QApplication
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Application)

public:
    Application(int &argc, char **argv);
    ~Application() override;

    // Loads every readable "*_*.qm" file of a folder, in name order; a file whose
    // name was loaded before replaces the earlier one. Files that do not load are skipped.
    void loadTranslations(const QString &folder = QStringLiteral(":/lang"));
    QStringList availableLanguages() const;
    QString currentLanguage() const { return m_currentLanguage; }

    // "en_us.qm" -> "en_US"; an empty key for names without a language and country.
    static QString localeKey(const QString &fileName);

public slots:
    // Installs the translation of a locale key; an unknown key leaves the program
    // untranslated (English, the source language).
    void setLanguage(const QString &locale);

private:
    // locale key -> file name -> translator
    QMap<QString, QMap<QString, QTranslator *>> m_translators;
    QList<QTranslator *> m_installed;
    QString m_currentLanguage;
};
