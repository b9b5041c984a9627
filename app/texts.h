// Longer texts of the panel, kept here so that every user and the catalogues share one source.
#pragma once

#include <QtGlobal>

// The licence notice of the surround technology, five lines, translated in context "QObject".
inline constexpr char kLicenceNotice[] = QT_TRANSLATE_NOOP(
    "QObject",
    "Manufactured under license from Dolby Laboratories.\n"
    "Dolby, Pro Logic and the double-D symbol are trademarks of Dolby Laboratories.\n"
    "Confidential unpublished works.\n"
    "Copyright 2004 Dolby Laboratories.\n"
    "All rights reserved.");
