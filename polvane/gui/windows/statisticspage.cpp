/*
 * Joins a page that displays the statistics report with a feed that decides when to renew it. The
 * timer, the engine's processed requests and the Update button all lead to refresh(), which builds
 * a report from the engine's port threads and gives it to the page. The pause state lives only in
 * the page's checkable button and holds back all three, while Save still works. applySettings()
 * sets the period that start() uses, so it belongs before it.
 */
#include "statisticspage.h"
#include "fixedfont.h"
#include "textfile.h"

#include "base/dialogs.h"
#include "engine/engine.h"
#include "engine/statistics.h"
#include "frame/appsettings.h"

#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <limits>

StatisticsPage::StatisticsPage(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("statisticsPage"));
    m_view = new QPlainTextEdit(this);
    m_view->setObjectName(QStringLiteral("statTextEdit"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_view->setFont(fixedFont());

    m_pause = new QPushButton(this);
    m_pause->setObjectName(QStringLiteral("b_stat_pause"));
    m_pause->setCheckable(true);
    m_update = new QPushButton(this);
    m_update->setObjectName(QStringLiteral("b_stat_update"));
    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("b_stat_save"));

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_pause);
    buttons->addWidget(m_update);
    buttons->addWidget(m_save);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_view);
    layout->addLayout(buttons);
    retranslate();
}

StatisticsPage::~StatisticsPage() = default;

bool StatisticsPage::isPaused() const
{
    return m_pause->isChecked();
}

QString StatisticsPage::text() const
{
    return m_view->toPlainText();
}

bool StatisticsPage::setReport(const QString &report)
{
    if (isPaused())
        return false;
    QScrollBar *bar = m_view->verticalScrollBar();
    // Replacing the text resets the scroll position, so it is put back afterwards; the bar limits
    // it to the new range if the report got shorter.
    const int position = bar->value();
    m_view->setPlainText(report);
    bar->setValue(position);
    return true;
}

void StatisticsPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

void StatisticsPage::retranslate()
{
    m_view->setAccessibleName(tr("Statistics"));
    m_pause->setText(tr("&Pause"));
    m_update->setText(tr("&Update"));
    m_save->setText(tr("&Save"));
}

// The feed is a child of the page and is destroyed with it.
StatisticsFeed::StatisticsFeed(StatisticsPage *page, Engine *engine, QWidget *window)
    : QObject(page)
    , m_page(page)
    , m_engine(engine)
    , m_window(window)
{
    m_timer.setObjectName(QStringLiteral("statisticsTimer"));
    connect(&m_timer, &QTimer::timeout, this, &StatisticsFeed::onTimeout);
    connect(m_engine, &Engine::requestsProcessed, this, &StatisticsFeed::onRequestsProcessed);
    connect(m_page->updateButton(), &QPushButton::clicked, this, &StatisticsFeed::refresh);
    connect(m_page->saveButton(), &QPushButton::clicked, this, &StatisticsFeed::save);
}

void StatisticsFeed::applySettings()
{
    // A negative period leaves the timer's interval as it was, and start() then does not start the
    // timer.
    m_interval = AppSettings::instance()->statisticsInterval();
    // A period of zero would refresh on every idle turn of the event loop; the record
    // keeps the period as the file had it.
    if (m_interval >= 0) {
        m_interval = qMax(m_interval, int(MinimumInterval));
        m_timer.setInterval(m_interval);
    }
}

void StatisticsFeed::start()
{
    m_running = true;
    m_counter = 0;
    if (AppSettings::instance()->update_stat_by_timer && m_interval >= 0)
        m_timer.start();
}

void StatisticsFeed::stop()
{
    // Requests still reported after this are ignored because of the flag; the Update button keeps
    // working, since refresh() does not look at it.
    m_running = false;
    m_timer.stop();
}

void StatisticsFeed::onTimeout()
{
    count(true);
}

void StatisticsFeed::count(bool tick)
{
    if (!m_running)
        return;
    ++m_counter;
    const AppSettings *settings = AppSettings::instance();
    // A timer tick refreshes whatever the counter says; requests do so only when the timer mode is
    // off and enough of them have come in.
    if (tick || (!settings->update_stat_by_timer && m_counter >= settings->update_stat_counter)) {
        refresh();
        m_counter = 0;
    }
}

void StatisticsFeed::onRequestsProcessed(quint64 count)
{
    // The engine gathers the requests of a burst into one delivery: the counter takes
    // them all, and the view is refreshed once for the burst.
    if (!m_running || count == 0)
        return;
    // count() below adds the last request itself, hence the minus one. With update_stat_counter at
    // 10, a burst of 4 brings the counter to 4, and a further 7 bring it to 11: one refresh, then
    // back to 0. The cap keeps the value within int.
    m_counter += int(qMin<quint64>(count - 1, quint64(std::numeric_limits<int>::max() / 2)));
    // The parameter hides the method of the same name, so this-> is needed.
    this->count(false);
}

void StatisticsFeed::refresh()
{
    // setReport() would refuse the text anyway; testing here spares building the report.
    if (m_page->isPaused())
        return;
    m_page->setReport(Statistics::report(QDateTime::currentDateTime(), m_engine->portThreads()));
}

void StatisticsFeed::save()
{
    const QString path = Dialogs::instance()->saveFileName(m_window, tr("Save As.."), QDir::currentPath(), QString());
    if (path.isEmpty())
        return;
    // Writes the text on view, not a fresh report, so a paused page is saved as the user sees it.
    TextFile::save(m_window, path, m_page->text());
}
