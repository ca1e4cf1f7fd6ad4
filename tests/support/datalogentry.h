#pragma once

#include "graph/datalog.h"

#include <QTest>

namespace QTest {
/** A datalog entry as a failed comparison prints it: {index, source, number, value}. */
template <>
inline char *toString(const tarvex::datalog::Entry &e)
{
    return qstrdup(QStringLiteral("{%1, %2, %3, %4}").arg(e.index).arg(e.source).arg(e.number).arg(e.value).toUtf8());
}
} // namespace QTest
