#pragma once

#include <QChar>
#include <QString>

#include <initializer_list>

namespace tarvex {

/**
 * Finds the first occurrence of `find` in `text` (ignoring case). Without one, leaves `text`
 * alone and returns false; otherwise puts `replacement` in its place and returns true.
 */
bool ReplaceFirst(QString &text, const QString &find, const QString &replacement);

/**
 * Replaces occurrences of `find` until none is left, so that an occurrence brought about by a
 * replacement is replaced as well ("a  &  b" with " & " → "&" becomes "a&b"). `replacement`
 * must not contain `find`; such a call replaces each original occurrence once.
 */
void ReplaceAll(QString &text, const QString &find, const QString &replacement);

/** What SplitAtFirstOf found. */
struct SplitResult {
    QString head;
    QString rest;
    bool found = false;
};

/**
 * Cuts `text` at the first occurrence of the first delimiter of the list that occurs in it at
 * all: a delimiter later in the list is not looked at once an earlier one occurs, even if it
 * stands further left. The delimiter belongs to neither part.
 */
SplitResult SplitAtFirstOf(const QString &text, std::initializer_list<QChar> delimiters);

/** `text` without one leading full stop, if it has one. */
QString StripLeadingDot(const QString &text);

/**
 * Brings a script line into its standard form: lower case, outer blanks removed, tabs deleted,
 * one leading full stop dropped, blanks after commas, around "&" and before "(" removed, double
 * quotes deleted, and everything from the first apostrophe on dropped.
 */
void NormaliseLine(QString &line);

/** Takes the command word off a normalised line: up to the first apostrophe, "(" or blank. */
QString TakeCommandWord(QString &line);

/** Takes the next operand off the rest of a line: up to the first comma, ")" or blank. */
QString TakeOperand(QString &line);

} // namespace tarvex
