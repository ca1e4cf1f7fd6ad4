#pragma once

#include <QString>

namespace tarvex {

/** Why an operand could not be read as a number. */
enum class NumberError {
    None,       ///< the word was read
    Missing,    ///< the word is empty or blanks only
    NotANumber, ///< the word is not a plain decimal number
    OutOfRange, ///< the rounded value does not fit -32768 to 32767
};

/** A number read from an operand, or the reason it could not be read. */
struct NumberReading {
    qint16 value = 0;
    NumberError error = NumberError::None;
    bool ok() const { return error == NumberError::None; }
};

/**
 * The code of a source name ("con" → "2", "sensor" → "9"), or the word unchanged when it is
 * not exactly a name, so that StrictNumber reads it as a number.
 */
QString SourceCode(const QString &word);

/** The code of a relation name ("gt" → "0" … "ne" → "3"), or the word unchanged. */
QString RelationCode(const QString &word);

/**
 * An output operand as a text of output digits: the first "motor_a", "motor_b", "motor_c",
 * "output_a", "output_b" and "output_c" become "0", "1", "2", then every "&" and blank goes.
 * Nothing else is checked.
 */
QString OutputList(const QString &word);

/**
 * The whole word, blanks before and after apart, as a decimal number: optional sign, digits,
 * optional "." and fraction digits. A fraction rounds to the nearest integer, a half to the
 * even neighbour. The result must fit 16 bits.
 */
NumberReading StrictNumber(const QString &word);

/**
 * The longest leading decimal number of the word (after any blanks), rounded as StrictNumber
 * rounds; what follows it is ignored, and a word without one reads as 0. The result must fit
 * 16 bits.
 */
NumberReading LenientNumber(const QString &word);

/** A source operand: SourceCode, then StrictNumber. */
inline NumberReading ReadSource(const QString &word)
{
    return StrictNumber(SourceCode(word));
}

/** A relation operand: RelationCode, then StrictNumber. */
inline NumberReading ReadRelation(const QString &word)
{
    return StrictNumber(RelationCode(word));
}

} // namespace tarvex
