#include "download/nqcprogram.h"

#include "brick/protocol/disassembler.h"
#include "download/downloadfailure.h"
#include "download/nqccompiler.h"
#include "link/brickcodes.h"
#include "link/linksettings.h"
#include "link/spirit.h"
#include "services/appcontext.h"
#include "services/downloadlog.h"
#include "services/messageservice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QVersionNumber>

namespace tarvex {

namespace {

/** The first firmware that runs RCX 2.0 programs. */
const QVersionNumber kRcx2Firmware(3, 28);

QString readSource(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    QString text = QString::fromUtf8(bytes);
    // Sources written on older systems are often Latin-1.
    if (text.contains(QChar::ReplacementCharacter))
        text = QString::fromLatin1(bytes);
    return text;
}

NqcSendResult failed(const AppContext &ctx, const QString &text, NqcSendResult::Status status = NqcSendResult::Status::Failed)
{
    reportDownloadFailure(ctx, text);
    NqcSendResult r;
    r.status = status;
    r.errorString = text;
    return r;
}

/** An instruction's line with the source's names of the variables it uses: "  ; var0 a". */
QString withVariableNames(const QString &line, const RcxImage &image)
{
    static const QRegularExpression variable(QStringLiteral("\\bvar(\\d+)\\b"));
    QStringList names;
    for (auto it = variable.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString name = image.variableName(m.captured(1).toInt());
        const QString shown = m.captured(0) + u' ' + name;
        if (!name.isEmpty() && !names.contains(shown))
            names << shown;
    }
    if (names.isEmpty())
        return line;
    return line.leftJustified(32) + QStringLiteral("; ") + names.join(QStringLiteral(", "));
}

/** Whether two compiled images hold the same tasks and subs, whatever brick each names. */
bool sameCode(const QByteArray &a, const QByteArray &b)
{
    const RcxImageResult x = RcxImageReader::parse(a);
    const RcxImageResult y = RcxImageReader::parse(b);
    if (!x.ok() || !y.ok() || x.image.chunks.size() != y.image.chunks.size())
        return false;
    for (qsizetype i = 0; i < x.image.chunks.size(); ++i) {
        const RcxChunk &c = x.image.chunks.at(i);
        const RcxChunk &d = y.image.chunks.at(i);
        if (c.type != d.type || c.number != d.number || c.data != d.data)
            return false;
    }
    return true;
}

} // namespace

RcxTarget targetForBrick(int brickType, const QString &firmwareVersion)
{
    if (brickType == codes::bricktype::CyberMaster)
        return RcxTarget::CyberMaster;
    // A control that cannot ask (a trace) gives no version: the 2.0 firmware, which most bricks run.
    if (firmwareVersion.isEmpty())
        return RcxTarget::Rcx2;
    const QVersionNumber version = QVersionNumber::fromString(firmwareVersion);
    return version >= kRcx2Firmware ? RcxTarget::Rcx2 : RcxTarget::Rcx;
}

QString imageMismatch(const RcxImage &image, RcxTarget brickTarget)
{
    const QString compiledFor = RcxImageReader::targetName(image.target);
    switch (image.target) {
    case RcxTarget::Rcx:
    case RcxTarget::Rcx2:
    case RcxTarget::CyberMaster:
        break;
    default:
        return QStringLiteral("The program was compiled for the %1; Tarvex sends programs to the RCX and the "
                              "CyberMaster.")
            .arg(compiledFor);
    }
    if (brickTarget == RcxTarget::CyberMaster && image.target != RcxTarget::CyberMaster)
        return QStringLiteral("The program was compiled for the %1, but the brick is a CyberMaster.").arg(compiledFor);
    if (brickTarget != RcxTarget::CyberMaster && image.target == RcxTarget::CyberMaster)
        return QStringLiteral("The program was compiled for the CyberMaster, but the brick is an RCX.");
    if (brickTarget == RcxTarget::Rcx && image.target == RcxTarget::Rcx2)
        return QStringLiteral("The program was compiled for the RCX 2.0 (firmware 3.28 or later), but the brick runs "
                              "the 1.0 firmware: download the 2.0 firmware first, or compile the program for the RCX.");
    bool hasTask = false;
    for (const RcxChunk &c : image.chunks) {
        if (c.type != RcxChunkType::Task && c.type != RcxChunkType::Sub)
            return QStringLiteral("The program holds a %1, which only a Spybotics brick takes.")
                .arg(c.type == RcxChunkType::Sound ? QStringLiteral("sound") : QStringLiteral("animation"));
        hasTask = hasTask || c.type == RcxChunkType::Task;
    }
    if (!hasTask)
        return QStringLiteral("The program holds no task, so it could never run.");
    return {};
}

NqcSendResult SendNqcProgram(const AppContext &ctx, const QString &path, bool run)
{
    Spirit &s = *ctx.spirit;
    const QString fileName = QFileInfo(path).fileName();
    const bool isSource = NqcCompiler::isSourceFile(path);

    // The brick decides what a source is compiled for, and what an image must be made for. An
    // RCX is asked for its firmware only where that matters: for a source that its firmwares
    // would get different code of, and for an RCX 2.0 image (an RCX image runs on either).
    const bool cyberMaster = s.BrickType() == codes::bricktype::CyberMaster;
    std::optional<RcxTarget> target;
    const auto askFirmware = [&]() -> bool {
        const QString firmware = s.FirmwareVersion();
        if (s.error() != SpiritError::NoError)
            return false;
        target = targetForBrick(s.BrickType(), firmware);
        return true;
    };
    const auto firmwareFailed = [&]() {
        if (s.error() == SpiritError::Cancelled)
            return NqcSendResult{NqcSendResult::Status::Cancelled, s.errorString(), {}};
        return failed(ctx, QStringLiteral("%1 was not sent: the brick's firmware could not be asked: %2")
                               .arg(fileName, s.errorString()));
    };
    if (cyberMaster)
        target = RcxTarget::CyberMaster;

    NqcProgram program;
    program.filePath = path;
    RcxImageResult read;
    if (isSource) {
        const NqcCompiler nqc;
        NqcCompileResult compiled;
        if (target) {
            compiled = nqc.compile(path, *target);
        } else {
            // Compiled for both firmwares first: most programs come out the same, and then the
            // brick need not be asked (a question of 0.2 s at 2400 baud) which one it runs.
            compiled = nqc.compile(path, RcxTarget::Rcx);
            if (compiled.status == NqcCompileResult::Status::NoCompiler)
                return failed(ctx, compiled.errorString);
            const NqcCompileResult forRcx2 = nqc.compile(path, RcxTarget::Rcx2);
            if (!compiled.ok() || !forRcx2.ok() || !sameCode(compiled.image, forRcx2.image)) {
                if (!askFirmware())
                    return firmwareFailed();
                if (*target == RcxTarget::Rcx2)
                    compiled = forRcx2;
            }
        }
        if (compiled.status == NqcCompileResult::Status::CompileError) {
            // One message with every error; each error a line of its own in the log.
            if (ctx.messages)
                ctx.messages->show(QStringLiteral("%1 has errors, so nothing was sent:\n%2").arg(fileName, compiled.errorString),
                                   MessageService::Icon::Warning);
            if (ctx.downloadLog) {
                for (const QString &line : compiled.errorString.split(u'\n'))
                    ctx.downloadLog->append(failureLine(*ctx.downloadLog, line));
            }
            return {NqcSendResult::Status::CompileError, compiled.errorString, {}};
        }
        if (!compiled.ok())
            return failed(ctx, compiled.errorString);
        read = RcxImageReader::parse(compiled.image);
        program.sourcePath = path;
    } else {
        read = RcxImageReader::readFile(path);
        // An image is shown beside its source when the source lies next to it.
        const QFileInfo info(path);
        const QString source = info.dir().filePath(info.completeBaseName() + QStringLiteral(".nqc"));
        if (QFileInfo(source).isFile())
            program.sourcePath = source;
    }
    if (!read.ok())
        return failed(ctx, read.error == RcxImageError::CannotRead ? read.errorString
                                                                   : QStringLiteral("%1: %2").arg(fileName, read.errorString));
    program.image = read.image;
    if (!program.sourcePath.isEmpty())
        program.sourceText = readSource(program.sourcePath);
    if (!target && program.image.target == RcxTarget::Rcx2 && !askFirmware())
        return firmwareFailed();
    if (const QString why = imageMismatch(program.image, target.value_or(RcxTarget::Rcx)); !why.isEmpty())
        return failed(ctx, QStringLiteral("%1 was not sent. %2").arg(fileName, why));

    NqcSendResult result;
    result.program = program;
    // A failed chunk is reported by its DownloadDone ("Download error" and the code); the reason
    // goes into the log beside it. Any other failed call is said here.
    const auto stopped = [&](const QString &what, bool reportedByEvent = false) {
        result.errorString = s.errorString();
        if (s.error() == SpiritError::Cancelled) {
            result.status = NqcSendResult::Status::Cancelled;
            return result;
        }
        result.status = NqcSendResult::Status::Failed;
        result.errorString = QStringLiteral("%1 was not sent completely: %2 failed: %3").arg(fileName, what, s.errorString());
        if (!reportedByEvent)
            reportDownloadFailure(ctx, result.errorString);
        else if (ctx.downloadLog)
            ctx.downloadLog->append(failureLine(*ctx.downloadLog, result.errorString));
        return result;
    };
    // What nqc's download does before the chunks, with the slot chosen here selected first
    // (a CyberMaster has one program).
    if (!s.StopAllTasks())
        return stopped(QStringLiteral("StopAllTasks"));
    if (!cyberMaster && ctx.settings && !s.SelectProgramSlot(ctx.settings->programSlot))
        return stopped(QStringLiteral("SelectProgramSlot"));
    if (!s.DeleteAllTasks())
        return stopped(QStringLiteral("DeleteAllTasks"));
    if (!s.DeleteAllSubs())
        return stopped(QStringLiteral("DeleteAllSubs"));
    // Subs first, so that no task that calls one is ever stored without it.
    for (const RcxChunkType type : {RcxChunkType::Sub, RcxChunkType::Task}) {
        for (const RcxChunk &chunk : std::as_const(program.image.chunks)) {
            if (chunk.type != type)
                continue;
            if (!s.DownloadCode(type == RcxChunkType::Sub ? 1 : 0, qint16(chunk.number), chunk.data))
                return stopped(QStringLiteral("%1 %2")
                                   .arg(type == RcxChunkType::Sub ? QStringLiteral("sub") : QStringLiteral("task"))
                                   .arg(chunk.number),
                               true);
        }
    }
    if (run) {
        if (ctx.downloadLog)
            ctx.downloadLog->append(ctx.downloadLog->runProgramLine((ctx.settings ? ctx.settings->programSlot : 0) + 1));
        if (!s.StartTask(0))
            return stopped(QStringLiteral("StartTask(0)"));
    }
    result.status = NqcSendResult::Status::Ok;
    return result;
}

QString chunkHeading(const RcxChunk &chunk)
{
    const QString kind = chunk.type == RcxChunkType::Sub ? QStringLiteral("sub") : QStringLiteral("task");
    QString heading = QStringLiteral("%1 %2").arg(kind).arg(chunk.number);
    if (!chunk.name.isEmpty())
        heading += u' ' + chunk.name;
    return heading + QStringLiteral(", %1 bytes").arg(chunk.data.size());
}

QString programListing(const RcxImage &image)
{
    QStringList lines;
    lines << QStringLiteral("Compiled for the %1, %2 bytes of code")
                 .arg(RcxImageReader::targetName(image.target))
                 .arg(image.codeSize());
    QStringList variables;
    for (const RcxSymbol &s : image.symbols) {
        if (s.type == 2)
            variables << QStringLiteral("var%1 %2").arg(s.number).arg(s.name);
    }
    if (!variables.isEmpty())
        lines << QStringLiteral("Variables: ") + variables.join(QStringLiteral(", "));
    const InstructionSet set = RcxImageReader::instructionSet(image.target);
    for (const RcxChunkType type : {RcxChunkType::Task, RcxChunkType::Sub}) {
        for (const RcxChunk &chunk : image.chunks) {
            if (chunk.type != type)
                continue;
            lines << QString() << QStringLiteral("*** ") + chunkHeading(chunk);
            for (const QString &line : Disassembler::disassemble(chunk.data, set).split(u'\n'))
                lines << withVariableNames(line, image);
        }
    }
    return lines.join(u'\n') + u'\n';
}

int definitionLine(const QString &source, const RcxChunk &chunk)
{
    if (chunk.name.isEmpty())
        return -1;
    // A task is written "task name()", a sub "sub name()" (or "void name()" for a function the
    // compiler made a sub of).
    const QString kinds = chunk.type == RcxChunkType::Sub ? QStringLiteral("sub|void") : QStringLiteral("task");
    const QRegularExpression definition(
        QStringLiteral("^\\s*(?:%1)\\s+%2\\s*\\(").arg(kinds, QRegularExpression::escape(chunk.name)));
    const QStringList lines = source.split(u'\n');
    for (int i = 0; i < lines.size(); ++i) {
        if (definition.match(lines.at(i)).hasMatch())
            return i;
    }
    return -1;
}

} // namespace tarvex
