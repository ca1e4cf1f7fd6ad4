#include "download/nqccompiler.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

namespace tarvex {

namespace {

/** Errors listed in one message; the rest are counted. */
constexpr int kErrorsShown = 10;

} // namespace

QString NqcDiagnostic::located(const QString &fallbackFile) const
{
    const QString where = file.isEmpty() ? fallbackFile : file;
    if (line > 0)
        return QStringLiteral("%1, line %2: %3").arg(where).arg(line).arg(text);
    return QStringLiteral("%1: %2").arg(where, text);
}

NqcCompiler::NqcCompiler(QString program)
    : m_program(std::move(program))
{
}

QString NqcCompiler::programPath() const
{
    if (!m_program.isEmpty())
        return QFileInfo(m_program).isExecutable() ? m_program : QString();
    return QStandardPaths::findExecutable(QStringLiteral("nqc"));
}

QString NqcCompiler::targetOption(RcxTarget target)
{
    switch (target) {
    case RcxTarget::CyberMaster:
        return QStringLiteral("-TCM");
    case RcxTarget::Rcx2:
        return QStringLiteral("-TRCX2");
    default:
        return QStringLiteral("-TRCX");
    }
}

QString NqcCompiler::missingCompilerText()
{
    return QStringLiteral("NQC sources are compiled by nqc, which is not installed: install the package nqc "
                          "(sudo apt install nqc), or choose a compiled program (.rcx).");
}

bool NqcCompiler::isSourceFile(const QString &path)
{
    return path.endsWith(QLatin1String(".nqc"), Qt::CaseInsensitive);
}

bool NqcCompiler::isImageFile(const QString &path)
{
    return path.endsWith(QLatin1String(".rcx"), Qt::CaseInsensitive);
}

QList<NqcDiagnostic> NqcCompiler::parseDiagnostics(const QString &output)
{
    static const QRegularExpression head(QStringLiteral("^# (Error|Warning): (.*)$"));
    static const QRegularExpression place(QStringLiteral("^File \"(.*)\" ; line (\\d+)"));
    QList<NqcDiagnostic> found;
    bool open = false;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (const QRegularExpressionMatch m = head.match(line); m.hasMatch()) {
            found.append({m.captured(1) == QLatin1String("Error"), {}, 0, m.captured(2).trimmed()});
            open = true;
            continue;
        }
        if (!open)
            continue;
        if (const QRegularExpressionMatch m = place.match(line); m.hasMatch()) {
            found.last().file = m.captured(1);
            found.last().line = m.captured(2).toInt();
        }
        // The excerpt and its marker follow; a rule of dashes ends the message.
        if (line.startsWith(QLatin1String("#---")))
            open = false;
    }
    return found;
}

NqcCompileResult NqcCompiler::compile(const QString &sourcePath, RcxTarget target, std::chrono::milliseconds bound) const
{
    NqcCompileResult result;
    const QString program = programPath();
    if (program.isEmpty()) {
        result.status = NqcCompileResult::Status::NoCompiler;
        result.errorString = missingCompilerText();
        return result;
    }
    const QFileInfo source(sourcePath);
    if (!source.isFile() || !source.isReadable()) {
        result.errorString = QStringLiteral("The NQC source %1 cannot be read.").arg(sourcePath);
        return result;
    }
    QTemporaryDir dir;
    if (!dir.isValid()) {
        result.errorString = QStringLiteral("No folder for the compiled program: %1").arg(dir.errorString());
        return result;
    }
    const QString output = dir.filePath(QStringLiteral("program.rcx"));
    QProcess nqc;
    nqc.setProcessChannelMode(QProcess::MergedChannels);
    nqc.setWorkingDirectory(source.absolutePath());
    nqc.start(program, {targetOption(target), QStringLiteral("-O") + output, source.fileName()});
    if (!nqc.waitForStarted(int(bound.count()))) {
        result.errorString = QStringLiteral("nqc could not be started: %1").arg(nqc.errorString());
        return result;
    }
    if (!nqc.waitForFinished(int(bound.count()))) {
        nqc.kill();
        nqc.waitForFinished(1000);
        result.errorString =
            QStringLiteral("nqc did not finish compiling %1 within %2 s.").arg(source.fileName()).arg(bound.count() / 1000);
        return result;
    }
    const QString text = QString::fromLocal8Bit(nqc.readAll());
    result.diagnostics = parseDiagnostics(text);
    QStringList errors;
    int errorCount = 0;
    for (const NqcDiagnostic &d : std::as_const(result.diagnostics)) {
        if (d.isError && ++errorCount <= kErrorsShown)
            errors << d.located(source.fileName());
    }
    if (errorCount > kErrorsShown)
        errors << QStringLiteral("and %1 more errors").arg(errorCount - kErrorsShown);
    if (nqc.exitStatus() != QProcess::NormalExit) {
        // It has been seen to end on a signal over a constant division by zero.
        result.errorString = QStringLiteral("nqc stopped abnormally while compiling %1%2")
                                 .arg(source.fileName(), errors.isEmpty() ? QStringLiteral(".")
                                                                          : QStringLiteral(":\n") + errors.join(u'\n'));
        return result;
    }
    if (!errors.isEmpty()) {
        result.status = NqcCompileResult::Status::CompileError;
        result.errorString = errors.join(u'\n');
        return result;
    }
    QFile image(output);
    if (nqc.exitCode() != 0 || !image.open(QIODevice::ReadOnly)) {
        const QString said = text.trimmed();
        result.errorString = QStringLiteral("nqc made no program of %1 (exit status %2)%3")
                                 .arg(source.fileName())
                                 .arg(nqc.exitCode())
                                 .arg(said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said);
        return result;
    }
    result.image = image.readAll();
    result.status = NqcCompileResult::Status::Ok;
    return result;
}

} // namespace tarvex
