#pragma once

#include <QObject>

class ClockLabel;
class QComboBox;
class QLabel;
class QMainWindow;

// The permanent widgets of the window's status bar: the missing session bus (shown
// only then), the configuration's counts, the version, the language selector and
// the clock. The mode line is the window's temporary message.
class MainStatusBar : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainStatusBar)

public:
    static constexpr const char *ClockFormat = "yyyy.MM.ddThh:mm:ss";

    // Adds the widgets to window's status bar; the languages offered are those the
    // application has translations for.
    explicit MainStatusBar(QMainWindow *window);

    void retranslate();
    void setCounts(int ports, int devices, int tags);
    void setBusMissing(bool missing);
    // Shows the language without announcing a choice.
    void selectLanguage(const QString &key);

    QLabel *countsLabel() const { return m_countsLabel; }
    QComboBox *languageSelector() const { return m_langSelector; }
    ClockLabel *clock() const { return m_clock; }

signals:
    // The user chose the language with this key ("ru_RU").
    void languageChosen(const QString &key);

private:
    void fillLanguageSelector();

    QLabel *m_busLabel = nullptr;
    QLabel *m_countsLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_langLabel = nullptr;
    QComboBox *m_langSelector = nullptr;
    ClockLabel *m_clock = nullptr;
};
