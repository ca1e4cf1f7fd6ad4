#pragma once

#include "graph/datalog.h"
#include "link/brickcodes.h"

#include <QTest>

namespace datalogtest {
/** The sources a datalog entry can name, short for the tables of cases. */
constexpr qint16 kVar = tarvex::codes::source::Variable;
constexpr qint16 kTimer = tarvex::codes::source::Timer;
constexpr qint16 kSensor = tarvex::codes::source::SensorValue;
constexpr qint16 kWatch = tarvex::codes::source::Watch;
} // namespace datalogtest

namespace QTest {
/** A datalog entry as a failed comparison prints it: {index, source, number, value}. */
template <>
inline char *toString(const tarvex::datalog::Entry &e)
{
    return qstrdup(QStringLiteral("{%1, %2, %3, %4}").arg(e.index).arg(e.source).arg(e.number).arg(e.value).toUtf8());
}
} // namespace QTest
