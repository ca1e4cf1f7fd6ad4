#pragma once

#include <QString>

namespace tarvex {

/** The program's version, shown in the about box. */
struct ProgramVersion {
    static constexpr int Major = 1;
    static constexpr int Minor = 0;
    static constexpr int Revision = 2;
};

/** What the about box says, as texts, for the window and for the command-line tool alike. */
struct ProgramInfo {
    /** "Tarvex". */
    static QString title();
    /** "Version 1.0.2". */
    static QString versionText();
    /** The one-line description under the version. */
    static QString description();
    /** The disclaimer at the foot of the about box. */
    static QString disclaimer();
    /** The whole about box as plain text: title, version, description and disclaimer. */
    static QString aboutText();
};

} // namespace tarvex
