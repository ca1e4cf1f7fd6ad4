#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace tarvex {

/**
 * The operations of the brick control, numbered by their dispatch ids. The numbers are part of
 * the control's published interface: append, never renumber.
 */
enum class SpiritOp : int {
    Poll = 4,
    FinishUnlock = 5,
    EndOfTask = 6,
    Float = 7,
    AndVar = 8,
    SgnVar = 9,
    AbsVar = 10,
    OrVar = 11,
    DeleteTask = 12,
    DeleteAllTasks = 13,
    StartTask = 14,
    StopTask = 15,
    StopAllTasks = 16,
    On = 17,
    Off = 18,
    SetFwd = 19,
    SetRwd = 20,
    SetPower = 21,
    OpenLink = 22,
    PlayTone = 23,
    PlaySystemSound = 24,
    SetVar = 25,
    SumVar = 27,
    SubVar = 28,
    DivVar = 29,
    MulVar = 30,
    DownloadFirmware = 31,
    SelectDisplay = 32,
    SetWatch = 33,
    MemMap = 34,
    SetPowerDownTime = 35,
    IsBrickAlive = 37,
    TurnOffBrick = 38,
    BeginOfTask = 39,
    BeginOfSub = 40,
    EndOfSub = 41,
    SetSensorType = 42,
    SetSensorMode = 43,
    ClearSensorValue = 44,
    AlterDir = 45,
    ClearTachoCounter = 46,
    Drive = 47,
    SelectProgramSlot = 48,
    DeleteSub = 49,
    DeleteAllSubs = 50,
    Else = 51,
    EndIf = 52,
    EndLoop = 53,
    EndWhile = 54,
    If = 55,
    While = 56,
    ClearEvent = 57,
    ClearAllEvents = 58,
    Wait = 59,
    Loop = 60,
    GoSub = 61,
    SendPBMessage = 62,
    ClearPBMessage = 63,
    SetEvent = 65,
    SetDatalog = 66,
    DatalogNext = 67,
    UploadDatalog = 68,
    OnWait = 69,
    OnWaitDifferent = 70,
    EndOfTaskNoDownload = 71,
    EndOfSubNoDownload = 72,
    UnlockBrick = 73,
    IsTowerConnected = 77,
    IsTowerAlive = 79,
    CloseLink = 85,
    /** The hand-held remote control's buttons (one 16-bit value, remotebuttons.h); no answer. */
    SendRemote = 86,
    /**
     * DownloadFirmware by the fast download: the brick's line is switched to a faster rate
     * for the image (where the tower allows it; otherwise the normal download, with a
     * `transferNote` saying why). Its outcome comes as DownloadFirmware's, number 100.
     */
    DownloadFirmwareFast = 87,
    /**
     * Sends compiled bytecode as one task (kind 0) or sub (kind 1) of the program slot the brick
     * has selected, in verified blocks, and reports it as EndOfTask does (`downloadStatus`,
     * `DownloadDone`). Unlike EndOfTask it does not select the slot again before each chunk: a
     * program's chunks go in one sequence, which selects the slot once. The code is a text of
     * hexadecimal digits, two for each byte.
     */
    DownloadCode = 88,
    /**
     * The brick's firmware version as people write it ("3.09", "3.28"). A brick that runs only its
     * ROM fails the call; a control that cannot ask a brick (a trace) answers an empty text.
     */
    FirmwareVersion = 89,
    AboutBox = -552,
};

/** The three integer properties of the control, with their dispatch ids. */
enum class SpiritProperty : int { ComPort = 1, LinkType = 2, BrickType = 3 };

/** What a call's arguments are made of, in call order: an output list or name text, or a number. */
enum class ArgKind : char { Text = 't', Number = 'n' };

/** One row of the operation table: name, dispatch id and the kinds of its arguments. */
struct SpiritOpInfo {
    SpiritOp op;
    std::string_view name;
    std::string_view args; ///< one ArgKind character per argument
};

/** The operation table: every operation of the control once. */
const std::vector<SpiritOpInfo> &spiritOperations();
/** The row of one operation. */
const SpiritOpInfo &spiritOpInfo(SpiritOp op);
/** The operation's name, as traces and failure texts write it ("BeginOfTask"). */
QString spiritOpName(SpiritOp op);
/** The operation named exactly `name`, if any. */
std::optional<SpiritOp> spiritOpByName(QStringView name);
QString spiritPropertyName(SpiritProperty property);

