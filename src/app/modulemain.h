#pragma once

#include "link/linksettings.h"
#include "services/appcontext.h"

#include <QObject>
#include <QPointer>

#include <memory>

namespace tarvex {

class DatalogUpload;
class DownloadEvents;
class FrmDatalog;
class FirmwareDownload;
class VirtualBrickRegistry;
class FrmCombicontroller;
class frmAbout;
class frmMain;
class frmOptions;
class frmSplash;

/**
 * Start-up and the program-wide state: the link settings, the one main window with its
 * control, the one options dialog and the about box. `Main()` is the start-up procedure.
 */
class ModuleMain : public QObject {
    Q_OBJECT
public:
    /** The control and the services come from outside, so tests can give their own. */
    /** `bricks`, when given, are the ports' virtual bricks that View -> Virtual brick shows. */
    ModuleMain(Spirit *spirit, MessageService *messages, Clock *clock, BusyIndicator *busy,
               VirtualBrickRegistry *bricks = nullptr, QObject *parent = nullptr);
    ~ModuleMain() override;

    /** The start-up procedure: splash, defaults, main window, options dialog. */
    void Main();

    AppContext &context() { return m_ctx; }
    LinkSettings &settings() { return m_settings; }
    frmMain *mainWindow() const { return m_main.get(); }
    frmOptions *options() const { return m_options.get(); }
    frmAbout *about() const { return m_about.get(); }
    /** Exists only during start-up. */
    frmSplash *splash() const { return m_splash.get(); }

    /** "&Options...": the one dialog, modal over the main window (or to the front if still open). */
    void showOptions();
    /** "&About Tarvextest...": the one about box, loaded afresh, modal over the main window. */
    void showAbout();
    /** "Download...": a new download window, modal over the main window. */
    void showDownload();
    /** "Combicontroller": the one combicontroller, to the front if open, else afresh. */
    void showCombicontroller();
    /** "CM <-> MS Switchboard": another switchboard window each time. */
    void showSwitchboard();
    /**
     * "Upload datalog...": reads the brick's datalog without holding the windows and shows it in
     * the one datalog window; an empty log or a failure is said in a message.
     */
    void uploadDatalog();
    /** The datalog window, once an upload has shown one. */
    FrmDatalog *datalogWindow() const;
    FrmCombicontroller *combicontroller() const;

signals:
    /** The main window has closed: the program ends. */
    void ended();
    /** The main window's `Sending` was called (also during its load). */
    void sendingCalled(bool status);

private:
    LinkSettings m_settings;
    AppContext m_ctx;
    std::unique_ptr<frmSplash> m_splash;
    std::unique_ptr<frmMain> m_main;
    std::unique_ptr<frmOptions> m_options;
    std::unique_ptr<frmAbout> m_about;
    std::unique_ptr<DownloadEvents> m_downloadEvents;
    std::unique_ptr<FirmwareDownload> m_firmware;
    void uploadEnded();

    QPointer<FrmCombicontroller> m_combi;
    QPointer<DatalogUpload> m_upload;
    QPointer<FrmDatalog> m_datalog;
    VirtualBrickRegistry *m_bricks = nullptr;
};

} // namespace tarvex
