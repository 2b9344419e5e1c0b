#pragma once

#include <QPointer>
#include <QVariant>
#include <QVector>
#include <QWidget>

class Tag;

// A small curve of one tag's value over the last minutes: time axis, a value axis
// scaled to the samples in view, and gaps where the tag had no good value.
//
// The samples are a ring of fixed capacity, kept for the tag shown only. While
// the widget is hidden it does not listen to the tag at all; values that arrive
// from a polling or test thread are taken queued in the widget's thread.
class TagTrend : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TagTrend)

public:
    struct Sample
    {
        qint64 msecs = 0;   // since the epoch
        double value = 0;
        bool good = false;  // false: the tag had no value (a failed read)
    };

    static constexpr int DefaultCapacity = 1200;
    static constexpr int DefaultSpanMs = 5 * 60 * 1000;

    explicit TagTrend(QWidget *parent = nullptr);
    ~TagTrend() override;

    // Follows the tag's value changes from now on (nullptr: none); the samples of
    // the previous tag are dropped.
    void setTag(Tag *tag);
    Tag *tag() const;

    int capacity() const { return m_capacity; }
    void setCapacity(int samples);
    // The time shown, counted back from the newest sample.
    int spanMs() const { return m_spanMs; }
    void setSpanMs(int ms);

    // The samples in the ring, oldest first.
    QVector<Sample> samples() const;
    // Whether the widget listens to its tag now (only while it is visible).
    bool isFollowing() const { return m_connection; }
    void clear();
    // Takes one value as a sample at the given time; an invalid value is a gap.
    void addSample(const QVariant &value, qint64 msecs);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void follow(bool on);
    void onValueChanged(const QVariant &value);

    QPointer<Tag> m_tag;
    QMetaObject::Connection m_connection;
    QVector<Sample> m_ring;
    int m_first = 0;   // index of the oldest sample
    int m_count = 0;
    int m_capacity = DefaultCapacity;
    int m_spanMs = DefaultSpanMs;
};
