#pragma once

#include <QMetaType>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// The answer to a client's write, travelling with the write from the client interface
// through the tag's writeRequest() and the scheduler to the worker's request. It is
// answered once: by the request when the device took the value or refused it, or, when
// the write is never carried out (nobody listens, the request is dropped, the queue is
// cleared, the engine stops), by the last copy to go. So whoever waits for it always
// gets an answer.
//
// Copies share one answer and may live in any thread; the handler runs in the thread
// that answers, so it must be safe to call from any thread.
class WriteCompletion
{
public:
    using Handler = std::function<void(bool ok, const QString &error)>;

    // None: nobody waits for this write.
    WriteCompletion() = default;
    explicit WriteCompletion(Handler handler)
        : m_state(std::make_shared<State>(std::move(handler)))
    {
    }

    bool isNull() const { return !m_state; }
    // The first answer counts; later ones are ignored.
    void complete(bool ok, const QString &error = QString()) const
    {
        if (m_state)
            m_state->answer(ok, error);
    }

private:
    struct State
    {
        explicit State(Handler h) : handler(std::move(h)) {}
        ~State() { answer(false, QStringLiteral("the write was not carried out")); }
        State(const State &) = delete;
        State &operator=(const State &) = delete;

        void answer(bool ok, const QString &error)
        {
            if (!answered.exchange(true) && handler)
                handler(ok, error);
        }

        Handler handler;
        std::atomic<bool> answered{false};
    };

    std::shared_ptr<State> m_state;
};

Q_DECLARE_METATYPE(WriteCompletion)
