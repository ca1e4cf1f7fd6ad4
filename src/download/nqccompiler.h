#pragma once

#include "brick/protocol/rcximage.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

namespace tarvex {

/** One message of the compiler: where it is (when it says) and what it says. */
struct NqcDiagnostic {
    bool isError = true; ///< false for a warning
    QString file;        ///< the file the compiler named, or empty
    int line = 0;        ///< 1-based; 0 when the compiler named no line
    QString text;        ///< "undefined variable 'y'"

    /** "prog.nqc, line 4: undefined variable 'y'", or "prog.nqc: task 'main' not defined". */
    QString located(const QString &fallbackFile) const;
};

/** What compiling a source gave. */
struct NqcCompileResult {
    enum class Status {
        Ok,           ///< `image` holds the compiled image
        CompileError, ///< the source has errors (see `diagnostics`); no image
        NoCompiler,   ///< nqc is not installed (or not on PATH)
        Failed,       ///< nqc could not be run, hung, crashed, or wrote no image
    };
    Status status = Status::Failed;
    QByteArray image;
    QList<NqcDiagnostic> diagnostics; ///< errors and warnings, in the compiler's order
    QString errorString;              ///< one text for the failure (every error, one a line)
    bool ok() const { return status == Status::Ok; }
};

/**
 * Compiles NQC sources with Debian's `nqc` (found on PATH, unless a program is named) into a
 * program image for one target, in a folder of its own that is removed afterwards. It runs the
 * compiler in the source's folder, so that `#include "x.nqh"` finds its neighbours, and waits
 * for it within a bound.
 *
 * The compiler writes each message as
 *
 *     # Error: undefined variable 'y'
 *     File "prog.nqc" ; line 4
 *     #   y = 2;
 *     #   ^
 *     #----------------------------------------------------------
 *
 * (warnings as "# Warning:"; a message about the whole program, such as a missing task main,
 * has no "File" line) and ends with "# 3 errors during compilation"; it exits with a status other
 * than 0 when it made no image.
 */
class NqcCompiler {
public:
    /** `program` empty: `nqc` as found on PATH when compiling. */
    explicit NqcCompiler(QString program = {});

    /** The compiler's path, or an empty text when it cannot be found. */
    QString programPath() const;
    NqcCompileResult compile(const QString &sourcePath, RcxTarget target,
                             std::chrono::milliseconds bound = std::chrono::seconds(30)) const;

    /** The compiler's option for a target: -TRCX, -TRCX2, -TCM. */
    static QString targetOption(RcxTarget target);
    /** The messages in the compiler's output. */
    static QList<NqcDiagnostic> parseDiagnostics(const QString &output);
    /** The one sentence said when an NQC source is to be compiled but nqc is missing. */
    static QString missingCompilerText();
    /** Whether a file is an NQC source (".nqc") or a compiled image (".rcx"), by its name. */
    static bool isSourceFile(const QString &path);
    static bool isImageFile(const QString &path);

private:
    QString m_program;
};

} // namespace tarvex
