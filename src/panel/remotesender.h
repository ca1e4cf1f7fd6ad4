#pragma once

#include "services/appcontext.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

namespace tarvex {

/**
 * The hand-held remote control played from the program: buttons pressed and released, sent to
 * the brick as the remote sends them (`SendRemote`, see remotebuttons.h). Pressing a button sends
 * every button held; while any is held, the same message goes out again every kRepeat, as the
 * remote repeats it (a brick takes its buttons for released when the messages stop); letting go
 * of the last one sends the all-released message, 0.
 *
 * Nothing waits: each message is asked for with the control's `request()`, and a repeat is left
 * out while the one before is still on its way (a busy link gets no pile of them). No button is
 * pressed while transmission is held (the options); one pressed before is still let go of. A
 * failure is reported through `failed`, never in a box: a button held on a broken link would
 * otherwise raise one box after another.
 */
class RemoteSender : public QObject {
    Q_OBJECT
public:
    /** How often held buttons are sent again: well within the time a brick holds them. */
    static constexpr std::chrono::milliseconds kRepeat{200};

    explicit RemoteSender(const AppContext &context, QObject *parent = nullptr);
    ~RemoteSender() override;

    /** A button (remotebuttons.h) goes down. */
    void press(quint16 button);
    /** A button comes up. */
    void release(quint16 button);
    /** Every button comes up (the window closes). */
    void releaseAll();
    /** The buttons held now. */
    quint16 held() const { return m_held; }
    /** Sends the held buttons again: the repeat timer's tick. */
    void repeat();
    QTimer *timer() { return &m_timer; }

signals:
    /** The brick control took a message with these buttons (0: all released). */
    void sent(quint16 buttons);
    /** A message could not be sent: why. */
    void failed(const QString &why);

private:
    void send(quint16 buttons);

    const AppContext &m_ctx;
    QTimer m_timer;
    quint16 m_held = 0;
    int m_onTheirWay = 0; ///< messages asked for and not yet answered
};

} // namespace tarvex
