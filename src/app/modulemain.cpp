#include "app/modulemain.h"

#include "app/frmabout.h"
#include "app/frmmain.h"
#include "app/frmoptions.h"
#include "app/frmsplash.h"
#include "brickview/frmvirtualbrick.h"
#include "combi/frmcombicontroller.h"
#include "download/downloadevents.h"
#include "download/frmdownload.h"
#include "link/routingspirit.h"
#include "services/busyindicator.h"
#include "switchboard/frmswitch.h"

#include <QApplication>
#include <QDir>
#include <QMenu>

namespace tarvex {

ModuleMain::ModuleMain(Spirit *spirit, MessageService *messages, Clock *clock, BusyIndicator *busy, QObject *parent)
    : QObject(parent)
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
    m_main->setOpener(m_main->mnuFileDownload, [this] { showDownload(); });
    m_main->setOpener(m_main->mnuViewCombicontroller, [this] { showCombicontroller(); });
    m_main->setOpener(m_main->mnuExtraSwitchboard, [this] { showSwitchboard(); });
    // "Virtual brick" is there while the control's current port leads to a virtual brick.
    if (auto *routing = qobject_cast<RoutingSpirit *>(m_ctx.spirit)) {
        m_main->setOpener(m_main->mnuViewVirtualBrick, [this, routing] {
            if (routing->target(routing->ComPort()).kind == PortTarget::Kind::Virtual)
                m_main->trackWindow(FrmVirtualBrick::showFor(routing->ComPort(), m_main.get()));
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
