/*
 * Keeps the table of control operations with their names and argument kinds, writes calls and
 * property sets as trace lines, and implements the shared half of the brick control: property
 * storage, the per-call error state, the burst rule and the three calling paths. A blocking call
 * goes through execute, which clears the error state, hands the call to the subclass's perform and
 * swaps a failure for a neutral result, then through finish, which records the outcome and raises
 * failed once per burst. request takes the same path through submit, whose default answers at
 * once. While a SpiritBatch lives, it installs a shared Batch on its control so success-only calls
 * are requested without waiting, and its done runs once the batch is closed and every queued call
 * has answered.
 */
#include "link/spirit.h"

#include "link/job.h"

#include <QPointer>

#include <QStringList>

#include <algorithm>

namespace tarvex {

// Built on first use and kept for the program's life; lookups scan it in order. Each args string
// holds one ArgKind character per argument, so SetPower's "tnn" is an output-list text followed by
// two numbers.
const std::vector<SpiritOpInfo> &spiritOperations()
{
    // t = text (an output list or a file name or phrase), n = a 16-bit number.
    static const std::vector<SpiritOpInfo> table = {
        {SpiritOp::Poll, "Poll", "nn"},
        {SpiritOp::FinishUnlock, "FinishUnlock", ""},
        {SpiritOp::EndOfTask, "EndOfTask", ""},
        {SpiritOp::Float, "Float", "t"},
        {SpiritOp::AndVar, "AndVar", "nnn"},
        {SpiritOp::SgnVar, "SgnVar", "nnn"},
        {SpiritOp::AbsVar, "AbsVar", "nnn"},
        {SpiritOp::OrVar, "OrVar", "nnn"},
        {SpiritOp::DeleteTask, "DeleteTask", "n"},
        {SpiritOp::DeleteAllTasks, "DeleteAllTasks", ""},
        {SpiritOp::StartTask, "StartTask", "n"},
        {SpiritOp::StopTask, "StopTask", "n"},
        {SpiritOp::StopAllTasks, "StopAllTasks", ""},
        {SpiritOp::On, "On", "t"},
        {SpiritOp::Off, "Off", "t"},
        {SpiritOp::SetFwd, "SetFwd", "t"},
        {SpiritOp::SetRwd, "SetRwd", "t"},
        {SpiritOp::SetPower, "SetPower", "tnn"},
        {SpiritOp::OpenLink, "OpenLink", ""},
        {SpiritOp::PlayTone, "PlayTone", "nn"},
        {SpiritOp::PlaySystemSound, "PlaySystemSound", "n"},
        {SpiritOp::SetVar, "SetVar", "nnn"},
        {SpiritOp::SumVar, "SumVar", "nnn"},
        {SpiritOp::SubVar, "SubVar", "nnn"},
        {SpiritOp::DivVar, "DivVar", "nnn"},
        {SpiritOp::MulVar, "MulVar", "nnn"},
        {SpiritOp::DownloadFirmware, "DownloadFirmware", "t"},
        {SpiritOp::SelectDisplay, "SelectDisplay", "nn"},
        {SpiritOp::SetWatch, "SetWatch", "nn"},
        {SpiritOp::MemMap, "MemMap", ""},
        {SpiritOp::SetPowerDownTime, "SetPowerDownTime", "n"},
        {SpiritOp::IsBrickAlive, "IsBrickAlive", ""},
        {SpiritOp::TurnOffBrick, "TurnOffBrick", ""},
        {SpiritOp::BeginOfTask, "BeginOfTask", "n"},
        {SpiritOp::BeginOfSub, "BeginOfSub", "n"},
        {SpiritOp::EndOfSub, "EndOfSub", ""},
        {SpiritOp::SetSensorType, "SetSensorType", "nn"},
        {SpiritOp::SetSensorMode, "SetSensorMode", "nnn"},
        {SpiritOp::ClearSensorValue, "ClearSensorValue", "n"},
        {SpiritOp::AlterDir, "AlterDir", "t"},
        {SpiritOp::ClearTachoCounter, "ClearTachoCounter", "t"},
        {SpiritOp::Drive, "Drive", "nn"},
        {SpiritOp::SelectProgramSlot, "SelectProgramSlot", "n"},
        {SpiritOp::DeleteSub, "DeleteSub", "n"},
        {SpiritOp::DeleteAllSubs, "DeleteAllSubs", ""},
        {SpiritOp::Else, "Else", ""},
        {SpiritOp::EndIf, "EndIf", ""},
        {SpiritOp::EndLoop, "EndLoop", ""},
        {SpiritOp::EndWhile, "EndWhile", ""},
        {SpiritOp::If, "If", "nnnnn"},
        {SpiritOp::While, "While", "nnnnn"},
        {SpiritOp::ClearEvent, "ClearEvent", "nn"},
        {SpiritOp::ClearAllEvents, "ClearAllEvents", ""},
        {SpiritOp::Wait, "Wait", "nn"},
        {SpiritOp::Loop, "Loop", "nn"},
        {SpiritOp::GoSub, "GoSub", "n"},
        {SpiritOp::SendPBMessage, "SendPBMessage", "nn"},
        {SpiritOp::ClearPBMessage, "ClearPBMessage", ""},
        {SpiritOp::SetEvent, "SetEvent", "nnn"},
        {SpiritOp::SetDatalog, "SetDatalog", "n"},
        {SpiritOp::DatalogNext, "DatalogNext", "nn"},
        {SpiritOp::UploadDatalog, "UploadDatalog", "nn"},
        {SpiritOp::OnWait, "OnWait", "tnn"},
        {SpiritOp::OnWaitDifferent, "OnWaitDifferent", "tnnnn"},
        {SpiritOp::EndOfTaskNoDownload, "EndOfTaskNoDownload", ""},
        {SpiritOp::EndOfSubNoDownload, "EndOfSubNoDownload", ""},
        {SpiritOp::UnlockBrick, "UnlockBrick", "t"},
        {SpiritOp::IsTowerConnected, "IsTowerConnected", ""},
        {SpiritOp::IsTowerAlive, "IsTowerAlive", ""},
        {SpiritOp::CloseLink, "CloseLink", ""},
        {SpiritOp::SendRemote, "SendRemote", "n"},
        {SpiritOp::DownloadFirmwareFast, "DownloadFirmwareFast", "t"},
        {SpiritOp::DownloadCode, "DownloadCode", "nnt"},
        {SpiritOp::FirmwareVersion, "FirmwareVersion", ""},
        {SpiritOp::AboutBox, "AboutBox", ""},
    };
    return table;
}

const SpiritOpInfo &spiritOpInfo(SpiritOp op)
{
    const auto &table = spiritOperations();
    const auto it = std::find_if(table.begin(), table.end(), [op](const SpiritOpInfo &i) { return i.op == op; });
    // Every op passed in must have a row in the table; the assert checks this in debug builds.
    Q_ASSERT(it != table.end());
    return *it;
}

QString spiritOpName(SpiritOp op)
{
    const auto name = spiritOpInfo(op).name;
    // The view's size is passed explicitly, so no terminator is relied on.
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

std::optional<SpiritOp> spiritOpByName(QStringView name)
{
    // Exact, case-sensitive comparison against each row in turn; an unknown name gives nullopt.
    for (const SpiritOpInfo &info : spiritOperations()) {
        if (name == QLatin1String(info.name.data(), qsizetype(info.name.size())))
            return info.op;
    }
    return std::nullopt;
}

QString spiritPropertyName(SpiritProperty property)
{
    switch (property) {
    case SpiritProperty::ComPort:
        return QStringLiteral("ComPort");
    case SpiritProperty::LinkType:
        return QStringLiteral("LinkType");
    case SpiritProperty::BrickType:
        return QStringLiteral("BrickType");
    }
    // Reached only for a value outside the three enumerators, which yields an empty text.
    return {};
}

QString quoteTraceText(const QString &text)
{
    QString out;
    // Room for the text and its two quotes; each escape grows the string beyond that.
    out.reserve(text.size() + 2);
    out += u'"';
    for (const QChar ch : text) {
        switch (ch.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            // C0, DEL and C1: a C1 character (a Latin-1 script byte 0x80-0x9F) is a terminal
            // control as much as ESC is when a trace goes to standard output.
            if (ch.unicode() < 0x20 || (ch.unicode() >= 0x7f && ch.unicode() <= 0x9f))
                out += QLatin1String("\\x") + QString::number(ch.unicode(), 16).rightJustified(2, u'0').toUpper();
            else
                out += ch;
        }
    }
    out += u'"';
    return out;
}

QString SpiritCall::toTraceLine() const
{
    const SpiritOpInfo &info = spiritOpInfo(op);
    QStringList parts;
    parts.reserve(args.size());
    for (const QVariant &arg : args) {
        // Only QString arguments are quoted; any other variant, including the qint16 numbers, is
        // written through toInt, giving lines like SetPower("0", 2, 7).
        if (arg.typeId() == QMetaType::QString)
            parts << quoteTraceText(arg.toString());
        else
            parts << QString::number(arg.toInt());
    }
    return QLatin1String(info.name.data(), qsizetype(info.name.size())) + u'(' + parts.join(QLatin1String(", "))
        + u')';
}

QString propertyTraceLine(SpiritProperty property, int value)
{
    return spiritPropertyName(property) + QLatin1String(" = ") + QString::number(value);
}

Spirit::Spirit(QObject *parent)
    : QObject(parent)
{
}

Spirit::~Spirit() = default;

void Spirit::setIntProperty(SpiritProperty property, int value)
{
    switch (property) {
    case SpiritProperty::ComPort:
        m_comPort = value;
        break;
    case SpiritProperty::LinkType:
        m_linkType = value;
        break;
    case SpiritProperty::BrickType:
        m_brickType = value;
        break;
    }
    // Reported after storing, and also when the value has not changed.
    propertySet(property, value);
}

int Spirit::intProperty(SpiritProperty property) const
{
    switch (property) {
    case SpiritProperty::ComPort:
        return m_comPort;
    case SpiritProperty::LinkType:
        return m_linkType;
    case SpiritProperty::BrickType:
        return m_brickType;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// Default hooks do nothing; subclasses override them to react.
void Spirit::propertySet(SpiritProperty, int) { }

void Spirit::propertiesAdopted() { }

void Spirit::adoptPropertiesFrom(const Spirit &other)
{
    // Routed through adoptProperties so that one propertiesAdopted call replaces three propertySet
    // reports.
    adoptProperties(other.m_comPort, other.m_linkType, other.m_brickType);
}

void Spirit::adoptProperties(int comPort, int linkType, int brickType)
{
    m_comPort = comPort;
    m_linkType = linkType;
    m_brickType = brickType;
    propertiesAdopted();
}

void Spirit::setError(SpiritError error, const QString &text)
{
    // m_callFailed is what execute checks after perform; passing NoError clears it, and a later
    // setError in the same call overwrites the earlier text.
    m_callFailed = error != SpiritError::NoError;
    m_error = error;
    m_errorString = text;
}

namespace {
/** The result a failed call gives: the neutral one of its kind. */
QVariant neutralResult(SpiritOp op)
{
    // The neutral value matches the kind the call normally returns: 0 for Poll, empty text for
    // MemMap, UnlockBrick and FirmwareVersion, empty bytes for UploadDatalog, and false for every
    // other op.
    switch (op) {
    case SpiritOp::Poll:
        return 0;
    case SpiritOp::MemMap:
    case SpiritOp::UnlockBrick:
    case SpiritOp::FirmwareVersion:
        return QString();
    case SpiritOp::UploadDatalog:
        return QByteArray();
    default:
        return false;
    }
}
} // namespace

bool Spirit::returnsOnlySuccess(SpiritOp op)
{
    // These either return a value or ask a question whose answer matters, so a batch must wait for
    // them; every other op is treated as reporting only success.
    switch (op) {
    case SpiritOp::Poll:
    case SpiritOp::MemMap:
    case SpiritOp::UnlockBrick:
    case SpiritOp::UploadDatalog:
    case SpiritOp::FirmwareVersion:
    case SpiritOp::IsBrickAlive:
    case SpiritOp::IsTowerAlive:
    case SpiritOp::IsTowerConnected:
    case SpiritOp::AboutBox:
        return false;
    default:
        return true;
    }
}

CallResult Spirit::execute(const SpiritCall &c, const CancelFlag &cancel)
{
    // Cleared before perform so the outcome reflects this call alone. m_cancel is held only while
    // perform runs, so isCancelRequested sees this call's flag and no other.
    m_error = SpiritError::NoError;
    m_errorString.clear();
    m_callFailed = false;
    m_cancel = cancel;
    const QVariant result = perform(c);
    m_cancel.reset();
    CallResult r;
    if (m_callFailed) {
        r.error = m_error;
        r.errorString = m_errorString;
        r.value = neutralResult(c.op);
    } else {
        // A perform that returns an invalid QVariant (no result) counts as a success with value
        // true.
        r.value = result.isValid() ? result : QVariant(true);
    }
    return r;
}

CallResult Spirit::finish(SpiritOp op, CallResult raw)
{
    m_error = raw.error;
    m_errorString = raw.errorString;
    // A call stopped on request is no failure to report, and does not end a burst either.
    if (raw.error == SpiritError::Cancelled)
        return raw;
    if (!raw.ok()) {
        // Only the first failure of a burst emits. For calls that fail, fail, succeed, fail,
        // failed is emitted twice: on the first and on the fourth.
        const bool first = !m_failing;
        m_failing = true;
        if (first)
            emit failed(raw.errorString);
        return raw;
    }
    // Asking whether the tower and the brick are there gets through even when nothing else
    // does (a missing tower says "no", a brick without firmware answers it): that ends no burst.
    if (op != SpiritOp::IsTowerConnected && op != SpiritOp::IsTowerAlive && op != SpiritOp::IsBrickAlive)
        m_failing = false;
    return raw;
}

void Spirit::submit(const SpiritCall &c, const CancelFlag &cancel, std::function<void(CallResult)> answer)
{
    // The default answers before returning, so a request on such a control has its result once
    // request returns.
    answer(execute(c, cancel));
}

/** The calls of an open SpiritBatch that have not been answered yet, and what runs after them. */
struct Spirit::Batch {
    // Calls queued in this batch not yet answered, plus one for each nested batch still open.
    int outstanding = 0;
    // Set by the SpiritBatch destructor; done cannot run before it.
    bool closed = false;
    std::function<void()> done;

    void settle()
    {
        // exchange clears done before calling it, so a settle reached again from inside done does
        // not run it a second time.
        if (closed && outstanding == 0 && done)
            std::exchange(done, nullptr)();
    }
};

QVariant Spirit::call(const SpiritCall &c)
{
    // Only while a batch is installed and only for ops that return nothing but success; everything
    // else falls through and waits.
    if (m_batch && returnsOnlySuccess(c.op)) {
        // Queued without waiting; a control that answers at once still gives its real result.
        std::shared_ptr<Batch> batch = m_batch;
        ++batch->outstanding;
        // Shared so the answer can be stored whenever it comes. With the default submit it is
        // already set when request returns, so the real result is given; otherwise the call
        // returns true at once.
        auto answered = std::make_shared<std::optional<QVariant>>();
        request(c, nullptr, [batch, answered](const CallResult &r) {
            *answered = r.value;
            --batch->outstanding;
            batch->settle();
        });
        return answered->has_value() ? **answered : QVariant(true);
    }
    // Blocking path: executed here, then the burst rule and last-error state applied by finish.
    return finish(c.op, execute(c)).value;
}

void Spirit::request(const SpiritCall &c, QObject *context, ResultHandler done, CancelFlag cancel)
{
    const QPointer<QObject> guard(context);
    // Separates "no context given", which always delivers, from "context given and since
    // destroyed", which the QPointer turns null and which drops the answer.
    const bool bound = context != nullptr;
    submit(c, cancel, [this, op = c.op, guard, bound, done = std::move(done)](CallResult raw) {
        // finish runs in the answer, so the burst rule and error() follow the order in which
        // answers arrive.
        const CallResult r = finish(op, std::move(raw));
        if (done && (!bound || guard))
            done(r);
    });
}

void Spirit::runJob(Job job, QObject *context, ResultHandler done, CancelFlag cancel, int)
{
    const QPointer<QObject> guard(context);
    const bool bound = context != nullptr;
    InlineJobScope scope(*this, std::move(cancel));
    // The job runs here, inline, through a scope on this control; the port argument is not used on
    // this path.
    const CallResult result = job(scope);
    if (done && (!bound || guard))
        done(result);
}

SpiritBatch::SpiritBatch(Spirit *spirit, std::function<void()> done)
    : m_spirit(spirit)
    , m_batch(std::make_shared<Spirit::Batch>())
{
    if (m_spirit)
        m_outer = std::exchange(m_spirit->m_batch, m_batch);
    if (m_outer) {
        // A batch inside another counts as one of its calls: the outer one ends after it.
        ++m_outer->outstanding;
        // This batch's own done runs first, then the outer batch's count drops, so an outer done
        // never runs ahead of an inner one.
        m_batch->done = [done = std::move(done), outer = m_outer] {
            if (done)
                done();
            --outer->outstanding;
            outer->settle();
        };
    } else {
        m_batch->done = std::move(done);
    }
}

SpiritBatch::~SpiritBatch()
{
    if (m_spirit)
        m_spirit->m_batch = m_outer;
    m_batch->closed = true;
    // If every call has already answered, as on a control that carries calls out at once, done
    // runs right here in the destructor.
    m_batch->settle();
}

} // namespace tarvex
