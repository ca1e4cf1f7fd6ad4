#pragma once

#include "services/appcontext.h"

#include <QGroupBox>

#include <array>

#include <QPushButton>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;

namespace tarvex {

/**
 * A button that reports the press and the release of any mouse button, whatever the shift keys,
 * and the release wherever the pointer is then (the press grabs the mouse).
 */
class ArrowButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

signals:
    void mouseDown();
    void mouseUp();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    /** Space, Return and Enter press and hold the button as the mouse does; a key's repeats do nothing. */
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    /** A button held by a key lets go when the focus leaves it: the output never keeps running. */
    void focusOutEvent(QFocusEvent *event) override;

private:
    static bool isPressKey(int key);
    int m_heldKey = 0; ///< the key that holds the button down, or 0
};

/**
 * The frame "Output": outputs A, B and C driven by hand (on/off, direction, arrows that run an
 * output while held, power 1 to 7) and the emergency brake. Every control but the power slider
 * sends as a guarded BrickCall; the slider only honours the hold.
 */
class OutputControl : public QGroupBox {
    Q_OBJECT
public:
    explicit OutputControl(const AppContext &ctx, QWidget *parent = nullptr);

    /** The set-up at load: power 3 and forward on each output. */
    void setUp();

    std::array<QGroupBox *, 3> FrameA{};
    std::array<ArrowButton *, 3> CommandOutLeft{};
    std::array<ArrowButton *, 3> CommandOutRight{};
    std::array<QRadioButton *, 3> OptionRwd{};
    std::array<QCheckBox *, 3> CheckOutOn{};
    std::array<QRadioButton *, 3> OptionFwd{};
    std::array<QLabel *, 3> LabelSpeed{};
    std::array<QSlider *, 3> SliderOutput{};
    QPushButton *CommandBrake = nullptr;

    void CheckOutOn_Click(int n);
    void OptionFwd_Click(int n);
    void OptionRwd_Click(int n);
    void CommandOutLeft_MouseDown(int n);
    void CommandOutRight_MouseDown(int n);
    void CommandOut_MouseUp(int n);
    void SliderOutput_Scroll(int n);
    void SliderOutput_Change(int n);
    void CommandBrake_Click();

private:
    /** Selects a direction option as a user's click would, running its click handling once. */
    void selectDirection(QRadioButton *option);

    const AppContext &m_ctx;
};

} // namespace tarvex
