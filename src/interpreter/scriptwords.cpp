#include "interpreter/scriptwords.h"

namespace tarvex {

bool ReplaceFirst(QString &text, const QString &find, const QString &replacement)
{
    const qsizetype at = text.indexOf(find, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    text.replace(at, find.size(), replacement);
    return true;
}

void ReplaceAll(QString &text, const QString &find, const QString &replacement)
{
    if (find.isEmpty())
        return;
    if (replacement.contains(find, Qt::CaseInsensitive)) {
        // Searching again from the front would find the replacement itself for ever.
        text.replace(find, replacement, Qt::CaseInsensitive);
        return;
    }
    // Searching from the front after each replacement finds what a replacement brought about.
    // Nothing before the last replacement changed, so an occurrence can start no earlier than
    // find.size() - 1 characters before it: resuming there gives the same result without
    // going over the whole line again for each occurrence.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = text.indexOf(find, from, Qt::CaseInsensitive);
        if (at < 0)
            return;
        text.replace(at, find.size(), replacement);
        from = std::max<qsizetype>(0, at - (find.size() - 1));
    }
}

SplitResult SplitAtFirstOf(const QString &text, std::initializer_list<QChar> delimiters)
{
    for (const QChar delimiter : delimiters) {
        const qsizetype at = text.indexOf(delimiter);
        if (at >= 0)
            return {text.left(at), text.mid(at + 1), true};
    }
    return {text, QString(), false};
}

QString StripLeadingDot(const QString &text)
{
    return text.startsWith(u'.') ? text.mid(1) : text;
}

void NormaliseLine(QString &line)
{
    line = line.toLower();

    // Blanks only: a tab at either end stays until the next step deletes it.
    qsizetype first = 0;
    qsizetype last = line.size();
    while (first < last && line.at(first) == u' ')
        ++first;
    while (last > first && line.at(last - 1) == u' ')
        --last;
    line = line.mid(first, last - first);

    ReplaceAll(line, QStringLiteral("\t"), QString());
    line = StripLeadingDot(line);
    ReplaceAll(line, QStringLiteral(", "), QStringLiteral(","));
    ReplaceAll(line, QStringLiteral(" & "), QStringLiteral("&"));
    ReplaceAll(line, QStringLiteral(" ("), QStringLiteral("("));
    ReplaceAll(line, QStringLiteral("\""), QString());
    line = SplitAtFirstOf(line, {u'\''}).head;
}

QString TakeCommandWord(QString &line)
{
    SplitResult split = SplitAtFirstOf(line, {u'\'', u'(', u' '});
    line = std::move(split.rest);
    return split.head;
}

QString TakeOperand(QString &line)
{
    SplitResult split = SplitAtFirstOf(line, {u',', u')', u' '});
    line = std::move(split.rest);
    return split.head;
}

} // namespace tarvex
