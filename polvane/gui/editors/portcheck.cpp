/*
 * Runs a port check in the background task and writes its outcome to a label, provided that the
 * page still shows the same port when the result arrives.
 */
#include "portcheck.h"

#include "devicetests.h"
#include "livetest.h"

#include "config/port.h"

#include <QLabel>
#include <QPointer>

namespace portcheck {

bool start(LiveTest *test, Port *port, bool closeFirst, QLabel *result, const Texts &texts,
           std::function<const Port *()> shownPort, std::function<void()> shown)
{
    if (!test || !port || !result)
        return false;
    result->hide();
    // The guards serve the callback at the end. The work itself uses the plain pointer, so the
    // port has to live until the work is over.
    QPointer<Port> guard = port;
    QPointer<QLabel> label = result;
    return test->start([port, closeFirst] { return devicetests::checkPort(port, closeFirst); },
                       [guard, label, texts, shownPort = std::move(shownPort),
                        shown = std::move(shown)](const devicetests::Outcome &outcome) {
                           if (!guard || !label || guard != shownPort())
                               return;
                           // The failure text is markup, so the state text is escaped to appear
                           // literally.
                           label->setText(outcome.ok ? texts.success
                                                     : texts.failure.arg(outcome.stateText.toHtmlEscaped()));
                           label->show();
                           if (shown)
                               shown();
                       });
}

} // namespace portcheck
