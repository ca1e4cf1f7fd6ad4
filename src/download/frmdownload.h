#pragma once

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tarvex {

struct AppContext;
class DownloadLog;
class DownloadSession;

/**
 * The download window "Download": choose the brick's program slot, download a library program,
 * interpret a script file into the brick, start a firmware download, and read the log of what
 * was sent and what the control reported. Each opening is a new window with a new log; while it
 * is open, its log is `ctx.downloadLog`.
 */
class FrmDownload : public QDialog {
    Q_OBJECT
public:
    FrmDownload(AppContext &ctx, QWidget *parent);
    ~FrmDownload() override;

    DownloadLog *log() const;
    DownloadSession *session() const { return m_session; }

public slots:
    /** Closing, by "OK" or by the close box, ends the log's time as the open download log. */
    void done(int result) override;

private:
    void ComboSlot_Click(int index);
    void ComboProgram_Click(int index);
    void CommandDownload_Click();
    void CommandInterprete_Click();
    void CommandOpen_Click();
    void CommandClear_Click();
    void CommandFirmware_Click();
    void TextLog_Append(const QString &text);
    void TextLog_Replace(const QString &text);
    void TextLog_Change();

    AppContext &m_ctx;
    DownloadSession *m_session = nullptr;
    QComboBox *m_slot = nullptr;
    QComboBox *m_program = nullptr;
    QLineEdit *m_fileName = nullptr;
    QPlainTextEdit *m_textLog = nullptr;
};

} // namespace tarvex
