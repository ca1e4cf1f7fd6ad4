#include "app/modulemain.h"

#include "app/frmabout.h"
#include "app/frmmain.h"
#include "app/frmoptions.h"
#include "app/frmsplash.h"
#include "brick/virtual/virtualbrickregistry.h"
#include "brickview/frmvirtualbrick.h"
#include "combi/frmcombicontroller.h"
#include "download/downloadevents.h"
#include "download/firmwaredownload.h"
#include "download/frmdownload.h"
#include "graph/datalogupload.h"
#include "graph/frmdatalog.h"
#include "link/routingspirit.h"
#include "link/brickcall.h"
#include "services/busyindicator.h"
#include "services/messageservice.h"
#include "switchboard/frmswitch.h"

#include <QApplication>
#include <QDir>
#include <QMenu>

namespace tarvex {

ModuleMain::ModuleMain(Spirit *spirit, MessageService *messages, Clock *clock, BusyIndicator *busy,
                       VirtualBrickRegistry *bricks, QObject *parent)
    : QObject(parent)
    , m_bricks(bricks)
{
    m_ctx.settings = &m_settings;
    m_ctx.spirit = spirit;
    m_ctx.messages = messages;
    m_ctx.clock = clock;
    m_ctx.busy = busy;
    // A script's "aboutbox" shows the program's own about box: the control has none.
    m_ctx.aboutBox = [this] {
        if (m_main)
            showAbout();
    };
}

ModuleMain::~ModuleMain()
{
    // Windows go before the context they point into.
    m_downloadEvents.reset();
    m_ctx.firmware = nullptr;
    m_firmware.reset();
    delete m_combi.data();
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        if (qobject_cast<FrmSwitch *>(w))
            delete w;
    }
    m_about.reset();
    m_options.reset();
    m_main.reset();
}

void ModuleMain::Main()
{
    BusyGuard busy(m_ctx.busy);

    m_splash = std::make_unique<frmSplash>();
    m_splash->show();
    m_splash->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    m_settings = LinkSettings{};
    m_settings.startDirectory = QDir::currentPath();

    m_main = std::make_unique<frmMain>(m_ctx);
    m_ctx.sending = [this](bool status) { m_main->Sending(status); };
    connect(m_main.get(), &frmMain::optionsRequested, this, &ModuleMain::showOptions);
    connect(m_main.get(), &frmMain::aboutRequested, this, &ModuleMain::showAbout);
    connect(m_main.get(), &frmMain::programEnded, this, &ModuleMain::ended);
    connect(m_main.get(), &frmMain::sendingCalled, this, &ModuleMain::sendingCalled);
    // The control's download events arrive on the main window and go to the open download log.
    m_downloadEvents = std::make_unique<DownloadEvents>(m_ctx);
    // One firmware download at a time, followed in the status bar; a script's line shows there too.
    m_firmware = std::make_unique<FirmwareDownload>(m_ctx);
    m_ctx.firmware = m_firmware.get();
    m_main->followFirmware(m_firmware.get());
    m_ctx.lineSent = [this](int line, int lines) {
        if (line <= 0)
            m_main->showProgress(QString());
        else if (lines > 0)
            m_main->showProgress(QStringLiteral("Line %1 of %2").arg(line).arg(lines));
        else
            m_main->showProgress(QStringLiteral("Line %1").arg(line));
    };
    m_main->setOpener(m_main->mnuFileDownload, [this] { showDownload(); });
    m_main->setOpener(m_main->mnuFileUploadDatalog, [this] { uploadDatalog(); });
    m_main->setOpener(m_main->mnuViewCombicontroller, [this] { showCombicontroller(); });
    m_main->setOpener(m_main->mnuExtraSwitchboard, [this] { showSwitchboard(); });
    // "Virtual brick" is there while the control's current port leads to a virtual brick.
    auto *routing = qobject_cast<RoutingSpirit *>(m_ctx.spirit);
    if (routing && m_bricks) {
        m_main->setOpener(m_main->mnuViewVirtualBrick, [this, routing] {
            const int port = routing->ComPort();
            if (routing->target(port).kind == PortTarget::Kind::Virtual)
                m_main->trackWindow(FrmVirtualBrick::showFor(m_bricks->brick(port), port, m_main.get()));
        });
        const auto follow = [this, routing] {
            m_main->mnuViewVirtualBrick->setEnabled(routing->target(routing->ComPort()).kind
                                                    == PortTarget::Kind::Virtual);
        };
        if (auto *view = m_main->findChild<QMenu *>(QStringLiteral("mnuView")))
            connect(view, &QMenu::aboutToShow, this, follow);
        follow();
    }
    m_main->Form_Load();

    m_options = std::make_unique<frmOptions>(m_ctx);
    m_options->Form_Load();

    m_main->show();
    m_main->trackWindow(m_options.get());
    m_options->show();
    m_options->raise();
    m_options->activateWindow();

    m_splash.reset();
}

