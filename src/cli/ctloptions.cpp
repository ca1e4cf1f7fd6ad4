/*
 * Turns tarvexctl's argument list into CtlOptions with QCommandLineParser. Options come first, and
 * from the first positional argument on everything is kept as commands, so operands that begin
 * with a dash stay operands. A parse failure fills only error and returns at once, naming an
 * unknown option with the dashes it was written with. Otherwise the flags are set, and the values
 * of --port, --count and --slot are checked, with only the first failing check kept in error.
 */
#include "cli/ctloptions.h"

#include "cli/ctlsession.h"
#include "link/brickcodes.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace tarvex {

CtlOptions readCtlOptions(const QStringList &arguments, const EnvironmentLookup &env)
{
    QCommandLineParser parser;
    // The commands come after the options and take operands of their own, such as a negative
    // number, which must not be read as options.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    // Single-dash words such as -port are read as long options, not as clustered one-letter
    // options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PORT"));
    const QCommandLineOption cyberMaster(QStringLiteral("cybermaster"));
    const QCommandLineOption slot(QStringLiteral("slot"), QString(), QStringLiteral("N"));
    const QCommandLineOption count(QStringLiteral("count"), QString(), QStringLiteral("N"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({port, cyberMaster, slot, count, help, version});

    CtlOptions options;
    // The parser skips the program's name.
    if (!parser.parse(QStringList{QStringLiteral("tarvexctl")} + arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty()) {
            // Named as it was written, with its dashes and without a value.
            const QString name = unknown.first();
            QString written = QStringLiteral("--") + name;
            // Example: for the unknown argument -foo=3 the parser reports foo, the bare part -foo
            // matches, and the message reads unknown option -foo; if no argument matches, --foo is
            // used.
            for (const QString &arg : arguments) {
                const QString bare = arg.section(u'=', 0, 0);
                if (bare == u'-' + name || bare == QStringLiteral("--") + name) {
                    written = bare;
                    break;
                }
            }
            options.error = QStringLiteral("unknown option %1").arg(written);
        } else {
            options.error = parser.errorText();
        }
        return options;
    }
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    options.cyberMaster = parser.isSet(cyberMaster);
    options.commands = parser.positionalArguments();
    // The first value that cannot be taken is the one reported.
    const auto fail = [&](const QString &why) {
        if (options.error.isEmpty())
            options.error = why;
    };

    if (parser.isSet(port)) {
        const QString v = parser.value(port);
        static const QRegularExpression anyCom(QStringLiteral("^com[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
        if (v.trimmed().isEmpty())
            fail(QStringLiteral("--port needs a port"));
        else if (anyCom.match(v.trimmed()).hasMatch() && !chooseCtlPort(v, env).isComPort)
            fail(QStringLiteral("there is no port %1; the ports are COM1 to COM4").arg(v));
        else
            options.port = v;
    }
    if (parser.isSet(count)) {
        bool ok = false;
        options.count = parser.value(count).toInt(&ok);
        if (!ok || options.count < 1)
            fail(QStringLiteral("--count needs a number of readings from 1"));
    }
    if (parser.isSet(slot)) {
        bool ok = false;
        options.slot = parser.value(slot).toInt(&ok);
        // The slot is kept one-based here; the session later stores it as N - 1.
        if (!ok || options.slot < 1 || options.slot > codes::kProgramSlots)
            fail(QStringLiteral("--slot needs a slot from 1 to 5"));
    }
    return options;
}

} // namespace tarvex
