#pragma once

#include "graph/datalog.h"

#include <QObject>
#include <QPointer>

namespace tarvex {

class Spirit;
struct CallResult;

/**
 * Reads a brick's whole datalog through the control, without waiting: first entry 0, whose
 * value says how long the log is, then the entries from 1 in groups. Each answer asks for the
 * next group, so a window stays live while a slow tower works, and other calls queued on the
 * port take their turns in between.
 *
 * On a control without link threads every answer arrives inside the call, so `start()` has
 * ended the whole upload (and emitted `finished` or `failed`) when it returns.
 */
class DatalogUpload : public QObject {
    Q_OBJECT
public:
    /**
     * Entries asked for at once. The brick's reply to a group is twice its bytes on the line
     * (every byte is followed by its complement), and a small group is what brick tools have
     * always asked for.
     */
    static constexpr int kGroupEntries = 10;

    explicit DatalogUpload(Spirit *spirit, QObject *parent = nullptr);

    /** Begins the upload; false (and nothing asked) while one is still running. */
    bool start();
    bool isRunning() const { return m_running; }

signals:
    /** `read` of the log's `total` entries have arrived. */
    void progress(int read, int total);
    /** The whole log, in order; empty when the brick's log holds nothing. */
    void finished(const QList<tarvex::datalog::Entry> &entries);
    /** The upload stopped: `text` says why, as one sentence for the user. */
    void failed(const QString &text);

private:
    void ask(int first, int count);
    void answered(int first, int count, const CallResult &result);
    void fail(const QString &text);

    QPointer<Spirit> m_spirit;
    bool m_running = false;
    int m_total = 0;
    QList<datalog::Entry> m_entries;
};

} // namespace tarvex
