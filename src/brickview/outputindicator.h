#pragma once

#include "brick/virtual/brickstate.h"

#include <QWidget>

namespace tarvex {

/**
 * One output of the brick drawn as it is: its letter on a lamp that is green when on, red when
 * braked and grey when floating, an arrow for the direction and a bar of seven steps for the
 * power.
 */
class OutputIndicator : public QWidget {
    Q_OBJECT
public:
    explicit OutputIndicator(int number, QWidget *parent = nullptr);

    /** Shows `state`; repaints only when it differs from what is shown. */
    void setState(const OutputState &state);
    const OutputState &state() const { return m_state; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_number;
    OutputState m_state;
};

} // namespace tarvex
