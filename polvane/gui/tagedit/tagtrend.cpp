/*
 * Records the recent values of one tag in a ring buffer and paints them as a curve with axes and
 * shaded gaps. Showing the widget connects it to the tag's valueChanged signal and hiding it
 * disconnects; a received value is stamped with the clock and passed to addSample(), which
 * requests a repaint. paintEvent() copies the ring oldest first, fits the value axis to the good
 * samples in view and draws from that copy. Ring order, not the time stamps, decides which sample
 * is newest, so samples have to be added in time order.
 */
#include "tagtrend.h"

#include "config/tag.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// A "nice" step (1, 2 or 5 times a power of ten) giving about `ticks` ticks over range.
double tickStep(double range, int ticks)
{
    // log10 needs a positive argument, so an empty range gets a step of 1.
    if (range <= 0 || ticks <= 0)
        return 1;
    // For a range of 7 and 4 ticks raw is 1.75, power 1 and f 1.75, which gives a step of 2; a
    // range of 32 gives f = 8 and a step of 10.
    const double raw = range / ticks;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / power;
    return (f < 1.5 ? 1 : f < 3.5 ? 2 : f < 7.5 ? 5 : 10) * power;
}

} // namespace

TagTrend::TagTrend(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("tagTrend"));
    setMinimumHeight(90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

TagTrend::~TagTrend() = default;

void TagTrend::setTag(Tag *tag)
{
    // Setting the same tag again keeps its samples if it is still connected, or if the widget is
    // hidden and showEvent() will connect it later.
    if (tag == m_tag && (m_connection || !isVisible()))
        return;
    follow(false);
    m_tag = tag;
    clear();
    if (isVisible())
        follow(true);
}

Tag *TagTrend::tag() const
{
    return m_tag;
}

void TagTrend::setCapacity(int samples)
{
    // The ring may be rotated, so the samples are copied out in order and added again, dropping
    // the oldest: with 5 kept and a new capacity of 3 the loop starts at index 2. Bad samples go
    // back as invalid values and stay gaps.
    const QVector<Sample> kept = this->samples();
    m_capacity = qMax(2, samples);
    m_ring.clear();
    m_first = 0;
    m_count = 0;
    for (qsizetype i = qMax<qsizetype>(0, kept.size() - m_capacity); i < kept.size(); ++i) {
        const Sample &s = kept.at(i);
        addSample(s.good ? QVariant(s.value) : QVariant(), s.msecs);
    }
}

void TagTrend::setSpanMs(int ms)
{
    m_spanMs = qMax(1000, ms);
    update();
}

QVector<TagTrend::Sample> TagTrend::samples() const
{
    QVector<Sample> out;
    out.reserve(m_count);
    // m_first stays 0 until the ring is full, so the same index formula serves a partly filled
    // ring; an empty one never reaches the modulo.
    for (int i = 0; i < m_count; ++i)
        out.append(m_ring.at((m_first + i) % m_ring.size()));
    return out;
}

void TagTrend::clear()
{
    m_ring.clear();
    m_first = 0;
    m_count = 0;
    update();
}

void TagTrend::addSample(const QVariant &value, qint64 msecs)
{
    Sample sample;
    sample.msecs = msecs;
    sample.good = value.isValid() && !value.isNull();
    if (sample.good) {
        bool ok = true;
        if (value.typeId() == QMetaType::Bool)
            sample.value = value.toBool() ? 1 : 0;
        else
            sample.value = value.toDouble(&ok);
        // Text that is no number, NaN and infinity become gaps too, which keeps them out of the
        // axis scaling.
        sample.good = ok && std::isfinite(sample.value);
    }
    if (m_ring.size() < m_capacity) {
        m_ring.append(sample);
        ++m_count;
    } else {
        // A full ring overwrites its oldest sample: with capacity 3 and m_first 0 the new one
        // lands at index 0 and index 1 becomes the oldest.
        m_ring[m_first] = sample;
        m_first = (m_first + 1) % m_capacity;
    }
    update();
}

QSize TagTrend::sizeHint() const
{
    return {360, 140};
}

QSize TagTrend::minimumSizeHint() const
{
    return {160, 90};
}

void TagTrend::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    follow(true);
}

void TagTrend::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    follow(false);
}

void TagTrend::follow(bool on)
{
    // Dropping the old connection first means that repeated show events cannot connect twice and
    // record values double.
    if (m_connection) {
        disconnect(m_connection);
        m_connection = {};
    }
    if (on && m_tag)
        m_connection = connect(m_tag, &Tag::valueChanged, this, &TagTrend::onValueChanged);
}

void TagTrend::onValueChanged(const QVariant &value)
{
    addSample(value, QDateTime::currentMSecsSinceEpoch());
}

