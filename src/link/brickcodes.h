#pragma once

#include <QString>

/**
 * The small numbers and texts that the brick's operations take as arguments. The windows pass
 * these as they are; nothing in the program checks a code against its range.
 */
namespace tarvex::codes {

/** Source codes: what the number of a (source, number) pair means. */
namespace source {
inline constexpr qint16 Variable = 0;
inline constexpr qint16 Timer = 1;
inline constexpr qint16 Constant = 2;
inline constexpr qint16 OutputState = 3;
inline constexpr qint16 Random = 4;
inline constexpr qint16 TachoCounter = 5;
inline constexpr qint16 TachoSpeed = 6;
inline constexpr qint16 MotorCurrent = 7;
inline constexpr qint16 Keys = 8;
inline constexpr qint16 SensorValue = 9;
inline constexpr qint16 SensorType = 10;
inline constexpr qint16 SensorMode = 11;
inline constexpr qint16 SensorRaw = 12;
inline constexpr qint16 SensorBoolean = 13;
inline constexpr qint16 Watch = 14;
inline constexpr qint16 Message = 15;
} // namespace source

/** Relation codes of `If` and `While`: how the first value compares with the second. */
namespace relation {
inline constexpr qint16 GreaterThan = 0;
inline constexpr qint16 LessThan = 1;
inline constexpr qint16 EqualTo = 2;
inline constexpr qint16 NotEqualTo = 3;
} // namespace relation

/** Output lists: a text of output digits, "0" A, "1" B, "2" C. */
namespace outputs {
inline const QString A = QStringLiteral("0");
inline const QString B = QStringLiteral("1");
inline const QString C = QStringLiteral("2");
inline const QString All = QStringLiteral("012");
/** The one-digit list of output n (0, 1, 2). */
inline QString single(int n) { return QString::number(n); }
} // namespace outputs

/** Sensor type codes, the positions in the main window's type list. */
namespace sensortype {
inline constexpr qint16 None = 0;
inline constexpr qint16 Touch = 1;
inline constexpr qint16 Temperature = 2;
inline constexpr qint16 Light = 3;
inline constexpr qint16 Rotation = 4;
} // namespace sensortype

/** Sensor mode codes, the positions in the main window's mode list. */
namespace sensormode {
inline constexpr qint16 Raw = 0;
inline constexpr qint16 Boolean = 1;
inline constexpr qint16 Edges = 2;
inline constexpr qint16 Pulses = 3;
inline constexpr qint16 Percent = 4;
inline constexpr qint16 Celsius = 5;
inline constexpr qint16 Fahrenheit = 6;
inline constexpr qint16 Angles = 7;
/** The slope the main window sends with a mode: 1 with percent, 0 with every other. */
inline constexpr qint16 slopeFor(int mode) { return mode == Percent ? 1 : 0; }
} // namespace sensormode

/** System sound numbers. */
namespace sound {
inline constexpr qint16 Short = 0;
inline constexpr qint16 Twice = 1;
inline constexpr qint16 Down = 2;
inline constexpr qint16 Up = 3;
inline constexpr qint16 Low = 4;
inline constexpr qint16 FastUp = 5;
} // namespace sound

/** Program slots are 0 to 4, shown to the user as 1 to 5. */
inline constexpr qint16 kProgramSlots = 5;

/** Brick types and link types, as the control's properties take them. */
namespace bricktype {
inline constexpr int CyberMaster = 0;
inline constexpr int Rcx = 1;
} // namespace bricktype
namespace linktype {
inline constexpr int Infrared = 0;
inline constexpr int Cable = 1;
inline constexpr int Radio = 2;
} // namespace linktype

/**
 * The phrase a CyberMaster must hear before it takes commands. It is part of the brick's
 * protocol, not a secret: every CyberMaster expects exactly this text.
 */
inline const QString kUnlockPhrase = QStringLiteral("Are fish green at mid-day?");

} // namespace tarvex::codes