/** One call on the control, as recorded, traced and dispatched. */
struct SpiritCall {
    SpiritOp op;
    QVariantList args; ///< QString for text arguments, int (16-bit range) for numbers

    /** The call as one trace line: `SetPower("0", 2, 7)`, `OpenLink()`. */
    QString toTraceLine() const;
};

/** A text argument written as the trace writes it: quoted, with `\`, `"` and control characters escaped. */
QString quoteTraceText(const QString &text);

/** The trace line of a property set: `ComPort = 1`. */
QString propertyTraceLine(SpiritProperty property, int value);

/** Why a call on the control failed. */
enum class SpiritError {
    NoError,
    LinkFailed,     ///< the port could not be opened or the tower/brick did not answer in time
    BadArgument,    ///< an argument the brick cannot take (for example an output list with a letter)
    NotSupported,   ///< this control has no way to carry out the operation
    FileError,      ///< a file named by the call (firmware) could not be read
    Cancelled,      ///< the call was stopped on request before it ended (a firmware download's Cancel)
};

/** The outcome of one call, as a value: what a queued call hands back to whoever asked. */
struct CallResult {
    QVariant value; ///< the result; after a failure the neutral one of its kind (false, 0, empty text)
    SpiritError error = SpiritError::NoError;
    QString errorString;
    bool ok() const { return error == SpiritError::NoError; }
};

/**
 * Set (from any thread) to ask a call that is still waiting in its port's queue, or running
 * there, to stop. Only a firmware download looks at it, between two blocks; it then ends with
 * `DownloadDone` and the cancel code, and the call with SpiritError::Cancelled.
 */
using CancelFlag = std::shared_ptr<std::atomic_bool>;
/** Receives the outcome of a requested call. */
using ResultHandler = std::function<void(const CallResult &)>;

class SpiritBatch;
class JobScope;

/** A whole sequence of calls, run as one piece of work (see JobScope); it ends with one result. */
using Job = std::function<CallResult(JobScope &scope)>;

/**
 * The brick control: every brick call of the program goes through one of these. The
 * operations carry the names and dispatch ids of the control's published interface.
 *
 * Three ways to call. The typed operations and `call()` are the blocking form, for sequences
 * (the interpreter, the program library, tarvexctl): they return the call's result, within a
 * bound; a call that fails sets `error()` and returns the neutral result (false, 0 or an empty
 * text). `request()` asks without waiting and hands the result, as a value, to a function.
 * `runJob()` runs a whole sequence as one job, whose blocking calls are made where the port does
 * its work. A control whose port has a link thread of its own (RoutingSpirit with
 * LinkThreading::PerPort) queues all of them there in call order; the windows use only requests
 * and jobs, so they never wait. Every other control carries a call or a job out at once, on the
 * caller's thread, so a request's answer has arrived when `request()` returns.
 *
 * The first failed call after a run of good ones raises `failed`; the burst rule lives here, in
 * one place, for both forms. Each operation packs its arguments into a SpiritCall and hands it to
 * `perform()`, which the implementations provide; the properties are stored here and reported
 * through `propertySet()`.
 */
class Spirit : public QObject {
    Q_OBJECT
    Q_PROPERTY(int ComPort READ ComPort WRITE setComPort)
    Q_PROPERTY(int LinkType READ LinkType WRITE setLinkType)
    Q_PROPERTY(int BrickType READ BrickType WRITE setBrickType)

public:
    explicit Spirit(QObject *parent = nullptr);
    ~Spirit() override;

    int ComPort() const { return m_comPort; }
    int LinkType() const { return m_linkType; }
    int BrickType() const { return m_brickType; }
    void setComPort(int value) { setIntProperty(SpiritProperty::ComPort, value); }
    void setLinkType(int value) { setIntProperty(SpiritProperty::LinkType, value); }
    void setBrickType(int value) { setIntProperty(SpiritProperty::BrickType, value); }
    void setIntProperty(SpiritProperty property, int value);
    int intProperty(SpiritProperty property) const;
    /** Takes the property values of `other` without reporting them as property sets. */
    void adoptPropertiesFrom(const Spirit &other);
    /** Takes these property values without reporting them as property sets. */
    void adoptProperties(int comPort, int linkType, int brickType);

    /** The outcome of the last call: NoError after a call that succeeded. */
    SpiritError error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    /** Carries out one call and waits for it; the typed operations below all come here. */
    QVariant call(const SpiritCall &c);

