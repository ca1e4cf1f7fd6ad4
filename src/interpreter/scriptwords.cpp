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
    // Searching from the front again after each replacement finds the first occurrence, which
    // (all occurrences being equally long) is the one that ends first. So one pass from left to
    // right gives the same result: copy characters to the output, and whenever the output ends
    // in `find`, replace it and feed the replacement back in as input, since it may form a new
    // occurrence with what stands before it. The pass stays linear in the line's length.
    QString out;
    out.reserve(text.size());
    QString pending; // replacement characters to be read again, in reverse order
    qsizetype next = 0;
    const qsizetype n = find.size();
    while (!pending.isEmpty() || next < text.size()) {
        if (!pending.isEmpty()) {
            out += pending.back();
            pending.chop(1);
        } else {
            out += text.at(next++);
        }
        if (out.size() >= n && QStringView(out).right(n).compare(find, Qt::CaseInsensitive) == 0) {
            out.chop(n);
            for (qsizetype i = replacement.size() - 1; i >= 0; --i)
                pending += replacement.at(i);
        }
    }
    text = out;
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