void ModuleMain::showOptions()
{
    if (m_options->isVisible()) {
        // Still open from start-up, modeless: it cannot also run modal, so it comes to the front.
        m_options->raise();
        m_options->activateWindow();
        return;
    }
    m_options->setParent(m_main.get(), m_options->windowFlags());
    m_options->setWindowModality(Qt::ApplicationModal);
    m_options->Form_Load();
    m_options->exec();
}

void ModuleMain::showDownload()
{
    FrmDownload window(m_ctx, m_main.get());
    m_main->trackWindow(&window);
    window.exec();
}

void ModuleMain::uploadDatalog()
{
    if (m_upload && m_upload->isRunning()) {
        m_ctx.messages->show(QStringLiteral("The datalog is already being read."), MessageService::Icon::Information);
        return;
    }
    if (!mayTransmit(m_ctx)) {
        m_ctx.messages->show(transmissionHeldText(), MessageService::Icon::Information);
        return;
    }
    if (!m_upload) {
        m_upload = new DatalogUpload(m_ctx.spirit, this);
        connect(m_upload, &DatalogUpload::progress, this, [this](int read, int total) {
            m_main->showProgress(QStringLiteral("Datalog %1 of %2").arg(read).arg(total));
        });
        connect(m_upload, &DatalogUpload::finished, this, [this](const QList<datalog::Entry> &entries) {
            uploadEnded();
            if (entries.isEmpty()) {
                m_ctx.messages->show(QStringLiteral("The brick's datalog is empty."), MessageService::Icon::Information);
                return;
            }
            if (!m_datalog)
                m_datalog = new FrmDatalog(entries, m_ctx.messages, m_main.get());
            else
                m_datalog->setEntries(entries);
            m_main->trackWindow(m_datalog);
            m_datalog->show();
            m_datalog->raise();
            m_datalog->activateWindow();
        });
        connect(m_upload, &DatalogUpload::failed, this, [this](const QString &text) {
            uploadEnded();
            m_ctx.messages->show(text, MessageService::Icon::Warning);
        });
    }
    m_ctx.Sending(true);
    m_main->showProgress(QStringLiteral("Datalog: asking"));
    m_upload->start();
}

FrmDatalog *ModuleMain::datalogWindow() const
{
    return m_datalog.data();
}

void ModuleMain::uploadEnded()
{
    m_main->showProgress(QString());
    m_ctx.Sending(false);
}

FrmCombicontroller *ModuleMain::combicontroller() const
{
    return m_combi.data();
}

void ModuleMain::showCombicontroller()
{
    if (m_combi) {
        m_combi->show();
        m_combi->raise();
        m_combi->activateWindow();
        return;
    }
    m_combi = new FrmCombicontroller(m_ctx);
    m_combi->setAttribute(Qt::WA_DeleteOnClose);
    m_main->trackWindow(m_combi);
    m_combi->show();
}

void ModuleMain::showSwitchboard()
{
    auto *window = new FrmSwitch(m_ctx);
    window->setAttribute(Qt::WA_DeleteOnClose);
    m_main->trackWindow(window);
    window->show();
}

void ModuleMain::showAbout()
{
    if (!m_about)
        m_about = std::make_unique<frmAbout>(m_ctx, m_main.get());
    m_main->trackWindow(m_about.get());
    m_about->Form_Load();
    // Opened by a script inside a busy stretch, the box still shows the normal pointer.
    const bool busy = QApplication::overrideCursor() != nullptr;
    if (busy)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    m_about->exec();
    if (busy)
        QApplication::restoreOverrideCursor();
}

} // namespace tarvex