    /**
     * Asks for one call without waiting for its result: `done` gets it on the thread of this
     * control, unless `context` (when given) is gone by then. A control without link threads
     * answers before this returns. `cancel`, when given, can stop a firmware download.
     */
    void request(const SpiritCall &c, QObject *context = nullptr, ResultHandler done = {}, CancelFlag cancel = {});

    /**
     * Carries out one call here and now, on the thread that owns this control, and returns its
     * outcome, without the burst rule: what a port's link thread does with each queued call.
     */
    CallResult execute(const SpiritCall &c, const CancelFlag &cancel = {});

    /**
     * Queues `job` on the port this control's calls go to now (or on `port`, when given), and
     * hands its one result to `done` on this control's thread, unless `context` (when given) is
     * gone by then. A control with link threads runs it on the port's link thread; every other
     * control runs it here and now, so that it has ended when this returns. `cancel`, when given,
     * stops it (see JobScope).
     */
    virtual void runJob(Job job, QObject *context = nullptr, ResultHandler done = {}, CancelFlag cancel = {},
                        int port = 0);

    /** Whether `op` returns nothing but its success, so that a batch need not wait for it. */
    static bool returnsOnlySuccess(SpiritOp op);

    // Operations without arguments.
    bool FinishUnlock() { return ok(SpiritOp::FinishUnlock); }
    bool EndOfTask() { return ok(SpiritOp::EndOfTask); }
    bool DeleteAllTasks() { return ok(SpiritOp::DeleteAllTasks); }
    bool StopAllTasks() { return ok(SpiritOp::StopAllTasks); }
    bool OpenLink() { return ok(SpiritOp::OpenLink); }
    bool TurnOffBrick() { return ok(SpiritOp::TurnOffBrick); }
    bool EndOfSub() { return ok(SpiritOp::EndOfSub); }
    bool DeleteAllSubs() { return ok(SpiritOp::DeleteAllSubs); }
    bool Else() { return ok(SpiritOp::Else); }
    bool EndIf() { return ok(SpiritOp::EndIf); }
    bool EndLoop() { return ok(SpiritOp::EndLoop); }
    bool EndWhile() { return ok(SpiritOp::EndWhile); }
    bool ClearAllEvents() { return ok(SpiritOp::ClearAllEvents); }
    bool ClearPBMessage() { return ok(SpiritOp::ClearPBMessage); }
    bool EndOfTaskNoDownload() { return ok(SpiritOp::EndOfTaskNoDownload); }
    bool EndOfSubNoDownload() { return ok(SpiritOp::EndOfSubNoDownload); }
    bool CloseLink() { return ok(SpiritOp::CloseLink); }
    bool AboutBox() { return ok(SpiritOp::AboutBox); }
    bool IsBrickAlive() { return ok(SpiritOp::IsBrickAlive); }
    bool IsTowerConnected() { return ok(SpiritOp::IsTowerConnected); }
    bool IsTowerAlive() { return ok(SpiritOp::IsTowerAlive); }
    QString MemMap() { return call({SpiritOp::MemMap, {}}).toString(); }
    QString FirmwareVersion() { return call({SpiritOp::FirmwareVersion, {}}).toString(); }

    // Operations on an output list.
    bool Float(const QString &outputs) { return ok(SpiritOp::Float, {outputs}); }
    bool On(const QString &outputs) { return ok(SpiritOp::On, {outputs}); }
    bool Off(const QString &outputs) { return ok(SpiritOp::Off, {outputs}); }
    bool SetFwd(const QString &outputs) { return ok(SpiritOp::SetFwd, {outputs}); }
    bool SetRwd(const QString &outputs) { return ok(SpiritOp::SetRwd, {outputs}); }
    bool AlterDir(const QString &outputs) { return ok(SpiritOp::AlterDir, {outputs}); }
    bool ClearTachoCounter(const QString &outputs) { return ok(SpiritOp::ClearTachoCounter, {outputs}); }

