// SPDX-License-Identifier: GPL-3.0-or-later
// Logging off or shutting down while an upgrade runs: the system asks the user to wait and names why.
#include "platform/SessionEndHold.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDebug>
#include <QWidget>

#include <windows.h>

namespace {

class QueryEndSessionFilter : public QAbstractNativeEventFilter
{
public:
    bool held = false;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override
    {
        if (!held || eventType != "windows_generic_MSG")
            return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message != WM_QUERYENDSESSION)
            return false;
        qInfo() << "The session is ending during the upgrade: asking the system to wait for it";
        *result = FALSE; // not yet: the reason set below is shown to the user
        return true;
    }
};

} // namespace

SessionEndHold::SessionEndHold(QWidget* window)
    : QObject(window)
    , m_window(window)
{
}

SessionEndHold::~SessionEndHold()
{
    setHeld(false, QString());
    if (m_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_filter.get());
}

void SessionEndHold::setHeld(bool held, const QString& reason)
{
    if (held == m_held)
        return;
    m_held = held;
    if (!m_filter) {
        auto* filter = new QueryEndSessionFilter;
        m_filter.reset(filter);
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
    static_cast<QueryEndSessionFilter*>(m_filter.get())->held = held;
    const HWND window = reinterpret_cast<HWND>(m_window->winId());
    if (held)
        ::ShutdownBlockReasonCreate(window, reason.toStdWString().c_str());
    else
        ::ShutdownBlockReasonDestroy(window);
}
