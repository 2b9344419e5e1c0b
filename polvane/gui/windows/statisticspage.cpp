#include "statisticspage.h"
#include "fixedfont.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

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