    // Operations on one number.
    bool DeleteTask(qint16 task) { return ok(SpiritOp::DeleteTask, {task}); }
    bool StartTask(qint16 task) { return ok(SpiritOp::StartTask, {task}); }
    bool StopTask(qint16 task) { return ok(SpiritOp::StopTask, {task}); }
    bool BeginOfTask(qint16 task) { return ok(SpiritOp::BeginOfTask, {task}); }
    bool BeginOfSub(qint16 sub) { return ok(SpiritOp::BeginOfSub, {sub}); }
    bool DeleteSub(qint16 sub) { return ok(SpiritOp::DeleteSub, {sub}); }
    bool GoSub(qint16 sub) { return ok(SpiritOp::GoSub, {sub}); }
    bool PlaySystemSound(qint16 sound) { return ok(SpiritOp::PlaySystemSound, {sound}); }
    bool SetPowerDownTime(qint16 minutes) { return ok(SpiritOp::SetPowerDownTime, {minutes}); }
    bool ClearSensorValue(qint16 input) { return ok(SpiritOp::ClearSensorValue, {input}); }
    bool SelectProgramSlot(qint16 slot) { return ok(SpiritOp::SelectProgramSlot, {slot}); }
    bool SetDatalog(qint16 size) { return ok(SpiritOp::SetDatalog, {size}); }

    // Operations on a source and a number.
    qint16 Poll(qint16 source, qint16 number)
    {
        return qint16(call({SpiritOp::Poll, {source, number}}).toInt());
    }
    bool SelectDisplay(qint16 source, qint16 number) { return ok(SpiritOp::SelectDisplay, {source, number}); }
    bool ClearEvent(qint16 source, qint16 number) { return ok(SpiritOp::ClearEvent, {source, number}); }
    bool Wait(qint16 source, qint16 number) { return ok(SpiritOp::Wait, {source, number}); }
    bool Loop(qint16 source, qint16 number) { return ok(SpiritOp::Loop, {source, number}); }
    bool SendPBMessage(qint16 source, qint16 number) { return ok(SpiritOp::SendPBMessage, {source, number}); }
    bool DatalogNext(qint16 source, qint16 number) { return ok(SpiritOp::DatalogNext, {source, number}); }

    // Operations on a variable, a source and a number.
    bool AndVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::AndVar, {var, source, number}); }
    bool SgnVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::SgnVar, {var, source, number}); }
    bool AbsVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::AbsVar, {var, source, number}); }
    bool OrVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::OrVar, {var, source, number}); }
    bool SetVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::SetVar, {var, source, number}); }
    bool SumVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::SumVar, {var, source, number}); }
    bool SubVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::SubVar, {var, source, number}); }
    bool DivVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::DivVar, {var, source, number}); }
    bool MulVar(qint16 var, qint16 source, qint16 number) { return ok(SpiritOp::MulVar, {var, source, number}); }

    // Operations on two numbers.
    bool PlayTone(qint16 frequency, qint16 duration) { return ok(SpiritOp::PlayTone, {frequency, duration}); }
    bool SetWatch(qint16 hours, qint16 minutes) { return ok(SpiritOp::SetWatch, {hours, minutes}); }
    bool Drive(qint16 a, qint16 b) { return ok(SpiritOp::Drive, {a, b}); }
    /** Asks for `count` datalog entries from `from` on; their bytes, from a brick, are the call's result. */
    bool UploadDatalog(qint16 from, qint16 count)
    {
        call({SpiritOp::UploadDatalog, {from, count}});
        return m_error == SpiritError::NoError;
    }

    // The others.
    bool SetPower(const QString &outputs, qint16 source, qint16 number)
    {
        return ok(SpiritOp::SetPower, {outputs, source, number});
    }
    bool SetSensorType(qint16 input, qint16 type) { return ok(SpiritOp::SetSensorType, {input, type}); }
    bool SetSensorMode(qint16 input, qint16 mode, qint16 slope)
    {
        return ok(SpiritOp::SetSensorMode, {input, mode, slope});
    }
    bool If(qint16 source1, qint16 number1, qint16 relation, qint16 source2, qint16 number2)
    {
        return ok(SpiritOp::If, {source1, number1, relation, source2, number2});
    }
    bool While(qint16 source1, qint16 number1, qint16 relation, qint16 source2, qint16 number2)
    {
        return ok(SpiritOp::While, {source1, number1, relation, source2, number2});
    }
    bool SetEvent(qint16 source, qint16 number, qint16 type) { return ok(SpiritOp::SetEvent, {source, number, type}); }
    bool OnWait(const QString &outputs, qint16 number, qint16 time)
    {
        return ok(SpiritOp::OnWait, {outputs, number, time});
    }
    bool OnWaitDifferent(const QString &outputs, qint16 n1, qint16 n2, qint16 n3, qint16 n4)
    {
        return ok(SpiritOp::OnWaitDifferent, {outputs, n1, n2, n3, n4});
    }
    bool DownloadFirmware(const QString &fileName) { return ok(SpiritOp::DownloadFirmware, {fileName}); }
    bool DownloadFirmwareFast(const QString &fileName) { return ok(SpiritOp::DownloadFirmwareFast, {fileName}); }
    QString UnlockBrick(const QString &phrase) { return call({SpiritOp::UnlockBrick, {phrase}}).toString(); }
    /** Sends `code` as task (`kind` 0) or sub (1) `number`; see SpiritOp::DownloadCode. */
    bool DownloadCode(qint16 kind, qint16 number, const QByteArray &code)
    {
        return ok(SpiritOp::DownloadCode, {kind, number, QString::fromLatin1(code.toHex())});
    }

