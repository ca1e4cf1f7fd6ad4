#include "download/downloadfailure.h"

#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"

namespace tarvex {

QString failureLine(const DownloadLog &log, const QString &text)
{
    return DownloadLog::lineBreak() + log.timeStamp() + QStringLiteral(" ERROR: ") + text;
}

void reportDownloadFailure(const AppContext &ctx, const QString &text)
{
    // The line is stamped when the failure is reported, not when its box is closed; it goes
    // into the log of the window open once the box has been closed.
    const QString line = ctx.downloadLog ? failureLine(*ctx.downloadLog, text) : QString();
    if (ctx.messages)
        ctx.messages->show(text, MessageService::Icon::Warning);
    if (ctx.downloadLog && !line.isNull())
        ctx.downloadLog->append(line);
}

FailureWatch::FailureWatch(Spirit *spirit)
    : m_spirit(spirit)
{
    if (spirit)
        m_connection = QObject::connect(spirit, &Spirit::failed, [this](const QString &message) { add(message); });
}

FailureWatch::~FailureWatch()
{
    QObject::disconnect(m_connection);
}

void FailureWatch::checkLastCall()
{
    if (m_spirit && m_spirit->error() != SpiritError::NoError)
        add(m_spirit->errorString());
}

void FailureWatch::add(const QString &text)
{
    if (m_first.isNull())
        m_first = text.isNull() ? QStringLiteral("") : text;
}

} // namespace tarvex
