#include "services/downloadlog.h"

#include "services/clock.h"
#include "services/shownword.h"

#include <QLocale>
#include <QRegularExpression>

namespace tarvex {

namespace {

/**
 * The locale's time format with seconds and without a time zone: the long format has the
 * seconds, and some locales add the zone ("t") to it, which a time of day does not need.
 */
QString timeOfDayFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (const QChar c : std::as_const(format)) {
        if (c == u'\'')
            quoted = !quoted;
        if (!quoted && c == u't')
            continue;
        out += c;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s{2,}"));
    out.replace(blanks, QStringLiteral(" "));
    out = out.trimmed();
    if (!out.contains(u's'))
        out = QStringLiteral("HH:mm:ss"); // a locale whose long format lacks seconds
    return out;
}

} // namespace

DownloadLog::DownloadLog(const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_text(initialText())
{
}

QString DownloadLog::initialText()
{
    return QStringLiteral("Log") + lineBreak();
}

QString DownloadLog::lineBreak()
{
    return QStringLiteral("\r\n");
}

void DownloadLog::append(const QString &text)
{
    m_text += text;
    emit appended(text);
    emit changed();
}

void DownloadLog::clear()
{
    m_text = timeStamp() + QStringLiteral(" Cleared");
    emit cleared(m_text);
    emit changed();
}

QString DownloadLog::timeStamp() const
{
    const QDateTime now = m_clock ? m_clock->now() : QDateTime::currentDateTime();
    const QLocale locale;
    return locale.toString(now.time(), timeOfDayFormat(locale));
}

QString DownloadLog::loadProgramLine(int program, int slotShown) const
{
    return lineBreak() + QStringLiteral("___") + lineBreak() + timeStamp() + QStringLiteral(" Load program ")
        + QString::number(program) + QStringLiteral(" into slot ") + QString::number(slotShown);
}

QString DownloadLog::interpretFileLine(const QString &fileName, int slotShown) const
{
    return lineBreak() + QStringLiteral("___") + lineBreak() + timeStamp() + QStringLiteral(" Interprete file ")
        + escapeControls(fileName) + QStringLiteral(" with immediate download into slot ") + QString::number(slotShown);
}

QString DownloadLog::programFileLine(const QString &fileName, int slotShown) const
{
    return lineBreak() + QStringLiteral("___") + lineBreak() + timeStamp() + QStringLiteral(" Download program ")
        + escapeControls(fileName) + QStringLiteral(" into slot ") + QString::number(slotShown);
}

QString DownloadLog::runProgramLine(int slotShown) const
{
    return lineBreak() + timeStamp() + QStringLiteral(" Run the program in slot ") + QString::number(slotShown);
}

QString DownloadLog::durationText(qint32 timeInMS)
{
    // Whole tenths of a second, rounded down.
    const qint64 ms = timeInMS;
    const qint64 tenths = ms >= 0 ? ms / 100 : -((-ms + 99) / 100);
    const qint64 size = tenths < 0 ? -tenths : tenths;
    // Plain digits, never a group separator; only the decimal separator is the locale's.
    QString text = (tenths < 0 ? QStringLiteral("-") : QString()) + QString::number(size / 10);
    if (size % 10 != 0)
        text += QLocale().decimalPoint() + QString::number(size % 10);
    return text;
}

QString DownloadLog::downloadStatusLine(qint32 timeInMS, qint32 sizeInBytes, qint16 taskNo) const
{
    return lineBreak() + timeStamp() + QStringLiteral(" Task ") + QString::number(taskNo) + QStringLiteral(": ")
        + QString::number(sizeInBytes) + QStringLiteral(" Bytes, takes ") + durationText(timeInMS)
        + QStringLiteral(" seconds");
}

QString DownloadLog::downloadDoneLine(qint16 errorCode, qint16 downloadNo) const
{
    QString line = lineBreak() + timeStamp() + QStringLiteral(" Task ") + QString::number(downloadNo)
        + QStringLiteral(": Download done.");
    if (errorCode != 0)
        line += QStringLiteral(" ERROR: ") + QString::number(errorCode);
    else
        line += QStringLiteral(" No error");
    return line;
}

QString DownloadLog::firmwareSucceededLine() const
{
    return lineBreak() + timeStamp() + QStringLiteral(" Firmware download succeeded");
}

QString DownloadLog::firmwareUnlockedLine() const
{
    return lineBreak() + timeStamp() + QStringLiteral(" Firmware unlocked");
}

QString DownloadLog::firmwareDoneLines() const
{
    return firmwareSucceededLine() + firmwareUnlockedLine();
}

QString DownloadLog::notRecognizedLine(const QString &word, int lineNumber)
{
    return lineBreak() + QStringLiteral("Command ") + shownWord(word) + QStringLiteral(" not recognized in line ")
        + QString::number(lineNumber);
}

} // namespace tarvex
