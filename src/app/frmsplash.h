#pragma once

#include <QWidget>

namespace tarvex {

/** The splash window shown while the program starts. It has no behaviour of its own. */
class frmSplash : public QWidget {
    Q_OBJECT
public:
    explicit frmSplash(QWidget *parent = nullptr);
};

} // namespace tarvex