signals:
    /** A program or firmware download ended: ErrorCode 0 on success, DownloadNo the task or 100. */
    void DownloadDone(qint16 ErrorCode, qint16 DownloadNo);
    /** A download went through: its duration, its size and the task (or 100 for firmware). */
    void downloadStatus(qint32 timeInMS, qint32 sizeInBytes, qint16 taskNo);
    /** The brick reported something on its own. */
    void inputChange(qint16 Number, qint16 Value);
    /** Progress of a firmware download: bytes of the image the brick has taken so far, of `total`. */
    void transferProgress(qint64 done, qint64 total);
    /** Something a firmware download tells as it goes: why a fast download goes at the normal rate. */
    void transferNote(const QString &text);
    /**
     * The first failed call after a run of good ones. Later failures stay quiet until a call
     * succeeds again, so a window can report a burst of failures once. The questions whether
     * the tower and the brick are there end no burst: they get an answer when nothing else does.
     */
    void failed(const QString &message);

protected:
    /** Carries out one call and returns its result (bool, int or QString; invalid for none). */
    virtual QVariant perform(const SpiritCall &c) = 0;
    /** A property was written; the value is already stored. */
    virtual void propertySet(SpiritProperty property, int value);
    /** The properties were taken over from another control without being reported one by one. */
    virtual void propertiesAdopted();

    /** Called by `perform()` implementations to report that the current call failed. */
    void setError(SpiritError error, const QString &text);
    /** Whether the call being performed has been asked to stop (see CancelFlag). */
    bool isCancelRequested() const { return m_cancel && m_cancel->load(); }
    /** The cancel flag of the call being performed, if it has one. */
    const CancelFlag &cancelFlag() const { return m_cancel; }

    /**
     * Queues or carries out `c`; `answer` must run exactly once, on this control's thread, with
     * the raw outcome. The default carries the call out at once.
     */
    virtual void submit(const SpiritCall &c, const CancelFlag &cancel, std::function<void(CallResult)> answer);

private:
    friend class SpiritBatch;
    struct Batch;

    bool ok(SpiritOp op, QVariantList args = {}) { return call({op, std::move(args)}).toBool(); }
    /** Applies the burst rule to an answered call and makes it the last call's outcome. */
    CallResult finish(SpiritOp op, CallResult raw);

    int m_comPort = 1;
    int m_linkType = 0;
    int m_brickType = 1;
    SpiritError m_error = SpiritError::NoError;
    QString m_errorString;
    bool m_failing = false;
    bool m_callFailed = false;
    CancelFlag m_cancel;
    std::shared_ptr<Batch> m_batch;
};

/**
 * A user action's calls that need no answer, sent without waiting: while a batch lives, the
 * calls made on its control that return only their success (`Spirit::returnsOnlySuccess`) are
 * queued and return true at once (on a control without link threads they are carried out as
 * usual, and return their result); questions still wait, behind them. Once the batch has ended
 * and all its calls are answered, `done` runs on the control's thread: at once for a control
 * without link threads.
 */
class SpiritBatch {
public:
    SpiritBatch(Spirit *spirit, std::function<void()> done);
    ~SpiritBatch();
    SpiritBatch(const SpiritBatch &) = delete;
    SpiritBatch &operator=(const SpiritBatch &) = delete;

private:
    Spirit *m_spirit;
    std::shared_ptr<Spirit::Batch> m_batch;
    std::shared_ptr<Spirit::Batch> m_outer;
};

} // namespace tarvex
