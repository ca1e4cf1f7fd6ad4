#pragma once

#include "services/appcontext.h"

#include <QGroupBox>

#include <array>

class QRadioButton;

namespace tarvex {

/** The frame "Play sound": six options, each playing its system sound when it becomes selected. */
class SoundControl : public QGroupBox {
    Q_OBJECT
public:
    explicit SoundControl(const AppContext &ctx, QWidget *parent = nullptr);

    std::array<QRadioButton *, 6> OptionSound{};

    void OptionSound_Click(int k);

private:
    const AppContext &m_ctx;
    bool m_armed = false;
};

} // namespace tarvex