void TagTrend::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Base));

    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("-0000.00")) + 6;
    const int bottom = fm.height() + 4;
    // Room above the plot for half a label: the top value's label is centred on it.
    const QRect plot = rect().adjusted(left, fm.height() / 2 + 2, -6, -bottom);
    if (plot.width() < 10 || plot.height() < 10)
        return;
    p.setPen(pal.color(QPalette::Mid));
    p.drawRect(plot);

    const QVector<Sample> all = samples();
    // The right edge is the newest sample's time, so the picture stands still while no values
    // arrive.
    const qint64 end = all.isEmpty() ? QDateTime::currentMSecsSinceEpoch() : all.last().msecs;
    const qint64 start = end - m_spanMs;

    double lo = 0, hi = 0;
    bool any = false;
    for (const Sample &s : all) {
        if (s.msecs < start || !s.good)
            continue;
        lo = any ? qMin(lo, s.value) : s.value;
        hi = any ? qMax(hi, s.value) : s.value;
        any = true;
    }
    // A flat or missing curve gets padding so that yOf() does not divide by zero. A constant 50
    // gives 45 to 55, then a step of 2, and rounding outwards makes the axis 44 to 56.
    if (!any || hi - lo < 1e-12) {
        const double pad = any ? qMax(std::fabs(lo) * 0.1, 1.0) : 1.0;
        lo -= pad;
        hi += pad;
    }
    const double step = tickStep(hi - lo, 4);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;

    auto xOf = [&](qint64 t) { return plot.left() + double(t - start) * plot.width() / m_spanMs; };
    auto yOf = [&](double v) { return plot.bottom() - (v - lo) * plot.height() / (hi - lo); };

    // Value axis.
    p.setPen(pal.color(QPalette::Text));
    // The extra half step keeps the top tick when repeated addition drifts slightly above hi.
    for (double v = lo; v <= hi + step / 2; v += step) {
        const int y = qRound(yOf(v));
        p.setPen(pal.color(QPalette::Midlight));
        p.drawLine(plot.left(), y, plot.right(), y);
        p.setPen(pal.color(QPalette::Text));
        p.drawText(QRect(0, y - fm.height() / 2, left - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(std::fabs(v) < step / 1e6 ? 0.0 : v, 'g', 6));
    }
    // Time axis: a tick every minute, labelled with the local time.
    const qint64 minute = 60 * 1000;
    // Spans of up to two minutes get a tick every 15 seconds instead.
    const qint64 tickMs = m_spanMs <= 2 * minute ? 15 * 1000 : minute;
    // Ticks lie on multiples of tickMs, so they keep their clock times as the window moves. The
    // first is the next multiple after start: 61000 with 15000 gives 75000.
    for (qint64 t = (start / tickMs + 1) * tickMs; t <= end; t += tickMs) {
        const int x = qRound(xOf(t));
        p.setPen(pal.color(QPalette::Midlight));
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setPen(pal.color(QPalette::Text));
        const QString label = QDateTime::fromMSecsSinceEpoch(t).toString(QStringLiteral("hh:mm:ss"));
        const int w = fm.horizontalAdvance(label);
        if (x - w / 2 >= plot.left() - left / 2 && x + w / 2 <= width())
            p.drawText(x - w / 2, plot.bottom() + fm.ascent() + 2, label);
    }

    // Bad stretches: from a sample without value to the next good one.
    const QColor gap(220, 60, 60, 50);
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (all.at(i).good || all.at(i).msecs < start)
            continue;
        qsizetype j = i;
        while (j < all.size() && !all.at(j).good)
            ++j;
        const qint64 until = j < all.size() ? all.at(j).msecs : end;
        // The minimum width of 2 pixels keeps a bad newest sample visible, where until equals its
        // own time.
        const double x0 = xOf(all.at(i).msecs), x1 = qMax(xOf(until), x0 + 2);
        p.fillRect(QRectF(x0, plot.top(), x1 - x0, plot.height()), gap);
        // j is at a good sample or the end, so the loop's increment skips nothing bad.
        i = j;
    }

    // The curve, broken at every bad sample.
    p.setClipRect(plot);
    p.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
    QPainterPath path;
    bool open = false;
    for (const Sample &s : all) {
        if (!s.good || s.msecs < start) {
            open = false;
            continue;
        }
        const QPointF point(xOf(s.msecs), yOf(s.value));
        if (open)
            path.lineTo(point);
        else
            path.moveTo(point);
        open = true;
        // The dot shows a good sample between two bad ones, for which the path holds no line.
        p.drawEllipse(point, 1.5, 1.5);
    }
    p.drawPath(path);
}
