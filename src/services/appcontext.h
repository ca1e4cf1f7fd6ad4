#pragma once

#include <functional>

namespace tarvex {

class BusyIndicator;
class Clock;
class DownloadLog;
class MessageService;
class Spirit;
struct LinkSettings;

/**
 * What the program's windows, the interpreter and the program library share: the link
 * settings, the one control `Spirit1`, the main window's status procedure `Sending`, the open
 * download window's log (if any) and the injected services. Start-up builds one; tests build
 * their own with a recorder and fake services.
 */
struct AppContext {
    LinkSettings *settings = nullptr;
    Spirit *spirit = nullptr;
    /** The main window's `Sending`: true shows "Sending", false "Idle". */
    std::function<void(bool)> sending;
    MessageService *messages = nullptr;
    Clock *clock = nullptr;
    BusyIndicator *busy = nullptr;
    /** The log of the download window that is open, or null: lines for it are then dropped. */
    DownloadLog *downloadLog = nullptr;
    /**
     * The program's own about box, which answers a script's "aboutbox" when the control has
     * none of its own. Unset (tarvexctl, tests): the about text goes to the messages.
     */
    std::function<void()> aboutBox;

    void Sending(bool status) const
    {
        if (sending)
            sending(status);
    }
};

} // namespace tarvex
